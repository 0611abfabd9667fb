#pragma once
// Appends MessagePack values to a byte buffer, always in the shortest form that holds the value.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orv::schema {

using Bytes = std::vector<std::uint8_t>;

class MsgPackWriter {
 public:
  MsgPackWriter();
  ~MsgPackWriter();
  MsgPackWriter(const MsgPackWriter&) = delete;
  MsgPackWriter& operator=(const MsgPackWriter&) = delete;

  void Nil();
  void Bool(bool v);
  void Int(std::int64_t v);
  void UInt(std::uint64_t v);
  void Double(double v);  // always float 64 (9 bytes)
  void Str(std::string_view v);  // invalid UTF-8 is written repaired (U+FFFD)
  // A str the caller knows to be UTF-8 (a record's field name), written without the check.
  void Key(std::string_view v);
  void Bin(std::span<const std::uint8_t> v);
  void ArrayHeader(std::uint32_t n);
  void MapHeader(std::uint32_t n);
  void Ext(std::int8_t type, std::span<const std::uint8_t> data);
  // Bytes that already hold one or more complete values (precomputed keys, nested records).
  void Raw(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> Data() const { return {buffer_.data(), used_}; }
  Bytes Take() {
    buffer_.resize(used_);
    used_ = 0;
    return std::move(buffer_);
  }
  void Reserve(std::size_t bytes) {
    if (buffer_.size() < bytes) buffer_.resize(bytes);
  }

 private:
  struct Packer;
  void Append(const void* data, std::size_t n);
  void Grow(std::size_t n);

  // The buffer's size is its room: values are copied in at used_, so that a tag of a byte or two costs no
  // more than the copy (a vector's own appends check and grow byte by byte).
  Bytes buffer_;
  std::size_t used_ = 0;
  Packer* packer_;
};

}  // namespace orv::schema
