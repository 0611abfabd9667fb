/*
 * Compares two UTF-8 strings as their UTF-16 forms would compare, without converting either. Equal
 * leading bytes are skipped, the scan steps back to the start of the character that differs, and
 * only that character is decoded from both sides. Its first UTF-16 unit decides, then the code
 * point; a malformed sequence leaves the decision to the differing bytes.
 */
#include "search/utf16_ordinal.h"

#include <algorithm>
#include <cstdint>

namespace orv::search {
namespace {

// Decodes the code point at i; -1 when the sequence is not well-formed.
int32_t DecodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return b0;
  int len;
  int32_t cp;
  int32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return -1;
  if (i + len > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

// U+10000 gives 0xD800, so it sorts before U+E000 although its code point is greater.
uint32_t FirstUnit(int32_t cp) {
  return cp < 0x10000 ? static_cast<uint32_t>(cp) : 0xD800u + ((static_cast<uint32_t>(cp) - 0x10000u) >> 10);
}

}  // namespace

int CompareUtf16Ordinal(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t diff = 0;
  while (diff < common && a[diff] == b[diff]) ++diff;
  if (diff == common) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const auto byte_order = static_cast<uint8_t>(a[diff]) < static_cast<uint8_t>(b[diff]) ? -1 : 1;
  // Back up to the start of the character that differs; both strings share the bytes before diff.
  size_t start = diff;
  while (start > 0 && (static_cast<uint8_t>(a[start]) & 0xC0) == 0x80) --start;
  const int32_t ca = DecodeAt(a, start);
  const int32_t cb = DecodeAt(b, start);
  if (ca < 0 || cb < 0) return byte_order;
  const uint32_t ua = FirstUnit(ca);
  const uint32_t ub = FirstUnit(cb);
  if (ua != ub) return ua < ub ? -1 : 1;
  // With equal first units, code point order is also the order of the low surrogates.
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

}  // namespace orv::search
