#include "service/catalog_toc_indexing_starter.h"

#include <condition_variable>
#include <mutex>

namespace orv::service {

void CatalogTocIndexingStarter::Execute(std::stop_token stop) {
  try {
    service_->Coordinator().EnsureIndex();
  } catch (const std::exception& e) {
    // The next search or status call examines the index again.
    log_.LogError(base::LogLevel::Error, e, "catalog TOC index: start failed");
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
  service_->Shutdown();
}

}  // namespace orv::service
