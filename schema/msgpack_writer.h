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

  const Bytes& Data() const { return buffer_; }
  Bytes Take() { return std::move(buffer_); }
  void Reserve(std::size_t bytes) { buffer_.reserve(bytes); }

 private:
  struct Packer;
  Bytes buffer_;
  Packer* packer_;
};

}  // namespace orv::schema
