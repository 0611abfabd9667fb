/*
 * Takes an exclusive flock on a file in the data root and keeps its descriptor for the object's
 * life; when the lock is refused, only the holder's text is kept.
 */
#include "service/data_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

namespace orv::service {

DataRootLock::DataRootLock(const std::filesystem::path& data_root, const std::string& pipe) {
  std::error_code ec;
  std::filesystem::create_directories(data_root, ec);  // 0700 under the process's umask
  const std::filesystem::path file = data_root / kFileName;
  base::UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return;
  // LOCK_NB makes the call return at once when the lock is taken, instead of waiting for the other
  // process to end.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    char text[512];
    const ssize_t n = pread(fd.Get(), text, sizeof text - 1, 0);
    holder_ = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    while (!holder_.empty() && (holder_.back() == '\n' || holder_.back() == '\0')) holder_.pop_back();
    if (holder_.empty()) holder_ = "a copy that is starting";  // it has not written its name yet
    return;
  }
  const std::string holder = "pid " + std::to_string(getpid()) + ", pipe " + pipe + "\n";
  // Truncated first, so a longer old text leaves no tail. The lock is kept even if the name cannot
  // be written.
  if (ftruncate(fd.Get(), 0) == 0) (void)!pwrite(fd.Get(), holder.data(), holder.size(), 0);
  fd_ = std::move(fd);
}

}  // namespace orv::service
