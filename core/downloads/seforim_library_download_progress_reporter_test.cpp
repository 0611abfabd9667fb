#include "core/downloads/seforim_library_download_progress_reporter.h"

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace orv::downloads {
namespace {

using namespace std::chrono_literals;
using Phase = SeforimLibraryDownloadPhase;
using Failure = SeforimLibraryDownloadFailure;

TEST(SeforimLibraryDownloadProgressReporter, ThrottlesByteCountsOfOnePhase) {
  auto clock = std::make_shared<testing::ManualClock>();
  SeforimLibraryDownloadProgressReporter reporter(clock);
  // Before any job: Idle, nothing counted, no tag, no failure.
  EXPECT_EQ(reporter.Snapshot(), SeforimLibraryDownloadProgress{});
  int raised = 0;
  reporter.OnChanged([&] { ++raised; });

  const auto bytes = reporter.BytesOf(Phase::Downloading);
  bytes(10, 100);  // a new phase: raised at once
  EXPECT_EQ(raised, 1);
  clock->Advance(100ms);
  bytes(20, 100);  // 100 ms later: kept, not raised
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(reporter.Snapshot().Received, 20);
  clock->Advance(150ms);
  bytes(30, 100);  // 250 ms after the last raised change
  EXPECT_EQ(raised, 2);
  reporter.Report(Phase::Downloading, 31, 100, /*force=*/true);
  EXPECT_EQ(raised, 3);
  reporter.Report(Phase::Verifying, 0, 100, false);  // a new phase within the interval
  EXPECT_EQ(raised, 4);

  reporter.SetReleaseTag("v7");
  EXPECT_EQ(raised, 4);
  reporter.Fail(Failure::Network, "Http: refused");
  EXPECT_EQ(raised, 5);
  auto failed = reporter.Snapshot();
  EXPECT_EQ(failed.Phase, Phase::Failed);
  EXPECT_EQ(failed.Failure, Failure::Network);
  EXPECT_EQ(failed.Detail, "Http: refused");
  EXPECT_EQ(failed.ReleaseTag, "v7");
  // The next report resets the failure and its text; the tag stays.
  reporter.Report(Phase::FindingRelease, 0, 0, true);
  const auto next = reporter.Snapshot();
  EXPECT_EQ(next.Failure, Failure::None);
  EXPECT_FALSE(next.Detail);
  EXPECT_EQ(next.ReleaseTag, "v7");
  EXPECT_FALSE(next.Pending || next.Running);
}

}  // namespace
}  // namespace orv::downloads
