// Paragraph and run formatting of a whole written document: style, PAPX, CHPX, character style and fonts.
#include "viewer/doc/doc_binary_formatting.h"

#include <gtest/gtest.h>

#include "testing/doc/doc_formatting_writer.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::DocBytes;
using testing::DocSprm;
using testing::Le16;

// Builds a whole file in memory and resolves it from there, so piece table, pages, style sheet and
// fonts are exercised together. No Data stream is passed, as none of the PAPX blocks refers to
// one.
TEST(DocBinaryFormatting, ResolvesStylesAndDirectFormatting) {
  testing::DocWriter writer;
  writer.AddParagraph(u"Heading");     // 0..7
  writer.AddParagraph(u"Body text.");  // 8..18
  testing::DocFormattingWriter formatting;
  testing::DocStyle normal;
  normal.sti = 0;
  normal.character_sprms = DocSprm(0x4A43, Le16(24));
  testing::DocStyle heading;
  heading.sti = 1;
  heading.base = 0;
  heading.paragraph_sprms = DocSprm(0x2461, {1});
  heading.character_sprms = DocSprm(0x0835, {1});
  testing::DocStyle emphasis;
  emphasis.paragraph = false;
  emphasis.character_sprms = DocSprm(0x0836, {1});
  // The position in this list is the istd: normal is 0, heading 1 and emphasis 2. Heading's base
  // of 0 is what hands it the size of 24 checked below.
  formatting.styles = {normal, heading, emphasis};
  formatting.fonts = {u"Times New Roman", u"David"};
  formatting.AddParagraph(0, 1);
  DocBytes body = DocSprm(0xA413, Le16(120));
  // Outline level 9 stands for body text, which the record reports as -1.
  testing::Append(body, DocSprm(0x2640, {9}));
  formatting.AddParagraph(8, 0, body);
  // An empty run over CPs 0 and 1, so RunAt(0) shows the paragraph mark's formatting alone.
  formatting.AddRun(0, {});
  // Covers CPs 2 to 4: character style 2 is emphasis, and font index 1 is David.
  DocBytes direct = DocSprm(0x4A30, Le16(2));
  testing::Append(direct, DocSprm(0x0835, {0x81}));
  testing::Append(direct, DocSprm(0x4A4F, Le16(1)));
  formatting.AddRun(2, direct);
  formatting.AddRun(5, {});
  formatting.InstallInto(writer);

  DocMemoryStream file(writer.Build());
  DocBinaryContainer container(file);
  DocBinaryPieceTable pieces(container.WordDocumentStream(), container.TableStream(), container.Fib());
  DocBinaryFormatting resolver(container, pieces, nullptr);

  const WordParagraphFormatting first = resolver.ParagraphAt(3);
  EXPECT_EQ(first.StyleId, "1");
  EXPECT_EQ(first.Alignment, 1);
  EXPECT_TRUE(first.MarkFormatting.Bold);
  EXPECT_EQ(first.MarkFormatting.SizeHalfPoints, 24);
  EXPECT_EQ(resolver.StyleSheet().HeadingLevelOf(1), 1);

  const WordRunFormatting plain = resolver.RunAt(0, first);
  EXPECT_TRUE(plain.Bold);
  EXPECT_FALSE(plain.Italic);
  const WordRunFormatting styled = resolver.RunAt(3, first);
  EXPECT_TRUE(styled.Italic);     // the character style
  EXPECT_FALSE(styled.Bold);      // 0x81 against the paragraph style's bold
  EXPECT_EQ(styled.FontName, "David");
  EXPECT_NE(styled.ToCss(&first.MarkFormatting, 0).find("italic"), std::string::npos);

  // CP 12 lies in 8..18. No style or sprm sets a font here, so the expected name is that of font
  // 0; bold is absent because only heading has it.
  const WordParagraphFormatting second = resolver.ParagraphAt(12);
  EXPECT_EQ(second.StyleId, "0");
  EXPECT_EQ(second.SpaceBeforeTwips, 120);
  EXPECT_EQ(second.OutlineLevel, -1);
  EXPECT_FALSE(second.MarkFormatting.Bold);
  EXPECT_EQ(second.MarkFormatting.FontName, "Times New Roman");
}

}  // namespace
}  // namespace orv::viewer
