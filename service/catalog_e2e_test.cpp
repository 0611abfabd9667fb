// End-to-end: the catalog operations of the real executable over the real socket, before the first
// build (the library was just written, so the coordinator waits for it) and after a reset has built
// the index into the folder named by CATALOG_TOC_INDEX_PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/settings_tree.h"
#include "schema/catalog_records.h"
#include "schema/host_control_records.h"
#include "schema/host_records.h"
#include "testing/catalog_fixture.h"
#include "testing/eventually.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
namespace cf = testing::catalog_fixture;
using namespace orv::schema;
using testing::RpcClient;

// Moves the library's files a minute into the past, so the readiness test finds them quiet.
void MakeQuiet(const fs::path& folder) {
  const time_t past = time(nullptr) - 60;
  const utimbuf times{past, past};
  for (const auto& e : fs::directory_iterator(folder)) {
    // rfind with position 0 can match only at the start, so this is a prefix test: seforim.db and
    // side files such as seforim.db-wal are aged alike, while other entries keep their times.
    if (e.path().filename().string().rfind("seforim.db", 0) == 0) ::utime(e.path().c_str(), &times);
  }
}

// One run of the executable with a client on its pipe. Library, settings, data and index live in
// one temporary folder, so cases share nothing with each other or with the user's own profile.
class CatalogService {
 public:
  explicit CatalogService(bool with_library) {
    const auto config = dir_ / "config";
    if (with_library) {
      testing::CatalogFixture::Build().Write(dir_ / "seforim.db");
      // The setting must be on disk before the process starts, because the service resolves the
      // library path once, when it is constructed.
      platform::SettingsTree(config / "orvanel" / "registry")
          .Write("Software\\VB and VBA Program Settings\\Orvanel\\Database", "Path",
                 platform::SettingValue::String((dir_ / "seforim.db").string()));
    }
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    // Set in both cases: without a library the process then finds no library choice here, instead
    // of reading that of whoever runs the test.
    o.env["XDG_CONFIG_HOME"] = config.string();
    o.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    o.env["CATALOG_TOC_INDEX_PATH"] = IndexFolder().string();
    // The process comes first because the client needs its pipe name.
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
  fs::path Folder() const { return dir_.path(); }
  testing::ServiceProcess& Process() { return *service_; }
  fs::path IndexFolder() const { return dir_ / "catalog-index"; }

 private:
  // Members are destroyed in reverse order: the client goes first, then the process, and the
  // folder last, so the files outlive the process that uses them.
  testing::TempDir dir_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

TEST(CatalogEndToEnd, AnswersTheBuildStateBeforeTheFirstBuildAndRankedHitsAfterIt) {
  CatalogService s(true);
  // The library was written a moment ago: nothing is built yet, a retry is pending.
  const auto waiting = s.Call<CatalogTocSearchResult>("catalogTocSearch", CatalogTocSearchArgs{"בראשית פרק א"});
  // Ready false alone does not tell why: Waiting separates a postponed build from an absent
  // library (DbMissing) and a failed one (BuildFailure).
  EXPECT_FALSE(waiting.Ready);
  EXPECT_TRUE(waiting.Results.empty());
  EXPECT_FALSE(waiting.DbMissing);
  EXPECT_TRUE(waiting.Waiting);
  EXPECT_FALSE(waiting.BuildFailure);
  const auto titles_waiting = s.Call<CatalogTitleSearchResult>("catalogTitleSearch", CatalogTitleSearchArgs{"שולחן"});
  EXPECT_FALSE(titles_waiting.Ready);
  EXPECT_TRUE(titles_waiting.Waiting);
  // Not const, since the polling below assigns to it and the checks after the wait read the last
  // answer.
  auto status = s.Call<CatalogTocStatus>("catalogTocStatus");
  EXPECT_FALSE(status.Ready);
  EXPECT_FALSE(status.Indexing);
  EXPECT_TRUE(status.Waiting);
  EXPECT_FALSE(status.BuildReason);
  EXPECT_FALSE(s.Call<IndexBuildReasons>("indexBuildReasons").CatalogToc);

  // Once the library is quiet a reset builds the index at once.
  MakeQuiet(s.Folder());
  // True says only that the reset was started; the handler returns without waiting for the build,
  // hence the polling.
  EXPECT_TRUE(s.Call<ResetResult>("catalogTocResetIndex").Reset);
  ASSERT_TRUE(testing::Eventually(
      [&] {
        status = s.Call<CatalogTocStatus>("catalogTocStatus");
        return status.Ready && !status.Indexing;
      },
      "the catalog index to be built", std::chrono::milliseconds(100)));
  EXPECT_FALSE(status.Waiting);
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(status.BuildReason);
  EXPECT_EQ(status.BuildReason->Reason, "reset requested");
  EXPECT_GT(status.TotalBooks, 0);
  EXPECT_TRUE(fs::exists(s.IndexFolder() / "catalogtoc.ver"));
  // The coordinator's lines reach the host log.
  EXPECT_TRUE(s.Process().WaitForOutput("catalog TOC index: waiting for the seforim DB — "));
  EXPECT_TRUE(s.Process().WaitForOutput("catalog TOC index build complete — "));

  const auto hits = s.Call<CatalogTocSearchResult>("catalogTocSearch", CatalogTocSearchArgs{"בראשית פרק א פסוק ב"});
  ASSERT_TRUE(hits.Ready);
  ASSERT_FALSE(hits.Results.empty());
  // The query names book, chapter and verse; the book part is answered by BookId, so TocPath holds
  // just the two levels below it.
  EXPECT_EQ(hits.Results[0].BookId, cf::kBereshit);
  EXPECT_EQ(hits.Results[0].TocPath, "פרק א / פסוק ב");
  EXPECT_FALSE(hits.Superseded);
  EXPECT_FALSE(hits.Error);
  // A nil query is the empty text: ready, no hits.
  const auto blank = s.Call<CatalogTocSearchResult>("catalogTocSearch", CatalogTocSearchArgs{std::nullopt});
  EXPECT_TRUE(blank.Ready);
  EXPECT_TRUE(blank.Results.empty());
  const auto titles = s.Call<CatalogTitleSearchResult>("catalogTitleSearch", CatalogTitleSearchArgs{"שולחן ערוך"});
  ASSERT_TRUE(titles.Ready);
  ASSERT_FALSE(titles.BookIds.empty());
  EXPECT_EQ(titles.BookIds[0], cf::kShulchanAruch);

  // The cause reported by catalogTocStatus must also be visible through this separate operation,
  // here with a filled-in time.
  const auto reasons = s.Call<IndexBuildReasons>("indexBuildReasons");
  ASSERT_TRUE(reasons.CatalogToc);
  EXPECT_EQ(reasons.CatalogToc->Reason, "reset requested");
  EXPECT_GT(reasons.CatalogToc->AtUtc.Seconds, 0);
}

TEST(CatalogEndToEnd, WithoutALibraryEverySearchSaysTheDatabaseIsMissing) {
  CatalogService s(false);
  EXPECT_TRUE(s.Call<CatalogTocSearchResult>("catalogTocSearch", CatalogTocSearchArgs{"בראשית"}).DbMissing);
  EXPECT_TRUE(s.Call<CatalogTitleSearchResult>("catalogTitleSearch", CatalogTitleSearchArgs{"בראשית"}).DbMissing);
  const auto status = s.Call<CatalogTocStatus>("catalogTocStatus");
  EXPECT_FALSE(status.Ready);
  EXPECT_TRUE(status.DbMissing);
  EXPECT_FALSE(status.Indexing);
  // The reset is acknowledged even with nothing to build, since the handler returns true
  // unconditionally; the absent build reason below shows that no build ran.
  EXPECT_TRUE(s.Call<ResetResult>("catalogTocResetIndex").Reset);
  EXPECT_FALSE(s.Call<IndexBuildReasons>("indexBuildReasons").CatalogToc);
}

}  // namespace
}  // namespace orv::service
