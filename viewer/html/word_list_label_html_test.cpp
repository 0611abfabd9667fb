/*
 * Checks the tab gap of a list label and the exact markup built around it. The gap tests feed
 * indents and tab stops to TabGapTwips directly, and the markup tests go through Append, which
 * turns the same gap into a min-width. Labels are short fixed texts, so the expected strings
 * differ only by alignment, suffix, style and encoding.
 */
#include "viewer/html/word_list_label_html.h"

#include <gtest/gtest.h>

#include <limits>

namespace orv::viewer {
namespace {

// Without stops the paragraph gets an empty list, not a null pointer; the null case is tested
// separately.
WordParagraphFormatting Indented(std::int32_t start, std::int32_t first, std::vector<WordTabStop> stops = {}) {
  WordParagraphFormatting p;
  p.IndentStartTwips = start;
  p.FirstLineIndentTwips = first;
  p.TabStops = std::make_shared<const std::vector<WordTabStop>>(std::move(stops));
  return p;
}

// In the row with four stops the label starts at 360: the stop at 360 is not after it, 500 and 600
// are skipped for their kind, and 900 leaves 540. The row with indents 0 and -200 reaches 0
// through the hanging-indent rule, before the default tab is considered. In the last row the label
// starts at 4294967294 and the next multiple of 720 is 4294967760, hence 466.
TEST(WordListLabelHtmlTest, TabGapReachesTheNextStop) {
  struct Row {
    WordParagraphFormatting paragraph;
    std::int32_t default_tab;
    std::int32_t gap;
  } rows[] = {
      {Indented(720, -360), 720, 360},  // the hanging indent is a stop
      {Indented(0, 0), 720, 720},
      {Indented(720, 0), 720, 720},  // the next multiple is strictly after the label
      {Indented(100, 0), 0, 620},    // 720 when the default is not positive
      {Indented(100, 0), 300, 200},
      {Indented(0, 360, {{360, "left", {}}, {500, "clear", {}}, {600, "bar", {}}, {900, "right", {}}}), 720, 540},
      {Indented(720, -360, {{1000, "left", {}}}), 720, 360},
      {Indented(720, -360, {{500, "left", {}}}), 720, 140},
      {Indented(0, -200), 720, 200},  // a label left of the margin runs to 0
      // Summed in 64 bits.
      {Indented(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()), 720, 466},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(WordListLabelHtml::TabGapTwips(r.paragraph, r.default_tab), r.gap)
        << r.paragraph.IndentStartTwips << " " << r.paragraph.FirstLineIndentTwips;
  }
  // A null list must behave like an empty one and fall through to the default tab.
  WordParagraphFormatting no_list;
  no_list.TabStops = nullptr;
  EXPECT_EQ(WordListLabelHtml::TabGapTwips(no_list, 720), 720);
}

TEST(WordListLabelHtmlTest, AppendByAlignmentAndSuffix) {
  using A = WordListLabelAlignment;
  constexpr const char* kFlex = "<span style=\"display:inline-flex;width:0;white-space:nowrap;justify-content:";
  struct Row {
    A alignment;
    int suffix;
    std::optional<std::string_view> style;
    std::string html;
  } rows[] = {
      {A::Start, 0, std::nullopt,
       "<span class=\"list-marker\" style=\"min-width:36pt;\"><span style=\"padding-inline-end:0.25em\">1.</span>"
       "</span>"},
      {A::Start, 1, std::nullopt, "<span class=\"list-marker\">1.</span> "},
      {A::Start, 2, "color:red;", "<span class=\"list-marker\" style=\"color:red;\">1.</span>"},
      {A::Center, 0, "font-weight:bold;",
       std::string("<span class=\"list-marker\" style=\"font-weight:bold;min-width:36pt;\">") + kFlex +
           "center\">1.</span></span>"},
      {A::End, 0, std::nullopt,
       std::string("<span class=\"list-marker\" style=\"min-width:36pt;\">") + kFlex + "flex-end\">1.</span></span>"},
      {A::End, 1, std::nullopt, std::string("<span class=\"list-marker\">") + kFlex + "flex-end\">1.</span></span> "},
  };
  // A default paragraph has zero indents and no stops, so the gap is one default tab: 720 twips,
  // written as 36pt in the rows with suffix 0.
  const WordParagraphFormatting p;
  for (const Row& r : rows) {
    std::string out;
    WordListLabelHtml::Append(out, "1.", r.style, r.suffix, p, 720, r.alignment, false);
    EXPECT_EQ(out, r.html) << static_cast<int>(r.alignment) << " " << r.suffix;
  }
}

// Suffix 2 adds neither min-width nor an inner span, so only the treatment of the label itself
// shows. The raw variant must come out byte for byte, tags included.
TEST(WordListLabelHtmlTest, LabelTextIsEncodedUnlessItIsHtml) {
  const WordParagraphFormatting p = Indented(0, 0);
  std::string out;
  WordListLabelHtml::Append(out, "<b>&\u00b7\U0001F600", std::nullopt, 2, p, 720, WordListLabelAlignment::Start,
                            false);
  EXPECT_EQ(out, "<span class=\"list-marker\">&lt;b&gt;&amp;&#183;&#128512;</span>");
  out.clear();
  WordListLabelHtml::Append(out, "<b>1</b>", std::nullopt, 2, p, 720, WordListLabelAlignment::Start, true);
  EXPECT_EQ(out, "<span class=\"list-marker\"><b>1</b></span>");
}

}  // namespace
}  // namespace orv::viewer
