#pragma once
// The local files and folders the loopback HTTP host may serve: each grant gets an unguessable
// handle (32 upper-case hex digits); only the newest 512 handles stay valid. Also the path checks
// that operations apply to a path from a front end before they touch the file. Paths compare
// byte-exact; folder containment is checked both on the joined path and after resolving symbolic
// links, so neither ".." nor a link leads out of a granted folder.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orv::service {

struct PathCheck {
  bool ok = false;
  std::string full_path;         // when ok
  bool needs_conversion = false;  // TryValidateSource: a word-processing document
  std::string error;             // when not ok: "empty path", "not an absolute path", ...
};

class LocalFileGrants {
 public:
  static constexpr std::size_t kMaxHandles = 512;

  std::string Grant(const std::string& full_path);
  // "" when the folder is refused (empty, or the file system root).
  std::string GrantFolder(const std::string& folder);
  // The resolved full path of a file inside the granted folder, or nullopt.
  std::optional<std::string> TryResolveFolder(const std::string& handle, std::string_view relative_path) const;
  // The granted file's path, or nullopt.
  std::optional<std::string> LookupFile(const std::string& handle) const;

  // The path made full (relative to the working folder) is the file system root; true also when
  // it cannot be made full.
  static bool IsVolumeRoot(const std::string& path);
  // A document to open and serve: the checks below plus a supported type.
  static PathCheck TryValidateSource(const std::optional<std::string>& path);
  // A file to hand to the desktop or the viewer: absolute, canonical, an existing regular file.
  static PathCheck TryValidateForShellOpen(const std::optional<std::string>& path);

 private:
  void EvictLocked();

  mutable std::mutex mu_;  // guards files_, folders_ and order_
  std::unordered_map<std::string, std::string> files_;
  std::unordered_map<std::string, std::string> folders_;
  std::deque<std::string> order_;
};

}  // namespace orv::service
