#pragma once
// The OfficeArt preset shape table: per shape type number its coordinate space, path (vertices and segment words),
// guide formulas, default adjust values, text rectangles and stretch points in the OfficeArt record encodings; the
// OpenDocument draw type names of the types; and the DrawingML preset that draws a type without a row of its own.
// Only the rows written out in full here are shipped (types 1, 3, 5, 16, 203 and 204); the other types get their
// outline from the preset fallback of WordOfficeArtGeometry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::viewer {

// Values in Vertices and TextRectangles are plain coordinates or, when positive with bit 30 set
// (0x40000000 + i), guide i. Guide parameters: 320-323 the coordinate-space edges, 327-336 adjust values 0-9,
// 0x400 + i guide i.
struct WordOfficeArtShapeDefinition {
  static constexpr std::int32_t kNoStretch = -2147483647 - 1;

  std::int32_t CoordinateWidth = 21600;
  std::int32_t CoordinateHeight = 21600;
  std::vector<std::int32_t> Vertices{};   // x, y alternating
  std::vector<std::uint16_t> Segments{};  // preset-table segment words
  std::vector<std::int32_t> Calculations{};  // four per guide: flags word, p1, p2, p3
  std::vector<std::int32_t> Defaults{};      // adjust values by index
  std::vector<std::int32_t> TextRectangles{};  // four per rectangle: left, top, right, bottom
  std::int32_t StretchX = kNoStretch;
  std::int32_t StretchY = kNoStretch;

  bool operator==(const WordOfficeArtShapeDefinition&) const = default;
  std::string ToString() const;
};

class WordOfficeArtShapeDefinitions {
 public:
  // A fresh record of the type's row, or none for a type without one.
  static std::optional<WordOfficeArtShapeDefinition> Of(std::int32_t type);
  // Exact, case-sensitive lookup of an OpenDocument draw type name ("rectangle", "mso-spt143", "ooxml-rect").
  static std::optional<std::int32_t> TypeOfName(std::string_view name);
  // The name of types 0 to 203.
  static std::optional<std::string_view> NameOfType(std::int32_t type);
  // The DrawingML preset (prstGeom or text-warp name) that draws the same outline; none where no preset matches.
  static std::optional<std::string_view> DrawingMlNameOfType(std::int32_t type);
  // Every name TypeOfName knows (206), in type order with the two extra spellings last.
  static const std::vector<std::string>& Names();
};

}  // namespace orv::viewer
