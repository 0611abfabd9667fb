/*
 * Builds the section list of a document, answers width and column questions for a block from it,
 * and reads lengths with units. FromSectionEnds and FromSectionStarts produce lists ordered by
 * first block when their input is in document order, which the binary search in SectionAt relies
 * on; the two point getters go through SectionAt. ParseLength works on decoded code points to trim
 * the text and split off the unit, then leaves the number to ParseNumber.
 */
#include "viewer/core/word_document_page_setup.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/utf.h"

namespace orv::viewer {
namespace {

// Needed for a section that follows one ending at block 2147483647: its start would be 2147483648
// and is held to the int32 maximum.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Space and the ASCII controls from tab to carriage return only; a no-break space between number
// and unit therefore makes the number unreadable.
bool IsNumberWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The invariant number form: white space around it, a sign, a decimal point and an exponent.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && IsNumberWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsNumberWhite(text.back())) text.remove_suffix(1);
  if (text.size() > 1 && text[0] == '+') {
    // Without this test "+-1" would lose its plus and be read as -1.
    if (text[1] == '-' || text[1] == '+') return std::nullopt;
    text.remove_prefix(1);  // from_chars takes no "+"
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end must be compared: "1,5"
  // would otherwise be read as 1.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Begin is the byte offset of the code point, which leads from a position in the decoded list back
// to the original text.
struct CodePoint {
  std::size_t Begin = 0;
  std::int32_t Value = 0;
};

}  // namespace

const std::vector<WordDocumentSection>& WordDocumentPageSetup::EmptySections() {
  static const std::vector<WordDocumentSection> kEmpty;
  return kEmpty;
}

std::int32_t WordDocumentPageSetup::TextWidth(std::int32_t pageWidth, std::int32_t leftMargin,
                                              std::int32_t rightMargin, std::int32_t gutter) {
  // In 64 bits, because a very small page width less three large margins would overflow an int32.
  // A page of 11906 with margins of 1800 each leaves 8306.
  const std::int64_t width = std::int64_t{pageWidth} - std::max(leftMargin, 0) - std::max(rightMargin, 0) -
                             std::max(gutter, 0);
  return width >= kMinTextWidthTwips && width <= kMaxTextWidthTwips ? static_cast<std::int32_t>(width)
                                                                     : kDefaultTextWidthTwips;
}

WordDocumentSection WordDocumentPageSetup::SectionAt(const std::vector<WordDocumentSection>& sections,
                                                     std::int32_t block) {
  const auto starts_after = [](std::int32_t b, const WordDocumentSection& s) { return b < s.FirstBlockIndex; };
  // Finds the first section that starts after the block; the one before it holds the block. With
  // starts 5 and 9, block 8 finds 9 and steps back to 5, while block 0 finds the very first and
  // gets the default section. The list must be sorted by FirstBlockIndex.
  const auto after = std::upper_bound(sections.begin(), sections.end(), block, starts_after);
  return after == sections.begin() ? WordDocumentSection{} : *(after - 1);
}

double WordDocumentPageSetup::TextWidthPointsAt(const std::vector<WordDocumentSection>& sections,
                                                std::int32_t block) {
  return SectionAt(sections, block).TextWidthTwips / 20.0;
}

double WordDocumentPageSetup::ColumnLeftPointsAt(const std::vector<WordDocumentSection>& sections,
                                                 std::int32_t block) {
  const std::int32_t left = SectionAt(sections, block).ColumnLeftTwips;
  // The sign is tested before the division, or the marker -1 would come out as -0.05 points.
  return left < 0 ? -1 : left / 20.0;
}

std::vector<WordDocumentSection> WordDocumentPageSetup::FromSectionEnds(std::span<const std::int32_t> lastBlocks,
                                                                        std::span<const std::int32_t> textWidths,
                                                                        std::span<const std::int32_t> columnLefts) {
  std::vector<WordDocumentSection> sections;
  std::int64_t first = 0;
  for (std::size_t i = 0; i < lastBlocks.size(); ++i) {
    const std::int32_t width = i < textWidths.size() ? textWidths[i] : kDefaultTextWidthTwips;
    const std::int32_t column_left = i < columnLefts.size() ? columnLefts[i] : -1;
    // A section equal to the previous one adds no entry, and the previous entry simply covers its
    // blocks too. Ends 9, 19, 29 with widths 9000, 9000, 7000 give sections starting at 0 and 20.
    if (sections.empty() || sections.back().TextWidthTwips != width ||
        sections.back().ColumnLeftTwips != column_left) {
      sections.push_back({Clamp32(first), width, column_left});
    }
    first = std::int64_t{lastBlocks[i]} + 1;
  }
  return sections;
}

std::vector<WordDocumentSection> WordDocumentPageSetup::FromSectionStarts(std::span<const WordDocumentSection> starts) {
  std::vector<WordDocumentSection> sections;
  for (const WordDocumentSection& start : starts) {
    // The start is kept when an entry is replaced, so starts stay strictly ascending: {12, 6000}
    // followed by {10, 5000} becomes {12, 5000}. The comparison uses the stored start, which is 0
    // for the first section even if its entry said 3.
    if (!sections.empty() && sections.back().FirstBlockIndex >= start.FirstBlockIndex) {
      sections.back().TextWidthTwips = start.TextWidthTwips;
      sections.back().ColumnLeftTwips = start.ColumnLeftTwips;
    } else if (!sections.empty() && sections.back().TextWidthTwips == start.TextWidthTwips &&
               sections.back().ColumnLeftTwips == start.ColumnLeftTwips) {
      continue;
    } else {
      sections.push_back({sections.empty() ? 0 : start.FirstBlockIndex, start.TextWidthTwips, start.ColumnLeftTwips});
    }
  }
  return sections;
}

std::optional<std::int32_t> WordDocumentPageSetup::ParseLength(std::optional<std::string_view> text,
                                                               int units_per_point) {
  if (!text) return std::nullopt;
  std::vector<CodePoint> code_points;
  for (std::size_t i = 0; i < text->size();) {
    const std::size_t begin = i;
    // DecodeUtf8 moves i on; the loop has no step of its own. A negative result becomes U+FFFD,
    // which is neither white space nor a letter, so it stays in the number part and makes the text
    // unreadable.
    const std::int32_t value = base::DecodeUtf8(*text, i);
    code_points.push_back({begin, value < 0 ? 0xFFFD : value});
  }
  std::size_t first = 0, last = code_points.size();
  while (first < last && u_isUWhiteSpace(code_points[first].Value)) ++first;
  while (last > first && u_isUWhiteSpace(code_points[last - 1].Value)) --last;
  if (first == last) return std::nullopt;

  // The unit: the letters (of any script) at the end, compared lower-cased.
  std::size_t unit_begin = last;
  while (unit_begin > first && u_isalpha(code_points[unit_begin - 1].Value)) --unit_begin;
  std::u32string unit;
  for (std::size_t k = unit_begin; k < last; ++k) unit += static_cast<char32_t>(u_tolower(code_points[k].Value));

  // Without a unit, unit_begin equals last, so the number ends where trailing white space begins,
  // or at the end of the text when there is none.
  const std::size_t number_end = unit_begin < code_points.size() ? code_points[unit_begin].Begin : text->size();
  const std::optional<double> number =
      ParseNumber(text->substr(code_points[first].Begin, number_end - code_points[first].Begin));
  if (!number) return std::nullopt;

  // Computed as for twips, (number x units per inch) / inches per unit, so that every twips value stays as it was.
  const double per_point = units_per_point;
  double length;
  if (unit.empty()) {
    length = *number;
  } else if (unit == U"pt") {
    length = *number * per_point;
  } else if (unit == U"pc" || unit == U"pi") {
    length = *number * (12 * per_point);
  } else if (unit == U"in") {
    length = *number * (72 * per_point);
  } else if (unit == U"cm") {
    // 2.5 cm in twips is 2.5 * 1440 / 2.54 = 1417.3, which rounds to 1417.
    length = *number * (72 * per_point) / 2.54;
  } else if (unit == U"mm") {
    length = *number * (72 * per_point) / 25.4;
  } else {
    return std::nullopt;
  }
  // Casting a double outside the int32 range is undefined, so the limit is tested first. It is
  // strict: 2147483647 itself is refused.
  if (!std::isfinite(length) || !(std::fabs(length) < 2147483647.0)) return std::nullopt;
  // nearbyint follows the current rounding mode, by default half to even: 0.5 gives 0, while 1.5
  // and 2.5 both give 2.
  return static_cast<std::int32_t>(std::nearbyint(length));
}

}  // namespace orv::viewer
