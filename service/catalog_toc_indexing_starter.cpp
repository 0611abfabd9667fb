#include "service/catalog_toc_indexing_starter.h"

#include "base/cancel.h"

namespace orv::service {

void CatalogTocIndexingStarter::Execute(std::stop_token stop) {
  try {
    service_->Coordinator().EnsureIndex();
  } catch (const std::exception& e) {
    // The next search or status call examines the index again.
    log_.LogError(base::LogLevel::Error, e, "catalog TOC index: start failed");
  }
  base::WaitUntilStopped(stop);
  service_->Shutdown();
}

}  // namespace orv::service
