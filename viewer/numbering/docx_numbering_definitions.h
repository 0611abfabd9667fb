#pragma once
// The one text of a list label or note mark in a named number format, shared by every document format and by the
// field engine's Hebrew numerals. Pure functions; never fail: any integer has a text in every format.
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/numbering/symbol_numbers.h"

namespace orv::viewer::numbering {

class DocxNumberingDefinitions {
 public:
  // The value in the WordprocessingML number format named by format (compared exactly): every ST_NumberFormat
  // value (decimal, the Roman numerals and Latin letters, ordinal and the English number words, hex, chicago, the
  // ideograph, Japanese, Chinese, Taiwanese and Korean systems, kana, the enclosed numbers, Russian, Hebrew,
  // Arabic, Hindi, Thai and Vietnamese, numberInDash, dollarText, bahtText, none). "bullet", "custom" and any
  // other name, the empty one among them, are plain decimal, except a name written as a custom format's first
  // number ("001"), which zero-pads to its width.
  static std::string FormatNumber(std::int32_t value, std::string_view format);

  // The format name of a list level's number format code, as binary documents (nfc) and RTF (\levelnfc) write it:
  // 0 to 59 the formats in the order the binary format numbers them, 62 to 64 the zero-padded ones by their first
  // number ("001"), "none" for 255 and "decimal" for codes no format has (the Greek, Turkish and Bulgarian letters).
  static std::string_view FormatNameOfCode(std::int32_t code);

  // first + (value - 1) mod 26, written (value - 1) div 26 + 1 times; empty below 1. More than kMaxRepeats
  // repeats are written in decimal instead, so a document's huge start value cannot make a huge label.
  static std::string Letters(std::int32_t value, char first);

  // Upper-case Roman numeral; the decimal text outside 1..3999.
  static std::string Roman(std::int32_t value);

  // Hundreds, tens and units letters of ((value - 1) mod 392) + 1, with 15 and 16 as "טו" and "טז"; the decimal
  // text below 1.
  static std::string HebrewNumeral(std::int32_t value);

  // The Hebrew letter (value - 1) mod 22 of the 22-letter alphabet, repeated (value - 1) div 22 + 1 times; empty
  // below 1; decimal above kMaxRepeats repeats, as for Letters.
  static std::string HebrewLetters(std::int32_t value);

  // The label of a bullet level: "•" for an empty level text or one private-use character U+F000..U+F0FF, else
  // the level text itself.
  static std::string BulletCharacter(std::string_view levelText);

  static constexpr std::int32_t kMaxRepeats = SymbolNumbers::kMaxRepeats;
};

}  // namespace orv::viewer::numbering
