#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/env.h"
#include "platform/known_folders.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// A folder (not a link) of this user that nobody else may enter or change.
bool IsPrivateFolder(const fs::path& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// A folder that only this user or root may change: nobody else can make or replace a name in it.
bool IsSafeParent(const fs::path& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
         (st.st_mode & 022) == 0;
}

// Makes the folder 0700 when missing; true when it is then a private folder of this user below a safe parent.
bool MakePrivateFolder(const fs::path& folder) {
  if (!IsSafeParent(folder.parent_path())) return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

std::optional<fs::path> RuntimeBase() {
  const auto runtime = base::GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || (*runtime)[0] != '/') return std::nullopt;
  const fs::path folder(*runtime);
  if (!IsPrivateFolder(folder)) return std::nullopt;
  return folder;
}

fs::path CacheHome() {
  const auto cache = base::GetEnv("XDG_CACHE_HOME");
  if (cache && !cache->empty() && (*cache)[0] == '/') return *cache;
  return KnownFolders::Home() / ".cache";
}

}  // namespace

std::optional<fs::path> UserRuntimeFolder() {
  if (const auto runtime = RuntimeBase()) {
    const fs::path folder = *runtime / "orvanel";
    if (MakePrivateFolder(folder)) return folder;
    return std::nullopt;
  }
  // No runtime folder of the session (a login without one, a service manager's job): a folder of the user's own
  // cache, never the shared temporary folder, where any user could make the name first.
  const fs::path cache = CacheHome();
  if (!IsSafeParent(cache.parent_path())) return std::nullopt;
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  const fs::path product = cache / "orvanel";
  if (!MakePrivateFolder(product)) return std::nullopt;
  const fs::path folder = product / "run";
  if (!MakePrivateFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> ExistingUserRuntimeFolder() {
  const fs::path folder = RuntimeBase() ? *RuntimeBase() / "orvanel" : CacheHome() / "orvanel" / "run";
  if (!IsPrivateFolder(folder) || !IsSafeParent(folder.parent_path())) return std::nullopt;
  return folder;
}

bool IsServiceRuntimeFolder(const fs::path& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
         IsSafeParent(folder.parent_path());
}

std::optional<fs::path> MakeServiceRuntimeFolder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0755) == 0) {
    chmod(folder.c_str(), 0755);  // whatever the umask: every user reaches the socket in it
  } else if (errno != EEXIST) {
    return std::nullopt;
  }
  if (!IsServiceRuntimeFolder(folder)) return std::nullopt;
  return folder;
}

}  // namespace orv::platform
