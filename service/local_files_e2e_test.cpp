// End-to-end: the local files operations of the real executable over the real socket — a test folder indexed on
// warm-up with its status while building, the locate answers (substrings, case, Torat Emet titles, limits), a
// reset, and the excluded folders; two volumes named by the user's setting, one inside the other; a journal
// tree and a walk tree kept current while the service runs (and after lost notifications); and the catch-up of
// a journal tree changed while the service was stopped.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/localfiles/local_file_volumes.h"
#include "platform/directory_local_volume.h"
#include "platform/settings_tree.h"
#include "schema/host_control_records.h"
#include "schema/host_records.h"
#include "schema/local_file_records.h"
#include "testing/eventually.h"
#include "testing/local_files_tree.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orv::schema;
using testing::RpcClient;

constexpr int kBulkFiles = 20'000;
const std::string kNoCursor = ": no saved journal cursor (first build, or an earlier run had no journal access)";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LocalFilesService {
 public:
  explicit LocalFilesService(std::map<std::string, std::string> env, std::string volumes = "",
                             std::optional<fs::path> data = std::nullopt) {
    const auto config = dir_ / "config";
    if (data) env["ORV_DATA_DIR"] = data->string();
    if (!volumes.empty()) {
      platform::SettingsTree(config / "orvanel" / "registry")
          .Write("Software\\VB and VBA Program Settings\\Orvanel\\LocalFiles", "IndexedVolumes",
                 platform::SettingValue::String(volumes));
    }
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env = std::move(env);
    o.env["XDG_CONFIG_HOME"] = config.string();
    o.env["ORV_LOG_LEVEL"] = "debug";
    service_ = std::make_unique<testing::ServiceProcess>(o);
    client_ = std::make_unique<RpcClient>(service_->PipeName());
  }
  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    return RpcClient::ResultOf<Result>(client_->Call(op, args));
  }
  template <class Result>
  Result Call(const std::string& op) {
    return RpcClient::ResultOf<Result>(client_->Call(op));
  }
  schema::RpcEnvelope Envelope(const std::string& op, const ExcludedFoldersArgs& args) { return client_->Call(op, args); }
  LocateDocumentsResult Locate(const std::string& query, std::int32_t max = 0) {
    return Call<LocateDocumentsResult>("locateDocuments", LocateDocumentsArgs{query, max});
  }
  // Polls the status until the index is open; every status seen along the way is checked.
  LocalFileIndexStatusResult AwaitOpen(bool* saw_building = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + testing::HangBound();
    std::int32_t last = -1;
    for (;;) {
      const auto status = Call<LocalFileIndexStatusResult>("localFileIndexStatus");
      if (!status.IsBuilding) {
        if (status.BuildReason) return status;
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "hung: the local files index did not open within " << testing::HangBound().count() << " s";
          return status;
        }
      } else {
        if (saw_building && status.Message) *saw_building = true;
        EXPECT_GE(status.ProgressPercent, last);  // never falls
        EXPECT_LE(status.ProgressPercent, 99);
        EXPECT_FALSE(status.BuildFailure);
        if (status.Message) {
          const std::string& m = *status.Message;
          // Lines of the journal road begin with the volume's root ("/…: journal cursor stale, rebuilding…").
          EXPECT_TRUE(m.rfind("Crawling ", 0) == 0 || m.rfind("Writing ", 0) == 0 || m.rfind("✓ ", 0) == 0 ||
                      m.rfind("Index ready", 0) == 0 || m.rfind("Updating index for ", 0) == 0 ||
                      m.rfind("Applying ", 0) == 0 || m.rfind("/", 0) == 0)
              << m;
        }
        last = std::max(last, status.ProgressPercent);
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  fs::path Folder() const { return dir_.path(); }
  testing::ServiceProcess& Process() { return *service_; }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

TEST(LocalFilesEndToEnd, TheTestFolderIsIndexedOnWarmUpAndLocatedByTypedWords) {
  testing::TempDir dir;
  testing::LocalFilesTree tree(dir / "tree");
  tree.AddStandardTree();
  for (int i = 0; i < kBulkFiles; ++i) tree.AddFile("bulk/" + std::to_string(i / 1000) + "/item " + std::to_string(i) + ".txt");
  LocalFilesService s({{"ORV_TEST_INDEX_FOLDER", tree.Root().string()}});

  EXPECT_TRUE(s.Call<StartedResult>("locateDocumentsWarmup").Started);
  bool saw_building = false;
  const auto open = s.AwaitOpen(&saw_building);
  EXPECT_TRUE(saw_building);
  EXPECT_FALSE(open.IsBuilding);
  EXPECT_FALSE(open.Message);
  EXPECT_EQ(open.ProgressPercent, -1);
  ASSERT_TRUE(open.BuildReason);
  EXPECT_EQ(open.BuildReason->Reason, "full crawl — " + tree.Root().string() + kNoCursor);

  // Every typed word is a substring; the path comes back as the file system spells it.
  auto r = s.Locate("REP docs");
  ASSERT_EQ(r.Results.size(), 1u);
  EXPECT_EQ(r.Results[0].Path, tree.PathOf("Docs/Report.PDF"));
  EXPECT_EQ(r.Results[0].FileName, "Report.PDF");
  EXPECT_GT(r.Results[0].ModifiedDate, 0);
  EXPECT_EQ(r.Total, 1);
  EXPECT_EQ(s.Locate("רבה").Results.size(), 1u);
  EXPECT_EQ(s.Locate("node_modules").Results.size(), 1u);  // the file, not the skipped folder
  EXPECT_EQ(s.Locate("a\\b").Results.size(), 1u);
  if (testing::LocalFilesTree::UnreadableIsEnforced()) {
    EXPECT_TRUE(s.Locate("secret").Results.empty());
  }
  EXPECT_TRUE(s.Locate("again").Results.empty());  // the link loop
  // A Torat Emet book is found by its Hebrew title (beside a file whose name holds the word) and shown with it.
  r = s.Locate("בראשית");
  ASSERT_EQ(r.Results.size(), 2u);
  const auto genesis = std::find_if(r.Results.begin(), r.Results.end(),
                                    [](const FileHit& h) { return h.FileName == "a01_genesis.txt"; });
  ASSERT_NE(genesis, r.Results.end());
  EXPECT_EQ(genesis->DisplayName, "בראשית");
  EXPECT_EQ(genesis->DisplayFolder, tree.PathOf("ToratEmetInstall/Books") + "/תורה/01_bereshit");
  // Max 0 gives at most 200, a negative Max all; Total counts every match.
  r = s.Locate("item", 0);
  EXPECT_EQ(r.Results.size(), 200u);
  EXPECT_EQ(r.Total, kBulkFiles);
  EXPECT_EQ(s.Locate("item", -1).Results.size(), static_cast<std::size_t>(kBulkFiles));
  EXPECT_EQ(s.Locate("item", 7).Results.size(), 7u);
  EXPECT_TRUE(s.Locate("   ").Results.empty());

  // Excluded folders: an empty list is five bytes, a list only in the old place moves forward, and hits below an
  // excluded folder disappear with the total lowered.
  const fs::path data = s.Process().Root() / "data";
  const fs::path store = data / "filesystemindex-rig-test";
  EXPECT_TRUE(s.Call<ExcludedFoldersResult>("setExcludedFolders", ExcludedFoldersArgs{std::vector<std::string>{}})
                  .Folders.empty());
  EXPECT_EQ(ReadAll(data / "excluded_folders.json"), "\xEF\xBB\xBF[]");
  fs::remove(data / "excluded_folders.json");
  std::ofstream(store / "excluded_folders.json", std::ios::binary) << "\xEF\xBB\xBF[\"" << tree.PathOf("bulk/3") << "\"]";
  EXPECT_EQ(s.Call<ExcludedFoldersResult>("getExcludedFolders").Folders, std::vector<std::string>{tree.PathOf("bulk/3")});
  EXPECT_TRUE(fs::exists(data / "excluded_folders.json"));
  const std::vector<std::string> excluded = {tree.PathOf("bulk/1"), tree.PathOf("bulk/2") + "/"};
  EXPECT_EQ(s.Call<ExcludedFoldersResult>("setExcludedFolders", ExcludedFoldersArgs{excluded}).Folders, excluded);
  EXPECT_EQ(s.Call<ExcludedFoldersResult>("getExcludedFolders").Folders, excluded);
  r = s.Locate("item", -1);
  EXPECT_EQ(r.Results.size(), static_cast<std::size_t>(kBulkFiles - 2000));
  EXPECT_EQ(r.Total, kBulkFiles - 2000);
  // A save that cannot be written answers the stored list and the error in a success envelope: here the file's
  // place is taken by a folder, so the replace fails.
  fs::remove(data / "excluded_folders.json");
  fs::create_directories(data / "excluded_folders.json" / "in the way");
  const auto failed = s.Envelope("setExcludedFolders", ExcludedFoldersArgs{std::vector<std::string>{"/x"}});
  ASSERT_TRUE(failed.Ok);
  const auto failed_result = RpcClient::ResultOf<ExcludedFoldersResult>(failed);
  EXPECT_TRUE(failed_result.Error);
  EXPECT_TRUE(failed_result.Folders.empty());
  fs::remove_all(data / "excluded_folders.json");

  // A reset rebuilds at once with its reason.
  tree.AddFile("Docs/added later.pdf");
  EXPECT_TRUE(s.Call<ResetResult>("resetVeltraneIndex").Reset);
  const auto rebuilt = s.AwaitOpen();
  ASSERT_TRUE(rebuilt.BuildReason);
  EXPECT_EQ(rebuilt.BuildReason->Reason, "reindex requested");
  EXPECT_EQ(s.Locate("added later").Results.size(), 1u);
  EXPECT_EQ(s.Call<IndexBuildReasons>("indexBuildReasons").LocalFiles->Reason, "reindex requested");
}

TEST(LocalFilesEndToEnd, TheUsersVolumesAreEachWalkedOnce) {
  testing::TempDir dir;
  testing::LocalFilesTree outer(dir / "outer");
  outer.AddFile("a/first.pdf");
  outer.AddFile("b/second.txt");
  testing::LocalFilesTree inner(dir / "outer" / "b" / "inner");
  inner.AddFile("third.docx");
  const std::string a = outer.Root().string(), b = inner.Root().string();
  LocalFilesService s({{"ORV_TEST_INDEX_FOLDER", ""}}, a + "\twalk\n" + b + "/\twalk\n");
  EXPECT_TRUE(s.Call<StartedResult>("locateDocumentsWarmup").Started);
  const auto open = s.AwaitOpen();
  ASSERT_TRUE(open.BuildReason);
  EXPECT_EQ(open.BuildReason->Reason, "full crawl — " + a + kNoCursor + "; " + b + kNoCursor);
  for (const std::string& line :
       {"Crawling " + a + ":… 2 entries", "Writing 2 paths for " + a + ":…", "✓ " + a + ": full rebuild done (2 paths)",
        "Crawling " + b + ":… 1 entries", "Writing 1 paths for " + b + ":…", "✓ " + b + ": full rebuild done (1 paths)",
        std::string("Index ready — 3 total paths")})
    EXPECT_TRUE(s.Process().WaitForOutput("[LocalFileIndex] " + line)) << line;
  EXPECT_EQ(s.Locate("third").Results.size(), 1u);  // the nested root is indexed once
  EXPECT_EQ(s.Locate(".").Total, 3);
  const auto reasons = s.Call<IndexBuildReasons>("indexBuildReasons");
  ASSERT_TRUE(reasons.LocalFiles);
  EXPECT_EQ(reasons.LocalFiles->Reason, open.BuildReason->Reason);
}

// Waits until the count of hits of the query is `n` (real time bounds only a hang).
::testing::AssertionResult LocatedSoon(LocalFilesService& s, const std::string& query, std::int32_t n) {
  return testing::Eventually([&] { return s.Locate(query, -1).Total == n; },
                             std::to_string(n) + " hits of \"" + query + "\"");
}

std::int32_t MaxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  std::int32_t n = 16384;
  in >> n;
  return n;
}

TEST(LocalFilesEndToEnd, AJournalTreeAndAWalkTreeAreKeptCurrentWhileTheServiceRuns) {
  testing::TempDir dir;
  testing::LocalFilesTree journal(dir / "journal");
  testing::LocalFilesTree walk(dir / "walk");
  for (const char* f : {"a/x.pdf", "b/x.pdf", "docs/one.pdf", "docs/sub/two.txt"}) journal.AddFile(f);
  // Enough files that each change below stays under a fifth of the index (a larger batch means a rebuild).
  for (int i = 0; i < 100; ++i) journal.AddFile("filler/f" + std::to_string(i) + ".txt");
  walk.AddFile("w/first walk.pdf");
  const std::string j = journal.Root().string(), w = walk.Root().string();
  LocalFilesService s({{"ORV_TEST_INDEX_FOLDER", ""}}, j + "\tjournal\n" + w + "\twalk\n");
  EXPECT_TRUE(s.Call<StartedResult>("locateDocumentsWarmup").Started);
  const auto open = s.AwaitOpen();
  ASSERT_TRUE(open.BuildReason);
  EXPECT_EQ(open.BuildReason->Reason, "full crawl — " + j + kNoCursor + "; " + w + kNoCursor);
  EXPECT_EQ(s.Locate("x.pdf").Total, 2);

  // The journal tree: created, renamed and deleted files; a deletion keeps the file of the same name elsewhere; a
  // renamed folder's files are found under its new name.
  journal.AddFile("fresh one.pdf");
  ASSERT_TRUE(LocatedSoon(s, "fresh one", 1));
  fs::rename(journal.PathOf("fresh one.pdf"), journal.PathOf("fresh two.pdf"));
  ASSERT_TRUE(LocatedSoon(s, "fresh two", 1));
  ASSERT_TRUE(LocatedSoon(s, "fresh one", 0));
  fs::remove(journal.PathOf("a/x.pdf"));
  ASSERT_TRUE(LocatedSoon(s, "x.pdf", 1));
  EXPECT_EQ(s.Locate("x.pdf").Results[0].Path, journal.PathOf("b/x.pdf"));
  fs::rename(journal.PathOf("docs"), journal.PathOf("papers"));
  ASSERT_TRUE(LocatedSoon(s, "papers/sub/two", 1));
  ASSERT_TRUE(LocatedSoon(s, "docs/", 0));
  journal.AddFile("Node_Modules/pkg/hidden journal.pdf");

  // The walk tree, after the watcher's gathering.
  walk.AddFile("w/second walk.pdf");
  ASSERT_TRUE(LocatedSoon(s, "second walk", 1));
  fs::rename(walk.PathOf("w/second walk.pdf"), walk.PathOf("w/third walk.pdf"));
  ASSERT_TRUE(LocatedSoon(s, "third walk", 1));
  ASSERT_TRUE(LocatedSoon(s, "second walk", 0));
  fs::remove(walk.PathOf("w/first walk.pdf"));
  ASSERT_TRUE(LocatedSoon(s, "first walk", 0));
  walk.AddFile("NODE_MODULES/hidden walk.pdf");

  // Notifications lost while the service could not read them (stopped, with more changes in a watched folder
  // than the queue holds: each new file is a creation and a close): the next batch is a rescan of the walk tree,
  // which finds every file.
  const std::int32_t burst = MaxQueuedEvents() / 2 + 200;
  ASSERT_EQ(::kill(s.Process().Pid(), SIGSTOP), 0);
  for (std::int32_t i = 0; i < burst; ++i) walk.AddFile("w/burst " + std::to_string(i) + ".txt");
  ASSERT_EQ(::kill(s.Process().Pid(), SIGCONT), 0);
  ASSERT_TRUE(LocatedSoon(s, "burst ", burst));
  EXPECT_EQ(s.Locate("hidden").Total, 0);
}

TEST(LocalFilesEndToEnd, AJournalTreeChangedWhileTheServiceWasStoppedIsCaughtUpAtTheNextStart) {
  testing::TempDir dir;
  testing::LocalFilesTree journal(dir / "journal");
  testing::LocalFilesTree walk(dir / "walk");
  for (int i = 0; i < 300; ++i) journal.AddFile("f" + std::to_string(i / 30) + "/doc " + std::to_string(i) + ".txt");
  walk.AddFile("walked.pdf");
  const std::string j = journal.Root().string(), w = walk.Root().string();
  const std::string volumes = j + "\tjournal\n" + w + "\twalk\n";
  const fs::path data = dir / "data";
  {
    LocalFilesService s({{"ORV_TEST_INDEX_FOLDER", ""}}, volumes, data);
    s.Call<StartedResult>("locateDocumentsWarmup");
    ASSERT_TRUE(s.AwaitOpen().BuildReason);
  }
  // About one per cent of the files: one made, one removed, one renamed.
  journal.AddFile("f3/doc new.txt");
  fs::remove(journal.PathOf("f5/doc 150.txt"));
  fs::rename(journal.PathOf("f7/doc 210.txt"), journal.PathOf("f7/doc renamed.txt"));
  {
    LocalFilesService s({{"ORV_TEST_INDEX_FOLDER", ""}}, volumes, data);
    s.Call<StartedResult>("locateDocumentsWarmup");
    const auto open = s.AwaitOpen();
    ASSERT_TRUE(open.BuildReason);
    EXPECT_EQ(open.BuildReason->Reason, "full crawl — " + w + kNoCursor);  // nothing about the journal tree
    EXPECT_TRUE(s.Process().WaitForOutput("[LocalFileIndex] ✓ " + j + ": updated incrementally"));
    EXPECT_EQ(s.Locate("doc new").Total, 1);
    EXPECT_EQ(s.Locate("doc 150.txt").Total, 0);
    EXPECT_EQ(s.Locate("doc renamed").Total, 1);
    EXPECT_EQ(s.Locate("doc ").Total, 300);
  }
  // Without the journal's state the saved cursor means nothing: the tree is rebuilt, with the reason.
  fs::remove(data / "filesystemindex" /
             platform::DirectoryLocalVolume::StateFileName(localfiles::LocalFileVolumes::KeyOf(j)));
  LocalFilesService s({{"ORV_TEST_INDEX_FOLDER", ""}}, volumes, data);
  s.Call<StartedResult>("locateDocumentsWarmup");
  const auto open = s.AwaitOpen();
  ASSERT_TRUE(open.BuildReason);
  EXPECT_EQ(open.BuildReason->Reason,
            "full crawl — " + j + ": journal cursor stale or unreadable; " + w + kNoCursor);
  EXPECT_EQ(s.Locate("doc ").Total, 300);
}

}  // namespace
}  // namespace orv::service
