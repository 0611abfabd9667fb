#pragma once
// Numbers written into CSS, culture-free: the pictures "0.#", "0.##" and "0.###".
#include <string>

namespace orv::viewer {

class WordNumberText {
 public:
  // The value written with 15 significant digits, then that decimal text rounded half away from zero to at most
  // maxDecimals (0 to 15) decimals, trailing zeros and a bare point dropped: Fixed(1.25, 1) is "1.3", Fixed(2/3.0,
  // 2) "0.67". "-" for negatives and no grouping; a result of zero is "0", and so is a value that is not finite.
  static std::string Fixed(double value, int maxDecimals);
};

}  // namespace orv::viewer
