#pragma once
// What OfficeArt shape types and properties add to a shape beyond guide formulas: the outline of a preset type
// (a rectangle when the type has none), line dash styles, which types are unfilled unless told otherwise, and the
// arrowheads at both line ends. Used by the RTF and binary Word shape readers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

// An OfficeArt arrowhead as a marker, with its type and its size classes as given.
struct WordOfficeArtLineEnd {
  std::optional<WordLineEndMarker> Marker{};
  WordLineEndType Type = WordLineEndType::None;
  std::int32_t WidthClass = 0;
  std::int32_t LengthClass = 0;

  bool operator==(const WordOfficeArtLineEnd&) const = default;
};

class WordOfficeArtShapeTypes {
 public:
  // The preset's paths (and text area) at the shape's size through WordOfficeArtGeometry::Preset, Kind Geometry;
  // a type without a preset outline draws its closed box, filled and outlined as the shape says.
  static void Apply(WordShape& shape, std::int32_t type, std::span<const std::optional<std::int32_t>> adjust);
  // The dash pattern of an OfficeArt line dashing value in line widths; none for a solid line (0).
  static std::optional<std::vector<double>> Dash(std::int32_t lineDashing);
  // False for the arcs, lines, connectors, brackets and braces (19, 20, 32-40, 74, 75, 85-88, 185, 186).
  static bool IsFilledByDefault(std::int32_t type);
  // Both arrowheads as markers for the shape's LineWidthPt (set it first); absent values are arrowhead 0 and
  // the medium size class.
  static void ApplyLineEnds(WordShape& shape, std::optional<std::int32_t> startType,
                            std::optional<std::int32_t> startWidth, std::optional<std::int32_t> startLength,
                            std::optional<std::int32_t> endType, std::optional<std::int32_t> endWidth,
                            std::optional<std::int32_t> endLength);
  // Arrowhead 1 triangle, 2 stealth, 3 diamond, 4 oval (33 points), 5 open arrow; any other number gives no marker,
  // type None and classes 0. Size classes: 0 small, 2 large, anything else medium.
  static WordOfficeArtLineEnd LineEnd(std::int32_t officeArtType, std::int32_t widthClass, std::int32_t lengthClass,
                                      double lineWidth);
};

}  // namespace orv::viewer
