// The Word operations of AotWordConverter and its own-instance tracking.
#include "word/aot_word_converter.h"

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <fstream>
#include <functional>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utf.h"
#include "word/word_file_names.h"

namespace orv::word {

using namespace platform::com;
namespace fs = std::filesystem;

namespace {

using Registration = std::optional<std::stop_callback<std::function<void()>>>;

// Runs the clean-up when the operation leaves, normally or by an error.
template <class F>
class OnExit {
 public:
  // The function runs inside a destructor, where an escaping exception would end the program, so
  // the automation calls made during clean-up are wrapped in Quietly. Copying is disabled so that
  // the clean-up runs once.
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

// A failure while the token is cancelled (Word ended under the call) becomes the operation's cancellation.
[[noreturn]] void RethrowAsCancelled(const std::stop_token& token, const char* message) {
  // Rethrows the exception being handled in order to sort it by type, so this must be called from
  // within a catch block. An existing cancellation passes unchanged, and another error is replaced
  // only after a stop request, with the original nested inside.
  try {
    throw;
  } catch (const base::OperationCancelled&) {
    throw;
  } catch (...) {
    if (!token.stop_requested()) throw;
    std::throw_with_nested(base::OperationCancelled(message));
  }
}

template <class F>
void Quietly(F f) {
  try {
    f();
  } catch (...) {
  }
}

// Takes functions rather than finished values because an initializer list hands out const
// elements, which could only be copied into the vector. The order is kept, so callers list the
// last parameter first.
std::vector<Variant> Args(std::initializer_list<std::function<Variant()>> makers) {
  std::vector<Variant> out;
  for (const auto& m : makers) out.push_back(m());
  return out;
}

}  // namespace

// State of one export or paste, shared by the operation, its clean-up and the stop callback. The
// callback holds a reference to this object, so the object must stay in place until the
// registration is reset.
struct AotWordConverter::Interactive {
  bool com_init = false;
  // Set once the user has the result; from then on clean-up leaves Word running.
  bool success = false;
  bool created = false;
  // Atomic because the stop callback can set it on the thread that requests the stop while the
  // operation runs on its own.
  std::atomic<bool> killed = false;
  Dispatch* app = nullptr;
  Dispatch* docs = nullptr;
  Dispatch* doc = nullptr;
  Dispatch* window = nullptr;
  Dispatch* selection = nullptr;
  std::optional<ProcessToken> process;
  Registration registration;
};

AotWordConverter::AotWordConverter(ComPlatform& com, WindowsAndProcesses& windows, fs::path export_root)
    : com_(com), windows_(windows), export_root_(std::move(export_root)) {}

// Starts a separate Word for each conversion, so ending it on cancel cannot touch the user's
// documents. The pointers are declared before the guard, which lets clean-up release whatever had
// been obtained when a step failed.
void AotWordConverter::Convert(const fs::path& input, const fs::path& output, std::stop_token token) {
  base::ThrowIfCancelled(token);
  const bool com_init = !Failed(com_.InitializeSta());
  Dispatch* app = nullptr;
  Dispatch* docs = nullptr;
  Dispatch* doc = nullptr;
  std::optional<ProcessToken> process;
  Registration registration;
  OnExit cleanup([&] {
    registration.reset();  // waits for a kill that is running on another thread
    // With a stop request and a known process, Word is taken to be ended, so Close and Quit are
    // left out; the references are still released.
    const bool killed = token.stop_requested() && process.has_value();
    if (doc) {
      if (!killed) Quietly([&] { InvokeMethodVoid(doc, "Close", Args({[] { return Variant::I4(0); }})); });
      Release(doc);
    }
    Release(docs);
    if (app) {
      if (!killed) Quietly([&] { InvokeMethodVoid(app, "Quit", {}); });
      Release(app);
    }
    // The token may be closed now because the registration was reset first, so no callback can
    // still be using it.
    if (process) windows_.Close(*process);
    // Comes after the last Release, since COM objects must not be used once the library is
    // uninitialized, and only balances an initialization that succeeded.
    if (com_init) com_.Uninitialize();
  });
  try {
    Clsid clsid;
    const HResult found = com_.ClsidFromProgId(u"Word.Application", clsid);
    if (Failed(found)) throw ComError(kNotInstalled, found);
    std::optional<std::set<std::uint32_t>> before;
    // The snapshot must precede the start of Word, otherwise the new process could not be told
    // from older ones. A token that can never be stopped needs no process, which saves the marker
    // caption and the window search.
    if (token.stop_possible()) before = WordProcessIds();
    Dispatch* fresh = nullptr;
    const HResult hr = com_.CreateLocalServer(clsid, fresh);
    if (Failed(hr) || !fresh) {
      Release(fresh);
      throw ComError(kStartFailed, kEFail);
    }
    app = fresh;
    PropPut(app, "Visible", Bool(false));
    PropPut(app, "DisplayAlerts", Variant::I4(0));
    if (before) {
      process = OpenOwnWordProcess(app, *before);
      // The callback carries its own copy of the token. If a stop was already requested, it runs
      // at once inside emplace, and the check below then ends the operation.
      if (process) registration.emplace(token, [this, p = *process] { windows_.Terminate(p, 1); });
    }
    base::ThrowIfCancelled(token);
    docs = PropGetDispatch(app, "Documents");
    // Read backwards, the list gives Word's parameters in order: the file name, ConfirmConversions
    // left out, ReadOnly true and AddToRecentFiles false.
    doc = InvokeMethodDispatch(docs, "Open", Args({[] { return Bool(false); }, [] { return Bool(true); },
                                                   [] { return Missing(); }, [&] { return Bstr(input.string()); }}));
    if (!doc) throw ComError(kNoDocument, kEFail);
    InvokeMethodVoid(doc, "SaveAs2", Args({[] { return Variant::I4(17); }, [&] { return Bstr(output.string()); }}));
    InvokeMethodVoid(doc, "Close", Args({[] { return Variant::I4(0); }}));
    // The pointer is cleared before the release so that clean-up neither closes nor releases the
    // document a second time.
    Dispatch* closed = doc;
    doc = nullptr;
    Release(closed);
  } catch (...) {
    RethrowAsCancelled(token, "Word conversion cancelled");
  }
}

// Fills the shared state in an order that matters: the process snapshot, then the instance, then
// the process token and the kill registration. When it throws midway, the caller's clean-up
// handles what is already stored in `s`.
void AotWordConverter::AcquireInteractive(Interactive& s, std::stop_token token) {
  Clsid clsid;
  const HResult found = com_.ClsidFromProgId(u"Word.Application", clsid);
  if (Failed(found)) throw ComError(kNotInstalled, found);
  const std::set<std::uint32_t> before = WordProcessIds();
  bool created = false;
  s.app = AcquireRunningOrNew(com_, clsid, created);
  s.created = created;
  // A Word that was already running gets no process token and no registration, so cancelling
  // cannot end it.
  if (!created) return;
  // Saved now because OpenOwnWordProcess overwrites the caption, and this window stays with the
  // user.
  const auto caption = CaptionOf(s.app);
  s.process = OpenOwnWordProcess(s.app, before);
  // The marker caption was only needed for the window search.
  if (caption) Quietly([&] { PropPut(s.app, "Caption", Variant::Bstr(*caption)); });
  if (s.process) {
    s.registration.emplace(token, [this, &s, p = *s.process] {
      // Set before the process is ended; clean-up resets the registration first, which waits for a
      // running callback, and then reads this flag to avoid sending Quit to a dead Word.
      s.killed = true;
      windows_.Terminate(p, 1);
    });
  }
}

// Releases the inner objects before the application and nulls the pointers, so a repeated call
// does nothing. Members that were never filled are null and are skipped.
void AotWordConverter::ReleaseInteractive(Interactive& s) {
  Release(s.selection);
  Release(s.window);
  Release(s.doc);
  Release(s.docs);
  Release(s.app);
  s.selection = s.window = s.doc = s.docs = s.app = nullptr;
}

// Writes the page to a folder of its own before touching Word, so a disk error is reported without
// starting Word. On success the folder stays, because Word has the file open; a later export
// removes it through PurgeOldExports.
void AotWordConverter::ExportHtml(const std::string& html, const std::string& title, std::stop_token token) {
  base::ThrowIfCancelled(token);
  Interactive s;
  s.com_init = !Failed(com_.InitializeSta());
  // Declared before the other guard and therefore run after it, so the references are released
  // while COM is still initialized. It also covers failures while the file is being written.
  OnExit uninit([&] {
    if (s.com_init) com_.Uninitialize();
  });

  fs::create_directories(export_root_);
  const fs::path folder = export_root_ / NewGuidHex();
  fs::create_directory(folder);
  const fs::path file = folder / (BuildSafeFileName(title) + ".html");
  {
    std::ofstream out(file, std::ios::binary);
    // The three bytes are the UTF-8 byte order mark, which tells the reader of the page how its
    // text is encoded.
    out << "\xEF\xBB\xBF" << html;
    // Forces buffered data out so that a full disk shows in the stream state here. The guard that
    // removes the folder does not exist yet, so the error path deletes it itself.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      throw base::IoError("Word: cannot write " + file.string());
    }
  }
  PurgeOldExports(folder);

  OnExit cleanup([&] {
    s.registration.reset();
    if (s.process) windows_.Close(*s.process);
    // Quit goes only to a Word that this export started, that the user has not received and that
    // the callback has not ended.
    if (s.created && !s.success && !s.killed && s.app) Quietly([&] {
        InvokeMethodVoid(s.app, "Quit", Args({[] { return Variant::I4(0); }}));
      });
    if (!s.success) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
    ReleaseInteractive(s);
  });
  try {
    AcquireInteractive(s, token);
    base::ThrowIfCancelled(token);
    PropPut(s.app, "Visible", Bool(true));
    s.docs = PropGetDispatch(s.app, "Documents");
    s.doc = InvokeMethodDispatch(s.docs, "Open", Args({[] { return Bool(false); }, [] { return Bool(false); },
                                                       [] { return Bool(false); }, [&] { return Bstr(file.string()); }}));
    if (!s.doc) throw ComError(kNoDocument, kEFail);
    // The document may be open in the user's own Word, which stays running, so it is closed by
    // itself before the cancellation is thrown.
    if (token.stop_requested()) {
      Quietly([&] { InvokeMethodVoid(s.doc, "Close", Args({[] { return Variant::I4(0); }})); });
      throw base::OperationCancelled("Word export cancelled");
    }
    // From here Word and the file belong to the user: clean-up keeps both, and without the
    // registration a later cancel cannot end Word.
    s.success = true;
    s.registration.reset();
    // A failure to bring Word to the front is ignored because the document is already open.
    Quietly([&] { InvokeMethodVoid(s.app, "Activate", {}); });
  } catch (...) {
    RethrowAsCancelled(token, "Word export cancelled");
  }
}

void AotWordConverter::PasteAtCursor(std::stop_token token) {
  base::ThrowIfCancelled(token);
  Interactive s;
  s.com_init = !Failed(com_.InitializeSta());
  OnExit cleanup([&] {
    s.registration.reset();
    if (s.process) windows_.Close(*s.process);
    if (s.created && !s.success && !s.killed && s.app) Quietly([&] {
        InvokeMethodVoid(s.app, "Quit", Args({[] { return Variant::I4(0); }}));
      });
    ReleaseInteractive(s);
    if (s.com_init) com_.Uninitialize();
  });
  try {
    AcquireInteractive(s, token);
    base::ThrowIfCancelled(token);
    PropPut(s.app, "Visible", Bool(true));
    s.docs = PropGetDispatch(s.app, "Documents");
    // Without an open document there is no window and no selection to paste into, so one is added.
    // Otherwise the user's active document is used and s.doc stays null.
    if (GetInt(s.docs, "Count") == 0) s.doc = InvokeMethodDispatch(s.docs, "Add", {});
    s.window = PropGetDispatch(s.app, "ActiveWindow");
    s.selection = PropGetDispatch(s.window, "Selection");
    // Last check before the user's document is changed.
    base::ThrowIfCancelled(token);
    // If the formatted paste fails for whatever reason, a plain paste is tried; an error from that
    // one ends the operation.
    try {
      InvokeMethodVoid(s.selection, "PasteAndFormat", Args({[] { return Variant::I4(20); }}));
    } catch (...) {
      InvokeMethodVoid(s.selection, "Paste", {});
    }
    s.success = true;
    s.registration.reset();
    Quietly([&] { InvokeMethodVoid(s.app, "Activate", {}); });
  } catch (...) {
    RethrowAsCancelled(token, "Word paste cancelled");
  }
}

// Finds the process in two steps that must agree: the ids that appeared since the snapshot, and
// the owner of the window bearing the marker. An empty answer is not an error; the operation goes
// on, but cancelling then takes effect only at its own checks. The caller must close the returned
// token.
std::optional<ProcessToken> AotWordConverter::OpenOwnWordProcess(Dispatch* app, const std::set<std::uint32_t>& before) {
  // With {100} before and {100, 200} now, only 200 remains.
  std::set<std::uint32_t> now;
  for (std::uint32_t pid : WordProcessIds()) {
    if (!before.count(pid)) now.insert(pid);
  }
  if (now.empty()) return std::nullopt;
  const std::string marker = "Orvanel conversion " + NewGuidHex();
  try {
    PropPut(app, "Caption", Bstr(marker));
  } catch (...) {
    return std::nullopt;
  }
  const std::u16string title = base::Utf8ToUtf16(marker);
  WindowHandle window = 0;
  // The window may show its new caption late, so up to 200 looks are made with 25 ms between them,
  // just under five seconds in total. There is no pause after the last look.
  for (int look = 0; look < kWindowLooks; ++look) {
    window = windows_.FindTopLevelWindow(u"OpusApp", title);
    if (window) break;
    if (look + 1 < kWindowLooks) windows_.Sleep(kWindowLookPause);
  }
  if (!window) return std::nullopt;
  const std::uint32_t pid = windows_.WindowProcessId(window);
  // Requiring a new id keeps a Word that was running before from being opened for termination,
  // even if its window were found.
  if (pid == 0 || !now.count(pid)) return std::nullopt;
  return windows_.OpenForTerminate(pid);
}

std::set<std::uint32_t> AotWordConverter::WordProcessIds() {
  const auto ids = windows_.ProcessIdsNamed(kProcessName);
  return {ids.begin(), ids.end()};
}

// An empty answer covers both a failed read and a value that is not a string; the caller then does
// not put the caption back.
std::optional<std::u16string> AotWordConverter::CaptionOf(Dispatch* app) {
  try {
    std::vector<Variant> none;
    Variant v = InvokeNamed(app, "Caption", kDispatchPropertyGet, none);
    if (v.Type() != VarType::Bstr) return std::nullopt;
    return v.Text();
  } catch (...) {
    return std::nullopt;
  }
}

// Purging is a side task of an export, so errors are swallowed. The inner handler lets the loop go
// on to the next folder when one cannot be examined or removed.
void AotWordConverter::PurgeOldExports(const fs::path& keep) {
  try {
    std::error_code ec;
    if (!fs::is_directory(export_root_, ec)) return;
    const auto cutoff = windows_.Clock().UtcNow() - std::chrono::hours(24);
    for (const auto& entry : fs::directory_iterator(export_root_)) {
      try {
        if (!entry.is_directory() || entry.path() == keep) continue;
        // stat gives the time since the Unix epoch, which converts directly to system_clock and
        // can be compared with the cutoff; the filesystem library's own file times use a different
        // clock.
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0) continue;
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A folder exactly 24 hours old is removed as well.
        if (written <= cutoff) fs::remove_all(entry.path());
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

std::string AotWordConverter::BuildSafeFileName(std::optional<std::string_view> title) {
  std::string_view t = title.value_or("");
  const auto first = t.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "Orvanel";
  // For "  Report " the first kept character is at 2 and the last at 7, giving a length of 6.
  t = t.substr(first, t.find_last_not_of(" \t\r\n\v\f") - first + 1);
  // The limit applies to the title alone; ExportHtml adds ".html" afterwards.
  return CutToUtf16Units(ReplaceForbiddenFileNameCharacters(t), kMaxSafeNameUnits);
}

}  // namespace orv::word
