#include "platform/recycle_bin.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>

#include "base/percent_encoding.h"
#include "platform/known_folders.h"

namespace orv::platform {
namespace fs = std::filesystem;

namespace {

bool IsNetworkFileSystem(const fs::path& path) {
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

// The block device's "removable" flag, or its parent disk's for a partition.
bool IsRemovableDevice(dev_t device) {
  const fs::path sys = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::error_code ec;
  const fs::path real = fs::canonical(sys, ec);
  if (ec) return false;
  for (const fs::path& folder : {real, real.parent_path()}) {
    std::ifstream in(folder / "removable");
    char flag = 0;
    if (in >> flag) return flag == '1';
  }
  return false;
}

// A real folder (not a link), made with mode 0700 when missing.
bool EnsureFolder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash folder with its "files" and "info" folders, all real folders.
bool EnsureTrash(const fs::path& trash) {
  return EnsureFolder(trash) && EnsureFolder(trash / "files") && EnsureFolder(trash / "info");
}

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char text[32] = {0};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The n-th candidate name for a file in the trash: the name itself, then "stem.n.ext".
std::string CandidateName(const fs::path& file, int n) {
  if (n == 1) return file.filename().string();
  return file.stem().string() + "." + std::to_string(n) + file.extension().string();
}

bool Exists(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Renames without replacing; EEXIST when the target exists.
int RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the target was just found free, and the info file claims the name.
  if (Exists(to)) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

RecycleBin::RecycleBin(RecycleBinOptions options)
    : home_trash_(options.home_trash.empty() ? KnownFolders::LocalAppData() / "Trash" : options.home_trash),
      volume_of_(options.volume_of ? std::move(options.volume_of) : SystemVolumeOf) {}

TrashVolume RecycleBin::SystemVolumeOf(const fs::path& path) {
  const fs::path absolute = fs::absolute(path).lexically_normal();
  struct stat st {};
  if (lstat(absolute.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), absolute.string());
  TrashVolume volume;
  volume.device = st.st_dev;
  fs::path top = S_ISDIR(st.st_mode) ? absolute : absolute.parent_path();
  while (top.has_relative_path()) {
    struct stat up {};
    const fs::path parent = top.parent_path();
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != volume.device) break;
    top = parent;
  }
  volume.top_dir = top;
  volume.fixed = !IsNetworkFileSystem(absolute) && !IsRemovableDevice(volume.device);
  return volume;
}

bool RecycleBin::DriveHasRecycleBin(const fs::path& path) const {
  try {
    if (!path.is_absolute()) return false;
    fs::path probe = path.lexically_normal();
    while (!Exists(probe) && probe.has_relative_path()) probe = probe.parent_path();
    return volume_of_(probe).fixed;
  } catch (...) {
    return false;
  }
}

fs::path RecycleBin::TrashFor(const TrashVolume& volume) const {
  fs::path home_probe = home_trash_;
  while (!Exists(home_probe) && home_probe.has_relative_path()) home_probe = home_probe.parent_path();
  if (volume_of_(home_probe).device == volume.device) {
    std::error_code ec;
    fs::create_directories(home_trash_.parent_path(), ec);
    return EnsureTrash(home_trash_) ? home_trash_ : fs::path();
  }
  const std::string uid = std::to_string(getuid());
  // A shared ".Trash" counts only as a real folder with the sticky bit, so other users cannot swap it.
  const fs::path shared = volume.top_dir / ".Trash";
  struct stat st {};
  if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && EnsureTrash(shared / uid)) {
    return shared / uid;
  }
  const fs::path own = volume.top_dir / (".Trash-" + uid);
  return EnsureTrash(own) ? own : fs::path();
}

RecycleBinOutcome RecycleBin::Send(const fs::path& file) const {
  const fs::path path = fs::absolute(file).lexically_normal();
  TrashVolume volume;
  try {
    volume = volume_of_(path);
  } catch (...) {
    return RecycleBinOutcome::NotRecycled;
  }
  if (!volume.fixed) return RecycleBinOutcome::NoRecycleBin;
  fs::path trash;
  try {
    trash = TrashFor(volume);
  } catch (...) {
    trash.clear();
  }
  if (trash.empty()) return RecycleBinOutcome::NoRecycleBin;
  try {
    // Moving across volumes would mean copying: such a trash is not this file's.
    if (volume_of_(trash / "files").device != volume.device) return RecycleBinOutcome::NoRecycleBin;
  } catch (...) {
    return RecycleBinOutcome::NoRecycleBin;
  }

  const std::string info_text = "[Trash Info]\nPath=" + base::PercentEncode(path.string(), "/") +
                                "\nDeletionDate=" + LocalTimeStamp() + "\n";
  for (int n = 1; n <= 10000; ++n) {
    const std::string name = CandidateName(path, n);
    const fs::path info = trash / "info" / (name + ".trashinfo");
    const fs::path target = trash / "files" / name;
    // The info file is made first and exclusively: it claims the name.
    const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return RecycleBinOutcome::NotRecycled;
    }
    const bool written = write(fd, info_text.data(), info_text.size()) == static_cast<ssize_t>(info_text.size());
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
      unlink(info.c_str());
      return RecycleBinOutcome::NotRecycled;
    }
    const int error = RenameNoReplace(path, target);
    if (error == 0) return Exists(path) ? RecycleBinOutcome::NotRecycled : RecycleBinOutcome::Recycled;
    unlink(info.c_str());
    if (error != EEXIST) return RecycleBinOutcome::NotRecycled;
  }
  return RecycleBinOutcome::NotRecycled;
}

}  // namespace orv::platform
