/*
 * Checks how the millisecond settings are read, then runs the service once against a real SQLite
 * file in a temporary directory. Fake indexes count how often they are asked to rebuild, and the
 * test changes the file from outside and waits for those counts.
 */
#include "service/db_change_watcher_service.h"

#include <sqlite3.h>
#include <utime.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

// The counter is atomic because the test thread reads it while the service runs on another thread.
struct CountingFullText : NotBuiltFullTextIndex {
  std::atomic<int> checks{0};
  bool RebuildIfDbChanged() override {
    ++checks;
    return true;
  }
};
struct CountingCatalog : NotBuiltCatalogIndex {
  std::atomic<int> checks{0};
  bool RebuildIfDbChanged() override {
    ++checks;
    // The opposite answer to the full-text fake's, so the test covers one index that reports a
    // rebuild and one that does not.
    return false;
  }
};

TEST(DbChangeWatcherService, MillisecondSettings) {
  // Differs from every value the readable cases give, so a result equal to it shows that the text
  // was refused.
  const auto fallback = std::chrono::milliseconds(120'000);
  struct Case {
    std::optional<std::string> text;
    std::chrono::nanoseconds value;
  } cases[] = {{std::nullopt, fallback}, {"5000", 5000ms}, {" 1.5e3 ", 1500ms}, {"1,500", 1500ms},
               {"-1", fallback},         {"0", fallback},   {"letters", fallback}, {"0x10", fallback},
               {"inf", fallback},        {"0.0002", 200ns}, {"+20", 20ms}};
  for (const auto& c : cases) {
    EXPECT_EQ(DbChangeWatcherService::ParseMilliseconds(c.text, fallback), c.value) << c.text.value_or("<unset>");
  }
  // Far beyond any useful span: the service still starts, with a century.
  EXPECT_GT(DbChangeWatcherService::ParseMilliseconds("1e300", fallback), std::chrono::hours(24 * 365 * 99));
}

TEST(DbChangeWatcherService, ASettledChangeAsksBothIndexesToRebuild) {
  testing::TempDir dir;
  const auto db = dir / "seforim.db";
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(conn, "CREATE TABLE line (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);

  setenv("ORV_DB_WATCH_SETTLE_MS", "100", 1);
  setenv("ORV_DB_WATCH_MAX_MS", "60000", 1);
  auto full_text = std::make_shared<CountingFullText>();
  auto catalog = std::make_shared<CountingCatalog>();
  ApplicationLifetime lifetime;
  DbChangeWatcherService service(full_text, catalog, lifetime, std::optional<std::string>(db.string()));
  // The constructor has already read both variables, so they can go before the service runs and do
  // not leak into other tests.
  unsetenv("ORV_DB_WATCH_SETTLE_MS");
  unsetenv("ORV_DB_WATCH_MAX_MS");
  EXPECT_EQ(service.Settle(), 100ms);
  EXPECT_EQ(service.Longest(), 60000ms);
  // Declared after the service, so on any early return the thread is stopped and joined before the
  // service is destroyed.
  std::jthread run([&](std::stop_token stop) { service.Execute(stop); });
  // Gives Execute time to start the watcher, so that the insert below comes as a change to a file
  // already being watched.
  std::this_thread::sleep_for(100ms);

  // Another program writes the library, finishing with a time a minute back, so it reads as quiet.
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(conn, "INSERT INTO line VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  const time_t past = time(nullptr) - 60;
  utimbuf times{past, past};
  ASSERT_EQ(utime(db.c_str(), &times), 0);

  // Waits for the catalog's count only; the full-text count is then read without a wait, which
  // relies on that index having been asked first.
  ASSERT_TRUE(testing::Eventually([&] { return catalog->checks.load() > 0; }, "the rebuild checks", 10ms));
  EXPECT_EQ(full_text->checks.load(), 1);
  EXPECT_EQ(catalog->checks.load(), 1);
  EXPECT_FALSE(lifetime.StopRequested());
  run.request_stop();
}

}  // namespace
}  // namespace orv::service
