#pragma once
// Reads MessagePack values from a byte span without allocating. Every header is checked against the
// bytes left (a count that the rest of the input could not hold fails at once) and nesting of maps
// and arrays is bounded, so hostile input costs no more than its own length.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace orv::schema {

// Every decoding failure; the message begins "MessagePack: ".
class MsgPackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MsgType { Nil, Bool, Int, Float, Str, Bin, Array, Map, Ext };

struct ExtValue {
  std::int8_t type;
  std::span<const std::uint8_t> data;
};

class MsgPackReader {
 public:
  static constexpr int kDefaultMaxDepth = 500;

  explicit MsgPackReader(std::span<const std::uint8_t> data, int max_depth = kDefaultMaxDepth)
      : data_(data), max_depth_(max_depth) {}

  MsgType PeekType() const {
    if (pos_ >= data_.size()) Fail("unexpected end of data");
    const std::uint8_t b = data_[pos_];
    if (b <= 0x7f || b >= 0xe0) return MsgType::Int;
    if (b <= 0x8f) return MsgType::Map;
    if (b <= 0x9f) return MsgType::Array;
    if (b <= 0xbf) return MsgType::Str;
    return PeekTagType(b);
  }
  bool AtEnd() const { return pos_ >= data_.size(); }
  std::size_t Position() const { return pos_; }

  // Consumes a nil and returns true, or returns false and consumes nothing.
  bool TryReadNil() {
    if (pos_ < data_.size() && data_[pos_] == 0xc0) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool ReadBool();
  // Any integer form whose value fits the requested width.
  std::int32_t ReadInt32();
  std::int64_t ReadInt64();
  std::uint64_t ReadUInt64();
  // Any integer form as a signed or unsigned 64-bit value (for untyped values).
  bool ReadAnyInt(std::int64_t& as_signed, std::uint64_t& as_unsigned, bool& is_unsigned);
  // Any float or integer form.
  double ReadDouble();
  std::string_view ReadStr();
  std::span<const std::uint8_t> ReadBin();
  // A bin, or any str form taken as its bytes.
  std::span<const std::uint8_t> ReadBinOrStr();
  ExtValue ReadExt();

  // Container headers; each opens one nesting level, which LeaveContainer closes.
  std::uint32_t ReadArrayHeader();
  std::uint32_t ReadMapHeader();
  void LeaveContainer() { --depth_; }

  // Skips one whole value with everything nested in it (the depth limit applies).
  void Skip();

 private:
  MsgType PeekTagType(std::uint8_t b) const;  // the types of 0xc0-0xdf
  std::uint8_t Byte();
  std::uint64_t BigEndian(int n);
  std::span<const std::uint8_t> Take(std::uint64_t n);
  void Enter();
  [[noreturn]] void Fail(const char* what) const;
  [[noreturn]] void TypeMismatch(const char* expected) const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
};

}  // namespace orv::schema
