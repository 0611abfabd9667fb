/*
 * Decodes HTML character references with one set of templates for UTF-8 and UTF-16, so both widths
 * follow the same rules. DecodeAll copies the text between ampersands and asks MatchAt about each
 * "&". MatchAt computes a numeric reference itself and sends a name to Find, which searches the
 * sorted table. A Reference of Length 0 travels back as the sign that the "&" is plain text.
 */
#include "base/html_entities.h"

#include <algorithm>
#include <cstring>

#include "base/html_entity_table.h"
#include "base/utf_append.h"

namespace orv::base {
namespace {

namespace table = html_entity_table;

// The longest name holds 31 letters and digits before its ";"; legacy names without ";" hold at most 6.
constexpr std::size_t kLongestRun = 31;
constexpr std::size_t kLongestLegacy = 6;

template <class Char>
bool IsAsciiAlnum(Char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Gives -1 for anything but a hexadecimal digit, which is what ends the digit loop in MatchAt.
template <class Char>
int HexValue(Char c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The windows-1252 characters that numeric references 0x80-0x9F stand for; 0 where the byte is undefined there
// and the value is kept.
constexpr char16_t kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 0x80 gives U+20AC from the table, while 0x81 has a 0 there and comes back as U+0081.
char32_t NumericValue(std::uint32_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F && kC1[value - 0x80] != 0) return kC1[value - 0x80];
  return value;
}

// Finds exact names only; the binary search needs kRows in ascending byte order of Name, or
// existing names would be missed.
const table::Row* Find(std::string_view name) {
  const table::Row* begin = table::kRows;
  const table::Row* end = table::kRows + table::kRowCount;
  const table::Row* it =
      std::lower_bound(begin, end, name,
                       [](const table::Row& row, std::string_view n) { return std::string_view(row.Name) < n; });
  return it != end && std::string_view(it->Name) == name ? it : nullptr;
}

template <class Char>
HtmlEntities::Reference MatchAt(std::basic_string_view<Char> text, std::size_t at, HtmlEntities::Context context) {
  HtmlEntities::Reference none;
  if (at >= text.size() || text[at] != '&') return none;
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      const int d = hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? static_cast<int>(text[i] - '0') : -1);
      if (d < 0) break;
      // Cannot overflow: value is at most 0x110000 before this step, and sixteen times that plus
      // 15 still fits in 32 bits.
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) value = 0x110000;  // stays out of range however many digits follow
    }
    if (i == digits_start) return none;  // "&#" or "&#x" without digits is text
    if (i < text.size() && text[i] == ';') ++i;
    HtmlEntities::Reference r;
    r.CodePoints[0] = NumericValue(value);
    r.Count = 1;
    r.Length = i - at;
    return r;
  }
  // The loop below may take one character more than the longest name, so n == kLongestRun + 1
  // marks a run too long to be a name with ";". Only ASCII gets in, which makes the narrowing cast
  // lossless.
  char run[kLongestRun + 2];
  std::size_t n = 0;
  while (i + n < text.size() && n <= kLongestRun && IsAsciiAlnum(text[i + n])) {
    run[n] = static_cast<char>(text[i + n]);
    ++n;
  }
  if (n == 0) return none;
  const table::Row* row = nullptr;
  std::size_t length = 0;  // of the matched name, ";" included
  if (n <= kLongestRun && i + n < text.size() && text[i + n] == ';') {
    run[n] = ';';
    row = Find(std::string_view(run, n + 1));
    if (row != nullptr) length = n + 1;
  }
  // Without a full match, ever shorter prefixes are tried, longest first: "&notit;" misses as
  // "notit;", "notit" and "noti", then hits "not", so "it;" stays as text.
  for (std::size_t k = std::min(n, kLongestLegacy); row == nullptr && k > 0; --k) {
    row = Find(std::string_view(run, k));
    if (row != nullptr) length = k;
  }
  if (row == nullptr) return none;
  // In an attribute, "&copy=2" must stay a query parameter; a match that ends in ";" is exempt.
  if (context == HtmlEntities::Context::Attribute && row->Name[length - 1] != ';' && i + length < text.size()) {
    const Char next = text[i + length];
    if (next == '=' || IsAsciiAlnum(next)) return none;
  }
  HtmlEntities::Reference r;
  r.CodePoints[0] = row->First;
  r.CodePoints[1] = row->Second;
  // A Second of 0 marks a row with a single code point.
  r.Count = row->Second != 0 ? 2 : 1;
  // The 1 counts the "&" itself.
  r.Length = 1 + length;
  return r;
}

// Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
template <class Char>
std::basic_string<Char> DecodeAll(std::basic_string_view<Char> text, HtmlEntities::Context context) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find(Char('&'), i);
    if (amp == std::basic_string_view<Char>::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const HtmlEntities::Reference r = MatchAt(text, amp, context);
    if (r.Length == 0) {
      out.push_back(Char('&'));
      // Steps over the "&" alone, so a reference right behind it is still found: "&&lt;" gives
      // "&<".
      i = amp + 1;
      continue;
    }
    for (int k = 0; k < r.Count; ++k) AppendCodePoint(out, r.CodePoints[k]);
    i = amp + r.Length;
  }
  return out;
}

}  // namespace

HtmlEntities::Reference HtmlEntities::Match(std::string_view text, std::size_t at, Context context) {
  return MatchAt(text, at, context);
}

HtmlEntities::Reference HtmlEntities::Match(std::u16string_view text, std::size_t at, Context context) {
  return MatchAt(text, at, context);
}

std::string HtmlEntities::Decode(std::string_view text, Context context) { return DecodeAll(text, context); }

std::u16string HtmlEntities::Decode(std::u16string_view text, Context context) { return DecodeAll(text, context); }

std::size_t HtmlEntities::NamedCount() { return table::kRowCount; }

std::size_t HtmlEntities::NamedWithSemicolonCount() {
  return static_cast<std::size_t>(std::count_if(table::kRows, table::kRows + table::kRowCount, [](const table::Row& r) {
    return r.Name[std::strlen(r.Name) - 1] == ';';
  }));
}

}  // namespace orv::base
