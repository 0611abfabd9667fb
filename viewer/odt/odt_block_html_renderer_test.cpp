/*
 * Checks the markup, notes and CSS that an ODT block renderer makes from small pieces of document
 * XML. A test registers styles in a shared cascade, parses a block into a kept document, renders
 * it with a new renderer and compares the resulting HTML, often as a whole string, so a changed
 * order of CSS declarations shows up as a failure. Styles and context values have to be set before
 * the rendering call, because the renderer works from the cascade and context it is given. Where
 * the renderer's own state matters, such as its picture cache or its document version, a test
 * builds one renderer and drives it directly. Helpers further down write the frames and shapes
 * that refer to fixed style names, and measure path data in the output.
 */
#include "viewer/odt/odt_block_html_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/odt_package_builder.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/odt/odt_block_xml_reader.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_test_xhtml.h"

namespace orv::viewer {
namespace {

// GoogleTest builds a new fixture object for each test, so styles and context values set in one
// test do not reach another. Within a test they do persist: a later Html call still sees the
// styles, width, block index and setup hook left by earlier statements.
class OdtBlockHtmlRendererTest : public ::testing::Test {
 protected:
  // The namespace declarations are pasted directly behind a tag name, both here and in Block.
  // Without them the prefixes used in the test strings would be unbound and the XML could not be
  // read with namespaces.
  static std::string Declarations() { return testing::OdtPackageBuilder().Declarations(); }

  // A section of automatic styles; its list styles go to the cascade's list-style table.
  void Styles(const std::string& inner) {
    // The section has a real wrapper element because the styles are read as children of a root;
    // the test strings themselves hold only a run of sibling elements.
    const std::string xml = "<office:automatic-styles" + Declarations() + ">" + inner + "</office:automatic-styles>";
    auto reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), true, true);
    reader.Read();
    auto section = std::make_shared<const WordXmlDocument>(WordDocumentXml::LoadElement(reader));
    // This must run before the section is moved into the cascade, since it still reads the
    // elements. A list style passed in needs a style:name, because the optional attribute value is
    // dereferenced without a test.
    for (const WordXmlElement& e : section->Root()->Elements())
      if (e.Is(odt_ns::kText, "list-style"))
        cascade_.AddListStyle(std::string(*e.AttributeValue(odt_ns::kStyle, "name")), OdtListStyle(e));
    // Moved last: the local pointer is empty afterwards. The cascade takes a shared pointer to a
    // const document, so the elements cannot be changed once they have been registered.
    cascade_.AddSection(std::move(section));
  }
  // Parses the fragment as the content of a root tag that is only opened here, and returns the
  // root by reference. The document is stored first, so the reference stays usable after the call;
  // a reference to a temporary document's root would dangle.
  const WordXmlElement& Block(const std::string& xml) {
    const std::string root = "<office:document-content" + Declarations() + ">";
    blocks_.push_back(OdtXmlFragment::Parse(root, "office:document-content", WordXmlBytes::AsBytes(xml)));
    return *blocks_.back().Root();
  }
  // Each call makes its own renderer, so picture counts, note state and caches start afresh while
  // the cascade is shared. The defaults stand for a block without notes, list label, list level or
  // layout. The output is checked for well-formed markup here, so tests that look only for a
  // fragment still notice an unclosed tag.
  OdtBlockHtmlRenderer::Output Render(const std::string& xml, std::vector<OdtNoteReference> notes = {},
                                      std::optional<std::string_view> label = std::nullopt, std::int32_t level = -1,
                                      std::string_view layout = {}) {
    OdtBlockHtmlRenderer renderer(cascade_);
    renderer.SetBlockContext(block_index_, text_width_pt_, -1);
    // Runs after the block context is set and before the rendering, so a hook can add document
    // settings or override the context.
    if (setup_) setup_(renderer);
    auto output = renderer.Render(Block(xml), label, level, layout, notes);
    // Note bodies are returned apart from the block's HTML, so they are gathered with it; checking
    // the block alone would miss broken markup inside a note.
    std::vector<std::string> all{output.Html};
    for (const auto& note : output.Notes) all.push_back(note.Html);
    EXPECT_TRUE(odt_test::IsWellFormed(all)) << output.Html;
    return output;
  }
  std::string Html(const std::string& xml) { return Render(xml).Html; }

  // Sections accumulate here. Registering a style again under the same name replaces the one used
  // before, which lets the table-driven tests loop over variants of the one style name.
  OdtStyleCascade cascade_;
  // A deque does not move its elements on push_back, so the documents behind earlier references
  // stay where they are when further blocks are parsed. A vector could relocate them when it
  // grows.
  std::deque<WordXmlDocument> blocks_;
  // With -1 the block has no index, and embedded pictures get no id; a test that expects ids such
  // as "b:7:1" sets it to 7 first.
  std::int32_t block_index_ = -1;
  // In points. Zero means that no text width is known; the drawing area then reckons with a column
  // of width 0, so tests that expect a column width in the picture layout set a value.
  double text_width_pt_ = 0;
  // Empty by default, and therefore tested before the call. It stays set for later renderings in
  // the same test until it is assigned again.
  std::function<void(OdtBlockHtmlRenderer&)> setup_;
};

// A text box anchored to its paragraph without a style: on its own line, no size.
constexpr std::string_view kFloatingBox =
    "box-sizing:border-box;overflow-wrap:break-word;text-align:start;text-indent:0;display:block;margin:0pt auto 0pt 0pt;padding:0pt 0pt 0pt 0pt;"
    "border:0;";

// Only the label, number and kind vary between the tests. In the expected HTML the number becomes
// data-note-number and the label becomes the visible mark.
OdtNoteReference Note(std::string label, std::int32_t number, WordDocumentNoteKind kind) {
  return {0, kind, number, std::move(label), 10, 20};
}

// Covers how notes in the text are matched with the references passed in. A reference supplies the
// kind, number and label and causes a body to be returned; without one the citation is taken from
// the element.
TEST_F(OdtBlockHtmlRendererTest, NotesCiteAndRenderTheirBodies) {
  // The citation text "ignored" must lose to the reference's label "iv", and the inner note with
  // citation 9 must vanish from the body. The body has two paragraphs so that the mark can be seen
  // on the first alone.
  const std::string endnote =
      "<text:p>a<text:note text:note-class=\"endnote\"><text:note-citation>ignored</text:note-citation>"
      "<text:note-body><text:p>one<text:note><text:note-citation>9</text:note-citation><text:note-body><text:p>inner"
      "</text:p></text:note-body></text:note></text:p><text:p>two</text:p></text:note-body></text:note>b</text:p>";
  auto output = Render(endnote, {Note("iv", 4, WordDocumentNoteKind::Endnote)});
  EXPECT_EQ(output.Html,
            "<p dir=\"ltr\">a<sup class=\"note-reference\" data-note-kind=\"endnote\" data-note-number=\"4\">iv</sup>b"
            "</p>");
  // An assertion that stops the test, because the next check indexes the first note and would read
  // past the end of an empty vector.
  ASSERT_EQ(output.Notes.size(), 1u);
  // The mark only at the start of the first paragraph; no note inside a note.
  EXPECT_EQ(output.Notes[0],
            (WordDocumentNoteHtml{WordDocumentNoteKind::Endnote, 4, "iv",
                                  "<p dir=\"ltr\"><span class=\"note-mark\">iv</span>one</p><p dir=\"ltr\">two</p>"}));

  // Without references: citations from the element, number 0, no bodies; a note without body takes none.
  const std::string two =
      "<text:p><text:note><text:note-citation> * </text:note-citation></text:note><text:note><text:note-body>"
      "<text:p>x</text:p></text:note-body></text:note><text:note><text:note-citation>c</text:note-citation>"
      "<text:note-body><text:p>y</text:p></text:note-body></text:note></text:p>";
  // The three notes differ on purpose: the first has a citation padded with blanks and no body,
  // the second a body and no citation, the third both. The padding is trimmed to "*", a missing
  // citation also gives "*", and a missing note class counts as a footnote.
  output = Render(two);
  EXPECT_EQ(output.Html,
            "<p dir=\"ltr\"><sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\">*</sup>"
            "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\">*</sup>"
            "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\">c</sup></p>");
  EXPECT_TRUE(output.Notes.empty());
  // One reference for two notes with bodies: the first takes it, the second stays without a body.
  output = Render(two, {Note("7", 7, WordDocumentNoteKind::Footnote)});
  ASSERT_EQ(output.Notes.size(), 1u);
  // The body "x" belongs to the second note. This shows that the bodiless first note did not use
  // up the reference; had it done so, no body would carry the mark 7.
  EXPECT_EQ(output.Notes[0].Html, "<p dir=\"ltr\"><span class=\"note-mark\">7</span>x</p>");
  EXPECT_NE(output.Html.find("data-note-number=\"7\">7</sup>"), std::string::npos) << output.Html;
  EXPECT_NE(output.Html.find("data-note-number=\"0\">c</sup>"), std::string::npos) << output.Html;
}

// Indentation follows nesting at 18pt a level, so "deep" and "inner" stand at 36pt. A marker goes
// to the paragraph that begins an item: "more" continues one and has none, "head" is in a list
// header, and "after" follows a nested list in its item and is also unmarked.
TEST_F(OdtBlockHtmlRendererTest, NestedListsInCellsGetBulletsByDepth) {
  const std::string html = Html(
      "<table:table><table:table-row><table:table-cell><text:list><text:list-header><text:p>head</text:p>"
      "</text:list-header><text:list-item><text:p>one</text:p><text:p>more</text:p></text:list-item><text:list-item>"
      "<text:p>two</text:p><text:list><text:list-item><text:p>deep</text:p></text:list-item></text:list>"
      "</text:list-item><text:list-item><text:list><text:list-item><text:p>inner</text:p></text:list-item>"
      "</text:list><text:p>after</text:p></text:list-item></text:list></table:table-cell></table:table-row>"
      "</table:table>");
  // The blank stands outside the span, as part of the text flow. Expected strings built from this
  // marker therefore need no blank of their own before the text.
  const std::string marker = "<span class=\"list-marker\">\u2022</span> ";
  EXPECT_EQ(html,
            "<table><tr><td>"
            "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\">head</p>"
            "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\">" + marker + "one</p>"
            "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\">more</p>"
            "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\">" + marker + "two</p>"
            "<p dir=\"ltr\" style=\"margin-inline-start:36pt;\">" + marker + "deep</p>"
            "<p dir=\"ltr\" style=\"margin-inline-start:36pt;\">" + marker + "inner</p>"
            "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\">after</p>"
            "</td></tr></table>");
}

// Header rows, row groups and plain rows are flattened into one sequence in document order.
// Covered cells disappear, since the span of the cell before them already takes their place, and a
// span of 1 is not written at all.
TEST_F(OdtBlockHtmlRendererTest, TablesWriteColumnsSpansAndRowsInOrder) {
  Styles(
      "<style:style style:name=\"W\" style:family=\"table-column\"><style:table-column-properties "
      "style:column-width=\"1in\"/></style:style>"
      "<style:style style:name=\"T\" style:family=\"table\"><style:table-properties style:rel-width=\"100%\" "
      "table:align=\"center\" style:writing-mode=\"rl-tb\"/></style:style>");
  EXPECT_EQ(Html("<table:table table:style-name=\"T\"><table:table-column/><table:table-column table:style-name=\"W\"/>"
                 "<table:table-column/><table:table-header-rows><table:table-row><table:table-cell "
                 "table:number-columns-spanned=\"2\" table:number-rows-spanned=\"1\"><text:p>h</text:p>"
                 "</table:table-cell><table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>"
                 "<table:table-cell/></table:table-row></table:table-header-rows><table:table-rows>"
                 "<table:table-row-group><table:table-row><table:table-cell table:number-rows-spanned=\" 3 \"/>"
                 "</table:table-row></table:table-row-group></table:table-rows><table:table-row><table:table-cell "
                 "table:number-columns-spanned=\"1\"/></table:table-row></table:table>"),
            "<table dir=\"rtl\" style=\"width:100%;margin-left:auto;margin-right:auto;\"><colgroup><col/>"
            "<col style=\"width:72pt\"/><col/></colgroup><tr><td colspan=\"2\"><p dir=\"ltr\">h</p></td><td></td></tr>"
            "<tr><td rowspan=\"3\"></td></tr><tr><td></td></tr></table>");
  // No widths, no colgroup.
  EXPECT_EQ(Html("<table:table><table:table-column table:number-columns-repeated=\"3\"/><table:table-row>"
                 "<table:table-cell/></table:table-row></table:table>"),
            "<table><tr><td></td></tr></table>");
  // Counts only columns that carry a width: the blank in "<col " excludes both "<colgroup>" and a
  // bare "<col/>". The tests that use it therefore give their columns the style "W", whose 1in
  // becomes 72pt.
  const auto cols = [&](const std::string& columns) {
    const std::string html =
        Html("<table:table>" + columns + "<table:table-row><table:table-cell/></table:table-row></table:table>");
    std::size_t n = 0;
    for (std::size_t at = html.find("<col "); at != std::string::npos; at = html.find("<col ", at + 1)) ++n;
    return n;
  };
  // Left open inside the attribute value, so that a caller appends the count and the closing of
  // the element, as in 3"/>.
  const std::string wide = "<table:table-column table:style-name=\"W\" table:number-columns-repeated=\"";
  EXPECT_EQ(cols(wide + "3\"/>"), 3u);
  // One column element yields at most 1024 columns, so a repeat count of 5000 cannot blow up the
  // output.
  EXPECT_EQ(cols(wide + "5000\"/>"), 1024u);
  // Past the int32 range too; a value that is no count is one column, and the table stays.
  for (const auto& [value, count] : {std::pair{"2147483648", 1024u}, std::pair{"99999999999999999999999", 1024u},
                                     std::pair{"1e9", 1u}, std::pair{"0x10", 1u}, std::pair{"-2", 1u}}) {
    EXPECT_EQ(cols(wide + value + "\"/>"), count) << value;
  }
  // One column comes from the group and one from the column after it: a repeat count of 0 is still
  // one column, which gives 2.
  EXPECT_EQ(cols("<table:table-columns>" + wide + "1\"/></table:table-columns>" + wide + "0\"/>"), 2u);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<table:table-column table:style-name=\"W\"/>";
  // The table as a whole has a limit too, apart from the limit on one element: 20000 single
  // columns stop at 16384.
  EXPECT_EQ(cols(many), 16384u);
  std::string repeated;
  for (int i = 0; i < 20; ++i) repeated += wide + "1024\"/>";
  // Both limits together: 20 elements of 1024 ask for 20480 columns, each element is within its
  // own limit, and the total still ends at 16384.
  EXPECT_EQ(cols(repeated), 16384u);
  // A span that is no integer fails the block (the render guard shows its placeholder).
  OdtBlockHtmlRenderer renderer(cascade_);
  // Called on a renderer directly, because the exception is the expected result and there is no
  // output to check for well-formedness. Spans differ here from repeat counts, for which a value
  // that is no number falls back to 1.
  EXPECT_THROW(renderer.Render(Block("<table:table><table:table-row><table:table-cell table:number-columns-spanned="
                                     "\"two\"/></table:table-row></table:table>"),
                               std::nullopt, -1, {}, {}),
               base::FormatError);
}

// Copies of a repeated cell are bounded in three ways: by the count on one cell, by the number of
// cells in a row, and by the bytes that the copies of a large cell may add.
TEST_F(OdtBlockHtmlRendererTest, RepeatedCellsStandForAsManyCells) {
  // Returns the inner markup of the row's cells. It finds the end of the start tag by the next ">"
  // and the cell's end by the next "</td>", so it suits rows whose cells hold no nested table.
  const auto cells = [&](const std::string& row) {
    const std::string html = Html("<table:table><table:table-row>" + row + "</table:table-row></table:table>");
    std::vector<std::string> texts;
    for (std::size_t at = html.find("<td"); at != std::string::npos; at = html.find("<td", at + 1)) {
      const std::size_t open = html.find('>', at) + 1;
      texts.push_back(html.substr(open, html.find("</td>", open) - open));
    }
    return texts;
  };
  const std::string a2 = "<text:p>a2 - 3 times</text:p>";
  const std::string cell = "<table:table-cell table:number-columns-repeated=\"";
  EXPECT_EQ(cells("<table:table-cell><text:p>a1</text:p></table:table-cell>" + cell + "3\">" + a2 +
                  "</table:table-cell><table:table-cell><text:p>a5</text:p></table:table-cell>"),
            (std::vector<std::string>{"<p dir=\"ltr\">a1</p>", "<p dir=\"ltr\">a2 - 3 times</p>",
                                      "<p dir=\"ltr\">a2 - 3 times</p>", "<p dir=\"ltr\">a2 - 3 times</p>",
                                      "<p dir=\"ltr\">a5</p>"}));
  // Any count is capped, and a value that is no count is one copy: the table stays.
  for (const auto& [value, count] :
       {std::pair{"1", 1u}, std::pair{"0", 1u}, std::pair{"-4", 1u}, std::pair{" 2 ", 2u}, std::pair{"+3", 3u},
        std::pair{"5000", 1024u}, std::pair{"2147483647", 1024u}, std::pair{"2147483648", 1024u},
        std::pair{"99999999999999999999999", 1024u}, std::pair{"1e9", 1u}, std::pair{"0x10", 1u},
        std::pair{"x", 1u}, std::pair{"", 1u}}) {
    // Blanks round the number and a plus sign are accepted (" 2 " gives 2, "+3" gives 3), and
    // digits beyond the 32-bit range still count as a large number and give 1024. An exponent or a
    // hexadecimal form is no count and gives one cell.
    EXPECT_EQ(cells(cell + value + "\"/>").size(), count) << value;
  }
  // A row holds at most as many cells as a table has columns.
  std::string many;
  for (int i = 0; i < 20; ++i) many += cell + "1024\"/>";
  // Asks for 20 times 1024, or 20480 cells. Each element keeps to its own limit, so only the limit
  // for the row can stop the total at the expected number.
  EXPECT_EQ(cells(many).size(), OdtBlockHtmlRenderer::kMaxTableColumns);
  // The copies of a large cell stop at the block's budget.
  const std::string large(600'000, 'x');
  // A thousand copies of a 600000-character paragraph would make about 600 MB, so the byte budget
  // has to end the copying long before the requested count does.
  const auto copies = cells(cell + "1000\"><text:p>" + large + "</text:p></table:table-cell>");
  ASSERT_FALSE(copies.empty());
  // The full size of one written cell: 9 characters for the td tags, and 600017 for the content,
  // which is the text with its 13-character opening and 4-character closing paragraph tag;
  // together 600026.
  const std::size_t td = std::string_view("<td></td>").size() + copies[0].size();
  // The original cell is written whatever its size, hence the 1. After it come as many copies as
  // fit whole into the budget, which is what the integer division gives.
  EXPECT_EQ(copies.size(), 1 + OdtBlockHtmlRenderer::kMaxRepeatedCellBytes / td);
  // Spans are copied with the cell.
  EXPECT_NE(Html("<table:table><table:table-row>" + cell + "2\" table:number-columns-spanned=\"2\"/>"
                 "</table:table-row></table:table>")
                .find("<td colspan=\"2\"></td><td colspan=\"2\"></td>"),
            std::string::npos);
}

// A run is split where the script changes. In the first text "abc " keeps the plain look, the
// Hebrew word takes the complex look along with the ", 12 " behind it, and "def" returns to plain.
// The style "Plain" cancels the decorations, so "x " needs no span there, while its Hebrew letter
// still has the paragraph's complex font settings.
TEST_F(OdtBlockHtmlRendererTest, ComplexScriptTextAndParagraphDecorations) {
  Styles(
      "<style:style style:name=\"P\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\" "
      "style:font-name=\"Serif\" "
      "style:font-size-complex=\"24pt\" style:font-weight-complex=\"bold\" style:font-style-complex=\"italic\" "
      "style:font-name-complex=\"David CLM\" style:text-underline-style=\"solid\" "
      "style:text-line-through-style=\"solid\"/></style:style>"
      "<style:style style:name=\"Plain\" style:family=\"text\"><style:text-properties "
      "style:text-underline-style=\"none\" style:text-line-through-style=\"none\"/></style:style>"
      "<style:style style:name=\"Bold\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/>"
      "</style:style>"
      "<style:style style:name=\"BoldCs\" style:family=\"text\"><style:text-properties "
      "style:font-weight-complex=\"700\" style:font-size-complex=\"200%\"/></style:style>");
  // Both line types share one text-decoration declaration. Two separate declarations would not add
  // up, because in CSS the later one replaces the earlier.
  const std::string both = "text-decoration:underline line-through;";
  // The two semicolons at the end are both needed: the first closes the character reference for
  // the quote, the second ends the declaration.
  const std::string complex = "font-weight:bold;font-style:italic;font-size:24pt;font-family:&#39;David CLM&#39;;";
  // The paragraph's decorations go to its text, not to its label; complex-script text (Hebrew with its points,
  // and the spaces and punctuation after it) takes the complex-script size, weight, style and font.
  EXPECT_EQ(Render("<text:p text:style-name=\"P\">abc \u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd, 12 def<text:s "
                   "text:c=\"2\"/><text:span text:style-name=\"Plain\">x \u05d0</text:span></text:p>",
                   {}, "1.", 0)
                .Html,
            "<p dir=\"ltr\" style=\"font-size:12pt;font-family:&#39;Serif&#39;;margin-inline-start:18pt;\">"
            "<span class=\"list-marker\">1.</span> "
            "<span style=\"" + both + "\">abc </span><span style=\"" + both + complex +
                "\">\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd, 12 </span><span style=\"" + both +
                "\">def</span><span style=\"" + both + "\">  </span>x <span style=\"" + complex +
                "\">\u05d0</span></p>");
  // Without complex properties the complex text looks as the rest; a weight without its complex form sets both.
  EXPECT_EQ(Html("<text:p>a \u05d0 <text:span text:style-name=\"Bold\">b \u05d1</text:span></text:p>"),
            "<p dir=\"ltr\">a \u05d0 <span style=\"font-weight:bold;\">b \u05d1</span></p>");
  // A complex form alone changes only the complex text: no span for the rest.
  EXPECT_EQ(Html("<text:p><text:span text:style-name=\"BoldCs\">b \u05d1</text:span></text:p>"),
            "<p dir=\"ltr\">b <span style=\"font-weight:bold;\">\u05d1</span></p>");
}

// Asks the cascade for its CSS strings directly, then renders a few tables to see the same values
// arrive in the markup. In the first style 0.1in becomes 7.2pt of padding on all sides, and the
// 0.25in for the left side follows as 18pt, so that it overrides the general value.
TEST_F(OdtBlockHtmlRendererTest, CellAndTableCssCarryOnlySafeValues) {
  Styles(
      "<style:style style:name=\"C\" style:family=\"table-cell\"><style:table-cell-properties fo:padding=\"0.1in\" "
      "fo:padding-left=\"0.25in\"/></style:style>"
      "<style:style style:name=\"Full\" style:family=\"table-cell\"><style:table-cell-properties fo:border=\"none\" "
      "fo:border-top=\"0.5pt solid #ff0000\" fo:background-color=\"#00ff00\" style:vertical-align=\"middle\"/>"
      "</style:style>"
      "<style:style style:name=\"Clear\" style:family=\"table-cell\"><style:table-cell-properties "
      "fo:background-color=\"transparent\" style:vertical-align=\"automatic\"/></style:style>"
      "<style:style style:name=\"Evil\" style:family=\"table-cell\"><style:table-cell-properties "
      "fo:border=\"1pt solid red&quot;&gt;&lt;script&gt;\" fo:background-color=\"#12345&quot;\" "
      "fo:padding=\"1pt&quot;\"/></style:style>"
      "<style:style style:name=\"M\" style:family=\"table\"><style:table-properties table:align=\"margins\" "
      "style:width=\"3in\"/></style:style>"
      "<style:style style:name=\"R\" style:family=\"table\"><style:table-properties table:align=\"right\" "
      "fo:margin-right=\"1cm\" fo:background-color=\"#0000ff\" style:writing-mode=\"lr-tb\"/></style:style>"
      "<style:style style:name=\"L\" style:family=\"table\"><style:table-properties fo:margin-left=\"-1cm\"/>"
      "</style:style>"
      "<style:style style:name=\"Cm\" style:family=\"table-column\"><style:table-column-properties "
      "style:column-width=\"2cm\"/></style:style>"
      "<style:style style:name=\"R1\" style:family=\"table-column\"><style:table-column-properties "
      "style:rel-column-width=\"1000*\"/></style:style>"
      "<style:style style:name=\"R3\" style:family=\"table-column\"><style:table-column-properties "
      "style:rel-column-width=\"3000*\"/></style:style>"
      "<style:style style:name=\"Rbad\" style:family=\"table-column\"><style:table-column-properties "
      "style:rel-column-width=\"-5*\"/></style:style>");
  // A styled cell without borders has none: the stylesheet's grid is for cells that say nothing.
  EXPECT_EQ(cascade_.CellCss("C"), "border:none;padding:7.2pt;padding-left:18pt;");
  // The order matters: "border:none" clears all four sides and the top border is set after it.
  // Written the other way round, the shorthand would remove the top border again. The background
  // is given as a pair for light and dark display.
  EXPECT_EQ(cascade_.CellCss("Full"),
            "border:none;border-top:0.5pt solid #ff0000;background-color:light-dark(#00FF00,#004700);"
            "vertical-align:middle;");
  // A transparent background and automatic alignment state nothing that needs CSS, so only the
  // rule for a styled cell without borders is left.
  EXPECT_EQ(cascade_.CellCss("Clear"), "border:none;");
  // An unknown style name gives an empty string, unlike a known style without borders, which gives
  // "border:none;". The two must stay apart, since the empty one leaves the stylesheet's grid in
  // place.
  EXPECT_EQ(cascade_.CellCss("Missing"), "");
  const std::string evil = cascade_.CellCss("Evil");
  // The string ends up inside a style attribute. A quote in it would end the attribute early and
  // an angle bracket could begin a tag, so none of these characters may survive from the style's
  // values.
  EXPECT_EQ(evil.find_first_of("\"<>"), std::string::npos) << evil;
  // Alignment to the margins with a width of 3in gives 216pt, with zero margins on both sides
  // instead of the "auto" that would shift the table.
  EXPECT_EQ(cascade_.TableCss("M").Css, "width:216pt;margin-left:0;margin-right:0;");
  EXPECT_FALSE(cascade_.TableCss("M").StatesDirection);
  const auto right = cascade_.TableCss("R");
  // A right-aligned table has an automatic left margin, and its own right margin of 1cm is kept.
  // The 28.4pt agrees with 1cm taken as 567 twentieths of a point, 28.35pt, and then shown with
  // one decimal.
  EXPECT_EQ(right.Css, "margin-left:auto;margin-right:28.4pt;background-color:light-dark(#0000FF,#d18eff);");
  // Two flags are needed, because "left to right" stated by the style differs from no statement:
  // here the direction is given and is not right to left, whereas the style "M" gives none.
  EXPECT_TRUE(right.StatesDirection);
  EXPECT_FALSE(right.RightToLeft);
  // A negative left margin comes out as 0, so the table does not reach out of the text column to
  // the left.
  EXPECT_EQ(cascade_.TableCss("L").Css, "margin-left:0;margin-right:auto;");
  EXPECT_EQ(cascade_.ColumnWidthCss("Cm"), "56.7pt");
  // "C" is a cell style. Asking for it as a column style gives no value, so the style's family
  // counts as well as its name.
  EXPECT_EQ(cascade_.ColumnWidthCss("C"), std::nullopt);
  EXPECT_EQ(cascade_.RelativeColumnWidth("R3"), 3000.0);
  // A share must be usable as a part of a sum. The negative "-5*" is refused, and a column style
  // with only an absolute width has no share either.
  EXPECT_EQ(cascade_.RelativeColumnWidth("Rbad"), std::nullopt);
  EXPECT_EQ(cascade_.RelativeColumnWidth("Cm"), std::nullopt);
  // Shares become percentages when every column has one; an absolute width anywhere keeps the absolute widths.
  const std::string row = "<table:table-row><table:table-cell/></table:table-row></table:table>";
  // The shares 1000 and 3000 add up to 4000, so the columns take 1000/4000 = 25% and 3000/4000 =
  // 75%.
  EXPECT_EQ(Html("<table:table><table:table-column table:style-name=\"R1\"/><table:table-column "
                 "table:style-name=\"R3\"/>" + row),
            "<table><colgroup><col style=\"width:25%\"/><col style=\"width:75%\"/></colgroup><tr><td></td></tr>"
            "</table>");
  // The second column has no share, so no percentage can be worked out for the first, and without
  // any width the whole colgroup is left out.
  EXPECT_EQ(Html("<table:table><table:table-column table:style-name=\"R1\"/><table:table-column/>" + row),
            "<table><tr><td></td></tr></table>");
  // One absolute width is enough to give up the shares: the first column is then written without a
  // width, so that the 56.7pt still falls on the second.
  EXPECT_EQ(Html("<table:table><table:table-column table:style-name=\"R1\"/><table:table-column "
                 "table:style-name=\"Cm\"/>" + row),
            "<table><colgroup><col/><col style=\"width:56.7pt\"/></colgroup><tr><td></td></tr></table>");
  const std::string html =
      Html("<table:table><table:table-row><table:table-cell table:style-name=\"Evil\"/></table:table-row>"
           "</table:table>");
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
}

// Lists inside a text box get their numbers from the renderer itself, from the list style, the
// start values and the nesting, as no label is passed in for them.
TEST_F(OdtBlockHtmlRendererTest, BoxListsCountOnTheirOwn) {
  Styles(
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
      "style:num-suffix=\")\"/><text:list-level-style-number text:level=\"10\" style:num-format=\"i\"/>"
      "</text:list-style>");
  const std::string item = "<text:list-item><text:p>i</text:p></text:list-item>";
  // Twelve nested pairs inside the outer list put the innermost item on the thirteenth level, well
  // past the ten levels that are counted.
  std::string deep = "<text:list>";
  for (int i = 0; i < 12; ++i) deep += "<text:list-item><text:list>";
  deep += item;
  for (int i = 0; i < 12; ++i) deep += "</text:list></text:list-item>";
  deep += "</text:list>";
  const std::string html = Html(
      "<text:p>x<draw:frame><draw:text-box><text:list text:style-name=\"N\">" + item +
      "<text:list-item text:start-value=\"5\"><text:p>five</text:p><text:p>more</text:p></text:list-item>" + item +
      "<text:list-header><text:p>head</text:p></text:list-header><text:list-item><text:list>" + item +
      "</text:list><text:p>no label</text:p></text:list-item></text:list>"
      "<text:list text:style-name=\"N\">" + item + "</text:list><text:list>" + item + "</text:list>"
      "<text:h text:outline-level=\"1\">boxed</text:h></draw:text-box></draw:frame></text:p>");
  // Builds the expected markup of one box paragraph. An empty label leaves out the marker span and
  // the blank behind it, which is how continued paragraphs and list headers are told from labelled
  // ones.
  const auto paragraph = [](std::string_view label, std::string_view text, std::string_view indent = "18pt") {
    std::string p = "<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;margin-inline-start:" +
                    std::string(indent) + ";\">";
    if (!label.empty()) p += "<span class=\"list-marker\">" + std::string(label) + "</span> ";
    return p + std::string(text) + "</span>";
  };
  // The count runs 1, then 5 by the start value, then 6, because "more" belongs to the item
  // numbered 5 and does not count. The nested list takes the second level's format and gives "a)"
  // at 36pt. The heading stands outside the lists and has neither label nor indent.
  EXPECT_EQ(html, "<p dir=\"ltr\">x<span class=\"text-box\" style=\"" + std::string(kFloatingBox) + "\">" + paragraph("1.", "i") + paragraph("5.", "five") +
                      paragraph("", "more") + paragraph("6.", "i") + paragraph("", "head") +
                      paragraph("a)", "i", "36pt") + paragraph("", "no label") +
                      // A second list of the same style starts again; one without a style has bullets.
                      paragraph("1.", "i") + paragraph("\u2022", "i") +
                      "<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">boxed</span>"
                      "</span></p>");
  // Lists nested deeper than ten levels count on the tenth.
  const std::string deep_html = Html("<draw:frame><draw:text-box>" + deep + "</draw:text-box></draw:frame>");
  // Ten levels at 18pt make 180pt, although the item lies on level thirteen. This list has no
  // style, so it shows a bullet even at that depth.
  EXPECT_NE(deep_html.find("margin-inline-start:180pt;\"><span class=\"list-marker\">\u2022</span> i"),
            std::string::npos)
      << deep_html;
}

// Collects the block forms that differ in their outer element: boxes with tables, frames that
// stand directly in the body, page breaks, sections and indexes.
TEST_F(OdtBlockHtmlRendererTest, BoxTablesPageBreaksAndDrawingsInTheBody) {
  Styles(
      "<style:style style:name=\"Break\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:break-before=\"page\"/></style:style>");
  const std::string box_table =
      "<text:p>a<draw:frame><draw:text-box><table:table><table:table-row><table:table-cell><text:p>c</text:p>"
      "</table:table-cell></table:table-row></table:table></draw:text-box></draw:frame></text:p>";
  // Searching backwards from position 0 matches only at the start, so this compares a prefix. The
  // paragraph becomes a div because an HTML parser may not keep a table within a p element: in
  // standards mode the table's start tag closes the paragraph.
  EXPECT_EQ(Html(box_table).rfind("<div class=\"word-paragraph-block\" dir=\"ltr\">a<span class=\"text-box\" style=\"" +
                                      std::string(kFloatingBox) + "\"><table>",
                                  0),
            0u);
  EXPECT_EQ(Html("<text:p>a<table:table/></text:p>"), "<p dir=\"ltr\">a</p>");
  // A frame directly in the body has no paragraph of its own, so a p without a direction is put
  // round it; inline content would otherwise stand loose between the blocks.
  EXPECT_EQ(Html("<draw:frame><draw:text-box><text:p>t</text:p></draw:text-box></draw:frame>"),
            "<p><span class=\"text-box\" style=\"" + std::string(kFloatingBox) +
                "\"><span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">t</span></span></p>");
  // Looks only at the end of the markup, where the shape's text and the closing tags stand; the
  // drawing before them is left to the tests on shapes.
  EXPECT_NE(Html("<draw:custom-shape><text:p>s</text:p></draw:custom-shape>")
                .find("<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">s</span></span></span>"
                      "</span></p>"),
            std::string::npos);
  EXPECT_EQ(Html("<draw:frame><draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>"),
            "<p><img class=\"word-picture\" alt=\"\" data-word-picture=\"p:Pictures/a.png\" loading=\"lazy\" "
            "decoding=\"async\" style=\"display:block;margin:0pt auto 0pt 0pt;\"/></p>");
  // The break is written as an element before the paragraph, not as CSS on it, so the paragraph's
  // own tag stays without a style.
  EXPECT_EQ(Html("<text:p text:style-name=\"Break\">b</text:p>"), "<span class=\"page-break\"></span><p dir=\"ltr\">b</p>");
  // The same paragraph style within a cell gives no break mark, since a mark there would stand in
  // the middle of the table.
  EXPECT_EQ(Html("<table:table><table:table-row><table:table-cell><text:p text:style-name=\"Break\">b</text:p>"
                 "</table:table-cell></table:table-row></table:table>"),
            "<table><tr><td><p dir=\"ltr\">b</p></td></tr></table>");
  EXPECT_EQ(Html("<text:section><text:p>s1</text:p><text:p>s2</text:p></text:section>"),
            "<p dir=\"ltr\">s1</p><p dir=\"ltr\">s2</p>");
  // Only the index body is shown, with its title as a plain paragraph; the source element
  // describes how the index is generated and holds no text to display.
  EXPECT_EQ(Html("<text:table-of-content><text:table-of-content-source/><text:index-body><text:index-title>"
                 "<text:p>Title</text:p></text:index-title><text:p>entry</text:p></text:index-body>"
                 "</text:table-of-content>"),
            "<p dir=\"ltr\">Title</p><p dir=\"ltr\">entry</p>");
  // A citation shows its text.
  EXPECT_EQ(Html("<text:p>see <text:bibliography-mark text:identifier=\"Ex\" text:bibliography-type=\"book\">[Ex]"
                 "</text:bibliography-mark></text:p>"),
            "<p dir=\"ltr\">see [Ex]</p>");
}

// A picture frame of the graphic style "G" with these graphic properties and frame attributes.
std::string GraphicStyle(const std::string& properties) {
  // The name "G" is fixed and matches the frames written by PictureFrame and TextBox. A call to
  // Styles with this string has to come before the frame is rendered, or the frame refers to no
  // known style.
  return "<style:style style:name=\"G\" style:family=\"graphic\"><style:graphic-properties " + properties +
         "/></style:style>";
}
// The size of 1in by 0.5in comes back in the expected layouts as 72 by 36 pt. The inner part is
// placed after the image, where the contour elements go.
std::string PictureFrame(const std::string& attributes, const std::string& inner = "") {
  return "<text:p><draw:frame draw:style-name=\"G\" svg:width=\"1in\" svg:height=\"0.5in\" " + attributes +
         "><draw:image xlink:href=\"./Pictures/a.png\"/>" + inner + "</draw:frame></text:p>";
}
// Writes expected markup with the same writer that the renderer's pictures are compared against. A
// case can then state a layout rather than a string, but an error in the writer would stay hidden,
// which is why a few results are also compared with literal strings.
std::string Picture(const WordPictureLayout& layout, std::optional<std::string_view> id = "p:Pictures/a.png") {
  std::string html;
  WordPictureHtml::Append(html, layout, id);
  return html;
}

TEST_F(OdtBlockHtmlRendererTest, PicturesAreInlineOrPlacedByTheirGraphicStyle) {
  using W = WordPictureWrap;
  using S = WordPictureSide;
  // As a character a picture is inline whatever its wrap.
  Styles(GraphicStyle("style:wrap=\"parallel\" style:horizontal-pos=\"right\""));
  // The size appears twice: as pixel attributes, where 72pt at 96 pixels an inch is 96 and 36pt is
  // 48, and as a width in points with an aspect ratio, which lets the height follow if the width
  // is reduced. No float or margin may appear despite the style's wrap and position.
  EXPECT_EQ(Html(PictureFrame("text:anchor-type=\"as-char\"")),
            "<p dir=\"ltr\"><img class=\"word-picture\" alt=\"\" data-word-picture=\"p:Pictures/a.png\" "
            "width=\"96\" height=\"48\" loading=\"lazy\" decoding=\"async\" style=\"width:72pt;"
            "aspect-ratio:72/36;\"/></p>");
  text_width_pt_ = 400;
  const WordPictureLayout base{.WidthPt = 72, .HeightPt = 36, .ColumnWidthPt = 400};
  struct Case {
    std::string Properties, Attributes;
    WordPictureLayout Expected;
  };
  // Works on a copy of the base layout, so a case names just the fields that differ and no case
  // affects the next.
  const auto with = [&](auto change) {
    WordPictureLayout layout = base;
    change(layout);
    return layout;
  };
  // The literal checks below pick cases 0, 3 and 6 by index, so a new case belongs at the end or
  // the indices have to be adjusted. A wrap value names the side the text is on: "left" keeps text
  // to the left, which puts the picture on the right. In the vertical cases 1cm (28.35pt) and a
  // top distance of 0.1cm (2.85pt) add up to 31.2pt, while an offset from the page leaves 2.85pt
  // alone.
  const Case cases[] = {
      // Own line, over the text, beside it on either side; the text side follows style:wrap.
      {"style:wrap=\"none\" fo:margin=\"2pt\" fo:margin-left=\"3pt\"", "",
       with([](auto& l) { l.Wrap = W::TopAndBottom; l.TopPt = l.RightPt = l.BottomPt = 2; l.LeftPt = 3; })},
      {"style:wrap=\"run-through\" fo:margin-top=\"2pt\"", "",
       with([](auto& l) { l.Wrap = W::None; l.TopPt = 2; })},
      {"style:wrap=\"dynamic\" style:horizontal-pos=\"center\"", "",
       with([](auto& l) { l.Wrap = W::Square; l.Side = S::Center; })},
      {"style:wrap=\"biggest\" style:horizontal-pos=\"outside\" fo:margin-left=\"5pt\"", "",
       with([](auto& l) { l.Wrap = W::Square; l.Side = S::Right; l.LeftPt = 5; })},
      {"style:wrap=\"left\"", "",
       with([](auto& l) { l.Wrap = W::Square; l.Side = S::Right; l.TextSides = WordPictureTextSides::LeftOnly; })},
      {"style:wrap=\"right\" style:horizontal-pos=\"unknown\"", "",
       with([](auto& l) { l.Wrap = W::Square; l.TextSides = WordPictureTextSides::RightOnly; })},
      // Offsets from the left, never negative; their origins.
      {"style:horizontal-pos=\"from-left\"", "svg:x=\"2cm\"", with([](auto& l) {
         l.Wrap = W::TopAndBottom;
         // 2cm is 56.69pt, which in whole twentieths of a point is 1134/20 = 56.7. The same svg:x
         // has no effect in the case with the position "left", because an offset counts only for a
         // "from" position.
         l.OffsetPt = 56.7;
       })},
      {"style:horizontal-pos=\"from-inside\"", "svg:x=\"-1cm\"", with([](auto& l) { l.Wrap = W::TopAndBottom; })},
      {"style:horizontal-pos=\"left\"", "svg:x=\"2cm\"", with([](auto& l) { l.Wrap = W::TopAndBottom; })},
      {"style:horizontal-pos=\"from-left\" style:horizontal-rel=\"page\"", "svg:x=\"1in\"", with([](auto& l) {
         l.Wrap = W::TopAndBottom;
         l.OffsetPt = 72;
         // The offset keeps its origin with it. The layout does not convert it to the text column,
         // so whoever places the picture has to know that the 72pt start at the page edge.
         l.OffsetOrigin = WordPictureOffsetOrigin::Page;
       })},
      {"style:horizontal-rel=\"page-end-margin\"", "",
       with([](auto& l) { l.Wrap = W::TopAndBottom; l.OffsetOrigin = WordPictureOffsetOrigin::EndMargin; })},
      {"style:horizontal-rel=\"frame\"", "",
       with([](auto& l) { l.Wrap = W::TopAndBottom; l.OffsetOrigin = WordPictureOffsetOrigin::Other; })},
      // A vertical offset from the paragraph adds to the top distance; one from the page does not.
      {"style:vertical-pos=\"from-top\" style:vertical-rel=\"paragraph\" fo:margin-top=\"0.1cm\"",
       "svg:y=\"1cm\"", with([](auto& l) { l.Wrap = W::TopAndBottom; l.TopPt = 31.2; })},
      {"style:vertical-pos=\"from-top\" style:vertical-rel=\"page\" fo:margin-top=\"0.1cm\"", "svg:y=\"1cm\"",
       with([](auto& l) { l.Wrap = W::TopAndBottom; l.TopPt = 2.85; })},
      {"style:vertical-pos=\"from-top\" style:wrap=\"parallel\"", "svg:y=\"-1cm\" text:anchor-type=\"char\"",
       with([](auto& l) { l.Wrap = W::Square; })},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message; without it a failing comparison in the loop would not
    // tell which properties were in force.
    SCOPED_TRACE(c.Properties + " | " + c.Attributes);
    Styles(GraphicStyle(c.Properties));  // replaces the style of the case before
    EXPECT_EQ(Html(PictureFrame(c.Attributes)), "<p dir=\"ltr\">" + Picture(c.Expected) + "</p>");
  }
  // Golden forms of the three placements.
  EXPECT_EQ(Picture(cases[0].Expected),
            "<img class=\"word-picture\" alt=\"\" data-word-picture=\"p:Pictures/a.png\" width=\"96\" "
            "height=\"48\" loading=\"lazy\" decoding=\"async\" style=\"width:72pt;aspect-ratio:72/36;"
            "display:block;margin:2pt auto 2pt 0pt;\"/>");
  const auto style = [](const std::string& html) { return html.substr(html.find("style=")); };
  // The 5pt stay on the left, the side that faces the text when the picture floats right; the
  // other distances are zero.
  EXPECT_EQ(style(Picture(cases[3].Expected)),
            "style=\"width:72pt;aspect-ratio:72/36;float:right;margin:0pt 0pt 0pt 5pt;\"/>");
  // On a line of its own the offset becomes the left margin, and the automatic right margin takes
  // up the rest of the column.
  EXPECT_EQ(style(Picture(cases[6].Expected)),
            "style=\"width:72pt;aspect-ratio:72/36;display:block;margin:0pt auto 0pt 56.7pt;\"/>");
}

TEST_F(OdtBlockHtmlRendererTest, PictureIdsContoursAndObjects) {
  // Package pictures only by a known extension and without a scheme.
  for (const auto& [href, id] : std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
           {"./Pictures/a.png", "p:Pictures/a.png"}, {"Pictures/b.JPEG", "p:Pictures/b.JPEG"},
           {"Pictures/c.xyz", std::nullopt}, {"https://e.com/a.png", std::nullopt},
           {"C:/a.png", std::nullopt}, {"", std::nullopt}}) {
    SCOPED_TRACE(href);
    const std::string html = Html("<draw:frame><draw:image xlink:href=\"" + href + "\"/></draw:frame>");
    // The frame has no anchor, wrap or size, which gives a picture on its own line without a
    // width. A refused reference yields the placeholder instead of an img, so the content of the
    // link does not show up in the output.
    EXPECT_EQ(html, "<p>" + Picture({.Wrap = WordPictureWrap::TopAndBottom}, id) + "</p>");
  }
  EXPECT_EQ(Picture({}, std::nullopt), "<span class=\"word-picture word-picture-missing\" style=\"\">[image]</span>");

  // Embedded pictures count every frame with data in the block; only a known format gets an id.
  const std::string png = "iVBORw0KGgotcGljdHVyZS1ieXRlcw==";
  const std::string jpeg = "/9j/4AAQSkZJRgABAQ==";
  const auto embedded = [](const std::string& data) {
    return "<draw:frame text:anchor-type=\"as-char\"><draw:image><office:binary-data>" + data +
           "</office:binary-data></draw:image></draw:frame>";
  };
  // Four embedded pictures in document order, one of them within a span and with a line break
  // before its data. The first and the last are of no known format.
  const std::string block = "<text:p>" + embedded("QUJD") + embedded(png) + "<text:span>" + embedded("\n " + jpeg) +
                            "</text:span>" + embedded("AAAAAAAAAAAAAAAA") + "</text:p>";
  const std::string missing = Picture({}, std::nullopt);
  EXPECT_EQ(Html(block), "<p dir=\"ltr\">" + missing + missing + missing + missing + "</p>");  // no block index
  block_index_ = 7;
  // The last number of an id is the picture's place among the embedded ones, counted from 0. The
  // unknown first picture still uses up 0, so the known ones are 1 and 2. Whoever looks a picture
  // up by its id has to count the unknown ones in the same way.
  EXPECT_EQ(Html(block), "<p dir=\"ltr\">" + missing + Picture({}, "b:7:1") + Picture({}, "b:7:2") + missing + "</p>");

  // Objects other than pictures and text boxes.
  EXPECT_EQ(Html("<draw:frame><draw:object xlink:href=\"./Object 1\"/></draw:frame>"),
            "<p><span class=\"unsupported\">[image]</span></p>");

  // A contour applies to a frame that wraps square along it: polygons of three points and more, or paths.
  Styles(GraphicStyle("style:wrap=\"parallel\" style:wrap-contour=\"true\""));
  const WordPictureLayout square{.WidthPt = 72, .HeightPt = 36, .Wrap = WordPictureWrap::Square};
  // Takes the polygons in points, already scaled to the frame, and puts them into the same layout
  // that is expected for a frame without a contour.
  const auto contoured = [&](std::vector<std::vector<WordPoint>> polygons) {
    WordPictureLayout layout = square;
    layout.Contour = std::move(polygons);
    return "<p dir=\"ltr\">" + Picture(layout) + "</p>";
  };
  // The view box of 144 by 72 is mapped onto the frame of 72 by 36 pt, which halves each
  // coordinate: 144,0 becomes 72,0 and 72,72 becomes 36,36.
  EXPECT_EQ(Html(PictureFrame("", "<draw:contour-polygon svg:viewBox=\"0 0 144 72\" draw:points=\"0,0 144,0 72,72\"/>")),
            contoured({{{0, 0}, {72, 0}, {36, 36}}}));
  EXPECT_NE(contoured({{{0, 0}, {72, 0}, {36, 36}}}).find("shape-outside:polygon("), std::string::npos);
  // The view box begins at 10,10, so its origin is subtracted before scaling: 82,46 becomes 72,36.
  // The scale is 1 here, which leaves the shift as the only thing under test.
  EXPECT_EQ(Html(PictureFrame("", "<draw:contour-path svg:viewBox=\"10 10 72 36\" svg:d=\"M10 10L82 10L82 46Z\"/>")),
            contoured({{{0, 0}, {72, 0}, {72, 36}}}));
  // Contours that give no area or no scale: two points only, a view box of zero width, which would
  // mean a division by zero, no view box, and no contour element. The frame keeps its square wrap
  // in these cases.
  for (const std::string& contour : std::initializer_list<std::string>{"<draw:contour-polygon svg:viewBox=\"0 0 144 72\" draw:points=\"0,0 144,0\"/>",
                                    "<draw:contour-polygon svg:viewBox=\"0 0 0 72\" draw:points=\"0,0 1,0 1,1\"/>",
                                    "<draw:contour-polygon draw:points=\"0,0 1,0 1,1\"/>", std::string()}) {
    SCOPED_TRACE(contour);
    EXPECT_EQ(Html(PictureFrame("", contour)), "<p dir=\"ltr\">" + Picture(square) + "</p>");
  }
}

// Empty frame attributes mean a box that stands in the line as a character; other attributes
// replace that anchor altogether. The size is 2in by 1in, 144 by 72 pt in the expected CSS.
std::string TextBox(const std::string& frame_attributes, const std::string& box_attributes = "") {
  const std::string anchor = frame_attributes.empty() ? "text:anchor-type=\"as-char\"" : frame_attributes;
  return "<text:p><draw:frame draw:style-name=\"G\" svg:width=\"2in\" svg:height=\"1in\" " + anchor +
         "><draw:text-box " + box_attributes +
         "><text:p>t</text:p></draw:text-box></draw:frame></text:p>";
}
constexpr std::string_view kBoxParagraph = "<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">t</span>";

TEST_F(OdtBlockHtmlRendererTest, TextBoxesGrowAlignAndTakeBordersPaddingsAndBackgrounds) {
  Styles(GraphicStyle("draw:textarea-vertical-align=\"bottom\" fo:border=\"0.06pt solid #ff0000\" "
                      "fo:padding=\"0.1cm\" fo:padding-left=\"1pt\" fo:background-color=\"#00ff00\""));
  // The minimum height of 0.5in replaces the frame's fixed height, so there is "min-height:36pt"
  // and no clipping of overflow. The second display declaration overrides the first, which is how
  // an inline box becomes a flex container that can push its text to the bottom. The light colour
  // scheme keeps the text readable on the fixed background in a dark view.
  EXPECT_EQ(Html(TextBox("", "fo:min-height=\"0.5in\"")),
            "<p dir=\"ltr\"><span class=\"text-box\" style=\"box-sizing:border-box;overflow-wrap:break-word;text-align:start;text-indent:0;"
            "display:inline-block;vertical-align:bottom;width:144pt;min-height:36pt;padding:2.85pt 2.85pt 2.85pt 1pt;"
            "border:0.25pt solid #ff0000;background:#00ff00;color-scheme:light;color:CanvasText;display:inline-flex;"
            "flex-direction:column;justify-content:flex-end;\">" + std::string(kBoxParagraph) + "</span></p>");

  // The style of the box after its opening CSS of size and placement.
  struct Case {
    // The Css member begins after the declarations that all boxes share, and after the inline
    // placement, which the loop adds when no frame attributes are given.
    std::string Properties, FrameAttributes, BoxAttributes, Css;
  };
  // The form for a box that does not grow: both sizes are fixed and longer text is cut off. Cases
  // with a usable minimum height must not contain it.
  const std::string fixed = "width:144pt;height:72pt;overflow:hidden;";
  // Two of the size cases show how minimums combine. A width of 3in (216pt) is larger than the
  // frame's 144pt and replaces it, while 1in (72pt) is smaller and changes nothing. A minimum
  // height of 2in gives "min-height:144pt" in place of the fixed height.
  const Case cases[] = {
      {"fo:border=\"none\"", "", "", fixed + "padding:0pt 0pt 0pt 0pt;border:0;"},
      {"fo:border-left=\"0.5pt dotted\"", "", "", fixed + "padding:0pt 0pt 0pt 0pt;border:0.5pt dashed #000000;"},
      {"fo:border=\"2pt double #12AB9f\"", "", "", fixed + "padding:0pt 0pt 0pt 0pt;border:2pt solid #12AB9f;"},
      // A colour that is none draws no border.
      {"fo:border=\"1pt solid #12345\"", "", "", fixed + "padding:0pt 0pt 0pt 0pt;border:0;"},
      // Minimum sizes: a larger width replaces the frame's, a height makes the box grow; percentages do not count.
      {"fo:min-width=\"3in\" fo:min-height=\"50%\"", "", "",
       "width:216pt;height:72pt;overflow:hidden;padding:0pt 0pt 0pt 0pt;border:0;"},
      {"fo:min-height=\"2in\"", "", "fo:min-width=\"1in\"",
       "width:144pt;min-height:144pt;padding:0pt 0pt 0pt 0pt;border:0;"},
      // Backgrounds: a solid fill's colour, none for no fill whatever the background colour.
      {"draw:fill=\"solid\" draw:fill-color=\"#123456\" fo:background-color=\"#ffffff\"", "", "",
       fixed + "padding:0pt 0pt 0pt 0pt;border:0;background:#123456;color-scheme:light;color:CanvasText;"},
      {"draw:fill=\"none\" fo:background-color=\"#ffffff\"", "", "", fixed + "padding:0pt 0pt 0pt 0pt;border:0;"},
      {"fo:background-color=\"red\"", "", "", fixed + "padding:0pt 0pt 0pt 0pt;border:0;"},
      // Alignment of a box on its own line, and of one in the middle.
      {"style:wrap=\"none\" draw:textarea-vertical-align=\"middle\"", "text:anchor-type=\"paragraph\"", "",
       fixed + "display:block;margin:0pt auto 0pt 0pt;padding:0pt 0pt 0pt 0pt;border:0;display:flex;"
               "flex-direction:column;justify-content:center;"},
      {"draw:textarea-vertical-align=\"justify\"", "", "",
       fixed + "padding:0pt 0pt 0pt 0pt;border:0;display:inline-flex;flex-direction:column;"
               "justify-content:space-between;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Properties);
    Styles(GraphicStyle(c.Properties));
    const std::string frame = TextBox(c.FrameAttributes, c.BoxAttributes);
    // Follows the default in TextBox, where empty attributes mean an anchor as a character. Both
    // have to change together.
    const bool inline_box = c.FrameAttributes.empty();
    EXPECT_EQ(Html(frame), "<p dir=\"ltr\"><span class=\"text-box\" style=\"box-sizing:border-box;"
                           "overflow-wrap:break-word;text-align:start;text-indent:0;" +
                               std::string(inline_box ? "display:inline-block;vertical-align:bottom;" : "") + c.Css +
                               "\">" + std::string(kBoxParagraph) + "</span></p>");
  }
}

TEST_F(OdtBlockHtmlRendererTest, TextBoxFillLayersAndGradientAngles) {
  const std::string drawing_styles =
      "<draw:gradient draw:name=\"Grad\" draw:style=\"linear\" draw:start-color=\"#ff0000\" "
      "draw:end-color=\"#0000ff\" draw:angle=\"900\"/><draw:hatch draw:name=\"Hat\" draw:style=\"single\" "
      "draw:color=\"#000000\" draw:distance=\"0.1cm\" draw:rotation=\"450\"/><draw:fill-image draw:name=\"Img\">"
      "<office:binary-data>iVBORw0KGgo=</office:binary-data></draw:fill-image>";
  // The fill is a layer of its own behind the text. It lies at z-index -1, takes no pointer
  // events, and is hidden from screen readers because it is mere decoration.
  const std::string layer = "<span aria-hidden=\"true\" style=\"position:absolute;left:0;top:0;width:100%;"
                            "height:100%;z-index:-1;pointer-events:none\"><svg";
  for (const auto& [properties, mark] : std::initializer_list<std::pair<std::string, std::string>>{
           {"draw:fill=\"gradient\" draw:fill-gradient-name=\"Grad\"", "Gradient"},
           {"draw:fill=\"hatch\" draw:fill-hatch-name=\"Hat\"", "<path"},
           {"draw:fill=\"bitmap\" draw:fill-image-name=\"Img\"", "data-word-picture=\"f:Img\""}}) {
    SCOPED_TRACE(properties);
    Styles(drawing_styles + GraphicStyle(properties));
    const std::string html = Html(TextBox(""));
    // Finds the end of the box's start tag. The style is checked before that point and the layer
    // directly after it, and the offset of 2 below steps over the quote and the bracket.
    const std::size_t open = html.find("\">", html.find("text-box"));
    ASSERT_NE(open, std::string::npos);
    // Both declarations are required by the layer: the position makes the box the reference for
    // the absolute placement, and the isolation gives it a stacking context, without which z-index
    // -1 could slip behind the backgrounds of the elements around it.
    EXPECT_TRUE(html.substr(0, open).ends_with("border:0;position:relative;isolation:isolate;")) << html;
    EXPECT_EQ(html.find(layer), open + 2) << html;
    EXPECT_NE(html.find(mark, open), std::string::npos) << html;
    EXPECT_TRUE(html.ends_with("</span>" + std::string(kBoxParagraph) + "</span></p>")) << html;
  }
  // A solid fill draws no layer.
  Styles(GraphicStyle("draw:fill=\"solid\""));
  EXPECT_EQ(Html(TextBox("")).find("aria-hidden"), std::string::npos);

  // Angles without a unit count tenths of a degree in ODF 1.2 files of older producers and below 1.2.
  Styles(drawing_styles + GraphicStyle("draw:fill=\"gradient\" draw:fill-gradient-name=\"Grad\""));
  // The hook is stored in the fixture and runs after this lambda's arguments are gone, so it
  // captures them by value.
  const auto with = [&](std::optional<std::string> root, std::optional<std::string> generator) {
    setup_ = [root, generator](OdtBlockHtmlRenderer& r) { r.SetDocument(root, generator, nullptr); };
    return Html(TextBox(""));
  };
  const std::string degrees = with(std::nullopt, std::nullopt);
  const std::string old = "OpenOffice/4.1.7$Win32 OpenOffice.org_project/417m1$Build-9800";
  EXPECT_EQ(with("<office:document-content office:version=\"1.3\">", old), degrees);
  // The gradient's angle is 900. Read in tenths it is 90 degrees; read in degrees it is 900, which
  // is 180 after two full turns. The markup therefore has to differ.
  EXPECT_NE(with("<office:document-content office:version='1.2'>", old), degrees);
  // A root without a version counts as older than 1.2 and needs no generator to be read in tenths,
  // whereas 1.2 itself does, as the next check shows.
  EXPECT_EQ(with("<office:document-content>", std::nullopt), with("<office:document-content office:version='1.2'>", old));
  EXPECT_EQ(with("<office:document-content office:version=\"1.2\">", std::nullopt), degrees);

  OdtBlockHtmlRenderer renderer(cascade_);
  EXPECT_EQ(renderer.OfficeVersion(), 1.3);
  // A missing attribute means 1.1, but one that is empty, cut off or no number means 1.3, the same
  // as before any document is set. A damaged tag thus falls back to the newer reading of angles,
  // not to the old one.
  for (const auto& [tag, version] : std::initializer_list<std::pair<std::string, double>>{
           {"<office:document-content>", 1.1}, {"<r office:version='1.2'>", 1.2}, {"<r office:version=\"\">", 1.3},
           {"<r office:version=\"1.2", 1.3}, {"<r office:version=\"x\">", 1.3}, {"<r office:version=", 1.3}}) {
    renderer.SetDocument(tag, std::nullopt, nullptr);
    EXPECT_EQ(renderer.OfficeVersion(), version) << tag;
  }
}

TEST_F(OdtBlockHtmlRendererTest, FillPicturesAreNamedMeasuredAndCached) {
  Styles("<draw:fill-image draw:name=\"E\"><office:binary-data>iVBORw0KGgo=</office:binary-data></draw:fill-image>"
         "<draw:fill-image draw:name=\"L\" xlink:href=\"./Pictures/l.png\"/>"
         "<draw:fill-image draw:name=\"U\" xlink:href=\"https://e.com/u.png\"/>"
         "<draw:fill-image draw:name=\"X\" xlink:href=\"Pictures/x.txt\"/>");
  // A 2 x 3 pixel PNG header.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0", 29);
  // Bytes after the header fields, so that the data does not end right at the 29 bytes that give
  // the signature and the size.
  png += std::string(8, '\0');
  std::vector<std::string> asked;
  // Returns a picture source that writes each requested id into a log. The log is how the test
  // sees whether a size came from the cache: a cached picture leaves no entry. Picture bytes and
  // log are captured by reference and must outlive the renderer's use of them.
  const auto renderer_reader = [&png](std::vector<std::string>& log) {
    return [&png, &log](std::string_view id) -> std::optional<WordDocumentPicture> {
      log.emplace_back(id);
      if (id != "p:Pictures/l.png") return std::nullopt;
      return WordDocumentPicture{"image/png", std::vector<std::uint8_t>(png.begin(), png.end())};
    };
  };
  OdtBlockHtmlRenderer renderer(cascade_);
  renderer.SetDocument(std::nullopt, std::nullopt, renderer_reader(asked));
  // The style is dereferenced without a test, so the name must be one of the fill images
  // registered above.
  const auto fill = [&](std::string_view name) { return renderer.FillPicture(*cascade_.DrawingStyle("fill-image", name)); };
  const auto embedded = fill("E");
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->Id, "f:E");
  // The id is given even though the source returned nothing for it; only the natural size is
  // lacking. A missing size is thus no reason to drop the fill.
  EXPECT_FALSE(embedded->HasNaturalSize);
  const auto linked = fill("L");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->Id, "p:Pictures/l.png");
  EXPECT_TRUE(linked->HasNaturalSize);
  // The header says 2 by 3 pixels. At 96 pixels an inch a pixel is 0.75pt, which gives 1.5 by 2.25
  // pt.
  EXPECT_EQ(linked->WidthPt, 1.5);
  EXPECT_EQ(linked->HeightPt, 2.25);
  // Neither the address with a scheme nor the text file gets an id, and the log below shows that
  // the picture source was not even asked for them.
  EXPECT_FALSE(fill("U"));
  EXPECT_FALSE(fill("X"));
  (void)fill("L");
  EXPECT_EQ(asked, (std::vector<std::string>{"f:E", "p:Pictures/l.png"}));  // measured once

  // With 257 sizes kept, storing the next one empties the cache first.
  renderer.SetDocument(std::nullopt, std::nullopt, renderer_reader(asked));
  // Cleared after the source is set again, so that the log starts empty for the counts that
  // follow.
  asked.clear();
  (void)fill("L");
  // The loop adds 256 names to the one already stored, which makes 257 entries and fills the cache
  // without emptying it.
  for (int i = 1; i < 257; ++i)
    (void)renderer.FillPicture(Block("<draw:fill-image xlink:href=\"Pictures/" + std::to_string(i) + ".png\"/>"));
  (void)fill("L");
  // One request for "L" and 256 for the loop make 257. The repeated "L" is answered from the
  // cache. The first one being asked again also shows that setting the document dropped the sizes
  // measured before.
  EXPECT_EQ(asked.size(), 257u);
  (void)renderer.FillPicture(Block("<draw:fill-image xlink:href=\"Pictures/last.png\"/>"));
  (void)fill("L");
  // The new name is request 258 and empties the cache, so "L" has to be measured once more as
  // request 259; had only one old entry been dropped, the count could not tell which.
  EXPECT_EQ(asked.size(), 259u);
  EXPECT_EQ(asked.back(), "p:Pictures/l.png");
}

// Quotes and angle brackets are placed in a style name, a frame name, a picture path and a fill
// name, and also in CSS values. Names must come out escaped, as they are needed to find the
// picture again, while unusable CSS values may simply be left out.
TEST_F(OdtBlockHtmlRendererTest, HostileNamesStayInsideTheirAttributes) {
  Styles("<style:style style:name=\"&quot;&lt;G\" style:family=\"graphic\"><style:graphic-properties "
         "fo:border=\"1pt solid #ff0000&quot;&gt;\" fo:background-color=\"#fff&quot;\" fo:padding=\"1pt&quot;\" "
         "draw:fill=\"bitmap\" draw:fill-image-name=\"I&quot;&lt;\"/></style:style>"
         "<draw:fill-image draw:name=\"I&quot;&lt;\"><office:binary-data>iVBORw0KGgo=</office:binary-data>"
         "</draw:fill-image>");
  const std::string html = Html(
      "<text:p><draw:frame draw:style-name=\"&quot;&lt;G\" draw:name=\"&quot;&gt;&lt;x\"><draw:image "
      "xlink:href=\"Pictures/&quot;&gt;&lt;.png\"/></draw:frame><draw:frame draw:style-name=\"&quot;&lt;G\" "
      "svg:width=\"1in\" svg:height=\"1in\"><draw:text-box><text:p>&lt;b&gt;</text:p></draw:text-box>"
      "</draw:frame></text:p>");
  EXPECT_NE(html.find("data-word-picture=\"p:Pictures/&quot;&gt;&lt;.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("data-word-picture=\"f:I&quot;&lt;\""), std::string::npos) << html;
  // No attribute value holds a raw quote or "<": every value ends at the next quote, before any "<".
  for (std::size_t at = html.find("=\""); at != std::string::npos; at = html.find("=\"", at + 1)) {
    // Starts behind the equals sign and the opening quote, and takes the next quote as the end,
    // just as an HTML parser would read the value.
    const std::size_t end = html.find('"', at + 2);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(html.substr(at + 2, end - at - 2).find('<'), std::string::npos) << html.substr(at, 80);
  }
}

// Moves on by one character after a match, so overlapping matches would count separately; for the
// tags and attributes looked for here this makes no difference.
std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
// Writes an inline shape of 144 by 72 pt whose path is the full view box, so the outline is the
// frame itself. The extra attributes join the ones already there, so they must not repeat one of
// those, which would make the XML ill-formed.
std::string CustomShape(const std::string& geometry_attributes, const std::string& text = "<text:p>t</text:p>") {
  return "<text:p><draw:custom-shape draw:style-name=\"S\" text:anchor-type=\"as-char\" svg:width=\"2in\" "
         "svg:height=\"1in\">" + text + "<draw:enhanced-geometry svg:viewBox=\"0 0 21600 21600\" "
         "draw:type=\"rectangle\" draw:enhanced-path=\"M 0 0 L 21600 0 21600 21600 0 21600 Z N\" " +
         geometry_attributes + "/></draw:custom-shape></text:p>";
}
// Counterpart of GraphicStyle for the style name "S" that CustomShape refers to; it must be
// registered before the shape is rendered.
std::string ShapeStyle(const std::string& properties) {
  return "<style:style style:name=\"S\" style:family=\"graphic\"><style:graphic-properties " + properties +
         "/></style:style>";
}

TEST_F(OdtBlockHtmlRendererTest, GroupsDrawAsOneFrameOfOneSvg) {
  const std::string html = Html(
      "<text:p><draw:g text:anchor-type=\"as-char\"><draw:rect svg:x=\"1in\" svg:y=\"1in\" svg:width=\"1in\" "
      "svg:height=\"1in\"/><draw:rect svg:x=\"2in\" svg:y=\"1in\" svg:width=\"1in\" svg:height=\"1in\"/>"
      "<draw:rect svg:x=\"1in\" svg:y=\"2in\" svg:width=\"1in\" svg:height=\"0.5in\" "
      "draw:transform=\"rotate(0)\"/></draw:g></text:p>");
  // The rectangles reach from 1in to 3in across and from 1in to 2.5in down. Their union is 2in by
  // 1.5in, hence 144 by 108 pt; the 1in in front of them on either axis is not part of the size.
  EXPECT_EQ(html.rfind("<p dir=\"ltr\"><span class=\"word-shape\" style=\"position:relative;box-sizing:border-box;"
                       "display:inline-block;vertical-align:bottom;width:144pt;height:108pt;\"><svg", 0),
            0u)
      << html;
  // The three rectangles share one drawing and one frame. Separate frames would be laid out one
  // after another in the line and lose their places relative to each other.
  EXPECT_EQ(Count(html, "<svg"), 1u);
  EXPECT_EQ(Count(html, "class=\"word-shape\""), 1u);
  // The union's top-left corner is the origin: the first rectangle starts there.
  EXPECT_NE(html.find("M0 0"), std::string::npos) << html;
  EXPECT_TRUE(html.ends_with("</svg></span></p>")) << html;
  // Nothing drawable, nothing written.
  EXPECT_EQ(Html("<text:p>a<draw:g/><draw:path/></text:p>"), "<p dir=\"ltr\">a</p>");
}

TEST_F(OdtBlockHtmlRendererTest, CustomShapesCarryTheirTextAndAutoGrowAttributes) {
  Styles(ShapeStyle("fo:padding=\"2pt\" fo:padding-left=\"0.1in\" fo:min-height=\"1cm\" fo:min-width=\"10%\" "
                    "draw:textarea-vertical-align=\"middle\" draw:textarea-horizontal-align=\"center\""));
  // The style does not mention automatic growth, and the shape still gets the marks for growing in
  // height; only a setting against it, or fitting the text to the shape, takes them away.
  const std::string html = Html(CustomShape(""));
  EXPECT_EQ(html.rfind("<p dir=\"ltr\"><span class=\"word-shape\" data-shape-page=\"144 72\" style=\"", 0), 0u)
      << html;
  EXPECT_NE(html.find("data-shape-box=\"144 72\" data-autogrow-id=\"0\""), std::string::npos) << html;
  // The padding is listed as left, top, right, bottom here, "7.2 2 2 2", while the CSS has the
  // order top, right, bottom, left, "2pt 2pt 2pt 7.2pt". The minimum is width and then height: a
  // width of 10% does not count and gives 0, and 1cm gives 28.346457, unrounded unlike the CSS
  // lengths.
  const std::string grow =
      " data-autogrow-id=\"0\" data-autogrow=\"h\" data-autogrow-text=\"0 0 144 72\" data-autogrow-shape=\"144 72\" "
      "data-autogrow-pad=\"7.2 2 2 2\" data-autogrow-min=\"0 28.346457\" data-autogrow-align=\"middle center\" "
      "data-autogrow-matrix=\"1 0 0 1 0 0\" data-autogrow-mirror=\"0 0\" data-autogrow-turn=\"0\" "
      "data-autogrow-text-rotate=\"0\"";
  EXPECT_NE(html.find("<span class=\"text-box word-shape-text\"" + grow +
                      " style=\"position:absolute;left:0;top:0;box-sizing:border-box;margin:0;border:0;"
                      "overflow:visible;display:flex;flex-direction:column;max-width:none;width:144pt;height:72pt;"
                      "padding:2pt 2pt 2pt 7.2pt;justify-content:center;align-items:center;\"><span "
                      "style=\"display:block;width:fit-content;max-width:100%;\"><span class=\"text-box-paragraph\" "
                      "dir=\"ltr\" style=\"display:block;\">t</span></span></span></span></p>"),
            std::string::npos)
      << html;

  struct Case {
    std::string Properties, Geometry;
    // The letters name the directions in which the shape may grow: "h" for height, "w" for width.
    std::optional<std::string> Grow;  // data-autogrow, none: no auto-grow attributes
  };
  // Lines of vertical text stack sideways, so there the box grows in width. Text that does not
  // wrap can need more room in both directions, whichever way it runs.
  const Case cases[] = {
      {"draw:auto-grow-height=\"false\"", "", std::nullopt},
      {"draw:fit-to-size=\"true\"", "", std::nullopt},
      {"draw:fit-to-size=\"all\"", "", std::nullopt},
      {"style:writing-mode=\"tb-rl\"", "", "w"},
      {"fo:wrap-option=\"no-wrap\"", "", "wh"},
      {"style:writing-mode=\"tb\" fo:wrap-option=\"no-wrap\"", "", "wh"},
      {"draw:auto-grow-height=\"true\"", "draw:mirror-horizontal=\"true\"", "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Properties + " " + c.Geometry);
    Styles(ShapeStyle(c.Properties));
    const std::string shape = Html(CustomShape(c.Geometry));
    // The marks on the outer span and on the drawing are of use only together with the growing
    // text, so they must appear and vanish with it.
    EXPECT_EQ(shape.find("data-shape-page") != std::string::npos, c.Grow.has_value()) << shape;
    EXPECT_EQ(shape.find("data-shape-box") != std::string::npos, c.Grow.has_value()) << shape;
    if (c.Grow) {
      // The blank before the name and the quote after the value make the match exact:
      // "data-autogrow-id" does not count, and neither does "wh" when "w" is expected.
      EXPECT_EQ(Count(shape, " data-autogrow=\"" + *c.Grow + "\""), 1u) << shape;
    } else {
      EXPECT_EQ(shape.find("data-autogrow"), std::string::npos) << shape;
    }
    // Switching the growth off removes only the marks; the text itself is still written once.
    EXPECT_EQ(Count(shape, "class=\"text-box word-shape-text\""), 1u) << shape;
  }
  Styles(ShapeStyle("draw:auto-grow-height=\"true\""));
  EXPECT_NE(Html(CustomShape("draw:mirror-horizontal=\"true\"")).find("data-autogrow-mirror=\"1 0\""),
            std::string::npos);
  Styles(ShapeStyle("style:writing-mode=\"tb-rl\" fo:wrap-option=\"no-wrap\""));
  const std::string vertical = Html(CustomShape(""));
  EXPECT_NE(vertical.find("align-items:stretch;writing-mode:vertical-rl;white-space:nowrap;\"><span "
                          "style=\"display:block;\">"),
            std::string::npos)
      << vertical;

  // Rotated text turns in its span; without rotation no transform is written.
  EXPECT_EQ(vertical.find("transform:"), std::string::npos);
  // The matrix for 90 degrees turns the text counter-clockwise on a page whose y axis points down.
  // The data attribute keeps the angle as the document gives it, so the two are not to be compared
  // directly.
  const std::string turned = Html(CustomShape("draw:text-rotate-angle=\"90\""));
  EXPECT_NE(turned.find("transform-origin:0 0;transform:matrix(0,-1,1,0,"), std::string::npos) << turned;
  EXPECT_NE(turned.find("data-autogrow-text-rotate=\"90\""), std::string::npos) << turned;

  // A shape without text writes no text span and no marks.
  const std::string empty = Html(CustomShape("", ""));
  EXPECT_EQ(empty.find("word-shape-text"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("data-shape"), std::string::npos) << empty;
}

TEST_F(OdtBlockHtmlRendererTest, FontworkLaysTheLinesAlongThePath) {
  const std::string text = "<text:p>one</text:p><text:p>two <text:span>2</text:span></text:p>";
  Styles(ShapeStyle("draw:fill=\"none\""));
  const std::string hollow = Html(CustomShape("draw:text-path=\"true\"", text));
  // Text along a path is drawn within the svg. The HTML text box has to be absent, or the same
  // words would be seen twice.
  EXPECT_EQ(hollow.find("class=\"text-box word-shape-text\""), std::string::npos) << hollow;
  EXPECT_EQ(hollow.find("data-autogrow"), std::string::npos) << hollow;
  EXPECT_NE(hollow.find(">one<"), std::string::npos) << hollow;
  // The paragraph is one line of drawn text: the span inside it is merged, so "two " and "2" come
  // out as a single string.
  EXPECT_NE(hollow.find(">two 2<"), std::string::npos) << hollow;
  // Both lines, shrunk so that the text running round the frame stays inside it.
  EXPECT_EQ(Count(hollow, "<text font-size=\"11.48\" dominant-baseline=\"central\" fill=\"none\""), 2u) << hollow;

  Styles(ShapeStyle("draw:fill=\"solid\" draw:fill-color=\"#00ff00\" draw:stroke=\"solid\" "
                    "svg:stroke-color=\"#ff0000\" svg:stroke-width=\"2pt\""));
  // The shape's own fill and line are applied to the letters here, once for each of the two lines.
  // The hollow case above has "none" as the fill instead.
  const std::string outlined = Html(CustomShape("draw:text-path=\"true\"", text));
  EXPECT_EQ(Count(outlined, "fill=\"#00ff00\" stroke=\"#ff0000\" stroke-width=\"2\""), 2u) << outlined;
}

// The bounding box of the absolute path data in the markup's <path d="..."> elements (commands M, L, C, Z).
struct PathBox {
  std::size_t Paths = 0;
  // The limits start inverted, so the first point sets all four. Markup without a path leaves them
  // inverted and the count at 0, which is why callers look at the count first.
  double Left = 1e300, Top = 1e300, Right = -1e300, Bottom = -1e300;
};
// Reads the path data as a plain run of numbers and takes them in pairs of x and y, which holds
// only for commands with whole pairs of absolute coordinates. Control points of curves are
// included, so the box may be larger than the curve itself.
PathBox PathBounds(const std::string& html) {
  PathBox box;
  for (std::size_t at = html.find("<path d=\""); at != std::string::npos; at = html.find("<path d=\"", at + 1)) {
    // The 9 is the length of the searched text up to and including the opening quote, so the
    // reading starts at the first command letter.
    const std::size_t from = at + 9, to = html.find('"', from);
    ++box.Paths;
    std::vector<double> numbers;
    std::string number;
    // Runs up to and including the closing quote. That character is no part of a number, so it
    // causes the last number to be stored; stopping before it would lose the final coordinate.
    for (std::size_t i = from; i <= to; ++i) {
      const char c = html[i];
      if ((c >= '0' && c <= '9') || c == '.' || (c == '-' && number.empty())) {
        number += c;
        continue;
      }
      if (!number.empty()) numbers.push_back(std::stod(number));
      // A minus directly after digits ends one number and begins the next, so "10-5" is read as 10
      // and -5, as path data allows.
      number = c == '-' ? "-" : "";
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
      box.Left = std::min(box.Left, numbers[i]);
      box.Right = std::max(box.Right, numbers[i]);
      box.Top = std::min(box.Top, numbers[i + 1]);
      box.Bottom = std::max(box.Bottom, numbers[i + 1]);
    }
  }
  return box;
}

// Producers other than the office suite name a preset and give no path: the shape is drawn from the DrawingML
// preset of its OfficeArt type, by the office suite's names and by "mso-spt" numbers alike.
TEST_F(OdtBlockHtmlRendererTest, PresetShapesWithoutAPathDrawTheirPreset) {
  // The fallback is set through static functions and is not tied to a renderer, so it has to be in
  // place before the first shape is rendered.
  DocxPresetFallback::Install();
  struct Reset {
    // Clears the fallback when the test is left, including the early return of a failed ASSERT, so
    // that tests running later in the same process do not draw presets by accident.
    ~Reset() { WordOfficeArtGeometry::SetPresetFallback({}); }
  } reset;
  // Writes a geometry with a type and no path or view box, so whatever outline appears must come
  // from the preset.
  const auto shape = [&](const std::string& type, const std::string& more = "") {
    return Html("<text:p><draw:custom-shape text:anchor-type=\"as-char\" svg:width=\"2in\" svg:height=\"1in\">"
                "<draw:enhanced-geometry draw:type=\"" + type + "\" " + more + "/></draw:custom-shape></text:p>");
  };
  for (const std::string type : {"star5", "smiley", "round-rectangle", "mso-spt12", "mso-spt2", "mso-spt136",
                                 "ring", "sun", "left-arrow", "flowchart-process",
                                 "mso-spt14" /* no preset draws it: its box */}) {
    SCOPED_TRACE(type);
    const std::string html = shape(type);
    const PathBox box = PathBounds(html);
    // Needs at least one path before the limits are compared, because without points they keep
    // their inverted starting values.
    ASSERT_GE(box.Paths, 1u) << html;
    // The outline fills the 144 x 72 pt frame.
    EXPECT_NEAR(box.Left, 0, 0.5) << html;
    EXPECT_NEAR(box.Top, 0, 0.5) << html;
    EXPECT_NEAR(box.Right, 144, 0.5) << html;
    EXPECT_NEAR(box.Bottom, 72, 0.5) << html;
  }
  // The number names the same type as the name.
  EXPECT_EQ(shape("mso-spt12"), shape("star5"));
  EXPECT_EQ(shape("mso-spt2"), shape("round-rectangle"));
  // Modifiers reach the preset where both mean the same: a larger corner of the round rectangle, a frown.
  EXPECT_NE(shape("round-rectangle", "draw:modifiers=\"7200\""), shape("round-rectangle"));
  // The modifier 3600 gives the same corner as no modifier at all, while 7200, twice as much,
  // changes the drawing. Together the two checks show that the value is used and that it is
  // measured on the scale of the preset's default.
  EXPECT_EQ(shape("round-rectangle", "draw:modifiers=\"3600\""), shape("round-rectangle"));
  EXPECT_NE(shape("smiley", "draw:modifiers=\"15510\""), shape("smiley"));
  // Mirrored, the moon turns round.
  EXPECT_NE(shape("moon", "draw:mirror-horizontal=\"true\""), shape("moon"));
  // A name nobody knows still draws nothing.
  EXPECT_EQ(PathBounds(shape("no-such-preset")).Paths, 0u);
}

// A measure has two parts: the drawn line, and an overlay that carries its data and its label as
// HTML text on top.
TEST_F(OdtBlockHtmlRendererTest, MeasuresWriteTheirOverlay) {
  const std::string html = Html(
      "<text:p><draw:measure text:anchor-type=\"as-char\" svg:x1=\"0cm\" svg:y1=\"1cm\" svg:x2=\"4cm\" "
      "svg:y2=\"1cm\"/></text:p>");
  EXPECT_NE(html.find("<span class=\"word-shape\" data-shape-page=\""), std::string::npos) << html;
  const std::size_t overlay = html.find("<span class=\"fast-doc-view-measure\" data-measure=\"");
  ASSERT_NE(overlay, std::string::npos) << html;
  // Searched from the start of the overlay, so that an equal attribute earlier in the markup could
  // not satisfy the check.
  EXPECT_NE(html.find("\" data-measure-matrix=\"1 0 0 1 ", overlay), std::string::npos) << html;
  EXPECT_NE(html.find("\" data-measure-markers=\"", overlay), std::string::npos) << html;
  EXPECT_NE(html.find("style=\"position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none\">", overlay),
            std::string::npos);
  // The line is 4cm long, 113.39pt, and the label's left position of 56.69pt is its middle. The
  // translation by half its own size centres the label on that point whatever its text, and
  // pointer events are switched on again for it, as the overlay lets them through.
  EXPECT_NE(html.find("<span class=\"word-shape-text\" style=\"position:absolute;left:56.69pt;top:-1.53pt;"
                      "white-space:nowrap;pointer-events:auto;transform:translate(-50%,-50%) rotate(0deg);\"></span>",
                      overlay),
            std::string::npos)
      << html;
  EXPECT_TRUE(html.ends_with("</span></span></span></p>")) << html;
}

TEST_F(OdtBlockHtmlRendererTest, MarkerDataAndMatrices) {
  EXPECT_EQ(OdtBlockHtmlRenderer::MarkerData(std::nullopt), "");
  // The marker data begins with the width and the consumed length, followed by the polygon's
  // points. Numbers have at most four decimals without trailing zeros, so 1.23456 becomes 1.2346
  // and 1.00004 becomes 1.
  WordLineEndMarker marker{.Points = {{0, 0}, {1.23456, -2}}, .Width = 3.5, .Consumed = 1.00004};
  EXPECT_EQ(OdtBlockHtmlRenderer::MarkerData(marker), "3.5 1;0,0 1.2346,-2");
  // Further polygons follow in the same string, each behind a semicolon, so a reader can take the
  // first part as the measures and the rest as polygons.
  marker.MorePolygons = std::vector<std::vector<WordPoint>>{{{1, 1}}, {{2, 2}, {3, 3}}};
  EXPECT_EQ(OdtBlockHtmlRenderer::MarkerData(marker), "3.5 1;0,0 1.2346,-2;1,1;2,2 3,3");
  // A matrix has up to six decimals, finer than marker data, since its factors are multiplied with
  // coordinates. The tiny negative value rounds to zero and is written as "0", not "-0".
  EXPECT_EQ(OdtBlockHtmlRenderer::Matrix({1, -0.0000004, 0.5, 1, 10.1234567, -3}),
            "1 0 0.5 1 10.123457 -3");
}

// Each kind of nesting is repeated 5000 times, far more than is kept. What matters is that the
// renderer returns at all and that the output is still well formed, which Render checks on the
// way.
TEST_F(OdtBlockHtmlRendererTest, DeepStructuresRenderWhatTheTreeHolds) {
  // The tree keeps 256 levels (the XML layer's bound); tables, lists and notes below recurse within the
  // renderer's own bound and give their text.
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"<table:table><table:table-row><table:table-cell>"
                                                                       "<text:p>t</text:p>",
                                                                       "</table:table-cell></table:table-row>"
                                                                       "</table:table>"},
                                    {"<text:list><text:list-item><text:p>l</text:p>", "</text:list-item></text:list>"},
                                    {"<text:section><text:p>s</text:p>", "</text:section>"},
                                    {"<text:span>", "</text:span>"},
                                    {"<text:p>f<draw:frame><draw:text-box>", "</draw:text-box></draw:frame></text:p>"},
                                    {"<draw:g><draw:rect svg:width=\"1cm\" svg:height=\"1cm\"/>", "</draw:g>"}}) {
    std::string deep = "<text:section><text:p>outer</text:p>";
    for (int i = 0; i < 5000; ++i) deep += open;
    for (int i = 0; i < 5000; ++i) deep += close;
    // The opening and closing parts are added in equal numbers, so the input is complete XML and
    // the depth alone is what is tested.
    deep += "</text:section>";
    const std::string html = Html(deep);
    // The paragraph before the deep part must be there unchanged. How much of the nested text
    // follows is left open, so a change of the depth limits does not break this test.
    EXPECT_EQ(html.rfind("<p dir=\"ltr\">outer</p>", 0), 0u) << open;
  }
}

// Needs no styles and no renderer, as the functions called are static, and so it does without the
// fixture.
TEST(OdtBlockHtmlRendererPlainTextTest, DrawingTextIsPlain) {
  const std::string root = "<office:document-content" + testing::OdtPackageBuilder().Declarations() + ">";
  const auto text = [&](const std::string& xml) {
    const WordXmlDocument doc = OdtXmlFragment::Parse(root, "office:document-content", WordXmlBytes::AsBytes(xml));
    return OdtBlockHtmlRenderer::PlainText(*doc.Root());
  };
  // The counted blanks are written out, a tab stays a tab character, and a line break becomes a
  // blank, which keeps the result on one line.
  EXPECT_EQ(text("<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d</text:p>"), "a   b\tc d");
  // The number of blanks from one element ends at 1000, so a large count cannot produce a huge
  // string.
  EXPECT_EQ(text("<text:p>a<text:s text:c=\"5000\"/>b</text:p>"), "a" + std::string(1000, ' ') + "b");
  // A count of 0 and one that is no number each give one blank, hence two between the letters.
  EXPECT_EQ(text("<text:p>a<text:s text:c=\"0\"/><text:s text:c=\"x\"/>b</text:p>"), "a  b");
  // A note leaves neither its citation nor its body in the text, and a frame's content is dropped
  // too, while the text of a span is kept.
  EXPECT_EQ(text("<text:p>a<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>n</text:p>"
                 "</text:note-body></text:note><text:span>b</text:span><draw:frame>f</draw:frame></text:p>"),
            "ab");
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout("720,-360,720,0"), (std::array<std::int32_t, 4>{720, -360, 720, 0}));
  // The layout has exactly four integers. Three of them, or one that is no number, make the whole
  // string unusable rather than giving a partial result.
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout("720,-360,720"), std::nullopt);
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout("720,-360,a,0"), std::nullopt);
  // Blanks round a number and a leading plus sign are accepted, in line with how the repeat counts
  // of cells are read.
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout(" 1, +2 ,3,4"), (std::array<std::int32_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace orv::viewer
