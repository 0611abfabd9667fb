/*
 * Takes a file's length and last-write time from a single stat call, so that the two belong
 * together, and turns errno values into typed exceptions that carry the system's text.
 */
#include "viewer/core/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace orv::viewer {

std::optional<FileStamp> ReadFileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since building the message could overwrite errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    ThrowFileError(error, "File: cannot look at " + path);
  }
  // stat follows symbolic links, so a link to a regular file passes.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_size), UtcTicksFromTimespec(st.st_mtim)};
}

void ThrowFileError(int error_number, const std::string& what) {
  const std::string message = what + ": " + std::strerror(error_number);
  switch (error_number) {
    case ENOENT: throw base::FileNotFoundError(message);
    case ENOTDIR: throw base::DirectoryNotFoundError(message);
    case EACCES:
    case EPERM: throw base::AccessDeniedError(message);
    default: throw base::IoError(message);
  }
}

}  // namespace orv::viewer
