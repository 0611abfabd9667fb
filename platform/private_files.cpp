/*
 * Takes group and other rights off the user's own files and folders, and finds out whether a
 * folder accepts new files. MakePrivate checks the path, then acts on a descriptor; WriteProblem
 * creates a randomly named file and removes it.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace orv::platform {

std::optional<mode_t> MakePrivate(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_uid != geteuid() || (st.st_mode & S_ISVTX)) return std::nullopt;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return std::nullopt;
  // A descriptor opened without following a link: the path cannot be swapped for one meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat again {};
  // Device and inode must match the first look, or the path was replaced between lstat and open.
  const bool same = fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino;
  // Only the low six bits go: 0755 becomes 0700, 0644 becomes 0600.
  const bool changed = same && fchmod(fd, mode & ~static_cast<mode_t>(077)) == 0;
  close(fd);
  return changed ? std::optional<mode_t>(mode) : std::nullopt;
}

std::optional<std::string> WriteProblem(const std::filesystem::path& folder) {
  std::random_device rd;
  std::string name = ".write-probe-";
  for (int i = 0; i < 16; ++i) name.push_back("0123456789abcdef"[rd() & 15]);
  const std::filesystem::path probe = folder / name;
  // O_EXCL makes a name already in use an error instead of opening that file.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace orv::platform
