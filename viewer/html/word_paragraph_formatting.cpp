/*
 * Turns a paragraph's resolved formatting into inline CSS and into a key for grouping bordered
 * paragraphs. ToCss writes alignment, indents, spacing, borders, padding and line height in a
 * fixed order and ends with the paragraph mark's run CSS. The join flags are inputs here: they
 * must be set before ToCss is called, as they decide which borders are drawn and whether spacing
 * becomes margin or padding. Nothing in the record is changed, and lengths pass through Points.
 */
#include "viewer/html/word_paragraph_formatting.h"

#include <algorithm>
#include <limits>

#include "viewer/core/word_number_text.h"
#include "viewer/html/word_html_color.h"

namespace orv::viewer {
namespace {

bool HasBorder(const std::optional<std::string>& border) { return border && *border != "none"; }

void AppendBorder(std::string& css, std::string_view property, const std::optional<std::string>& border) {
  if (!HasBorder(border)) return;
  css += property;
  css += ':';
  css += *border;
  css += ';';
}

// Takes a double so that a caller can negate an int32 without overflow; 720 gives 36.
std::string Points(double twips) { return WordNumberText::Fixed(twips / 20, 1); }

}  // namespace

std::string WordTabStop::ToString() const {
  return "WordTabStop { PositionTwips = " + std::to_string(PositionTwips) + ", Alignment = " + Alignment +
         ", Leader = " + (Leader ? *Leader : "null") + " }";
}

// A function-local static is built on first use, so records created during static initialisation
// can already share it.
const WordTabStopList& WordParagraphFormatting::NoTabStops() {
  static const WordTabStopList kEmpty = std::make_shared<const std::vector<WordTabStop>>();
  return kEmpty;
}

std::string WordParagraphFormatting::TwipsToPt(std::int32_t twips) { return Points(twips); }

// In right-to-left text a physical left indent lies on the end side and a physical right indent on
// the start side. With both physical, 720 and 360 therefore give a start indent of 360.
std::int32_t WordParagraphFormatting::StartIndentTwips() const {
  const std::int64_t start = IndentStartIsPhysical && RightToLeft ? 0 : IndentStartTwips;
  const std::int64_t end = IndentEndIsPhysical && RightToLeft ? IndentEndTwips : 0;
  // Two document values may not fit one int32 when added.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(start + end, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::string WordParagraphFormatting::ToCss(std::optional<std::string_view> previousStyleId,
                                           const WordGenericFonts* genericFonts) const {
  std::string css;
  if (HasAlignment) {
    // CSS left and right are physical, so a logical start alignment must become right in
    // right-to-left text.
    const bool swap = RightToLeft && !AlignmentIsPhysical;
    css += "text-align:";
    switch (Alignment) {
      case 1: css += "center"; break;
      case 3: css += "justify"; break;
      case 2: css += swap ? "left" : "right"; break;
      default: css += swap ? "right" : "left"; break;
    }
    css += ';';
  }
  if (IndentStartTwips != 0) {
    css += IndentStartIsPhysical && RightToLeft ? "margin-inline-end:" : "margin-inline-start:";
    css += Points(IndentStartTwips) + "pt;";
  }
  if (IndentEndTwips != 0) {
    css += IndentEndIsPhysical && RightToLeft ? "margin-inline-start:" : "margin-inline-end:";
    css += Points(IndentEndTwips) + "pt;";
  }
  if (FirstLineIndentTwips != 0) css += "text-indent:" + Points(FirstLineIndentTwips) + "pt;";

  // Both style ids must be present; two paragraphs without a style do not count as having the same
  // one.
  const bool follows_own_style = ContextualSpacing && StyleId && previousStyleId && *StyleId == *previousStyleId;
  if (follows_own_style) {
    // Cancels the equal space after of the previous paragraph.
    if (SpaceAfterTwips != 0) css += "margin-top:" + Points(-static_cast<double>(SpaceAfterTwips)) + "pt;";
  } else if (SpaceBeforeTwips != 0 && !JoinsPreviousBorder) {
    css += "margin-top:" + Points(SpaceBeforeTwips) + "pt;";
  }
  if (SpaceAfterTwips != 0 && !JoinsNextBorder) css += "margin-bottom:" + Points(SpaceAfterTwips) + "pt;";

  if (Shading) css += "background-color:" + WordHtmlColor::Css(*Shading) + ";";
  if (TabSizeTwips > 0) css += "tab-size:" + Points(TabSizeTwips) + "pt;";

  // Inside a joined box the upper paragraph draws no bottom border and the lower one draws the
  // between border as its top, so the seam carries one line at most.
  const std::optional<std::string>& top = JoinsPreviousBorder ? BorderBetween : BorderTop;
  static const std::optional<std::string> kNone;
  const std::optional<std::string>& bottom = JoinsNextBorder ? kNone : BorderBottom;
  const bool any_border = HasBorder(top) || HasBorder(bottom) || HasBorder(BorderStart) || HasBorder(BorderEnd);
  AppendBorder(css, "border-top", top);
  AppendBorder(css, "border-bottom", bottom);
  AppendBorder(css, "border-inline-start", BorderStart);
  AppendBorder(css, "border-inline-end", BorderEnd);
  if (any_border || JoinsPreviousBorder || JoinsNextBorder) {
    // The spacing of joined paragraphs moves inside the shared box; each border keeps the space the file gives.
    const auto space = [](const std::optional<std::int32_t>& twips, std::string_view fallback) {
      // Negative spaces count as 0, because CSS rejects a negative padding and would drop the
      // whole declaration.
      return twips ? Points(std::max(0, *twips)) + "pt" : std::string(fallback);
    };
    const std::string start = space(BorderSpaceStartTwips, "4pt"), end = space(BorderSpaceEndTwips, "4pt");
    css += "padding:";
    css += JoinsPreviousBorder ? Points(SpaceBeforeTwips) + "pt" : space(BorderSpaceTopTwips, "1pt");
    css += ' ';
    // The shorthand can only give both sides one value. If start is 5pt and end 4pt it writes 0,
    // and the two logical properties follow; they must come after it, since the shorthand would
    // reset them.
    css += start == end ? start : "0";
    css += ' ';
    css += JoinsNextBorder ? Points(SpaceAfterTwips) + "pt" : space(BorderSpaceBottomTwips, "1pt");
    css += ';';
    if (start != end) css += "padding-inline-start:" + start + ";padding-inline-end:" + end + ";";
  }

  if (LineSpacing > 0) {
    if (LineRuleAuto) {
      // 240 is single spacing and gives 1.15; 360 gives 1.5 * 1.15 = 1.725.
      css += "line-height:" + WordNumberText::Fixed(LineSpacing / 240.0 * 1.15, 3) + ";";
    } else if (LineRuleExact) {
      css += "line-height:" + Points(LineSpacing) + "pt;";
    } else {
      // For the "at least" rule max() lets a line grow with its font while never falling below the
      // given height.
      css += "line-height:max(1.15em," + Points(LineSpacing) + "pt);";
    }
  }

  // Written last, so where a property occurs twice the mark's value wins.
  css += MarkFormatting.ToCss(nullptr, WordRunFormatting::kNoDecorations, genericFonts);
  return css;
}

std::optional<std::string> WordParagraphFormatting::BorderGroupKey() const {
  if (!HasBorder(BorderTop) && !HasBorder(BorderBottom) && !HasBorder(BorderStart) && !HasBorder(BorderEnd) &&
      !HasBorder(BorderBetween)) {
    return std::nullopt;
  }
  std::string key;
  for (const auto* border : {&BorderTop, &BorderBottom, &BorderStart, &BorderEnd, &BorderBetween}) {
    if (*border) key += **border;
    // The separator is written even for an absent border, so a lone top border and an equal lone
    // bottom border give different keys.
    key += '|';
  }
  // Indents belong to the key because paragraphs of different width cannot share one box.
  key += std::to_string(IndentStartTwips);
  key += '|';
  key += std::to_string(IndentEndTwips);
  return key;
}

}  // namespace orv::viewer
