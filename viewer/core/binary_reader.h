#pragma once
// The little-endian reader of the index files, over bytes wholly in memory (its own or a view of others'). It
// knows how many bytes remain, so that a count read from a file is checked before it sizes anything. A field
// that runs past the end is an EndOfDataError.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::viewer {

class BinaryReader {
 public:
  // Owns the bytes.
  explicit BinaryReader(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), data_(owned_) {}
  // Views bytes that outlive the reader.
  explicit BinaryReader(std::span<const std::uint8_t> bytes) : data_(bytes) {}
  BinaryReader(BinaryReader&&) noexcept = default;  // a moved vector keeps its storage, so data_ stays valid
  BinaryReader& operator=(BinaryReader&&) noexcept = default;
  BinaryReader(const BinaryReader&) = delete;
  BinaryReader& operator=(const BinaryReader&) = delete;

  std::uint8_t ReadByte() {
    if (position_ >= data_.size()) ThrowEndOfData();
    return data_[position_++];
  }
  bool ReadBoolean() { return ReadByte() != 0; }
  std::int16_t ReadInt16() { return static_cast<std::int16_t>(ReadLittleEndian(2)); }
  std::uint16_t ReadUInt16() { return static_cast<std::uint16_t>(ReadLittleEndian(2)); }
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadLittleEndian(4)); }
  std::uint32_t ReadUInt32() { return static_cast<std::uint32_t>(ReadLittleEndian(4)); }
  std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadLittleEndian(8)); }
  std::uint64_t ReadUInt64() { return ReadLittleEndian(8); }

  // Up to `count` bytes: fewer when the data ends first (the caller says what that means).
  std::vector<std::uint8_t> ReadBytes(std::size_t count);
  // The same as a view of the reader's bytes, valid while the reader lives.
  std::span<const std::uint8_t> ReadSpan(std::size_t count);
  // A string as BinaryWriter::WriteString writes it; invalid UTF-8 is kept as it is.
  std::string ReadString();

  // The reader's EndOfDataError unless `count` more bytes are there: a count read from the file is checked with
  // it before it sizes anything.
  void Require(std::int64_t count) const {
    if (count < 0 || count > Remaining()) ThrowEndOfData();
  }

  std::int64_t Position() const { return static_cast<std::int64_t>(position_); }
  // A position outside 0..Length() is an ArgumentOutOfRangeError.
  void SetPosition(std::int64_t position);
  std::int64_t Length() const { return static_cast<std::int64_t>(data_.size()); }
  std::int64_t Remaining() const { return static_cast<std::int64_t>(data_.size() - position_); }
  std::span<const std::uint8_t> Data() const { return data_; }

 private:
  [[noreturn]] static void ThrowEndOfData();

  std::uint64_t ReadLittleEndian(int width) {
    if (data_.size() - position_ < static_cast<std::size_t>(width)) ThrowEndOfData();
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[position_ + i]) << (8 * i);
    position_ += static_cast<std::size_t>(width);
    return v;
  }

  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

}  // namespace orv::viewer
