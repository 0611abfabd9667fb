#pragma once
// Warms the local files index up 30 seconds after the host starts, so that the first requests and the other
// index builds go first; a host that stops sooner never starts it. The wait reads the injected clock.
#include <chrono>
#include <memory>

#include "base/clock.h"
#include "service/host.h"
#include "service/local_file_index_service.h"

namespace orv::service {

class LocalFileIndexingStarter : public BackgroundService {
 public:
  static constexpr std::chrono::seconds kDelay{30};

  LocalFileIndexingStarter(std::shared_ptr<LocalFileIndexService> service,
                           std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>())
      : service_(std::move(service)), clock_(std::move(clock)) {}
  std::string Name() const override { return "local-file-indexing"; }
  // Waits out the delay (ended early by the stop), warms the index up, then waits for the stop.
  void Execute(std::stop_token stop) override;

 private:
  std::shared_ptr<LocalFileIndexService> service_;
  std::shared_ptr<base::Clock> clock_;
};

}  // namespace orv::service
