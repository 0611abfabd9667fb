#pragma once
// One writer per index folder across all processes: an exclusive, non-blocking flock on "write.lock" held for the
// object's life. The lock lives in the open descriptor, so a file left by a crashed process blocks nobody.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orv::search {

class IndexWriteLockException : public std::runtime_error {
 public:
  explicit IndexWriteLockException(const std::filesystem::path& folder)
      : std::runtime_error("Another process is already writing to the index directory: " + folder.string()) {}
};

class IndexWriteLock {
 public:
  static constexpr const char* kFileName = "write.lock";

  // Creates the folder when needed and takes the lock at once, or raises IndexWriteLockException when another
  // holder (in this or another process) has it; other failures raise std::runtime_error.
  explicit IndexWriteLock(const std::filesystem::path& folder);
  ~IndexWriteLock();
  IndexWriteLock(const IndexWriteLock&) = delete;
  IndexWriteLock& operator=(const IndexWriteLock&) = delete;

  // Releases the lock; the file stays, since deleting it would race with the next holder's open.
  void Dispose();

 private:
  int fd_ = -1;
};

}  // namespace orv::search
