#pragma once
// The resolved formatting of a paragraph, as every document format fills it from its own style system, and the
// inline CSS written from it. Lengths are signed twips unless a name says otherwise; all CSS lengths are points.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/html/word_run_formatting.h"

namespace orv::viewer {

struct WordTabStop {
  std::int32_t PositionTwips = 0;
  std::string Alignment;               // "left", "center", "right", "decimal", "bar", "clear", ... as given
  std::optional<std::string> Leader{};  // as the format gives it ("none", "dot", ...)
  char DecimalSign = '.';                // what a decimal stop aligns on
  bool operator==(const WordTabStop&) const = default;
  std::string ToString() const;
};

using WordTabStopList = std::shared_ptr<const std::vector<WordTabStop>>;

struct WordParagraphFormatting {
  std::optional<std::string> Shading;  // background colour in any form WordHtmlColor::Css accepts
  // Ascending by position. Copies share the list; writers replace it and never change it in place.
  WordTabStopList TabStops = NoTabStops();
  std::optional<std::string> StyleId;  // compared with the previous paragraph's for contextual spacing
  std::optional<std::string> BorderTop;  // CSS border values; none or "none" = no border
  std::optional<std::string> BorderBottom;
  std::optional<std::string> BorderBetween;  // between consecutive paragraphs of one border group
  std::optional<std::string> BorderStart;
  std::optional<std::string> BorderEnd;
  // The space between each border and the text (its padding), twips; none: 1pt above and below, 4pt at the sides.
  std::optional<std::int32_t> BorderSpaceTopTwips;
  std::optional<std::int32_t> BorderSpaceBottomTwips;
  std::optional<std::int32_t> BorderSpaceStartTwips;
  std::optional<std::int32_t> BorderSpaceEndTwips;
  WordRunFormatting MarkFormatting;  // the paragraph mark's run formatting: the base of the paragraph's runs
  std::int32_t IndentStartTwips = 0;   // on the physical left when IndentStartIsPhysical
  std::int32_t IndentEndTwips = 0;     // on the physical right when IndentEndIsPhysical
  std::int32_t FirstLineIndentTwips = 0;  // relative to the start indent; negative = hanging
  std::int32_t SpaceBeforeTwips = 0;
  std::int32_t SpaceAfterTwips = 0;
  std::int32_t LineSpacing = 0;  // 240ths of a line when LineRuleAuto, else twips
  std::int32_t OutlineLevel = -1;
  std::int32_t NumberingId = -1;
  std::int32_t NumberingLevel = 0;
  std::int32_t TabSizeTwips = 0;  // written as tab-size; 0 = none
  bool RightToLeft = false;
  bool AlignmentIsPhysical = false;  // Alignment names left/right rather than start/end
  bool IndentStartIsPhysical = false;
  bool IndentEndIsPhysical = false;
  bool SpaceBeforeAuto = false;
  bool SpaceAfterAuto = false;
  bool LineRuleAuto = true;   // LineSpacing is a multiple of single spacing
  bool LineRuleExact = false;  // neither rule: "at least"
  bool InTable = false;
  bool ContextualSpacing = false;
  bool JoinsPreviousBorder = false;  // set by a renderer: this paragraph continues the previous one's border box
  bool JoinsNextBorder = false;
  bool HasAlignment = false;
  std::int32_t Alignment = 0;  // 0 start, 1 centre, 2 end, 3 justify

  // The one empty list every new record starts with.
  static const WordTabStopList& NoTabStops();

  // A copy (with its own copy of MarkFormatting) that a derived paragraph may change; the tab stops stay shared.
  WordParagraphFormatting Clone() const { return *this; }

  // The declarations of the paragraph element; previousStyleId is the StyleId of the preceding paragraph. The mark
  // formatting's font family ends in the generic family of WordRunFormatting::ToCss.
  std::string ToCss(std::optional<std::string_view> previousStyleId,
                    const WordGenericFonts* genericFonts = nullptr) const;
  // Null when the paragraph has no border; else the five borders and the two indents joined with "|":
  // consecutive paragraphs with equal keys draw one box.
  std::optional<std::string> BorderGroupKey() const;
  // The indent on the logical start side.
  std::int32_t StartIndentTwips() const;

  // twips / 20 with at most one decimal: the one twips-to-points text of every renderer.
  static std::string TwipsToPt(std::int32_t twips);
};

}  // namespace orv::viewer
