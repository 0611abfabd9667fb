#pragma once
// Names or decodes the character set of a small text file: a Unicode byte-order mark, else UTF-8
// when the bytes are valid UTF-8, else the Hebrew Windows code page 1255.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orv::library {

class TextEncodingDetector {
 public:
  // The bytes as UTF-8 text; invalid sequences inside a chosen Unicode encoding become U+FFFD.
  static std::string Decode(std::span<const std::uint8_t> bytes);
  // "utf-8", "utf-32le", "utf-32be", "utf-16le", "utf-16be" or "windows-1255". When the tail may
  // be cut (the bytes are the head of a longer file), an unfinished last sequence is ignored.
  static std::string DetectCharset(std::span<const std::uint8_t> bytes, bool tail_may_be_cut);
  // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
  static bool IsValidUtf8(const std::uint8_t* bytes, std::size_t length);
  static bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix);
  // The ICU name of the Hebrew Windows code page.
  static const char* HebrewAnsi() { return "windows-1255"; }
};

}  // namespace orv::library
