/*
 * Registers the operations that show, set, clear and pick the seforim library, the updates switch
 * and the reasons for the index builds. A change of library is not opened in the running process:
 * the choice is stored, the answer says Restarting, and a delayed stop is requested. Setting and
 * picking share one switch function and one form of answer. The handlers keep copies of the
 * collaborators they use, except the lifetime, which is held by reference and must outlive the
 * operation table.
 */
#include "service/host_control_ops.h"

#include "core/library/app_settings_registry.h"
#include "schema/host_control_records.h"
#include "service/dispatcher.h"

namespace orv::service {
namespace {

using library::SwitchOutcome;
using schema::DbPathResult;

const base::Logger& Log() {
  static const base::Logger log("HostControl");
  return log;
}

DbPathResult WithInstance() {
  DbPathResult r;
  r.InstanceId = Dispatcher::InstanceId();
  return r;
}

// Call only after SwitchOutcome::Switched: Exists is set here without looking at the file.
DbPathResult Switched(const std::string& path) {
  DbPathResult r = WithInstance();
  r.Path = path;
  r.IsCustom = r.Exists = r.Restarting = true;
  return r;
}

// The picker's title and its two filters, in the system's form (display NUL patterns ... NUL NUL).
constexpr const char* kPickTitle = "בחר קובץ מסד נתונים";
const std::string& PickFilter() {
  // Joined from std::string pieces because a plain literal would be cut at its first NUL. The last
  // NUL added closes the list after the one that ends "*.*".
  static const std::string filter = std::string("מסד נתונים (*.db;*.sqlite;*.sqlite3)") + '\0' +
                                    "*.db;*.sqlite;*.sqlite3" + '\0' + "כל הקבצים (*.*)" + '\0' + "*.*" + '\0' +
                                    '\0';
  return filter;
}

}  // namespace

void RegisterHostControlOps(OperationTable& ops, HostControlCollaborators c) {
  // A front end starts the service again, which then opens the newly chosen library.
  auto restart_soon = [&lifetime = c.lifetime, delay = c.restart_delay](const char* op) {
    // With "setSeforimDbPath" the logged reason reads "the library choice changed
    // (setSeforimDbPath); restarting to open it".
    lifetime.RequestStopAfter(delay, std::string("the library choice changed (") + op + "); restarting to open it");
  };
  auto switch_library = [switcher = c.switcher](const std::string& path) {
    // Both callbacks only log. A failure to carry the settings over is a warning and does not by
    // itself change the outcome handled by the callers.
    return switcher->SwitchTo(
        path,
        [](const std::string& source, const std::string& target) {
          Log().Info("Copied user settings {Source} -> {Destination}", fmt::arg("Source", source),
                     fmt::arg("Destination", target));
        },
        [](const std::exception& e) {
          Log().LogError(base::LogLevel::Warning, e, "Could not carry user settings over to the new library");
        });
  };

  ops.NoArgs("getSeforimDbPath", [seforim_db = c.seforim_db] {
    DbPathResult r = WithInstance();
    const auto path = SeforimDbLocator::Resolve();
    // 0 becomes Readable and 1 ReadBusy; any other value leaves both false. Without a path or a
    // database object the state is 2 and no read is tried.
    const std::int32_t read_state = path && seforim_db ? seforim_db->CheckRead() : 2;
    r.Path = path.value_or("");
    r.IsCustom = SeforimDbLocator::IsCustom();
    r.Exists = path.has_value();
    r.UpdateInterrupted = library::SeforimDbLibrarySwitcher::IsUpdateInterrupted(path);
    r.Readable = read_state == 0;
    r.ReadBusy = read_state == 1;
    return r;
  });

  ops.Unary<schema::DbPathArgs>("setSeforimDbPath",
                                [switch_library, restart_soon](const schema::DbPathArgs& a, std::stop_token) {
                                  // The normalized form is used for the switch and for the answer,
                                  // so the client sees the path that was really tried.
                                  const std::string path = library::SeforimDbLibrarySwitcher::NormalizePath(a.Path);
                                  DbPathResult r = WithInstance();
                                  // The refusals return before restart_soon, so a bad path leaves
                                  // the service running. Only "file not found" sends the path back
                                  // with the error.
                                  switch (switch_library(path)) {
                                    case SwitchOutcome::EmptyPath:
                                      r.Error = "empty path";
                                      return r;
                                    case SwitchOutcome::InvalidPath:
                                      r.Error = "invalid path";
                                      return r;
                                    case SwitchOutcome::FileNotFound:
                                      r.Path = path;
                                      r.Error = "file not found";
                                      return r;
                                    case SwitchOutcome::Switched:
                                      break;
                                  }
                                  restart_soon("setSeforimDbPath");
                                  return Switched(path);
                                });

  ops.NoArgs("clearSeforimDbPath", [restart_soon] {
    SeforimDbLocator::ClearRegistryPath();
    // Resolved after the registry choice is cleared, so the answer names the library found without
    // it. There may be none: Path is then empty and Exists false, and the restart still follows.
    const auto path = SeforimDbLocator::Resolve();
    restart_soon("clearSeforimDbPath");
    DbPathResult r = WithInstance();
    r.Path = path.value_or("");
    r.IsCustom = false;
    r.Exists = path.has_value();
    r.Restarting = true;
    return r;
  });

  ops.NoArgs("pickSeforimDbPath", [picker = c.picker, switch_library, restart_soon] {
    std::optional<std::string> picked;
    try {
      picked = picker->PickAsync(PickFilter(), kPickTitle, "");
    } catch (const platform::NoFilePickerAvailable&) {
      // Rethrown with the operation's name, so that the caller's error tells which request failed.
      throw std::runtime_error("pickSeforimDbPath: no file picker available");
    }
    DbPathResult r = WithInstance();
    // No choice is a cancel, not an error, and neither switches nor restarts.
    if (!picked) {
      r.Cancelled = true;
      return r;
    }
    if (switch_library(*picked) == SwitchOutcome::Switched) {
      restart_soon("pickSeforimDbPath");
      return Switched(*picked);
    }
    // Every outcome other than Switched gets this one text, unlike in setSeforimDbPath, which
    // tells them apart.
    r.Path = *picked;
    r.Error = "file not found";
    return r;
  });

  ops.NoArgs("getTurnOffUpdates", [] { return schema::BoolResult{library::AppSettingsRegistry::GetTurnOffUpdates()}; });
  ops.Unary<schema::BoolArg>("setTurnOffUpdates", [](const schema::BoolArg& a, std::stop_token) {
    library::AppSettingsRegistry::SetTurnOffUpdates(a.Value);
    // Answers with the value read back, not with the argument, so the client sees what is actually
    // stored.
    return schema::BoolResult{library::AppSettingsRegistry::GetTurnOffUpdates()};
  });

  ops.NoArgs("indexBuildReasons", [full_text = c.full_text, catalog = c.catalog, local_files = c.local_files] {
    // Each index is asked in turn, so the answer is not a snapshot of a single moment.
    schema::IndexBuildReasons r;
    r.FullTextSearch = full_text->LastBuildReason();
    r.CatalogToc = catalog->LastBuildReason();
    r.LocalFiles = local_files->LastBuildReason();
    return r;
  });
}

}  // namespace orv::service
