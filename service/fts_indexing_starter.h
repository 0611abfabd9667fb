#pragma once
// Makes the full-text index's start decision (and so starts or resumes its build) when the host starts, and shuts
// the coordinator down when the host stops, so the host waits for a running build to unwind before it stops the
// services started earlier.
#include <memory>

#include "base/log.h"
#include "service/full_text_search_service.h"
#include "service/host.h"

namespace orv::service {

class FtsIndexingStarter : public BackgroundService {
 public:
  explicit FtsIndexingStarter(std::shared_ptr<FullTextSearchService> service) : service_(std::move(service)) {}
  std::string Name() const override { return "fts-indexing"; }
  // EnsureIndexing, then waits for the stop and shuts the coordinator down.
  void Execute(std::stop_token stop) override;

 private:
  std::shared_ptr<FullTextSearchService> service_;
  base::Logger log_{"FtsIndexingStarter"};
};

}  // namespace orv::service
