#pragma once
// Colour arithmetic of shape fills: the lighter and darker fills of shaded paths. Colours are "#" and six hex
// digits; any other text passes through unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::viewer {

class WordShapeColor {
 public:
  // Lighter for amount > 0, darker below; beyond ±1 the HSV value change that LuminanceMarker encoded. "#" and six
  // uppercase hex digits; the colour unchanged for an amount of 0 (or not finite) or a text that is no "#" colour.
  static std::string Brightened(std::string_view color, double amount);
  // percent − 1000 below 1, else percent + 1000: an amount that Brightened tells from a brightness.
  static double LuminanceMarker(std::int32_t percent);
  // The colour with its HSV value changed by percent, "#" and six uppercase hex digits.
  static std::string Luminance(std::string_view color, std::int32_t percent);
};

}  // namespace orv::viewer
