#pragma once
// A lock no other user can take: a file in a private folder of this user's (platform/runtime_folder.h), held with
// flock for the life of the object, so it is let go when the process ends however it ends.
#include <filesystem>
#include <string_view>

namespace orv::platform {

class UserRuntimeLock {
 public:
  // Takes the lock file name (created 0600) in the folder, without waiting.
  UserRuntimeLock(const std::filesystem::path& folder, std::string_view name);
  ~UserRuntimeLock();
  UserRuntimeLock(const UserRuntimeLock&) = delete;
  UserRuntimeLock& operator=(const UserRuntimeLock&) = delete;
  // False when another process holds it, or the file could not be opened.
  bool Acquired() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace orv::platform
