#include "viewer/doc/doc_binary_text_decoder.h"

#include <bit>
#include <cstring>

namespace orv::viewer {
namespace {

// Windows-1252 over 0x80–0x9F; its five unassigned bytes keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether any unit is a surrogate half, eight units at a time: most text holds none, and then needs no walk.
bool HasSurrogate(const char16_t* chars, std::size_t n) {
  using Units = std::uint16_t __attribute__((vector_size(16)));
  Units found = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Units u;
    std::memcpy(&u, chars + i, sizeof u);
    found |= reinterpret_cast<Units>((u & 0xF800) == 0xD800);
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  if ((halves[0] | halves[1]) != 0) return true;
  for (; i < n; ++i)
    if ((chars[i] & 0xF800) == 0xD800) return true;
  return false;
}

}  // namespace

char16_t DocBinaryTextDecoder::DecodeCompressed(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
}

std::size_t DocBinaryTextDecoder::Decode(const std::uint8_t* bytes, std::size_t byte_count, bool compressed,
                                         char16_t* chars, char16_t before, char16_t after) {
  if (compressed) {
    for (std::size_t i = 0; i < byte_count; ++i) chars[i] = DecodeCompressed(bytes[i]);
    return byte_count;
  }
  const std::size_t n = byte_count / 2;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(chars, bytes, n * 2);
  } else {
    for (std::size_t i = 0; i < n; ++i) chars[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  // Without a surrogate half nothing below changes, whatever the units around the bytes are.
  if (!HasSurrogate(chars, n)) return n;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = chars[i];
    if (IsHigh(c)) {
      const char16_t next = i + 1 < n ? chars[i + 1] : after;
      if (!IsLow(next)) chars[i] = 0xFFFD;
      else if (i + 1 < n) ++i;  // the low half of a whole pair
    } else if (IsLow(c)) {
      const char16_t prev = i > 0 ? chars[i - 1] : before;
      if (i > 0 || !IsHigh(prev)) chars[i] = 0xFFFD;
    }
  }
  return n;
}

void DocBinaryTextDecoder::Append(std::u16string& builder, const std::uint8_t* bytes, std::size_t byte_count,
                                  bool compressed) {
  const std::size_t old = builder.size();
  builder.resize(old + (compressed ? byte_count : byte_count / 2));
  Decode(bytes, byte_count, compressed, builder.data() + old);
}

}  // namespace orv::viewer
