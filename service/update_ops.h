#pragma once
// The product update operations: "getUpdateStatus", "checkForUpdateNow", "installUpdate" and the
// stream "updateProgressStream".
#include <filesystem>
#include <functional>
#include <memory>

#include "schema/update_records.h"
#include "service/operation_table.h"
#include "service/updater.h"

namespace orv::service {

struct UpdateOpsOptions {
  bool service_mode = false;
  // Starts the verified installer as the user (UserSessionProcess::Launch when empty).
  std::function<void(const std::filesystem::path&)> launch;
  base::LogCallback log;  // the host logger when empty
};

// The ready installer and the installed version, as "getUpdateStatus" answers them.
schema::UpdateStatusResult ReadUpdateStatus();

void RegisterUpdateOps(OperationTable& ops, std::shared_ptr<Updater> updater, UpdateOpsOptions options);

}  // namespace orv::service
