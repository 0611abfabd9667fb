#pragma once
// Code pages of RTF fonts (\fcharset values and script suffixes of font names) and the decoding of text bytes in a
// code page, over the viewer's code-page layer. The only process-wide lock of the RTF reader guards its encoding
// cache.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "viewer/encoding/text_encoding.h"

namespace orv::viewer {

class RtfCodePages {
 public:
  // The code page a \fcharset value stands for (0 for the document's ANSI page, 42 for a symbol font), or -1.
  static std::int32_t CodePageOfCharset(std::int32_t charset);
  // "Arial Cyr" gives ("Arial", 1251); a name without one of the eight suffixes after its last space comes back
  // unchanged with -1. Case-sensitive.
  static std::pair<std::string, std::int32_t> SplitFontNameSuffix(std::string_view name);
  // The encoding of the page, or none (pages 0 and below, 42, and pages no table knows). Cached.
  static std::optional<TextEncoding> EncodingOf(std::int32_t code_page);
  // The most UTF-16 units one byte decodes to in any page (a Mac Hebrew ligature byte gives two).
  static constexpr std::size_t kMaxUnitsPerByte = 2;
  // The page as the 16-bit group state keeps it: a number past 16 bits stays unknown (65535) rather than
  // wrapping onto another page.
  static std::uint16_t GroupPage(std::int32_t code_page);
  // Decodes the bytes into `destination` (at least kMaxUnitsPerByte units a byte) and returns the characters
  // written: page 42 maps byte b to U+F000 + b, page 0 (no page named) decodes as 1252, and a page that no table
  // knows is unavailable: its ASCII bytes stay, every other byte becomes U+FFFD. A conversion that needs more
  // room than `destination` is an OverflowError, never a write past it.
  static std::size_t Decode(std::span<const std::uint8_t> bytes, std::uint16_t code_page,
                            std::span<char16_t> destination);
};

}  // namespace orv::viewer
