#pragma once
// The characters of a piece of .doc text: 16-bit text is UTF-16LE, 8-bit ("compressed") text maps through the
// format's fixed table (Windows-1252 assignments over 0x80–0x9F, the same code point elsewhere). Every byte or
// byte pair gives one UTF-16 unit, so character positions stay unit offsets.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::viewer {

class DocBinaryTextDecoder {
 public:
  static char16_t DecodeCompressed(std::uint8_t byte);
  // Writes the characters of byte_count bytes into chars (byte_count of them for compressed text, byte_count ÷ 2
  // otherwise: an odd trailing byte is dropped) and returns their number. A surrogate without its partner becomes
  // U+FFFD; before and after are the units just outside the bytes (0 when none), so that a pair split between two
  // reads of one run of text stays whole.
  static std::size_t Decode(const std::uint8_t* bytes, std::size_t byte_count, bool compressed, char16_t* chars,
                            char16_t before = 0, char16_t after = 0);
  static void Append(std::u16string& builder, const std::uint8_t* bytes, std::size_t byte_count, bool compressed);
};

}  // namespace orv::viewer
