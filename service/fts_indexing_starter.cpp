#include "service/fts_indexing_starter.h"

#include "base/cancel.h"

namespace orv::service {

void FtsIndexingStarter::Execute(std::stop_token stop) {
  try {
    service_->Coordinator().EnsureIndexing();
  } catch (const std::exception& e) {
    // The next status call, search or retry makes the decision again.
    log_.LogError(base::LogLevel::Error, e, "FTS index: start failed");
  }
  base::WaitUntilStopped(stop);
  service_->Shutdown();
}

}  // namespace orv::service
