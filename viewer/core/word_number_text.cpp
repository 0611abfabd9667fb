#include "viewer/core/word_number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orv::viewer {

std::string WordNumberText::Fixed(double value, int maxDecimals) {
  if (!std::isfinite(value) || value == 0) return "0";
  maxDecimals = std::clamp(maxDecimals, 0, 15);
  // 15 significant digits, correctly rounded: "d.dddddddddddddde[+-]x" (to_chars is printf's %.14e, but far
  // cheaper, and every number of the rendered CSS passes through here).
  char text[32];
  const std::to_chars_result sci =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 14);
  char digits[20];  // the 15 significant digits, one more when rounding carries
  int count = 15;
  digits[0] = text[0];
  std::copy(text + 2, text + 16, digits + 1);
  int point = 1;  // digits before the decimal point (may be <= 0)
  {
    int exponent = 0;
    const char* e = text + 17;
    std::from_chars(e + (*e == '+' ? 1 : 0), sci.ptr, exponent);
    point += exponent;
  }

  const int keep = point + maxDecimals;  // significant digits that survive the rounding
  if (keep < 0) return "0";
  if (keep < count) {
    const bool up = digits[keep] >= '5';
    count = keep;
    if (up) {
      int i = keep - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        std::copy_backward(digits, digits + count, digits + count + 1);
        digits[0] = '1';
        ++count;
        ++point;
      }
    }
  }
  while (count > 0 && digits[count - 1] == '0' && count > point) --count;
  if (count == 0 || std::all_of(digits, digits + count, [](char c) { return c == '0'; })) return "0";

  std::string out;
  out.reserve(static_cast<std::size_t>(std::max(count, point) + 4 + (point <= 0 ? -point : 0)));
  if (value < 0) out += '-';
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(count));
    return out;
  }
  if (count <= point) {
    out.append(digits, static_cast<std::size_t>(count));
    out.append(static_cast<std::size_t>(point - count), '0');
    return out;
  }
  out.append(digits, static_cast<std::size_t>(point));
  out += '.';
  out.append(digits + point, static_cast<std::size_t>(count - point));
  return out;
}

}  // namespace orv::viewer
