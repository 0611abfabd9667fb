/*
 * Cuts a stream into lines inside one buffer, where start_ to end_ marks the bytes read but not
 * yet returned. ReadLine searches them for an LF and calls Refill when it finds none. The returned
 * line points into that buffer, so a later refill may overwrite it.
 */
#include "viewer/text/markup_line_reader.h"

#include <cstring>

namespace orv::viewer {

MarkupLineReader::MarkupLineReader(ISeekableReadStream& stream)
    : stream_(stream), buffer_(kBufferSize), base_(stream.Position()) {}

bool MarkupLineReader::Refill() {
  if (at_end_) return false;
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    base_ += static_cast<std::int64_t>(start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) return false;
  stream_.SetPosition(base_ + static_cast<std::int64_t>(end_));
  const std::size_t n = stream_.Read(std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
  // A read of zero bytes latches the end, so the stream is not asked again.
  if (n == 0) at_end_ = true;
  end_ += n;
  return n > 0;
}

bool MarkupLineReader::ReadLine(std::span<const std::uint8_t>& line, std::int64_t& offset) {
  std::size_t searched = start_;
  for (;;) {
    const void* lf = searched < end_ ? std::memchr(buffer_.data() + searched, '\n', end_ - searched) : nullptr;
    std::size_t stop = 0;
    if (lf != nullptr) {
      stop = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - buffer_.data()) + 1;
    } else {
      const std::size_t held = end_ - start_;
      if (held < buffer_.size() && Refill()) {
        // Held bytes are known to have no LF: with 10 held, the search goes on at start_ + 10.
        searched = start_ + held;  // Refill moved the held bytes to the front
        continue;
      }
      if (end_ == start_) return false;
      stop = end_;  // a full buffer without LF, or the last line of the stream
    }
    offset = base_ + static_cast<std::int64_t>(start_);
    line = std::span<const std::uint8_t>(buffer_.data() + start_, stop - start_);
    start_ = stop;
    return true;
  }
}

}  // namespace orv::viewer
