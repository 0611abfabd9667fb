#pragma once
// The little-endian writer of the index files: fixed-width integers, bytes and length-prefixed UTF-8 strings,
// over a growing byte buffer or over a file being written atomically (buffered, passed on in chunks).
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace orv::base {
class AtomicFileWriter;
}

namespace orv::viewer {

class BinaryWriter {
 public:
  // In memory: Bytes() holds everything written.
  BinaryWriter() = default;
  // Over a file: the bytes reach it at the latest on Flush; the file is not closed or committed here.
  explicit BinaryWriter(base::AtomicFileWriter& file) : file_(&file) {}
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;

  void WriteByte(std::uint8_t v) {
    buffer_.push_back(v);
    if (file_ != nullptr && buffer_.size() >= kChunk) Flush();
  }
  void WriteBool(bool v) { WriteByte(v ? 1 : 0); }
  void WriteInt16(std::int16_t v) { WriteUInt16(static_cast<std::uint16_t>(v)); }
  void WriteUInt16(std::uint16_t v) { WriteLittleEndian(v, 2); }
  void WriteInt32(std::int32_t v) { WriteUInt32(static_cast<std::uint32_t>(v)); }
  void WriteUInt32(std::uint32_t v) { WriteLittleEndian(v, 4); }
  void WriteInt64(std::int64_t v) { WriteUInt64(static_cast<std::uint64_t>(v)); }
  void WriteUInt64(std::uint64_t v) { WriteLittleEndian(v, 8); }
  void WriteBytes(std::span<const std::uint8_t> bytes);
  // The byte length as a 7-bit-group varint of at most five bytes, then the UTF-8 bytes.
  void WriteString(std::string_view utf8);

  // Bytes written so far (flushed or not).
  std::int64_t Position() const { return flushed_ + static_cast<std::int64_t>(buffer_.size()); }
  // Passes the buffered bytes to the file; nothing in memory.
  void Flush();

  // In memory only: what was written.
  const std::vector<std::uint8_t>& Bytes() const { return buffer_; }
  std::vector<std::uint8_t> TakeBytes();

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  void WriteLittleEndian(std::uint64_t v, int width) {
    std::uint8_t b[8];
    for (int i = 0; i < width; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    const std::size_t at = buffer_.size();
    buffer_.resize(at + static_cast<std::size_t>(width));
    std::memcpy(buffer_.data() + at, b, static_cast<std::size_t>(width));
    if (file_ != nullptr && buffer_.size() >= kChunk) Flush();
  }

  base::AtomicFileWriter* file_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::int64_t flushed_ = 0;
};

}  // namespace orv::viewer
