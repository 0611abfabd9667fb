/*
 * Pins down the byte image of a group state and the effect of formatting words on it. The tests
 * start from an Initial state, feed words through Apply, which calls ApplyRtfFormattingWord, and
 * then check the getters or the bytes. The document tables supply what a word alone can't give,
 * such as a font's code page or the default font. The byte offsets are written out by hand, so a
 * change of layout fails here even when writing and reading still agree with each other.
 */
#include "viewer/rtf/rtf_group_state.h"

#include <gtest/gtest.h>

#include "viewer/rtf/rtf_document_tables.h"

namespace orv::viewer {
namespace {

namespace F = RtfGroupFlags;

// `has` keeps a word without a parameter apart from one with the parameter 0: for Bold the first
// turns it on, the second turns it off.
struct Word {
  RtfWord word;
  bool has;
  std::int32_t p;
};

// Takes the state by value, so one base can serve many cases without carrying changes between
// them. A word that isn't accepted as formatting fails the test, but the remaining words still
// run.
RtfGroupState Apply(RtfGroupState g, std::initializer_list<Word> words, const RtfDocumentTables& t) {
  for (const Word& w : words) EXPECT_TRUE(ApplyRtfFormattingWord(g, w.word, w.has, w.p, t, false));
  return g;
}

// Bytes that the initializer doesn't list are zero, so the comparison also requires the whole tail
// of the image to be zero.
TEST(RtfGroupStateTest, InitialImageIsPinned) {
  const RtfGroupState g = RtfGroupState::Initial(3, 1255);
  // Kind 0, Direction 0, UnicodeSkip 1, ..., OutlineLevel -1 at 6, CodePage 1255 at 12, fonts 3, sizes 24.
  const std::array<std::uint8_t, RtfGroupState::kSize> expected = {
      0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xE7, 0x04, 3, 0, 3, 0, 24, 0, 24, 0,
  };
  EXPECT_EQ(g.Bytes(), expected);
}

TEST(RtfGroupStateTest, KnownStateImage) {
  RtfDocumentTables t;
  // Choosing font 2 must move the code page from 1252 to this entry's 1255, which is 0x04E7 and
  // appears below as E7 04.
  t.Fonts.Set(2, {"David", 177, 1255});
  RtfGroupState g = Apply(RtfGroupState::Initial(0, 1252),
                          {{RtfWord::Bold, false, 0}, {RtfWord::Font, true, 2}, {RtfWord::FontSize, true, 28},
                           {RtfWord::AlignRight, false, 0}, {RtfWord::LeftIndent, true, -720},
                           {RtfWord::LineSpacing, true, 0x01020304}, {RtfWord::LoweredPosition, true, 4},
                           {RtfWord::LineBreakClear, true, 3}, {RtfWord::InTable, false, 0}},
                          t);
  g.SetKind(RtfDestination::Footnote);
  std::array<std::uint8_t, RtfGroupState::kSize> expected{};
  expected[0] = 13;
  expected[2] = 1;
  expected[4] = 2;
  expected[6] = 0xFF;
  // Flags: Bold, InTable, LineBreakClear 3.
  expected[8] = 0x01;
  expected[10] = 0x20;
  // The value 3 sits in the upper half of this byte: 3 << 4 is 0x30.
  expected[11] = 0x30;
  expected[12] = 0xE7;
  expected[13] = 0x04;
  expected[14] = 2;
  expected[18] = 28;
  expected[20] = 24;
  expected[29] = 0xFC;  // -4
  expected[30] = 0xFF;
  // -720 is 0xFFFFFD30, stored low byte first from the odd offset 37, so fields are packed without
  // alignment.
  expected[37] = 0x30;  // -720
  expected[38] = 0xFD;
  expected[39] = 0xFF;
  expected[40] = 0xFF;
  // The parameter 0x01020304 has four different bytes, so a swapped byte order can't pass
  // unnoticed.
  expected[65] = 4;
  expected[66] = 3;
  expected[67] = 2;
  expected[68] = 1;
  EXPECT_EQ(g.Bytes(), expected);
  EXPECT_EQ(RtfGroupState::FromBytes(expected.data()), g);
}

TEST(RtfGroupStateTest, RightToLeftRunsSetTheAssociatedSlots) {
  RtfDocumentTables t;
  t.Fonts.Set(2, {"David", 177, 1255});
  // Size 20 is set before the run turns right-to-left, so it lands in the ordinary slot and must
  // survive the later 28.
  RtfGroupState parent = Apply(RtfGroupState::Initial(0, 1252), {{RtfWord::FontSize, true, 20}}, t);
  RtfGroupState g = Apply(parent, {{RtfWord::RightToLeftCharacters, false, 0}, {RtfWord::Font, true, 2},
                                   {RtfWord::FontSize, true, 28}, {RtfWord::Bold, true, 0}},
                          t);
  EXPECT_EQ(g.AssociatedFont(), 2);
  EXPECT_EQ(g.AssociatedFontSize(), 28);
  EXPECT_TRUE(g.Has(F::AssociatedFontSet | F::AssociatedFontSizeSet));
  EXPECT_EQ(g.Font(), 0);
  EXPECT_EQ(g.FontSize(), 20);
  // The page follows the associated font 2 even though the ordinary font is still 0.
  EXPECT_EQ(g.CodePage(), 1255);
  EXPECT_FALSE(g.Has(F::AssociatedBold));
  // An explicit "off" is recorded as set, which keeps it apart from a run that never mentioned
  // bold.
  EXPECT_TRUE(g.Has(F::AssociatedBoldSet));

  const RtfGroupState base = RtfGroupState::Initial(0, 1252);
  // The later of the two run direction words wins, and a paragraph direction word takes the run
  // direction back to 0.
  EXPECT_EQ(Apply(base, {{RtfWord::LeftToRightCharacters, false, 0}, {RtfWord::RightToLeftCharacters, false, 0}}, t).Direction(), 4);
  EXPECT_EQ(Apply(base, {{RtfWord::RightToLeftCharacters, false, 0}, {RtfWord::LeftToRightCharacters, false, 0}}, t).Direction(), 2);
  EXPECT_EQ(Apply(base, {{RtfWord::RightToLeftCharacters, false, 0}, {RtfWord::RightToLeftParagraph, false, 0}}, t).Direction(), 0);
}

TEST(RtfGroupStateTest, ParametersAreClamped) {
  RtfDocumentTables t;
  const RtfGroupState base = RtfGroupState::Initial(0, 1252);
  EXPECT_EQ(Apply(base, {{RtfWord::FontSize, true, 0}}, t).FontSize(), 1);
  EXPECT_EQ(Apply(base, {{RtfWord::FontSize, true, 99999}}, t).FontSize(), 3276);
  // A missing parameter means the default of 24, not the previous 30 and not the lower limit of 1.
  EXPECT_EQ(Apply(base, {{RtfWord::FontSize, true, 30}, {RtfWord::FontSize, false, 0}}, t).FontSize(), 24);
  EXPECT_EQ(Apply(base, {{RtfWord::RaisedPosition, false, 0}}, t).BaselineShift(), 6);
  EXPECT_EQ(Apply(base, {{RtfWord::LoweredPosition, false, 0}}, t).BaselineShift(), -6);
  EXPECT_EQ(Apply(base, {{RtfWord::LoweredPosition, true, 4}}, t).BaselineShift(), -4);
  EXPECT_EQ(Apply(base, {{RtfWord::OutlineLevel, true, 12}}, t).OutlineLevel(), 9);
  EXPECT_EQ(Apply(base, {{RtfWord::OutlineLevel, true, -3}}, t).OutlineLevel(), -1);
  EXPECT_EQ(Apply(base, {{RtfWord::ListLevelIndex, true, 12}}, t).ListLevel(), 8);
  EXPECT_EQ(Apply(base, {{RtfWord::NestingLevel, false, 0}}, t).NestingLevel(), 1);
  EXPECT_EQ(Apply(base, {{RtfWord::Highlight, true, 300}}, t).Highlight(), 255);
  EXPECT_EQ(Apply(base, {{RtfWord::UnicodeSkipCount, true, -2}}, t).UnicodeSkip(), 0);
  EXPECT_FALSE(Apply(base, {{RtfWord::Bold, false, 0}, {RtfWord::Bold, true, 0}}, t).Has(F::Bold));
  EXPECT_TRUE(Apply(base, {{RtfWord::Bold, true, 1}}, t).Has(F::Bold));
}

TEST(RtfGroupStateTest, ResetsKeepTheOtherHalf) {
  RtfDocumentTables t;
  // Differs from the initial font 0, so the 5 seen after Plain can only come from the tables.
  t.DefaultFont = 5;
  RtfGroupState g = Apply(RtfGroupState::Initial(0, 1252),
                          {{RtfWord::Bold, false, 0}, {RtfWord::RightToLeftParagraph, false, 0}, {RtfWord::InTable, false, 0},
                           {RtfWord::LeftIndent, true, 100}, {RtfWord::UnicodeSkipCount, true, 2}},
                          t);
  g.SetFlag(F::NotText, true);
  const RtfGroupState plain = Apply(g, {{RtfWord::Plain, false, 0}}, t);
  EXPECT_FALSE(plain.Has(F::Bold));
  EXPECT_TRUE(plain.Has(F::RightToLeftParagraph | F::InTable | F::NotText));
  EXPECT_EQ(plain.LeftIndent(), 100);
  EXPECT_EQ(plain.Font(), 5);
  // The Unicode skip count is neither character nor paragraph formatting here, so Plain leaves it
  // at 2.
  EXPECT_EQ(plain.UnicodeSkip(), 2);
  const RtfGroupState pard = Apply(g, {{RtfWord::ParagraphDefault, false, 0}}, t);
  EXPECT_TRUE(pard.Has(F::Bold));
  EXPECT_FALSE(pard.Has(F::InTable));
  EXPECT_EQ(pard.LeftIndent(), 0);
  EXPECT_EQ(pard.OutlineLevel(), -1);
  // The paragraph break itself is no formatting word, so the call reports false and leaves it to
  // the caller.
  EXPECT_FALSE(ApplyRtfFormattingWord(g, RtfWord::Paragraph, false, 0, t, false));
}

}  // namespace
}  // namespace orv::viewer
