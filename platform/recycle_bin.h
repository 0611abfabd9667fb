#pragma once
// The recycle bin as the freedesktop.org trash: a file on the home volume goes to $XDG_DATA_HOME/Trash, a file on
// another fixed volume to "$topdir/.Trash/$uid" (when ".Trash" is a real folder with the sticky bit) or else to
// "$topdir/.Trash-$uid". The ".trashinfo" is written first (created exclusively), then the file is renamed into
// "files/"; it is never copied across volumes. Network and removable volumes have no bin.
#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace orv::platform {

enum class RecycleBinOutcome {
  Recycled = 0,      // the file is in the bin
  NoRecycleBin = 1,  // the file's volume has none (or none can be made); nothing was done
  NotRecycled = 2,   // moving it failed, or the file is still there
};

// What the bin needs to know of the volume that holds a path.
struct TrashVolume {
  dev_t device = 0;
  std::filesystem::path top_dir;  // the volume's mount point
  bool fixed = true;              // false for network and removable volumes
};

struct RecycleBinOptions {
  // The home trash; empty: $XDG_DATA_HOME/Trash.
  std::filesystem::path home_trash;
  // The volume of an existing path (the file, or the home trash's nearest existing folder); empty: the
  // system's mount table and block devices. Throws when the path cannot be examined.
  std::function<TrashVolume(const std::filesystem::path&)> volume_of;
};

class RecycleBin {
 public:
  explicit RecycleBin(RecycleBinOptions options = {});

  RecycleBinOutcome Send(const std::filesystem::path& file) const;
  // False for a path that is not absolute, cannot be examined, or lies on a network or removable volume.
  bool DriveHasRecycleBin(const std::filesystem::path& path) const;

  // The volume of a path on this machine: its device, the folder where that device is mounted (the
  // highest ancestor on the same device) and whether it is a fixed local disk.
  static TrashVolume SystemVolumeOf(const std::filesystem::path& path);

 private:
  // The trash folder for a file on `volume`, made when missing; empty when none can be used.
  std::filesystem::path TrashFor(const TrashVolume& volume) const;

  std::filesystem::path home_trash_;
  std::function<TrashVolume(const std::filesystem::path&)> volume_of_;
};

}  // namespace orv::platform
