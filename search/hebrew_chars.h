#pragma once
// Character classes of the full-text word rule, invariant lower-casing and the folding of Hebrew presentation forms.
// One rule for the index and for queries, so a query term and an indexed word compare as plain strings.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "search/unicode_tables.h"

namespace orv::search {

class HebrewChars {
 public:
  HebrewChars() = delete;

  // Alef to tav, final forms included.
  static constexpr bool IsHebrewLetter(char32_t c) { return c >= 0x05D0 && c <= 0x05EA; }

  // Cantillation and vowel points; maqaf, paseq, sof pasuq and nun hafukha separate words instead.
  static constexpr bool IsHebrewMark(char32_t c) {
    return c >= 0x0591 && c <= 0x05C7 && c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6;
  }

  // U+0300..U+036F and the Hebrew point varika.
  static constexpr bool IsCombiningMark(char32_t c) { return (c >= 0x0300 && c <= 0x036F) || c == 0xFB1E; }

  static constexpr bool IsAsciiLetterOrDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }

  // A code point from U+0080 up that Unicode 17.0 calls a letter or a number.
  static bool IsTableLetter(char32_t c) { return c >= 0x80 && InRanges(UnicodeTables::LetterRanges(), c); }

  static bool IsWordChar(char32_t c) {
    if (c < 0x80) return IsAsciiLetterOrDigit(c);
    if (IsHebrewLetter(c) || IsHebrewMark(c) || IsCombiningMark(c)) return true;
    return IsTableLetter(c);
  }

  // A word character that may begin a word: not a mark.
  static bool IsWordStart(char32_t c) {
    if (c < 0x80) return IsAsciiLetterOrDigit(c);
    if (IsHebrewLetter(c)) return true;
    if (IsHebrewMark(c) || IsCombiningMark(c)) return false;
    return IsTableLetter(c);
  }

  static constexpr bool IsDoubleQuoteMark(char32_t c) {
    return c == 0x0022 || c == 0x05F4 || c == 0x201C || c == 0x201D;
  }
  static constexpr bool IsApostropheMark(char32_t c) {
    return c == 0x0027 || c == 0x05F3 || c == 0x2018 || c == 0x2019;
  }
  static constexpr bool IsQuoteMark(char32_t c) { return IsDoubleQuoteMark(c) || IsApostropheMark(c); }

  // Characters that stand inside words without being part of the term: editorial signs, brackets, full stops,
  // direction and zero-width controls.
  static constexpr bool IsIgnorable(char32_t c) {
    switch (c) {
      case 0x24: case 0x2A: case 0x2B: case 0x2E: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x60: case 0x7E:
      case 0xFEFF:
        return true;
      default:
        return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
  }

  static constexpr bool IsWildcard(char32_t c) { return c == '*' || c == '?'; }

  // The Unicode White_Space property.
  static constexpr bool IsWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  }

  // What may stand between a reading and its closing bracket: anything but word characters and ( ) < > [ ].
  static bool IsReadingSuffix(char32_t c) {
    if (IsWordChar(c)) return false;
    return !(c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']');
  }

  // Binary search of flat (low, high) pairs.
  static bool InRanges(std::span<const std::uint32_t> ranges, char32_t c) {
    std::size_t lo = 0;
    std::size_t hi = ranges.size() / 2;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (c < ranges[2 * mid]) {
        hi = mid;
      } else if (c > ranges[2 * mid + 1]) {
        lo = mid + 1;
      } else {
        return true;
      }
    }
    return false;
  }

  // Appends the invariant full lower-case form of c (a lone surrogate is appended as it is).
  static void AppendLower(std::u16string& out, char32_t c);

  // The decomposition a Hebrew presentation form folds to; none for every other code point.
  static std::optional<std::u16string_view> FoldPresentationForm(char32_t c);

  // UTF-8 length of a code point; a lone surrogate counts as its replacement character would (3).
  static constexpr int Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
};

}  // namespace orv::search
