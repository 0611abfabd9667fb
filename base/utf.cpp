#include "base/utf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf_append.h"

namespace orv::base {
namespace {

// Decodes one code point at s[i]; returns it and advances i, or returns -1 for an invalid sequence
// (advancing past the maximal invalid subsequence).
int32_t DecodeOne(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  int32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return -1;
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return -1;
    }
    const auto b = static_cast<uint8_t>(s[j]);
    if (b < lo || b > hi) {
      i = j;
      return -1;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace

int32_t DecodeUtf8(std::string_view utf8, size_t& i) { return DecodeOne(utf8, i); }

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Never more UTF-16 units than UTF-8 bytes: sized once, written by index, cut to length at the end.
  std::u16string out(utf8.size(), u'\0');
  size_t k = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<uint8_t>(utf8[i]);
    if (b0 < 0x80) {
      out[k++] = b0;
      ++i;
      continue;
    }
    int32_t cp = DecodeOne(utf8, i);
    if (cp < 0) {
      out[k++] = u'\uFFFD';
    } else if (cp < 0x10000) {
      out[k++] = static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      out[k++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[k++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  out.resize(k);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendCodePoint(out, cp);
  }
  return out;
}

namespace {

// One character at p[i], advancing i past it; false for an invalid sequence. The rules are DecodeOne's.
inline bool StepValid(const uint8_t* p, size_t n, size_t& i) {
  const uint8_t b0 = p[i];
  if (b0 < 0x80) {
    ++i;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
    i += 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
    if (b0 == 0xE0 && p[i + 1] < 0xA0) return false;  // overlong
    if (b0 == 0xED && p[i + 1] > 0x9F) return false;  // surrogate
    i += 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (i + 3 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) {
      return false;
    }
    if (b0 == 0xF0 && p[i + 1] < 0x90) return false;  // overlong
    if (b0 == 0xF4 && p[i + 1] > 0x8F) return false;  // past U+10FFFF
    i += 4;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Every text of every answer passes here, so the common cases (ASCII runs, two-byte letters) are
// decided a block at a time; the rules are DecodeOne's.
bool IsValidUtf8(std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes holding only ASCII and two-byte characters (Hebrew with its points and spaces between words)
  // are valid exactly when every continuation byte follows a lead and every lead is followed by one; a lead
  // that ends a block is carried to the next. A block with any other byte high is checked character by character.
  // The last bytes are checked as a block padded with zeros, which a lead at the very end does not take.
  unsigned carry = 0;
  while (i < n) {
    __m128i v;
    if (i + 16 <= n) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else {
      alignas(16) uint8_t last[16] = {};
      std::memcpy(last, p + i, n - i);
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    }
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned continuation =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));  // 80..BF
    const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));  // C2..DF
    if ((high & ~(continuation | lead)) == 0) {
      if (continuation != (((lead << 1) | carry) & 0xFFFF)) return false;
      carry = lead >> 15;
      i += 16;
      continue;
    }
    const size_t end = std::min(i + 16, n);
    if (carry) --i;  // back to the lead the last block ended with
    carry = 0;
    while (i < end) {
      if (!StepValid(p, n, i)) return false;
    }
  }
  return carry == 0;
#else
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
      // Four two-byte letters: each lead is 110xxxxx but not C0 or C1 (overlong), each second byte 10xxxxxx.
      // The lead sits in the low byte of each pair.
      if constexpr (std::endian::native == std::endian::little) {
        if ((word & 0xC0E0C0E0C0E0C0E0ULL) == 0x80C080C080C080C0ULL &&
            (((word & 0x001E001E001E001EULL) + 0x007F007F007F007FULL) & 0x0080008000800080ULL) ==
                0x0080008000800080ULL) {
          i += 8;
          continue;
        }
      }
    }
    if (!StepValid(p, n, i)) return false;
  }
  return true;
#endif
}

std::string_view WithoutCutCharacter(std::string_view utf8) {
  std::size_t start = utf8.size();
  while (start > 0 && utf8.size() - start < 3 && (static_cast<std::uint8_t>(utf8[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return utf8;
  --start;
  const auto lead = static_cast<std::uint8_t>(utf8[start]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 1;
  return length > utf8.size() - start ? utf8.substr(0, start) : utf8;
}

std::string RepairUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t start = i;
    if (DecodeOne(utf8, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(utf8.data() + start, i - start);
    }
  }
  return out;
}

}  // namespace orv::base
