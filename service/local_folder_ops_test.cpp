/*
 * Drives the folder operations through a real Dispatcher, from serialized request to decoded
 * envelope, with real picker objects that look for their dialog program in a temporary bin folder.
 * A shell script written there plays the dialog, and the tests talk to it through files: answers
 * go in before a call, and recorded arguments and events are read back after it. Where timing
 * matters, two FIFOs replace sleeps: one tells the test that a dialog is up, the other lets the
 * dialog finish.
 */
#include "service/local_folder_ops.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "schema/local_file_records.h"
#include "schema/user_data_records.h"
#include "service/dispatcher.h"
#include "testing/rpc_client.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using schema::MsgPack;
using Lines = std::vector<std::string>;

Lines ReadLines(const fs::path& p) {
  Lines lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LocalFolderOpsTest : public ::testing::Test {
 protected:
  // The folder starts empty, so a test that doesn't call FakeZenity runs with no dialog program to
  // find.
  void SetUp() override { fs::create_directories(bin_); }

  void Build() {
    auto ops = std::make_shared<OperationTable>();
    RegisterLocalFolderOps(*ops, {std::make_shared<const platform::NativeFilePicker>(bin_.string()),
                                  std::make_shared<const platform::NativeFolderPicker>(bin_.string()), nullptr});
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }
  schema::RpcEnvelope Call(const std::string& op, const std::string& value, std::stop_token cancel = {}) {
    return MsgPack::De<schema::RpcEnvelope>(
        dispatcher_->DispatchAsync(testing::RpcClient::Request(op, MsgPack::Ser(schema::StringArg{value})), cancel));
  }
  // Expects a successful envelope and decodes its payload. The check is EXPECT_TRUE because
  // gtest's ASSERT macros return without a value and can't be used in a function that returns R;
  // calls meant to fail go through Call instead.
  template <class R>
  R Result(const std::string& op, const std::string& value) {
    const auto e = Call(op, value);
    EXPECT_TRUE(e.Ok) << op << ": " << e.Error.value_or("");
    return MsgPack::De<R>(e.Result);
  }

  // A stand-in for zenity. Per kind ("file", or "folder" for --directory) it records its arguments in KIND.args
  // and answers KIND.path with the exit status in KIND.code. While KIND.hold exists it notes "open KIND" in
  // events, says so through the FIFO "started" and stays open until a line arrives through the FIFO "release".
  void FakeZenity() {
    const std::string d = dir_.path().string();
    const fs::path script = bin_ / "zenity";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before it is made executable and run. The folder path sits in single quotes in the script,
    // so it must not contain one. "close" is logged after the hold and before the answer is
    // printed; a script killed while held therefore leaves only its "open" line. A missing code
    // file means exit status 0.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "d='" << d << "'\n"
                          << "kind=file\n"
                          << "for a in \"$@\"; do [ \"$a\" = --directory ] && kind=folder; done\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/$kind.args\"\n"
                          << "echo \"open $kind\" >> \"$d/events\"\n"
                          << "if [ -e \"$d/$kind.hold\" ]; then\n"
                          << "  echo ready > \"$d/started\"\n"
                          << "  read line < \"$d/release\"\n"
                          << "fi\n"
                          << "echo \"close $kind\" >> \"$d/events\"\n"
                          << "cat \"$d/$kind.path\" 2>/dev/null\n"
                          << "exit $(cat \"$d/$kind.code\" 2>/dev/null || echo 0)\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // Sets what the next dialogs of this kind print and return. Both files are overwritten, so an
  // answer stays in force until the next call for the same kind.
  void Answer(const std::string& kind, const std::string& path, int code = 0) {
    std::ofstream(dir_ / (kind + ".path")) << path << "\n";
    std::ofstream(dir_ / (kind + ".code")) << code;
  }

  // Must stay declared before bin_, whose initializer reads it.
  testing::TempDir dir_;
  fs::path bin_ = dir_ / "bin";
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The expected listing drops the .exe and the dot file, and puts "y" before "Z", which a plain
// byte comparison would reverse. Each title list has one entry per name, empty where there is no
// title. An empty path is answered like a folder that doesn't exist: "notFound" inside a
// successful envelope.
TEST_F(LocalFolderOpsTest, ListLocalFolderAnswersSortedNamesWithTitlesOrNotFound) {
  const fs::path ex = dir_ / "ex";
  for (const char* name : {"b.pdf", "A.txt", "c.exe", ".x.pdf"}) {
    fs::create_directories(ex);
    std::ofstream(ex / name) << "x";
  }
  fs::create_directories(ex / "Z");
  fs::create_directories(ex / "y");
  Build();
  const auto listing = Result<schema::ListLocalFolderResult>("listLocalFolder", ex.string());
  EXPECT_EQ(listing, (schema::ListLocalFolderResult{{"y", "Z"}, {"A.txt", "b.pdf"}, {"", ""}, {"", ""}, std::nullopt}));

  const schema::ListLocalFolderResult not_found{{}, {}, {}, {}, "notFound"};
  EXPECT_EQ(Result<schema::ListLocalFolderResult>("listLocalFolder", (dir_ / "none").string()), not_found);
  EXPECT_EQ(Result<schema::ListLocalFolderResult>("listLocalFolder", ""), not_found);
}

TEST_F(LocalFolderOpsTest, PickersPassTitleFolderAndFiltersAndAnswerTheChoiceOrCancel) {
  FakeZenity();
  Build();
  Answer("file", "/home/me/ספרים/a b.pdf");
  const auto picked = Result<schema::PickLocalFileResult>("pickLocalFile", "/home/me");
  EXPECT_EQ(picked, (schema::PickLocalFileResult{"/home/me/ספרים/a b.pdf", "a b.pdf", false}));
  EXPECT_EQ(ReadLines(dir_ / "file.args"),
            (Lines{"--file-selection", "--title=פתח קובץ", "--filename=/home/me/",
                   "--file-filter=מסמכים (*.pdf;*.doc;*.docx;*.docm;*.dot;*.dotx;*.dotm;*.htm;*.html;*.odt;*.rtf;*.txt)"
                   " | *.pdf *.PDF *.doc *.DOC *.docx *.DOCX *.docm *.DOCM *.dot *.DOT *.dotx *.DOTX *.dotm *.DOTM"
                   " *.htm *.HTM *.html *.HTML *.odt *.ODT *.rtf *.RTF *.txt *.TXT",
                   "--file-filter=כל הקבצים (*.*) | *.*"}));
  // No initial folder: the dialog's own choice.
  EXPECT_EQ(Result<schema::PickLocalFileResult>("pickLocalFile", "").Path, "/home/me/ספרים/a b.pdf");
  // With an empty folder the --filename argument is left out altogether, so index 2, where it
  // stood above, now holds the first filter.
  EXPECT_EQ(ReadLines(dir_ / "file.args")[2].rfind("--file-filter=", 0), 0u);

  // Exit status 1 is how the dialog reports a cancel; status 3 further down has to come out as a
  // failed envelope instead.
  Answer("file", "", 1);
  EXPECT_EQ(Result<schema::PickLocalFileResult>("pickLocalFile", "/home/me"), (schema::PickLocalFileResult{"", "", true}));

  Answer("folder", "/home/me/ספרים");
  // Spaces and tabs alone count as no title, so the default one is expected in the arguments.
  EXPECT_EQ(Result<schema::PickFolderResult>("pickFolder", " \t "), (schema::PickFolderResult{"/home/me/ספרים", false}));
  EXPECT_EQ(ReadLines(dir_ / "folder.args"), (Lines{"--file-selection", "--directory", "--title=בחר תיקייה"}));
  Result<schema::PickFolderResult>("pickFolder", "Where the books go");
  EXPECT_EQ(ReadLines(dir_ / "folder.args")[2], "--title=Where the books go");
  Answer("folder", "", 1);
  EXPECT_EQ(Result<schema::PickFolderResult>("pickFolder", ""), (schema::PickFolderResult{"", true}));

  // A dialog that fails (no display, for example) is an error, not a cancel.
  Answer("file", "", 3);
  const auto failed = Call("pickLocalFile", "");
  EXPECT_FALSE(failed.Ok);
  EXPECT_EQ(failed.Error, "FilePicker: zenity failed with exit code 3");
}

TEST_F(LocalFolderOpsTest, WithoutADialogProgramThePickersAnswerErrors) {
  Build();
  const auto file = Call("pickLocalFile", "");
  EXPECT_FALSE(file.Ok);
  EXPECT_EQ(file.Error, "pickLocalFile: no file picker available");
  const auto folder = Call("pickFolder", "");
  EXPECT_FALSE(folder.Ok);
  EXPECT_EQ(folder.Error, "pickFolder: no folder picker available");
}

// Two file requests overlap while the first dialog is held open. The second must wait for the
// first to close, but a folder request made meanwhile must complete, which shows that the two
// kinds don't block each other. Only "file" has a hold file, so the folder dialog never touches
// the FIFOs.
TEST_F(LocalFolderOpsTest, OneDialogOfEachKindAtATime) {
  FakeZenity();
  Build();
  Answer("file", "/d/a.pdf");
  Answer("folder", "/d");
  std::ofstream(dir_ / "file.hold");
  ASSERT_EQ(::mkfifo((dir_ / "started").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "release").c_str(), 0600), 0);
  auto wait_until_shown = [&] {
    std::string line;
    std::ifstream(dir_ / "started") >> line;  // blocks until a held dialog is shown
  };
  // Opening a FIFO for writing blocks until a reader has it open, so this waits for the held
  // script to reach its read, and one line lets one dialog go.
  auto close_shown = [&] { std::ofstream(dir_ / "release") << "close\n"; };

  schema::PickLocalFileResult first, second;
  std::thread first_call([&] { first = Result<schema::PickLocalFileResult>("pickLocalFile", ""); });
  wait_until_shown();
  std::thread second_call([&] { second = Result<schema::PickLocalFileResult>("pickLocalFile", ""); });
  // The file dialog is open: a folder dialog still opens (and closes) at once.
  EXPECT_EQ(Result<schema::PickFolderResult>("pickFolder", "").Path, "/d");
  close_shown();
  wait_until_shown();  // the second file dialog, once the first has closed
  close_shown();
  // first and second are written by the threads, so they may be read only after both joins.
  first_call.join();
  second_call.join();
  EXPECT_EQ(first.Path, "/d/a.pdf");
  EXPECT_EQ(second.Path, "/d/a.pdf");
  // The second "open file" comes after the first "close file", which proves the waiting; the
  // folder pair lies wholly inside the first file dialog.
  EXPECT_EQ(ReadLines(dir_ / "events"),
            (Lines{"open file", "open folder", "close folder", "close file", "open file", "close file"}));
}

// Stops a request while its dialog is held open. Nothing is ever written to "release", so the call
// can return only because the stop request ends the dialog.
TEST_F(LocalFolderOpsTest, ACancelledRequestClosesItsDialog) {
  FakeZenity();
  Build();
  Answer("folder", "/d");
  std::ofstream(dir_ / "folder.hold");
  ASSERT_EQ(::mkfifo((dir_ / "started").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "release").c_str(), 0600), 0);
  std::stop_source stop;  // the service stopping, or the client gone
  schema::RpcEnvelope cancelled;
  std::thread call([&] { cancelled = Call("pickFolder", "", stop.get_token()); });
  std::string line;
  // Blocks until the script is running, so that the stop reaches an open dialog and not a request
  // that has yet to start one.
  std::ifstream(dir_ / "started") >> line;
  stop.request_stop();
  call.join();
  EXPECT_EQ(cancelled.Error, "Cancelled.");
  EXPECT_EQ(ReadLines(dir_ / "events"), (Lines{"open folder"}));  // ended, never closed by the user
  // The gate is free again.
  fs::remove(dir_ / "folder.hold");
  // Without the hold file the script answers at once. This call would hang if the cancelled
  // request still kept other folder dialogs waiting.
  EXPECT_EQ(Result<schema::PickFolderResult>("pickFolder", "").Path, "/d");
}

}  // namespace
}  // namespace orv::service
