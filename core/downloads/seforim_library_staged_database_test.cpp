/*
 * Checks what happens to the library files at start: a staged database takes the place of the old
 * one, leftovers of an interrupted job are deleted, and a dead journal is cleared. The fixture
 * lays out an old database with its three side files and a staged one beside it, and the tests
 * then break one step at a time. After a failed promotion they look for the staged file, since the
 * next start needs it to try again.
 */
#include "core/downloads/seforim_library_staged_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/library/user_profile.h"
#include "testing/library_release_fixture.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using Step = SeforimLibraryStagedDatabase::Step;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The files hold a few letters instead of real databases: promotion looks at names, open handles
// and renames and never opens them with SQLite.
class StagedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(books_);
    WriteFileBytes(books_ / "seforim.db", "old");
    WriteFileBytes(books_ / "seforim.db-wal", "w");
    WriteFileBytes(books_ / "seforim.db-shm", "s");
    WriteFileBytes(books_ / "seforim.db-journal", "j");
    WriteFileBytes(books_ / "seforim.db.next", "new");
  }
  bool Exists(const char* name) const { return fs::exists(books_ / name); }

  testing::TempDir root_;
  fs::path books_ = root_ / "books";
};

// The hook runs inside the promotion, so its checks see the folder between the two steps.
TEST_F(StagedDatabaseTest, StaleLogsGoBeforeTheMove) {
  std::vector<Step> steps;
  EXPECT_TRUE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_, [&](Step step) {
    steps.push_back(step);
    if (step == Step::SideFilesDeleted) {
      // The old logs are gone while the old database still has its name.
      EXPECT_FALSE(Exists("seforim.db-wal") || Exists("seforim.db-shm") || Exists("seforim.db-journal"));
      EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "old");
    }
  }));
  EXPECT_EQ(steps, (std::vector<Step>{Step::SideFilesDeleted, Step::Moved}));
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "new");
  EXPECT_FALSE(Exists("seforim.db.next"));
  // Nothing staged: nothing happens.
  EXPECT_FALSE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_));
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "new");
}

// The hook is called outside the promotion's own try block, so its exception leaves at that point
// as a crash would. The second call finds the side files already gone, which is no error, and
// completes the move.
TEST_F(StagedDatabaseTest, AStopBeforeTheMoveLeavesTheStagedFileForTheNextStart) {
  EXPECT_THROW(SeforimLibraryStagedDatabase::PromoteIfStaged(books_,
                                                             [](Step step) {
                                                               if (step == Step::SideFilesDeleted) throw std::runtime_error("crash");
                                                             }),
               std::runtime_error);
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db.next"), "new");
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "old");
  EXPECT_TRUE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_));
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "new");
}

TEST_F(StagedDatabaseTest, WhatCannotBeReplacedKeepsTheStagedFile) {
  // A side file that cannot be deleted (a folder with something in it), then a database that cannot be replaced.
  fs::remove(books_ / "seforim.db-shm");
  // fs::remove does not delete a folder that has something in it, so the promotion gives up before
  // the rename.
  fs::create_directories(books_ / "seforim.db-shm" / "x");
  EXPECT_FALSE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_));
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "old");
  EXPECT_TRUE(Exists("seforim.db.next"));
  fs::remove_all(books_ / "seforim.db-shm");
  fs::remove(books_ / "seforim.db");
  // rename cannot put a regular file over a directory, so this time it is the move itself that
  // fails.
  fs::create_directories(books_ / "seforim.db" / "x");
  EXPECT_FALSE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_));
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db.next"), "new");
}

TEST_F(StagedDatabaseTest, AnotherProcessHoldingTheDatabaseOpenKeepsTheStagedFile) {
  // One pipe tells the parent that the child has the file open, the other keeps the child alive
  // until the parent lets go.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string db = (books_ / "seforim.db").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // While the child kept its own copy of this write end, its read below would never see the end
    // of the pipe.
    close(release[1]);
    const int fd = open(db.c_str(), O_RDONLY);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);  // until the parent closes its end
    // Leaves without running destructors or exit handlers, which in the forked copy could delete
    // the parent's temporary folder or print its output twice.
    _exit(0);
  }
  // With this copy closed, the read below returns 0 instead of blocking if the child dies before
  // it writes.
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_));
  EXPECT_EQ(ReadFileBytes(books_ / "seforim.db"), "old");
  EXPECT_TRUE(Exists("seforim.db.next"));
  EXPECT_TRUE(Exists("seforim.db-wal"));  // nothing was touched
  close(release[1]);
  close(ready[0]);
  int status = 0;
  // The child's handle is surely closed once the child has ended, so the second try must wait for
  // that.
  waitpid(child, &status, 0);
  EXPECT_TRUE(SeforimLibraryStagedDatabase::PromoteIfStaged(books_));
}

// A decompressed patch is known by its neighbour: "patch-v10-v12.db.zst.db" goes because
// "patch-v10-v12.db.zst.part" exists, while "notes.db" stays because there is no "notes.part".
// With the extracted file that makes two.
TEST_F(StagedDatabaseTest, WorkThatACrashInterruptedIsRemovedAtStart) {
  WriteFileBytes(books_ / "seforim.db.extracting", "half a library");
  WriteFileBytes(books_ / "patch-v10-v12.db.zst.part", "compressed");
  WriteFileBytes(books_ / "patch-v10-v12.db.zst.db", "half a patch");
  WriteFileBytes(books_ / "seforim.db.zst.part", "archive");
  WriteFileBytes(books_ / "notes.db", "not ours");
  EXPECT_EQ(SeforimLibraryStagedDatabase::RemoveInterruptedWork(books_), 2);
  EXPECT_FALSE(Exists("seforim.db.extracting") || Exists("patch-v10-v12.db.zst.db"));
  // The downloads resume from their parts; the rest is not the jobs' own.
  for (const char* kept : {"patch-v10-v12.db.zst.part", "seforim.db.zst.part", "notes.db", "seforim.db", "seforim.db.next"}) {
    EXPECT_TRUE(Exists(kept)) << kept;
  }
  // A file a process still writes is left alone.
  WriteFileBytes(books_ / "seforim.db.extracting", "being written");
  // The test's own handle is enough, even one opened for reading: the calling process counts as a
  // holder too.
  const int fd = open((books_ / "seforim.db.extracting").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SeforimLibraryStagedDatabase::RemoveInterruptedWork(books_), 0);
  EXPECT_TRUE(Exists("seforim.db.extracting"));
  close(fd);
  // A folder that cannot be listed ends the scan before its first entry and counts as nothing
  // removed.
  EXPECT_EQ(SeforimLibraryStagedDatabase::RemoveInterruptedWork(root_ / "missing"), 0);
}

TEST(StagedDatabase, AJournalThatSqliteWouldNotRollBackIsRemovedAtStart) {
  // What a kill during a patch may leave: the journal's header zeroed (the write had not begun, or had ended). SQLite
  // ignores it; left in place, it would read as a patch cut off.
  testing::TempDir dir;
  const fs::path db = dir / "seforim.db";
  sqlite3* h = nullptr;
  // A real database is needed here, because the rollback opens it through SQLite and reads its
  // schema.
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  WriteFileBytes(db.string() + "-journal", std::string(512, '\0'));
  EXPECT_TRUE(SeforimLibraryStagedDatabase::RollBackInterruptedPatch(db));
  EXPECT_FALSE(fs::exists(db.string() + "-journal"));
  // The fixed text at the start of an SQLite file, which shows that the database outlived the
  // removal of its journal.
  EXPECT_EQ(ReadFileBytes(db).substr(0, 15), "SQLite format 3");
}

// Covers the overload without a folder. There is no "seforim.db" in this folder, so it also shows
// that a promotion needs no old database to replace.
TEST(StagedDatabase, TheOwnFolderIsTheBoundUsersLocalData) {
  testing::TempDir dir;
  library::UserProfile::Replace({dir / "registry", dir / "roaming", dir / "local", dir / "documents"});
  EXPECT_EQ(SeforimLibraryDownloadLocations::OwnFolder(), dir / "local" / "Tamrisk" / "books");
  const fs::path books = SeforimLibraryDownloadLocations::OwnFolder();
  fs::create_directories(books);
  WriteFileBytes(books / "seforim.db.next", "new");
  EXPECT_TRUE(SeforimLibraryStagedDatabase::PromoteIfStaged());
  EXPECT_EQ(ReadFileBytes(books / "seforim.db"), "new");
  // The profile is shared by the whole process, so it is put back for the tests that run after
  // this one.
  library::UserProfile::Replace(library::UserProfile::ForProcessUser());
}

}  // namespace
}  // namespace orv::downloads
