#pragma once
// The volumes the local files index builds, which stand for the drives of the index's rules: the folders named
// by the user's setting (Orvanel\LocalFiles, value IndexedVolumes, one absolute folder per line), else the mounts
// of local, non-removable block devices in mount order. A volume's key names it in the index and in the store's
// files; mounts nest, so a path belongs to the volume whose walk reaches it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_volume.h"

namespace orv::localfiles {

struct LocalFileVolume {
  std::string Root;  // absolute, without a trailing "/" ("/" itself stays "/")
  std::string Key;   // KeyOf(Root)
  // The user's choice of road for the root, else the volume layer's by the file system.
  platform::VolumeRoad Road = platform::VolumeRoad::Auto;
  friend bool operator==(const LocalFileVolume&, const LocalFileVolume&) = default;
};

// One line of /proc/self/mountinfo.
struct MountInfoEntry {
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
  std::string Root;        // the mounted folder within its file system
  std::string MountPoint;  // where it is mounted
  std::string FileSystem;
  std::string Source;
  friend bool operator==(const MountInfoEntry&, const MountInfoEntry&) = default;
};

class LocalFileVolumes {
 public:
  LocalFileVolumes() = delete;

  static constexpr const char* kSettingsApplication = "Orvanel";
  static constexpr const char* kSettingsSection = "LocalFiles";
  static constexpr const char* kSettingsValue = "IndexedVolumes";

  // 16 lower-case hexadecimal digits of the 64-bit FNV-1a hash of the root's bytes; stable across versions,
  // since store files are named with it.
  static std::string KeyOf(std::string_view root);
  // The volume of a root given with or without trailing "/".
  static LocalFileVolume Make(std::string_view root);

  // The setting's roots: surrounding white space trimmed, blank and relative lines skipped, each root once. A line
  // may end with a TAB and "journal" or "walk", the road for that root whatever its file system.
  static std::vector<LocalFileVolume> ParseSetting(std::string_view text);

  // Nothing when the line does not have the kernel's shape. Octal escapes of paths (\040) are decoded.
  static std::optional<MountInfoEntry> ParseMountInfoLine(std::string_view line);
  // ext2, ext3, ext4, xfs, btrfs, f2fs, vfat, exfat, ntfs3 and fuseblk.
  static bool IsLocalFileSystem(std::string_view type);
  // The block device of a mount when it is a local, non-removable one, else nothing.
  using DeviceProbe = std::function<std::optional<std::uint64_t>(const MountInfoEntry&)>;
  static std::optional<std::uint64_t> FixedBlockDevice(const MountInfoEntry& entry);
  // The local mounts of the text, in its order, each device and file-system root once.
  static std::vector<LocalFileVolume> FromMountInfo(std::string_view text, const DeviceProbe& probe);

  // The setting of the current user when it names a root, else the mounts of /proc/self/mountinfo.
  static std::vector<LocalFileVolume> Configured();
};

}  // namespace orv::localfiles
