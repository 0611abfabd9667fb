#pragma once
// A plain read-only file stream: opened with O_CLOEXEC (POSIX lets others read, write, rename and delete the
// file meanwhile) and read through a 64 KiB buffer of its own. Owns its handle.
#include <cstdint>
#include <memory>
#include <string>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class SharedReadFileStream final : public ISeekableReadStream {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens an existing regular file; the categories of ThrowFileError (viewer/core/file_stamp.h) when it cannot,
  // IoError for a folder or a device. A FIFO is never waited on.
  explicit SharedReadFileStream(const std::string& path);
  ~SharedReadFileStream() override;
  SharedReadFileStream(const SharedReadFileStream&) = delete;
  SharedReadFileStream& operator=(const SharedReadFileStream&) = delete;

  // A read at a negative position is an IoError; past the end it returns 0.
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position; }
  // The file's current length.
  std::int64_t Length() const override;

 private:
  std::size_t ReadAt(std::uint8_t* destination, std::size_t count, std::int64_t offset);

  std::string path_;
  int fd_ = -1;
  std::int64_t position_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_size_ = 0;    // valid bytes in buffer_
};

}  // namespace orv::viewer
