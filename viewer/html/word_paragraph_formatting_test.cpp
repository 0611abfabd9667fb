/*
 * Pins the CSS text a paragraph record turns into, together with the indents, keys and copies
 * derived from the same fields. Tests fill a default record field by field and compare the whole
 * ToCss string, so the order of declarations and the number format are checked along with the
 * values. Several tests keep changing one record, so each expectation there depends on the
 * assignments above it. Lengths go in as twips, twentieths of a point, and come out as points.
 */
#include "viewer/html/word_paragraph_formatting.h"

#include <gtest/gtest.h>

#include <limits>

#include "viewer/html/word_html_color.h"

namespace orv::viewer {
namespace {

TEST(WordParagraphFormattingTest, NewRecordAndTwipsToPt) {
  const WordParagraphFormatting p;
  EXPECT_TRUE(p.LineRuleAuto);
  EXPECT_EQ(p.OutlineLevel, -1);
  EXPECT_EQ(p.NumberingId, -1);
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(p.TabStops, nullptr);
  EXPECT_TRUE(p.TabStops->empty());
  EXPECT_EQ(p.MarkFormatting, WordRunFormatting{});
  EXPECT_EQ(p.ToCss(std::nullopt), "");

  // One decimal is kept, halves move away from zero and a trailing zero is dropped: 25 / 20 = 1.25
  // gives 1.3, -25 gives -1.3, and 240 gives plain 12. The smallest 32-bit value is here because
  // its negation does not fit the type.
  struct Row {
    std::int32_t twips;
    const char* points;
  } rows[] = {{30, "1.5"}, {25, "1.3"}, {0, "0"}, {-90, "-4.5"}, {-25, "-1.3"}, {1, "0.1"}, {240, "12"},
              {std::numeric_limits<std::int32_t>::min(), "-107374182.4"}};
  for (const Row& r : rows) EXPECT_EQ(WordParagraphFormatting::TwipsToPt(r.twips), r.points) << r.twips;
}

TEST(WordParagraphFormattingTest, LineHeightByRule) {
  // With the automatic rule, spacing counts 240ths of a line and is scaled by 1.15: 360 / 240 *
  // 1.15 = 1.725. Otherwise it is twips, so 300 is 15pt, taken as it stands when exact and as a
  // lower bound through max() when not. Zero or negative spacing writes nothing.
  struct Row {
    std::int32_t spacing;
    bool automatic, exact;
    const char* css;
  } rows[] = {
      {240, true, false, "line-height:1.15;"},
      {360, true, false, "line-height:1.725;"},
      {300, false, true, "line-height:15pt;"},
      {300, false, false, "line-height:max(1.15em,15pt);"},
      {0, true, false, ""},
      {-240, true, false, ""},
  };
  for (const Row& r : rows) {
    WordParagraphFormatting p;
    p.LineSpacing = r.spacing;
    p.LineRuleAuto = r.automatic;
    p.LineRuleExact = r.exact;
    EXPECT_EQ(p.ToCss(std::nullopt), r.css) << r.spacing;
  }
}

TEST(WordParagraphFormattingTest, AlignmentAndIndentsSwapForRightToLeft) {
  // Codes 0 and 2 name the start and end of the line, so they swap in right-to-left text unless
  // the alignment is physical. Codes 1 and 3 have no side to swap, and the unlisted code 7 falls
  // back to left.
  struct Row {
    int alignment;
    bool rtl, physical;
    const char* css;
  } rows[] = {
      {0, false, false, "text-align:left;"},  {0, true, false, "text-align:right;"},
      {0, true, true, "text-align:left;"},    {2, false, false, "text-align:right;"},
      {2, true, false, "text-align:left;"},   {2, true, true, "text-align:right;"},
      {1, true, false, "text-align:center;"}, {3, true, false, "text-align:justify;"},
      {7, false, false, "text-align:left;"},
  };
  for (const Row& r : rows) {
    WordParagraphFormatting p;
    p.HasAlignment = true;
    p.Alignment = r.alignment;
    p.RightToLeft = r.rtl;
    p.AlignmentIsPhysical = r.physical;
    EXPECT_EQ(p.ToCss(std::nullopt), r.css) << r.alignment << r.rtl << r.physical;
  }

  WordParagraphFormatting rtl;
  rtl.RightToLeft = true;
  rtl.IndentStartIsPhysical = true;
  rtl.IndentStartTwips = 720;  // the physical left: the end side of a right-to-left line
  EXPECT_EQ(rtl.ToCss(std::nullopt), "margin-inline-end:36pt;");
  // The only indent landed on the end side, so the start side has none.
  EXPECT_EQ(rtl.StartIndentTwips(), 0);
  rtl.IndentEndIsPhysical = true;
  rtl.IndentEndTwips = 360;
  // The physical right is the start side here, so the 360 twips become 18pt of inline start. The
  // order of the two margins follows the fields, not the sides they land on.
  rtl.FirstLineIndentTwips = -180;
  EXPECT_EQ(rtl.ToCss(std::nullopt), "margin-inline-end:36pt;margin-inline-start:18pt;text-indent:-9pt;");
  EXPECT_EQ(rtl.StartIndentTwips(), 360);
  // Left to right, physical and logical sides agree and both indents return to their own side.
  rtl.RightToLeft = false;
  EXPECT_EQ(rtl.ToCss(std::nullopt), "margin-inline-start:36pt;margin-inline-end:18pt;text-indent:-9pt;");
  EXPECT_EQ(rtl.StartIndentTwips(), 720);
  // With the start indent logical again, it and the physical right indent of 360 both fall on the
  // start side, so their sum passes the 32-bit range.
  rtl.IndentStartTwips = std::numeric_limits<std::int32_t>::max();
  rtl.RightToLeft = true;
  rtl.IndentStartIsPhysical = false;
  EXPECT_EQ(rtl.StartIndentTwips(), std::numeric_limits<std::int32_t>::max());  // held, not wrapped
}

// The argument is a neighbour's style, compared with StyleId. On a match the 100 twips before are
// dropped and the top margin becomes minus the 200 twips after, -10pt, which offsets an equal
// bottom margin on a paragraph above. The bottom margin is still written.
TEST(WordParagraphFormattingTest, ContextualSpacingCancelsTheSpaceBetweenParagraphsOfOneStyle) {
  WordParagraphFormatting p;
  p.StyleId = "Body";
  p.ContextualSpacing = true;
  p.SpaceBeforeTwips = 100;
  p.SpaceAfterTwips = 200;
  EXPECT_EQ(p.ToCss("Body"), "margin-top:-10pt;margin-bottom:10pt;");
  EXPECT_EQ(p.ToCss("body"), "margin-top:5pt;margin-bottom:10pt;");  // ordinal
  EXPECT_EQ(p.ToCss(std::nullopt), "margin-top:5pt;margin-bottom:10pt;");
  // With no space after there is nothing to offset, and the space before is still dropped, so no
  // margin remains.
  p.SpaceAfterTwips = 0;
  EXPECT_EQ(p.ToCss("Body"), "");
  p.ContextualSpacing = false;
  EXPECT_EQ(p.ToCss("Body"), "margin-top:5pt;");
}

TEST(WordParagraphFormattingTest, JoinedBordersShareOneBox) {
  WordParagraphFormatting p;
  p.BorderTop = "1px solid black";
  p.BorderBottom = "1px solid black";
  p.BorderBetween = "1px dotted gray";
  // A side set to "none" gets no declaration, and the between border stays out while the paragraph
  // joins no neighbour.
  p.BorderStart = "none";
  p.SpaceBeforeTwips = 40;
  p.SpaceAfterTwips = 60;
  EXPECT_EQ(p.ToCss(std::nullopt),
            "margin-top:2pt;margin-bottom:3pt;border-top:1px solid black;border-bottom:1px solid black;"
            "padding:1pt 4pt 1pt;");
  // Joined on both sides, the paragraph draws only the between border, at its top. Its 40 and 60
  // twips of spacing move from margin to padding, 2pt and 3pt, since a margin would leave a gap in
  // the shared box.
  p.JoinsPreviousBorder = p.JoinsNextBorder = true;
  EXPECT_EQ(p.ToCss(std::nullopt), "border-top:1px dotted gray;padding:2pt 4pt 3pt;");
  // Without a between border the joined top draws nothing, while the free bottom gets back its
  // margin, border and 1pt of padding.
  p.BorderBetween.reset();
  p.JoinsNextBorder = false;
  EXPECT_EQ(p.ToCss(std::nullopt), "margin-bottom:3pt;border-bottom:1px solid black;padding:2pt 4pt 1pt;");
  p.BorderEnd = "2pt double red";
  p.JoinsPreviousBorder = false;
  EXPECT_EQ(p.ToCss(std::nullopt),
            "margin-top:2pt;margin-bottom:3pt;border-top:1px solid black;border-bottom:1px solid black;"
            "border-inline-end:2pt double red;padding:1pt 4pt 1pt;");
  // Each border's distance from the text, as the file gives it, is the padding on its side.
  p.BorderSpaceTopTwips = 0;
  p.BorderSpaceBottomTwips = 40;
  p.BorderSpaceEndTwips = 100;
  // The start side has no distance set and keeps the 4pt default. The side paddings have to follow
  // the shorthand, which would otherwise reset them.
  EXPECT_EQ(p.ToCss(std::nullopt),
            "margin-top:2pt;margin-bottom:3pt;border-top:1px solid black;border-bottom:1px solid black;"
            "border-inline-end:2pt double red;padding:0pt 0 2pt;padding-inline-start:4pt;padding-inline-end:5pt;");
}

TEST(WordParagraphFormattingTest, BorderGroupKeys) {
  WordParagraphFormatting p;
  EXPECT_EQ(p.BorderGroupKey(), std::nullopt);
  // Sides that are all "none" count as having no border, so there is no key, just as when nothing
  // is set.
  p.BorderTop = p.BorderBottom = p.BorderStart = p.BorderEnd = p.BorderBetween = "none";
  EXPECT_EQ(p.BorderGroupKey(), std::nullopt);
  p.BorderTop = "1px solid";
  p.BorderBetween.reset();
  p.IndentStartTwips = 720;
  p.IndentEndTwips = -5;
  // The missing between border leaves an empty field, so later fields keep their place. Indents
  // enter as raw twips, sign included.
  EXPECT_EQ(p.BorderGroupKey(), "1px solid|none|none|none||720|-5");
  WordParagraphFormatting q = p;
  EXPECT_EQ(q.BorderGroupKey(), p.BorderGroupKey());
  // Equal borders with different indents must not match, as their boxes would not line up.
  q.IndentStartTwips = 0;
  EXPECT_NE(q.BorderGroupKey(), p.BorderGroupKey());
}

TEST(WordParagraphFormattingTest, EveryDeclarationInOrderThenTheMarkRunWithoutDecorations) {
  WordParagraphFormatting p;
  p.HasAlignment = true;
  p.Alignment = 3;
  p.IndentStartTwips = 360;
  p.IndentEndTwips = 180;
  p.FirstLineIndentTwips = 240;
  p.SpaceBeforeTwips = 120;
  p.SpaceAfterTwips = 80;
  p.Shading = "EEEEEE";
  p.TabSizeTwips = 720;
  p.BorderStart = "1pt solid";
  // The automatic rule is the default, so 480 means two lines: 2 * 1.15 = 2.3.
  p.LineSpacing = 480;
  p.MarkFormatting.Bold = true;
  // Set only to show that it is left out: the expected text has the mark's weight and size but no
  // underline.
  p.MarkFormatting.Underline = true;
  p.MarkFormatting.SizeHalfPoints = 22;
  EXPECT_EQ(p.ToCss(std::nullopt),
            "text-align:justify;margin-inline-start:18pt;margin-inline-end:9pt;text-indent:12pt;margin-top:6pt;"
            "margin-bottom:4pt;background-color:" +
                WordHtmlColor::Css("EEEEEE") +
                ";tab-size:36pt;border-inline-start:1pt solid;padding:1pt 4pt 1pt;line-height:2.3;"
                "font-weight:bold;font-size:11pt;");
}

// The mark's formatting must be independent after a clone, or editing one paragraph would change
// the other. The tab stops can be shared because the vector is const.
TEST(WordParagraphFormattingTest, CloneCopiesTheMarkAndSharesTheTabStops) {
  WordParagraphFormatting p;
  p.TabStops = std::make_shared<const std::vector<WordTabStop>>(
      std::vector<WordTabStop>{{720, "left", "none"}, {1440, "decimal", std::nullopt}});
  p.MarkFormatting.FontName = "David";
  WordParagraphFormatting c = p.Clone();
  c.MarkFormatting.FontName = "Arial";
  c.MarkFormatting.Toggles.Set(2, WordToggleLayers::kBold, true);
  EXPECT_EQ(p.MarkFormatting.FontName, "David");
  EXPECT_EQ(p.MarkFormatting.Toggles, WordToggleLayers{});
  // Compares the pointers, so it holds only when both records share one list, not merely equal
  // lists.
  EXPECT_EQ(c.TabStops, p.TabStops);
  EXPECT_EQ((*p.TabStops)[0], (WordTabStop{720, "left", "none"}));
  EXPECT_EQ((*p.TabStops)[1].ToString(), "WordTabStop { PositionTwips = 1440, Alignment = decimal, Leader = null }");
}

}  // namespace
}  // namespace orv::viewer
