/*
 * Decodes MessagePack by moving one cursor, pos_, through a borrowed span. The typed readers look
 * at the tag byte first, so a type mismatch throws before anything is consumed, and lengths are
 * checked against the remaining bytes before a payload is handed out. Strings, bins and ext
 * payloads come back as views into the input, which must outlive them. Container headers raise
 * depth_; the caller then reads the elements and calls LeaveContainer. A throw can leave pos_
 * partway through a value.
 */
#include "schema/msgpack_reader.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace orv::schema {
namespace {

const char* TypeName(MsgType t) {
  switch (t) {
    case MsgType::Nil: return "nil";
    case MsgType::Bool: return "bool";
    case MsgType::Int: return "integer";
    case MsgType::Float: return "float";
    case MsgType::Str: return "str";
    case MsgType::Bin: return "bin";
    case MsgType::Array: return "array";
    case MsgType::Map: return "map";
    case MsgType::Ext: return "ext";
  }
  return "?";
}

}  // namespace

void MsgPackReader::Fail(const char* what) const {
  throw MsgPackError(std::string("MessagePack: ") + what + " at offset " + std::to_string(pos_));
}

// Called with pos_ still on the offending tag, so the offset points at the value. If that tag is
// 0xc1, PeekType throws its own error first.
void MsgPackReader::TypeMismatch(const char* expected) const {
  std::string found = AtEnd() ? "end of data" : TypeName(PeekType());
  throw MsgPackError("MessagePack: expected " + std::string(expected) + " but found " + found + " at offset " +
                     std::to_string(pos_));
}

std::uint8_t MsgPackReader::Byte() {
  if (pos_ >= data_.size()) Fail("unexpected end of data");
  return data_[pos_++];
}

// Checks all n bytes before reading the first, so a short input consumes nothing here. Bytes 01 02
// give 0x0102, which is 258.
std::uint64_t MsgPackReader::BigEndian(int n) {
  if (data_.size() - pos_ < static_cast<std::size_t>(n)) Fail("unexpected end of data");
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | data_[pos_++];
  return v;
}

std::span<const std::uint8_t> MsgPackReader::Take(std::uint64_t n) {
  // Compared in 64 bits before the casts below narrow n. The subtraction cannot wrap, because pos_
  // never passes the end.
  if (data_.size() - pos_ < n) Fail("unexpected end of data");
  auto s = data_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return s;
}

// With a limit of 500, the 500th open container is accepted and the 501st fails. LeaveContainer
// has to undo each successful call, or siblings would count as nesting.
void MsgPackReader::Enter() {
  if (depth_ >= max_depth_) Fail("nesting deeper than the limit");
  ++depth_;
}

// PeekType has already handled the ranges that carry a value or length in the tag, so only 0xc0 to
// 0xdf arrive here and the default case can only be 0xc1.
MsgType MsgPackReader::PeekTagType(std::uint8_t b) const {
  switch (b) {
    case 0xc0: return MsgType::Nil;
    case 0xc2: case 0xc3: return MsgType::Bool;
    case 0xc4: case 0xc5: case 0xc6: return MsgType::Bin;
    case 0xc7: case 0xc8: case 0xc9: return MsgType::Ext;
    case 0xca: case 0xcb: return MsgType::Float;
    case 0xcc: case 0xcd: case 0xce: case 0xcf:
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: return MsgType::Int;
    case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8: return MsgType::Ext;
    case 0xd9: case 0xda: case 0xdb: return MsgType::Str;
    case 0xdc: case 0xdd: return MsgType::Array;
    case 0xde: case 0xdf: return MsgType::Map;
    default: Fail("invalid format byte 0xc1");
  }
}

bool MsgPackReader::ReadBool() {
  if (AtEnd() || PeekType() != MsgType::Bool) TypeMismatch("bool");
  return Byte() == 0xc3;
}

// Returns false, consuming nothing, at the end of data or on another type. On success both outputs
// hold the same 64 bits, and is_unsigned tells which one to trust: it is false only for negative
// values.
bool MsgPackReader::ReadAnyInt(std::int64_t& s, std::uint64_t& u, bool& is_unsigned) {
  if (AtEnd()) return false;
  const std::uint8_t tag = data_[pos_];
  if (tag >= 0x80 && tag < 0xe0 && (tag < 0xcc || tag > 0xd3)) return false;  // no integer form
  const std::uint8_t b = Byte();
  is_unsigned = true;
  if (b <= 0x7f) {
    u = b;
  } else if (b >= 0xe0) {
    is_unsigned = false;
    // The tag is itself the two's complement value: 0xff is -1 and 0xe0 is -32.
    s = static_cast<std::int8_t>(b);
  } else {
    switch (b) {
      case 0xcc: u = BigEndian(1); break;
      case 0xcd: u = BigEndian(2); break;
      case 0xce: u = BigEndian(4); break;
      case 0xcf: u = BigEndian(8); break;
      // Narrowing to the signed type of the wire width comes first, so that the sign extends: d0
      // 80 becomes -128, not 128.
      case 0xd0: is_unsigned = false; s = static_cast<std::int8_t>(BigEndian(1)); break;
      case 0xd1: is_unsigned = false; s = static_cast<std::int16_t>(BigEndian(2)); break;
      case 0xd2: is_unsigned = false; s = static_cast<std::int32_t>(BigEndian(4)); break;
      case 0xd3: is_unsigned = false; s = static_cast<std::int64_t>(BigEndian(8)); break;
    }
  }
  if (is_unsigned) {
    s = static_cast<std::int64_t>(u);
  } else {
    u = static_cast<std::uint64_t>(s);
    if (s >= 0) is_unsigned = true;  // a signed form holding a non-negative value
  }
  return true;
}

std::int64_t MsgPackReader::ReadInt64() {
  std::int64_t s;
  std::uint64_t u;
  bool is_unsigned;
  const std::size_t start = pos_;
  if (!ReadAnyInt(s, u, is_unsigned)) TypeMismatch("integer");
  // Only a uint 64 form above the signed maximum gets here; its s would have wrapped to a negative
  // number.
  if (is_unsigned && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // Rewinds so that the reported offset is the integer's tag and not the byte after it.
    pos_ = start;
    Fail("integer does not fit 64 signed bits");
  }
  return s;
}

std::int32_t MsgPackReader::ReadInt32() {
  const std::size_t start = pos_;
  std::int64_t v = ReadInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    pos_ = start;
    Fail("integer does not fit 32 signed bits");
  }
  return static_cast<std::int32_t>(v);
}

std::uint64_t MsgPackReader::ReadUInt64() {
  std::int64_t s;
  std::uint64_t u;
  bool is_unsigned;
  if (!ReadAnyInt(s, u, is_unsigned)) TypeMismatch("integer");
  // A signed form holding 5 passes, since ReadAnyInt marks non-negative values as unsigned.
  if (!is_unsigned) Fail("negative integer where an unsigned one is expected");
  return u;
}

double MsgPackReader::ReadDouble() {
  if (AtEnd()) TypeMismatch("float");
  const MsgType t = PeekType();
  if (t == MsgType::Int) {
    std::int64_t s;
    std::uint64_t u;
    bool is_unsigned;
    ReadAnyInt(s, u, is_unsigned);
    // Integers beyond 2^53 may be rounded to the nearest double.
    return is_unsigned ? static_cast<double>(u) : static_cast<double>(s);
  }
  if (t != MsgType::Float) TypeMismatch("float");
  const std::uint8_t b = Byte();
  if (b == 0xca) {
    const auto bits = static_cast<std::uint32_t>(BigEndian(4));
    float f;
    // Copies the bit pattern, since a cast would convert the integer's numeric value instead.
    std::memcpy(&f, &bits, 4);
    return f;
  }
  const std::uint64_t bits = BigEndian(8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

std::string_view MsgPackReader::ReadStr() {
  // At the end of data 0 stands in for the tag; it matches no str form, so TypeMismatch reports
  // the end.
  const std::uint8_t b = AtEnd() ? 0 : data_[pos_];
  std::uint64_t n;
  if (b >= 0xa0 && b <= 0xbf) {
    ++pos_;
    // The low five bits are the length: 0xa3 announces 3 bytes.
    n = b & 0x1f;
  } else if (b >= 0xd9 && b <= 0xdb) {
    ++pos_;
    n = BigEndian(b == 0xd9 ? 1 : b == 0xda ? 2 : 4);
  } else {
    TypeMismatch("str");
  }
  auto s = Take(n);
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::span<const std::uint8_t> MsgPackReader::ReadBin() {
  if (AtEnd() || PeekType() != MsgType::Bin) TypeMismatch("bin");
  const std::uint8_t b = Byte();
  const std::uint64_t n = BigEndian(b == 0xc4 ? 1 : b == 0xc5 ? 2 : 4);
  return Take(n);
}

std::span<const std::uint8_t> MsgPackReader::ReadBinOrStr() {
  if (!AtEnd() && PeekType() == MsgType::Str) {
    auto s = ReadStr();
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  // Also takes the failure path, so a wrong type is reported as an expected bin.
  return ReadBin();
}

ExtValue MsgPackReader::ReadExt() {
  if (AtEnd() || PeekType() != MsgType::Ext) TypeMismatch("ext");
  const std::uint8_t b = Byte();
  std::uint64_t n;
  switch (b) {
    case 0xd4: n = 1; break;
    case 0xd5: n = 2; break;
    case 0xd6: n = 4; break;
    case 0xd7: n = 8; break;
    case 0xd8: n = 16; break;
    case 0xc7: n = BigEndian(1); break;
    case 0xc8: n = BigEndian(2); break;
    default: n = BigEndian(4); break;
  }
  // The type byte follows the length, if there is one, and is not counted in it: c7 05 01 is
  // followed by 5 payload bytes of type 1.
  const auto type = static_cast<std::int8_t>(Byte());
  return {type, Take(n)};
}

std::uint32_t MsgPackReader::ReadArrayHeader() {
  const std::uint8_t b = AtEnd() ? 0 : data_[pos_];
  if ((b & 0xf0) != 0x90 && b != 0xdc && b != 0xdd) TypeMismatch("array");
  ++pos_;
  const std::uint64_t n = (b <= 0x9f) ? (b & 0x0f) : BigEndian(b == 0xdc ? 2 : 4);
  // An element takes at least one byte, so a larger count cannot be genuine. Callers can therefore
  // size storage from the count in proportion to the input.
  if (n > data_.size() - pos_) Fail("array header claims more elements than the data holds");
  Enter();
  return static_cast<std::uint32_t>(n);
}

std::uint32_t MsgPackReader::ReadMapHeader() {
  const std::uint8_t b = AtEnd() ? 0 : data_[pos_];
  if ((b & 0xf0) != 0x80 && b != 0xde && b != 0xdf) TypeMismatch("map");
  ++pos_;
  const std::uint64_t n = (b <= 0x8f) ? (b & 0x0f) : BigEndian(b == 0xde ? 2 : 4);
  // An entry is a key and a value, at least two bytes: 0x82 needs 4 more. n has at most 32 bits,
  // so doubling it in 64 cannot overflow.
  if (n * 2 > data_.size() - pos_) Fail("map header claims more entries than the data holds");
  Enter();
  return static_cast<std::uint32_t>(n);
}

void MsgPackReader::Skip() {
  // Iterative, so that deep input cannot exhaust the stack; the depth limit still applies.
  std::vector<std::uint64_t> pending;  // values still to skip in each open container
  const int base_depth = depth_;
  std::uint64_t remaining = 1;
  for (;;) {
    // A loop, because one value can end several containers at once. For [1,[2,3]], reading 3
    // closes the inner array, whose parent then has 0 left and closes too.
    while (remaining == 0) {
      if (pending.empty()) {
        depth_ = base_depth;
        return;
      }
      remaining = pending.back();
      pending.pop_back();
      LeaveContainer();
    }
    // Counted before the value is read, so the number pushed for a parent no longer includes the
    // container being opened.
    --remaining;
    switch (PeekType()) {
      case MsgType::Nil: case MsgType::Bool: ++pos_; break;
      // ReadDouble accepts integer forms as well; only the cursor movement matters, and the number
      // is dropped.
      case MsgType::Int: ReadDouble(); break;
      case MsgType::Float: ReadDouble(); break;
      case MsgType::Str: ReadStr(); break;
      case MsgType::Bin: ReadBin(); break;
      case MsgType::Ext: ReadExt(); break;
      case MsgType::Array: {
        const std::uint64_t n = ReadArrayHeader();
        pending.push_back(remaining);
        remaining = n;
        break;
      }
      case MsgType::Map: {
        const std::uint64_t n = ReadMapHeader();
        pending.push_back(remaining);
        remaining = n * 2;
        break;
      }
    }
  }
}

}  // namespace orv::schema
