/*
 * Reads values from WordprocessingML elements and writes text, points and base64 for HTML. The
 * element lookups pass absence along: a null parent gives a null child, and that gives an empty
 * optional which the number parsers accept, so callers can nest the calls and check just the final
 * result. Integer parsing runs through one template for both widths. The functions share no
 * mutable state.
 */
#include "word/ooxml/ooxml_attributes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utf.h"

namespace orv::word::ooxml {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text has to be a number; there is no partial result. White space is trimmed only at
// the outer ends, so "- 3" fails at the space after the sign.
template <typename T>
std::optional<T> ParseInteger(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = Trim(*text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value parses.
  T value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    T digit = static_cast<T>(c - '0');
    // Tests for overflow before multiplying, as signed overflow is undefined. For int and the
    // digit 8 the bound is -214748364, which still lets -2147483648 through; for the digit 9 it is
    // -214748363, so the same prefix is refused.
    if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 - digit);
  }
  if (!negative) {
    // The minimum has no positive counterpart: "-2147483648" parses as int, "2147483648" does not.
    if (value == std::numeric_limits<T>::min()) return std::nullopt;
    value = static_cast<T>(-value);
  }
  return value;
}

}  // namespace

const WordXmlElement* Child(const WordXmlElement* parent, std::string_view local) {
  return parent == nullptr ? nullptr : parent->FirstElement(kW, local);
}

std::optional<std::string_view> Attr(const WordXmlElement* element, std::string_view local) {
  if (element == nullptr) return std::nullopt;
  return element->AttributeValue(kW, local);
}

// A missing child and a child without w:val both give none, so the result does not tell them
// apart.
std::optional<std::string_view> ChildVal(const WordXmlElement* parent, std::string_view local) {
  return Attr(Child(parent, local), "val");
}

int ParseInt(std::optional<std::string_view> text, int fallback) {
  return ParseInteger<int>(text).value_or(fallback);
}

std::optional<int> ParseIntOpt(std::optional<std::string_view> text) { return ParseInteger<int>(text); }

// Unreadable text gives 0 and cannot be told from a real zero.
std::int64_t ParseLong(std::optional<std::string_view> text) { return ParseInteger<std::int64_t>(text).value_or(0); }

bool IsHex(std::optional<std::string_view> text) {
  // Nothing is trimmed here, unlike in the number parsers, so a space around the digits makes the
  // text fail.
  if (!text || (text->size() != 3 && text->size() != 6)) return false;
  for (char c : *text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsOn(const WordXmlElement* element) {
  if (element == nullptr) return false;
  auto val = Attr(element, "val");
  if (!val) return true;
  // The comparison is exact; an empty value or an unknown word counts as on.
  return *val != "0" && *val != "false" && *val != "off";
}

// Keeps a missing or unreadable measure apart from a real 0.
std::optional<int> TwipsAttr(const WordXmlElement* element, std::string_view local) {
  return ParseInteger<int>(Attr(element, local));
}

std::string FormatOneDecimal(double value) {
  if (!std::isfinite(value)) return "0";
  // From here the work is on whole tenths: 1.25 becomes 12.5 and rounds to 13, which splits into 1
  // and 3 for "1.3".
  double tenths = std::round(value * 10.0);  // std::round is half away from zero
  // Also catches small negative values, so -0.04 gives "0" and not "-0".
  if (tenths == 0) return "0";
  bool negative = tenths < 0;
  double magnitude = std::fabs(tenths);
  char buffer[64];
  // The whole part is printed without decimals, so the locale's decimal separator cannot get in.
  std::snprintf(buffer, sizeof buffer, "%.0f", std::floor(magnitude / 10.0));
  std::string out = negative ? "-" : "";
  out += buffer;
  int digit = static_cast<int>(std::fmod(magnitude, 10.0));
  if (digit != 0) {
    out += '.';
    out += static_cast<char>('0' + digit);
  }
  return out;
}

// A point has 20 twips.
std::string TwipsToPt(std::int64_t twips) { return FormatOneDecimal(static_cast<double>(twips) / 20.0); }

void AppendEncoded(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += static_cast<char>(c);
      }
      continue;
    }
    std::size_t start = i;
    // The call moves i past the bytes it read, which both advances the loop and marks the end of
    // the slice copied below. A negative result means ill-formed input.
    std::int32_t cp = base::DecodeUtf8(text, i);
    if (cp < 0) {
      out += "\xEF\xBF\xBD";
    } else if ((cp >= 0xA0 && cp <= 0xFF) || cp > 0xFFFF) {
      out += "&#";
      out += std::to_string(cp);
      out += ';';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
}

std::string Encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEncoded(out, text);
  return out;
}

void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Four characters for each group of three bytes, a partial one included: 4 bytes need (4 + 2) /
  // 3 * 4 = 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four groups of 6. The top group needs no mask, as nothing
    // lies above it.
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte left fills two characters, with zero bits at the end, and two pads complete the
  // group: "f" gives "Zg==".
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

// Changes only the bytes A to Z, so UTF-8 sequences survive and the locale plays no part.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace orv::word::ooxml
