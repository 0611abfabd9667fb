#include "viewer/numbering/docx_numbering_definitions.h"

#include <array>

namespace orv::viewer::numbering {
namespace {

// The 22 letters, two UTF-8 bytes each, no final forms.
constexpr std::string_view kHebrewAlphabet = "אבגדהוזחטיכלמנסעפצקרשת";

constexpr std::array<std::string_view, 10> kUnits = {"", "א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט"};
constexpr std::array<std::string_view, 10> kTens = {"", "י", "כ", "ל", "מ", "נ", "ס", "ע", "פ", "צ"};
constexpr std::array<std::string_view, 10> kHundreds = {"", "ק", "ר", "ש", "ת", "תק", "תר", "תש", "תת", "תתק"};

struct RomanPair {
  std::int32_t value;
  std::string_view letters;
};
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

std::string DecimalZero(std::int32_t value) {
  std::string digits = std::to_string(value < 0 ? -static_cast<std::int64_t>(value) : value);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::string DocxNumberingDefinitions::FormatNumber(std::int32_t value, std::string_view format) {
  if (format == "none") return {};
  if (format == "decimalZero") return DecimalZero(value);
  if (format == "lowerLetter") return Letters(value, 'a');
  if (format == "upperLetter") return Letters(value, 'A');
  if (format == "lowerRoman") {
    std::string text = Roman(value);
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  if (format == "upperRoman") return Roman(value);
  if (format == "hebrew1") return HebrewNumeral(value);
  if (format == "hebrew2") return HebrewLetters(value);
  return Decimal(value);
}

std::string DocxNumberingDefinitions::Letters(std::int32_t value, char first) {
  if (value < 1) return {};
  const std::int32_t repeat = (value - 1) / 26 + 1;
  if (repeat > kMaxRepeats) return Decimal(value);
  return std::string(static_cast<std::size_t>(repeat), static_cast<char>(first + (value - 1) % 26));
}

std::string DocxNumberingDefinitions::Roman(std::int32_t value) {
  if (value < 1 || value > 3999) return Decimal(value);
  std::string text;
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
  const std::int32_t v = (value - 1) % 392 + 1;
  std::string text(kHundreds[static_cast<std::size_t>(v / 100)]);
  const std::int32_t r = v % 100;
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
  const std::int32_t repeat = (value - 1) / 22 + 1;
  if (repeat > kMaxRepeats) return Decimal(value);
  const std::string_view letter = kHebrewAlphabet.substr(static_cast<std::size_t>((value - 1) % 22) * 2, 2);
  std::string text;
  text.reserve(letter.size() * static_cast<std::size_t>(repeat));
  for (std::int32_t i = 0; i < repeat; ++i) text += letter;
  return text;
}

std::string DocxNumberingDefinitions::BulletCharacter(std::string_view levelText) {
  if (levelText.empty()) return "\u2022";
  // One character U+F000..U+F0FF is the three bytes EF 80 80 .. EF 83 BF.
  if (levelText.size() == 3 && static_cast<unsigned char>(levelText[0]) == 0xEF) {
    const auto second = static_cast<unsigned char>(levelText[1]);
    const auto third = static_cast<unsigned char>(levelText[2]);
    if (second >= 0x80 && second <= 0x83 && third >= 0x80 && third <= 0xBF) return "\u2022";
  }
  return std::string(levelText);
}

}  // namespace orv::viewer::numbering
