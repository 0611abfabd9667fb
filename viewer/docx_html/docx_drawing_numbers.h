#pragma once
// Number reading and conversion shared by the DrawingML readers: culture-invariant parsing that never yields an
// infinity or NaN, and the one double-to-integer conversion (toward zero, saturating).
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::viewer {

class DocxDrawingNumbers {
 public:
  // A decimal number with optional sign, decimal point and exponent; surrounding white space only when asked.
  // "inf", "nan", hexadecimal forms and results that are not finite give none.
  static std::optional<double> ParseDouble(std::string_view text, bool trim_white_space);
  // ParseDouble (trimmed) that also allows "," thousands separators in the integer part: "1,250.5".
  static std::optional<double> ParseGroupedDouble(std::string_view text);
  // A decimal integer with optional sign and surrounding white space; none when it does not fit 32 bits.
  static std::optional<std::int32_t> ParseInt32(std::string_view text);
  // Toward zero; 2147483647 from 2^31 up, -2147483648 below -2^31, 0 for NaN.
  static std::int32_t Truncate(double value);
};

}  // namespace orv::viewer
