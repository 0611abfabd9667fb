// The Word operations against the fake Word: the calls made, in order and with their arguments as Word receives
// them (last first), own-instance tracking, the clean-up after failures and cancellations, and the export purge.
#include "word/aot_word_converter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/utf.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "testing/word/fake_word.h"

namespace orv::word {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::com;
using testing::FakeFailure;
using testing::FakeWordScript;
using Calls = std::vector<std::string>;

// These constants are whole log lines as Log() returns them, so a changed argument type, value or
// order breaks the comparisons that use them. "<dir>" and "<guid>" stand for the parts that differ
// from run to run.
const std::string kCreate = "CoCreateInstance";
// A property put passes its new value under the named argument -3, as COM Automation requires, so
// the puts in these logs end in named(-3) while the gets and method calls do not.
const std::string kMarker = "Application.Caption put (BSTR \"Orvanel conversion <guid>\") named(-3)";
const std::string kLook = "FindWindow OpusApp \"Orvanel conversion <guid>\"";
// Read from the right to get the parameter order of Documents.Open: the path comes first, and the
// BOOL -1 in third place, COM's true, opens the source read-only. The export's line below has BOOL
// 0 there.
const std::string kConvertOpen = "Documents.Open method (BOOL 0, BOOL -1, ERROR 80020004, BSTR \"<dir>/in.doc\")";
const std::string kSave = "Document.SaveAs2 method (I4 17, BSTR \"<dir>/out.pdf\")";
const std::string kExportOpen =
    "Documents.Open method (BOOL 0, BOOL 0, BOOL 0, BSTR \"<dir>/exports/<guid>/Notes.html\")";

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the caller and not as an exception.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Matches whole lines only. Calls whose text varies, such as the window search with its GUID, need
// a prefix test or the normalised Log().
long Count(const Calls& calls, const std::string& line) { return std::count(calls.begin(), calls.end(), line); }

// Cuts the time to whole seconds and sets both access and modification time. The ASSERT leaves
// only this helper when it fails; the calling test runs on.
void SetWriteTime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{static_cast<time_t>(s), 0}, {static_cast<time_t>(s), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class WordOperations : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever happened, every reference, process handle and apartment is given back.
    EXPECT_EQ(com_.LiveReferences(), 0);
    EXPECT_EQ(com_.OverReleases(), 0);
    EXPECT_EQ(com_.OpenProcessHandles(), 0);
    // Zero means that each successful CoInitialize was matched by a CoUninitialize. Only com_ is
    // checked here, so tests that build a platform per case repeat the checks they need.
    EXPECT_EQ(com_.ApartmentDepth(), 0);
  }
  // The log of `com` with the test folder as "<dir>" and GUIDs as "<guid>".
  Calls Log(const testing::FakeComPlatform& com) const {
    Calls out;
    // Exactly 32 lower-case hex digits, the form in which the GUIDs appear in captions and export
    // folder names. Static, so that the pattern is compiled once.
    static const std::regex guid("[0-9a-f]{32}");
    const std::string dir = dir_.path().string();
    for (auto line : com.Calls()) {
      // The folder is replaced before the GUIDs, since a hex run inside its own path would
      // otherwise be rewritten first and the path no longer found. Searching again from the start
      // ends because "<dir>" does not contain the path.
      for (auto at = line.find(dir); at != std::string::npos; at = line.find(dir)) line.replace(at, dir.size(), "<dir>");
      out.push_back(std::regex_replace(line, guid, "<guid>"));
    }
    return out;
  }
  Calls Log() const { return Log(com_); }
  fs::path ExportRoot() const { return dir_ / "exports"; }
  // Counts the entries directly under the export root, plain files included. A root that was never
  // created counts as 0, and so does one that cannot be listed, because the iterator then equals
  // the end.
  std::size_t ExportFolders() const {
    std::error_code ec;
    if (!fs::exists(ExportRoot())) return 0;
    return std::distance(fs::directory_iterator(ExportRoot(), ec), fs::directory_iterator());
  }
  // Runs `op` on a thread of its own, cancels it once `member` blocks, lets blocked calls go on, and answers its
  // error.
  template <class Op>
  std::exception_ptr CancelDuring(const std::string& member, Op op) {
    std::stop_source stop;
    std::exception_ptr error;
    // An exception that left the thread function would end the whole test program, so it is caught
    // here and carried to the caller as an exception_ptr.
    std::thread t([&] {
      try {
        op(stop.get_token());
      } catch (...) {
        error = std::current_exception();
      }
    });
    // Waiting for the block makes the cancellation strike in the middle of the call and not before
    // it. This is an EXPECT because the steps below must run even on failure: a thread destroyed
    // while joinable terminates the program.
    EXPECT_TRUE(com_.WaitBlocked(member));
    stop.request_stop();
    // Let go only after the stop was requested. The other way round, the operation could finish
    // normally before the cancellation reached it.
    com_.Unblock();
    // The join also makes the thread's write to `error` visible here, so `error` must not be read
    // earlier.
    t.join();
    return error;
  }

  testing::TempDir dir_;
  testing::ManualClock clock_;
  testing::FakeComPlatform com_;
  testing::FakeWindowsAndProcesses windows_{com_, clock_};
  // ExportRoot() reads dir_, and the fakes are passed in, so this member has to stay declared
  // after all of them. Being last, it is also destroyed first.
  AotWordConverter word_{com_, windows_, ExportRoot()};
};

// Returns an empty string for success, which is why the case tables use an empty message for it.
// Only std::exception is caught; anything else passes through and fails the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// --- Convert ---

TEST_F(WordOperations, ConvertMarksItsOwnHiddenInstanceAndSavesAPdf) {
  com_.RegisterWord();
  // A token with a live source can fire, and that brings in the tracking calls: two process
  // snapshots, the marker, the window search and the opened process. The "success" case of the
  // failure table passes a bare stop_token, and its log has none of them.
  std::stop_source stop;
  word_.Convert(dir_ / "in.doc", dir_ / "out.pdf", stop.get_token());
  // The snapshots stand before and after the creation, so a process seen only in the second one is
  // new. The marked window then leads to pid 201, whose handle stays open until after Quit, so
  // that a late cancellation can still reach the process.
  EXPECT_EQ(Log(), (Calls{"CoInitialize", "CLSIDFromProgID Word.Application", "Processes WINWORD", kCreate,
                          "Application.Visible put (BOOL 0) named(-3)",
                          "Application.DisplayAlerts put (I4 0) named(-3)", "Processes WINWORD", kMarker, kLook,
                          "WindowProcessId 201", "OpenProcess 201", "Application.Documents get ()", kConvertOpen, kSave,
                          "Document.Close method (I4 0)", "Application.Quit method ()", "CloseHandle 201",
                          "CoUninitialize"}));
  EXPECT_TRUE(Read(dir_ / "out.pdf").starts_with("%PDF-"));
  const auto word = com_.State(0);
  EXPECT_FALSE(word.visible);
  EXPECT_EQ(word.display_alerts, 0);
  // The marker stays on a converting instance: it is hidden and quits.
  EXPECT_TRUE(std::regex_match(base::Utf16ToUtf8(word.caption), std::regex("Orvanel conversion [0-9a-f]{32}")));
}

struct ConvertCase {
  const char* name;
  bool registered;
  int create;  // 0: starts, 1: fails, 2: answers no object
  // When set, the apartment call fails, and the expected log then has no CoUninitialize: only a
  // successful initialisation may be undone.
  bool sta_fails;
  FakeWordScript script;
  std::string message;  // empty: success
  // The complete log, not an extract, so a surplus call fails the case as well as a lacking one.
  Calls calls;
};

TEST_F(WordOperations, ConvertFailuresTheirMessagesAndCleanUp) {
  const std::string init = "CoInitialize", clsid = "CLSIDFromProgID Word.Application", uninit = "CoUninitialize";
  const std::string visible = "Application.Visible put (BOOL 0) named(-3)";
  const std::string alerts = "Application.DisplayAlerts put (I4 0) named(-3)";
  const std::string docs = "Application.Documents get ()", close = "Document.Close method (I4 0)";
  const std::string quit = "Application.Quit method ()";
  // The clean-up depends on how far the case got. With no instance there is only CoUninitialize;
  // with an instance but no document, Quit comes before it; with an open document, Close(0) comes
  // before Quit. A raised exception, kDispEException or 0x80020009, adds its scode and description
  // to the message, as in "SaveAs2 raises"; a plain HRESULT does not.
  const std::vector<ConvertCase> cases = {
      // A token that can never fire: no process snapshot, no window search, no kill registration.
      {"success", true, 0, false, {}, "",
       {init, clsid, kCreate, visible, alerts, docs, kConvertOpen, kSave, close, quit, uninit}},
      // Another apartment kind on the thread: the conversion goes on and leaves the apartment alone.
      {"foreign apartment", true, 0, true, {}, "",
       {init, clsid, kCreate, visible, alerts, docs, kConvertOpen, kSave, close, quit}},
      {"not installed", false, 0, false, {}, AotWordConverter::kNotInstalled, {init, clsid, uninit}},
      {"start fails", true, 1, false, {}, AotWordConverter::kStartFailed, {init, clsid, kCreate, uninit}},
      {"start gives nothing", true, 2, false, {}, AotWordConverter::kStartFailed, {init, clsid, kCreate, uninit}},
      {"busy on Visible", true, 0, false, {.failures = {{"Visible", {0x80010001}}}},
       "Word Invoke(dispid=1) hr=0x80010001", {init, clsid, kCreate, visible, quit, uninit}},
      {"unknown Documents", true, 0, false, {.unknown_members = {"Documents"}}, "GetIDsOfNames('Documents') failed",
       {init, clsid, kCreate, visible, alerts, "Application.Documents unknown", quit, uninit}},
      {"Documents not an object", true, 0, false, {.answer_empty = {"Documents"}},
       "'Documents' did not return an IDispatch (vt=0)", {init, clsid, kCreate, visible, alerts, docs, quit, uninit}},
      {"Open gives no document", true, 0, false, {.answer_empty = {"Open"}}, AotWordConverter::kNoDocument,
       {init, clsid, kCreate, visible, alerts, docs, kConvertOpen, quit, uninit}},
      {"SaveAs2 raises", true, 0, false,
       {.failures = {{"SaveAs2", {kDispEException, 0x800A1066, "Command failed"}}}},
       "Word Invoke(dispid=20) hr=0x80020009 [scode=0x800A1066 desc='Command failed']",
       {init, clsid, kCreate, visible, alerts, docs, kConvertOpen, kSave, close, quit, uninit}},
      // A failed Close leaves the document held; the clean-up closes it once more and ignores the answer.
      {"Close fails", true, 0, false, {.failures = {{"Close", {0x800A175D}}}}, "Word Invoke(dispid=21) hr=0x800A175D",
       {init, clsid, kCreate, visible, alerts, docs, kConvertOpen, kSave, close, close, quit, uninit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case starts with an empty log and no instances, so the expected
    // calls can be compared from the first line.
    testing::FakeComPlatform com;
    testing::FakeWindowsAndProcesses windows(com, clock_);
    if (c.registered) com.RegisterWord();
    // FailCreate's argument is true only for create == 2, the start that answers no object. Both
    // kinds must end in the same kStartFailed message.
    if (c.create) com.FailCreate(c.create == 2);
    if (c.sta_fails) com.FailInitializeSta();
    com.ScriptCreated(c.script);
    AotWordConverter word(com, windows, ExportRoot());
    // A default-made stop_token has no stop state and can never be cancelled, which keeps the
    // tracking calls out of these logs.
    EXPECT_EQ(MessageOf([&] { word.Convert(dir_ / "in.doc", dir_ / "out.pdf", std::stop_token()); }), c.message);
    EXPECT_EQ(Log(com), c.calls);
    EXPECT_EQ(com.LiveReferences(), 0);
    EXPECT_EQ(com.OverReleases(), 0);
    EXPECT_EQ(com.ApartmentDepth(), 0);
  }
}

TEST_F(WordOperations, CancellingAConversionKillsItsInstanceAndNeitherClosesNorQuits) {
  com_.RegisterWord();
  // Saving is the step that blocks, so the document is already open when the cancellation arrives.
  // That is the state in which an ordinary failure would close it and quit.
  com_.ScriptCreated({.blocking = {"SaveAs2"}});
  const auto error =
      CancelDuring("SaveAs2", [&](std::stop_token t) { word_.Convert(dir_ / "in.doc", dir_ / "out.pdf", t); });
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const base::OperationCancelled& e) {
    EXPECT_STREQ(e.what(), "Word conversion cancelled");
    // The cause: Word's call ended under it.
    try {
      // This throws only if a cause is attached. Without one it simply returns, and the next line
      // records the failure.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const ComError& cause) {
      EXPECT_EQ(cause.Hr(), 0x800706BAu);
    }
  }
  const Calls log = Log();
  // Guards the iterator arithmetic below, since end() - 4 is undefined for a shorter log.
  ASSERT_GE(log.size(), 4u);
  // The save is followed directly by the kill, which proves that neither Close nor Quit was sent
  // to the instance. The handle is closed after the kill because terminating the process needs it.
  EXPECT_EQ(Calls(log.end() - 4, log.end()),
            (Calls{kSave, "TerminateProcess 201 1", "CloseHandle 201", "CoUninitialize"}));
  EXPECT_TRUE(com_.State(0).killed);
  EXPECT_FALSE(com_.State(0).quit);

  // Cancelled before it starts: nothing is called at all.
  com_.ClearCalls();
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(word_.Convert(dir_ / "in.doc", dir_ / "out.pdf", stopped.get_token()), base::OperationCancelled);
  // Not even CoInitialize appears, so the token is tested before any COM work begins.
  EXPECT_TRUE(com_.Calls().empty());
}

// --- own-instance tracking, through a paste into a Word that the service starts ---

struct TrackingCase {
  const char* name;
  FakeWordScript script;
  bool word_process_before;  // a Word process with no registered instance runs already (pid 90)
  // Number of FindWindow calls. A window that shows after three looks is found by the fourth, so 4
  // looks and 3 pauses. One that never shows is given up after 200 looks and 199 pauses of 25 ms,
  // just under five seconds.
  long looks;
  long pauses;
  // Whether a process handle was obtained, judged by its CloseHandle. In "process cannot be
  // opened" the window is found at the first look, yet there is no handle to close.
  bool opened;
  // Whether the first caption is written back. This is false only where the caption could not be
  // read as text, so that there is nothing to restore.
  bool restored;
};

// A paste is used because it puts the first caption back on the instance it started; a conversion
// never reads the caption and leaves its marker in place.
TEST_F(WordOperations, OwnInstanceTrackingFindsTheMarkedWindowAndRestoresTheCaption) {
  const std::vector<TrackingCase> cases = {
      {"window at once", {}, false, 1, 0, true, true},
      {"window after three looks", {.window_after_looks = 3}, false, 4, 3, true, true},
      {"window never shows", {.window_after_looks = -1}, false, 200, 199, false, true},
      {"process cannot be opened", {.process_opens = false}, false, 1, 0, false, true},
      {"caption not a text", {.caption_not_text = true}, false, 1, 0, true, false},
      // The instance lives in a process that was there before: not the service's own, no marker is set.
      {"instance in an old process", {.pid = 90}, true, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeComPlatform com;
    testing::FakeWindowsAndProcesses windows(com, clock_);
    com.RegisterWord();
    if (c.word_process_before) com.AddProcess(90, "WINWORD");
    FakeWordScript script = c.script;
    // Differs from the "Word" that the export test sees on an unscripted instance, so the
    // write-back is known to come from the caption that was read.
    script.caption = u"Doc1 - Word";
    com.ScriptCreated(script);
    AotWordConverter word(com, windows, ExportRoot());
    std::stop_source stop;
    word.PasteAtCursor(stop.get_token());
    const Calls log = com.Calls();
    const std::string pid = c.word_process_before ? "90" : "201";
    // The raw log holds a real GUID in the searched caption, so only the start of the line can be
    // compared.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& l) { return l.starts_with("FindWindow OpusApp"); }),
              c.looks);
    EXPECT_EQ(Count(log, "Sleep 25ms"), c.pauses);
    EXPECT_EQ(Count(log, "CloseHandle " + pid), c.opened ? 1 : 0);
    // The write-back is expected in the old-process case too, although no marker was set there.
    EXPECT_EQ(Count(log, "Application.Caption put (BSTR \"Doc1 - Word\") named(-3)"), c.restored ? 1 : 0);
    EXPECT_EQ(Count(log, "Application.Caption get ()"), 1);
    if (c.restored) {
      EXPECT_EQ(com.State(0).caption, u"Doc1 - Word");
    }
    EXPECT_EQ(com.LiveReferences(), 0);
    EXPECT_EQ(com.OpenProcessHandles(), 0);
  }
}

// --- ExportHtml ---

TEST_F(WordOperations, ExportOpensTheWrittenPageInANewInstanceAndKeepsBoth) {
  com_.RegisterWord();
  // The temporary stop_source lives until the end of the full expression, and so through the whole
  // call. The token can therefore fire, and the tracking calls appear in the log. The blanks
  // around the title must not reach the file name: "  Notes " becomes Notes.html.
  word_.ExportHtml("<p>שלום</p>", "  Notes ", std::stop_source().get_token());
  // The running Word is asked for first, and creation follows only because there is none. The
  // first caption returns before Visible is set, so the marker is never on show. CloseHandle
  // without Quit gives up the tracking and leaves Word running.
  EXPECT_EQ(Log(), (Calls{"CoInitialize", "CLSIDFromProgID Word.Application", "Processes WINWORD", "GetActiveObject",
                          kCreate, "Application.Caption get ()", "Processes WINWORD", kMarker, kLook,
                          "WindowProcessId 201", "OpenProcess 201", "Application.Caption put (BSTR \"Word\") named(-3)",
                          "Application.Visible put (BOOL -1) named(-3)", "Application.Documents get ()", kExportOpen,
                          "Application.Activate method ()", "CloseHandle 201", "CoUninitialize"}));
  const auto word = com_.State(0);
  ASSERT_EQ(word.opened.size(), 1u);
  // The page starts with the three bytes of a UTF-8 byte order mark, which tell its reader the
  // encoding of the Hebrew text.
  EXPECT_EQ(Read(word.opened[0]), "\xEF\xBB\xBF<p>שלום</p>");
  EXPECT_EQ(word.caption, u"Word");
  EXPECT_TRUE(word.visible);
  EXPECT_FALSE(word.quit);
  // The folder must outlast the call, since Word still has the page from it open.
  EXPECT_EQ(ExportFolders(), 1u);
}

struct InstanceCase {
  const char* name;
  std::optional<FakeFailure> running_build;  // a running Word, answering "Build" so; none: alive
  bool running;
  bool created;
};

TEST_F(WordOperations, ARunningWordIsUsedUnlessItsServerIsGone) {
  // A Word that is found is probed by reading "Build", and the kind of failure decides. The busy
  // answer 0x80010001 still proves a live server, so that instance is used; the disconnected and
  // died answers lead to a new one.
  const std::vector<InstanceCase> cases = {
      {"no Word running", std::nullopt, false, true},
      {"running and alive", std::nullopt, true, false},
      {"running but busy", FakeFailure{0x80010001}, true, false},
      {"running but disconnected", FakeFailure{0x80010108}, true, true},
      {"running but its server died", FakeFailure{0x80010007}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeComPlatform com;
    testing::FakeWindowsAndProcesses windows(com, clock_);
    com.RegisterWord();
    if (c.running) {
      FakeWordScript running{.caption = u"Mine - Word"};
      if (c.running_build) running.failures["Build"] = *c.running_build;
      com.AddRunningWord(running);
    }
    AotWordConverter word(com, windows, ExportRoot());
    word.ExportHtml("<p>x</p>", "Notes", std::stop_source().get_token());
    const Calls log = com.Calls();
    EXPECT_EQ(Count(log, kCreate), c.created ? 1 : 0);
    // The probe runs once for each Word that is found, alive or not, and is not repeated on the
    // instance created in its place.
    EXPECT_EQ(Count(log, "Application.Build get ()"), c.running ? 1 : 0);
    if (c.running && !c.created) {
      // The user's own Word: its caption is neither read nor set, and no window is searched for.
      EXPECT_EQ(Count(log, "Application.Caption get ()"), 0);
      EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& l) { return l.starts_with("FindWindow"); }), 0);
      EXPECT_EQ(com.State(0).caption, u"Mine - Word");
      EXPECT_EQ(com.State(0).opened.size(), 1u);
    }
    // Covers the abandoned instance as well: the reference to a Word whose server is gone must
    // still be released.
    EXPECT_EQ(com.LiveReferences(), 0);
  }
}

struct ExportFailureCase {
  const char* name;
  bool running;
  FakeWordScript script;
  std::string message;
  // Whether the export started this Word and so has to end it. The user's own Word stays open even
  // though the same step failed.
  bool quits;
};

TEST_F(WordOperations, AFailedExportDeletesItsFolderAndQuitsOnlyItsOwnInstance) {
  const std::vector<ExportFailureCase> cases = {
      {"own instance, Open raises", false,
       {.failures = {{"Open", {kDispEException, 0x800A1436, "This file could not be found."}}}},
       "Word Invoke(dispid=10) hr=0x80020009 [scode=0x800A1436 desc='This file could not be found.']", true},
      {"own instance, no document", false, {.answer_empty = {"Open"}}, AotWordConverter::kNoDocument, true},
      {"own instance, Visible refused", false, {.failures = {{"Visible", {0x80010001}}}},
       "Word Invoke(dispid=1) hr=0x80010001", true},
      {"user's Word, Open raises", true, {.failures = {{"Open", {kDispEException, 0x800A1436, "gone"}}}},
       "Word Invoke(dispid=10) hr=0x80020009 [scode=0x800A1436 desc='gone']", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeComPlatform com;
    testing::FakeWindowsAndProcesses windows(com, clock_);
    com.RegisterWord();
    if (c.running) {
      // The same script goes to whichever instance the export will meet, so "Open raises" can be
      // tried on the user's Word and on an own one.
      com.AddRunningWord(c.script);
    } else {
      com.ScriptCreated(c.script);
    }
    AotWordConverter word(com, windows, ExportRoot());
    EXPECT_EQ(MessageOf([&] { word.ExportHtml("<p>x</p>", "Notes", std::stop_source().get_token()); }), c.message);
    // This Quit carries an argument, I4 0, unlike the bare Quit of a conversion, so the exact text
    // matters. The state check after it would also catch a Quit in another form.
    EXPECT_EQ(Count(com.Calls(), "Application.Quit method (I4 0)"), c.quits ? 1 : 0);
    EXPECT_EQ(com.State(0).quit, c.quits);
    // The cases share one export root, so a folder left behind by one of them would also fail
    // those after it.
    EXPECT_EQ(ExportFolders(), 0u);
    EXPECT_EQ(com.LiveReferences(), 0);
    EXPECT_EQ(com.OpenProcessHandles(), 0);
  }
  // Word missing: the page was written first, and goes again.
  testing::FakeComPlatform missing;
  testing::FakeWindowsAndProcesses windows(missing, clock_);
  AotWordConverter word(missing, windows, ExportRoot());
  EXPECT_EQ(MessageOf([&] { word.ExportHtml("<p>x</p>", "Notes", std::stop_source().get_token()); }),
            AotWordConverter::kNotInstalled);
  EXPECT_EQ(ExportFolders(), 0u);
}

struct CancelCase {
  const char* name;
  bool running;
  bool paste;  // else an export
  // Only the last calls, starting from the one that was blocked; the start of an export or paste
  // is covered by other tests.
  Calls tail;
  bool killed;
  std::string message;
};

TEST_F(WordOperations, CancellingAnExportOrPasteKillsOnlyTheServicesOwnWord) {
  const std::vector<CancelCase> cases = {
      // Ended under the call: neither closed nor quit.
      {"export, own instance", false, false,
       {kExportOpen, "TerminateProcess 201 1", "CloseHandle 201", "CoUninitialize"}, true, "Word export cancelled"},
      // The user's Word finishes the call; the new document is closed again and Word keeps running.
      {"export, user's Word", true, false, {kExportOpen, "Document.Close method (I4 0)", "CoUninitialize"}, false,
       "Word export cancelled"},
      // The plain paste that follows the refused one meets the ended instance too.
      {"paste, own instance", false, true,
       {"Selection.PasteAndFormat method (I4 20)", "TerminateProcess 201 1", "Selection.Paste method ()",
        "CloseHandle 201", "CoUninitialize"},
       true, "Word paste cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeComPlatform com;
    testing::FakeWindowsAndProcesses windows(com, clock_);
    com.RegisterWord();
    // The blocked call is the last one before the operation would be complete but for its closing
    // steps: Open for an export, the formatted paste for a paste.
    const std::string blocking = c.paste ? "PasteAndFormat" : "Open";
    if (c.running) {
      com.AddRunningWord({.blocking = {blocking}, .open_documents = 1});
    } else {
      // One open document spares the paste its Documents.Add; the export does not ask for the
      // count.
      com.ScriptCreated({.blocking = {blocking}, .open_documents = 1});
    }
    AotWordConverter word(com, windows, ExportRoot());
    std::stop_source stop;
    std::string message;
    std::thread t([&] {
      message = MessageOf([&] {
        if (c.paste) {
          word.PasteAtCursor(stop.get_token());
        } else {
          word.ExportHtml("<p>x</p>", "Notes", stop.get_token());
        }
      });
    });
    ASSERT_TRUE(com.WaitBlocked(blocking));
    stop.request_stop();
    com.Unblock();
    t.join();
    EXPECT_EQ(message, c.message);
    const Calls log = Log(com);
    ASSERT_GE(log.size(), c.tail.size());
    EXPECT_EQ(Calls(log.end() - static_cast<long>(c.tail.size()), log.end()), c.tail);
    EXPECT_EQ(com.State(0).killed, c.killed);
    // Holds for the killed instance as well as for the user's Word: a cancellation never sends
    // Quit.
    EXPECT_FALSE(com.State(0).quit);
    EXPECT_EQ(ExportFolders(), 0u);
    EXPECT_EQ(com.LiveReferences(), 0);
    EXPECT_EQ(com.OpenProcessHandles(), 0);
  }
}

TEST_F(WordOperations, ExportsPurgeFoldersADayOldButNeverTheirOwn) {
  com_.RegisterWord();
  // With a Word already running the export starts none, so State(0) is the instance that opens the
  // page.
  com_.AddRunningWord({});
  // Ahead of every real file time, so that the new export's own folder looks old to its purge.
  clock_.Advance(std::chrono::hours(24 * 3650));
  const auto now = clock_.UtcNow();
  fs::create_directories(ExportRoot());
  // The ages lie on both sides of the limit and on it: 23 h stays, exactly 24 h goes, 25 h goes.
  // The limit therefore belongs to the old side.
  for (const auto& [name, age] : std::vector<std::pair<std::string, std::chrono::hours>>{
           {"recent", 23h}, {"a-day", 24h}, {"old", 25h}}) {
    fs::create_directory(ExportRoot() / name);
    std::ofstream(ExportRoot() / name / "page.html") << "x";
    // Set after the page is written, because creating a file in a folder renews the folder's
    // modification time.
    SetWriteTime(ExportRoot() / name, now - age);
  }
  std::ofstream(ExportRoot() / "stray-file") << "x";
  // Twice the age limit, yet it must survive: the purge takes folders only.
  SetWriteTime(ExportRoot() / "stray-file", now - 48h);

  word_.ExportHtml("<p>x</p>", "Notes", std::stop_source().get_token());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(ExportRoot())) left.insert(e.path().filename().string());
  // The new folder has a random name, so it is found through the path that Word was given.
  const fs::path own = fs::path(com_.State(0).opened.at(0)).parent_path();
  EXPECT_EQ(left, (std::set<std::string>{"recent", "stray-file", own.filename().string()}));
}

// --- PasteAtCursor ---

TEST_F(WordOperations, PasteIntoANewInstanceAddsADocumentFirst) {
  com_.RegisterWord();
  word_.PasteAtCursor(std::stop_source().get_token());
  // A new instance has no document, so Count leads to Documents.Add; without one there would be no
  // window whose selection could take the paste. As in an export, the instance is kept: there is
  // no Quit.
  EXPECT_EQ(Log(), (Calls{"CoInitialize", "CLSIDFromProgID Word.Application", "Processes WINWORD", "GetActiveObject",
                          kCreate, "Application.Caption get ()", "Processes WINWORD", kMarker, kLook,
                          "WindowProcessId 201", "OpenProcess 201", "Application.Caption put (BSTR \"Word\") named(-3)",
                          "Application.Visible put (BOOL -1) named(-3)", "Application.Documents get ()",
                          "Documents.Count get ()", "Documents.Add method ()", "Application.ActiveWindow get ()",
                          "Window.Selection get ()", "Selection.PasteAndFormat method (I4 20)",
                          "Application.Activate method ()", "CloseHandle 201", "CoUninitialize"}));
  EXPECT_EQ(com_.State(0).documents_added, 1);
  EXPECT_EQ(com_.State(0).pastes, 1);
}

struct PasteCase {
  const char* name;
  FakeWordScript script;  // of the user's running Word
  std::string message;
  Calls after_documents;  // the calls after "Application.Documents get ()", up to CoUninitialize
};

TEST_F(WordOperations, PasteIntoTheUsersWordFallsBackToAPlainPaste) {
  const std::string count = "Documents.Count get ()", add = "Documents.Add method ()";
  const std::string window = "Application.ActiveWindow get ()", selection = "Window.Selection get ()";
  const std::string formatted = "Selection.PasteAndFormat method (I4 20)", plain = "Selection.Paste method ()";
  const std::string activate = "Application.Activate method ()";
  // The plain paste is tried only after the formatted one fails, and if both fail the message is
  // that of the second. Activate comes only after a successful paste, so a failure does not bring
  // the user's Word to the front.
  const std::vector<PasteCase> cases = {
      {"open document", {.open_documents = 1}, "", {count, window, selection, formatted, activate}},
      // Count that is no integer reads as 0.
      {"Count not an integer", {.answer_empty = {"Count"}}, "", {count, add, window, selection, formatted, activate}},
      {"formatted paste refused", {.failures = {{"PasteAndFormat", {0x800A1066}}}, .open_documents = 1}, "",
       {count, window, selection, formatted, plain, activate}},
      {"both pastes refused",
       {.failures = {{"PasteAndFormat", {0x800A1066}}, {"Paste", {kDispEException, 0x800A1066, "Paste failed"}}},
        .open_documents = 1},
       "Word Invoke(dispid=41) hr=0x80020009 [scode=0x800A1066 desc='Paste failed']",
       {count, window, selection, formatted, plain}},
      {"no active window", {.answer_empty = {"ActiveWindow"}, .open_documents = 1},
       "'ActiveWindow' did not return an IDispatch (vt=0)", {count, window}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeComPlatform com;
    testing::FakeWindowsAndProcesses windows(com, clock_);
    com.RegisterWord();
    com.AddRunningWord(c.script);
    AotWordConverter word(com, windows, ExportRoot());
    EXPECT_EQ(MessageOf([&] { word.PasteAtCursor(std::stop_source().get_token()); }), c.message);
    Calls log = com.Calls();
    const auto docs = std::find(log.begin(), log.end(), "Application.Documents get ()");
    // Must stop the test here: docs + 1 below would step past the end if the line were absent.
    ASSERT_NE(docs, log.end());
    Calls expected = c.after_documents;
    expected.push_back("CoUninitialize");
    EXPECT_EQ(Calls(docs + 1, log.end()), expected);
    EXPECT_FALSE(com.State(0).quit);
    EXPECT_EQ(com.LiveReferences(), 0);
  }
}

// --- the dispatch layer ---

TEST_F(WordOperations, InvokeEmptiesItsArgumentsWhateverTheOutcome) {
  com_.RegisterWord();
  com_.ScriptCreated({.failures = {{"Build", {0x80010001}}}});
  Clsid clsid;
  ASSERT_EQ(com_.ClsidFromProgId(u"Word.Application", clsid), kSOk);
  Dispatch* app = nullptr;
  ASSERT_EQ(com_.CreateLocalServer(clsid, app), kSOk);
  // Builds a fresh list for each pass, because the call under test empties it. OfDispatch takes
  // over the reference from PropGetDispatch without adding one, hence the live count of 2: the
  // application and Documents.
  auto args_with_a_reference = [&] {
    std::vector<Variant> args;
    args.push_back(Variant::OfDispatch(AotWordConverter::PropGetDispatch(app, "Documents")));
    args.push_back(AotWordConverter::Bstr("text"));
    return args;
  };
  // One name for each outcome: Activate succeeds, Build fails in the call with 0x80010001, and
  // NoSuchMember already fails when its name is looked up. The arguments must be released in all
  // three, even when the call is never made.
  for (const std::string name : {"Activate", "Build", "NoSuchMember"}) {
    SCOPED_TRACE(name);
    auto args = args_with_a_reference();
    EXPECT_EQ(com_.LiveReferences(), 2);
    try {
      // The returned Variant belongs to the caller and is cleared at once, so that it cannot
      // disturb the reference count below.
      AotWordConverter::InvokeNamed(app, name, name == "Build" ? kDispatchPropertyGet : kDispatchMethod, args).Clear();
    } catch (const ComError&) {
    }
    for (const auto& a : args) EXPECT_EQ(a.Type(), VarType::Empty);
    // Only the application is left, so the reference held in the arguments was released exactly
    // once.
    EXPECT_EQ(com_.LiveReferences(), 1);
  }
  EXPECT_EQ(MessageOf([&] { AotWordConverter::GetDispId(app, "NoSuchMember"); }),
            "GetIDsOfNames('NoSuchMember') failed");
  // Caption holds text, and a value that is no integer reads as 0 without an error.
  EXPECT_EQ(AotWordConverter::GetInt(app, "Caption"), 0);
  AotWordConverter::Release(app);
}

}  // namespace
}  // namespace orv::word
