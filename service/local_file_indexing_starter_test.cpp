/*
 * Runs the starter on its own thread against a manual clock, so the thirty-second delay is tested
 * without waiting for it. The service's resident state, build reason and store folder show whether
 * the warm-up took place.
 */
#include "service/local_file_indexing_starter.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/eventually.h"
#include "testing/local_files_tree.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

// Index and source tree both stay within the test's own folders.
std::shared_ptr<LocalFileIndexService> ServiceOver(const testing::LocalFilesTree& tree, const std::filesystem::path& store) {
  localfiles::LocalFileIndexCoordinatorOptions options;
  options.Index.StoreFolder = store;
  options.Index.TestFolder = tree.Root().string();
  return std::make_shared<LocalFileIndexService>(std::move(options));
}

TEST(LocalFileIndexingStarter, WarmsTheIndexUpThirtySecondsAfterTheStart) {
  testing::TempDir dir;
  testing::LocalFilesTree tree(dir / "tree");
  tree.AddFile("a.pdf");
  auto service = ServiceOver(tree, dir / "store");
  auto clock = std::make_shared<testing::ManualClock>();
  LocalFileIndexingStarter starter(service, clock);
  // Declared last, the thread is stopped and joined before the starter it refers to is destroyed,
  // even when an assertion returns early.
  std::jthread run([&](std::stop_token stop) { starter.Execute(stop); });
  ASSERT_TRUE(clock->WaitForSleeper(30s));
  clock->Advance(29s);
  ASSERT_TRUE(clock->WaitForSleeper(30s));
  EXPECT_EQ(service->DescribeResidentState(), "closed");
  EXPECT_FALSE(service->IsBusy());
  // 29 s + 1 s reaches the deadline exactly, and the wait goes on only while the time is below it.
  clock->Advance(1s);
  // The warm-up starts a build in the background, which opens the index.
  EXPECT_TRUE(testing::Eventually([&] { return service->DescribeResidentState() != "closed"; }, "the index to open", 1ms));
  EXPECT_EQ(service->DescribeResidentState(), "open (writer + reader + live watchers)");
  EXPECT_TRUE(service->LastBuildReason());
  // A limit of 0 does not lower the total, which still counts the one match.
  EXPECT_EQ(service->LocateAsync("a", 0, {}).Total, 1);
  run.request_stop();
}

TEST(LocalFileIndexingStarter, AStopWithinTheDelayNeverWarmsUp) {
  testing::TempDir dir;
  testing::LocalFilesTree tree(dir / "tree");
  auto service = ServiceOver(tree, dir / "store");
  auto clock = std::make_shared<testing::ManualClock>();
  LocalFileIndexingStarter starter(service, clock);
  std::jthread run([&](std::stop_token stop) { starter.Execute(stop); });
  ASSERT_TRUE(clock->WaitForSleeper(30s));
  clock->Advance(10s);
  run.request_stop();
  // Once joined, Execute has returned, so no late warm-up can follow the checks.
  run.join();
  EXPECT_FALSE(service->IsBusy());
  EXPECT_FALSE(service->LastBuildReason());
  EXPECT_FALSE(std::filesystem::exists(dir / "store"));
}

}  // namespace
}  // namespace orv::service
