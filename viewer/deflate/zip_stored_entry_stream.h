#pragma once
// A read-only window of `length` bytes of a stream from `data_offset` (a stored zip entry). Every read positions
// the underlying stream first, so several windows and readers may share it; the position is clamped to
// 0..length, never refused. The underlying stream is not owned.
#include <cstdint>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class ZipStoredEntryStream final : public ISeekableReadStream {
 public:
  // A negative offset or length, or a window past the int64 range, is an ArgumentOutOfRangeError.
  ZipStoredEntryStream(ISeekableReadStream& stream, std::int64_t data_offset, std::int64_t length);

  // One read of the underlying stream, of at most the bytes left in the window.
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // From the origin, clamped to 0..length like SetPosition; returns the position.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override;
  std::int64_t Length() const override { return length_; }

 private:
  ISeekableReadStream& stream_;
  std::int64_t data_offset_;
  std::int64_t length_;
  std::int64_t position_ = 0;
};

}  // namespace orv::viewer
