/*
 * Buffers front-to-back writes, reads files the same way and moves a finished file durably into
 * place, turning the errno of a failed call into a typed exception. Written bytes gather in the
 * buffer until the next piece no longer fits, then go out through WriteOut, which Flush, Sync and
 * Close also reach. A caller that must learn of a failed last write calls Close, because the
 * destructor swallows it.
 */
#include "platform/sequential_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace orv::platform {

void ThrowFileError(int error_number, const std::string& what, const std::filesystem::path& path) {
  const std::string message = "File: " + what + " " + path.string() + ": " + std::strerror(error_number);
  if (error_number == EACCES || error_number == EPERM) throw base::AccessDeniedError(message);
  if (error_number == ENOENT) throw base::FileNotFoundError(message);
  throw base::IoError(message);
}

SequentialFileWriter::SequentialFileWriter(const std::filesystem::path& path, Mode mode, std::size_t buffer_size)
    : path_(path), buffer_(buffer_size) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Append ? O_APPEND : O_TRUNC);
  fd_ = ::open(path.c_str(), flags, 0600);
  if (fd_ < 0) ThrowFileError(errno, "cannot open", path);
  (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SequentialFileWriter::~SequentialFileWriter() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
  }
  ::close(fd_);
}

void SequentialFileWriter::WriteOut(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(errno, "cannot write", path_);
    }
    // A write may take only part of the data, so the loop goes on from the first byte not yet
    // taken.
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void SequentialFileWriter::Write(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  // With the default buffer of 1,048,576 bytes and 1,000,000 in use, a piece of 48,576 still fits
  // exactly; one of 48,577 makes the buffer go out first.
  if (used_ + n <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, p, n);
    used_ += n;
    return;
  }
  Flush();
  // A piece that would fill the whole buffer skips it. The flush above has already sent the older
  // bytes, so the order in the file holds.
  if (n >= buffer_.size()) {
    WriteOut(p, n);
    return;
  }
  std::memcpy(buffer_.data(), p, n);
  used_ = n;
}

void SequentialFileWriter::Flush() {
  if (used_ == 0) return;
  const std::size_t n = used_;
  used_ = 0;  // what failed to go out is not written twice
  WriteOut(buffer_.data(), n);
}

void SequentialFileWriter::Sync() {
  Flush();
  if (::fsync(fd_) != 0) ThrowFileError(errno, "cannot sync", path_);
}

void SequentialFileWriter::Close() {
  if (fd_ < 0) return;
  Flush();
  const int fd = fd_;
  // Given up before the close, so that the destructor does not close the same number again when
  // this throws.
  fd_ = -1;
  if (::close(fd) != 0) ThrowFileError(errno, "cannot close", path_);
}

SequentialFileReader::SequentialFileReader(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowFileError(errno, "cannot open", path);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // Saved because close may change errno.
    const int e = errno;
    ::close(fd_);
    ThrowFileError(e, "cannot read", path);
  }
  length_ = st.st_size;
  (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SequentialFileReader::~SequentialFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t SequentialFileReader::Read(void* data, std::size_t n) {
  while (true) {
    const ssize_t r = ::read(fd_, data, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) ThrowFileError(errno, "cannot read", path_);
  }
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowFileError(errno, "cannot open the folder", folder);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) ThrowFileError(e, "cannot sync the folder", folder);
}

void DurableReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowFileError(errno, "cannot open", from);
    // The contents must reach the disk before the rename does, or a crash could leave the new name
    // on an incomplete file.
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) ThrowFileError(e, "cannot sync", from);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowFileError(errno, "cannot move into place", to);
  // A bare file name has an empty parent path; its folder is the current one.
  SyncFolder(to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path());
}

}  // namespace orv::platform
