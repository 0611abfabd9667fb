#pragma once
// OfficeArt colour references (the colour properties of RTF and binary Word shapes) resolved to RGB and CSS.
// A reference is 0x00BBGGRR, or flagged in its top byte: 0x01 palette index, 0x08 scheme index, 0x10 system colour
// (low byte the index; bits 8..11 a function with parameter bits 16..23, bit 13 invert, bit 14 invert the high bit
// of each channel, bit 15 grey). A top byte of 0xFE or 0xFF is dropped.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orv::viewer {

// The reader's shape properties: the value of a property number, or none when the shape does not set it.
using WordOfficeArtPropertyLookup = std::function<std::optional<std::uint32_t>(std::int32_t property)>;

class WordOfficeArtColor {
 public:
  static constexpr std::int32_t kFillColor = 0x181;
  static constexpr std::int32_t kFillBackColor = 0x183;
  static constexpr std::int32_t kLineColor = 0x1C0;
  static constexpr std::int32_t kLineBackColor = 0x1C2;
  static constexpr std::int32_t kShadowColor = 0x201;

  // 0x00BBGGRR. preferLine picks the line colour for system index 0xF1; a scheme or palette colour is the
  // property's default.
  static std::int32_t Resolve(std::uint32_t color, std::int32_t property, const WordOfficeArtPropertyLookup& lookup,
                              bool preferLine);
  // "#rrggbb" (lowercase) of the resolved colour.
  static std::string Css(std::uint32_t color, std::int32_t property, const WordOfficeArtPropertyLookup& lookup,
                         bool preferLine);
  // Black for the line colour, grey 0x808080 for the shadow colour, white for every other property.
  static std::int32_t Default(std::int32_t property);
  static std::int32_t Rgb(std::uint32_t value) { return static_cast<std::int32_t>(value & 0xFFFFFF); }
};

}  // namespace orv::viewer
