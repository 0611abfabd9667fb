#pragma once
// The culture-invariant number reads of OpenDocument attributes: surrounding white space, one leading sign, a
// decimal point and an exponent; no thousands separators, no locale, and never "inf", "nan" or a result that is
// not finite.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::viewer {

struct OdtInvariantNumber {
  static std::optional<double> ParseDouble(std::string_view text);
  // A whole 32-bit integer: surrounding white space and one sign allowed, digits only.
  static std::optional<std::int32_t> ParseInt32(std::optional<std::string_view> text);
  // The same, a value past the int32 range held at its limit (a start value the counters cannot pass).
  static std::optional<std::int32_t> ParseSaturatedInt32(std::optional<std::string_view> text);
  // A count of copies (table:number-columns-repeated): its decimal digits, surrounding white space and a "+"
  // allowed, however many, held to cap; 1 for a missing or other value, and for a count below 1.
  static std::int32_t ParseCount(std::optional<std::string_view> text, std::int32_t cap);
  // Round half to even, saturated to the int32 range; NaN gives 0.
  static std::int32_t RoundToInt32(double value);
};

}  // namespace orv::viewer
