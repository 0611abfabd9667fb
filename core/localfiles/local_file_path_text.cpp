/*
 * Maps the case of UTF-8 paths, compares them without regard to case, checks that they can be
 * indexed and formats counts. Both case mappings run through MapEachCodePoint, and both
 * comparisons are built on UpperInvariant. Nothing here keeps state, and each mapping builds a new
 * string.
 */
#include "core/localfiles/local_file_path_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/library/text_encoding_detector.h"

namespace orv::localfiles {
namespace {

template <class Map>
std::string MapEachCodePoint(std::string_view utf8, Map map) {
  std::string out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < length;) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {  // the common case, without ICU
      out.push_back(static_cast<char>(map(static_cast<UChar32>(lead))));
      ++i;
      continue;
    }
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has already moved i past the ill-formed bytes, so copying from start to i keeps them
    // unchanged and the loop still advances.
    if (c < 0) {
      out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    const UChar32 mapped = map(c);
    char buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // The macro checks no bounds; the buffer suffices because one code point takes at most
    // U8_MAX_LENGTH bytes.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, mapped);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

UChar32 Lower(UChar32 c) { return c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : u_tolower(c); }
UChar32 Upper(UChar32 c) { return c < 0x80 ? (c >= 'a' && c <= 'z' ? c - 32 : c) : u_toupper(c); }

}  // namespace

std::string LowerInvariant(std::string_view utf8) { return MapEachCodePoint(utf8, Lower); }
std::string UpperInvariant(std::string_view utf8) { return MapEachCodePoint(utf8, Upper); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) return true;
  // Unequal byte lengths do not settle the answer: U+0250 takes two bytes, its upper case U+2C6F
  // three.
  return UpperInvariant(a) == UpperInvariant(b);
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  return UpperInvariant(text).find(UpperInvariant(part)) != std::string::npos;
}

bool IsIndexableText(std::string_view utf8) {
  if (!library::TextEncodingDetector::IsValidUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()))
    return false;
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
  for (std::size_t at = utf8.find("\xEF\xBF"); at != std::string_view::npos; at = utf8.find("\xEF\xBF", at + 1)) {
    // In well-formed UTF-8 the byte EF only ever leads a three-byte sequence, so a match cannot
    // straddle two characters.
    if (at + 2 < utf8.size() && (utf8[at + 2] == '\xBE' || utf8[at + 2] == '\xBF')) return false;
  }
  return true;
}

std::string FormatN0(std::int64_t count) {
  const bool negative = count < 0;
  std::string digits = std::to_string(count);
  // Dropping the sign from the text avoids negating the number, which would overflow for the
  // smallest int64.
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 a comma goes in at i = 1 (six digits left) and i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

}  // namespace orv::localfiles
