#include "service/idle_memory_trimmer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/library/sqlite_connection_factory.h"
#include "testing/manual_clock.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

struct FakeFullText : NotBuiltFullTextIndex {
  std::atomic<bool> busy{false};
  std::atomic<int> releases{0};
  bool IsBusy() const override { return busy; }
  bool ReleaseIdleResources() override {
    ++releases;
    return true;
  }
};

struct ThrowingLocalFiles : NotBuiltLocalFileIndex {
  bool ReleaseIdleResources() override { throw std::runtime_error("index locked"); }
};

TEST(IdleMemoryTrimmer, IdleSecondsSetting) {
  struct Case {
    std::optional<std::string> text;
    std::int32_t seconds;
  } cases[] = {{std::nullopt, 120}, {" 30 ", 30}, {"+7", 7}, {"-5", -5}, {"0", 0},
               {"letters", 120}, {"", 120}, {"99999999999", 120}, {"1.5", 120}};
  for (const auto& c : cases) EXPECT_EQ(IdleMemoryTrimmer::ParseIdleSeconds(c.text), c.seconds) << c.text.value_or("<unset>");
}

// A loop with a 1-second idle threshold, ticking every 30 ms of a clock that the test moves, running until the
// test ends. Activity is marked at the clock's start.
struct RunningTrimmer {
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::shared_ptr<FakeFullText> full_text = std::make_shared<FakeFullText>();
  std::shared_ptr<IdleMemoryTrimmer> trimmer;
  std::jthread thread;
  explicit RunningTrimmer(std::int32_t idle_seconds = 1) {
    IdleMemoryTrimmer::Touch(clock->UtcNow());
    trimmer = std::make_shared<IdleMemoryTrimmer>(full_text, std::make_shared<NotBuiltCatalogIndex>(),
                                                  std::make_shared<ThrowingLocalFiles>(), nullptr,
                                                  IdleTrimOptions{idle_seconds, 30ms, clock});
    thread = std::jthread([t = trimmer](std::stop_token stop) { t->Execute(stop); });
  }
  // Moves the clock on a tick at a time until `at` since its start; every tick is taken before the next.
  void RunUntil(std::chrono::milliseconds at) {
    for (;;) {
      const auto now = clock->Now().time_since_epoch();
      ASSERT_TRUE(clock->WaitForSleeper(now + 30ms));  // the loop took the tick at `now` and waits for the next
      if (now + 30ms > at) return;
      clock->Advance(30ms);
    }
  }
  int Trims() const { return trimmer->Figures().TrimCount; }
};

TEST(IdleMemoryTrimmer, TrimsTwiceAfterAnActivePeriodAndNeverWhileTheFullTextIndexIsBusy) {
  RunningTrimmer r;
  r.full_text->busy = true;
  r.RunUntil(1410ms);
  EXPECT_EQ(r.Trims(), 0);  // idle for long enough, but busy

  r.full_text->busy = false;
  r.RunUntil(2010ms);
  // Once at the threshold, once more on the next tick, then only on new activity or growth.
  EXPECT_EQ(r.Trims(), 2);
  EXPECT_EQ(r.full_text->releases.load(), 2);  // and the failing local-file release did not stop the pass
  const auto figures = r.trimmer->Figures();
  ASSERT_TRUE(figures.SecondsSinceLastTrim);
  EXPECT_DOUBLE_EQ(*figures.SecondsSinceLastTrim, 0.54);  // the second trim was at 1.47 s
  EXPECT_GT(figures.BeforeMiB, 0);

  IdleMemoryTrimmer::Touch(r.clock->UtcNow());
  r.RunUntil(2970ms);
  EXPECT_EQ(r.Trims(), 2);  // not idle again yet
  r.RunUntil(3300ms);
  EXPECT_EQ(r.Trims(), 4);
}

TEST(IdleMemoryTrimmer, ZeroTurnsTrimmingOffAndTrimReleasesThePools) {
  IdleMemoryTrimmer::Touch();
  RunningTrimmer off(0);
  off.thread.join();  // the loop ends at once
  EXPECT_EQ(off.Trims(), 0);

  off.trimmer->Trim();  // the diagnostics page's trim bypasses the tests
  EXPECT_EQ(off.Trims(), 1);
  EXPECT_EQ(library::SqliteConnectionFactory::PooledCount(), 0u);
}

}  // namespace
}  // namespace orv::service
