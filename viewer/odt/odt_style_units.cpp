/*
 * Converts the attribute text of OpenDocument styles into twips, percentages, half points, hex
 * colours and CSS borders. The functions hold no state and build on each other: font sizes go
 * through Percent and Twips, and borders are filtered token by token with Twips and ColorHex.
 * Unreadable text gives no value, or for font sizes the current one, which lets callers keep what
 * was inherited.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <vector>

#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  // Blank text has to return here, because substr throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAsciiLetters(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

// Splits the text into number and unit, goes through points and returns twentieths of a point:
// "2.54cm" is 72 points, so 1440. Units are case-sensitive, and a bare number has no value.
std::optional<std::int32_t> OdtStyleCascade::Twips(std::string_view text) {
  text = Trim(text);
  // The trailing run of letters (any script) is the unit.
  std::int32_t unit_start = static_cast<std::int32_t>(text.size());
  while (unit_start > 0) {
    std::int32_t i = unit_start;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
    // The walk goes back by whole code points, so a letter of any script joins the unit and makes
    // it unknown. Malformed UTF-8 gives a negative code point and ends the unit. In "1e1pt" the
    // walk stops at the digit, which leaves the exponent to the number.
    if (c < 0 || !u_isalpha(c)) break;
    unit_start = i;
  }
  const std::string_view unit = text.substr(static_cast<std::size_t>(unit_start));
  const auto number = OdtInvariantNumber::ParseDouble(text.substr(0, static_cast<std::size_t>(unit_start)));
  if (!number) return std::nullopt;
  double points = 0;
  if (unit == "pt") {
    points = *number;
  } else if (unit == "in") {
    points = *number * 72;
  } else if (unit == "cm") {
    points = *number * 72 / 2.54;
  } else if (unit == "mm") {
    points = *number * 72 / 25.4;
  } else if (unit == "pc") {
    points = *number * 12;
  } else if (unit == "px") {
    points = *number * 0.75;
  } else {
    return std::nullopt;
  }
  // Halves round to the even number and values out of range are clamped: 0.125pt is 2.5 twips and
  // gives 2.
  return OdtInvariantNumber::RoundToInt32(points * 20);
}

std::optional<std::int32_t> OdtStyleCascade::Twips(std::optional<std::string_view> attribute) {
  if (!attribute) return std::nullopt;
  return Twips(*attribute);
}

std::optional<double> OdtStyleCascade::Percent(std::string_view text) {
  // The sign must be the very last character, as the text is not trimmed here.
  if (text.empty() || text.back() != '%') return std::nullopt;
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  return OdtInvariantNumber::ParseDouble(text);
}

std::int32_t OdtStyleCascade::HalfPoints(std::string_view text, std::int32_t current) {
  if (const auto percent = Percent(text)) {
    // A percentage of an unknown size means nothing, so the current value goes back unchanged.
    if (current <= 0) return current;
    return OdtInvariantNumber::RoundToInt32(*percent * current / 100);
  }
  // Ten twips make a half point. The division keeps its fraction for the rounding: "10.3pt" is 206
  // twips, 20.6, and gives 21.
  if (const auto twips = Twips(text)) return OdtInvariantNumber::RoundToInt32(*twips / 10.0);
  return current;
}

// The digits come back in upper case and without the "#", which callers add where CSS needs it.
std::optional<std::string> OdtStyleCascade::ColorHex(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string digits;
  for (const char c : text.substr(1)) {
    if (!IsHexDigit(c)) return std::nullopt;
    digits.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return digits;
}

std::optional<std::string> OdtStyleCascade::BorderCss(std::optional<std::string_view> attribute) {
  if (!attribute) return std::nullopt;
  const std::string_view value = Trim(*attribute);
  // "none" is a value of its own, so that a style can remove an inherited border.
  if (value == "none") return std::string("none");
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t space = value.find(' ', start);
    parts.push_back(value.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  std::string out;
  bool first = true;
  bool kept_any = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    const auto twips = Twips(part);
    // A first length under 10 twips is widened to half a point: "0.06pt" is 1 twip and becomes
    // "0.5pt".
    if (i == 0 && twips && *twips < 10) part = "0.5pt";
    // Empty parts keep the spacing as written; anything that is not a length, a colour or a word is dropped.
    const bool keep = part.empty() || twips || IsAsciiLetters(part) || (part.size() == 7 && ColorHex(part));
    if (!keep) continue;
    if (!first) out += ' ';
    out += part;
    first = false;
    kept_any = kept_any || !part.empty();
  }
  // Checked apart from `first`, since empty parts alone would give a border made only of spaces.
  if (!kept_any) return std::nullopt;
  return out;
}

}  // namespace orv::viewer
