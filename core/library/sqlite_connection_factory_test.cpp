#include "core/library/sqlite_connection_factory.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/request_cancellation.h"
#include "core/library/sqlite_statement.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

std::string Pragma(sqlite3* db, const std::string& name) {
  SqliteStatement st(db, "PRAGMA " + name);
  return st.Step() ? st.TextOrEmpty(0) : "";
}

// A negative argument makes SQLite report the switch without changing it. The value starts at -1,
// so an operation that writes nothing matches neither 0 nor 1.
int DbConfig(sqlite3* db, int op) {
  int value = -1;
  sqlite3_db_config(db, op, -1, &value);
  return value;
}

void ExpectHardened(sqlite3* db) {
  EXPECT_EQ(DbConfig(db, SQLITE_DBCONFIG_DEFENSIVE), 1);
  EXPECT_EQ(DbConfig(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER), 0);
  EXPECT_EQ(DbConfig(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION), 0);
  EXPECT_EQ(DbConfig(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA), 0);
  // Extension loading is refused through SQL too.
  EXPECT_THROW(ExecSql(db, "SELECT load_extension('/nonexistent.so')"), SqliteError);
}

class ConnectionFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "corpus.db").string();
    // This kind creates a missing file, which the others tested here refuse to do. It also leaves
    // the file in WAL mode, so the later opens in each test meet a WAL database.
    auto c = SqliteConnectionFactory::OpenUserData(path_);
    ExecSql(c.Get(), "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  }
  testing::TempDir dir_;
  std::string path_;
};

TEST_F(ConnectionFactoryTest, EachKindOpensHardenedWithItsPragmas) {
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    ExpectHardened(c.Get());
    EXPECT_EQ(Pragma(c.Get(), "cache_size"), "-8192");
    EXPECT_EQ(Pragma(c.Get(), "mmap_size"), "268435456");
    EXPECT_TRUE(sqlite3_db_readonly(c.Get(), "main"));
    EXPECT_EQ(Pragma(c.Get(), "busy_timeout"), "30000");
  }
  {
    auto c = SqliteConnectionFactory::OpenCorpusProbe(path_);
    ExpectHardened(c.Get());
    EXPECT_TRUE(sqlite3_db_readonly(c.Get(), "main"));
    EXPECT_NE(Pragma(c.Get(), "cache_size"), "-8192");
    EXPECT_EQ(Pragma(c.Get(), "busy_timeout"), "30000");
  }
  {
    auto c = SqliteConnectionFactory::OpenBundledWrite(path_);
    ExpectHardened(c.Get());
    EXPECT_FALSE(sqlite3_db_readonly(c.Get(), "main"));
    EXPECT_EQ(Pragma(c.Get(), "busy_timeout"), "15000");
  }
  {
    auto c = SqliteConnectionFactory::OpenUserData(path_);
    ExpectHardened(c.Get());
    EXPECT_EQ(Pragma(c.Get(), "journal_mode"), "wal");
    EXPECT_EQ(Pragma(c.Get(), "busy_timeout"), "5000");
    // Defensive mode: the schema cannot be corrupted through writable_schema.
    EXPECT_THROW(ExecSql(c.Get(), "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'x';"), SqliteError);
  }
}

TEST_F(ConnectionFactoryTest, MissingFilesAndBlankPaths) {
  const std::string missing = (dir_ / "missing.db").string();
  EXPECT_THROW(SqliteConnectionFactory::OpenCorpusRead(missing), SqliteError);
  EXPECT_THROW(SqliteConnectionFactory::OpenCorpusProbe(missing), SqliteError);
  EXPECT_THROW(SqliteConnectionFactory::OpenBundledWrite(missing), SqliteError);
  // A failed open must not leave an empty file behind, which a later open would take for a
  // database.
  EXPECT_FALSE(std::filesystem::exists(missing));
  {
    auto c = SqliteConnectionFactory::OpenUserData((dir_ / "fresh.db").string());
    EXPECT_EQ(Pragma(c.Get(), "journal_mode"), "wal");
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "fresh.db"));
  for (const char* blank : {"", "   ", "\t"}) {
    // OpenCorpusRead is overloaded: the type deduced from its neighbours picks the form with one
    // argument. Three blank texts and four openers make twelve opens.
    for (auto open : {&SqliteConnectionFactory::OpenCorpusRead, &SqliteConnectionFactory::OpenCorpusProbe,
                      &SqliteConnectionFactory::OpenBundledWrite, &SqliteConnectionFactory::OpenUserData}) {
      // Caught by hand because the message is checked as well as the type; an exception of another
      // type escapes and fails the test.
      try {
        open(blank);
        ADD_FAILURE() << "opened a blank path";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "dbPath is required");
      }
    }
  }
}

TEST_F(ConnectionFactoryTest, APooledConnectionRunsItsPragmasAgain) {
  SqliteConnectionFactory::ClearPools();
  sqlite3* first = nullptr;
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    first = c.Get();
    ExecSql(c.Get(), "PRAGMA cache_size=-100");
  }
  EXPECT_EQ(SqliteConnectionFactory::PooledCount(), 1u);
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    EXPECT_EQ(c.Get(), first);
    EXPECT_EQ(Pragma(c.Get(), "cache_size"), "-8192");
  }
  SqliteConnectionFactory::ClearPools();
  EXPECT_EQ(SqliteConnectionFactory::PooledCount(), 0u);
}

TEST_F(ConnectionFactoryTest, ACorpusReaderOfItsOwnSettingsHasThemOnceInAPoolApart) {
  SqliteConnectionFactory::ClearPools();
  const std::string own = "PRAGMA cache_size=-65536;PRAGMA temp_store=MEMORY;";
  sqlite3* mine = nullptr;
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_, own);
    mine = c.Get();
    ExpectHardened(c.Get());
    EXPECT_EQ(Pragma(c.Get(), "cache_size"), "-65536");
    // SQLite reports temp_store as a number, and MEMORY is 2.
    EXPECT_EQ(Pragma(c.Get(), "temp_store"), "2");
    EXPECT_EQ(Pragma(c.Get(), "mmap_size"), "268435456");
  }
  // The plain reader neither takes it nor changes it; taken again, it is the same connection, its settings kept.
  {
    auto plain = SqliteConnectionFactory::OpenCorpusRead(path_);
    EXPECT_NE(plain.Get(), mine);
    EXPECT_EQ(Pragma(plain.Get(), "cache_size"), "-8192");
  }
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_, own);
    EXPECT_EQ(c.Get(), mine);
    EXPECT_EQ(Pragma(c.Get(), "cache_size"), "-65536");
  }
  // One idle connection for the plain reader and one for the reader with its own settings, both on
  // the same path.
  EXPECT_EQ(SqliteConnectionFactory::PooledCount(), 2u);
  // Settings that fail leave no connection behind.
  EXPECT_THROW(SqliteConnectionFactory::OpenCorpusRead(path_, "PRAGMA no_such_thing=1; SELECT * FROM nowhere;"),
               SqliteError);
  EXPECT_EQ(SqliteConnectionFactory::PooledCount(), 2u);
  SqliteConnectionFactory::ClearPools();
}

TEST_F(ConnectionFactoryTest, KeptStatementsTravelWithTheirPooledConnectionAndStartReset) {
  SqliteConnectionFactory::ClearPools();
  sqlite3_stmt* kept = nullptr;
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    SqliteStatement& st = c.Cached("SELECT ?1 + 1 UNION ALL SELECT 5");
    // The first row is 41 + 1 = 42; the second row, 5, is left unread so that the statement is
    // still active when the connection closes.
    st.Bind(1, 41);
    ASSERT_TRUE(st.Step());  // left mid-result: the return to the pool resets it
    EXPECT_EQ(st.Int64(0), 42);
    // The raw handle identifies the prepared statement: finding it again below means that the SQL
    // was not parsed a second time.
    kept = st.Raw();
  }
  EXPECT_EQ(SqliteConnectionFactory::PooledCount(), 1u);
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    SqliteStatement& st = c.Cached("SELECT ?1 + 1 UNION ALL SELECT 5");
    EXPECT_EQ(st.Raw(), kept);
    // With nothing bound, ?1 is NULL and NULL + 1 is NULL. A binding left from the first user
    // would give 42 here, and a missing reset would go on to the row 5.
    ASSERT_TRUE(st.Step());
    EXPECT_TRUE(st.IsNull(0));  // its binding was cleared
    // A statement that is not kept makes the connection unfit for the pool.
    sqlite3_stmt* loose = nullptr;
    // Prepared past the cache, so the connection's own reset of its kept statements does not reach
    // it.
    ASSERT_EQ(sqlite3_prepare_v2(c.Get(), "SELECT 1", -1, &loose, nullptr), SQLITE_OK);
    // Closed by hand, not by the end of the block, because the loose statement must still exist at
    // this moment.
    c.Close();
    sqlite3_finalize(loose);  // the connection was closed behind it and goes with it
  }
  EXPECT_EQ(SqliteConnectionFactory::PooledCount(), 0u);
  SqliteConnectionFactory::ClearPools();
}

// Counts to a number no test waits for.
constexpr const char* kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n WHERE i < 0";

TEST_F(ConnectionFactoryTest, AStatementStopsOnceItsRequestIsCancelled) {
  std::stop_source request;
  bool client_gone = false;
  // The callback reads client_gone by reference, so setting the variable later changes its answer
  // without a new scope.
  const base::RequestCancellation::Scope scope(request.get_token(), [&] { return client_gone; });
  for (auto* open : {&SqliteConnectionFactory::OpenCorpusRead, &SqliteConnectionFactory::OpenUserData}) {
    auto c = open(path_);
    // Declared after its connection and so destroyed before it: the statement is finalized by the
    // time the connection closes. The other tests rely on the same order.
    SqliteStatement quick(c.Get(), "SELECT count(*) FROM t");
    EXPECT_TRUE(quick.Step());  // nothing cancelled: statements run
  }
  // The client found gone while the statement runs, or the request's token stopped.
  client_gone = true;
  {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    SqliteStatement endless(c.Get(), kEndless);
    EXPECT_THROW(endless.Step(), base::OperationCancelled);
  }
  client_gone = false;
  // Has no callback, so only the token can cancel what follows.
  const base::RequestCancellation::Scope next(request.get_token(), nullptr);
  request.request_stop();
  auto c = SqliteConnectionFactory::OpenUserData(path_);
  // Runs through sqlite3_exec, where ExecSql turns the interrupt into the exception itself; the
  // case above went through Step and CheckSqlite.
  EXPECT_THROW(ExecSql(c.Get(), std::string("CREATE TABLE u AS ") + kEndless), base::OperationCancelled);
}

TEST_F(ConnectionFactoryTest, TheHostsStopInterruptsStatementsOfEveryThread) {
  std::atomic<bool> running{false};
  std::atomic<bool> cancelled{false};
  std::thread worker([&] {
    auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
    SqliteStatement endless(c.Get(), kEndless);
    // Set just before Step, so the main thread may interrupt too early, when there is nothing to
    // stop. That is why it repeats the call and does not rely on one.
    running = true;
    try {
      endless.Step();
    } catch (const base::OperationCancelled&) {
      cancelled = true;
    }
    running = false;
  });
  // An interrupt reaches only a statement that runs: ask until the worker's has stopped.
  while (!running) std::this_thread::yield();
  while (running) {
    SqliteConnectionFactory::InterruptRunning();
    std::this_thread::yield();
  }
  // The worker clears running before its statement and connection are destroyed. Joining waits for
  // both, so the connection is back in its pool before the open below.
  worker.join();
  EXPECT_TRUE(cancelled);
  // The connection went back to its pool clean: the next statement on it runs.
  auto c = SqliteConnectionFactory::OpenCorpusRead(path_);
  SqliteStatement quick(c.Get(), "SELECT count(*) FROM t");
  EXPECT_TRUE(quick.Step());
}

}  // namespace
}  // namespace orv::library
