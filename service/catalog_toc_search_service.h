#pragma once
// The service's facade over the catalog index coordinator: it picks the index folder
// (CATALOG_TOC_INDEX_PATH, else "CatalogTocIndex" under the data root), resolves the library once,
// bridges the coordinator's log to the host logger and forwards the operations' calls. It is also what
// owner tracking, the idle trimmer, diagnostics and the database change watcher see of the catalog.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "core/catalog/seforim_db_catalog_index_coordinator.h"
#include "schema/catalog_records.h"
#include "service/index_coordinators.h"

namespace orv::service {

class CatalogTocSearchService : public CatalogIndexCoordinator {
 public:
  // Resolves the library once (SeforimDbPathResolver) and uses ResolveIndexPath().
  CatalogTocSearchService();
  CatalogTocSearchService(std::optional<std::string> db_path, std::string index_folder,
                          catalog::CatalogCoordinatorOptions options = {});

  // CATALOG_TOC_INDEX_PATH when set and not blank, else DataRoot / "CatalogTocIndex".
  static std::filesystem::path ResolveIndexPath();
  // The core levels as host levels; the error goes along only with warnings and errors.
  static void Forward(const base::Logger& logger, catalog::CatalogIndexLogLevel level,
                      const std::string& text, const std::exception* error);

  catalog::SeforimDbCatalogIndexCoordinator& Coordinator() { return *coordinator_; }

  schema::CatalogTocStatus Status() { return coordinator_->Status(); }
  schema::CatalogTocSearchResult Search(const std::string& query);
  schema::CatalogTitleSearchResult SearchTitles(const std::string& query) { return coordinator_->SearchTitles(query); }
  // Starts the reset and returns at once.
  void ResetIndex() { coordinator_->ResetIndex(); }
  void Shutdown() { coordinator_->Shutdown(); }

  // CatalogIndexCoordinator
  bool Indexing() const override { return coordinator_->Indexing(); }
  bool RebuildIfDbChanged() override { return coordinator_->RebuildIfDbChanged(); }
  void ReleaseIdleResources() override;
  std::optional<schema::IndexBuildReason> LastBuildReason() const override { return coordinator_->LastBuildReason(); }
  std::string DescribeResidentState() const override { return coordinator_->DescribeResidentState(); }

 private:
  base::Logger log_{"CatalogTocSearchService"};
  std::unique_ptr<catalog::SeforimDbCatalogIndexCoordinator> coordinator_;
};

}  // namespace orv::service
