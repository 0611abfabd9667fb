/*
 * Opens a lock file and takes an exclusive flock on it without waiting; fd_ is -1 when either step
 * fails, and closing the descriptor releases the lock.
 */
#include "platform/runtime_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace orv::platform {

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
