/*
 * Writes the label of a list paragraph as nested spans and works out how much room it needs.
 * Append opens the outer marker span, asks TabGapTwips for its minimum width when a tab follows,
 * and puts the label inside, in an inner box where alignment or a tab calls for one. The paragraph
 * is only read, and all output goes to the end of the caller's string.
 */
#include "viewer/html/word_list_label_html.h"

#include <algorithm>
#include <limits>

#include "viewer/html/word_html_text.h"

namespace orv::viewer {

std::int32_t WordListLabelHtml::TabGapTwips(const WordParagraphFormatting& paragraph, std::int32_t defaultTabTwips) {
  // 64 bits: indents and stops come from documents, and their sums may not fit an int32.
  const std::int64_t start = paragraph.StartIndentTwips();
  const std::int64_t label_start = start + paragraph.FirstLineIndentTwips;
  std::optional<std::int64_t> next;
  if (paragraph.TabStops) {
    for (const WordTabStop& stop : *paragraph.TabStops) {
      // Taking the first match relies on the stops being in ascending order. A stop exactly at the
      // label's start is passed over, as it would leave no room.
      if (stop.PositionTwips > label_start && stop.Alignment != "clear" && stop.Alignment != "bar") {
        next = stop.PositionTwips;
        break;
      }
    }
  }
  // With start 720, first line -360 and a stop at 1000, the nearer start indent wins and the gap
  // is 360.
  if (paragraph.FirstLineIndentTwips < 0) next = next ? std::min(*next, start) : start;
  if (!next) {
    const std::int64_t tab = defaultTabTwips > 0 ? defaultTabTwips : 720;
    // Integer division rounds toward zero, so a label at -200 would skip the stop at 0 and land on
    // 720; negative positions therefore go to 0 directly.
    next = label_start < 0 ? 0 : (label_start / tab + 1) * tab;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(*next - label_start,
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void WordListLabelHtml::Append(std::string& out, std::string_view label, std::optional<std::string_view> style,
                               int suffix, const WordParagraphFormatting& paragraph, std::int32_t defaultTabTwips,
                               WordListLabelAlignment alignment, bool labelIsHtml) {
  out += "<span class=\"list-marker\"";
  std::string css(style.value_or(std::string_view()));
  if (suffix == kSuffixTab) {
    const std::int32_t gap = TabGapTwips(paragraph, defaultTabTwips);
    if (gap > 0) css += "min-width:" + WordParagraphFormatting::TwipsToPt(gap) + "pt;";
  }
  if (!css.empty()) {
    out += " style=\"";
    WordHtmlText::AppendEncoded(out, css);
    out += '"';
  }
  out += '>';
  int open = 0;
  if (alignment != WordListLabelAlignment::Start) {
    // The zero-width box lets the label overflow around its point, and nowrap stops that width
    // from breaking it at its spaces.
    out += "<span style=\"display:inline-flex;width:0;white-space:nowrap;justify-content:";
    out += alignment == WordListLabelAlignment::End ? "flex-end" : "center";
    out += "\">";
    ++open;
  } else if (suffix == kSuffixTab) {
    // Keeps some distance to the text when the label fills the reserved width.
    out += "<span style=\"padding-inline-end:0.25em\">";
    ++open;
  }
  if (labelIsHtml) {
    out += label;
  } else {
    WordHtmlText::AppendEncoded(out, label);
  }
  for (int i = 0; i < open; ++i) out += "</span>";
  out += "</span>";
  if (suffix == kSuffixSpace) out += ' ';
}

}  // namespace orv::viewer
