/*
 * Collects the places where the current user's data lies and closes them to other users.
 * CurrentUserDataPlaces finds the paths, SecureUserData goes through them, and Tighten handles and
 * logs one path at a time. Problems are logged, not returned to the caller.
 */
#include "service/user_data_privacy.h"

#include <fmt/format.h>

#include "core/library/app_file_locator.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/user_annotation_store.h"
#include "platform/private_files.h"
#include "platform/settings_tree.h"

namespace orv::service {
namespace {

// Logs only when MakePrivate reports an earlier mode, written as four octal digits such as 0644.
void Tighten(const std::filesystem::path& path, const char* what, const base::Logger& log) {
  if (const auto was = platform::MakePrivate(path)) {
    log.Info("{What} {Path} was open to other users (mode {Mode}); it is this user's alone now",
             fmt::arg("What", what), fmt::arg("Path", path.string()), fmt::arg("Mode", fmt::format("{:04o}", *was)));
  }
}

}  // namespace

UserDataPlaces CurrentUserDataPlaces() {
  UserDataPlaces places;
  places.data_root = library::AppFileLocator::DataRoot();
  places.settings_folder = platform::SettingsTree::ForCurrentUser().Root().parent_path();
  // A library that cannot be resolved leaves annotations_path unset, and the other two places are
  // still secured.
  try {
    const auto library_path = library::SeforimDbPathResolver::Resolve().Path;
    if (library_path && !library_path->empty()) {
      places.annotations_path = library::UserAnnotationStore::DeriveDatabasePath(*library_path);
    }
  } catch (const std::exception&) {
    // No library folder: no annotations to look after.
  }
  return places;
}

void SecureUserData(const UserDataPlaces& places, const base::Logger& log) {
  // A failure to create the folder is not examined here, because the write check below reports it
  // with a reason.
  std::error_code ec;
  std::filesystem::create_directories(places.data_root, ec);  // 0700 under the service's umask
  Tighten(places.data_root, "Data root", log);
  if (const auto problem = platform::WriteProblem(places.data_root)) {
    log.Error("Data root {Path} cannot be written ({Reason}): indexes, caches and downloads will fail",
              fmt::arg("Path", places.data_root.string()), fmt::arg("Reason", *problem));
  }
  Tighten(places.settings_folder, "Settings folder", log);
  if (places.annotations_path) {
    const std::filesystem::path db(*places.annotations_path);
    Tighten(db.parent_path(), "Annotations folder", log);
    // The empty suffix is the database itself; the others are SQLite's side files, which can hold
    // the same notes.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      Tighten(db.string() + suffix, "Annotations file", log);
    }
  }
}

}  // namespace orv::service
