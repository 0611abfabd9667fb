/*
 * Turns text into finite numbers or none, and doubles into 32-bit integers. The two double parsers
 * share one path: the grouped form checks and drops the commas, then hands the plain text to the
 * ungrouped one, which filters characters before std::from_chars converts. Integer text goes to
 * std::from_chars directly. No state is kept between calls.
 */
#include "viewer/docx_html/docx_drawing_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace orv::viewer {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<double> DocxDrawingNumbers::ParseDouble(std::string_view text, bool trim_white_space) {
  if (trim_white_space) text = Trim(text);
  // std::from_chars accepts a leading minus but no plus, so "+2.5" has to lose its sign first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Only digits, one point, an exponent and signs: this keeps out "inf", "nan" and "0x" forms.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "1.2.3" passes the character filter, but conversion stops
  // after "1.2".
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range || error != std::errc{} || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> DocxDrawingNumbers::ParseGroupedDouble(std::string_view text) {
  text = Trim(text);
  std::string plain;
  bool integer_part = true, digit_before = false;
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E') integer_part = false;
    // "1,250.5" is passed on as "1250.5"; group lengths are not checked, so "1,2" reads as 12.
    if (c == ',') {
      // A separator needs a digit before it and stands only in the integer part.
      if (!integer_part || !digit_before) return std::nullopt;
      continue;
    }
    if (c >= '0' && c <= '9') digit_before = true;
    plain += c;
  }
  // The loop lets "12," through because a digit precedes the comma, so a closing comma is refused
  // here.
  if (!text.empty() && text.back() == ',') return std::nullopt;
  return ParseDouble(plain, false);
}

std::optional<std::int32_t> DocxDrawingNumbers::ParseInt32(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int32_t DocxDrawingNumbers::Truncate(double value) {
  if (std::isnan(value)) return 0;
  // Both limits come before the cast, because casting a double outside the target range is
  // undefined behaviour.
  if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace orv::viewer
