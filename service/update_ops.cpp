/*
 * Answers update requests by combining what the updater finds on the machine with the outcome of
 * the current call. A check may download an installer, after which the status is read afresh;
 * installing verifies that file again and hands it to the launcher. Expected refusals and failures
 * travel inside the result record, so the client still receives a status it can show.
 */
#include "service/update_ops.h"

#include "base/cancel.h"
#include "core/library/app_settings_registry.h"
#include "schema/local_file_records.h"
#include "service/user_session_process.h"

namespace orv::service {

// Version is filled only together with Ready. An unknown installed version becomes an empty
// string.
schema::UpdateStatusResult ReadUpdateStatus() {
  schema::UpdateStatusResult status;
  if (auto ready = Updater::ReadyInstaller()) {
    status.Ready = true;
    status.Version = ready->Version;
  }
  status.InstalledVersion = Updater::InstalledVersion().value_or("");
  return status;
}

void RegisterUpdateOps(OperationTable& ops, std::shared_ptr<Updater> updater, UpdateOpsOptions options) {
  // The defaults must be filled in before the handlers are registered, since those capture copies.
  if (!options.launch) options.launch = [](const std::filesystem::path& p) { UserSessionProcess::Launch(p); };
  auto log = std::make_shared<const base::LogCallback>(options.log ? options.log : base::Logger("Updater").AsCallback());
  const bool service_mode = options.service_mode;

  ops.NoArgs("getUpdateStatus", [] { return ReadUpdateStatus(); });

  ops.Add("checkForUpdateNow", [updater, log, service_mode](const schema::RpcRequest&, std::stop_token cancel) {
    schema::UpdateStatusResult status;
    // The mode is tested before the setting, so a console copy gives its own reason whatever the
    // setting says. The setting is read on each call and takes effect without a new registration.
    if (!service_mode) {
      status = ReadUpdateStatus();
      status.CheckError = "updates are checked only by the installed service";
    } else if (library::AppSettingsRegistry::GetTurnOffUpdates()) {
      status = ReadUpdateStatus();
      status.CheckError = "automatic updates are turned off";
    } else {
      try {
        (void)updater->FindOrDownloadNewerInstallerAsync(cancel);
      } catch (const base::OperationCancelled&) {
        // Cancellation must leave the handler as an exception; otherwise it would be reported as a
        // failed check.
        throw;
      } catch (const std::exception& e) {
        (*log)(base::LogLevel::Warning, "Update check (on demand) failed", &e);
        // Read again even after a failure, so an installer that was already ready is still
        // reported beside the error.
        status = ReadUpdateStatus();
        status.CheckError = e.what();
        return schema::RpcResponse::OkWithFailure(schema::MsgPack::Ser(status), "checkForUpdateNow", e);
      }
      status = ReadUpdateStatus();
    }
    return schema::RpcResponse::Ok(schema::MsgPack::Ser(status));
  });

  ops.NoArgs("installUpdate", [log, launch = options.launch] {
    schema::OpenInDefaultAppResult result;
    std::optional<ReadyUpdate> ready;
    try {
      // Checked against the published digest once more: this is the file that will run.
      ready = Updater::VerifiedReadyInstaller();
    } catch (const std::exception& e) {
      (*log)(base::LogLevel::Warning, "Update install refused", &e);
      result.Error = e.what();
      return result;
    }
    if (!ready) {
      result.Error = "no update is ready";
      return result;
    }
    try {
      launch(ready->Installer);
      // Set only once the launcher has returned without throwing. It says that the installer was
      // started, not that it finished.
      result.Ok = true;
    } catch (const std::exception& e) {
      // Telling the front end that nothing started beats a success that did not happen.
      (*log)(base::LogLevel::Warning, "Update installer could not be started", &e);
      result.Error = e.what();
    }
    return result;
  });

  ops.AddStream("updateProgressStream",
                [updater](const schema::RpcRequest&, const EmitFn& emit, std::stop_token cancel) {
                  updater->StreamProgressAsync(
                      [&emit](const schema::UpdateProgressFrame& frame) {
                        emit(schema::RpcResponse::Ok(schema::MsgPack::Ser(frame)));
                      },
                      cancel);
                });
}

}  // namespace orv::service
