/*
 * Reads numbers and word lists from attribute text without consulting a locale. Both numeric reads
 * trim first, drop a leading plus and give a value only when all the remaining text parses. The
 * views that Trim and SplitSpaces return point into the caller's text, which has to outlive them.
 */
#include "viewer/odt/shapes/odt_shape_number.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>

namespace orv::viewer {

bool OdtShapeNumber::IsSpace(std::uint32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

// Steps by whole code points, so a multi-byte space such as U+00A0 is removed too. Malformed UTF-8
// gives a negative c and ends the walk; the backward walk stops at begin, so text of spaces alone
// gives an empty view.
std::string_view OdtShapeNumber::Trim(std::string_view text) {
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < size) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(text.data(), next, size, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = size;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<double> OdtShapeNumber::Double(std::string_view text) {
  text = Trim(text);
  // from_chars accepts a minus but no plus. After the plus is dropped, "+-5" must be refused here,
  // or the rest would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // from_chars would read these words; an attribute never means them.
  for (char c : text)
    if (c == 'i' || c == 'I' || c == 'n' || c == 'N' || c == 'x' || c == 'X' || c == 'p' || c == 'P')
      return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int32_t> OdtShapeNumber::Int32(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Leftover text, as in "3.5", or a value beyond int32 gives none, not a shortened number.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> OdtShapeNumber::SplitSpaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto size = static_cast<std::int32_t>(text.size());
  // start is -1 between pieces, otherwise the byte offset where the current piece began.
  std::int32_t i = 0, start = -1;
  while (i < size) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(text.data(), next, size, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
    i = next;
  }
  if (start >= 0) pieces.push_back(text.substr(static_cast<std::size_t>(start)));
  return pieces;
}

std::int32_t OdtShapeNumber::RoundInt32(double value) {
  // NaN and the limits are handled before the cast, because casting a double outside the int32
  // range is undefined.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

}  // namespace orv::viewer
