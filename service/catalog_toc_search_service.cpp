/*
 * Connects the host to the catalog index coordinator, which does the searching and building.
 * Construction fixes the library path and index folder, then hands the coordinator two callbacks:
 * one returns the path, the other sends its log lines through Forward to the host logger. Later
 * calls pass straight to that coordinator, which the service owns.
 */
#include "service/catalog_toc_search_service.h"

#include <algorithm>
#include <cctype>

#include "base/env.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "core/library/app_file_locator.h"
#include "core/library/seforim_db_path_resolver.h"

namespace orv::service {

namespace {
// Empty text counts as blank, as all_of is true for an empty range. The unsigned char parameter
// keeps bytes above 127, common in UTF-8, from reaching isspace as negative values, which is
// undefined.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}
}  // namespace

CatalogTocSearchService::CatalogTocSearchService()
    : CatalogTocSearchService(library::SeforimDbPathResolver::Resolve().Path, ResolveIndexPath().string()) {}

CatalogTocSearchService::CatalogTocSearchService(std::optional<std::string> db_path, std::string index_folder,
                                                 catalog::CatalogCoordinatorOptions options) {
  // The index library's lazily made statics are created here, on the composing thread, before any
  // request or build thread reaches them.
  catalog::SeforimDbCatalogIndex::WarmUp();
  // The path is fixed for the life of the service; a changed choice arrives through a restart.
  auto resolve = [db_path = std::move(db_path)] { return db_path; };
  // Captures this for log_, which is declared before coordinator_ and so destroyed after it; a
  // line logged during the coordinator's teardown still finds its logger.
  auto bridge = [this](catalog::CatalogIndexLogLevel level, const std::string& text, const std::exception* error) {
    Forward(log_, level, text, error);
  };
  coordinator_ = std::make_unique<catalog::SeforimDbCatalogIndexCoordinator>(std::move(resolve), std::move(index_folder),
                                                                             std::move(bridge), std::move(options));
}

std::filesystem::path CatalogTocSearchService::ResolveIndexPath() {
  const auto configured = base::GetEnv("CATALOG_TOC_INDEX_PATH");
  if (configured && !IsBlank(*configured)) return *configured;
  return library::AppFileLocator::DataRoot() / "CatalogTocIndex";
}

void CatalogTocSearchService::Forward(const base::Logger& logger, catalog::CatalogIndexLogLevel level,
                                      const std::string& text, const std::exception* error) {
  switch (level) {
    case catalog::CatalogIndexLogLevel::Warning:
      logger.Write(base::LogLevel::Warning, text, error);
      break;
    case catalog::CatalogIndexLogLevel::Error:
      logger.Write(base::LogLevel::Error, text, error);
      break;
    default:
      logger.Write(base::LogLevel::Information, text, nullptr);
      break;
  }
}

schema::CatalogTocSearchResult CatalogTocSearchService::Search(const std::string& query) {
  return coordinator_->SearchCore(query, std::nullopt, catalog::CatalogSearchSlot::Toc);
}

void CatalogTocSearchService::ReleaseIdleResources() {
  try {
    if (coordinator_->ReleaseIdleReader()) log_.Debug("catalog TOC index: released idle reader");
  } catch (const std::exception& e) {
    // Logged and not rethrown, so a failed release does not break off the caller's idle pass.
    log_.LogError(base::LogLevel::Warning, e, "catalog TOC index: idle reader release failed");
  }
}

}  // namespace orv::service
