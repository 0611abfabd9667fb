#pragma once
// The local files and folders the loopback HTTP host may serve: each grant gets an unguessable
// handle (32 upper-case hex digits); only the newest 512 handles stay valid. Also the path checks
// that operations apply to a path from a front end before they touch the file. Paths compare
// byte-exact. A file is served only from a descriptor opened so that the kernel keeps it inside its
// granted folder (or, for a single file, that is still the file granted), so no link swapped in
// while a request runs leads anywhere else.
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/unique_fd.h"

namespace orv::service {

struct PathCheck {
  bool ok = false;
  std::string full_path;         // when ok
  bool needs_conversion = false;  // TryValidateSource: a word-processing document
  std::string error;             // when not ok: "empty path", "not an absolute path", ...
};

// A granted file opened for serving: the descriptor to serve from, and the path whose name gives its type.
struct OpenedGrant {
  base::UniqueFd fd;
  std::string path;
};

class LocalFileGrants {
 public:
  static constexpr std::size_t kMaxHandles = 512;

  // Records the file that is at the path now (its device and inode); only that file is served under the handle.
  std::string Grant(const std::string& full_path);
  // "" when the folder is refused (empty, or the file system root).
  std::string GrantFolder(const std::string& folder);
  // The granted file's path, or nullopt.
  std::optional<std::string> LookupFile(const std::string& handle) const;

  // The granted file, opened without following a link put in its place, and only while it is the file the
  // grant recorded; nullopt otherwise.
  std::optional<OpenedGrant> OpenFile(const std::string& handle) const;
  // A regular file inside the granted folder, opened so that no step of the path (".." or a link, also one
  // swapped in meanwhile) leaves the folder; links that stay inside work when they are relative. Nothing hidden
  // is served: no name of the path below the folder, as given or as its links resolve, may begin with ".".
  // nullopt for anything refused, missing or not a regular file.
  std::optional<OpenedGrant> OpenInFolder(const std::string& handle, std::string_view relative_path) const;

  // The path made full (relative to the working folder) is the file system root; true also when
  // it cannot be made full.
  static bool IsVolumeRoot(const std::string& path);
  // A document to open and serve: the checks below plus a supported type. A file that is missing or not a
  // regular file is "file not found"; one behind a folder this user may not enter, or that it may not read,
  // "access denied".
  static PathCheck TryValidateSource(const std::optional<std::string>& path);
  // A file to hand to the desktop or the viewer: absolute, canonical, an existing regular file.
  static PathCheck TryValidateForShellOpen(const std::optional<std::string>& path);

 private:
  void EvictLocked();

  struct FileGrant {
    std::string path;       // as granted
    std::string real_path;  // with every link resolved at grant time; empty when the file was not there
    dev_t device = 0;
    ino_t inode = 0;
  };

  mutable std::mutex mu_;  // guards files_, folders_ and order_
  std::unordered_map<std::string, FileGrant> files_;
  std::unordered_map<std::string, std::string> folders_;
  std::deque<std::string> order_;
};

}  // namespace orv::service
