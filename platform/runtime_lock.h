#pragma once
// A lock no other user can take: a file in this user's private runtime folder ($XDG_RUNTIME_DIR/orvanel, made
// 0700), held with flock for the life of the object, so it is let go when the process ends however it ends.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orv::platform {

class UserRuntimeLock {
 public:
  // $XDG_RUNTIME_DIR/orvanel, made when missing: nullopt when XDG_RUNTIME_DIR is unset or relative, or is not a
  // folder of this user that only this user may enter, or when the folder below it cannot be made so.
  static std::optional<std::filesystem::path> PrivateFolder();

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
