#pragma once
// The directory walk that feeds the local files index: every indexable file below a root, hidden entries
// included, symbolic links never followed, never leaving the root's file system nor entering another volume's
// root, folders that cannot be read skipped silently. Folders are visited depth first, the last-listed first.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/localfiles/local_file_volumes.h"

namespace orv::localfiles {

class LocalFileIndexDirectoryCrawler {
 public:
  LocalFileIndexDirectoryCrawler() = delete;

  // Called with the running count of indexable files, after every 1,000 and once at the end.
  using ProgressCallback = std::function<void(std::int32_t count)>;
  using LogCallback = std::function<void(const std::string& text)>;
  // Gets each indexable file's full path, as the file system spells it, while the walk proceeds.
  using PathSink = std::function<void(std::string&& path)>;

  struct WalkOptions {
    // The roots of the other volumes: a path belongs to one volume, so the walk does not enter them.
    std::vector<std::string> OtherRoots;
    // The file system the walk stays on, when it starts below a volume's root (the root's); else the start
    // folder's. A start folder on another one (a file system mounted there) yields nothing.
    std::optional<dev_t> Device;
  };

  // Walks below the root; throws base::OperationCancelled when the token is stopped. A root that cannot be
  // opened yields nothing.
  static void Walk(const std::string& root, const WalkOptions& options, const PathSink& sink,
                   const ProgressCallback& progress, const std::stop_token& token);
  // The walk of one folder (the test folder of the index), as a list.
  static std::vector<std::string> EnumeratePathsUnder(const std::string& root, const ProgressCallback& progress,
                                                      const std::stop_token& token);
  // The paths of one volume: the journal volume's enumeration through the layer when one is given, else (or when
  // it fails or finds nothing, which the log is told) the walk.
  static std::vector<std::string> EnumeratePathsWithFallback(platform::LocalVolumeLayer* layer,
                                                             const LocalFileVolume& volume,
                                                             const std::vector<LocalFileVolume>& all_volumes,
                                                             const LogCallback& log, const ProgressCallback& progress,
                                                             const std::stop_token& token);
  // The volumes walked when no volume has a change journal.
  static std::vector<LocalFileVolume> GetFallbackDrives() { return LocalFileVolumes::Configured(); }
};

}  // namespace orv::localfiles
