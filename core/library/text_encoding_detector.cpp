/*
 * Turns raw file bytes into UTF-8 text, or into the name of their charset, by one order of tests:
 * a leading byte-order mark, then strict UTF-8 validity, then code page 1255 for what is left. The
 * mark table serves both answers, so naming and decoding agree on marked files. ICU converters
 * decode UTF-16, UTF-32 and 1255, while valid UTF-8 without a mark is copied unchanged. No state
 * is kept between calls.
 */
#include "core/library/text_encoding_detector.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "base/utf.h"

namespace orv::library {
namespace {

struct Mark {
  std::array<std::uint8_t, 4> bytes;
  // Only the first size bytes are compared; the zeros after them in a shorter mark are padding.
  std::size_t size;
  const char* charset;  // the name callers see
  const char* icu;      // the converter that decodes the rest
};

// Order matters: the UTF-32 little-endian mark begins with the UTF-16 one.
constexpr Mark kMarks[] = {
    {{0xEF, 0xBB, 0xBF, 0}, 3, "utf-8", "UTF-8"},
    {{0xFF, 0xFE, 0x00, 0x00}, 4, "utf-32le", "UTF-32LE"},
    {{0x00, 0x00, 0xFE, 0xFF}, 4, "utf-32be", "UTF-32BE"},
    {{0xFF, 0xFE, 0, 0}, 2, "utf-16le", "UTF-16LE"},
    {{0xFE, 0xFF, 0, 0}, 2, "utf-16be", "UTF-16BE"},
};

// The answer points into the constant table, so it stays valid after the call; null means that no
// mark was found.
const Mark* FindMark(std::span<const std::uint8_t> bytes) {
  for (const Mark& m : kMarks) {
    if (TextEncodingDetector::StartsWith(bytes, std::span<const std::uint8_t>(m.bytes.data(), m.size))) return &m;
  }
  return nullptr;
}

std::string DecodeWith(const char* icu_name, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(icu_name, &status), &ucnv_close);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("TextEncodingDetector: no converter ") + icu_name);
  // Room for the UTF-16 result: a 1255 byte gives one unit and four UTF-32 bytes at most two, so
  // two units per byte always suffice.
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  const int32_t n = ucnv_toUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                  &status);
  // ICU warnings do not count as failures here, only real errors throw.
  if (U_FAILURE(status)) throw std::runtime_error(std::string("TextEncodingDetector: decoding failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return base::Utf16ToUtf8(out);
}

}  // namespace

bool TextEncodingDetector::StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  if (prefix.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (bytes[i] != prefix[i]) return false;
  }
  return true;
}

bool TextEncodingDetector::IsValidUtf8(const std::uint8_t* b, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t lead = b[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t value;
    std::uint32_t min;
    // min is the smallest value that needs this length; a smaller one is an overlong form. C0 80
    // yields 0, below 0x80, and is refused.
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, value = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, value = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra. A lone C2 has i = 0, extra = 1, length = 1 and
    // fails here, before b[1] is read.
    if (i + extra >= length) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      // Each step appends six bits: D7 90 starts with 0x17 and becomes 0x5D0.
      value = (value << 6) | (b[i + k] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string TextEncodingDetector::Decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (const Mark* m = FindMark(bytes)) {
    const auto rest = bytes.subspan(m->size);
    // Only the UTF-8 mark is three bytes long. The trip through UTF-16 replaces bad bytes, where
    // unmarked text would fall back to 1255.
    if (m->size == 3) {
      const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
      return base::Utf16ToUtf8(base::Utf8ToUtf16(text));
    }
    return DecodeWith(m->icu, rest);
  }
  if (IsValidUtf8(bytes.data(), bytes.size())) return std::string(bytes.begin(), bytes.end());
  return DecodeWith(HebrewAnsi(), bytes);
}

std::string TextEncodingDetector::DetectCharset(std::span<const std::uint8_t> bytes, bool tail_may_be_cut) {
  if (bytes.empty()) return "utf-8";
  if (const Mark* m = FindMark(bytes)) return m->charset;
  std::size_t end = bytes.size();
  if (tail_may_be_cut) {
    // With 'a' F0 9F 98, last walks back from 4 to 2, the byte before it is F0, and end becomes 1,
    // so only 'a' is checked. If all bytes are continuation bytes, end stays put and the check
    // fails.
    std::size_t last = end;
    while (last > 0 && (bytes[last - 1] & 0xC0) == 0x80) --last;
    // last - 1 is the last byte that is not a continuation byte; a lead byte there may have lost
    // its continuation bytes to the cut.
    if (last > 0 && (bytes[last - 1] & 0x80) != 0) end = last - 1;
  }
  return IsValidUtf8(bytes.data(), end) ? "utf-8" : "windows-1255";
}

}  // namespace orv::library
