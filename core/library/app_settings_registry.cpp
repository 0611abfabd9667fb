/*
 * Stores small settings as text under the current user's key, at a path built from application and
 * section. The named accessors all go through Get and Set, so even the on/off setting is kept as a
 * word. Reads turn failures into the default, while writes let them reach the caller.
 */
#include "core/library/app_settings_registry.h"

#include "core/library/user_profile.h"

namespace orv::library {

std::string AppSettingsRegistry::KeyPath(const std::string& application, const std::string& section) {
  return "Software\\VB and VBA Program Settings\\" + application + "\\" + section;
}

std::string AppSettingsRegistry::Get(const std::string& application, const std::string& section,
                                     const std::string& key, const std::string& default_value) {
  try {
    auto value = UserProfile::CurrentUserKey().Read(KeyPath(application, section), key);
    if (value) {
      if (auto text = value->Text()) return *text;
    }
  } catch (const std::exception&) {
  }
  return default_value;
}

void AppSettingsRegistry::Set(const std::string& application, const std::string& section, const std::string& key,
                              const std::string& value) {
  UserProfile::CurrentUserKey().Write(KeyPath(application, section), key, platform::SettingValue::String(value));
}

// The empty default means a folder never set and one stored as empty text look the same to the
// caller.
std::string AppSettingsRegistry::GetHebrewBooksLocalFolder() { return Get("Orvanel", "HebrewBooks", "LocalFolder", ""); }

void AppSettingsRegistry::SetHebrewBooksLocalFolder(const std::string& folder) {
  Set("Orvanel", "HebrewBooks", "LocalFolder", folder);
}

bool AppSettingsRegistry::GetTurnOffUpdates() {
  const std::string v = Get("Tamrisk", "UpdateChecker", "TurnOffUpdates", "False");
  // The length test keeps the index below in range and rejects near misses such as "True " with
  // five characters.
  if (v.size() != 4) return false;
  static constexpr char kTrue[] = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    // Only A to Z are folded, by arithmetic, so the result does not depend on the locale.
    const char c = v[i] >= 'A' && v[i] <= 'Z' ? static_cast<char>(v[i] - 'A' + 'a') : v[i];
    if (c != kTrue[i]) return false;
  }
  return true;
}

void AppSettingsRegistry::SetTurnOffUpdates(bool value) {
  Set("Tamrisk", "UpdateChecker", "TurnOffUpdates", value ? "True" : "False");
}

}  // namespace orv::library
