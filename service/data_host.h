#pragma once
// The composition root: builds the data host's singletons and background services in their order.
#include <memory>
#include <string>
#include <vector>

#include "service/host.h"

namespace orv::service {

struct DataHostOptions {
  bool service_mode = false;  // no HTTP host in service mode
};

// Promotes a staged library database, then builds (but does not start) the data host.
std::unique_ptr<Host> BuildDataHost(const std::vector<std::string>& args, const DataHostOptions& options);

}  // namespace orv::service
