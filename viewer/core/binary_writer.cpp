/*
 * Gathers output in one buffer and, over a file, passes it on in order as the buffer fills, with
 * flushed_ counting what has left it so that Position stays continuous.
 */
#include "viewer/core/binary_writer.h"

#include <utility>

#include "base/atomic_file_writer.h"
#include "base/errors.h"

namespace orv::viewer {

void BinaryWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
  if (file_ != nullptr && buffer_.size() + bytes.size() >= kChunk) {
    // Earlier bytes must reach the file before a large run that bypasses the buffer.
    Flush();
    if (bytes.size() >= kChunk) {
      file_->Write(bytes.data(), bytes.size());
      flushed_ += static_cast<std::int64_t>(bytes.size());
      return;
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void BinaryWriter::WriteString(std::string_view utf8) {
  if (utf8.size() > 0x7FFFFFFFu) throw base::ArgumentError("Index: string too long to write.");
  auto length = static_cast<std::uint32_t>(utf8.size());
  while (length >= 0x80) {
    // The cast keeps the low byte: 300 is written as 0xAC, 0x02.
    WriteByte(static_cast<std::uint8_t>(length | 0x80));
    length >>= 7;
  }
  WriteByte(static_cast<std::uint8_t>(length));
  WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

void BinaryWriter::Flush() {
  if (file_ == nullptr || buffer_.empty()) return;
  file_->Write(buffer_.data(), buffer_.size());
  flushed_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
}

std::vector<std::uint8_t> BinaryWriter::TakeBytes() {
  std::vector<std::uint8_t> bytes = std::move(buffer_);
  // A moved-from vector has unspecified contents; clearing makes it empty for further writes.
  buffer_.clear();
  flushed_ += static_cast<std::int64_t>(bytes.size());
  return bytes;
}

}  // namespace orv::viewer
