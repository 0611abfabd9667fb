#pragma once
// At the data host's start: the folders that hold the user's own data (the data root, the settings tree, the
// annotations beside the library) are that user's alone. A folder or file found open to other users is made
// 0700 / 0600 and logged; a data root that cannot be written is logged, since every index and cache fails then.
#include <filesystem>
#include <optional>
#include <string>

#include "base/log.h"

namespace orv::service {

struct UserDataPlaces {
  std::filesystem::path data_root;
  std::filesystem::path settings_folder;        // $XDG_CONFIG_HOME/orvanel
  std::optional<std::string> annotations_path;  // Settings/user_settings.db beside the library, when one is chosen
};

// The places of the current process user.
UserDataPlaces CurrentUserDataPlaces();
void SecureUserData(const UserDataPlaces& places, const base::Logger& log);

}  // namespace orv::service
