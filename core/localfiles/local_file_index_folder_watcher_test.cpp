// The folder watcher on inotify: notifications in batches (new folders watched and reported, renames as a removal
// and an addition, writes into indexed files, skipped folders never reported), a lost-notification report turning
// the next batch into a rescan, a stop while the worker waits, and a root that goes and comes back.
#include "core/localfiles/local_file_index_folder_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "base/errors.h"
#include "testing/eventually.h"
#include "testing/instant_clock.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Change = LocalFileIndexFolderWatcher::Change;

// What the watcher hands over, kept until a test waits for it.
class Batches {
 public:
  void Apply(const std::vector<Change>& changes) {
    std::lock_guard lock(mu_);
    for (const auto& c : changes) {
      if (changes_.empty() || !(changes_.back() == c)) changes_.push_back(c);  // a create and its write are one
    }
    ++batches_;
    cv_.notify_all();
  }
  void Rescan() {
    std::lock_guard lock(mu_);
    ++rescans_;
    cv_.notify_all();
  }
  // Waits for a change of the path (at most `limit`, by default the hang bound); answers every change so far.
  std::vector<Change> Until(const std::string& path, std::chrono::milliseconds limit = testing::HangBound()) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] {
      return std::any_of(changes_.begin(), changes_.end(), [&](const Change& c) { return c.Path == path; });
    });
    return changes_;
  }
  // Waits until the change was handed over `times` times (real time bounds only a hang).
  bool Await(const Change& change, long times = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::HangBound(),
                        [&] { return std::count(changes_.begin(), changes_.end(), change) >= times; });
  }
  int Rescans() {
    std::lock_guard lock(mu_);
    return rescans_;
  }
  bool AwaitRescans(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::HangBound(), [&] { return rescans_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Change> changes_;
  int batches_ = 0;
  int rescans_ = 0;
};

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherTest() { fs::create_directories(root_); }
  LocalFileIndexFolderWatcher::Options Options(Batches& batches) {
    LocalFileIndexFolderWatcher::Options o;
    o.Volume = LocalFileVolumes::Make(root_.string());
    o.Apply = [&batches](const std::vector<Change>& c, const std::stop_token&) { batches.Apply(c); };
    o.Rescan = [&batches](const std::stop_token&) { batches.Rescan(); };
    o.Log = [this](const std::string& text, const std::exception*) {
      std::lock_guard lock(mu_);
      log_.push_back(text);
    };
    o.Clock = std::make_shared<testing::InstantClock>();
    return o;
  }
  std::string P(const std::string& relative) const { return (root_ / relative).string(); }
  void Write(const std::string& relative) { std::ofstream(root_ / relative) << "x"; }

  testing::TempDir dir_;
  fs::path root_ = dir_ / "root";
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(FolderWatcherTest, NotificationsArriveAsChangesAndSkippedFoldersNever) {
  fs::create_directories(root_ / "old");
  Write("e.pdf");
  Write("e.bak");
  Batches batches;
  LocalFileIndexFolderWatcher watcher(Options(batches));
  EXPECT_EQ(watcher.WatchedFolders(), 2u);

  Write("a.txt");
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  fs::remove(root_ / "b.txt");
  fs::create_directories(root_ / "NODE_MODULES/pkg");
  Write("NODE_MODULES/pkg/x.pdf");
  Write("node_modules.txt");
  Write("e.pdf");
  Write("e.bak");
  fs::create_directories(root_ / "new");  // what it holds is the index's to list: it is reported itself
  fs::rename(root_ / "old", root_ / "renamed");
  Write("renamed/inside.pdf");
  Write("zz end.txt");
  const std::vector<Change> expected = {
      {P("a.txt"), 0},       {P("a.txt"), 1},    {P("b.txt"), 0},       {P("b.txt"), 1},
      {P("node_modules.txt"), 0}, {P("e.pdf"), 0}, {P("new"), 0},
      {P("old"), 1},         {P("renamed"), 0},  {P("renamed/inside.pdf"), 0}, {P("zz end.txt"), 0}};
  EXPECT_EQ(batches.Until(P("zz end.txt")), expected);
  EXPECT_EQ(watcher.WatchedFolders(), 3u);  // the root, new and renamed
  EXPECT_EQ(batches.Rescans(), 0);
}

TEST_F(FolderWatcherTest, AFolderMovedOrRemovedTakesEveryFolderBelowItNotASiblingOfASimilarName) {
  // "a b" and "a.old" lie between "a" and "a/c" in the order of paths.
  for (const char* folder : {"a/c", "a b", "a.old"}) fs::create_directories(root_ / folder);
  Batches batches;
  LocalFileIndexFolderWatcher watcher(Options(batches));
  EXPECT_EQ(watcher.WatchedFolders(), 5u);
  fs::rename(root_ / "a", root_ / "z");
  ASSERT_TRUE(batches.Await({P("z"), 0})) << "hung";
  Write("z/c/new.pdf");
  Write("a b/x.pdf");
  ASSERT_TRUE(batches.Await({P("a b/x.pdf"), 0})) << "hung";
  const auto moved = batches.Until(P("z/c/new.pdf"));
  EXPECT_EQ(std::count(moved.begin(), moved.end(), Change{P("z/c/new.pdf"), 0}), 1);
  EXPECT_EQ(std::count(moved.begin(), moved.end(), Change{P("a/c/new.pdf"), 0}), 0);
  fs::remove_all(root_ / "z");
  ASSERT_TRUE(batches.Await({P("z"), 1})) << "hung";
  EXPECT_EQ(watcher.WatchedFolders(), 3u);  // the root, "a b" and "a.old"
}

TEST_F(FolderWatcherTest, LostNotificationsTurnTheNextBatchIntoARescan) {
  Batches batches;
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  bool applying = false;
  auto options = Options(batches);
  std::vector<std::vector<Change>> applied;
  options.Apply = [&](const std::vector<Change>& c, const std::stop_token&) {
    std::unique_lock lock(gate_mu);
    applied.push_back(c);
    applying = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return open; });
  };
  LocalFileIndexFolderWatcher watcher(std::move(options));
  watcher.Enqueue(P("first.pdf"), 0);
  {
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [&] { return applying; });
  }
  // While the first batch is applied, a change and the report of lost notifications come in.
  watcher.Enqueue(P("second.pdf"), 0);
  watcher.OnWatcherError(true, nullptr);
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  EXPECT_TRUE(batches.AwaitRescans(1));
  watcher.Dispose();
  ASSERT_EQ(applied.size(), 1u);
  const std::vector<Change> first = {{P("first.pdf"), 0}};
  EXPECT_EQ(applied[0], first);  // the rescan covers second.pdf
  std::lock_guard lock(mu_);
  EXPECT_TRUE(log_.empty());  // an overflow is not a failure
}

TEST_F(FolderWatcherTest, FoldersPastTheWatchLimitAreWalkedAgainEveryFewMinutes) {
  // A chain of folders, two watches: the root and "a" are watched, "a/b" and "a/b/c" polled.
  fs::create_directories(root_ / "a/b/c");
  Write("a/b/c/old.pdf");
  Write("a/b/kept.txt");
  Batches batches;
  auto clock = std::make_shared<testing::ManualClock>();
  auto options = Options(batches);
  options.Clock = clock;
  options.WatchLimit = 2;
  std::vector<std::string> notices;
  options.Notice = [&](const std::string& text) { notices.push_back(text); };
  LocalFileIndexFolderWatcher watcher(std::move(options));
  EXPECT_EQ(watcher.WatchedFolders(), 2u);
  EXPECT_EQ(watcher.PolledFolders(), 2u);
  EXPECT_EQ(notices, std::vector<std::string>{"Folder watcher on " + root_.string() +
                                              ": the watch limit is reached after 2 folders; 2 folders without a "
                                              "watch are walked again every 5 minutes"});
  // The clock moves on in steps (the gathering pause reads it too) until the change arrives.
  const auto pump = [&](const std::string& path) {
    for (const auto hung = std::chrono::steady_clock::now() + testing::HangBound(); std::chrono::steady_clock::now() < hung;) {
      clock->Advance(250ms);
      const auto changes = batches.Until(path, 2ms);
      if (std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return c.Path == path; })) return changes;
    }
    return batches.Until(path, 0ms);
  };

  Write("a/b/new.pdf");
  fs::remove(root_ / "a/b/c/old.pdf");
  fs::create_directories(root_ / "a/b/d");
  Write("a/b/d/x.txt");
  Write("a/b/ignored.bak");
  std::vector<Change> expected = {{P("a/b/d"), 0}, {P("a/b/new.pdf"), 0}, {P("a/b/c/old.pdf"), 1}};
  auto changes = pump(P("a/b/c/old.pdf"));
  std::sort(changes.begin(), changes.end(), [](const Change& x, const Change& y) { return x.Path < y.Path; });
  std::sort(expected.begin(), expected.end(), [](const Change& x, const Change& y) { return x.Path < y.Path; });
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(watcher.PolledFolders(), 3u);  // the new folder too
  // The new folder is polled from now on, and a folder that goes is reported and forgotten.
  Write("a/b/d/y.pdf");
  fs::remove_all(root_ / "a/b/c");
  changes = pump(P("a/b/c"));
  EXPECT_NE(std::find(changes.begin(), changes.end(), Change{P("a/b/d/y.pdf"), 0}), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), Change{P("a/b/c"), 1}), changes.end());
  EXPECT_EQ(watcher.PolledFolders(), 2u);
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(FolderWatcherTest, AStopWhileTheWorkerWaitsEndsItAndARootNothingAboveCanWatchThrows) {
  Batches batches;
  std::stop_source stop;
  auto options = Options(batches);
  options.Token = stop.get_token();
  LocalFileIndexFolderWatcher watcher(std::move(options));
  stop.request_stop();
  watcher.Dispose();  // returns at once: the worker left its wait
  auto relative = Options(batches);
  relative.Volume = LocalFileVolumes::Make("not/absolute");
  EXPECT_THROW(LocalFileIndexFolderWatcher{std::move(relative)}, base::IoError);
}

// The root's own entry: removed or moved away it is reported gone (and the moved folder is not watched any more);
// a folder made in its place, or there before the watcher, is reported as it is and watched.
TEST_F(FolderWatcherTest, ARootThatGoesIsReportedGoneAndAFolderMadeInItsPlaceIsWatched) {
  fs::remove_all(root_);
  Batches batches;
  LocalFileIndexFolderWatcher watcher(Options(batches));
  EXPECT_TRUE(watcher.RootMissing());
  const auto reported = [&](const Change& change, long times = 1) { return batches.Await(change, times); };
  const std::string root = root_.string();
  fs::create_directories(root_ / "a");
  ASSERT_TRUE(reported({root, 0})) << "hung";
  EXPECT_FALSE(watcher.RootMissing());
  // Files in the root itself: its watch is in place once it is reported (a folder below it may be listed, not
  // watched yet, when a file is made in it: the index walks such a folder on its own report).
  Write("first.pdf");
  ASSERT_TRUE(reported({P("first.pdf"), 0})) << "hung";
  long round = 0;
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved away" : "removed");
    ++round;
    const fs::path old = dir_ / "root.old";
    if (moved) {
      fs::rename(root_, old);
    } else {
      fs::remove_all(root_);
    }
    ASSERT_TRUE(reported({root, 1}, round)) << "hung";
    EXPECT_TRUE(watcher.RootMissing());
    if (moved) std::ofstream(old / "ghost.pdf") << "x";
    fs::create_directories(root_ / "b");
    ASSERT_TRUE(reported({root, 0}, round + 1)) << "hung";
    const std::string after = moved ? "after move.pdf" : "after removal.pdf";
    Write(after);
    ASSERT_TRUE(reported({P(after), 0})) << "hung";
  }
  const auto all = batches.Until("", 0ms);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Change& c) { return c.Path.find("ghost") != std::string::npos; }),
            0);
}

}  // namespace
}  // namespace orv::localfiles
