#include "service/fts_indexing_starter.h"

#include <condition_variable>
#include <mutex>

namespace orv::service {

void FtsIndexingStarter::Execute(std::stop_token stop) {
  try {
    service_->Coordinator().EnsureIndexing();
  } catch (const std::exception& e) {
    // The next status call, search or retry makes the decision again.
    log_.LogError(base::LogLevel::Error, e, "FTS index: start failed");
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
  service_->Shutdown();
}

}  // namespace orv::service
