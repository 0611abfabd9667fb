#include "platform/runtime_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/env.h"

namespace orv::platform {
namespace {

// A folder (not a link) of this user that nobody else may enter or change.
bool IsPrivateFolder(const std::filesystem::path& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> UserRuntimeLock::PrivateFolder() {
  const auto runtime = base::GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || (*runtime)[0] != '/') return std::nullopt;
  const std::filesystem::path base_folder(*runtime);
  if (!IsPrivateFolder(base_folder)) return std::nullopt;
  const std::filesystem::path folder = base_folder / "orvanel";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

UserRuntimeLock::UserRuntimeLock(const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path file = folder / std::string(name);
  fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

UserRuntimeLock::~UserRuntimeLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace orv::platform
