#pragma once
// The fill of an RTF or binary Word shape from its OfficeArt fill properties: a colour, a picture or texture, a
// two-colour gradient, a shade from a point, concentric rectangles following the shape, or a bitmap pattern.
// Gradients, shades and patterns become SVG definitions in the shape's Definitions with url(#id) in its FillPaint
// and a fallback FillColor; every colour written into them is encoded.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

struct WordOfficeArtShadeColor {
  std::string Color{};
  double Position = 0;  // 0..1

  bool operator==(const WordOfficeArtShadeColor&) const = default;
};

// One shape's fill properties as the reader gathered them.
class WordOfficeArtFillProperties {
 public:
  // 0 solid, 1 pattern, 2 texture, 3 picture, 4 shade, 5 shade from a point, 6 shade following the shape, 7 scaled
  // shade, 8 title shade, 9 background.
  std::int32_t FillType = 0;
  std::string Color = "#ffffff";  // CSS colours
  std::string BackColor = "#ffffff";
  double Opacity = 1;
  bool HasOpacity = false;  // Opacity was given
  double BackOpacity = 1;
  std::optional<std::vector<WordOfficeArtShadeColor>> ShadeColors{};
  // Pattern pixels, one byte (0 or not) per pixel, rows top to bottom, as DibPixels gives them; set pixels are
  // painted in Color over BackColor.
  std::vector<std::uint8_t> PatternBits{};
  std::int32_t PatternWidth = 0;
  std::int32_t PatternHeight = 0;
  std::optional<std::string> PictureId{};  // of a texture or picture fill
  double TileWidthPt = 0;  // texture tile size
  double TileHeightPt = 0;
  std::int32_t Angle = 0;  // 16.16 fixed degrees
  std::int32_t Focus = 0;  // percent
  std::int32_t ToRight = 0;  // 16.16 fixed fractions: the focus of a shade from a point
  std::int32_t ToBottom = 0;
};

// The pixels of a pattern bitmap, top-down, one byte 0 (black) or 1 per pixel.
struct WordOfficeArtDibPixels {
  bool Ok = false;
  std::vector<std::uint8_t> Pixels{};
  std::int32_t Width = 0;
  std::int32_t Height = 0;

  bool operator==(const WordOfficeArtDibPixels&) const = default;
};

class WordOfficeArtFill {
 public:
  // Sets the shape's fill from the properties; the box size is the shape's (at least 0.01 points).
  static void Apply(WordShape& shape, const WordOfficeArtFillProperties& properties);
  // The painted kinds that Apply chooses between.
  static void Gradient(WordShape& shape, const WordOfficeArtFillProperties& properties);
  static void ShadeCentre(WordShape& shape, const WordOfficeArtFillProperties& properties);
  static void Pattern(WordShape& shape, const WordOfficeArtFillProperties& properties);

  // A device-independent bitmap without file header (1 to 8 bits with a palette, 24 or 32 bits), at most 64 x 64,
  // uncompressed; not ok when anything is out of bounds.
  static WordOfficeArtDibPixels DibPixels(std::span<const std::uint8_t> bytes);

  // prefix + StableHash of the text.
  static std::string Id(std::string_view prefix, std::string_view text);
  // The channels of "#" and six hex digits (0, 0, 0 for any other text).
  static std::array<int, 3> Rgb(std::string_view color);
  // "#" and each channel a + (b − a)·t, rounded (ties to even) into 0..255, as lowercase hex.
  static std::string Mix(std::string_view a, std::string_view b, double t);
};

}  // namespace orv::viewer
