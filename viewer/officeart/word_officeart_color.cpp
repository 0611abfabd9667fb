/*
 * Turns a 32-bit OfficeArt colour value into a plain colour with red in the low byte, or into CSS
 * text. Resolve first clears certain top bytes, then either takes the value directly or treats it
 * as a system colour. A system colour starts from a fixed colour or another property's colour, and
 * is then changed channel by channel by the bits of the value. Property colours come through the
 * caller's lookup, with defaults when it has none.
 */
#include "viewer/officeart/word_officeart_color.h"

#include <algorithm>

namespace orv::viewer {
namespace {

constexpr std::uint32_t kPalette = 0x01000000;
constexpr std::uint32_t kScheme = 0x08000000;
constexpr std::uint32_t kSystem = 0x10000000;

// A top byte of 0xFE or 0xFF is dropped before flags are tested; it contains the system bit, so
// 0xFF123456 would otherwise be read as a system colour instead of 0x123456.
std::uint32_t Normalized(std::uint32_t color) {
  const std::uint32_t top = color >> 24;
  return top == 0xFE || top == 0xFF ? color & 0xFFFFFF : color;
}

// Steps 1 to 3: a colour that is no system colour.
std::int32_t Plain(std::uint32_t color, std::int32_t property) {
  // Palette and scheme indexes are not looked up; they give the default of the property being
  // coloured.
  if (color & kScheme || color & kPalette) return WordOfficeArtColor::Default(property);
  return static_cast<std::int32_t>(color & 0xFFFFFF);
}

// Reads source, but falls back to the default of property when the value found is a palette or
// scheme colour. A system colour found here becomes white instead of being resolved again, so
// properties that refer to each other cannot recurse.
std::int32_t FromProperty(std::int32_t source, std::int32_t property, const WordOfficeArtPropertyLookup& lookup) {
  std::optional<std::uint32_t> value;
  if (lookup) value = lookup(source);
  const std::uint32_t v = Normalized(value ? *value : static_cast<std::uint32_t>(WordOfficeArtColor::Default(source)));
  if (v & kSystem) return 0xFFFFFF;
  return Plain(v, property);
}

std::int32_t SystemBase(std::uint32_t index, std::int32_t property, const WordOfficeArtPropertyLookup& lookup,
                        bool preferLine) {
  switch (index) {
    case 0: case 2: case 13: case 16: return 0xC0C0C0;
    case 1: case 5: case 9: case 14: case 15: return 0x000000;
    case 3: case 6: case 7: case 19: return 0x800000;
    case 8: case 10: case 11: case 12: return 0x808080;
    case 0xF0: case 0xF4: case 0xF7: case 0xFF: return FromProperty(WordOfficeArtColor::kFillColor, property, lookup);
    case 0xF1:
      return FromProperty(preferLine ? WordOfficeArtColor::kLineColor : WordOfficeArtColor::kFillColor, property,
                          lookup);
    case 0xF2: return FromProperty(WordOfficeArtColor::kLineColor, property, lookup);
    case 0xF3: return FromProperty(WordOfficeArtColor::kShadowColor, property, lookup);
    case 0xF5: return FromProperty(WordOfficeArtColor::kFillBackColor, property, lookup);
    case 0xF6: return FromProperty(WordOfficeArtColor::kLineBackColor, property, lookup);
    default: return 0xFFFFFF;  // 4, 17, 18, 20..239, 248..254
  }
}

// Channel and p are both 0 to 255, and the results stay in that range. Function 1 darkens: 255
// with p 128 gives 127. Function 2 lightens: 0 with p 128 gives 126. Dividing by 256 rounds down,
// so even p = 255 turns 255 into 254.
int Modified(int c, std::uint32_t function, int p) {
  switch (function) {
    case 1: return (c * p) >> 8;
    case 2: return (c * p + 255 * (255 - p)) >> 8;
    case 3: return std::min(255, c + p);
    case 4: return std::max(0, c - p);
    case 5: return std::clamp(p - c, 0, 255);
    case 6: return c >= p ? 255 : 0;
    default: return c;
  }
}

}  // namespace

std::int32_t WordOfficeArtColor::Default(std::int32_t property) {
  if (property == kLineColor) return 0x000000;
  if (property == kShadowColor) return 0x808080;
  return 0xFFFFFF;
}

std::int32_t WordOfficeArtColor::Resolve(std::uint32_t color, std::int32_t property,
                                         const WordOfficeArtPropertyLookup& lookup, bool preferLine) {
  color = Normalized(color);
  if (!(color & kSystem)) return Plain(color, property);
  const std::int32_t base = SystemBase(color & 0xFF, property, lookup, preferLine);
  int channels[3] = {base & 0xFF, (base >> 8) & 0xFF, (base >> 16) & 0xFF};
  if (color & 0x8000) {
    // The weights add up to 256, so white stays 255 and the shift needs no clamping.
    const int grey = (channels[0] * 76 + channels[1] * 151 + channels[2] * 29) >> 8;
    channels[0] = channels[1] = channels[2] = grey;
  }
  const std::uint32_t function = (color >> 8) & 0xF;
  const int p = static_cast<int>((color >> 16) & 0xFF);
  // The order matters: function first, then the flip of the top bit, then inversion, all after the
  // grey step. 0x108001F0 takes the fill colour with function 1 and p 128, so a white fill becomes
  // 127 in each channel.
  for (int& c : channels) {
    c = Modified(c, function, p);
    if (color & 0x4000) c ^= 0x80;
    if (color & 0x2000) c = 255 - c;
  }
  return channels[0] | (channels[1] << 8) | (channels[2] << 16);
}

std::string WordOfficeArtColor::Css(std::uint32_t color, std::int32_t property,
                                    const WordOfficeArtPropertyLookup& lookup, bool preferLine) {
  const std::int32_t rgb = Resolve(color, property, lookup, preferLine);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // The low byte is written first, since CSS wants red in front: 0x800000 becomes #000080.
  for (const int c : {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF}) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace orv::viewer
