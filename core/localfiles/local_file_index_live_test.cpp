// The index kept current from a journal volume (an in-memory volume over real files): the build's catch-up and
// its fifth-of-the-index rule, deletions that remove exactly the path or folder they name (and name-wide ones
// checked on disk when the folder is unknown), folders that arrive with their files, the live-update thread's
// reports, and a Dispose that ends threads blocked in their waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_usn_journal.h"
#include "core/localfiles/local_file_volumes.h"
#include "core/localfiles/torat_emet_names.h"
#include "platform/memory_local_volume.h"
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

TEST_F(LocalFileIndexLiveTest, TheBuildCatchesUpFromTheJournalUnlessTheChangesExceedAFifth) {
  for (int i = 0; i < 1000; ++i) tree_.Add("bulk/f" + std::to_string(i / 100) + "/item " + std::to_string(i) + ".txt", false);
  tree_.AddFolder("new", false);
  LocalFileIndex index(IndexSetup());
  auto [status, reasons] = Build(index);
  const std::string root = tree_.Root();
  EXPECT_EQ(reasons, std::vector<std::string>{root + ": no saved journal cursor (first build, or an earlier run had no journal access)"});
  EXPECT_TRUE(fs::exists(LocalFileIndexUsnJournal::CursorPath(dir_ / "store", Volume().Key)));
  EXPECT_EQ(index.Count(), 1000);

  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(reasons.empty());
  EXPECT_TRUE(Contains(status, "✓ " + root + ": updated incrementally"));

  // 200 changes on 1,000 documents are applied ...
  for (int i = 0; i < 100; ++i) tree_.Remove("bulk/f0/item " + std::to_string(i) + ".txt");
  for (int i = 0; i < 100; ++i) tree_.Add("new/n" + std::to_string(i) + ".pdf");
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(reasons.empty());
  EXPECT_TRUE(Contains(status, "Applying 100 addition(s) and 100 deletion(s) for " + root + ":…")) << status[1];
  EXPECT_EQ(index.Count(), 1000);
  EXPECT_EQ(Found(index, "n42.pdf"), PathsOf({"new/n42.pdf"}));
  EXPECT_FALSE(Found(index, "item 42.txt").count(tree_.PathOf("bulk/f0/item 42.txt")));

  // ... 201 are refused: the volume is rebuilt, with its reason.
  for (int i = 100; i < 200; ++i) tree_.Remove("bulk/f1/item " + std::to_string(i) + ".txt");
  for (int i = 100; i < 201; ++i) tree_.Add("new/n" + std::to_string(i) + ".pdf");
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(Contains(status, root + ": 201 changes (20% of index) — full rebuild is cheaper than incremental update"));
  EXPECT_TRUE(Contains(status, root + ": journal cursor stale, rebuilding…"));
  EXPECT_EQ(reasons, std::vector<std::string>{root + ": journal cursor stale or unreadable"});
  EXPECT_EQ(index.Count(), 1001);
  EXPECT_EQ(Found(index, "n200.pdf"), PathsOf({"new/n200.pdf"}));

  // A journal that cannot be read from the saved cursor any more means a rebuild too.
  tree_.Volume().RecreateJournal(77);
  std::tie(status, reasons) = Build(index);
  EXPECT_EQ(reasons, std::vector<std::string>{root + ": journal cursor stale or unreadable"});
  std::tie(status, reasons) = Build(index);
  EXPECT_TRUE(reasons.empty()) << "the cursor saved after the rebuild is of the new journal";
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
  // Waits (at most ten seconds) for the n-th report.
  std::string Await(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
    return lines_.size() >= n ? lines_[n - 1] : "(none)";
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Waits (at most ten seconds) until the query finds what it should.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST_F(LocalFileIndexLiveTest, TheLiveThreadFollowsTheJournalAndReportsWhatNeedsARebuild) {
  // Enough seed files that the records of one change, however the thread batches them, stay under a fifth.
  for (int i = 0; i < 40; ++i) tree_.Add("seed/s" + std::to_string(i) + ".txt", false);
  Reports reports;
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
    // More records at once than a fifth of the index: the thread reports and ends.
    std::vector<VolumeJournalRecord> many;
    for (int i = 0; i < 12; ++i) {
      many.push_back({0, platform::kVolumeReasonCreate, false, "m" + std::to_string(i) + ".pdf", tree_.NextFrn(),
                      tree_.FrnOf("seed")});
    }
    tree_.Volume().Journal(many);
    EXPECT_EQ(reports.Await(1), "Live update on " + tree_.Root() + ": delta too large — full rebuild needed");
  }
  {
    LocalFileIndex index(IndexSetup());
    Build(index);
    index.StartLiveUpdates({}, reports.Callback());
    EXPECT_TRUE(Eventually([&] { return tree_.Volume().Waiting() == 1; }));
    tree_.Volume().RecreateJournal(5);
    EXPECT_EQ(reports.Await(2), "Live update on " + tree_.Root() + ": USN journal cursor stale — full rebuild needed");
  }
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

}  // namespace
}  // namespace orv::localfiles
