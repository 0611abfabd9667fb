// The coordinator over a real index of a test folder: first use, concurrent first searches, status during a
// build, reindexing under running searches, idle release, failures and the FileHits of a locate.
#include "core/localfiles/local_file_index_coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <thread>

#include "base/cancel.h"
#include "core/localfiles/local_file_index_excluded_folders.h"
#include "core/localfiles/torat_emet_names.h"
#include "platform/memory_local_volume.h"
#include "testing/eventually.h"
#include "testing/local_files_tree.h"
#include "testing/manual_clock.h"
#include "testing/memory_volume_tree.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;
using Level = LocalFileIndexLogLevel;
const std::string kNoCursor = ": no saved journal cursor (first build, or an earlier run had no journal access)";

// Holds every build at its start until opened.
class BuildLatch {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait(std::stop_token token) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, token, [this] { return open_; });
  }
  // Waits until `n` builds have reached the latch in all.
  void AwaitBuilds(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  int Builds() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool open_ = false;
  int waiting_ = 0;
};

class LocalFileIndexCoordinatorTest : public ::testing::Test {
 protected:
  LocalFileIndexCoordinatorTest() : tree_(dir_ / "tree") {
    tree_.AddFile("Docs/Report one.pdf");
    tree_.AddFile("Docs/report two.txt");
    tree_.AddFile("Docs/old/report old.pdf");
    tree_.AddFile("ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt");
  }
  LocalFileIndexCoordinatorOptions Options(BuildLatch* latch = nullptr) {
    LocalFileIndexCoordinatorOptions o;
    o.Index.StoreFolder = dir_ / "data" / "filesystemindex-rig-test";
    o.Index.TestFolder = tree_.Root().string();
    o.Index.Names = std::make_shared<const ToratEmetNames>(
        "F\tTORA\tתורה\r\nF\tBERESHIT\tבראשית\r\nB\t001_tora\\01_bereshit\\a01_genesis.txt\tבראשית\tמנוקד\r\n");
    if (latch) o.BeforeBuild = [latch](std::stop_token t) { latch->Wait(t); };
    return o;
  }
  LocalFileIndexLog Log() {
    return [this](Level level, const std::string& text, const std::exception* e) {
      std::lock_guard lock(log_mu_);
      log_.push_back(text + (e ? std::string(": ") + e->what() : ""));
      (void)level;
    };
  }
  int LogCount(const std::string& start) {
    std::lock_guard lock(log_mu_);
    int n = 0;
    for (const auto& line : log_) n += line.rfind(start, 0) == 0;
    return n;
  }

  testing::TempDir dir_;
  testing::LocalFilesTree tree_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(LocalFileIndexCoordinatorTest, ABlankQueryAnswersWithoutOpeningTheIndex) {
  EXPECT_THROW(LocalFileIndexCoordinator(nullptr, Options()), base::ArgumentError);
  LocalFileIndexCoordinator c(Log(), Options());
  const auto r = c.LocateAsync("  \t", 0, {});
  EXPECT_TRUE(r.Results.empty());
  EXPECT_EQ(r.Total, 0);
  EXPECT_TRUE(c.SearchUnderFoldersAsync("", {"/x"}, {}).empty());
  EXPECT_FALSE(c.IsBusy());
  EXPECT_EQ(c.DescribeResidentState(), "closed");
  EXPECT_FALSE(fs::exists(c.StoreFolder()));
  const auto status = c.GetIndexStatus();
  EXPECT_FALSE(status.IsBuilding);
  EXPECT_EQ(status.ProgressPercent, -1);
  EXPECT_FALSE(status.BuildReason);
}

TEST_F(LocalFileIndexCoordinatorTest, ConcurrentFirstSearchesWaitForOneBuild) {
  BuildLatch latch;
  LocalFileIndexCoordinator c(Log(), Options(&latch));
  std::vector<std::thread> searches;
  std::atomic<int> found{0};
  for (int i = 0; i < 2; ++i) {
    searches.emplace_back([&] { found += c.LocateAsync("report", -1, {}).Total; });
  }
  latch.AwaitBuilds(1);
  const auto building = c.GetIndexStatus();
  EXPECT_TRUE(building.IsBuilding);
  EXPECT_TRUE(c.IsBusy());
  EXPECT_FALSE(building.BuildFailure);
  latch.Open();
  for (auto& t : searches) t.join();
  EXPECT_EQ(found, 6);
  EXPECT_EQ(latch.Builds(), 1);
  const auto open = c.GetIndexStatus();
  EXPECT_FALSE(open.IsBuilding);
  EXPECT_FALSE(open.Message);
  EXPECT_EQ(open.ProgressPercent, -1);
  ASSERT_TRUE(open.BuildReason);
  EXPECT_EQ(open.BuildReason->Reason,
            "full crawl — " + tree_.Root().string() +
                ": no saved journal cursor (first build, or an earlier run had no journal access)");
  EXPECT_EQ(c.LastBuildReason(), open.BuildReason);
  EXPECT_EQ(c.DescribeResidentState(), "open (writer + reader + live watchers)");
  EXPECT_EQ(LogCount("[LocalFileIndex] index built: full crawl — "), 1);
  EXPECT_EQ(LogCount("[LocalFileIndex] Index ready - 4 total paths (test folder)"), 1);
}

TEST_F(LocalFileIndexCoordinatorTest, LocateTurnsHitsIntoFileHits) {
  const std::string dated = tree_.AddFile("Dated/zero.txt", std::chrono::system_clock::time_point{});
  LocalFileIndexCoordinator c(Log(), Options());
  auto r = c.LocateAsync("genesis", 0, {});
  ASSERT_EQ(r.Results.size(), 1u);
  const auto& genesis = r.Results[0];
  EXPECT_EQ(genesis.FileName, "a01_genesis.txt");
  EXPECT_EQ(genesis.Path, tree_.PathOf("ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt"));
  EXPECT_EQ(genesis.DisplayName, "בראשית");
  EXPECT_EQ(genesis.DisplayFolder, tree_.PathOf("ToratEmetInstall/Books") + "/תורה/בראשית");
  EXPECT_GT(genesis.ModifiedDate, 0);
  EXPECT_EQ(c.LocateAsync("בראשית", 0, {}).Results.size(), 1u);  // by its alias terms

  // A file stored with time 0 gets its current time; a file that is gone reports the file system's "missing".
  const auto now = std::chrono::system_clock::now();
  tree_.AddFile("Dated/zero.txt", now);
  r = c.LocateAsync("zero", 0, {});
  ASSERT_EQ(r.Results.size(), 1u);
  EXPECT_EQ(r.Results[0].ModifiedDate,
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  fs::remove(dated);
  EXPECT_EQ(c.LocateAsync("zero", 0, {}).Results[0].ModifiedDate, -11644473600000);

  // Excluded folders leave the results, and the total with them.
  EXPECT_EQ(c.LocateAsync("report", 0, {}).Total, 3);
  LocalFileIndexExcludedFolders::Save(c.StoreFolder(), {tree_.PathOf("Docs/old")});
  r = c.LocateAsync("report", 0, {});
  EXPECT_EQ(r.Results.size(), 2u);
  EXPECT_EQ(r.Total, 2);
  EXPECT_EQ(c.SearchUnderFoldersAsync("report", {tree_.PathOf("Docs")}, {}).size(), 2u);
  // With a limit the total counts every match; only the hits returned are tested against the exclusions.
  r = c.LocateAsync("report", 1, {});
  EXPECT_EQ(r.Results.size(), 1u);
  EXPECT_EQ(r.Total, 3);
}

TEST_F(LocalFileIndexCoordinatorTest, AnAnswerStaysWithinOneResponseFrame) {
  for (int i = 0; i < 50; ++i) tree_.AddFile("Many/report " + std::to_string(i) + ".txt");
  auto options = Options();
  options.MaxResultBytes = 20 * 200;  // about twenty hits
  LocalFileIndexCoordinator c(Log(), options);
  const auto r = c.LocateAsync("report", -1, {});
  EXPECT_LT(r.Results.size(), 30u);
  EXPECT_GT(r.Results.size(), 5u);
  EXPECT_EQ(r.Total, 53);
}

TEST_F(LocalFileIndexCoordinatorTest, AReindexReplacesARunningBuildAndRebuildsUnderRunningSearches) {
  BuildLatch latch;
  LocalFileIndexCoordinator c(Log(), Options(&latch));
  std::thread first([&] { EXPECT_EQ(c.LocateAsync("report", 0, {}).Total, 3); });
  latch.AwaitBuilds(1);
  c.ReindexAsync({}, "reindex requested");
  latch.AwaitBuilds(2);  // the replaced build was stopped at the latch; the new one waits there too
  latch.Open();
  first.join();  // the search waited for the new build
  EXPECT_EQ(c.LastBuildReason()->Reason, "reindex requested");

  // Searches run while the index is replaced again and again: each answers from a whole index.
  std::atomic<bool> stop{false};
  std::atomic<int> searches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        const auto r = c.LocateAsync("report", 0, {});
        EXPECT_EQ(r.Total, 3);
        ++searches;
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    c.ReindexAsync({}, "reindex requested");
    c.EnsureIndexAsync({});
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(searches, 0);
}

TEST_F(LocalFileIndexCoordinatorTest, IdleReleaseWaitsForSearchesAndTheIndexReopens) {
  LocalFileIndexCoordinator c(Log(), Options());
  {
    const auto held = c.AcquireIndexAsync({});
    EXPECT_TRUE(c.IsBusy());
    EXPECT_FALSE(c.ReleaseIdleResources());
  }
  EXPECT_FALSE(c.IsBusy());
  EXPECT_TRUE(c.ReleaseIdleResources());
  EXPECT_EQ(c.DescribeResidentState(), "closed");
  EXPECT_EQ(LogCount("[LocalFileIndex] Released idle index (reopens on next search)"), 1);
  EXPECT_EQ(c.LocateAsync("report", 0, {}).Total, 3);  // reopened
}

TEST_F(LocalFileIndexCoordinatorTest, AFailedBuildIsReportedAndTheNextCallTriesAgain) {
  auto options = Options();
  fs::create_directories(options.Index.StoreFolder.parent_path());
  std::ofstream(options.Index.StoreFolder) << "a file where the store should be";
  LocalFileIndexCoordinator c(Log(), options);
  EXPECT_THROW(c.LocateAsync("report", 0, {}), base::IoError);
  const auto failed = c.GetIndexStatus();
  EXPECT_FALSE(failed.IsBuilding);
  ASSERT_TRUE(failed.BuildFailure);
  EXPECT_NE(failed.BuildFailure->find("LocalFileIndex: cannot create"), std::string::npos);
  fs::remove(options.Index.StoreFolder);
  EXPECT_EQ(c.LocateAsync("report", 0, {}).Total, 3);
  EXPECT_FALSE(c.GetIndexStatus().BuildFailure);
}

TEST_F(LocalFileIndexCoordinatorTest, ADamagedStoreIsRebuiltWithItsReason) {
  {
    LocalFileIndexCoordinator c(Log(), Options());
    c.EnsureIndexAsync({});
  }
  const fs::path store = Options().Index.StoreFolder;
  for (const auto& e : fs::directory_iterator(store)) {
    if (e.path().filename().string().rfind("segments", 0) == 0) std::ofstream(e.path()) << "damaged";
  }
  LocalFileIndexCoordinator c(Log(), Options());
  EXPECT_EQ(c.LocateAsync("report", 0, {}).Total, 3);
  ASSERT_TRUE(c.LastBuildReason());
  EXPECT_EQ(c.LastBuildReason()->Reason.rfind("index unreadable, rebuilt: ", 0), 0u);
}

TEST_F(LocalFileIndexCoordinatorTest, WarmupBuildsInTheBackgroundAndDisposeStopsABuild) {
  BuildLatch latch;
  auto c = std::make_unique<LocalFileIndexCoordinator>(Log(), Options(&latch));
  c->Warmup();
  latch.AwaitBuilds(1);
  EXPECT_TRUE(c->IsBusy());
  c.reset();  // the build waiting at the latch is stopped; nothing is left running
  SUCCEED();
}

// Outside test mode: a journal volume (in memory, over real files) or a walk volume, with live updates.
class LocalFileIndexCoordinatorLiveTest : public LocalFileIndexCoordinatorTest {
 protected:
  LocalFileIndexCoordinatorOptions LiveOptions(std::vector<LocalFileVolume> volumes) {
    auto o = Options();
    o.Index.StoreFolder = dir_ / "data" / "filesystemindex";
    o.Index.TestFolder.reset();
    o.Index.Volumes = [volumes] { return volumes; };
    o.Index.VolumeLayer = layer_;
    return o;
  }
  // Waits until the log holds `n` lines that begin so.
  ::testing::AssertionResult AwaitLog(const std::string& start, int n) {
    return testing::Eventually([&] { return LogCount(start) >= n; }, std::to_string(n) + " lines \"" + start + "\"",
                               std::chrono::milliseconds(2));
  }

  std::shared_ptr<platform::MemoryLocalVolumeLayer> layer_ = std::make_shared<platform::MemoryLocalVolumeLayer>();
};

TEST_F(LocalFileIndexCoordinatorLiveTest, AReleasedIndexCatchesUpABulkChangeIsWalkedAgainAndAReindexWalksTheDisk) {
  testing::MemoryVolumeTree tree(*layer_, dir_ / "journal tree");
  for (int i = 0; i < 10; ++i) tree.Add("seed/s" + std::to_string(i) + ".txt", false);
  const LocalFileVolume volume = LocalFileVolumes::Make(tree.Root());
  LocalFileIndexCoordinator c(Log(), LiveOptions({volume}));
  EXPECT_EQ(c.LocateAsync("s3.txt", 0, {}).Total, 1);
  const auto first = c.LastBuildReason();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Reason, "full crawl — " + tree.Root() + kNoCursor);

  // Nothing keeps the index open: no volume needs a folder watcher.
  EXPECT_TRUE(c.ReleaseIdleResources());
  tree.Add("later/arrived.pdf");
  EXPECT_EQ(c.LocateAsync("arrived", 0, {}).Total, 1);
  EXPECT_EQ(LogCount("[LocalFileIndex] ✓ " + tree.Root() + ": updated incrementally"), 1);
  EXPECT_EQ(c.LastBuildReason(), first);  // a build without a reason keeps the last one

  // While open, the live thread follows the journal ...
  tree.Add("later/live.pdf");
  EXPECT_TRUE(testing::Eventually([&] { return c.LocateAsync("live.pdf", 0, {}).Total > 0; }, "live.pdf to be found"));
  EXPECT_EQ(c.LocateAsync("live.pdf", 0, {}).Total, 1);

  // ... and a bulk change (more records than pay to apply one by one) is walked again at once: the status says
  // the index is building until the walk's difference is in, and nothing is reported as a failure.
  BuildLatch walk;
  tree.Volume().OnEnumerate([&walk] { walk.Wait({}); });
  tree.Add("later/bulk.pdf", false);
  std::vector<platform::VolumeJournalRecord> many;
  for (std::size_t i = 0; i <= LocalFileIndex::kSmallDelta; ++i) {
    many.push_back({0, platform::kVolumeReasonCreate, false, "m" + std::to_string(i) + ".pdf", tree.NextFrn(),
                    tree.FrnOf("seed")});
  }
  tree.Volume().Journal(many);
  walk.AwaitBuilds(1);
  const auto status = c.GetIndexStatus();
  EXPECT_TRUE(status.IsBuilding);
  EXPECT_EQ(status.Message, "Walking " + tree.Root() + " again: 10,001 changes at once");
  EXPECT_GE(status.ProgressPercent, 0);
  EXPECT_TRUE(c.IsBusy());
  walk.Open();
  // Until the walk's difference is searchable and the live thread has made it durable.
  EXPECT_TRUE(testing::Eventually(
      [&] { return !c.GetIndexStatus().IsBuilding && c.LocateAsync("bulk", 0, {}).Total > 0 && !c.IsBusy(); },
      "the walk's difference to be in"));
  EXPECT_FALSE(c.GetIndexStatus().IsBuilding);
  EXPECT_EQ(c.LocateAsync("bulk", 0, {}).Total, 1);
  EXPECT_EQ(LogCount("[LocalFileIndex] Live update on "), 0);

  // A reindex takes nothing from saved state: a path the index holds that is not on the volume goes, though the
  // journal says nothing of it.
  {
    const auto index = c.AcquireIndexAsync({});
    std::vector<std::string> held{tree.PathOf("ghost/stale.pdf")};
    for (const char* f : {"later/arrived.pdf", "later/live.pdf", "later/bulk.pdf"}) held.push_back(tree.PathOf(f));
    index->RebuildDrive(volume, held);
  }
  EXPECT_TRUE(c.ReleaseIdleResources());  // written out as the index closes
  EXPECT_EQ(c.LocateAsync("stale", 0, {}).Total, 1);  // the journal cannot tell
  c.ReindexAsync({}, "reindex requested");
  EXPECT_TRUE(AwaitLog("[LocalFileIndex] index built: reindex requested", 1));
  EXPECT_EQ(c.LocateAsync("stale", 0, {}).Total, 0);
  EXPECT_EQ(c.LocateAsync("s3.txt", 0, {}).Total, 1);
}

TEST_F(LocalFileIndexCoordinatorLiveTest, TheStatusSaysWhileARootIsMissing) {
  // Two walked volumes, one of them gone: the index opens, is not building, and says what it cannot find.
  const std::string gone = (dir_ / "gone").string();
  auto o = LiveOptions({LocalFileVolumes::Make(tree_.Root().string()), LocalFileVolumes::Make(gone)});
  o.Index.VolumeLayer.reset();
  LocalFileIndexCoordinator c(Log(), o);
  EXPECT_EQ(c.LocateAsync("report", -1, {}).Total, 3);
  auto status = c.GetIndexStatus();
  EXPECT_FALSE(status.IsBuilding);
  EXPECT_FALSE(status.BuildFailure);
  EXPECT_EQ(status.Message, gone + " is missing; its files are found again once it exists");
  fs::create_directories(gone);
  EXPECT_NE(c.GetIndexStatus().Message, status.Message);
}

TEST_F(LocalFileIndexCoordinatorLiveTest, AReportThatRecursOnEveryBuildIsSpacedOutAndKeepsTheIndexOpen) {
  // A walk volume whose folder watcher can never start: its root is a relative path, which nothing above names.
  const LocalFileVolume missing = LocalFileVolumes::Make("not/absolute");
  auto options = LiveOptions({missing});
  auto clock = std::make_shared<testing::ManualClock>();
  options.Index.Clock = clock;
  options.Index.VolumeLayer.reset();
  LocalFileIndexCoordinator c(Log(), options);
  const std::string report = "[LocalFileIndex] Folder watcher on " + missing.Root + ": could not start";
  const std::string rebuilt = "[LocalFileIndex] index built: live update failed: Folder watcher on " + missing.Root +
                              ": could not start";
  c.EnsureIndexAsync({});
  // The first report rebuilds at once; the same report from that build waits ten minutes.
  ASSERT_TRUE(AwaitLog(rebuilt, 1));
  ASSERT_TRUE(AwaitLog(report, 2));
  c.EnsureIndexAsync({});
  EXPECT_FALSE(c.ReleaseIdleResources());  // its volume is served by a watcher (or would be) and the rescan
  EXPECT_TRUE(clock->WaitForSleeper(std::chrono::minutes(10)));
  EXPECT_EQ(LogCount(rebuilt), 1);
  clock->Advance(std::chrono::minutes(10));
  ASSERT_TRUE(AwaitLog(rebuilt, 2));
  // It recurs again: twenty minutes now.
  ASSERT_TRUE(AwaitLog(report, 3));
  EXPECT_TRUE(clock->WaitForSleeper(std::chrono::minutes(30)));
  clock->Advance(std::chrono::minutes(20));
  EXPECT_TRUE(AwaitLog(rebuilt, 3));
}

}  // namespace
}  // namespace orv::localfiles
