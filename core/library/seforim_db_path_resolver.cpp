/*
 * Finds the seforim database file and keeps the user's saved choice in the settings. Resolve tries
 * the saved path first and then the default locations in their listed order, reading settings and
 * disk anew on each call.
 */
#include "core/library/seforim_db_path_resolver.h"

#include <cctype>
#include <filesystem>

#include "base/ascii_text.h"
#include "core/library/app_settings_registry.h"
#include "core/library/user_profile.h"

namespace orv::library {
std::optional<std::string> SeforimDbPathResolver::GetSavedPath() {
  std::string saved = AppSettingsRegistry::Get("Orvanel", "Database", "Path", "");
  if (base::IsBlank(saved)) return std::nullopt;
  return saved;
}

void SeforimDbPathResolver::SavePath(const std::string& path) { AppSettingsRegistry::Set("Orvanel", "Database", "Path", path); }

// Writes an empty value and leaves the setting in place; GetSavedPath reads a blank value as no
// choice.
void SeforimDbPathResolver::ClearSavedPath() { AppSettingsRegistry::Set("Orvanel", "Database", "Path", ""); }

std::vector<std::string> SeforimDbPathResolver::DefaultLocations() {
  const auto roaming = UserProfile::RoamingAppData();
  return {
      (roaming / "zodizar" / "books" / "seforim.db").string(),
      (roaming / kSecondReaderDataFolder / "databases" / "seforim.db").string(),
      (UserProfile::LocalAppData() / "Tamrisk" / "books" / "seforim.db").string(),
  };
}

bool SeforimDbPathResolver::FileExists(const std::string& path) {
  // A NUL would cut the name short for the system, which would then look at another file.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  // The overload with an error code returns false on failure, where the other one would throw.
  return std::filesystem::is_regular_file(path, ec);
}

bool SeforimDbPathResolver::HasUserChoice() {
  auto saved = GetSavedPath();
  return saved && FileExists(*saved);
}

SeforimDbLocation SeforimDbPathResolver::Resolve() {
  if (auto saved = GetSavedPath(); saved && FileExists(*saved)) return {*saved, true};
  // List order is priority: the first location with a file wins, even when a later one has a file
  // too.
  for (const auto& candidate : DefaultLocations()) {
    if (FileExists(candidate)) return {candidate, false};
  }
  return {std::nullopt, false};
}

}  // namespace orv::library
