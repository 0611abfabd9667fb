// The index kept current from a journal volume (an in-memory volume over real files): the build's catch-up and
// its fifth-of-the-index rule, deletions that remove exactly the path or folder they name (and name-wide ones
// checked on disk when the folder is unknown), folders that arrive with their files, the live-update thread's
// reports, and a Dispose that ends threads blocked in their waits.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_index_usn_journal.h"
#include "core/localfiles/local_file_volumes.h"
#include "core/localfiles/torat_emet_names.h"
#include "platform/directory_local_volume.h"
#include "platform/memory_local_volume.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/memory_volume_tree.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::VolumeJournalRecord;

class LocalFileIndexLiveTest : public ::testing::Test {
 protected:
  LocalFileIndexLiveTest()
      : layer_(std::make_shared<platform::MemoryLocalVolumeLayer>()), tree_(*layer_, dir_ / "tree") {}

  LocalFileIndexSetup IndexSetup() {
    LocalFileIndexSetup setup;
    setup.StoreFolder = dir_ / "store";
    const LocalFileVolume volume = Volume();
    setup.Volumes = [volume] { return std::vector<LocalFileVolume>{volume}; };
    setup.Names = std::make_shared<const ToratEmetNames>("");
    setup.VolumeLayer = layer_;
    return setup;
  }
  LocalFileVolume Volume() const { return LocalFileVolumes::Make(tree_.Root()); }
  // Builds; answers the status lines and the reasons.
  std::pair<std::vector<std::string>, std::vector<std::string>> Build(LocalFileIndex& index) {
    std::vector<std::string> status, reasons;
    index.Build([&](const std::string& l) { status.push_back(l); }, {},
                [&](const std::string& l) { reasons.push_back(l); }, nullptr);
    return {status, reasons};
  }
  std::set<std::string> Found(LocalFileIndex& index, const std::string& query) {
    std::int32_t total = 0;
    std::set<std::string> paths;
    for (const auto& e : index.Search(query, std::nullopt, nullptr, -1, total)) paths.insert(e.Path);
    return paths;
  }
  std::set<std::string> PathsOf(std::initializer_list<const char*> relative) {
    std::set<std::string> out;
    for (const char* r : relative) out.insert(tree_.PathOf(r));
    return out;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  testing::TempDir dir_;
  std::shared_ptr<platform::MemoryLocalVolumeLayer> layer_;
  testing::MemoryVolumeTree tree_;
};

TEST(LocalFileIndexDeltaRule, ADeltaIsLargeOnlyAboveAFifthOfTheIndexAndTheSmallDeltaFloor) {
  struct Case {
    std::size_t records;
    std::int64_t documents;
    bool large;
  };
  const std::size_t floor = LocalFileIndex::kSmallDelta;
  for (const Case& c : {Case{1, 3, false}, Case{floor, 3, false}, Case{floor + 1, 3, true}, Case{floor + 1, 0, false},
                        Case{12'000, 60'000, false}, Case{12'001, 60'000, true}, Case{201, 1'000, false}}) {
    EXPECT_EQ(LocalFileIndex::IsLargeDelta(c.records, c.documents), c.large) << c.records << " of " << c.documents;
  }
}

// Records of files made in a folder that the disk and the volume's table never had: only their number matters.
std::vector<VolumeJournalRecord> Phantoms(std::size_t n, std::uint64_t parent, testing::MemoryVolumeTree& tree) {
  std::vector<VolumeJournalRecord> records;
  for (std::size_t i = 0; i < n; ++i) {
    records.push_back({0, platform::kVolumeReasonCreate, false, "phantom " + std::to_string(i) + ".pdf", tree.NextFrn(),
                       parent});
  }
  return records;
}

TEST_F(LocalFileIndexLiveTest, TheBuildCatchesUpFromTheJournalAndWalksAgainWhereTheJournalCannotServe) {
  for (int i = 0; i < 3; ++i) tree_.Add("small/s" + std::to_string(i) + ".txt", false);
  tree_.AddFolder("new", false);
  LocalFileIndex index(IndexSetup());
  auto [status, reasons] = Build(index);
  const std::string root = tree_.Root();
  EXPECT_EQ(reasons, std::vector<std::string>{root + ": no saved journal cursor (first build, or an earlier run had no journal access)"});
  EXPECT_TRUE(fs::exists(LocalFileIndexUsnJournal::CursorPath(dir_ / "store", Volume().Key)));
  EXPECT_EQ(index.Count(), 3);

  // One new file in a three-file index is a small change: applied as it is.
  tree_.Add("new/one.pdf");
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(reasons.empty());
  EXPECT_TRUE(Contains(status, "Applying 1 addition(s) and 0 deletion(s) for " + root + ":…"));
  EXPECT_TRUE(Contains(status, "✓ " + root + ": updated incrementally"));
  EXPECT_EQ(Found(index, "one.pdf"), PathsOf({"new/one.pdf"}));

  // More records than a fifth of the index and than the small-delta floor: the volume is walked again and only
  // the difference is written (the walk finds a file no record told of).
  tree_.Add("new/two.pdf", false);
  tree_.Volume().Journal(Phantoms(LocalFileIndex::kSmallDelta + 1, tree_.FrnOf("new"), tree_));
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(Contains(
      status, root + ": 10,001 changes (250025% of index) — full rebuild is cheaper than incremental update"));
  EXPECT_TRUE(Contains(status, root + ": journal cursor stale, rebuilding…"));
  EXPECT_TRUE(Contains(status, "✓ " + root + ": walked again (5 paths, 1 added, 0 removed)"));
  EXPECT_EQ(reasons, std::vector<std::string>{root + ": journal cursor stale or unreadable"});
  EXPECT_EQ(index.Count(), 5);

  // A journal that no longer holds the cursor's position (it wrapped): walked again, and what the index held that
  // is not on the volume goes.
  std::vector<std::string> held = {tree_.PathOf("gone/ghost.pdf")};
  for (const char* f : {"small/s0.txt", "small/s1.txt", "small/s2.txt", "new/one.pdf", "new/two.pdf"}) {
    held.push_back(tree_.PathOf(f));
  }
  index.RebuildDrive(Volume(), held);
  tree_.Add("new/three.pdf");
  tree_.Volume().WrapJournal(tree_.Volume().QueryJournal().NextUsn);
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(Contains(status, "✓ " + root + ": walked again (6 paths, 1 added, 1 removed)"));
  EXPECT_TRUE(Found(index, "ghost").empty());
  EXPECT_EQ(Found(index, "three"), PathsOf({"new/three.pdf"}));

  // A journal made anew likewise; the cursor saved after the walk is of the new journal.
  tree_.Volume().RecreateJournal(77);
  std::tie(status, reasons) = Build(index);
  EXPECT_EQ(reasons, std::vector<std::string>{root + ": journal cursor stale or unreadable"});
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(reasons.empty());
  EXPECT_EQ(index.Count(), 6);
}

TEST_F(LocalFileIndexLiveTest, ADeletionRemovesExactlyWhatItNamesAndArrivingFoldersBringTheirFiles) {
  for (const char* f : {"a/x.pdf", "b/x.pdf", "docs/one.pdf", "docs/sub/two.txt", "other/docs/three.pdf", "keep.pdf"})
    tree_.Add(f, false);
  // Enough documents that these small batches stay within a fifth of the index.
  for (int i = 0; i < 100; ++i) tree_.Add("filler/f" + std::to_string(i) + ".txt", false);
  LocalFileIndex index(IndexSetup());
  Build(index);
  const LocalFileVolume volume = Volume();
  UsnCursor cursor = LocalFileIndexUsnJournal::GetCurrentCursor(*layer_, {tree_.Root(), volume.Key, {}, {}});
  const auto apply = [&] {
    const auto changes = LocalFileIndexUsnJournal::ReadChanges(*layer_, {tree_.Root(), volume.Key, {}, {}}, cursor);
    ASSERT_TRUE(changes.Valid);
    cursor = changes.Next;
    ASSERT_TRUE(index.ApplyDelta(volume, changes.Records));
  };

  // A file's deletion removes that file, not every file of its name.
  tree_.Remove("a/x.pdf");
  apply();
  EXPECT_EQ(Found(index, "x.pdf"), PathsOf({"b/x.pdf"}));

  // A folder given a new name: what was below the old name goes, and comes back below the new one; a folder of
  // the same name elsewhere keeps its files.
  tree_.Rename("docs", "papers");
  apply();
  EXPECT_EQ(Found(index, "one.pdf"), PathsOf({"papers/one.pdf"}));
  EXPECT_EQ(Found(index, "two.txt"), PathsOf({"papers/sub/two.txt"}));
  EXPECT_EQ(Found(index, "three.pdf"), PathsOf({"other/docs/three.pdf"}));

  // A folder deleted with everything below it.
  tree_.Remove("papers");
  apply();
  EXPECT_TRUE(Found(index, "one.pdf").empty());
  EXPECT_TRUE(Found(index, "two.txt").empty());

  // A record whose folder the volume no longer knows removes every file of the name, and those still on disk
  // come back.
  tree_.Add("c/x.pdf", false);
  std::vector<std::string> indexed = {tree_.PathOf("b/x.pdf"), tree_.PathOf("c/x.pdf"), tree_.PathOf("ghost/x.pdf"),
                                      tree_.PathOf("keep.pdf"), tree_.PathOf("other/docs/three.pdf")};
  for (int i = 0; i < 100; ++i) indexed.push_back(tree_.PathOf("filler/f" + std::to_string(i) + ".txt"));
  index.RebuildDrive(volume, indexed);
  tree_.Volume().Journal(platform::kVolumeReasonDelete, false, "x.pdf", tree_.NextFrn(), 9999);
  apply();
  EXPECT_EQ(Found(index, "x.pdf"), PathsOf({"b/x.pdf", "c/x.pdf"}));

  // A file whose chain does not reach the root is not indexed, nor one made and removed in the same batch.
  tree_.Volume().Journal(platform::kVolumeReasonCreate, false, "nowhere.pdf", tree_.NextFrn(), 9999);
  tree_.Add("brief.pdf");
  tree_.Remove("brief.pdf");
  apply();
  EXPECT_TRUE(Found(index, "nowhere").empty());
  EXPECT_TRUE(Found(index, "brief").empty());
  EXPECT_EQ(Found(index, "keep.pdf"), PathsOf({"keep.pdf"}));
}

// Reports of the live-update threads, kept until a test waits for them.
class Reports {
 public:
  LocalFileIndex::LiveFailureCallback Callback() {
    return [this](const LocalFileVolume&, const std::string& text, const std::exception*) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(text);
      }
      cv_.notify_all();
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  // Waits for the n-th report (real time bounds only a hang).
  std::string Await(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, testing::HangBound(), [&] { return lines_.size() >= n; });
    return lines_.size() >= n ? lines_[n - 1] : "(none)";
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Waits until the query finds what it should (real time bounds only a hang).
::testing::AssertionResult Eventually(const std::function<bool()>& done) {
  return testing::Eventually(done, "the index to find what it should", 2ms);
}

// Holds a thread where it passes until opened, and tells when one arrived.
class Gate {
 public:
  ~Gate() { Open(); }
  void Pass() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, testing::HangBound(), [this] { return open_; });
  }
  bool AwaitArrival() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::HangBound(), [this] { return arrived_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

TEST_F(LocalFileIndexLiveTest, TheLiveThreadFollowsTheJournalWalksAgainWhereItCannotAndReportsAStoppedJournal) {
  for (int i = 0; i < 40; ++i) tree_.Add("seed/s" + std::to_string(i) + ".txt", false);
  Reports reports;
  Gate gate;  // outlives the index whose thread it may hold
  {
    LocalFileIndex index(IndexSetup());
    Build(index);
    index.StartLiveUpdates({}, reports.Callback());
    EXPECT_FALSE(index.HasUnwatchedDrives());
    tree_.Add("fresh/live one.pdf");
    EXPECT_TRUE(Eventually([&] { return Found(index, "live one").size() == 1; }));
    tree_.Rename("fresh/live one.pdf", "fresh/live two.pdf");
    EXPECT_TRUE(Eventually([&] { return Found(index, "live one").empty() && Found(index, "live two").size() == 1; }));
    // Once the journal is quiet the batches are kept: the cursor on disk, and never ahead of what the volume was
    // asked to keep.
    const auto end = tree_.Volume().QueryJournal().NextUsn;
    UsnCursor saved;
    EXPECT_TRUE(Eventually([&] {
      return LocalFileIndexUsnJournal::TryLoadCursor(dir_ / "store", Volume().Key, saved) && saved.NextUsn == end;
    }));
    EXPECT_GE(tree_.Volume().Kept(), saved.NextUsn);

    // More records at once than a fifth of the index and the small-delta floor: the thread walks the volume again
    // at once, shown as behind meanwhile, and reports nothing.
    tree_.Volume().OnEnumerate([&gate] { gate.Pass(); });
    tree_.Add("seed/walked.pdf", false);
    tree_.Volume().Journal(Phantoms(LocalFileIndex::kSmallDelta + 1, tree_.FrnOf("seed"), tree_));
    ASSERT_TRUE(gate.AwaitArrival());
    const auto behind = index.Behind();
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->Message, "Walking " + tree_.Root() + " again: 10,001 changes at once");
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return Found(index, "walked").size() == 1 && !index.Behind(); }));
    EXPECT_TRUE(Found(index, "phantom").empty());
    tree_.Volume().OnEnumerate(nullptr);

    // A journal made anew: walked again as well.
    tree_.Add("seed/after renewal.pdf", false);
    tree_.Volume().RecreateJournal(5);
    EXPECT_TRUE(Eventually([&] { return Found(index, "after renewal").size() == 1; }));
    EXPECT_EQ(reports.Count(), 0u);
    // A journal that stops: the thread reports, and the owner builds anew.
    tree_.Volume().SetJournalActive(false);
    EXPECT_EQ(reports.Await(1), "Live update on " + tree_.Root() + ": USN journal cursor stale — full rebuild needed");
  }
  tree_.Volume().SetJournalActive(true);
  // Disposing with the thread blocked in its wait ends it through the wait's wake-up.
  LocalFileIndex index(IndexSetup());
  Build(index);
  index.StartLiveUpdates({}, reports.Callback());
  ASSERT_TRUE(Eventually([&] { return tree_.Volume().Waiting() == 1; }));
  const int woken = tree_.Volume().WaitsWoken();
  index.Dispose();
  EXPECT_EQ(tree_.Volume().Waiting(), 0);
  EXPECT_EQ(tree_.Volume().WaitsWoken(), woken + 1);
}

TEST_F(LocalFileIndexLiveTest, AWalkVolumeGetsAFolderWatcherAndTheRescanThread) {
  // No layer: the volume is walked and watched.
  auto setup = IndexSetup();
  setup.VolumeLayer.reset();
  for (const char* f : {"Docs/old.pdf", "Docs/keep.txt"}) tree_.Add(f, false);
  Reports reports;
  LocalFileIndex index(setup);
  Build(index);
  index.StartLiveUpdates({}, reports.Callback());
  ASSERT_EQ(index.UnwatchedDrives(), std::vector<LocalFileVolume>{Volume()});
  index.StartPeriodicRescan(24h, {}, nullptr, nullptr);
  std::ofstream(tree_.PathOf("Docs/new one.pdf")) << "x";
  fs::create_directories(tree_.PathOf("Docs/Node_Modules"));
  std::ofstream(tree_.PathOf("Docs/Node_Modules/hidden.pdf")) << "x";
  fs::rename(tree_.PathOf("Docs/old.pdf"), tree_.PathOf("Docs/renamed.pdf"));
  fs::create_directories(tree_.PathOf("Docs/fresh/inner"));
  std::ofstream(tree_.PathOf("Docs/fresh/inner/deep.txt")) << "x";
  EXPECT_TRUE(Eventually([&] {
    return Found(index, "new one").size() == 1 && Found(index, "renamed").size() == 1 &&
           Found(index, "deep.txt").size() == 1 && Found(index, "old.pdf").empty();
  }));
  fs::remove_all(tree_.PathOf("Docs/fresh"));
  EXPECT_TRUE(Eventually([&] { return Found(index, "deep.txt").empty(); }));
  EXPECT_TRUE(Found(index, "hidden").empty());
  // A rescan of the volume (what a lost notification leads to) finds what no notification told.
  index.RescanDrive(Volume(), {});
  EXPECT_EQ(Found(index, "keep.txt"), PathsOf({"Docs/keep.txt"}));
  index.Dispose();  // the watcher's threads and the rescan thread end
}

// What a crash leaves of the store folder at each step that makes changes durable, restarted on the real volume
// layer after the changes were undone on disk: whatever step the crash came after, the restarted index holds
// exactly what is on disk. A commit made before the volume's state knew its paths would leave them for good.
TEST(LocalFileIndexDurability, ACrashAfterAnyDurableStepLeavesNoPathThatIsGone) {
  testing::TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root / "a");
  std::ofstream(root / "a" / "keep.pdf") << "x";
  LocalFileVolume volume = LocalFileVolumes::Make(root.string());
  volume.Road = platform::VolumeRoad::Journal;  // whatever file system the temporary folder is on

  struct Crash {
    std::string step;
    fs::path store;
  };
  std::mutex crashes_mu;
  std::vector<Crash> crashes;
  bool armed = false;
  const auto setup = [&](const fs::path& store, std::shared_ptr<platform::LocalVolumeLayer> layer) {
    LocalFileIndexSetup s;
    s.StoreFolder = store;
    s.Volumes = [volume] { return std::vector<LocalFileVolume>{volume}; };
    s.Names = std::make_shared<const ToratEmetNames>("");
    s.VolumeLayer = std::move(layer);
    return s;
  };
  const fs::path store = dir / "store";
  auto layer = std::make_shared<platform::DirectoryLocalVolumeLayer>(store, LocalFileIndexMftCrawler::VolumeRules());
  LocalFileIndexSetup live = setup(store, layer);
  live.AfterDurableStep = [&](std::string_view step) {
    std::lock_guard lock(crashes_mu);
    if (!armed) return;
    const fs::path copy = dir / ("crash " + std::to_string(crashes.size()));
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(store)) {
      std::error_code ec;  // a file the library's merges remove meanwhile is not what a crash would keep either
      fs::copy(entry.path(), copy / entry.path().filename(), fs::copy_options::recursive, ec);
    }
    crashes.push_back({std::string(step), copy});
  };
  const auto count = [&] {
    std::lock_guard lock(crashes_mu);
    return crashes.size();
  };
  const auto found = [](LocalFileIndex& index, const std::string& query) {
    std::int32_t total = 0;
    return index.Search(query, std::nullopt, nullptr, -1, total).size();
  };
  {
    // Changes the live thread applies and keeps ...
    LocalFileIndex index(live);
    index.Build(nullptr, {}, nullptr, nullptr);
    index.StartLiveUpdates({}, nullptr);
    {
      std::lock_guard lock(crashes_mu);
      armed = true;
    }
    std::ofstream(root / "a" / "brief.pdf") << "x";
    ASSERT_TRUE(Eventually([&] { return found(index, "brief") == 1 && count() >= 3; }));
  }
  {
    // ... and changes a build catches up with.
    fs::create_directories(root / "b");
    std::ofstream(root / "b" / "other.pdf") << "x";
    LocalFileIndex index(live);
    const std::size_t before = count();
    // The feed has read the changes into the journal.
    const platform::LocalVolumeSpec spec = LocalFileIndexMftCrawler::SpecOf(volume, {volume});
    UsnCursor kept;
    ASSERT_TRUE(LocalFileIndexUsnJournal::TryLoadCursor(store, volume.Key, kept));
    ASSERT_TRUE(Eventually([&] { return LocalFileIndexUsnJournal::HasChanges(*layer, spec, kept); }));
    index.Build(nullptr, {}, nullptr, nullptr);
    EXPECT_EQ(found(index, "other"), 1u);
    EXPECT_EQ(count(), before + 3);
    std::lock_guard lock(crashes_mu);
    armed = false;
  }
  // Both files were made and removed again before the restart.
  fs::remove(root / "a" / "brief.pdf");
  fs::remove_all(root / "b");
  ASSERT_GE(crashes.size(), 6u);
  for (const Crash& crash : crashes) {
    auto restarted =
        std::make_shared<platform::DirectoryLocalVolumeLayer>(crash.store, LocalFileIndexMftCrawler::VolumeRules());
    LocalFileIndex index(setup(crash.store, restarted));
    index.Build(nullptr, {}, nullptr, nullptr);
    EXPECT_EQ(found(index, "brief"), 0u) << "after the " << crash.step << " of " << crash.store.filename();
    EXPECT_EQ(found(index, "other"), 0u) << "after the " << crash.step << " of " << crash.store.filename();
    EXPECT_EQ(found(index, "keep"), 1u) << "after the " << crash.step << " of " << crash.store.filename();
  }
}

// Waits until the condition holds; true when that hung.
bool Hung(const std::function<bool()>& done) { return !testing::Eventually(done, "the live thread", 2ms); }

TEST_F(LocalFileIndexLiveTest, TheIndexIsBuildingFromTheFirstChangeItHasNotTakenInUntilItIsAsTheJournalIs) {
  for (int i = 0; i < 40; ++i) tree_.Add("seed/s" + std::to_string(i) + ".txt", false);
  Reports reports;
  Gate gate;  // outlives the index whose thread it holds
  LocalFileIndex index(IndexSetup());
  Build(index);
  index.StartLiveUpdates({}, reports.Callback());
  ASSERT_FALSE(Hung([&] { return tree_.Volume().Waiting() == 1; })) << "the live thread never waited";
  EXPECT_FALSE(index.Behind());
  // The live thread is held while it applies the first change: the index is behind, and more so as changes come.
  tree_.Volume().OnSnapshot([&gate] { gate.Pass(); });
  tree_.Add("fresh/one.pdf");
  ASSERT_TRUE(gate.AwaitArrival());
  auto behind = index.Behind();
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->Message, "Applying changes on " + tree_.Root() + ": 2 to go");  // the folder and its file
  tree_.Add("fresh/two.pdf");
  behind = index.Behind();
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->Message, "Applying changes on " + tree_.Root() + ": 3 to go");
  EXPECT_EQ(behind->Percent, 0);
  gate.Open();
  EXPECT_FALSE(Hung([&] { return Found(index, "fresh").size() == 2 && !index.Behind(); })) << "never caught up";
  tree_.Volume().OnSnapshot(nullptr);
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(LocalFileIndexLiveTest, AWalkVolumeIsBuildingWhileItsWatcherHoldsChanges) {
  auto setup = IndexSetup();
  setup.VolumeLayer.reset();
  auto clock = std::make_shared<testing::ManualClock>();
  setup.Clock = clock;
  tree_.Add("Docs/old.pdf", false);
  LocalFileIndex index(setup);
  Build(index);
  index.StartLiveUpdates({}, nullptr);
  EXPECT_FALSE(index.Behind());
  // Noticed, and gathered for the rest of a burst: the clock holds the batch. (Moved in: one notification, so that
  // one batch takes it.)
  std::ofstream(dir_ / "new.pdf") << "x";
  fs::rename(dir_ / "new.pdf", tree_.PathOf("Docs/new.pdf"));
  ASSERT_FALSE(Hung([&] { return index.Behind().has_value(); })) << "the change was never noticed";
  EXPECT_TRUE(index.Behind()->Message.starts_with("Applying changes on " + tree_.Root() + ": ")) << index.Behind()->Message;
  EXPECT_TRUE(Found(index, "new.pdf").empty());
  // The clock moves on in steps (the gathering pause may begin after any one of them) until the batch is applied.
  EXPECT_FALSE(Hung([&] {
    clock->Advance(50ms);
    return !index.Behind() && Found(index, "new.pdf").size() == 1;
  })) << "never applied";
}

// A root removed, or moved away, and then made again, on both roads: the paths below the old folder go, nothing made
// in the moved one is found, the root is missing meanwhile, and the new folder is followed from its start. No
// report asks for a rebuild.
TEST(LocalFileIndexRoots, ARootThatGoesAndComesBackIsFollowedAgainOnBothRoads) {
  for (const platform::VolumeRoad road : {platform::VolumeRoad::Journal, platform::VolumeRoad::Walk}) {
    SCOPED_TRACE(road == platform::VolumeRoad::Journal ? "journal" : "walk");
    testing::TempDir dir;
    const fs::path root = dir / "Books";
    fs::create_directories(root / "old");
    for (int i = 0; i < 10; ++i) std::ofstream(root / "old" / ("o" + std::to_string(i) + ".pdf")) << "x";
    LocalFileVolume volume = LocalFileVolumes::Make(root.string());
    volume.Road = road;
    LocalFileIndexSetup setup;
    setup.StoreFolder = dir / "store";
    setup.Volumes = [volume] { return std::vector<LocalFileVolume>{volume}; };
    setup.Names = std::make_shared<const ToratEmetNames>("");
    if (road == platform::VolumeRoad::Journal) {
      setup.VolumeLayer =
          std::make_shared<platform::DirectoryLocalVolumeLayer>(setup.StoreFolder, LocalFileIndexMftCrawler::VolumeRules());
    }
    Reports reports;
    LocalFileIndex index(setup);
    index.Build(nullptr, {}, nullptr, nullptr);
    index.StartLiveUpdates({}, reports.Callback());
    EXPECT_EQ(index.UnwatchedDrives().empty(), road == platform::VolumeRoad::Journal);
    const auto found = [&index](const std::string& query) {
      std::int32_t total = 0;
      std::set<std::string> paths;
      for (const auto& e : index.Search(query, std::nullopt, nullptr, -1, total)) paths.insert(e.Path);
      return paths;
    };
    ASSERT_EQ(found(".pdf").size(), 10u);
    struct Case {
      const char* how;
      fs::path old;
    };
    for (const Case& c : {Case{"removed", {}}, Case{"moved away", dir / "Books.old"}}) {
      SCOPED_TRACE(c.how);
      if (c.old.empty()) {
        fs::remove_all(root);
      } else {
        fs::rename(root, c.old);
      }
      EXPECT_FALSE(Hung([&] { return found(".pdf").empty(); })) << "the old paths stayed";
      EXPECT_EQ(index.MissingRoots(), std::vector<LocalFileVolume>{volume});
      if (!c.old.empty()) std::ofstream(c.old / "old" / "ghost.pdf") << "x";
      fs::create_directories(root / "new");
      std::set<std::string> made;
      for (int i = 0; i < 3; ++i) {
        const fs::path file = root / "new" / (std::string(c.how) + " " + std::to_string(i) + ".pdf");
        std::ofstream(file) << "x";
        made.insert(file.string());
      }
      EXPECT_FALSE(Hung([&] { return found(".pdf") == made; })) << "the new folder was not followed";
      EXPECT_TRUE(index.MissingRoots().empty());
      // Followed from then on.
      std::ofstream(root / "new" / "after.pdf") << "x";
      EXPECT_FALSE(Hung([&] { return found("after.pdf").size() == 1; })) << "a later file was not found";
      EXPECT_TRUE(found("ghost").empty());
      fs::remove(root / "new" / "after.pdf");
      EXPECT_FALSE(Hung([&] { return found("after.pdf").empty(); })) << "a removal was not applied";
    }
    EXPECT_EQ(reports.Count(), 0u);
  }
}

// A file system mounted inside a root after the index was built is not the root's, on both roads: a folder that
// arrives and is mounted on before the index takes it in brings nothing of what is mounted there, nor do the files
// named inside it.
TEST(LocalFileIndexMounts, AFileSystemMountedInsideARootIsNotIndexed) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "needs root (a mount namespace of its own, to mount a tmpfs inside the root)";
  }
  testing::TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root);
  std::ofstream(root / "outside.pdf") << "x";
  for (const platform::VolumeRoad road : {platform::VolumeRoad::Journal, platform::VolumeRoad::Walk}) {
    const bool journal = road == platform::VolumeRoad::Journal;
    SCOPED_TRACE(journal ? "journal" : "walk");
    LocalFileVolume volume = LocalFileVolumes::Make(root.string());
    volume.Road = road;
    LocalFileIndexSetup setup;
    setup.StoreFolder = dir / (journal ? "journal store" : "walk store");
    setup.Volumes = [volume] { return std::vector<LocalFileVolume>{volume}; };
    setup.Names = std::make_shared<const ToratEmetNames>("");
    std::shared_ptr<platform::DirectoryLocalVolumeLayer> layer;
    if (journal) {
      layer = std::make_shared<platform::DirectoryLocalVolumeLayer>(setup.StoreFolder, LocalFileIndexMftCrawler::VolumeRules());
      setup.VolumeLayer = layer;
    }
    LocalFileIndex index(setup);
    index.Build(nullptr, {}, nullptr, nullptr);
    const fs::path mount_point = root / (journal ? "journal mount" : "walk mount");
    fs::create_directories(mount_point);
    if (journal) {
      // The folder's arrival is in the journal before anything is mounted on it.
      UsnCursor cursor;
      ASSERT_TRUE(LocalFileIndexUsnJournal::TryLoadCursor(setup.StoreFolder, volume.Key, cursor));
      const platform::LocalVolumeSpec spec = LocalFileIndexMftCrawler::SpecOf(volume, {volume});
      ASSERT_FALSE(Hung([&] { return LocalFileIndexUsnJournal::HasChanges(*layer, spec, cursor); })) << "hung";
    }
    ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    for (int i = 0; i < 20; ++i) std::ofstream(mount_point / ("inside " + std::to_string(i) + ".pdf")) << "x";
    if (journal) {
      index.Build(nullptr, {}, nullptr, nullptr);  // takes in the folder's arrival
    } else {
      index.ApplyFolderChanges(volume, {{mount_point.string(), 0}, {(mount_point / "inside 0.pdf").string(), 0}}, {});
    }
    std::int32_t total = 0;
    EXPECT_TRUE(index.Search("inside", std::nullopt, nullptr, -1, total).empty());
    EXPECT_EQ(index.Search("outside", std::nullopt, nullptr, -1, total).size(), 1u);
    ::umount2(mount_point.c_str(), MNT_DETACH);
  }
}

}  // namespace
}  // namespace orv::localfiles
