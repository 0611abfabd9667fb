/*
 * Gathers output in memory and passes it to a temporary file, which takes the target's name only
 * as the last step. The integer and zero helpers all end in Write, which calls Flush when the
 * buffer would overflow; Commit flushes the rest, closes and renames. Failed system calls on this
 * path leave through Fail as exceptions, and the destructor removes the temporary file unless
 * Commit succeeded.
 */
#include "base/atomic_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace orv::base {
namespace {

constexpr size_t kBufferSize = 1 << 20;

std::string RandomSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32);
  // The counter gives each call in this process, from whatever thread, a different input.
  uint64_t x = seed + 0x9E3779B97F4A7C15ULL * (counter.fetch_add(1) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s.push_back(kDigits[x % 36]);
    x /= 36;
  }
  return s;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::string component)
    : target_(std::move(target)), component_(std::move(component)) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = target_;
    temp_path_ += "." + RandomSuffix() + ".tmp";
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);  // the user's alone
    if (fd_ >= 0) return;
    // Saved first, because building the message may change errno. Only a name clash earns another
    // suffix.
    const int error = errno;
    if (error != EEXIST) Fail("cannot create " + temp_path_.string(), error);
  }
  Fail("cannot create a temporary file beside " + target_.string(), EEXIST);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_path_.c_str());
}

void AtomicFileWriter::Fail(const std::string& what, int error) const {
  throw std::system_error(error, std::generic_category(), component_ + ": " + what);
}

void AtomicFileWriter::Write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Flushing first keeps the bytes in order: with 1,048,570 held, a 10-byte write empties the
  // buffer, then waits in it.
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    // The buffer is already empty here, so assign discards nothing.
    buffer_.assign(p, p + size);
    Flush();
    return;
  }
  buffer_.insert(buffer_.end(), p, p + size);
}

void AtomicFileWriter::WriteU16(uint16_t v) {
  // Low byte first on any host: 0x1234 is stored as 34 12.
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Write(b, 2);
}

void AtomicFileWriter::WriteU32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  Write(b, 4);
}

void AtomicFileWriter::WriteI64(int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  WriteU32(static_cast<uint32_t>(u));
  WriteU32(static_cast<uint32_t>(u >> 32));
}

void AtomicFileWriter::WriteZeros(size_t count) {
  static const uint8_t kZeros[256] = {};
  while (count > 0) {
    const size_t n = count < sizeof kZeros ? count : sizeof kZeros;
    Write(kZeros, n);
    count -= n;
  }
}

void AtomicFileWriter::Flush() {
  const uint8_t* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call repeats the same range.
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      Fail("cannot write " + temp_path_.string(), error);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
}

void AtomicFileWriter::Commit() {
  if (committed_) return;
  if (fd_ >= 0) {
    Flush();
    const int fd = fd_;
    // Cleared before close, so the destructor cannot close a number that may since belong to
    // another file. After a failed rename, a repeated Commit sees -1 and goes straight to the
    // rename.
    fd_ = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      Fail("cannot write " + temp_path_.string(), error);
    }
  }
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Fail("cannot replace " + target_.string(), error);
  }
  committed_ = true;
}

}  // namespace orv::base
