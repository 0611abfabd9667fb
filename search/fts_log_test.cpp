/*
 * Checks the log writer by reading back what it leaves on disk: the line format, the file mode,
 * the refusal to write through a symbolic link, and the conditions on the per-user folder. The log
 * folder is static state of the writer, so a test that writes first points it at a temporary
 * folder of its own.
 */
#include "search/fts_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "search/test_temp_folder.h"

namespace orv::search {
namespace {

using test::ReadText;
using test::TempFolder;
using test::WriteText;

TEST(FtsLogTest, LinesCarryTimeThreadAndComponent) {
  TempFolder dir;
  FtsLog::SetFolder(dir.path());
  EXPECT_EQ(FtsLog::Path(), dir / "FtsLib.log");
  FtsLog::Write("plain text");
  FtsLog::Write("Fts5Index", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D done");
  // Joined before the file is read, so the third line is complete and the order of lines is fixed.
  std::thread([] { FtsLog::Write("Other", "from a second thread"); }).join();
  const std::string log = ReadText(dir / "FtsLib.log");
  const std::string t = std::to_string(FtsLog::ThreadNumber());
  // The first two lines must carry this thread's number; the third captures its own number for the
  // comparison below. The component shows in brackets only when one was passed, and lines end in
  // CR LF.
  const std::regex expected("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\[T" + t + "\\]  plain text\r\n"
                            "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\[T" + t + "\\]  \\[Fts5Index\\] \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D done\r\n"
                            "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\[T(\\d+)\\]  \\[Other\\] from a second thread\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(log, match, expected)) << log;
  EXPECT_NE(match[1].str(), t);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "FtsLib.log").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FtsLog::FormatLine(7, 5, 9, 42, 3, "m"), "07:05:09.042  [T3]  m");
}

TEST(FtsLogTest, APlantedLinkIsNotFollowedAndFailuresAreSilent) {
  TempFolder dir;
  WriteText(dir / "victim", "untouched");
  std::filesystem::create_symlink(dir / "victim", dir / "FtsLib.log");
  FtsLog::SetFolder(dir.path());
  FtsLog::Write("Fts5Index", "must not land in the link's target");
  EXPECT_EQ(ReadText(dir / "victim"), "untouched");
  // None of the parent folders exist, so the file cannot be opened. The test passes as long as
  // neither call throws.
  FtsLog::SetFolder(dir / "no" / "such" / "folder");
  FtsLog::Write("nothing happens");
}

TEST(FtsLogTest, ThePrivateFolderIsRefusedWhenPlantedOrOpen) {
  TempFolder root;
  const auto name = "orvanel-" + std::to_string(::geteuid());
  const auto folder = FtsLog::PrivateFolderIn(root.path());
  ASSERT_EQ(folder, root / name);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TempFolder planted_root;
  TempFolder elsewhere;
  // The link leads to a real directory, so a check that followed links would find nothing wrong
  // here.
  std::filesystem::create_directory_symlink(elsewhere.path(), planted_root / name);
  EXPECT_EQ(FtsLog::PrivateFolderIn(planted_root.path()), std::filesystem::path());

  TempFolder open_root;
  // The mode is set by a separate chmod because the umask would cut down the one given at
  // creation.
  std::filesystem::create_directory(open_root / name);
  ::chmod((open_root / name).c_str(), 0777);
  EXPECT_EQ(FtsLog::PrivateFolderIn(open_root.path()), std::filesystem::path());

  // Only root can hand a folder to another user. The mode is the accepted 0700, which leaves the
  // owner as the sole reason for refusal.
  if (::geteuid() == 0) {
    TempFolder foreign_root;
    std::filesystem::create_directory(foreign_root / name);
    ::chmod((foreign_root / name).c_str(), 0700);
    ASSERT_EQ(::chown((foreign_root / name).c_str(), 65534, 65534), 0);
    EXPECT_EQ(FtsLog::PrivateFolderIn(foreign_root.path()), std::filesystem::path());
  }
}

}  // namespace
}  // namespace orv::search
