/*
 * Tests the service facade without a dispatcher: the choice of index folder, the mapping of log
 * levels, the notice about a missing expansion database, and the coordinator's behavior with and
 * without a library. Log output is checked by capturing stdout around a call. Some tests change
 * process-wide state, namely the environment variable and the minimum log level, and set it again
 * at their end so that later tests do not inherit it.
 */
#include "service/full_text_search_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/library/app_file_locator.h"
#include "search/fts_log.h"
#include "testing/eventually.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

std::string CapturedLog(const std::function<void()>& write) {
  ::testing::internal::CaptureStdout();
  // Runs with stdout redirected; the flush after it pushes out buffered text, which would
  // otherwise be missing from the captured string.
  write();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(FullTextSearchService, TheIndexFolderComesFromTheEnvironmentUnlessBlank) {
  const auto fallback = library::AppFileLocator::DataRoot() / "FtsIndex";
  // Unset, empty and whitespace-only values all fall back to the data root and are not external;
  // only a real path is.
  const struct {
    const char* value;
    std::filesystem::path expected;
    bool external;
  } cases[] = {{nullptr, fallback, false},
               {"", fallback, false},
               {" \t ", fallback, false},
               {"/srv/fts", "/srv/fts", true}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("FTS_INDEX_PATH", c.value, 1);
    } else {
      ::unsetenv("FTS_INDEX_PATH");
    }
    const auto folder = FullTextSearchService::ResolveIndexFolder();
    EXPECT_EQ(folder.Path, c.expected) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(folder.External, c.external) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("FTS_INDEX_PATH");
}

TEST(FullTextSearchService, EachCoreLevelReachesTheHostAtItsOwnLevelWithTheError) {
  const base::Logger logger("FullTextSearchService");
  const std::runtime_error error("FTS: the detail of the failure");
  const struct {
    fulltext::FtsIndexLogLevel level;
    // The tag expected in the output. The value 7 matches no case in Forward, so it must come out
    // as information.
    const char* host_level;
  } cases[] = {{fulltext::FtsIndexLogLevel::Debug, "[debug]"},
               {fulltext::FtsIndexLogLevel::Information, "[info]"},
               {fulltext::FtsIndexLogLevel::Warning, "[warning]"},
               {fulltext::FtsIndexLogLevel::Error, "[error]"},
               {static_cast<fulltext::FtsIndexLogLevel>(7), "[info]"}};
  // Lets the debug case through; with a higher minimum its line would not be written and the
  // search for it would fail.
  base::SetMinimumLogLevel(base::LogLevel::Debug);
  for (const auto& c : cases) {
    const std::string out =
        CapturedLog([&] { FullTextSearchService::Forward(logger, c.level, "FTS: a message", &error); });
    EXPECT_NE(out.find(std::string(c.host_level) + " FullTextSearchService: FTS: a message"), std::string::npos)
        << out;
    // The exception's own text must appear at each level, not just for warnings and errors.
    EXPECT_NE(out.find("the detail of the failure"), std::string::npos) << out;
  }
  base::SetMinimumLogLevel(base::LogLevel::Information);
}

TEST(FullTextSearchService, AMissingExpansionDatabaseIsSaidOnce) {
  orv::testing::TempDir dir;
  const auto artifact = dir / "expansion-routed.db";
  // Creates an empty file. Its presence alone is enough to keep the notice from being logged,
  // though it holds no database.
  std::ofstream(artifact) << "";
  const struct {
    std::optional<std::filesystem::path> path;
    bool said;
  } cases[] = {{std::nullopt, true}, {dir / "none.db", true}, {artifact, false}};
  for (const auto& c : cases) {
    const std::string out = CapturedLog([&] {
      SearchExpansionService expansion(std::make_shared<fulltext::SeforimDbFtsRelatedFormExpander>(c.path));
      // An expander is handed out in all three cases, so callers get a usable pointer even when
      // the artifact is absent.
      EXPECT_TRUE(expansion.Expander());
    });
    EXPECT_EQ(out.find("Search-expansion artifact not installed — queries are searched unexpanded.") !=
                  std::string::npos,
              c.said)
        << out;
  }
}

TEST(FullTextSearchService, WithoutALibraryNothingIsSearchableAndNothingRuns) {
  orv::testing::TempDir dir;
  // The empty path stands for no configured library, and the null expander shows that the service
  // can be built without one.
  FullTextSearchService service("", dir / "FtsIndex", false, nullptr);
  const auto status = service.Status();
  EXPECT_TRUE(status.DbMissing);
  EXPECT_FALSE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  EXPECT_FALSE(service.Search("מים", 0, 10, false, 8).Ready);
  EXPECT_FALSE(service.LinesSearch("מים", {{1, 0, 10}}).Answered);
  EXPECT_TRUE(service.SnippetTexts({1}, {2}).empty());
  EXPECT_FALSE(service.IsBusy());
  EXPECT_FALSE(service.RebuildIfDbChanged());
  EXPECT_FALSE(service.ReleaseIdleResources());
  EXPECT_FALSE(service.LastBuildReason());
  // A reset runs in the background and finds nothing to build.
  service.ResetIndex();
  // ResetIndex returns before its work is done, so the checks that follow must wait until the
  // coordinator is no longer busy.
  EXPECT_TRUE(testing::Eventually([&] { return !service.IsBusy(); }, "the reset to end", 10ms));
  EXPECT_FALSE(service.Status().IsIndexing);
  EXPECT_FALSE(service.LastBuildReason());
  // Neither the status calls nor the reset may create the index folder when there is nothing to
  // index.
  EXPECT_FALSE(std::filesystem::exists(dir / "FtsIndex"));
  service.Shutdown();
}

// No starter runs here: the first status call makes the start decision.
TEST(FullTextSearchService, TheFirstStatusCallStartsTheBuild) {
  // Declared before the service and so destroyed after it, which keeps the folder in place while
  // the index files are still in use.
  orv::testing::TempDir dir;
  search::FtsLog::SetFolder(dir.path());
  const auto db = dir / "seforim.db";
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(db);
  fulltext::FtsCoordinatorOptions options;
  options.is_ready_to_index = [](const std::string&, std::string&) { return true; };
  options.background_priority = false;
  FullTextSearchService service(db.string(), dir / "FtsIndex", false, nullptr, options);
  // Reads the snapshot straight from the coordinator, because the service's Status would itself
  // start the build that this line expects not to be running.
  EXPECT_FALSE(service.Coordinator().Snapshot().IsIndexing);
  EXPECT_FALSE(service.LastBuildReason());

  auto status = service.Status();
  // Accepts either state: a library this small may be fully indexed before the snapshot is taken.
  EXPECT_TRUE(status.IsIndexing || status.IsReady);
  // The build reason must be there as soon as the first status call returns, without any polling.
  ASSERT_TRUE(service.LastBuildReason());
  ASSERT_TRUE(testing::Eventually(
      [&] {
        status = service.Status();
        return status.IsReady && !status.IsIndexing;
      },
      "the build", 20ms));
  EXPECT_TRUE(status.IsReady);
  EXPECT_FALSE(status.IsIndexing);
  // The finished index has to be on disk in the folder given to the constructor.
  EXPECT_TRUE(std::filesystem::exists(dir / "FtsIndex" / "lines.fts5.db"));
  service.Shutdown();
}

}  // namespace
}  // namespace orv::service
