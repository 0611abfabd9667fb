// Feeds arbitrary bytes to the readers of document-given OfficeArt fill data: the pattern bitmap, the colour
// references (with property values taken from the input), and the pattern fill built from the bitmap, then writes
// the shape. Nothing may crash or read outside its input, and the output stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "viewer/officeart/word_officeart_color.h"
#include "viewer/officeart/word_officeart_fill.h"
#include "viewer/officeart/word_shape_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::viewer;
  const std::span<const std::uint8_t> bytes(data, size);
  const WordOfficeArtDibPixels pixels = WordOfficeArtFill::DibPixels(bytes);
  if (pixels.Ok && pixels.Pixels.size() != static_cast<std::size_t>(pixels.Width) * pixels.Height) std::abort();

  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= size) std::memcpy(&v, data + at, 4);
    return v;
  };
  const WordOfficeArtPropertyLookup lookup = [&](std::int32_t property) -> std::optional<std::uint32_t> {
    const std::size_t at = 8 + static_cast<std::size_t>(property & 0x3F) * 4;
    if (at + 4 > size) return std::nullopt;
    return word(at);
  };
  WordOfficeArtFillProperties properties;
  properties.Color = WordOfficeArtColor::Css(word(0), WordOfficeArtColor::kFillColor, lookup, false);
  properties.BackColor = WordOfficeArtColor::Css(word(4), WordOfficeArtColor::kFillBackColor, lookup, true);
  properties.FillType = static_cast<std::int32_t>(word(8) % 11);
  properties.Angle = static_cast<std::int32_t>(word(12));
  properties.Focus = static_cast<std::int32_t>(word(16));
  properties.ToRight = static_cast<std::int32_t>(word(20));
  properties.ToBottom = static_cast<std::int32_t>(word(24));
  if (pixels.Ok) {
    properties.PatternBits = pixels.Pixels;
    properties.PatternWidth = pixels.Width;
    properties.PatternHeight = pixels.Height;
  }
  WordShape shape;
  shape.WidthPt = 40;
  shape.HeightPt = 30;
  shape.Paths = std::vector<WordShapePath>{{{{{WordShapeSegment::Line(40, 0), WordShapeSegment::Line(40, 30)}, 0, 0,
                                              true}}}};
  WordOfficeArtFill::Apply(shape, properties);
  std::vector<WordShape> shapes{shape};
  std::string out;
  WordShapeHtml::AppendGeometry(out, shapes, 40, 30, false);
  if (out.size() > 1'000'000) std::abort();  // 64 x 64 cells at most
  return 0;
}
