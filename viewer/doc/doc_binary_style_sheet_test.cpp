// The style sheet, font table and section table from structures written by the testing/doc builders.
#include "viewer/doc/doc_binary_style_sheet.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/doc/doc_formatting_writer.h"
#include "viewer/doc/doc_binary_font_table.h"
#include "viewer/doc/doc_binary_section_table.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::DocBytes;
using testing::DocSprm;
using testing::DocStyle;
using testing::Le16;

DocStyle Style(std::uint16_t sti, std::int32_t base, std::u16string name, DocBytes paragraph_sprms,
               std::optional<DocBytes> character_sprms) {
  DocStyle style;
  style.sti = sti;
  style.base = base;
  style.name = std::move(name);
  style.paragraph_sprms = std::move(paragraph_sprms);
  style.character_sprms = std::move(character_sprms);
  return style;
}

DocBinarySpan Whole(const DocBytes& bytes) { return {0, static_cast<std::uint32_t>(bytes.size())}; }


// A style's position in the list is its istd, and base refers to it: styles 1, 4, 5 and 6 build on
// Normal, style 3 on itself, and slot 2 stays empty.
TEST(DocBinaryStyleSheet, ChainsCyclesAndDefaults) {
  std::vector<std::optional<DocStyle>> styles;
  styles.push_back(Style(0, -1, u"Normal", DocSprm(0xA414, Le16(100)), DocSprm(0x4A43, Le16(24))));
  styles.push_back(Style(1, 0, u"heading 1", DocSprm(0x2640, {5}), DocSprm(0x0835, {0x81})));
  styles.push_back(std::nullopt);
  styles.push_back(Style(0x0FFE, 3, u"Self", DocSprm(0x8460, Le16(0x100)), DocSprm(0x0835, {0x81})));
  // Only the istd in the paragraph UPX: the character sprms still apply.
  styles.push_back(Style(0x0FFE, 0, u"Bare", {}, DocSprm(0x0836, {1})));
  styles.push_back(Style(0x0FFE, 0, u"Outline 2", DocSprm(0x2640, {2}), std::nullopt));
  styles.push_back(Style(0x0FFE, 0, u"Body", DocSprm(0x2640, {9}), std::nullopt));
  DocMemoryStream stream(testing::BuildStsh(styles));
  DocBinaryStyleSheet sheet(stream, Whole(stream.Bytes()));
  ASSERT_EQ(sheet.Styles().size(), 7u);
  EXPECT_EQ(sheet.Styles()[1]->Name, "heading 1");
  EXPECT_FALSE(sheet.Styles()[2]);

  const WordParagraphFormatting& heading = sheet.ResolveParagraphStyle(1);
  // Space after and size come from Normal; the outline level is the heading's own, and the font
  // name is the sheet's default.
  EXPECT_EQ(heading.SpaceAfterTwips, 100);
  EXPECT_EQ(heading.OutlineLevel, 5);
  EXPECT_EQ(heading.MarkFormatting.SizeHalfPoints, 24);
  EXPECT_EQ(heading.MarkFormatting.FontName, "Times New Roman");
  EXPECT_TRUE(heading.MarkFormatting.Bold);  // 0x81 against the inherited value
  EXPECT_EQ(heading.StyleId, "1");
  // The same address shows that the second call returned the cached record, not a fresh one.
  EXPECT_EQ(&sheet.ResolveParagraphStyle(1), &heading);

  // A self-cycle applies the style once: one 0x81 toggle turns bold on.
  const WordParagraphFormatting& self = sheet.ResolveParagraphStyle(3);
  EXPECT_TRUE(self.MarkFormatting.Bold);
  EXPECT_EQ(self.FirstLineIndentTwips, 0x100);
  EXPECT_EQ(self.SpaceAfterTwips, 0);

  EXPECT_TRUE(sheet.ResolveParagraphStyle(4).MarkFormatting.Italic);
  EXPECT_EQ(sheet.ResolveParagraphStyle(4).SpaceAfterTwips, 100);

  // A negative istd, an empty slot and one past the array resolve to the defaults, each under its
  // own StyleId.
  for (std::int32_t istd : {-1, 2, 99}) {
    const WordParagraphFormatting& none = sheet.ResolveParagraphStyle(istd);
    EXPECT_EQ(none.StyleId, std::to_string(istd));
    EXPECT_EQ(none.MarkFormatting.FontName, "Times New Roman");
    EXPECT_EQ(none.MarkFormatting.SizeHalfPoints, 20);
    EXPECT_TRUE(none.MarkFormatting.HasComplexScriptToggles);
  }

  EXPECT_EQ(sheet.HeadingLevelOf(1), 1);  // sti 1 wins over outline level 5
  // Outline levels count from 0, so level 2 is heading 3; 9 lies outside 0 to 8 and gives 0, as an
  // empty slot does.
  EXPECT_EQ(sheet.HeadingLevelOf(5), 3);
  EXPECT_EQ(sheet.HeadingLevelOf(6), 0);
  EXPECT_EQ(sheet.HeadingLevelOf(2), 0);
}

// The base of style i is i - 1, so a walk from istd 39 takes 39 down to 8 and stops at 32 styles.
TEST(DocBinaryStyleSheet, ChainOf40IsCutAt32) {
  std::vector<std::optional<DocStyle>> styles;
  for (int i = 0; i < 40; ++i) {
    // Each style sets the first-line indent to its index and toggles bold against its base: the parity of the
    // applied styles shows as bold.
    styles.push_back(
        Style(0x0FFE, i - 1, u"", DocSprm(0x8460, Le16(static_cast<std::uint16_t>(i))), DocSprm(0x0835, {0x81})));
  }
  DocMemoryStream stream(testing::BuildStsh(styles));
  DocBinaryStyleSheet sheet(stream, Whole(stream.Bytes()));
  const WordParagraphFormatting& top = sheet.ResolveParagraphStyle(39);
  // The styles are applied from 8 up to 39, so the indent of the asked style is written last.
  EXPECT_EQ(top.FirstLineIndentTwips, 39);
  EXPECT_FALSE(top.MarkFormatting.Bold);  // 32 toggles
  EXPECT_TRUE(sheet.ResolveParagraphStyle(30).MarkFormatting.Bold);  // 31 toggles: the whole chain
}

TEST(DocBinaryStyleSheet, ParseStylePaddingAndShortInput) {
  // cbSTDBaseInFile 10, a name of one character: the first UPX starts at 16, then an odd UPX is padded.
  DocBytes std_bytes = {0, 0, 0xF1, 0xFF, 0x02, 0, 0, 0, 0, 0};  // paragraph style, istdBase 0xFFF
  testing::Append(std_bytes, Le16(1));
  testing::Append(std_bytes, Le16(u'N'));
  testing::Append(std_bytes, Le16(0));
  testing::Append(std_bytes, Le16(3));
  testing::Append(std_bytes, {7, 0, 0x99});
  // The first UPX has its length at 16 and its bytes at 18 to 20, which leaves the parser on the
  // odd offset 21; this byte carries it to 22.
  std_bytes.push_back(0xEE);  // padding
  testing::Append(std_bytes, Le16(3));
  testing::Append(std_bytes, {0x35, 0x08, 1});
  const auto style = DocBinaryStyleSheet::ParseStyle(std_bytes, 0, std_bytes.size(), 10, 4);
  // The word 0xFFF1 holds both facts: its low four bits, 1, mean a paragraph style, and the other
  // twelve, 0xFFF, mean no base.
  EXPECT_EQ(style.BaseIstd, -1);
  EXPECT_TRUE(style.IsParagraphStyle);
  EXPECT_EQ(style.Name, "N");
  EXPECT_EQ(style.ParagraphUpx, (DocBytes{7, 0, 0x99}));
  EXPECT_EQ(style.CharacterUpx, (DocBytes{0x35, 0x08, 1}));
  // With length 11 the name's length word, bytes 10 and 11, no longer fits, so parsing ends before
  // the name.
  const auto cut = DocBinaryStyleSheet::ParseStyle(std_bytes, 0, 11, 10, 4);
  EXPECT_TRUE(cut.Name.empty());
  EXPECT_TRUE(cut.ParagraphUpx.empty());

  DocMemoryStream empty(DocBytes(4, 0));
  EXPECT_TRUE(DocBinaryStyleSheet(empty, {0, 4}).Styles().empty());
  EXPECT_TRUE(DocBinaryStyleSheet(empty, {0, 100}).Styles().empty());
}

// An empty stored name counts as no name, as an index outside the table does, but it keeps its
// slot: David stays at 2.
TEST(DocBinaryFontTable, NamesAndGaps) {
  DocMemoryStream stream(testing::BuildSttbfFfn({u"Times New Roman", u"", u"David"}));
  const auto table = DocBinaryFontTable::Read(stream, Whole(stream.Bytes()));
  EXPECT_EQ(table->NameOf(0), "Times New Roman");
  EXPECT_EQ(table->NameOf(1), std::nullopt);
  EXPECT_EQ(table->NameOf(2), "David");
  EXPECT_EQ(table->NameOf(3), std::nullopt);
  EXPECT_EQ(table->NameOf(-1), std::nullopt);
  EXPECT_EQ(DocBinaryFontTable::Read(stream, {0, 3})->Count(), 0u);
  EXPECT_EQ(DocBinaryFontTable::Read(stream, {0, 100000})->Count(), 0u);

  // A style sheet with the document's fonts names its runs.
  std::vector<std::optional<DocStyle>> styles = {Style(0x0FFE, -1, u"", {}, DocSprm(0x4A4F, Le16(2)))};
  DocMemoryStream stsh(testing::BuildStsh(styles));
  DocBinaryStyleSheet sheet(stsh, Whole(stsh.Bytes()));
  // With the empty initial font table index 2 has no name, so the default stays. This call also
  // fills the cache, which SetFontTable has to clear for the next one to find David.
  EXPECT_EQ(sheet.ResolveParagraphStyle(0).MarkFormatting.FontName, "Times New Roman");
  sheet.SetFontTable(table);
  EXPECT_EQ(sheet.ResolveParagraphStyle(0).MarkFormatting.FontName, "David");
}

TEST(DocBinarySectionTable, WidthsAndColumns) {
  DocBytes wd(64, 0);
  // Appends a SEPX and returns the offset where it starts, which the section table stores; the 64
  // bytes in front put the first one at 64.
  const auto sepx_at = [&](const DocBytes& sprms) {
    const auto fc = static_cast<std::uint32_t>(wd.size());
    testing::Append(wd, testing::BuildSepx(sprms));
    return fc;
  };
  // 11906 less two margins of 1440 is 9026.
  DocBytes a4 = DocSprm(0xB01F, Le16(11906));
  testing::Append(a4, DocSprm(0xB021, Le16(1440)));
  testing::Append(a4, DocSprm(0xB022, Le16(1440)));
  const std::uint32_t first = sepx_at(a4);
  // A page of 1000 is narrower than the default margins of 1800 each; the result is then 9360, not
  // the 8640 of an unreadable SEPX.
  DocBytes narrow = DocSprm(0xB01F, Le16(1000));
  const std::uint32_t second = sepx_at(narrow);
  DocBytes gutter = DocSprm(0xB025, Le16(360));
  // The left margin of -100 counts as 0, so the column starts at the gutter, 360, and the width is
  // 10080.
  testing::Append(gutter, DocSprm(0xB021, Le16(static_cast<std::uint16_t>(-100))));
  const std::uint32_t third = sepx_at(gutter);
  DocMemoryStream word_document(wd);
  // Five CPs frame four sections: 40 closes the last one and is no start.
  DocMemoryStream table(testing::BuildPlcfSed({0, 10, 20, 30, 40}, {first, second, third, 0xFFFFFFFFu}));
  const DocBinarySpan span = Whole(table.Bytes());

  EXPECT_EQ(DocBinarySectionTable::PageSetupOf(word_document, first), std::pair(9026, 1440));
  EXPECT_EQ(DocBinarySectionTable::PageSetupOf(word_document, second), std::pair(9360, 1800));
  EXPECT_EQ(DocBinarySectionTable::PageSetupOf(word_document, third), std::pair(12240 - 1800 - 360, 360));
  // 0xFFFFFFFF and an offset beyond the stream both give the defaults.
  EXPECT_EQ(DocBinarySectionTable::PageSetupOf(word_document, 0xFFFFFFFFu), std::pair(8640, 1800));
  EXPECT_EQ(DocBinarySectionTable::PageSetupOf(word_document, 0xFFFFFFF0u), std::pair(8640, 1800));

  EXPECT_EQ(DocBinarySectionTable::ReadStartCps(table, span), (std::vector<std::int32_t>{0, 10, 20, 30}));
  const auto sections = DocBinarySectionTable::Read(word_document, table, span, {0, 3, 5, 9});
  const std::vector<WordDocumentSection> expected = {
      {0, 9026, 1440}, {3, 9360, 1800}, {5, 10080, 360}, {9, 8640, 1800}};
  EXPECT_EQ(sections, expected);
  try {
    DocBinarySectionTable::Read(word_document, table, span, {0, 3});
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), ".doc index: the section count does not match the document.");
  }
  // The fallback section has a column left of -1, unlike the 1800 that PageSetupOf gives. A span
  // of 19 bytes is one short of two CPs and a 12-byte entry.
  const std::vector<WordDocumentSection> fallback = {{0, 8640, -1}};
  EXPECT_EQ(DocBinarySectionTable::Read(word_document, table, {0, 19}, {}), fallback);
  EXPECT_EQ(DocBinarySectionTable::Read(word_document, table, {0, 0}, {0}), fallback);
}

}  // namespace
}  // namespace orv::viewer
