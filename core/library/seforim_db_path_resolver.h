#pragma once
// Which seforim database the service uses: the user's saved choice (setting Orvanel/Database/Path)
// when its file exists, else the first existing default location. Nothing is cached.
#include <optional>
#include <string>
#include <vector>

namespace orv::library {

struct SeforimDbLocation {
  std::optional<std::string> Path;
  bool IsUserChoice = false;
};

struct SeforimDbPathResolver {
  // The data-folder name of the second seforim reader application under RoamingAppData.
  static constexpr const char* kSecondReaderDataFolder = "org.seforimreader.desktop";

  static SeforimDbLocation Resolve();
  // A saved path exists and names an existing file.
  static bool HasUserChoice();
  // The saved path, or nothing when the setting is missing, empty or white space.
  static std::optional<std::string> GetSavedPath();
  static void SavePath(const std::string& path);
  static void ClearSavedPath();
  static std::vector<std::string> DefaultLocations();
  // A regular file (or a link to one) is at the path; false on any failure and for a path holding a NUL.
  static bool FileExists(const std::string& path);
};

}  // namespace orv::library
