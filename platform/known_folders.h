#pragma once
// Per-user folders as the freedesktop.org base-directory rules define them, standing in for the
// platform's known folders: RoamingAppData → $XDG_CONFIG_HOME, LocalAppData → $XDG_DATA_HOME,
// Documents → the XDG documents folder. Values come from the process environment.
#include <filesystem>

namespace orv::platform {

struct KnownFolders {
  // $HOME, else the passwd entry's home folder of the effective user.
  static std::filesystem::path Home();
  // $XDG_DATA_HOME when set and absolute, else ~/.local/share.
  static std::filesystem::path LocalAppData();
  // $XDG_CONFIG_HOME when set and absolute, else ~/.config.
  static std::filesystem::path RoamingAppData();
  // XDG_DOCUMENTS_DIR from the environment or user-dirs.dirs, else ~/Documents.
  static std::filesystem::path Documents();
};

}  // namespace orv::platform
