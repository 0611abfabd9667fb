/*
 * Completes a shape from OfficeArt property values: outline paths, dash patterns, default fill
 * state and arrowhead markers. Apply reads the shape's width and height and ApplyLineEnds its line
 * width, so these must be set before the calls. Values out of range still give a usable result,
 * such as a plain box, an even dash or no arrowhead.
 */
#include "viewer/officeart/word_officeart_shape_types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

// One bit per type 0..255: set = unfilled unless the properties say otherwise.
constexpr std::array<std::uint64_t, 4> UnfilledTypes() {
  std::array<std::uint64_t, 4> bits{};
  const auto set = [&bits](int from, int to) {
    // The quotient picks the word and the remainder the bit: type 74 is bit 10 of word 1. The one
    // must be 64 bits wide, since shifting an int that far is undefined.
    for (int t = from; t <= to; ++t) bits[static_cast<std::size_t>(t / 64)] |= std::uint64_t{1} << (t % 64);
  };
  set(19, 20);
  set(32, 40);
  set(74, 75);
  set(85, 88);
  set(185, 186);
  return bits;
}

constexpr std::array<std::uint64_t, 4> kUnfilled = UnfilledTypes();

}  // namespace

// Replaces the shape's Paths in either case. TextRect changes only when the preset supplies one,
// so an earlier value survives otherwise.
void WordOfficeArtShapeTypes::Apply(WordShape& shape, std::int32_t type,
                                    std::span<const std::optional<std::int32_t>> adjust) {
  shape.Kind = WordShapeKind::Geometry;
  if (auto outline = WordOfficeArtGeometry::PresetOutline(type, shape.WidthPt, shape.HeightPt, adjust)) {
    shape.Paths = std::move(outline->Paths);
    if (outline->TextRect) shape.TextRect = outline->TextRect;
    return;
  }
  const double w = shape.WidthPt, h = shape.HeightPt;
  // Starts at (0, 0) and draws three sides; the closed flag supplies the left one. A 100 by 50
  // shape runs through (100, 0), (100, 50) and (0, 50).
  WordShapeSubpath box{{WordShapeSegment::Line(w, 0), WordShapeSegment::Line(w, h), WordShapeSegment::Line(0, h)},
                       0,
                       0,
                       true};
  WordShapePath path;
  path.Subpaths.push_back(std::move(box));
  shape.Paths = std::vector<WordShapePath>{std::move(path)};
}

// Lengths alternate between dash and gap, so {3, 1, 1, 1} on a 2 pt line is 6 on, 2 off, 2 on, 2
// off.
std::optional<std::vector<double>> WordOfficeArtShapeTypes::Dash(std::int32_t lineDashing) {
  switch (lineDashing) {
    case 0: return std::nullopt;
    case 1: return std::vector<double>{3, 1};
    case 2: return std::vector<double>{1, 1};
    case 3: return std::vector<double>{3, 1, 1, 1};
    case 4: return std::vector<double>{3, 1, 1, 1, 1, 1};
    case 5: return std::vector<double>{1, 3};
    case 6: return std::vector<double>{4, 3};
    case 7: return std::vector<double>{8, 3};
    case 8: return std::vector<double>{4, 3, 1, 3};
    case 9: return std::vector<double>{8, 3, 1, 3};
    case 10: return std::vector<double>{8, 3, 1, 3, 1, 3};
    // An unknown value still gives a broken line, the same as value 2, not a solid one.
    default: return std::vector<double>{1, 1};
  }
}

bool WordOfficeArtShapeTypes::IsFilledByDefault(std::int32_t type) {
  // Keeps the word index below within the four words; types outside count as filled.
  if (type < 0 || type > 255) return true;
  // The shift binds tighter than the mask, so the type's bit is moved to position 0 first and then
  // isolated.
  return (kUnfilled[static_cast<std::size_t>(type / 64)] >> (type % 64) & 1) == 0;
}

// Both ends are overwritten on each call: an absent type becomes 0, for which LineEnd returns no
// marker and type None, clearing an earlier arrowhead.
void WordOfficeArtShapeTypes::ApplyLineEnds(WordShape& shape, std::optional<std::int32_t> startType,
                                            std::optional<std::int32_t> startWidth,
                                            std::optional<std::int32_t> startLength,
                                            std::optional<std::int32_t> endType,
                                            std::optional<std::int32_t> endWidth,
                                            std::optional<std::int32_t> endLength) {
  const WordOfficeArtLineEnd start =
      LineEnd(startType.value_or(0), startWidth.value_or(1), startLength.value_or(1), shape.LineWidthPt);
  const WordOfficeArtLineEnd end =
      LineEnd(endType.value_or(0), endWidth.value_or(1), endLength.value_or(1), shape.LineWidthPt);
  shape.StartMarker = start.Marker;
  shape.StartArrow = {start.Type, start.WidthClass, start.LengthClass};
  shape.EndMarker = end.Marker;
  shape.EndArrow = {end.Type, end.WidthClass, end.LengthClass};
}

WordOfficeArtLineEnd WordOfficeArtShapeTypes::LineEnd(std::int32_t officeArtType, std::int32_t widthClass,
                                                      std::int32_t lengthClass, double lineWidth) {
  // Also keeps the kTypes index at the end within its five entries.
  if (officeArtType < 1 || officeArtType > 5) return {};
  const auto factor = [officeArtType](std::int32_t sizeClass) {
    if (officeArtType == 5) return sizeClass == 0 ? 3.5 : sizeClass == 2 ? 6.0 : 4.5;
    return sizeClass == 0 ? 2.0 : sizeClass == 2 ? 5.0 : 3.0;
  };
  // A negative, not-a-number or infinite width from a document counts as the minimum.
  const double f = std::isfinite(lineWidth) ? std::max(2.0, lineWidth) : 2.0;
  // A medium triangle on a 1 pt line uses the minimum 2, so both width and length are 3 * 2 = 6.
  const double w = factor(widthClass) * f, l = f * factor(lengthClass);
  std::vector<WordPoint> points;
  switch (officeArtType) {
    case 1: points = {{w / 2, 0}, {w, l}, {0, l}}; break;
    case 2: points = {{w / 2, 0}, {w, l}, {w / 2, 0.6 * l}, {0, l}}; break;
    case 3: points = {{w / 2, 0}, {w, l / 2}, {w / 2, l}, {0, l / 2}}; break;
    case 4:
      // The last step reaches the full circle and repeats the first point, closing the polygon.
      for (int i = 0; i <= 32; ++i) {
        const double a = i * std::numbers::pi / 16;
        points.push_back({w / 2 + std::cos(a) * w / 2, l / 2 + std::sin(a) * l / 2});
      }
      break;
    default:
      points = {{w / 2, 0}, {w, 0.91 * l}, {0.85 * w, l}, {w / 2, 0.36 * l}, {0.15 * w, l}, {0, 0.91 * l}};
      break;
  }
  // Diamond and oval sit centred on the line end; the others touch it with their tip.
  const double c = officeArtType == 3 || officeArtType == 4 ? 0.5 : 0;
  WordLineEndMarker marker;
  // Moves the line end to the origin: the 6 by 6 triangle becomes (0, 0), (3, 6), (-3, 6).
  for (const WordPoint& p : points) marker.Points.push_back({p.X - w / 2, p.Y - l * c});
  marker.Width = w;
  // The part of the marker on the positive side of the line end: 6 for that triangle, 3 for a
  // diamond of equal size.
  marker.Consumed = l * (1 - c);
  static constexpr WordLineEndType kTypes[] = {WordLineEndType::Triangle, WordLineEndType::Stealth,
                                               WordLineEndType::Diamond, WordLineEndType::Oval,
                                               WordLineEndType::Arrow};
  // The size classes go back as given, so class 7 is drawn as medium but still reported as 7.
  return {std::move(marker), kTypes[officeArtType - 1], widthClass, lengthClass};
}

}  // namespace orv::viewer
