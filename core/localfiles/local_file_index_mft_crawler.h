#pragma once
// The rules that decide which files the local files index holds at all, shared by every feeder of the index:
// the indexed extensions, the skipped folder names (compared without regard to case) and the test of a path's
// folders; and the enumeration of a journal volume through the volume layer (platform/local_volume.h): its
// entries, the paths built from them, and snapshots of selected entries that turn change records into paths.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/localfiles/local_file_volumes.h"
#include "platform/local_volume.h"

namespace orv::localfiles {

class LocalFileIndexMftCrawler {
 public:
  LocalFileIndexMftCrawler() = delete;

  // ".pdf", ".doc", ".docx", ".docm", ".dot", ".dotx", ".dotm", ".htm", ".html", ".odt", ".rtf", ".txt".
  static const std::vector<std::string>& IndexedExtensions();
  // The text from the last "." of the name, dot included; "" when the name has none.
  static std::string_view ExtensionOf(std::string_view name);
  // The name's extension is an indexed one, in any case.
  static bool HasIndexedExtension(std::string_view name);

  // The 52 folder names of system, package, runtime, cache, developer and recycle-bin folders, plus
  // "lost+found", ".cache", ".Trash" and "Trash".
  static const std::vector<std::string>& SkippedDirectoryNames();
  // One of those names in any case, or a name beginning ".Trash-" (a per-user trash folder of a volume).
  static bool IsSkippedDirectoryName(std::string_view name);
  // The system folders at the top of the volume rooted at "/" (bin, boot, dev, etc, lib…, usr, var).
  static bool IsSystemTopLevelName(std::string_view name);

  // True when a folder of the path (never its last part, the file name) is skipped. With a volume root, only the
  // folders below the root are tested, and below "/" its top-level system folders count too.
  static bool IsInSkippedDirectory(std::string_view path, std::string_view volume_root = {});

  // The rules as the volume layer applies them to what it reads and watches.
  static platform::LocalVolumeRules VolumeRules();

  // One entry of a volume: a file or folder, its 48-bit reference number and its folder's.
  struct MftEntry {
    std::string Name;
    std::uint64_t Frn = 0;
    std::uint64_t ParentFrn = 0;
    bool IsDirectory = false;
    friend bool operator==(const MftEntry&, const MftEntry&) = default;
  };
  using MftSnapshotEntry = MftEntry;
  // Entries by reference number; a later entry of the same number replaces the earlier one.
  using MftEntryTable = std::unordered_map<std::uint64_t, MftEntry>;
  using ProgressCallback = std::function<void(std::int32_t count)>;

  // The layer's view of a volume among all configured ones (their roots are not read as part of it).
  static platform::LocalVolumeSpec SpecOf(const LocalFileVolume& volume, const std::vector<LocalFileVolume>& all);
  // The configured volumes that the layer opens and follows (the journal volumes), in their order.
  static std::vector<LocalFileVolume> GetNtfsDrives(const std::vector<LocalFileVolume>& volumes,
                                                    platform::LocalVolumeLayer& layer);
  // The open volume; a refused open throws base::InvalidOperationError "Cannot open volume " + root +
  // ": (error " + number + "). " + the system's text.
  static std::shared_ptr<platform::LocalVolume> OpenVolume(platform::LocalVolumeLayer& layer,
                                                          const platform::LocalVolumeSpec& spec);
  // The full path of every indexable file of a journal volume, as the file system spells it. Throws
  // base::InvalidOperationError: "Cannot open volume …", or "Volume " + root + ": is not NTFS (error " + number +
  // ")." for a volume the layer does not follow; base::OperationCancelled.
  static std::vector<std::string> EnumeratePaths(platform::LocalVolumeLayer& layer,
                                                 const platform::LocalVolumeSpec& spec,
                                                 const ProgressCallback& progress, const std::stop_token& token);
  // The folders and indexable files of the volume (the root kept as the end of every chain). Progress after a
  // batch once 10,000 more entries are held, and at the end.
  static MftEntryTable ReadMftEntries(platform::LocalVolume& volume, const ProgressCallback& progress,
                                      const std::stop_token& token);
  // The full path of an entry, or nothing when its chain of folders does not reach the root (within 4,096 steps).
  static std::optional<std::string> BuildPath(const MftEntry& entry, const MftEntryTable& table,
                                              std::string_view root);
  // Every folder of the volume and the other wanted entries; a volume that cannot be read gives what was read.
  // A volume that cannot be opened throws as OpenVolume.
  static MftEntryTable SnapshotEntries(platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
                                       const std::unordered_set<std::uint64_t>& wanted,
                                       const std::stop_token& token);
  // The path of a name inside the folder `parent`, or nothing when the chain does not reach the root.
  static std::optional<std::string> ChainPath(std::string_view name, std::uint64_t parent,
                                              const MftEntryTable& snapshot, std::string_view root);
  // ChainPath, and nothing either for a path in a skipped folder.
  static std::optional<std::string> ResolvePath(std::string_view name, std::uint64_t parent,
                                                const MftEntryTable& snapshot, std::string_view root);
};

}  // namespace orv::localfiles
