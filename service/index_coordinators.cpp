/*
 * Stands in for the updater: a check request only writes a debug line.
 */
#include "service/index_coordinators.h"

#include "base/log.h"

namespace orv::service {

void NotBuiltUpdater::RequestCheck() {
  static const base::Logger log("Updater");
  log.Debug("update check requested, but the updater is not built");
}

}  // namespace orv::service
