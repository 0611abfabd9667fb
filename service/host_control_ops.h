#pragma once
// Host-control operations on the library choice ("getSeforimDbPath", "setSeforimDbPath",
// "clearSeforimDbPath", "pickSeforimDbPath"), the product update switch ("getTurnOffUpdates",
// "setTurnOffUpdates") and the index build causes ("indexBuildReasons"). A changed choice restarts
// the service 400 ms after the answer, so the next start opens the new library.
#include <chrono>
#include <memory>

#include "core/library/seforim_db_library_switcher.h"
#include "platform/file_picker.h"
#include "service/host.h"
#include "service/index_coordinators.h"
#include "service/operation_table.h"
#include "service/seforim_db_service.h"

namespace orv::service {

struct HostControlCollaborators {
  ApplicationLifetime& lifetime;
  std::shared_ptr<SeforimDbService> seforim_db;
  std::shared_ptr<const library::SeforimDbLibrarySwitcher> switcher;
  std::shared_ptr<const platform::NativeFilePicker> picker;
  std::shared_ptr<FullTextIndexCoordinator> full_text;
  std::shared_ptr<CatalogIndexCoordinator> catalog;
  std::shared_ptr<LocalFileIndexCoordinator> local_files;
  std::chrono::milliseconds restart_delay{400};
};

void RegisterHostControlOps(OperationTable& ops, HostControlCollaborators c);

}  // namespace orv::service
