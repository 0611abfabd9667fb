/*
 * Stands in for a background service, logging its name instead of working.
 */
#include "service/shared_background_service.h"

#include "base/log.h"

namespace orv::service {

// Returns at once, so the stop token goes unused.
void NotBuiltBackgroundService::Execute(std::stop_token) {
  static const base::Logger log("Host");
  log.Debug("{Service}: not built; nothing to run", fmt::arg("Service", name_));
}

}  // namespace orv::service
