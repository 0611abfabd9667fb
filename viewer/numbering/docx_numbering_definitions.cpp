/*
 * Writes an integer as the text of a list label. FormatNumber looks the format name up in a table
 * and switches on the kind found there, calling either the Latin, Roman and Hebrew functions here
 * or SymbolNumbers and SpelledNumbers. FormatNameOfCode turns a numeric format code into a name
 * that FormatNumber accepts. BulletCharacter is a separate path, since the name "bullet" given to
 * FormatNumber yields a decimal number. The lookup table is built on the first call and only read
 * afterwards.
 */
#include "viewer/numbering/docx_numbering_definitions.h"

#include <array>
#include <iterator>
#include <unordered_map>

#include "viewer/numbering/spelled_numbers.h"
#include "viewer/numbering/symbol_numbers.h"

namespace orv::viewer::numbering {
namespace {

// The 22 letters, two UTF-8 bytes each, no final forms.
constexpr std::string_view kHebrewAlphabet = "אבגדהוזחטיכלמנסעפצקרשת";

// These three tables are indexed by a decimal digit. Entry 0 is empty, so a zero digit adds
// nothing: 300 is the single letter "ש".
constexpr std::array<std::string_view, 10> kUnits = {"", "א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט"};
constexpr std::array<std::string_view, 10> kTens = {"", "י", "כ", "ל", "מ", "נ", "ס", "ע", "פ", "צ"};
constexpr std::array<std::string_view, 10> kHundreds = {"", "ק", "ר", "ש", "ת", "תק", "תר", "תש", "תת", "תתק"};

struct RomanPair {
  std::int32_t value;
  std::string_view letters;
};
// The order must stay descending, with the subtractive pairs such as 900 and 4 in their places,
// because Roman takes the largest value that still fits. With 4 after 1, the number 4 would come
// out as "IIII".
constexpr std::array<RomanPair, 13> kRomanPairs = {{{1000, "M"},
                                                    {900, "CM"},
                                                    {500, "D"},
                                                    {400, "CD"},
                                                    {100, "C"},
                                                    {90, "XC"},
                                                    {50, "L"},
                                                    {40, "XL"},
                                                    {10, "X"},
                                                    {9, "IX"},
                                                    {5, "V"},
                                                    {4, "IV"},
                                                    {1, "I"}}};

std::string Decimal(std::int32_t value) { return std::to_string(value); }

// At least `width` digits, zero-padded; the sign before them.
std::string ZeroPadded(std::int32_t value, std::size_t width) {
  // The value is widened before the minus sign is applied, since INT32_MIN has no positive
  // counterpart in 32 bits. For -5 and width 2 the digits "5" become "05", and the sign is put
  // back in front.
  std::string digits = std::to_string(value < 0 ? -static_cast<std::int64_t>(value) : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// The width of a format named by its first number, as a custom zero-padded format is: "001" is 3; 0 for any
// other name.
std::size_t ZeroPaddedWidth(std::string_view format) {
  // The size test comes first because back() must not be called on an empty view. The upper limit
  // keeps the padding to nine digits, whatever name a document gives.
  if (format.size() < 2 || format.size() > 9 || format.back() != '1') return 0;
  // Each character before the final "1" must be a zero, so "101" is refused at its first
  // character.
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '0') return 0;
  }
  return format.size();
}

}  // namespace

std::string DocxNumberingDefinitions::FormatNumber(std::int32_t value, std::string_view format) {
  using S = SymbolNumbers::Set;
  using C = SpelledNumbers::Counting;
  enum class Kind {
    Decimal, None, DecimalZero, LowerLetter, UpperLetter, LowerRoman, UpperRoman, Hebrew1, Hebrew2, Ordinal,
    CardinalText, OrdinalText, Hex, NumberInDash, DollarText, Symbols, Counting, KoreanLegal, Thai, BahtText,
    Vietnamese, Hindi,
  };
  // What one format name stands for. The set is read only for Kind::Symbols and counting only for
  // Kind::Counting. The S::Chicago in the counting rows has no effect; it is there because the
  // third member cannot be given without the second.
  struct Entry {
    Kind kind = Kind::Decimal;
    S set = S::Chicago;
    C counting = C::Chinese;
  };
  // Created once, on the first call, which C++ makes safe between threads. The map is never
  // deleted, so no destructor runs at program exit. The string_view keys point at literals, which
  // live as long as the program.
  static const auto* const kFormats = new std::unordered_map<std::string_view, Entry>{
      {"none", {Kind::None}},
      {"decimalZero", {Kind::DecimalZero}},
      {"lowerLetter", {Kind::LowerLetter}},
      {"upperLetter", {Kind::UpperLetter}},
      {"lowerRoman", {Kind::LowerRoman}},
      {"upperRoman", {Kind::UpperRoman}},
      {"hebrew1", {Kind::Hebrew1}},
      {"hebrew2", {Kind::Hebrew2}},
      {"ordinal", {Kind::Ordinal}},
      {"cardinalText", {Kind::CardinalText}},
      {"ordinalText", {Kind::OrdinalText}},
      {"hex", {Kind::Hex}},
      {"numberInDash", {Kind::NumberInDash}},
      {"dollarText", {Kind::DollarText}},
      {"chicago", {Kind::Symbols, S::Chicago}},
      {"ideographDigital", {Kind::Symbols, S::IdeographDigits}},
      {"japaneseCounting", {Kind::Counting, S::Chicago, C::Japanese}},
      {"aiueo", {Kind::Symbols, S::AiueoHalfWidth}},
      {"iroha", {Kind::Symbols, S::IrohaHalfWidth}},
      {"decimalFullWidth", {Kind::Symbols, S::FullWidthDigits}},
      {"decimalHalfWidth", {Kind::Decimal}},
      {"japaneseLegal", {Kind::Counting, S::Chicago, C::JapaneseLegal}},
      {"japaneseDigitalTenThousand", {Kind::Symbols, S::IdeographDigitsTenThousand}},
      {"decimalEnclosedCircle", {Kind::Symbols, S::EnclosedCircle}},
      {"decimalFullWidth2", {Kind::Symbols, S::FullWidthDigits}},
      {"aiueoFullWidth", {Kind::Symbols, S::AiueoFullWidth}},
      {"irohaFullWidth", {Kind::Symbols, S::IrohaFullWidth}},
      {"ganada", {Kind::Symbols, S::Ganada}},
      {"chosung", {Kind::Symbols, S::Chosung}},
      {"decimalEnclosedFullstop", {Kind::Symbols, S::EnclosedFullStop}},
      {"decimalEnclosedParen", {Kind::Symbols, S::EnclosedParenthesis}},
      {"decimalEnclosedCircleChinese", {Kind::Symbols, S::EnclosedCircle}},
      {"ideographEnclosedCircle", {Kind::Symbols, S::IdeographEnclosedCircle}},
      {"ideographTraditional", {Kind::Symbols, S::HeavenlyStems}},
      {"ideographZodiac", {Kind::Symbols, S::EarthlyBranches}},
      {"ideographZodiacTraditional", {Kind::Symbols, S::Sexagenary}},
      {"taiwaneseCounting", {Kind::Counting, S::Chicago, C::Taiwanese}},
      {"ideographLegalTraditional", {Kind::Counting, S::Chicago, C::TraditionalLegal}},
      {"taiwaneseCountingThousand", {Kind::Counting, S::Chicago, C::Taiwanese}},
      {"taiwaneseDigital", {Kind::Symbols, S::IdeographDigits}},
      {"chineseCounting", {Kind::Counting, S::Chicago, C::Chinese}},
      {"chineseLegalSimplified", {Kind::Counting, S::Chicago, C::ChineseLegal}},
      {"chineseCountingThousand", {Kind::Counting, S::Chicago, C::Chinese}},
      {"koreanDigital", {Kind::Symbols, S::KoreanDigits}},
      {"koreanCounting", {Kind::Counting, S::Chicago, C::Korean}},
      {"koreanLegal", {Kind::KoreanLegal}},
      {"koreanDigital2", {Kind::Symbols, S::HanjaDigits}},
      {"vietnameseCounting", {Kind::Vietnamese}},
      {"russianLower", {Kind::Symbols, S::RussianLower}},
      {"russianUpper", {Kind::Symbols, S::RussianUpper}},
      {"arabicAlpha", {Kind::Symbols, S::ArabicAlpha}},
      {"arabicAbjad", {Kind::Symbols, S::ArabicAbjad}},
      {"hindiVowels", {Kind::Symbols, S::HindiVowels}},
      {"hindiConsonants", {Kind::Symbols, S::HindiConsonants}},
      {"hindiNumbers", {Kind::Symbols, S::DevanagariDigits}},
      {"hindiCounting", {Kind::Hindi}},
      {"thaiLetters", {Kind::Symbols, S::ThaiLetters}},
      {"thaiNumbers", {Kind::Symbols, S::ThaiDigits}},
      {"thaiCounting", {Kind::Thai}},
      {"bahtText", {Kind::BahtText}},
  };
  const auto found = kFormats->find(format);
  // "decimal" has no row of its own and arrives here like "bullet", "custom" and unknown names.
  // ZeroPaddedWidth gives 0 for those, which the condition treats as false.
  if (found == kFormats->end()) {
    if (const std::size_t width = ZeroPaddedWidth(format)) return ZeroPadded(value, width);
    return Decimal(value);
  }
  const Entry& e = found->second;
  switch (e.kind) {
    case Kind::None: return {};
    case Kind::DecimalZero: return ZeroPadded(value, 2);
    case Kind::LowerLetter: return Letters(value, 'a');
    case Kind::UpperLetter: return Letters(value, 'A');
    case Kind::LowerRoman: {
      std::string text = Roman(value);
      // Only the letters A to Z are changed, so the decimal text that Roman gives for 4000 passes
      // through unaltered.
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return text;
    }
    case Kind::UpperRoman: return Roman(value);
    case Kind::Hebrew1: return HebrewNumeral(value);
    case Kind::Hebrew2: return HebrewLetters(value);
    // A negative number gets no suffix: -2 stays "-2", while 2 becomes "2nd".
    case Kind::Ordinal: return value < 0 ? Decimal(value) : Decimal(value) + SpelledNumbers::EnglishOrdinalSuffix(value);
    case Kind::CardinalText: return SpelledNumbers::FirstCapital(SpelledNumbers::EnglishCardinal(value));
    case Kind::OrdinalText: return SpelledNumbers::FirstCapital(SpelledNumbers::EnglishOrdinal(value));
    case Kind::Hex: {
      if (value < 0) return Decimal(value);
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string text;
      auto v = static_cast<std::uint32_t>(value);
      // The loop body runs at least once so that 0 gives "0". The lowest digit comes out first, so
      // each one is inserted at the front: 16 gives "0", then "10".
      do {
        text.insert(text.begin(), kHex[v % 16]);
        v /= 16;
      } while (v != 0);
      return text;
    }
    case Kind::NumberInDash: return "- " + Decimal(value) + " -";
    case Kind::DollarText:
      // A negative amount is plain decimal, without the "and 00/100" ending; bahtText below treats
      // its own ending the same way.
      return value < 0 ? Decimal(value) : SpelledNumbers::FirstCapital(SpelledNumbers::EnglishCardinal(value)) + " and 00/100";
    case Kind::Symbols: return SymbolNumbers::Format(value, e.set);
    case Kind::Counting: return SpelledNumbers::Count(value, e.counting);
    case Kind::KoreanLegal: return SpelledNumbers::KoreanNative(value);
    case Kind::Thai: return SpelledNumbers::Thai(value);
    case Kind::BahtText: return value < 0 ? Decimal(value) : SpelledNumbers::Thai(value) + "บาทถ้วน";
    case Kind::Vietnamese: return SpelledNumbers::Vietnamese(value);
    case Kind::Hindi: return SpelledNumbers::Hindi(value);
    // Reached by Kind::Decimal, which "decimalHalfWidth" uses. A new kind added without a case of
    // its own would also end here and print decimal numbers without any error.
    default: return Decimal(value);
  }
}

std::string DocxNumberingDefinitions::Letters(std::int32_t value, char first) {
  if (value < 1) return {};
  // The alphabet is not a positional system: after "z" comes "aa", then "bb". For 28, 27 / 26 + 1
  // gives two repeats and 27 % 26 gives index 1, so the text is "bb".
  const std::int32_t repeat = (value - 1) / 26 + 1;
  // Limits the length of the label: 2600 is "z" a hundred times, 2601 would need 101 repeats and
  // is written "2601".
  if (repeat > kMaxRepeats) return Decimal(value);
  return std::string(static_cast<std::size_t>(repeat), static_cast<char>(first + (value - 1) % 26));
}

std::string DocxNumberingDefinitions::Roman(std::int32_t value) {
  // 4000 would need a fourth "M", so 3999 is the last value written in letters. Zero and negative
  // numbers have no Roman form.
  if (value < 1 || value > 3999) return Decimal(value);
  std::string text;
  // Each pair is taken as often as it fits. 1994 gives "M" and leaves 994, "CM" leaves 94, "XC"
  // leaves 4, and "IV" ends it: "MCMXCIV".
  for (const RomanPair& pair : kRomanPairs) {
    while (value >= pair.value) {
      text += pair.letters;
      value -= pair.value;
    }
  }
  return text;
}

std::string DocxNumberingDefinitions::HebrewNumeral(std::int32_t value) {
  if (value < 1) return Decimal(value);
  // Subtracting 1 before the remainder and adding it after keeps v in 1..392, so 392 remains 392
  // instead of turning into 0, and 393 starts again at 1. The hundreds digit is therefore 3 at
  // most.
  const std::int32_t v = (value - 1) % 392 + 1;
  std::string text(kHundreds[static_cast<std::size_t>(v / 100)]);
  const std::int32_t r = v % 100;
  // By Hebrew custom 15 and 16 are written as 9 + 6 and 9 + 7, because 10 + 5 and 10 + 6 would
  // spell forms of the divine name. The test is on the remainder, so 115 and 116 follow it too.
  if (r == 15) {
    text += "טו";
  } else if (r == 16) {
    text += "טז";
  } else {
    text += kTens[static_cast<std::size_t>(r / 10)];
    text += kUnits[static_cast<std::size_t>(r % 10)];
  }
  return text;
}

std::string DocxNumberingDefinitions::HebrewLetters(std::int32_t value) {
  if (value < 1) return {};
  // Same scheme as Letters with 22 letters: 23 gives two repeats of index 0, "אא".
  const std::int32_t repeat = (value - 1) / 22 + 1;
  if (repeat > kMaxRepeats) return Decimal(value);
  // The factor 2 is the byte length of each letter in UTF-8. For 22 the index is 21 and the offset
  // 42, the last letter. The alphabet must hold only two-byte characters, or this would cut one
  // apart.
  const std::string_view letter = kHebrewAlphabet.substr(static_cast<std::size_t>((value - 1) % 22) * 2, 2);
  std::string text;
  text.reserve(letter.size() * static_cast<std::size_t>(repeat));
  for (std::int32_t i = 0; i < repeat; ++i) text += letter;
  return text;
}

std::string_view DocxNumberingDefinitions::FormatNameOfCode(std::int32_t code) {
  // Codes 0 to 39 are the WordprocessingML formats in the order that format lists them.
  static constexpr std::string_view kInOrder[] = {
      "decimal", "upperRoman", "lowerRoman", "upperLetter", "lowerLetter", "ordinal", "cardinalText",
      "ordinalText", "hex", "chicago", "ideographDigital", "japaneseCounting", "aiueo", "iroha",
      "decimalFullWidth", "decimalHalfWidth", "japaneseLegal", "japaneseDigitalTenThousand",
      "decimalEnclosedCircle", "decimalFullWidth2", "aiueoFullWidth", "irohaFullWidth", "decimalZero", "bullet",
      "ganada", "chosung", "decimalEnclosedFullstop", "decimalEnclosedParen", "decimalEnclosedCircleChinese",
      "ideographEnclosedCircle", "ideographTraditional", "ideographZodiac", "ideographZodiacTraditional",
      "taiwaneseCounting", "ideographLegalTraditional", "taiwaneseCountingThousand", "taiwaneseDigital",
      "chineseCounting", "chineseLegalSimplified", "chineseCountingThousand"};
  // A name's position is its code minus the size of the first table, so 45 is entry 5, "hebrew1".
  // Adding or removing a name in either table shifts the codes of those after it, and a change in
  // the first also moves this whole table.
  static constexpr std::string_view kFrom40[] = {
      "ideographDigital",  // 40, the Chinese digits
      "koreanDigital", "koreanCounting", "koreanLegal", "koreanDigital2", "hebrew1", "arabicAlpha", "hebrew2",
      "arabicAbjad", "hindiVowels", "hindiConsonants", "hindiNumbers", "hindiCounting", "thaiLetters",
      "thaiNumbers", "thaiCounting", "vietnameseCounting", "numberInDash", "russianLower", "russianUpper"};
  // Negative codes are answered before the conversion to an unsigned index.
  if (code < 0) return "decimal";
  const auto index = static_cast<std::size_t>(code);
  if (index < std::size(kInOrder)) return kInOrder[index];
  // The subtraction cannot wrap, since the line before has already dealt with indexes below the
  // size of the first table.
  if (index - std::size(kInOrder) < std::size(kFrom40)) return kFrom40[index - std::size(kInOrder)];
  switch (code) {
    // FormatNumber recognizes these names through ZeroPaddedWidth: with "001", the value 7 becomes
    // "007".
    case 62: return "001";  // two, three and four leading zeros, by their first number
    case 63: return "0001";
    case 64: return "00001";
    case 255: return "none";
    default: return "decimal";  // the Greek, Turkish and Bulgarian letters among them
  }
}

std::string DocxNumberingDefinitions::BulletCharacter(std::string_view levelText) {
  if (levelText.empty()) return "\u2022";
  // One character U+F000..U+F0FF is the three bytes EF 80 80 .. EF 83 BF.
  if (levelText.size() == 3 && static_cast<unsigned char>(levelText[0]) == 0xEF) {
    // The bytes are compared as unsigned because plain char may be signed, and 0x80 and above
    // would then be negative. U+F0B7 is EF 82 B7 and falls in the range; U+F100 is EF 84 80 and
    // does not, so it is returned as it stands.
    const auto second = static_cast<unsigned char>(levelText[1]);
    const auto third = static_cast<unsigned char>(levelText[2]);
    if (second >= 0x80 && second <= 0x83 && third >= 0x80 && third <= 0xBF) return "\u2022";
  }
  return std::string(levelText);
}

}  // namespace orv::viewer::numbering
