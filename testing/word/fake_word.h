#pragma once
// A scriptable Word for tests of the automation: an object system with a class registry and a running-object
// table (FakeComPlatform), Word's application, documents, document, window and selection with exactly the members
// the automation calls, resolved by name, and the windows and processes by which an instance the service started
// is found and ended (FakeWindowsAndProcesses). Every call goes to one log, in order, with its arguments as the
// object receives them (last first); references handed out are counted so that a test sees every one released.
//
// Log lines:
//   "CoInitialize", "CoUninitialize", "CLSIDFromProgID Word.Application", "GetActiveObject", "CoCreateInstance",
//   "Application.Visible put (BOOL 0) named(-3)", "Documents.Open method (BOOL 0, ..., BSTR \"/a.doc\")",
//   "Processes WINWORD", "FindWindow OpusApp \"<title>\"", "WindowProcessId 201", "OpenProcess 201",
//   "TerminateProcess 201 1", "CloseHandle 201", "Sleep 25ms".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/com/com_platform.h"
#include "platform/com/com_types.h"

namespace orv::testing {

namespace com = platform::com;

// A member's scripted answer instead of its work.
struct FakeFailure {
  com::HResult hr = com::kEFail;
  // With hr == kDispEException: what the exception record tells.
  com::HResult scode = 0;
  std::string description{};
};

// How one Word instance behaves. Member names are Word's ("SaveAs2", "Build", ...), on whichever object has them.
struct FakeWordScript {
  std::map<std::string, FakeFailure> failures{};
  std::set<std::string> unknown_members{};  // GetIDsOfNames fails (DISP_E_UNKNOWNNAME)
  std::set<std::string> answer_empty{};     // the member succeeds with an empty result
  std::set<std::string> blocking{};         // the call waits until Unblock() or the instance is ended
  std::u16string caption = u"Word";
  bool caption_not_text = false;  // "Caption" answers an integer
  std::int32_t open_documents = 0;  // what Documents.Count answers
  // The window with the instance's caption is found only after this many looks; -1: never.
  int window_after_looks = 0;
  std::optional<std::uint32_t> pid{};  // the instance's process; default: a new one
  bool process_opens = true;         // OpenForTerminate succeeds
};

class FakeComPlatform;

// One object of the fake Word: its kind ("Application", "Documents", ...) names it in the log.
class FakeObject : public com::Dispatch {
 public:
  FakeObject(FakeComPlatform& world, std::string kind, int instance)
      : world_(world), kind_(std::move(kind)), instance_(instance) {}
  void AddRef() override;
  void Release() override;
  com::HResult GetIDsOfNames(std::u16string_view name, com::DispId& id) override;
  com::InvokeOutcome Invoke(com::DispId id, std::uint16_t flags, std::span<const com::Variant> args,
                            std::span<const com::DispId> named) override;
  const std::string& Kind() const { return kind_; }
  int Instance() const { return instance_; }
  int References() const { return refs_; }

 private:
  friend class FakeComPlatform;
  FakeComPlatform& world_;
  std::string kind_;
  int instance_;
  int refs_ = 0;  // guarded by the world's mutex
};

// What a test reads back about one Word instance.
struct FakeWordState {
  std::uint32_t pid = 0;
  bool running_before = false;  // registered in the running-object table, not created by the service
  bool visible = false;
  std::optional<std::int32_t> display_alerts;
  std::u16string caption;
  bool quit = false;
  bool killed = false;
  bool activated = false;
  int documents_added = 0;
  std::vector<std::string> opened;  // paths given to Documents.Open
  std::vector<std::string> saved;   // paths given to SaveAs2
  int pastes = 0;
};

class FakeComPlatform : public com::ComPlatform {
 public:
  FakeComPlatform();
  ~FakeComPlatform() override;

  // --- scripting ---
  void RegisterWord() { registered_ = true; }  // "Word.Application" resolves
  void FailCreate(bool null_pointer = false) { create_fails_ = true, create_null_ = null_pointer; }
  void FailInitializeSta() { sta_fails_ = true; }
  // A Word the user runs: registered in the running-object table, its process listed from the start.
  int AddRunningWord(FakeWordScript script);
  // Another process on the machine (for instance a Word with no registered instance).
  void AddProcess(std::uint32_t pid, std::string name);
  // How the instances that CoCreateInstance makes behave.
  void ScriptCreated(FakeWordScript script) { created_script_ = std::move(script); }
  // Lets blocked calls go on; wakes at most what is waiting now.
  void Unblock();
  // Waits (for real, about ten seconds at most) until a call of `member` blocks.
  bool WaitBlocked(const std::string& member);

  // --- reading back ---
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // References handed out and not yet released, over every object; and releases beyond the count.
  int LiveReferences() const;
  int OverReleases() const;
  int Instances() const;
  FakeWordState State(int instance) const;
  int OpenProcessHandles() const;
  int ApartmentDepth() const;

  // --- com::ComPlatform ---
  com::HResult InitializeSta() override;
  void Uninitialize() override;
  com::HResult ClsidFromProgId(std::u16string_view prog_id, com::Clsid& clsid) override;
  com::HResult CreateLocalServer(const com::Clsid& clsid, com::Dispatch*& out) override;
  com::HResult GetActiveObject(const com::Clsid& clsid, com::Unknown*& out) override;
  com::Dispatch* QueryDispatch(com::Unknown* object) override;

 private:
  friend class FakeObject;
  friend class FakeWindowsAndProcesses;
  struct Word {
    FakeWordScript script;
    FakeWordState state;
    FakeObject* app = nullptr;
    FakeObject* documents = nullptr;
    FakeObject* window = nullptr;
    FakeObject* selection = nullptr;
    int looks = 0;  // window searches for the current caption
  };
  int NewWord(FakeWordScript script, bool running);
  FakeObject* NewObject(const std::string& kind, int instance);
  void Log(std::string line);
  com::InvokeOutcome Call(FakeObject& object, const std::string& member, std::uint16_t flags,
                          std::span<const com::Variant> args, std::span<const com::DispId> named,
                          std::unique_lock<std::mutex>& lock);
  // A new reference on `object` as a result.
  com::Variant Hand(FakeObject* object);

  mutable std::mutex mu_;  // guards everything below and the objects' counts
  std::condition_variable cv_;
  bool registered_ = false;
  bool create_fails_ = false;
  bool create_null_ = false;
  bool sta_fails_ = false;
  int apartment_depth_ = 0;
  FakeWordScript created_script_;
  std::vector<Word> words_;
  std::deque<std::unique_ptr<FakeObject>> objects_;
  std::vector<std::string> calls_;
  std::set<std::string> blocked_now_;
  std::uint64_t unblocks_ = 0;
  int over_releases_ = 0;
  std::uint32_t next_pid_ = 201;
  std::map<std::uint32_t, std::string> other_processes_;
  std::set<com::ProcessToken> open_handles_;
};

// Windows and processes of the fake Word's machine. A window of class "OpusApp" carries each live instance's
// caption; Terminate ends the instance (its later calls answer 0x800706BA). Pauses are logged, never slept.
class FakeWindowsAndProcesses : public com::WindowsAndProcesses {
 public:
  FakeWindowsAndProcesses(FakeComPlatform& world, base::Clock& clock) : world_(world), clock_(clock) {}
  std::vector<std::uint32_t> ProcessIdsNamed(std::string_view name) override;
  com::WindowHandle FindTopLevelWindow(std::u16string_view window_class, std::u16string_view title) override;
  std::uint32_t WindowProcessId(com::WindowHandle window) override;
  std::optional<com::ProcessToken> OpenForTerminate(std::uint32_t pid) override;
  bool Terminate(com::ProcessToken process, std::uint32_t exit_code) override;
  void Close(com::ProcessToken process) override;
  void Sleep(std::chrono::milliseconds pause) override;
  base::Clock& Clock() override { return clock_; }

 private:
  FakeComPlatform& world_;
  base::Clock& clock_;
};

}  // namespace orv::testing
