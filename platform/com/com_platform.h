#pragma once
// What the Word automation asks of the machine: the object system (apartments, the class registry, starting a
// local server, the running-object table) and the windows and processes by which an instance that the service
// started is found and ended. LinuxComPlatform and LinuxProcesses are this machine's answers.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/com/com_types.h"
#include "platform/process_info.h"

namespace orv::platform::com {

class ComPlatform {
 public:
  virtual ~ComPlatform() = default;
  // kSOk or kSFalse when the calling thread is now (or already was) a single-threaded apartment; a failure
  // (kRpcEChangedMode) when it belongs to another kind. Each success is matched by one Uninitialize.
  virtual HResult InitializeSta() = 0;
  virtual void Uninitialize() = 0;
  virtual HResult ClsidFromProgId(std::u16string_view prog_id, Clsid& clsid) = 0;
  // A new instance in its own process; `out` is the caller's reference.
  virtual HResult CreateLocalServer(const Clsid& clsid, Dispatch*& out) = 0;
  // The running instance registered for the class, as a plain counted object.
  virtual HResult GetActiveObject(const Clsid& clsid, Unknown*& out) = 0;
  // A new dispatch reference on the same object, or null when it has none.
  virtual Dispatch* QueryDispatch(Unknown* object) = 0;
};

using WindowHandle = std::uint64_t;   // 0: no window
using ProcessToken = std::uint64_t;   // an opened process, until Close

class WindowsAndProcesses {
 public:
  virtual ~WindowsAndProcesses() = default;
  virtual std::vector<std::uint32_t> ProcessIdsNamed(std::string_view name) = 0;
  virtual WindowHandle FindTopLevelWindow(std::u16string_view window_class, std::u16string_view title) = 0;
  virtual std::uint32_t WindowProcessId(WindowHandle window) = 0;
  // The process opened for ending it only; nothing when it cannot be opened.
  virtual std::optional<ProcessToken> OpenForTerminate(std::uint32_t pid) = 0;
  virtual bool Terminate(ProcessToken process, std::uint32_t exit_code) = 0;
  virtual void Close(ProcessToken process) = 0;
  // The pause between window looks, and the clock that ages export folders.
  virtual void Sleep(std::chrono::milliseconds pause) = 0;
  virtual base::Clock& Clock() = 0;
};

// An empty class registry: no programmatic identifier resolves, so no automation server is ever started. The
// apartment is a per-thread flag.
class LinuxComPlatform : public ComPlatform {
 public:
  HResult InitializeSta() override;
  void Uninitialize() override;
  HResult ClsidFromProgId(std::u16string_view prog_id, Clsid& clsid) override;
  HResult CreateLocalServer(const Clsid& clsid, Dispatch*& out) override;
  HResult GetActiveObject(const Clsid& clsid, Unknown*& out) override;
  Dispatch* QueryDispatch(Unknown* object) override;
  // Whether the calling thread has initialised its apartment (and not uninitialised it).
  static bool ThreadInitialized();
};

// Processes by their short name from /proc; there are no top-level windows to find; ending is SIGKILL through a
// pidfd, so a reused pid is never hit.
class LinuxProcesses : public WindowsAndProcesses {
 public:
  std::vector<std::uint32_t> ProcessIdsNamed(std::string_view name) override;
  WindowHandle FindTopLevelWindow(std::u16string_view, std::u16string_view) override { return 0; }
  std::uint32_t WindowProcessId(WindowHandle) override { return 0; }
  std::optional<ProcessToken> OpenForTerminate(std::uint32_t pid) override;
  bool Terminate(ProcessToken process, std::uint32_t exit_code) override;
  void Close(ProcessToken process) override;
  void Sleep(std::chrono::milliseconds pause) override;
  base::Clock& Clock() override { return clock_; }

 private:
  base::SystemClock clock_;
  std::mutex mu_;  // guards opened_ and next_
  std::map<ProcessToken, ProcessHandle> opened_;
  ProcessToken next_ = 1;
};

}  // namespace orv::platform::com
