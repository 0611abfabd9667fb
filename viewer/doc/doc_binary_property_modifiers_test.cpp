/*
 * Checks how groups of Word property modifiers (sprms) turn into paragraph and run formatting. The
 * tests build the byte groups by hand, an opcode followed by its operand, and pass them through
 * two small wrappers or straight to the static functions under test. Resulting fields, CSS strings
 * and tab lists are compared with literal values. Where two sprms in a group touch the same field,
 * their order decides the expected value.
 */
#include "viewer/doc/doc_binary_property_modifiers.h"

#include <gtest/gtest.h>

#include "viewer/doc/doc_binary_font_table.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using M = DocBinaryPropertyModifiers;

// Writes the opcode low byte first and adds the operand untouched. No length byte is inserted, so
// a caller using a variable-length opcode must supply the count itself, as in Sprm(0xC615, {2, 7,
// 7}).
Bytes Sprm(std::uint16_t opcode, Bytes operand) {
  Bytes out = {static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(opcode >> 8)};
  out.insert(out.end(), operand.begin(), operand.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Keeps the low 16 bits in two's complement, low byte first: -6 becomes FA FF and 0xF801 becomes
// 01 F8, so one helper serves signed and unsigned operands.
Bytes Le16(std::int32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

WordParagraphFormatting Paragraph(const Bytes& group) {
  WordParagraphFormatting p;
  M::ApplyParagraphSprms(p, group, 0, group.size());
  return p;
}
WordRunFormatting RunOf(const Bytes& group, const WordRunFormatting* style = nullptr, WordRunFormatting start = {}) {
  M::ApplyCharacterSprms(start, group, 0, group.size(), style, nullptr);
  return start;
}

TEST(DocBinaryPropertyModifiers, WalkUsesOperandSizesAndStopsAtATruncatedSprm) {
  // The top three bits of an opcode give its operand size: 0 is one byte (0x0835), 2 is two
  // (0x4A43), 3 is four (0x6870), 7 is three (0xE000) and 6 has a count in front. For 0xD608 that
  // count is two bytes wide and one more than the operand, so 4 announces 3 bytes. The closing
  // 0x2403 lacks its operand and must not be reported.
  const Bytes group = Cat({Sprm(0x0835, {1}), Sprm(0x4A43, Le16(24)), Sprm(0x6870, {1, 2, 3, 0}),
                           Sprm(0xE000, {9, 9, 9}), Sprm(0xC615, {2, 7, 7}),
                           Sprm(0xD608, Cat({Le16(4), {1, 2, 3}})), Sprm(0x2403, {})});
  M::Sprms sprms(group.data(), group.size(), 0, group.size());
  DocBinarySprm s;
  std::vector<std::pair<std::uint16_t, std::size_t>> seen;
  while (sprms.Next(s)) seen.emplace_back(s.Opcode, s.OperandLength);
  const std::vector<std::pair<std::uint16_t, std::size_t>> expected = {
      {0x0835, 1}, {0x4A43, 2}, {0x6870, 4}, {0xE000, 3}, {0xC615, 2}, {0xD608, 3}};
  EXPECT_EQ(seen, expected);

  // sprmTDefTable with cb below 2 has an empty operand; a length byte at the end stops the walk.
  const Bytes short_table = Cat({Sprm(0xD608, Le16(1)), Sprm(0x0835, {1}), {0x15, 0xC6}});
  // The end of 1000 lies far past the array, so the walk has to stop at the size given as second
  // argument. The final 0xC615 has its opcode but no count byte, which is why the third Next
  // returns false.
  M::Sprms walk(short_table.data(), short_table.size(), 0, 1000);
  ASSERT_TRUE(walk.Next(s));
  EXPECT_EQ(s.OperandLength, 0u);
  ASSERT_TRUE(walk.Next(s));
  EXPECT_EQ(s.Opcode, 0x0835);
  EXPECT_FALSE(walk.Next(s));
}

TEST(DocBinaryPropertyModifiers, GroupEndingInsideAnOperandAppliesWhatCameBefore) {
  const Bytes group = Cat({Sprm(0x0835, {1}), Sprm(0x9999, {1}), Sprm(0x4A43, Le16(30))});
  const WordRunFormatting r = RunOf(Bytes(group.begin(), group.end() - 1));
  EXPECT_TRUE(r.Bold);
  EXPECT_EQ(r.SizeHalfPoints, 0);
  EXPECT_TRUE(r.HasComplexScriptToggles);
}

TEST(DocBinaryPropertyModifiers, TogglesAgainstTheStyleValue) {
  // Operand 0 switches bold off and 1 on, 0x80 takes the style's value and 0x81 its opposite.
  // Without a style the run's own value stands in, so 0x81 on a bold run gives false. Operand 5
  // leaves the run as it was, whatever the style says.
  struct Case {
    std::uint8_t operand;
    bool style_bold;
    bool has_style;
    bool run_bold;
    bool expected;
  } cases[] = {{0x00, true, true, true, false},  {0x01, false, true, false, true}, {0x80, true, true, false, true},
               {0x81, true, true, true, false},  {0x81, false, true, false, true}, {0x81, false, false, true, false},
               {0x80, false, false, true, true}, {0x05, false, true, true, true},  {0x05, true, true, false, false}};
  for (const Case& c : cases) {
    WordRunFormatting style;
    style.Bold = c.style_bold;
    WordRunFormatting run;
    run.Bold = c.run_bold;
    EXPECT_EQ(RunOf(Sprm(0x0835, {c.operand}), c.has_style ? &style : nullptr, run).Bold, c.expected)
        << int(c.operand) << c.style_bold << c.has_style << c.run_bold;
  }
}

TEST(DocBinaryPropertyModifiers, CharacterSprms) {
  const DocBinaryFontTable fonts({"Arial", "", "David"});
  const Bytes group = Cat({Sprm(0x0836, {1}), Sprm(0x0837, {1}), Sprm(0x0838, {1}), Sprm(0x0839, {1}),
                           Sprm(0x083A, {1}), Sprm(0x083B, {1}), Sprm(0x0854, {1}), Sprm(0x0858, {1}),
                           Sprm(0x085A, {1}), Sprm(0x085C, {1}), Sprm(0x085D, {1}), Sprm(0x2A3E, {3}),
                           Sprm(0x2A48, {2}), Sprm(0x4845, Le16(-6)), Sprm(0x4A43, Le16(28)),
                           Sprm(0x4A61, Le16(32)), Sprm(0x4A4F, Le16(2)), Sprm(0x4A5E, Le16(0)),
                           Sprm(0x8840, Le16(-20)), Sprm(0x2A42, {6}), Sprm(0x2A0C, {7}), Sprm(0x0859, {1})});
  WordRunFormatting r;
  M::ApplyCharacterSprms(r, group, 0, group.size(), nullptr, &fonts);
  EXPECT_TRUE(r.Italic && r.Strike && r.Outline && r.Shadow && r.SmallCaps && r.Caps && r.Imprint && r.Emboss);
  EXPECT_TRUE(r.RightToLeft && r.ComplexScriptBold && r.ComplexScriptItalic && r.Underline && r.Subscript);
  EXPECT_FALSE(r.Superscript);
  EXPECT_EQ(r.PositionHalfPoints, -6);
  EXPECT_EQ(r.SizeHalfPoints, 28);
  EXPECT_EQ(r.ComplexScriptSizeHalfPoints, 32);
  EXPECT_EQ(r.FontName, "David");
  EXPECT_EQ(r.ComplexScriptFontName, "Arial");
  EXPECT_EQ(r.SpacingTwips, -20);
  // Color holds bare hex digits while Background carries a leading #, so the two strings are not
  // interchangeable.
  EXPECT_EQ(r.Color, "FF0000");
  EXPECT_EQ(r.Background, "#FFFF00");

  // Font indices the table lacks or names empty leave the name alone; no table likewise.
  WordRunFormatting keep;
  keep.FontName = "Kept";
  const Bytes unknown = Cat({Sprm(0x4A4F, Le16(1)), Sprm(0x4A4F, Le16(9))});
  M::ApplyCharacterSprms(keep, unknown, 0, unknown.size(), nullptr, &fonts);
  EXPECT_EQ(keep.FontName, "Kept");

  EXPECT_TRUE(RunOf(Sprm(0x083C, {1})).Hidden);
  EXPECT_TRUE(RunOf(Sprm(0x0811, {1})).Hidden);
  EXPECT_TRUE(RunOf(Sprm(0x2A53, {1})).Strike);
  EXPECT_TRUE(RunOf(Sprm(0x2A48, {1})).Superscript);
}

TEST(DocBinaryPropertyModifiers, UnderlineKinds) {
  struct Case {
    std::uint8_t kul;
    bool underline, words_only, thick;
    std::optional<std::string> style;
  };
  // Thickness and pattern are separate results, so 20 gives a thick dotted line. Kind 43 shares
  // wavy with 11, and 99 still underlines, without a style.
  const Case cases[] = {{0, false, false, false, std::nullopt}, {1, true, false, false, std::nullopt},
                        {2, true, true, false, std::nullopt},   {3, true, false, false, "double"},
                        {4, true, false, false, "dotted"},      {6, true, false, true, std::nullopt},
                        {7, true, false, false, "dashed"},      {11, true, false, false, "wavy"},
                        {20, true, false, true, "dotted"},      {27, true, false, true, "wavy"},
                        {43, true, false, false, "wavy"},       {55, true, false, true, "dashed"},
                        {99, true, false, false, std::nullopt}};
  for (const Case& c : cases) {
    // Starting from a thick double underline shows that the sprm replaces earlier underline state:
    // kind 1 must end thin and without a style.
    WordRunFormatting styled;
    styled.UnderlineStyle = "double";
    styled.ThickUnderline = true;
    const WordRunFormatting r = RunOf(Sprm(0x2A3E, {c.kul}), nullptr, styled);
    EXPECT_EQ(r.Underline, c.underline) << int(c.kul);
    EXPECT_EQ(r.UnderlineWordsOnly, c.words_only) << int(c.kul);
    EXPECT_EQ(r.ThickUnderline, c.thick) << int(c.kul);
    EXPECT_EQ(r.UnderlineStyle, c.style) << int(c.kul);
  }
}

TEST(DocBinaryPropertyModifiers, Colours) {
  // The operand is red, green, blue and a fourth byte; 0xFF there means automatic, which leaves
  // Color unset rather than black.
  EXPECT_EQ(RunOf(Sprm(0x6870, {0x11, 0x22, 0x33, 0})).Color, "112233");
  EXPECT_EQ(RunOf(Sprm(0x6870, {0, 0, 0, 0xFF})).Color, std::nullopt);
  // Palette index 0 is automatic and 17 is past the last entry, 16. Both give no colour, while
  // index 1 is explicit black.
  EXPECT_EQ(RunOf(Sprm(0x2A42, {0})).Color, std::nullopt);
  EXPECT_EQ(RunOf(Sprm(0x2A42, {17})).Color, std::nullopt);
  EXPECT_EQ(RunOf(Sprm(0x2A42, {16})).Color, "C0C0C0");
  EXPECT_EQ(RunOf(Sprm(0x2A42, {1})).Color, "000000");
  WordRunFormatting lit;
  lit.Background = "#123456";
  EXPECT_EQ(RunOf(Sprm(0x2A0C, {0}), nullptr, lit).Background, std::nullopt);
  // Shading: icoBack in bits 5-9; white and automatic give nothing and keep a run's background.
  EXPECT_EQ(RunOf(Sprm(0x4866, Le16(2 << 5))).Background, "#0000FF");
  EXPECT_EQ(RunOf(Sprm(0x4866, Le16(8 << 5)), nullptr, lit).Background, "#123456");
  EXPECT_EQ(Paragraph(Sprm(0x442D, Le16(8 << 5))).Shading, std::nullopt);
  EXPECT_EQ(Paragraph(Sprm(0x442D, Le16(13 << 5))).Shading, "800000");
  // The first byte, 10, counts the rest: four bytes of foreground, four of background and two of
  // pattern. The background 00 80 FF 00 reads as 0080FF.
  const Bytes shd = {10, 0, 0, 0, 0, 0x00, 0x80, 0xFF, 0x00, 0, 0};  // cvFore, cvBack, ipat
  EXPECT_EQ(Paragraph(Sprm(0xC64D, shd)).Shading, "0080FF");
  EXPECT_EQ(RunOf(Sprm(0xCA71, shd)).Background, "#0080FF");
  const Bytes automatic = {10, 0, 0, 0, 0, 1, 2, 3, 0xFF, 0, 0};
  EXPECT_EQ(Paragraph(Sprm(0xC64D, automatic)).Shading, std::nullopt);
  const Bytes white = {10, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  EXPECT_EQ(Paragraph(Sprm(0xC64D, white)).Shading, std::nullopt);
  const Bytes short_shd = {4, 0, 0, 0, 0};
  EXPECT_EQ(Paragraph(Sprm(0xC64D, short_shd)).Shading, std::nullopt);
}

TEST(DocBinaryPropertyModifiers, BordersAsCss) {
  // The bytes are width in eighths of a point, line type, palette colour and a last byte that is
  // zero here. Width 12 gives 12 / 8 = 1.5pt, 3 gives 0.375 rounded to 0.38pt, and 1 would be
  // 0.125 but is raised to 0.25pt. Types 0 and 0xFF give none despite a width of 8.
  struct Case {
    Bytes brc80;
    std::optional<std::string> css;
  } cases[] = {{{1, 1, 0, 0}, "0.25pt solid #000"},  {{4, 1, 0, 0}, "0.5pt solid #000"},
               {{12, 1, 6, 0}, "1.5pt solid #FF0000"}, {{6, 3, 0, 0}, "0.75pt double #000"},
               {{3, 6, 0, 0}, "0.38pt dotted #000"}, {{8, 22, 2, 0}, "1pt dashed #0000FF"},
               {{8, 0, 0, 0}, "none"},               {{8, 0xFF, 0, 0}, "none"}};
  for (const Case& c : cases) {
    EXPECT_EQ(M::Brc80Css(c.brc80, 0), c.css);
    EXPECT_EQ(Paragraph(Sprm(0x6424, c.brc80)).BorderTop, c.css);
  }
  EXPECT_EQ(M::Brc80Css({1, 1, 0}, 0), std::nullopt);
  // The 0xC64E to 0xC650 operands hold a count of 8, a four-byte colour, then width and type, so
  // 11 22 33 with 16 and 1 gives 2pt solid #112233. They follow the four-byte forms and win,
  // turning BorderStart from solid to dashed. The short last operand leaves BorderEnd unset even
  // though 0x6427 had given that side a border.
  const WordParagraphFormatting sides =
      Paragraph(Cat({Sprm(0x6425, {8, 1, 0, 0}), Sprm(0x6426, {8, 7, 0, 0}), Sprm(0x6427, {16, 1, 0, 0}),
                     Sprm(0xC64E, {8, 0x11, 0x22, 0x33, 0, 16, 1, 0, 0}),
                     Sprm(0xC64F, {8, 0, 0, 0, 0xFF, 8, 9, 0, 0}), Sprm(0xC650, {8, 0, 0, 0, 0, 8, 0, 0, 0}),
                     Sprm(0xC651, {4, 1, 2, 3, 0})}));
  EXPECT_EQ(sides.BorderTop, "2pt solid #112233");
  EXPECT_EQ(sides.BorderStart, "1pt dashed #000");
  EXPECT_EQ(sides.BorderBottom, "none");
  EXPECT_EQ(sides.BorderEnd, std::nullopt);  // an operand shorter than a BRC
  EXPECT_EQ(RunOf(Sprm(0x6865, {8, 1, 0, 0})).Border, "1pt solid #000");
  EXPECT_EQ(RunOf(Sprm(0xCA72, {8, 0, 0, 0, 0xFF, 4, 3, 0, 0})).Border, "0.5pt double #000");
}

TEST(DocBinaryPropertyModifiers, ParagraphSprms) {
  const WordParagraphFormatting p =
      Paragraph(Cat({Sprm(0x2416, {1}), Sprm(0x2441, {1}), Sprm(0x246D, {1}), Sprm(0x260A, {3}),
                     Sprm(0x2640, {2}), Sprm(0x460B, Le16(0xF801)), Sprm(0x840E, Le16(-100)),
                     Sprm(0x840F, Le16(720)), Sprm(0x8411, Le16(-360)), Sprm(0xA413, Le16(120)),
                     Sprm(0xA414, Le16(240)), Sprm(0x2403, {2}), Sprm(0x8410, {1, 0, 0, 0}),
                     Sprm(0x845F, {1, 0, 0, 0})}));
  EXPECT_TRUE(p.InTable && p.RightToLeft && p.MarkFormatting.RightToLeft && p.ContextualSpacing);
  EXPECT_EQ(p.NumberingLevel, 3);
  EXPECT_EQ(p.OutlineLevel, 2);
  // Read as unsigned: a signed 16-bit read would turn 0xF801 into -2047.
  EXPECT_EQ(p.NumberingId, 0xF801);
  EXPECT_EQ(p.IndentEndTwips, -100);
  EXPECT_TRUE(p.IndentEndIsPhysical && p.IndentStartIsPhysical);
  EXPECT_EQ(p.IndentStartTwips, 720);
  EXPECT_EQ(p.FirstLineIndentTwips, -360);
  EXPECT_EQ(p.SpaceBeforeTwips, 120);
  EXPECT_EQ(p.SpaceAfterTwips, 240);
  EXPECT_EQ(p.Alignment, 2);  // physically right in a right-to-left paragraph
  EXPECT_TRUE(p.HasAlignment && p.AlignmentIsPhysical);

  const WordParagraphFormatting logical =
      Paragraph(Cat({Sprm(0x845D, Le16(50)), Sprm(0x845E, Le16(60)), Sprm(0x8460, Le16(70)), Sprm(0x2461, {4})}));
  EXPECT_EQ(logical.IndentEndTwips, 50);
  EXPECT_EQ(logical.IndentStartTwips, 60);
  EXPECT_EQ(logical.FirstLineIndentTwips, 70);
  EXPECT_FALSE(logical.IndentStartIsPhysical || logical.IndentEndIsPhysical || logical.AlignmentIsPhysical);
  EXPECT_EQ(logical.Alignment, 3);
  // Values 3 and 5, like the 4 above, all become 3, and 9 falls back to 0.
  for (auto [jc, expected] : {std::pair{0, 0}, {1, 1}, {3, 3}, {5, 3}, {9, 0}}) {
    EXPECT_EQ(Paragraph(Sprm(0x2461, {static_cast<std::uint8_t>(jc)})).Alignment, expected);
  }
  EXPECT_EQ(Paragraph(Sprm(0x2640, {9})).OutlineLevel, -1);
}

TEST(DocBinaryPropertyModifiers, LineSpacingSetsBothRuleFlags) {
  struct Case {
    // A negative line value is an exact height stored as its absolute value, -240 giving 240. A
    // multiple of 1 selects the automatic rule, and a positive value without it leaves both flags
    // false, which is the at-least rule.
    std::int32_t line, multiple, spacing;
    bool automatic, exact;
  } cases[] = {{-240, 0, 240, false, true}, {360, 1, 360, true, false}, {300, 0, 300, false, false}};
  for (const Case& c : cases) {
    const auto p = Paragraph(Sprm(0x6412, Cat({Le16(c.line), Le16(c.multiple)})));
    EXPECT_EQ(p.LineSpacing, c.spacing);
    EXPECT_EQ(p.LineRuleAuto, c.automatic);
    EXPECT_EQ(p.LineRuleExact, c.exact);
  }
}

// The operand of a tab sprm: deletions (with tolerances when asked), then additions with their descriptors.
Bytes Tabs(std::vector<std::int16_t> deleted, std::vector<std::int16_t> tolerances,
           std::vector<std::pair<std::int16_t, std::uint8_t>> added) {
  // The layout is a deletion count, deleted positions, tolerances, an addition count, added
  // positions and last the descriptors. Tolerances must be empty or as many as the deletions,
  // since they have no count of their own.
  Bytes op = {static_cast<std::uint8_t>(deleted.size())};
  for (auto d : deleted) op.insert(op.end(), {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)});
  for (auto t : tolerances) op.insert(op.end(), {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8)});
  op.push_back(static_cast<std::uint8_t>(added.size()));
  for (auto [pos, d] : added) op.insert(op.end(), {static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(pos >> 8)});
  for (auto [pos, d] : added) op.push_back(d);
  // The length leaves itself out and must fit one byte. One deletion with its tolerance and two
  // additions take 1 + 2 + 2 + 1 + 4 + 2 = 12 bytes.
  Bytes with_length = {static_cast<std::uint8_t>(op.size())};
  with_length.insert(with_length.end(), op.begin(), op.end());
  return with_length;
}

TEST(DocBinaryPropertyModifiers, TabStopsAddAndDeleteWithTolerances) {
  WordParagraphFormatting base;
  base.TabStops = std::make_shared<const std::vector<WordTabStop>>(
      std::vector<WordTabStop>{{1440, "left", "none"}, {1450, "left", "none"}, {3000, "right", "dot"}});
  const auto shared = base.TabStops;

  WordParagraphFormatting tolerant = base;
  // A descriptor holds the alignment in bits 0-2 and the leader in bits 3-5: 1 | (1 << 3) is a
  // centred stop with dots. The tolerance of 10 makes the deletion at 1440 take 1450 along, and
  // the addition at 3000 replaces the stop already there.
  const Bytes chg = Sprm(0xC615, Tabs({1440}, {10}, {{2000, 1 | (1 << 3)}, {3000, 3 | (3 << 3)}}));
  M::ApplyParagraphSprms(tolerant, chg, 0, chg.size());
  const std::vector<WordTabStop> expected = {{2000, "center", "dot"}, {3000, "decimal", "underscore"}};
  EXPECT_EQ(*tolerant.TabStops, expected);
  EXPECT_EQ(tolerant.TabSizeTwips, 2000);
  EXPECT_EQ(shared->size(), 3u);  // the shared list is never changed

  WordParagraphFormatting exact = base;
  exact.IndentStartTwips = 1000;
  // 0xC60D has no tolerances, so 1440 alone is deleted and 1450 stays. Alignment 4 is a bar, and 7
  // falls back to left.
  const Bytes papx = Sprm(0xC60D, Tabs({1440}, {}, {{2000, 4 | (2 << 3)}, {-5, 7}}));
  M::ApplyParagraphSprms(exact, papx, 0, papx.size());
  const std::vector<WordTabStop> exact_expected = {
      {-5, "left", "none"}, {1450, "left", "none"}, {2000, "bar", "hyphen"}, {3000, "right", "dot"}};
  EXPECT_EQ(*exact.TabStops, exact_expected);
  EXPECT_EQ(exact.TabSizeTwips, 0);  // the smallest added position is not positive

  const Bytes op = Tabs({}, {}, {{2000, 0}});
  // The result is the distance from the indent, 2000 - 1000. In the next check 1050 - 1000 is 50,
  // which is raised to the minimum of 120.
  EXPECT_EQ(M::FirstAddedTabStop(op, 1, op.size() - 1, 1000, false), 1000);
  const Bytes near = Tabs({}, {}, {{1050, 0}});
  EXPECT_EQ(M::FirstAddedTabStop(near, 1, near.size() - 1, 1000, false), 120);

  // A cut-short operand applies only what fits: the addition whose descriptor is missing is dropped.
  Bytes cut = Tabs({1440}, {}, {{2000, 0}});
  cut.pop_back();
  const auto changed = M::ChangedTabStops(base.TabStops, cut, 1, cut.size(), false);
  EXPECT_EQ(changed->size(), 2u);
  // Comparing shared pointers compares addresses, so an empty range must return the very same
  // list, not an equal copy.
  EXPECT_EQ(M::ChangedTabStops(base.TabStops, cut, 5, 5, false), base.TabStops);
}

TEST(DocBinaryPropertyModifiers, Questions) {
  const Bytes group = Cat({Sprm(0x0835, {1}), Sprm(0x4600, Le16(7)), Sprm(0x6A09, {1, 0, 0x4A, 0xF0}),
                           Sprm(0x6A03, {0x10, 0, 0, 0}), Sprm(0x0806, {1}), Sprm(0x0855, {1}),
                           Sprm(0x6A03, {0x20, 0, 0, 0}), Sprm(0x080A, {0})});
  EXPECT_EQ(M::StyleIndexIn(group, 0, group.size()), 7);
  EXPECT_EQ(M::SymbolCharacterIn(group, 0, group.size()), (M::SymbolCharacter{1, u'\xF04A'}));
  const auto [data, location] = M::PictureCharacterIn(group, 0, group.size());
  EXPECT_FALSE(data);
  // Of the two 0x6A03 sprms the later one wins, so 0x20 replaces 0x10.
  EXPECT_EQ(location, 0x20);
  EXPECT_TRUE(M::HasSpecialCharacterFlag(group, 0, group.size()));
  EXPECT_FALSE(M::HasSpecialCharacterFlag(Sprm(0x0855, {0}), 0, 3));
  EXPECT_EQ(M::StyleIndexIn(Sprm(0x4A30, Le16(3)), 0, 4), 3);
  // The first three bytes hold just the bold sprm, so the style sprm behind them lies outside the
  // range.
  EXPECT_EQ(M::StyleIndexIn(group, 0, 3), std::nullopt);
}

}  // namespace
}  // namespace orv::viewer
