#pragma once
// Shape outlines from OfficeArt data, the one entry point of every reader: a preset shape by its type number, an
// OpenDocument shape type applied to an engine the reader has filled, and the custom geometry of binary Word and
// RTF drawings (vertices, segment words and guide records). Stateless apart from the preset fallback slot, which
// is set once at start, before any document opens, and read without a lock afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/officeart/word_custom_shape_engine.h"
#include "viewer/officeart/word_officeart_shape_definitions.h"
#include "viewer/officeart/word_rect.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

// The outline of a preset shape at a size in points, and its text area.
struct WordOfficeArtPresetOutline {
  std::vector<WordShapePath> Paths{};
  std::optional<WordRect> TextRect{};

  bool operator==(const WordOfficeArtPresetOutline&) const = default;
};

// Draws a DrawingML preset (its name, width and height in points, adjust values by guide name; the preset's
// defaults for the others) for a type that has no row of its own.
using WordOfficeArtPresetFallback = std::function<std::optional<WordOfficeArtPresetOutline>(
    std::string_view presetName, double widthPt, double heightPt, std::span<const WordPresetGuide> guides)>;

class WordOfficeArtGeometry {
 public:
  // Set once at start (an empty function removes it); not thread-safe against a running Preset.
  static void SetPresetFallback(WordOfficeArtPresetFallback fallback);

  // The preset's paths at the size: the type's own row, else the fallback for its DrawingML preset, else none.
  static std::optional<std::vector<WordShapePath>> Preset(std::int32_t type, double widthPt, double heightPt,
                                                          std::span<const std::optional<std::int32_t>> adjust);
  // Preset with the text area of the same source.
  static std::optional<WordOfficeArtPresetOutline> PresetOutline(std::int32_t type, double widthPt, double heightPt,
                                                                 std::span<const std::optional<std::int32_t>> adjust);
  // The fallback's drawing of a DrawingML preset or text warp by name; none without a fallback or for a name it
  // does not know.
  static std::optional<WordOfficeArtPresetOutline> DrawingMlPreset(std::string_view presetName, double widthPt,
                                                                   double heightPt,
                                                                   std::span<const WordPresetGuide> guides);
  // The type's adjust values as the guides of its DrawingML preset, where the two mean the same: the text warps
  // (136..175) and the round rectangle, donut, smiley, sun and moon. Entries without value, and every other type,
  // leave the preset's defaults.
  static std::vector<WordPresetGuide> DrawingMlGuides(std::int32_t type, std::span<const std::optional<double>> adjust);
  // An engine set up from the type's row; none without a row.
  static std::unique_ptr<WordCustomShapeEngine> PresetEngine(std::int32_t type, double widthPt, double heightPt,
                                                             std::span<const std::optional<double>> adjust,
                                                             std::optional<std::u16string_view> typeName,
                                                             bool flipH, bool flipV, bool filled, bool stroked);
  // Fills in from the definition what the caller does not keep, then ApplyType.
  static void ApplyPreset(WordCustomShapeEngine& engine, const WordOfficeArtShapeDefinition& definition,
                          std::optional<std::int32_t> type, std::optional<std::u16string_view> typeName,
                          std::span<const std::optional<double>> adjust, bool keepCoordinates, bool keepSegments,
                          bool keepEquations, bool keepTextFrames, bool keepStretchX, bool keepStretchY,
                          bool keepViewBox);
  // The type-dependent switches and the colour data of the engine.
  static void ApplyType(WordCustomShapeEngine& engine, std::optional<std::int32_t> type,
                        std::optional<std::u16string_view> typeName);
  // Colour data (luminance steps) by type number, else by a "col-" type name.
  static std::uint32_t ColorDataOf(std::optional<std::int32_t> type, std::optional<std::u16string_view> typeName);
  // One formula text per complete group of four guide values.
  static std::vector<std::u16string> Formulas(std::span<const std::int32_t> guides);
  // Record geometry: vertices x, y alternating; MS-ODRAW path words; guides four values each; never none.
  static std::vector<WordShapePath> Custom(std::span<const std::int32_t> vertices,
                                           std::span<const std::uint16_t> segments,
                                           std::span<const std::int32_t> guides,
                                           std::span<const std::optional<std::int32_t>> adjust, std::int32_t left,
                                           std::int32_t top, std::int32_t right, std::int32_t bottom, double widthPt,
                                           double heightPt);

  static WordPathSegment SegmentOfTable(std::uint16_t word);
  static WordPathSegment SegmentOfRecord(std::uint16_t word);
  static WordShapeParameter FromTable(std::int32_t value);
  static WordShapeParameter FromRecord(std::int32_t value);
};

}  // namespace orv::viewer
