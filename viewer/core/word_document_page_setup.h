#pragma once
// Page and section geometry as the renderers use it: the section list of a document, the section of a block, the
// usable text width, and lengths with units read into twips.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_records.h"

namespace orv::viewer {

class WordDocumentPageSetup {
 public:
  static constexpr std::int32_t kDefaultTextWidthTwips = 9360;  // 6.5 inches
  static constexpr std::int32_t kMinTextWidthTwips = 720;
  static constexpr std::int32_t kMaxTextWidthTwips = 63360;

  // The list of a document without sections.
  static const std::vector<WordDocumentSection>& EmptySections();

  // The page width less the positive parts of the margins and the gutter; the default outside 720..63,360.
  static std::int32_t TextWidth(std::int32_t pageWidth, std::int32_t leftMargin, std::int32_t rightMargin,
                                std::int32_t gutter);
  // The last section starting at or before the block; the default section when there is none.
  static WordDocumentSection SectionAt(const std::vector<WordDocumentSection>& sections, std::int32_t block);
  static double TextWidthPointsAt(const std::vector<WordDocumentSection>& sections, std::int32_t block);
  // -1 when the section knows no column.
  static double ColumnLeftPointsAt(const std::vector<WordDocumentSection>& sections, std::int32_t block);

  // For formats that know where each section ends: section i runs to lastBlocks[i]; neighbours with the same
  // width and column merge. A missing width is the default, a missing column left -1.
  static std::vector<WordDocumentSection> FromSectionEnds(std::span<const std::int32_t> lastBlocks,
                                                          std::span<const std::int32_t> textWidths,
                                                          std::span<const std::int32_t> columnLefts = {});
  // For formats that know where each section starts, in document order: an entry that does not start after the
  // previous section replaces its width and column, one equal to it merges, the first starts at block 0.
  static std::vector<WordDocumentSection> FromSectionStarts(std::span<const WordDocumentSection> starts);

  // A length in twips from a number with an optional unit ("pt", "pc", "pi", "in", "cm", "mm"; none = twips; any
  // letter case), rounded half to even; none for blank or unreadable text, another unit, or a result outside the
  // int32 range.
  static std::optional<std::int32_t> ParseTwips(std::optional<std::string_view> text) { return ParseLength(text, 20); }
  // The same in units of 1/units_per_point of a point (20 for twips, 2 for half-points); a number without a unit
  // is in those units.
  static std::optional<std::int32_t> ParseLength(std::optional<std::string_view> text, int units_per_point);
};

}  // namespace orv::viewer
