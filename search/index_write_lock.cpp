/*
 * Creates the folder, opens the lock file and calls flock without waiting, all in the constructor,
 * while Dispose closes the descriptor and may run before the destructor calls it again.
 */
#include "search/index_write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::search {

IndexWriteLock::IndexWriteLock(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("IndexWriteLock: cannot create " + folder.string() + ": " + ec.message());
  const std::filesystem::path path = folder / kFileName;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw std::runtime_error("IndexWriteLock: cannot open " + path.string() + ": " + std::strerror(errno));
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may change errno, so it is read first. A constructor that throws gets no destructor
    // call, so the descriptor has to be closed here.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK || error == EAGAIN) throw IndexWriteLockException(folder);
    throw std::runtime_error("IndexWriteLock: cannot lock " + path.string() + ": " + std::strerror(error));
  }
}

IndexWriteLock::~IndexWriteLock() { Dispose(); }

void IndexWriteLock::Dispose() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open file releases the flock
  fd_ = -1;
}

}  // namespace orv::search
