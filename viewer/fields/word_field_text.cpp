/*
 * Holds the character rules for UTF-8 field texts: conversion to and from code points, character
 * classes, case mapping, trimming, comparison and number texts. ASCII is decided inline and other
 * characters are looked up in ICU, so the process locale plays no part. The string functions build
 * on the character functions and walk the bytes with base::DecodeUtf8, which moves the index
 * along. A malformed sequence becomes U+FFFD in conversions and counts as text, not white space,
 * when trimming.
 */
#include "viewer/fields/word_field_text.h"

#include <unicode/uchar.h>

#include <charconv>

#include "base/utf.h"

namespace orv::viewer::field_text {

std::u32string ToCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char32_t>(c);
      ++i;
      continue;
    }
    // A negative result marks a malformed sequence. The loop relies on the call moving i forward
    // in that case too.
    const std::int32_t cp = base::DecodeUtf8(text, i);
    out += cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp);
  }
  return out;
}

void AppendCodePoint(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string FromCodePoints(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) AppendCodePoint(out, c);
  return out;
}

bool IsWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool IsLetter(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case. The neighbours stay out: '@' becomes '`',
  // just below 'a', and '[' becomes '{', just above 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_isalpha(static_cast<UChar32>(c));
}
bool IsDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_isdigit(static_cast<UChar32>(c));
}
bool IsLetterOrDigit(char32_t c) { return IsLetter(c) || IsDecimalDigit(c); }
bool IsUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isupper(static_cast<UChar32>(c));
}
char32_t ToUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}
char32_t ToLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

namespace {

// Maps one code point to one code point, so "ß" stays as it is and does not become "SS". The byte
// length can still change: the two-byte U+0131 has the one-byte upper case 'I'.
template <typename Map>
std::string MapCase(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(map(c));
      ++i;
      continue;
    }
    const std::int32_t cp = base::DecodeUtf8(text, i);
    AppendCodePoint(out, cp < 0 ? U'\uFFFD' : map(static_cast<char32_t>(cp)));
  }
  return out;
}

// Gives the byte length of the white space character at i, or 0 when there is none; U+00A0 gives
// 2. The index must lie within the text.
std::size_t WhiteSpaceAt(std::string_view text, std::size_t i) {
  std::size_t next = i;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return IsWhiteSpace(c) ? 1 : 0;
  const std::int32_t cp = base::DecodeUtf8(text, next);
  return cp >= 0 && IsWhiteSpace(static_cast<char32_t>(cp)) ? next - i : 0;
}

}  // namespace

std::string ToUpperInvariant(std::string_view text) { return MapCase(text, [](char32_t c) { return ToUpper(c); }); }
std::string ToLowerInvariant(std::string_view text) { return MapCase(text, [](char32_t c) { return ToLower(c); }); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Texts of equal size are compared byte by byte until a non-ASCII byte turns up. Different sizes
  // do not settle the answer, because case mapping can change the byte length, so they take the
  // full comparison.
  if (a.size() == b.size()) {
    bool ascii_equal = true;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) {
        ascii_equal = false;
        break;
      }
      if (ToUpper(x) != ToUpper(y)) return false;
    }
    if (ascii_equal) return true;
  }
  return ToUpperInvariant(a) == ToUpperInvariant(b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  // Compares code points, not bytes, since the two cases of a letter can differ in length. An
  // empty prefix always matches.
  const std::u32string t = ToCodePoints(text), p = ToCodePoints(prefix);
  if (p.size() > t.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (ToUpper(t[i]) != ToUpper(p[i])) return false;
  }
  return true;
}

std::string_view TrimStart(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = WhiteSpaceAt(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

// The result is a view into the caller's text and must not outlive it. For "a b " the end moves to
// 1 after "a" and to 3 after "b", so the inner space stays and the last one goes.
std::string_view Trim(std::string_view text) {
  text = TrimStart(text);
  // Walk forward remembering the end of the last character that is not white space.
  std::size_t i = 0, end = 0;
  while (i < text.size()) {
    const std::size_t n = WhiteSpaceAt(text, i);
    if (n > 0) {
      i += n;
      continue;
    }
    std::size_t next = i;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++next;
    } else {
      base::DecodeUtf8(text, next);
    }
    i = end = next;
  }
  return text.substr(0, end);
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  auto is_white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = text.size();
  while (b < e && is_white(text[b])) ++b;
  while (e > b && is_white(text[e - 1])) --e;
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) {
    negative = text[b] == '-';
    ++b;
  }
  // Nothing is left after the white space and sign, as for "" or "-".
  if (b == e) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps a long run of digits from overflowing the 64-bit value. 2147483648
    // itself may pass, because with a minus sign it is the smallest 32-bit integer; without one
    // the check after the loop rejects it.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string ShortestNumber(double value) {
  char buf[32];
  // The shortest form of a double fits well within 32 characters, so the error code is not
  // examined. A whole value has no fraction: 3.0 gives "3".
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace orv::viewer::field_text
