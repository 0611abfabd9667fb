#pragma once
// Reads a stream line by line through a 64 KiB buffer: each line with its LF and the stream offset of its first
// byte. A line longer than the buffer comes in buffer-sized pieces; a last line without LF comes as it is. The
// stream position at construction is the base; the reader seeks the stream itself before every refill.
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class MarkupLineReader {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  explicit MarkupLineReader(ISeekableReadStream& stream);

  // False at the end of the stream. The line stays valid until the next call.
  bool ReadLine(std::span<const std::uint8_t>& line, std::int64_t& offset);
  // The stream offset of the next byte a ReadLine would return.
  std::int64_t Position() const { return base_ + static_cast<std::int64_t>(start_); }

 private:
  bool Refill();

  ISeekableReadStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t base_;  // stream offset of buffer_[0]
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

}  // namespace orv::viewer
