#include "viewer/core/word_number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orv::viewer {

std::string WordNumberText::Fixed(double value, int maxDecimals) {
  if (!std::isfinite(value) || value == 0) return "0";
  maxDecimals = std::clamp(maxDecimals, 0, 15);
  // 15 significant digits: "d.dddddddddddddde[+-]x".
  char text[32];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  std::string digits;
  digits.push_back(text[0]);
  digits.append(text + 2, 14);
  int point = std::atoi(text + 17) + 1;  // digits before the decimal point (may be <= 0)

  const int keep = point + maxDecimals;  // significant digits that survive the rounding
  if (keep < 0) return "0";
  if (keep < static_cast<int>(digits.size())) {
    const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    if (up) {
      int i = keep - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<std::size_t>(i)];
      } else {
        digits.insert(digits.begin(), '1');
        ++point;
      }
    }
  }
  while (!digits.empty() && digits.back() == '0' && static_cast<int>(digits.size()) > point) digits.pop_back();
  if (digits.empty() || digits.find_first_not_of('0') == std::string::npos) return "0";

  std::string out = value < 0 ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
    return out;
  }
  const auto integer_digits = static_cast<std::size_t>(point);
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, integer_digits);
  out += '.';
  out.append(digits, integer_digits, std::string::npos);
  return out;
}

}  // namespace orv::viewer
