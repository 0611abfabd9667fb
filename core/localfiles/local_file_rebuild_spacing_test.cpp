// The spacing of rebuilds that reports ask for: at once the first time, then at most one per volume within the
// gap, the gap doubling up to six hours while the same report recurs, and starting over after a quiet time.
#include "core/localfiles/local_file_rebuild_spacing.h"

#include <gtest/gtest.h>

namespace orv::localfiles {
namespace {

using namespace std::chrono_literals;
using TimePoint = LocalFileRebuildSpacing::TimePoint;

TEST(LocalFileRebuildSpacing, ARecurringReportIsSpacedOutAndOthersAreNot) {
  LocalFileRebuildSpacing spacing;
  TimePoint now{};
  const std::string same = "live update failed: Folder watcher on /v: could not start";
  // The first report rebuilds at once; reports while it is due only change its reason.
  EXPECT_EQ(spacing.Report("v", same, now), now);
  EXPECT_FALSE(spacing.Report("v", same, now + 1s));
  EXPECT_EQ(spacing.Take("v", now), same);
  EXPECT_FALSE(spacing.Take("v", now));
  // Every new build meets the same fault again: 10 minutes, then 20, 40, … up to 6 hours.
  std::vector<std::chrono::minutes> gaps;
  for (int i = 0; i < 8; ++i) {
    const auto due = spacing.Report("v", same, now + 1s);
    ASSERT_TRUE(due);
    gaps.push_back(std::chrono::duration_cast<std::chrono::minutes>(*due - now));
    now = *due;
    EXPECT_EQ(spacing.Take("v", now), same);
  }
  EXPECT_EQ(gaps, (std::vector<std::chrono::minutes>{10min, 20min, 40min, 80min, 160min, 320min, 360min, 360min}));
  // Another volume is spaced on its own.
  EXPECT_EQ(spacing.Report("w", same, now + 1s), now + 1s);
  // After twice the gap without a report, the gap starts over.
  now += 13h;
  EXPECT_EQ(spacing.Report("v", same, now), now);
  spacing.Take("v", now);
  EXPECT_EQ(spacing.Report("v", same, now + 1min), now + 10min);
  // A different report waits for the gap too, but does not lengthen it.
  EXPECT_FALSE(spacing.Report("v", "live update failed: other", now + 2min));
  EXPECT_EQ(spacing.Take("v", now + 10min), "live update failed: other");
  EXPECT_EQ(spacing.Report("v", same, now + 11min), now + 20min);
}

}  // namespace
}  // namespace orv::localfiles
