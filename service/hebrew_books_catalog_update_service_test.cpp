/*
 * Runs the update service on a thread of its own against a local TLS server and a clock that only
 * the test moves, and checks the log lines and the length of each sleep. A step prepares the
 * catalogue file and the server's routes, advances the clock, waits for the service to sleep
 * again, and only then takes the lines logged. That wait keeps the two threads apart: between
 * passes the service sleeps, so the files and routes can be changed.
 */
#include "service/hebrew_books_catalog_update_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "testing/hebrew_books_catalog_fixture.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

testing::FeedResponse Status(int status) {
  testing::FeedResponse r;
  r.status = status;
  return r;
}

class CatalogScheduleTest : public ::testing::Test {
 protected:
  HebrewBooksCatalogUpdateServiceOptions Options(std::chrono::milliseconds pacing = 0ms) {
    HebrewBooksCatalogUpdateServiceOptions o;
    o.clock = clock_;
    // The level goes in as its number, so one string comparison checks level and text; an
    // exception's text follows after " | ".
    o.log = [this](base::LogLevel level, const std::string& text, const std::exception* error) {
      std::lock_guard lock(mu_);
      lines_.push_back(std::to_string(static_cast<int>(level)) + " " + text + (error ? std::string(" | ") + error->what() : ""));
    };
    // Answers from present_, so a test can make the catalogue appear or vanish without touching
    // the file.
    o.locate = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      return present_ ? std::optional<std::string>(path_.string()) : std::nullopt;
    };
    o.updater.site_base_url = feed_.BaseUrl();
    o.updater.ca_file = feed_.CaFile();
    o.updater.misses_to_end = 2;
    o.updater.pacing = pacing;
    return o;
  }
  void Present(bool present) {
    std::lock_guard lock(mu_);
    present_ = present;
  }
  // Empties the list as it reads it, so each check sees only the lines logged since the one
  // before.
  std::vector<std::string> TakeLines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  void Write(std::optional<std::string> stamp) {
    auto f = testing::HebrewBooksCatalogFixture::Standard();
    f.LastScrapeDate = std::move(stamp);
    f.Write(path_);
  }
  // Moves the clock on to the next pass and waits until the service sleeps again, `next` after the start.
  void PassAndWait(std::chrono::steady_clock::duration by, std::chrono::steady_clock::duration next) {
    // `by` must cover the sleep the service is in now; `next` is the deadline of the sleep after
    // that, counted from the clock's start and not from this call.
    clock_->Advance(by);
    ASSERT_TRUE(clock_->WaitForSleeper(next)) << clock_->Sleeper();
  }

  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  std::filesystem::path path_ = dir_ / "HebrewBooks" / "HebrewBooksCatalog.db";
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<const platform::HttpClient> http_ = std::make_shared<const platform::HttpClient>();
  std::mutex mu_;  // guards lines_, present_
  std::vector<std::string> lines_;
  bool present_ = false;
};

TEST_F(CatalogScheduleTest, PassesTheirLogLinesAndTheirIntervals) {
  HebrewBooksCatalogUpdateService service(http_, Options());
  // Declared after the service, so that leaving the test, even by a failed ASSERT, stops and joins
  // the thread before the service is destroyed.
  std::jthread run([&](std::stop_token stop) { service.Execute(stop); });
  ASSERT_TRUE(clock_->WaitForSleeper(5min)) << clock_->Sleeper();
  EXPECT_TRUE(TakeLines().empty());

  // No catalogue: warned once, looked for again every 12 hours.
  auto at = 5min + 12h;
  PassAndWait(5min, at);
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"2 HebrewBooks catalog not found — background updates idle until one appears"});
  PassAndWait(12h, at += 12h);
  EXPECT_TRUE(TakeLines().empty());

  // Not due: nothing logged, 12 hours.
  Write(testing::HebrewBooksCatalogFixture::StampAgo(clock_->UtcNow() + 12h, 24h));
  Present(true);
  // The stamp was reckoned from the time the clock will show during this pass, 12 hours on, so the
  // pass finds it 24 hours old.
  PassAndWait(12h, at += 12h);
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_TRUE(feed_.RequestHeads().empty());

  // Due, and the site fails five times: 72 hours.
  Write(std::nullopt);
  for (int id = 1001; id <= 1005; ++id) feed_.Route("/" + std::to_string(id), Status(503));
  PassAndWait(12h, at += 72h);
  EXPECT_EQ(TakeLines(), std::vector<std::string>{
                             "1 HebrewBooks catalog update stopped — upstream unreachable (added 0 before giving up)"});

  // A book, four failures, two misses: the walk completes; 12 hours.
  testing::HebrewBookPage book;
  book.Title = "ספר חדש";
  feed_.Route("/1001", {.status = 200, .body = book.Html(), .content_type = "text/html"});
  // 1001 now answers with a book, 1002 to 1005 still answer 503, and 1006 and 1007 have no route:
  // one added, four failures, and the two misses that end the walk at 1007.
  PassAndWait(72h, at += 12h);
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"1 HebrewBooks catalog updated — 1 book(s) added, walked to id "
                                                  "1007, 4 fetch failure(s)"});
  EXPECT_FALSE(service.Busy());

  // A catalogue that is no database: the pass throws; 72 hours.
  Write(std::nullopt);
  std::ofstream(path_, std::ios::trunc) << "not a database, not at all, ever.";
  PassAndWait(12h, at += 72h);
  const auto threw = TakeLines();
  ASSERT_EQ(threw.size(), 1u);
  // Only the start is compared, since the rest is the exception's own text.
  EXPECT_EQ(threw[0].rfind("2 HebrewBooks catalog update threw | ", 0), 0u) << threw[0];

  // Gone again: warned again.
  Present(false);
  PassAndWait(72h, at += 12h);
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"2 HebrewBooks catalog not found — background updates idle until one appears"});

  // Root writes regardless of permission bits, so the read-only folder would prove nothing there.
  if (geteuid() != 0) {
    Write(std::nullopt);
    Present(true);
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    PassAndWait(12h, at += 12h);
    // Given back before the check, so that the temporary folder can be removed.
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"1 HebrewBooks catalog update skipped: CatalogNotWritable"});
  }
}

TEST_F(CatalogScheduleTest, AWalkIsBusyAndTheStopWaitsForIt) {
  Write(std::nullopt);
  Present(true);
  HebrewBooksCatalogUpdateService service(http_, Options(1000ms));
  std::jthread run([&](std::stop_token stop) { service.Execute(stop); });
  ASSERT_TRUE(clock_->WaitForSleeper(5min)) << clock_->Sleeper();
  EXPECT_FALSE(service.Busy());
  // Id 1001 has no route: one miss of the two needed, so the walk goes on to its pause of one
  // second and stays there, as nobody moves the clock.
  PassAndWait(5min, 5min + 1s);  // the walk's pause after its first id
  EXPECT_TRUE(service.Busy());
  run.request_stop();
  // Returns although the clock stands still, so the stop itself must wake the walk from its pause.
  run.join();
  EXPECT_FALSE(service.Busy());
  EXPECT_EQ(feed_.RequestHeads().size(), 1u);
  EXPECT_TRUE(TakeLines().empty());  // the stop is quiet
}

}  // namespace
}  // namespace orv::service
