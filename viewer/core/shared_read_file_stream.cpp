/*
 * Reads a regular file with pread at a position kept in the object, so the descriptor's own offset
 * plays no part. Read first serves what the buffer covers, then either refills it or, for large
 * requests, reads straight into the caller's memory. Moving the position does not drop the buffer,
 * so going back within it costs no system call.
 */
#include "viewer/core/shared_read_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "viewer/core/file_stamp.h"

namespace orv::viewer {

SharedReadFileStream::SharedReadFileStream(const std::string& path) : path_(path) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is cleared again for the regular file.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) ThrowFileError(errno, "File: cannot open " + path);
  // Zeroed so that the mode can be tested even when fstat fails.
  struct stat st {};
  // The destructor does not run when a constructor throws, so the handle is closed here before the
  // error is raised.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool is_folder = S_ISDIR(st.st_mode);
    ::close(fd_);
    fd_ = -1;
    // No document: the open is refused as unsupported.
    throw base::NotSupportedError("File: " + path + (is_folder ? " is a folder" : " is not a regular file"));
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

SharedReadFileStream::~SharedReadFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t SharedReadFileStream::Length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowFileError(errno, "File: cannot look at " + path_);
  return static_cast<std::int64_t>(st.st_size);
}

// Needs an offset of 0 or more, which Read has checked. May return fewer bytes than asked, so Read
// loops; 0 means the end.
std::size_t SharedReadFileStream::ReadAt(std::uint8_t* destination, std::size_t count, std::int64_t offset) {
  // Never ask for bytes whose offsets would pass the 64-bit range.
  count = std::min<std::size_t>(count, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() - offset));
  for (;;) {
    const ssize_t n = ::pread(fd_, destination, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowFileError(errno, "File: cannot read " + path_);
  }
}

std::size_t SharedReadFileStream::Read(std::span<std::uint8_t> buffer) {
  if (position_ < 0) {
    throw base::IoError("File: cannot read " + path_ + " before its start (position " + std::to_string(position_) +
                        ")");
  }
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t wanted = buffer.size() - done;
    // With 65536 bytes buffered from offset 0, a read of 70000 at 65000 copies 536 bytes here and
    // leaves 69464 for the direct read below.
    if (position_ >= buffer_start_ && position_ < buffer_start_ + static_cast<std::int64_t>(buffer_size_)) {
      const auto at = static_cast<std::size_t>(position_ - buffer_start_);
      const std::size_t n = std::min(wanted, buffer_size_ - at);
      std::memcpy(buffer.data() + done, buffer_.get() + at, n);
      done += n;
      position_ += static_cast<std::int64_t>(n);
      continue;
    }
    if (wanted >= kBufferSize) {
      const std::size_t n = ReadAt(buffer.data() + done, wanted, position_);
      if (n == 0) break;
      done += n;
      position_ += static_cast<std::int64_t>(n);
      continue;
    }
    if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(kBufferSize);
    // Emptied before the start moves: if ReadAt throws, the old bytes must not pass for data at
    // the new offset.
    buffer_size_ = 0;
    buffer_start_ = position_;
    buffer_size_ = ReadAt(buffer_.get(), kBufferSize, position_);
    if (buffer_size_ == 0) break;
  }
  return done;
}

}  // namespace orv::viewer
