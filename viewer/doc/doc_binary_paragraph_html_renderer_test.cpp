// The renderer's text passes over written documents: plain text with field results, search feeding, note marks
// and the baseline shift.
#include <gtest/gtest.h>

#include "testing/doc/doc_formatting_writer.h"
#include "viewer/doc/doc_rendered_test_document.h"

namespace orv::viewer {
namespace {

using Opened = DocRenderedTestDocument;

TEST(DocBinaryParagraphHtmlRendererTest, SearchFeeding) {
  Opened doc(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\r"
             u"ab\rcd x\ty \x13 QUOTE \"computed\" \x15 \x13 QUOTE \"old\" \x14stored\x15\r");
  // A pointed query finds the unpointed word.
  EXPECT_EQ(doc.Hits("\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD"), 1);
  // No match across a paragraph end; a tab matches a space.
  EXPECT_EQ(doc.Hits("bc"), 0);
  EXPECT_EQ(doc.Hits("b\rc"), 0);
  EXPECT_EQ(doc.Hits("x y"), 1);
  // A field's result is searchable, its code is not.
  EXPECT_EQ(doc.Hits("computed"), 1);
  EXPECT_EQ(doc.Hits("stored"), 1);
  EXPECT_EQ(doc.Hits("QUOTE"), 0);
  EXPECT_EQ(doc.Hits("old"), 0);
}

TEST(DocBinaryParagraphHtmlRendererTest, PlainTextShowsResultsNotCodes) {
  Opened doc(u"  \x13 SEQ Chapter \x15.\tIntro \x13 QUOTE \"<b>\" \x15\x0B\r");
  const auto length = static_cast<std::int32_t>(doc.main_text.size());
  EXPECT_EQ(doc.renderer->PlainText(0, length), "1. Intro <b>");
  // A range that starts after the leading spaces counts the sequence the same way.
  EXPECT_EQ(doc.renderer->PlainText(2, length), "1. Intro <b>");
}

TEST(DocBinaryParagraphHtmlRendererTest, NoteMarksAndLabels) {
  Opened doc(u"one two\r", {{3, u"note"}});
  const auto& references = doc.notes->References();
  ASSERT_EQ(references.size(), 1u);
  std::string html;
  doc.renderer->AppendNoteMark(html, references[0].ReferenceCp, std::nullopt);
  EXPECT_EQ(html, "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>");
  html.clear();
  doc.renderer->AppendNoteMark(html, 0, std::nullopt);
  EXPECT_EQ(html, "<sup class=\"note-reference\">*</sup>");
  html.clear();
  doc.renderer->AppendNoteMark(html, 0, std::string("<i>"));
  EXPECT_EQ(html, "<span class=\"note-mark\">&lt;i&gt;</span>");

  using Ref = DocBinaryNoteReferences::NoteReference;
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::NoteLabel(Ref{0, WordDocumentNoteKind::Footnote, 0}), "*");
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::NoteLabel(Ref{0, WordDocumentNoteKind::Endnote, 4, 0, 0, "iv"}), "iv");

  EXPECT_EQ(doc.renderer->BaselineShiftCss(), "");
  doc.renderer->BaselineShiftPt = 2.5;
  EXPECT_EQ(doc.renderer->BaselineShiftCss(), "position:relative;top:-2.5pt;");
  doc.renderer->ResetBlockState();
  EXPECT_EQ(doc.renderer->BaselineShiftCss(), "");
}

// The HTML of each paragraph of the main text, one line each.
std::string RenderAll(Opened& doc) {
  std::string out;
  std::optional<std::string> previous;
  std::size_t start = 0;
  for (std::size_t i = 0; i < doc.main_text.size(); ++i) {
    if (doc.main_text[i] != u'\r') continue;
    doc.renderer->FieldReader = doc.renderer->NewFieldReader(static_cast<std::int32_t>(start), true);
    doc.renderer->ResetBlockState();
    std::string html;
    previous = doc.renderer->AppendParagraph(html, static_cast<std::int32_t>(start), static_cast<std::int32_t>(i + 1),
                                             previous, std::nullopt, std::nullopt);
    doc.renderer->FieldReader.reset();
    out += html + "\n";
    start = i + 1;
  }
  return out;
}

TEST(DocBinaryParagraphHtmlRendererTest, ParagraphsRunsBookmarksAndLinks) {
  const std::u16string text =
      u"Title\r"
      u"Bold xy tail\r"
      u"\x13 HYPERLINK \"https://example.org/\" \x14one\rtwo\x15 end\x1E\x1F\x0C\r";
  Opened doc(text, {}, [&](testing::DocWriter& writer) {
    writer.AddBookmark(u"my mark", 6, 8);
    writer.AddBookmark(u"second", 6, 9);
    testing::DocFormattingWriter f;
    f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
                testing::DocStyle{0x0001, true, 0, u"heading 1", {}, std::nullopt}};
    f.AddParagraph(0, 1);
    f.AddParagraph(6, 0);
    f.AddParagraph(22, 0);
    f.AddRun(0, {});
    f.AddRun(6, testing::DocSprm(0x0835, {1}));  // bold
    f.AddRun(11, testing::DocSprm(0x085A, {1}));  // right-to-left
    f.AddRun(13, {});
    f.InstallInto(writer);
  });
  const std::string html = RenderAll(doc);
  const std::string p = "<p dir=\"ltr\" style=\"font-size:10pt;font-family:&#39;Times New Roman&#39;,serif;\">";
  const std::string a = "<a class=\"link\" href=\"https://example.org/\" rel=\"noopener noreferrer\" target=\"_blank\">";
  // The link opens in the first paragraph of its result, closes at that paragraph's end and opens again in the
  // next one; a page break shows nothing.
  EXPECT_EQ(html,
            "<h1 dir=\"ltr\" style=\"font-size:10pt;font-family:&#39;Times New Roman&#39;,serif;\">Title</h1>\n" + p +
                "<span class=\"bookmark\" id=\"bookmark-my%20mark\"></span>"
                "<span class=\"bookmark\" id=\"bookmark-second\"></span><span style=\"font-weight:bold;\">Bold </span>"
                "<span style=\"unicode-bidi:embed;direction:rtl;\">xy</span> tail</p>\n" +
                p + a + "one</a></p>\n" + p + a + "two</a> end\u2011\u00AD</p>\n");
  // Rendering a paragraph again after other windows gives the same HTML.
  EXPECT_EQ(RenderAll(doc), html);
}

TEST(DocBinaryParagraphHtmlRendererTest, CharactersOutsideTheBasicPlaneStayWhole) {
  // An emoji, a Gothic letter and a CJK Extension B ideograph, as text, inside a field's instruction and result,
  // and with a bookmark on the character after one of them.
  const std::u16string text = u"a\U0001F600b \U00010330 \U00020000\r"
                              u"\x13 QUOTE \"\U0001F600\U00010330\" \x15 \x13 QUOTE \"\U00020000\" \x14\U0001F600\x15\r";
  Opened doc(text, {}, [](testing::DocWriter& writer) { writer.AddBookmark(u"after", 3, 4); });
  const std::string html = RenderAll(doc);
  EXPECT_EQ(html.find("\uFFFD"), std::string::npos) << html;
  // The shared HTML text encoding writes characters past U+FFFF as decimal references.
  EXPECT_NE(html.find("a&#128512;<span class=\"bookmark\" id=\"bookmark-after\"></span>b &#66352; &#131072;"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(">&#128512;&#66352; &#128512;<"), std::string::npos) << html;
  const auto first_end = static_cast<std::int32_t>(doc.main_text.find(u'\r')) + 1;
  EXPECT_EQ(doc.renderer->PlainText(0, first_end), "a\U0001F600b \U00010330 \U00020000");
  EXPECT_EQ(doc.renderer->PlainText(first_end, static_cast<std::int32_t>(doc.main_text.size())),
            "\U0001F600\U00010330 \U0001F600");
  EXPECT_EQ(doc.Hits("\U00010330"), 2);
  EXPECT_EQ(doc.Hits("\U0001F600b"), 1);
}

TEST(DocBinaryParagraphHtmlRendererTest, BaselineShiftStaysInsideItsBlock) {
  Opened doc(u"a\x13 ADVANCE \\u 3 \x15" u"b\rplain\r");
  const auto paragraph_end = static_cast<std::int32_t>(doc.main_text.find(u'\r')) + 1;
  const auto length = static_cast<std::int32_t>(doc.main_text.size());
  auto render = [&](std::int32_t from, std::int32_t to) {
    doc.renderer->FieldReader.reset();
    return doc.renderer->Render(from, to, std::nullopt, std::nullopt, std::nullopt);
  };
  const std::string alone = render(paragraph_end, length);
  const std::string shifted = render(0, paragraph_end);
  EXPECT_NE(shifted.find("position:relative;top:"), std::string::npos) << shifted;
  EXPECT_EQ(render(paragraph_end, length), alone);
  EXPECT_EQ(alone.find("position:relative"), std::string::npos) << alone;
}

}  // namespace
}  // namespace orv::viewer
