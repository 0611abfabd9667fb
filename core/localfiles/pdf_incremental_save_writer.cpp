#include "core/localfiles/pdf_incremental_save_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/unique_fd.h"
#include "core/localfiles/local_file_content_types.h"

namespace orv::localfiles {
namespace {

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string Failure(const char* what, const std::string& path, int error) {
  return std::string("cannot ") + what + " " + path + ": " + std::strerror(error);
}

// Reads exactly size bytes at the position: 0 when done, 1 when the file ended first, -1 with errno on an error.
int ReadFully(int fd, std::uint8_t* out, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 1;
    out += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return 0;
}

// 0, or the errno of the failed call.
int WriteFully(const PdfTailFileCalls& calls, int fd, const std::uint8_t* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = calls.pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return 0;
}

// Puts the bytes that followed the offset and the old length back; the reason of a failure, or "".
std::string Restore(const PdfTailFileCalls& calls, int fd, off_t offset, const std::vector<std::uint8_t>& kept,
                    off_t old_length) {
  if (const int e = WriteFully(calls, fd, kept.data(), kept.size(), offset)) return std::strerror(e);
  if (calls.ftruncate(fd, old_length) != 0) return std::strerror(errno);
  if (calls.fsync(fd) != 0) return std::strerror(errno);
  return {};
}

std::optional<std::string> Write(const std::string& path, std::int64_t offset, std::span<const std::uint8_t> tail,
                                 std::span<const std::uint8_t> anchor, const PdfTailFileCalls& calls) {
  // One leading "/" only: "//host/share" is no local path. A NUL would cut the name the system sees.
  if (IsBlank(path) || path.size() < 3 || path[0] != '/' || path[1] == '/' || path.find('\0') != std::string::npos)
    return "invalid path";
  if (LocalFileContentTypes::LowerExtension(path) != ".pdf") return "not a pdf";
  if (tail.empty()) return "nothing to write";
  if (anchor.empty() || static_cast<std::int64_t>(anchor.size()) > offset) return "missing anchor";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "file not found";

  const base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.Valid()) return Failure("open", path, errno);
  if (::fstat(fd.Get(), &st) != 0) return Failure("read", path, errno);
  const off_t old_length = st.st_size;
  if (old_length < offset) return "file changed on disk";
  std::vector<std::uint8_t> seen(anchor.size());
  const int read = ReadFully(fd.Get(), seen.data(), seen.size(), static_cast<off_t>(offset - static_cast<std::int64_t>(anchor.size())));
  if (read < 0) return Failure("read", path, errno);
  if (read > 0 || !std::equal(seen.begin(), seen.end(), anchor.begin())) return "file changed on disk";

  // What follows the offset now (an earlier save's section), to put back if this save fails halfway.
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(old_length - offset));
  const int kept_read = ReadFully(fd.Get(), kept.data(), kept.size(), static_cast<off_t>(offset));
  if (kept_read < 0) return Failure("read", path, errno);
  if (kept_read > 0) return "file changed on disk";

  std::string failure;
  if (const int e = WriteFully(calls, fd.Get(), tail.data(), tail.size(), static_cast<off_t>(offset))) {
    failure = Failure("write", path, e);
  } else if (calls.ftruncate(fd.Get(), static_cast<off_t>(offset + static_cast<std::int64_t>(tail.size()))) != 0) {
    failure = Failure("truncate", path, errno);
  } else if (calls.fsync(fd.Get()) != 0) {
    failure = Failure("flush", path, errno);
  }
  if (failure.empty()) return std::nullopt;
  if (const std::string why = Restore(calls, fd.Get(), static_cast<off_t>(offset), kept, old_length); !why.empty())
    failure += "; the file could not be put back as it was: " + why;
  return failure;
}

}  // namespace

PdfTailFileCalls PdfTailFileCalls::System() { return {::pwrite, ::ftruncate, ::fsync}; }

std::optional<std::string> PdfIncrementalSaveWriter::WriteTail(const std::string& path, std::int64_t offset,
                                                               std::span<const std::uint8_t> tail,
                                                               std::span<const std::uint8_t> anchor,
                                                               const PdfTailFileCalls& calls) {
  try {
    return Write(path, offset, tail, anchor, calls);
  } catch (const std::exception& e) {  // the copy of an earlier section may not fit in memory
    return std::string(e.what());
  }
}

}  // namespace orv::localfiles
