#pragma once
// What is particular to the user the service works for: the settings tree (the current-user hive)
// and three of the user's folders. Initially the process user's; replaced as a whole (binding to
// another user, or a test) with Replace.
#include <filesystem>

#include "platform/settings_tree.h"

namespace orv::library {

struct UserProfileValues {
  std::filesystem::path SettingsRoot;  // the current user's settings tree root
  std::filesystem::path RoamingAppData;
  std::filesystem::path LocalAppData;
  std::filesystem::path Documents;
};

struct UserProfile {
  // The current user's settings tree.
  static platform::SettingsTree CurrentUserKey();
  static std::filesystem::path RoamingAppData();
  static std::filesystem::path LocalAppData();
  static std::filesystem::path Documents();

  // The process user's values, from the XDG folders of the environment.
  static UserProfileValues ForProcessUser();
  // Replaces all four values at once; readers see either the old set or the new one.
  static void Replace(UserProfileValues values);
};

}  // namespace orv::library
