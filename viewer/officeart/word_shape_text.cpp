/*
 * Writes numbers as short decimal text and hashes markup into hex digits. The rounding functions
 * differ only in scale, decimals, zero sign and clamping and share AppendRounded, which appends to
 * the caller's string; Number, Number6 and Unit wrap the appending forms. Points clamps and then
 * leaves the text to WordPictureHtml. Nothing is kept between calls, so equal input gives equal
 * text, and ids built from it agree.
 */
#include "viewer/officeart/word_shape_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/utf.h"
#include "viewer/html/word_picture_html.h"

namespace orv::viewer::WordShapeText {
namespace {

// x rounded to `decimals` places with ties to even and written in fixed notation without trailing zeros.
void AppendRounded(std::string& out, double x, double scale, int decimals, bool keepZeroSign) {
  if (!std::isfinite(x)) {
    out += '0';
    return;
  }
  double value = x;
  // From 1e16 on a double has no fraction left to round, and scaling a huge one could overflow to
  // infinity.
  if (std::fabs(x) < 1e16) value = std::nearbyint(x * scale) / scale;
  if (value == 0 && !(keepZeroSign && std::signbit(value))) {
    out += '0';
    return;
  }
  char text[400];  // the largest double in fixed notation has 309 digits
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  char* end = written.ptr;
  // The decimal point stops the loop, so 100.00 becomes 100 and not 1.
  if (decimals > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  out.append(text, end);
}

}  // namespace

void AppendNumber(std::string& out, double x) { AppendRounded(out, x, 100, 2, false); }
void AppendNumber6(std::string& out, double x) { AppendRounded(out, x, 1e6, 6, false); }
void AppendUnit(std::string& out, double x) { AppendRounded(out, x, 1e5, 5, true); }

std::string Number(double x) {
  std::string out;
  AppendNumber(out, x);
  return out;
}

std::string Number6(double x) {
  std::string out;
  AppendNumber6(out, x);
  return out;
}

std::string Unit(double x) {
  std::string out;
  AppendUnit(out, x);
  return out;
}

std::string Points(double x) { return WordPictureHtml::Points(x > 0 ? x : 0); }

std::string Opacity(double x) {
  std::string out;
  // NaN fails both comparisons and becomes 0.
  AppendRounded(out, x > 1 ? 1 : (x > 0 ? x : 0), 1000, 3, false);
  return out;
}

std::string StableHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  const auto feed = [&hash](std::uint32_t unit) { hash = (hash ^ unit) * 16777619u; };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      feed(c);
      ++i;
      continue;
    }
    // The decoder moves i on itself; the loop has no other step here.
    std::int32_t code_point = base::DecodeUtf8(text, i);
    if (code_point < 0) code_point = 0xFFFD;
    if (code_point > 0xFFFF) {
      code_point -= 0x10000;
      // A code point above U+FFFF is fed as its surrogate pair: U+1F600 gives D83D, then DE00.
      feed(0xD800 + (static_cast<std::uint32_t>(code_point) >> 10));
      feed(0xDC00 + (static_cast<std::uint32_t>(code_point) & 0x3FF));
    } else {
      feed(static_cast<std::uint32_t>(code_point));
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int k = 7; k >= 0; --k) {
    out[static_cast<std::size_t>(k)] = kHex[hash & 15];
    hash >>= 4;
  }
  return out;
}

}  // namespace orv::viewer::WordShapeText
