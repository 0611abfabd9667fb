#pragma once
// One copy of the service per data root: a lock file in it ("orvanel.lock", held with flock for the process's
// life) that names its holder, so that a second copy on another pipe name does not share the indexes and caches
// of the first without a word.
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace orv::service {

class DataRootLock {
 public:
  static constexpr const char* kFileName = "orvanel.lock";

  // Takes the lock of the data root (made 0700 when missing) for the copy that serves `pipe` (as logs show it).
  DataRootLock(const std::filesystem::path& data_root, const std::string& pipe);
  DataRootLock(const DataRootLock&) = delete;
  DataRootLock& operator=(const DataRootLock&) = delete;

  // True when another process holds it. A data root where no lock file can be made (one that cannot be written)
  // is held by nobody: the data host says what fails there.
  bool HeldByAnother() const { return !holder_.empty(); }
  // Who holds it: "pid N, pipe P", as the holder wrote it.
  const std::string& Holder() const { return holder_; }

 private:
  base::UniqueFd fd_;
  std::string holder_;
};

}  // namespace orv::service
