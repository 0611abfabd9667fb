#pragma once
// Culture-invariant number reads of drawing attributes: Unicode white space trimmed, one leading sign, a decimal
// point and an exponent; no thousands separators, and never a result that is not finite.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::viewer {

struct OdtShapeNumber {
  static bool IsSpace(std::uint32_t codePoint);
  static std::string_view Trim(std::string_view text);
  static std::optional<double> Double(std::string_view text);
  static std::optional<std::int32_t> Int32(std::string_view text);
  // The pieces between runs of white space, none empty.
  static std::vector<std::string_view> SplitSpaces(std::string_view text);
  // Rounded half away from zero and saturated to the int32 range; NaN gives 0.
  static std::int32_t RoundInt32(double value);
};

}  // namespace orv::viewer
