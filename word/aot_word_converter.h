#pragma once
// Word driven by late-bound automation. The static members are the thin layer over dispatch objects: members
// resolved by name, arguments passed last first, every string and reference freed exactly once, failures as
// ComError with the result code in the message. The instance members are the three Word operations, each run
// from start to end on its calling thread: Convert (a new hidden Word saves a PDF), ExportHtml (an HTML page
// opened as a new document in the user's Word) and PasteAtCursor. Cancelling ends a Word that the service
// started, found by a marker caption on its window; a Word that was running already is never ended or quit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_platform.h"
#include "platform/com/com_types.h"

namespace orv::word {

class AotWordConverter {
 public:
  using Dispatch = platform::com::Dispatch;
  using Variant = platform::com::Variant;
  using HResult = platform::com::HResult;
  using DispId = platform::com::DispId;

  static constexpr const char* kNotInstalled = "Word is not installed (Word.Application ProgID not found).";
  static constexpr const char* kStartFailed = "Failed to start Word (CoCreateInstance).";
  static constexpr const char* kNoDocument = "Documents.Open returned no document.";
  static constexpr const char* kProcessName = "WINWORD";
  static constexpr std::chrono::milliseconds kWindowLookPause{25};
  static constexpr int kWindowLooks = 200;
  static constexpr std::size_t kMaxSafeNameUnits = 80;

  // --- the dispatch layer ---
  static DispId GetDispId(Dispatch* disp, const std::string& name);
  // Invokes with `args` (last parameter first), clears every argument whatever happens, and answers the result.
  static Variant Invoke(Dispatch* disp, DispId id, std::uint16_t flags, std::vector<Variant>& args);
  static Variant InvokeNamed(Dispatch* disp, const std::string& name, std::uint16_t flags, std::vector<Variant>& args);
  static void PropPut(Dispatch* disp, const std::string& name, Variant value);
  // The dispatch reference the property holds, now the caller's.
  static Dispatch* PropGetDispatch(Dispatch* disp, const std::string& name);
  // The method's dispatch result, or null when it answered something else.
  static Dispatch* InvokeMethodDispatch(Dispatch* disp, const std::string& name, std::vector<Variant> args);
  static void InvokeMethodVoid(Dispatch* disp, const std::string& name, std::vector<Variant> args);
  // The property's 32-bit integer, 0 when it is of another kind.
  static std::int32_t GetInt(Dispatch* disp, const std::string& name);
  static Variant Bstr(std::string_view text);
  static Variant Bool(bool flag);
  static Variant Missing();
  static void ClearVariant(Variant& v) { v.Clear(); }
  static void Release(platform::com::Unknown* object) {
    if (object) object->Release();
  }
  // A usable running instance of the class, else a new one (`created` true).
  static Dispatch* AcquireRunningOrNew(platform::com::ComPlatform& com, const platform::com::Clsid& clsid,
                                       bool& created);
  static bool IsAlive(Dispatch* disp);
  static bool IsDisconnected(HResult hr);

  // --- the Word operations ---
  // export_root: where export folders go (one GUID-named folder per export).
  AotWordConverter(platform::com::ComPlatform& com, platform::com::WindowsAndProcesses& windows,
                   std::filesystem::path export_root);

  void Convert(const std::filesystem::path& input, const std::filesystem::path& output, std::stop_token token);
  void ExportHtml(const std::string& html, const std::string& title, std::stop_token token);
  void PasteAtCursor(std::stop_token token);

  // The process of `app` when the service started it (it is not among `before`), found through a marker caption.
  std::optional<platform::com::ProcessToken> OpenOwnWordProcess(Dispatch* app, const std::set<std::uint32_t>& before);
  std::set<std::uint32_t> WordProcessIds();
  static std::optional<std::u16string> CaptionOf(Dispatch* app);
  // Deletes export folders last written a day or more ago, except `keep`.
  void PurgeOldExports(const std::filesystem::path& keep);
  // The title trimmed, "Orvanel" when blank, forbidden characters as "_", at most 80 UTF-16 units.
  static std::string BuildSafeFileName(std::optional<std::string_view> title);
  const std::filesystem::path& ExportRoot() const { return export_root_; }

 private:
  // Resolves "Word.Application", the instance and the kill registration shared by export and paste.
  struct Interactive;
  void AcquireInteractive(Interactive& s, std::stop_token token);
  void ReleaseInteractive(Interactive& s);

  platform::com::ComPlatform& com_;
  platform::com::WindowsAndProcesses& windows_;
  std::filesystem::path export_root_;
};

}  // namespace orv::word
