#pragma once
// Runs a background service that is also a singleton of the host, so the dispatcher, the HTTP host
// and the host's start and stop all work on the one instance.
#include <memory>

#include "service/host.h"

namespace orv::service {

class SharedBackgroundService : public BackgroundService {
 public:
  explicit SharedBackgroundService(std::shared_ptr<BackgroundService> service) : service_(std::move(service)) {}
  std::string Name() const override { return service_->Name(); }
  void Execute(std::stop_token stop) override { service_->Execute(stop); }

 private:
  std::shared_ptr<BackgroundService> service_;
};

}  // namespace orv::service
