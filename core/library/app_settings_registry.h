#pragma once
// String settings under the current user's settings tree, key
// "Software\VB and VBA Program Settings\<application>\<section>", one value per setting.
#include <string>

namespace orv::library {

struct AppSettingsRegistry {
  // The setting when it exists as a string value (sz or expand_sz), else the default; never throws.
  static std::string Get(const std::string& application, const std::string& section, const std::string& key,
                         const std::string& default_value);
  // Writes the setting as a string value; failures pass on.
  static void Set(const std::string& application, const std::string& section, const std::string& key,
                  const std::string& value);

  static std::string GetHebrewBooksLocalFolder();
  static void SetHebrewBooksLocalFolder(const std::string& folder);
  // "True" in any letter case reads as true; anything else (or nothing) as false.
  static bool GetTurnOffUpdates();
  static void SetTurnOffUpdates(bool value);

  static std::string KeyPath(const std::string& application, const std::string& section);
};

}  // namespace orv::library
