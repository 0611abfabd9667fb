#pragma once
// Starts the catalog index's first examination (and build) when the host starts, and shuts the
// coordinator down when the host stops, so the host waits for a running build to unwind before it
// stops the services started earlier.
#include <memory>

#include "base/log.h"
#include "service/catalog_toc_search_service.h"
#include "service/host.h"

namespace orv::service {

class CatalogTocIndexingStarter : public BackgroundService {
 public:
  explicit CatalogTocIndexingStarter(std::shared_ptr<CatalogTocSearchService> service) : service_(std::move(service)) {}
  std::string Name() const override { return "catalog-toc-indexing"; }
  // EnsureIndex, then waits for the stop and shuts the coordinator down.
  void Execute(std::stop_token stop) override;

 private:
  std::shared_ptr<CatalogTocSearchService> service_;
  base::Logger log_{"CatalogTocIndexingStarter"};
};

}  // namespace orv::service
