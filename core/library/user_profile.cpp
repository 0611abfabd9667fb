/*
 * Answers where the service's user keeps settings and files, from one process-wide set of values.
 * A getter takes a shared_ptr snapshot from Values and copies one member out of it, so a Replace
 * in between cannot pull the set away. Two getter calls can still see different sets.
 */
#include "core/library/user_profile.h"

#include <memory>
#include <mutex>

#include "platform/known_folders.h"

namespace orv::library {
namespace {

// The current values; set on first use, replaced as a whole. mu guards the pointer only.
std::mutex mu;
std::shared_ptr<const UserProfileValues>& Current() {
  static auto* current = new std::shared_ptr<const UserProfileValues>();
  return *current;
}

std::shared_ptr<const UserProfileValues> Values() {
  std::lock_guard lock(mu);
  auto& c = Current();
  // Built with mu held, so two first callers cannot both build it. After an earlier Replace the
  // process user's folders are not asked for here.
  if (!c) c = std::make_shared<const UserProfileValues>(UserProfile::ForProcessUser());
  return c;
}

}  // namespace

UserProfileValues UserProfile::ForProcessUser() {
  UserProfileValues v;
  v.RoamingAppData = platform::KnownFolders::RoamingAppData();
  v.LocalAppData = platform::KnownFolders::LocalAppData();
  v.Documents = platform::KnownFolders::Documents();
  v.SettingsRoot = v.RoamingAppData / "orvanel" / "registry";
  return v;
}

void UserProfile::Replace(UserProfileValues values) {
  auto next = std::make_shared<const UserProfileValues>(std::move(values));
  std::lock_guard lock(mu);
  Current() = std::move(next);
}

platform::SettingsTree UserProfile::CurrentUserKey() { return platform::SettingsTree(Values()->SettingsRoot); }
std::filesystem::path UserProfile::RoamingAppData() { return Values()->RoamingAppData; }
std::filesystem::path UserProfile::LocalAppData() { return Values()->LocalAppData; }
std::filesystem::path UserProfile::Documents() { return Values()->Documents; }

}  // namespace orv::library
