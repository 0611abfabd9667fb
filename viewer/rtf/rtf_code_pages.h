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
  // The platform's encoding of the page, or none (pages 0 and below, 42, and pages the platform lacks). Cached.
  static std::optional<TextEncoding> EncodingOf(std::int32_t code_page);
  // Decodes the bytes into `destination` (at least as long as the bytes) and returns the characters written:
  // page 42 maps byte b to U+F000 + b, a page without an encoding decodes as 1252. A conversion that needs more
  // room than `destination` is an OverflowError, never a write past it.
  static std::size_t Decode(std::span<const std::uint8_t> bytes, std::uint16_t code_page,
                            std::span<char16_t> destination);
};

}  // namespace orv::viewer
