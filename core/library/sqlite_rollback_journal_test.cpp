// A database's rollback journal judged as SQLite judges it (in use while a writer holds the reserved lock, hot once
// that writer is gone, cold with its header zeroed), the removal of a cold one, and what the judgement means for a
// write said to be cut off.
#include "core/library/sqlite_rollback_journal.h"

#include <sqlite3.h>
#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/library/seforim_db_library_switcher.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

class Db {
 public:
  explicit Db(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  void Exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
    sqlite3_free(err);
  }
  std::int64_t Count() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM t", -1, &st, nullptr);
    std::int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

void Age(const fs::path& p, int seconds) {
  const time_t t = time(nullptr) - seconds;
  const utimbuf times{t, t};
  ASSERT_EQ(utime(p.c_str(), &times), 0) << p;
}

TEST(SqliteRollbackJournal, AJournalIsInUseWhileItsWriterHoldsItHotOnceItIsGoneAndColdWhenZeroed) {
  testing::TempDir dir;
  const fs::path db = dir / "seforim.db";
  {
    Db d(db);
    d.Exec("PRAGMA journal_mode=DELETE; CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  }
  EXPECT_EQ(SqliteRollbackJournal::Judge(db.string()), SqliteJournalState::None);
  // What a kill in the middle of a write leaves: the database and its journal as they are while the write runs.
  const fs::path cut = dir / "cut";
  fs::create_directories(cut);
  {
    Db writer(db);
    // Enough for a cache of a few pages to spill into the file: SQLite writes the journal's header (until then
    // zeroed, and the journal cold) before it changes the database.
    writer.Exec("PRAGMA cache_size=2; BEGIN IMMEDIATE; DELETE FROM t; "
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200) "
                "INSERT INTO t SELECT randomblob(2000) FROM n");
    EXPECT_EQ(SqliteRollbackJournal::Judge(db.string()), SqliteJournalState::InUse);
    EXPECT_FALSE(SqliteRollbackJournal::RemoveCold(db.string()));  // the writer keeps it
    for (const char* name : {"seforim.db", "seforim.db-journal"}) fs::copy_file(dir / name, cut / name);
    writer.Exec("ROLLBACK");
  }
  const fs::path hot = cut / "seforim.db";
  EXPECT_EQ(SqliteRollbackJournal::Judge(hot.string()), SqliteJournalState::Hot);
  // Zeroed, as a journal left after its write finished: cold, and removed under the database's exclusive lock.
  const fs::path cold = dir / "cold";
  fs::create_directories(cold);
  fs::copy_file(dir / "seforim.db", cold / "seforim.db");
  std::ofstream(cold / "seforim.db-journal", std::ios::binary) << std::string(512, '\0');
  EXPECT_EQ(SqliteRollbackJournal::Judge((cold / "seforim.db").string()), SqliteJournalState::Cold);
  EXPECT_TRUE(SqliteRollbackJournal::RemoveCold((cold / "seforim.db").string()));
  EXPECT_FALSE(fs::exists(cold / "seforim.db-journal"));
  EXPECT_EQ(Db(cold / "seforim.db").Count(), 2);
  // A hot one is rolled back rather than removed: the database is as it was before the write.
  EXPECT_TRUE(SqliteRollbackJournal::RemoveCold(hot.string()));
  EXPECT_FALSE(fs::exists(cut / "seforim.db-journal"));
  EXPECT_EQ(Db(hot).Count(), 2);
}

TEST(SqliteRollbackJournal, OnlyAHotJournalSaysAWriteWasCutOff) {
  testing::TempDir dir;
  const fs::path db = dir / "seforim.db";
  {
    Db d(db);
    d.Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  }
  const fs::path journal = dir / "seforim.db-journal";
  struct Case {
    const char* name;
    std::string header;
    int age;
    bool interrupted;
  } cases[] = {
      {"written, two minutes ago", "\xd9\xd5\x05\xf9 journal", 120, true},
      {"written, 30 seconds ago", "\xd9\xd5\x05\xf9 journal", 30, false},
      {"zeroed, two minutes ago", std::string(512, '\0'), 120, false},
      {"empty, an hour ago", "", 3600, false},
  };
  for (const Case& c : cases) {
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << c.header;
    Age(journal, c.age);
    EXPECT_EQ(SeforimDbLibrarySwitcher::IsUpdateInterrupted(db.string()), c.interrupted) << c.name;
  }
}

}  // namespace
}  // namespace orv::library
