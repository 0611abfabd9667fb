/*
 * Checks the facade without a built index: how the index folder is chosen, which log lines carry
 * their error, and what is answered when no library exists. The first two use static functions
 * alone; the last constructs a service on a temporary folder.
 */
#include "service/catalog_toc_search_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/library/app_file_locator.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

TEST(CatalogTocSearchService, TheIndexFolderComesFromTheEnvironmentUnlessBlank) {
  const auto fallback = library::AppFileLocator::DataRoot() / "CatalogTocIndex";
  const struct {
    // nullptr stands for an unset variable, which setenv cannot express; the empty string is a
    // variable that is set but blank.
    const char* value;
    std::filesystem::path expected;
  } cases[] = {{nullptr, fallback}, {"   ", fallback}, {"", fallback}, {"/srv/catalog", "/srv/catalog"}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("CATALOG_TOC_INDEX_PATH", c.value, 1);
    } else {
      ::unsetenv("CATALOG_TOC_INDEX_PATH");
    }
    EXPECT_EQ(CatalogTocSearchService::ResolveIndexPath(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("CATALOG_TOC_INDEX_PATH");
}

TEST(CatalogTocSearchService, InformationGoesOutWithoutItsErrorWarningsAndErrorsWithIt) {
  const base::Logger logger("CatalogTocSearchService");
  const std::runtime_error error("catalog: the detail of the failure");
  const struct {
    catalog::CatalogIndexLogLevel level;
    bool error_shown;
  } cases[] = {{catalog::CatalogIndexLogLevel::Information, false},
               {catalog::CatalogIndexLogLevel::Warning, true},
               {catalog::CatalogIndexLogLevel::Error, true}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    // The error is passed at all three levels, so its absence from the Information line is
    // Forward's doing.
    CatalogTocSearchService::Forward(logger, c.level, "catalog TOC index: a message", &error);
    // Pushes out text still in the stdio buffer before the capture is read.
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("catalog TOC index: a message"), std::string::npos) << out;
    EXPECT_EQ(out.find("the detail of the failure") != std::string::npos, c.error_shown) << out;
  }
}

TEST(CatalogTocSearchService, WithoutALibraryTheFacadeAnswersMissingAndIsNeverBusy) {
  orv::testing::TempDir dir;
  // nullopt means no library path, so no environment or user setting decides the outcome.
  CatalogTocSearchService service(std::nullopt, (dir / "CatalogTocIndex").string());
  EXPECT_TRUE(service.Status().DbMissing);
  EXPECT_TRUE(service.Search("בראשית").DbMissing);
  EXPECT_FALSE(service.Indexing());
  EXPECT_FALSE(service.RebuildIfDbChanged());
  EXPECT_FALSE(service.LastBuildReason());
  EXPECT_EQ(service.DescribeResidentState(), "no index open");
  // With no index open, release and shutdown must simply return.
  service.ReleaseIdleResources();
  service.Shutdown();
}

}  // namespace
}  // namespace orv::service
