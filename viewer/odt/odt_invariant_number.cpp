/*
 * Each parser here trims white space, takes off at most one leading sign and then accepts the rest
 * only if its characters fit the grammar. Refused text becomes nullopt, except in ParseCount,
 * which falls back to 1; RoundToInt32 takes a double and saturates. The functions share no state,
 * but ParseSaturatedInt32 tries ParseInt32 first and relies on both having the same grammar.
 */
#include "viewer/odt/odt_invariant_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orv::viewer {

std::optional<double> OdtInvariantNumber::ParseDouble(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits, point and exponent only: from_chars alone would take "inf", "nan" and a second sign.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  // The character check above lets signs through for exponents such as "1e-5", so a second leading
  // sign, as in "+-5", is refused here.
  if (text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses partial reads such as "1.2.3"; "1e999" comes back as a range error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int32_t> OdtInvariantNumber::ParseInt32(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::string_view t = *text;
  const auto first = t.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  t = t.substr(first, t.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The magnitude may reach 2147483648 so that "-2147483648" can be read; without the minus it
    // is refused after the loop. Stopping here also keeps a long digit run from overflowing the
    // int64.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> OdtInvariantNumber::ParseSaturatedInt32(std::optional<std::string_view> text) {
  if (const auto value = ParseInt32(text)) return value;
  if (!text) return std::nullopt;
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::string_view t = *text;
  const auto first = t.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  t = t.substr(first, t.find_last_not_of(kSpace) - first + 1);
  const bool negative = t.front() == '-';
  if (t.front() == '+' || t.front() == '-') t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // ParseInt32 has refused this text, so a pure digit run must be out of range: "99999999999"
  // gives the maximum.
  return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
}

std::int32_t OdtInvariantNumber::ParseCount(std::optional<std::string_view> text, std::int32_t cap) {
  if (!text) return 1;
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::string_view t = *text;
  const auto first = t.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return 1;
  t = t.substr(first, t.find_last_not_of(kSpace) - first + 1);
  if (t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 1;
  std::int64_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return 1;
    // Holding the value to cap at every digit allows any length, and later characters are still
    // checked: with cap 1000, "99999" gives 1000 but "99999x" gives 1.
    value = std::min<std::int64_t>(value * 10 + (c - '0'), cap);
  }
  return std::max<std::int32_t>(static_cast<std::int32_t>(value), 1);
}

std::int32_t OdtInvariantNumber::RoundToInt32(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);  // the default rounding mode: half to even
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace orv::viewer
