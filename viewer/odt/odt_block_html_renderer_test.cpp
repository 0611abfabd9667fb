#include "viewer/odt/odt_block_html_renderer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "base/errors.h"
#include "testing/odt_package_builder.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_block_xml_reader.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_test_xhtml.h"

namespace orv::viewer {
namespace {

class OdtBlockHtmlRendererTest : public ::testing::Test {
 protected:
  static std::string Declarations() { return testing::OdtPackageBuilder().Declarations(); }

  // A section of automatic styles; its list styles go to the cascade's list-style table.
  void Styles(const std::string& inner) {
    const std::string xml = "<office:automatic-styles" + Declarations() + ">" + inner + "</office:automatic-styles>";
    auto reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), true, true);
    reader.Read();
    auto section = std::make_shared<const WordXmlDocument>(WordDocumentXml::LoadElement(reader));
    for (const WordXmlElement& e : section->Root()->Elements())
      if (e.Is(odt_ns::kText, "list-style"))
        cascade_.AddListStyle(std::string(*e.AttributeValue(odt_ns::kStyle, "name")), OdtListStyle(e));
    cascade_.AddSection(std::move(section));
  }
  const WordXmlElement& Block(const std::string& xml) {
    const std::string root = "<office:document-content" + Declarations() + ">";
    blocks_.push_back(OdtXmlFragment::Parse(root, "office:document-content", WordXmlBytes::AsBytes(xml)));
    return *blocks_.back().Root();
  }
  OdtBlockHtmlRenderer::Output Render(const std::string& xml, std::vector<OdtNoteReference> notes = {},
                                      std::optional<std::string_view> label = std::nullopt, std::int32_t level = -1,
                                      std::string_view layout = {}) {
    OdtBlockHtmlRenderer renderer(cascade_);
    auto output = renderer.Render(Block(xml), label, level, layout, notes);
    std::vector<std::string> all{output.Html};
    for (const auto& note : output.Notes) all.push_back(note.Html);
    EXPECT_TRUE(odt_test::IsWellFormed(all)) << output.Html;
    return output;
  }
  std::string Html(const std::string& xml) { return Render(xml).Html; }

  OdtStyleCascade cascade_;
  std::deque<WordXmlDocument> blocks_;
};

OdtNoteReference Note(std::string label, std::int32_t number, WordDocumentNoteKind kind) {
  return {0, kind, number, std::move(label), 10, 20};
}

TEST_F(OdtBlockHtmlRendererTest, NotesCiteAndRenderTheirBodies) {
  const std::string endnote =
      "<text:p>a<text:note text:note-class=\"endnote\"><text:note-citation>ignored</text:note-citation>"
      "<text:note-body><text:p>one<text:note><text:note-citation>9</text:note-citation><text:note-body><text:p>inner"
      "</text:p></text:note-body></text:note></text:p><text:p>two</text:p></text:note-body></text:note>b</text:p>";
  auto output = Render(endnote, {Note("iv", 4, WordDocumentNoteKind::Endnote)});
  EXPECT_EQ(output.Html,
            "<p dir=\"ltr\">a<sup class=\"note-reference\" data-note-kind=\"endnote\" data-note-number=\"4\">iv</sup>b"
            "</p>");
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
  output = Render(two);
  EXPECT_EQ(output.Html,
            "<p dir=\"ltr\"><sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\">*</sup>"
            "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\">*</sup>"
            "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\">c</sup></p>");
  EXPECT_TRUE(output.Notes.empty());
  // One reference for two notes with bodies: the first takes it, the second stays without a body.
  output = Render(two, {Note("7", 7, WordDocumentNoteKind::Footnote)});
  ASSERT_EQ(output.Notes.size(), 1u);
  EXPECT_EQ(output.Notes[0].Html, "<p dir=\"ltr\"><span class=\"note-mark\">7</span>x</p>");
  EXPECT_NE(output.Html.find("data-note-number=\"7\">7</sup>"), std::string::npos) << output.Html;
  EXPECT_NE(output.Html.find("data-note-number=\"0\">c</sup>"), std::string::npos) << output.Html;
}

TEST_F(OdtBlockHtmlRendererTest, NestedListsInCellsGetBulletsByDepth) {
  const std::string html = Html(
      "<table:table><table:table-row><table:table-cell><text:list><text:list-header><text:p>head</text:p>"
      "</text:list-header><text:list-item><text:p>one</text:p><text:p>more</text:p></text:list-item><text:list-item>"
      "<text:p>two</text:p><text:list><text:list-item><text:p>deep</text:p></text:list-item></text:list>"
      "</text:list-item><text:list-item><text:list><text:list-item><text:p>inner</text:p></text:list-item>"
      "</text:list><text:p>after</text:p></text:list-item></text:list></table:table-cell></table:table-row>"
      "</table:table>");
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
  const auto cols = [&](const std::string& columns) {
    const std::string html =
        Html("<table:table>" + columns + "<table:table-row><table:table-cell/></table:table-row></table:table>");
    std::size_t n = 0;
    for (std::size_t at = html.find("<col "); at != std::string::npos; at = html.find("<col ", at + 1)) ++n;
    return n;
  };
  const std::string wide = "<table:table-column table:style-name=\"W\" table:number-columns-repeated=\"";
  EXPECT_EQ(cols(wide + "3\"/>"), 3u);
  EXPECT_EQ(cols(wide + "5000\"/>"), 1024u);
  EXPECT_EQ(cols("<table:table-columns>" + wide + "1\"/></table:table-columns>" + wide + "0\"/>"), 2u);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<table:table-column table:style-name=\"W\"/>";
  EXPECT_EQ(cols(many), 16384u);
  std::string repeated;
  for (int i = 0; i < 20; ++i) repeated += wide + "1024\"/>";
  EXPECT_EQ(cols(repeated), 16384u);
  // A span that is no integer fails the block (the render guard shows its placeholder).
  OdtBlockHtmlRenderer renderer(cascade_);
  EXPECT_THROW(renderer.Render(Block("<table:table><table:table-row><table:table-cell table:number-columns-spanned="
                                     "\"two\"/></table:table-row></table:table>"),
                               std::nullopt, -1, {}, {}),
               base::FormatError);
}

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
  EXPECT_EQ(cascade_.CellCss("C"), "padding:7.2pt;padding-left:18pt;");
  EXPECT_EQ(cascade_.CellCss("Full"),
            "border:none;border-top:0.5pt solid #ff0000;background-color:light-dark(#00FF00,#004700);"
            "vertical-align:middle;");
  EXPECT_EQ(cascade_.CellCss("Clear"), "");
  EXPECT_EQ(cascade_.CellCss("Missing"), "");
  const std::string evil = cascade_.CellCss("Evil");
  EXPECT_EQ(evil.find_first_of("\"<>"), std::string::npos) << evil;
  EXPECT_EQ(cascade_.TableCss("M").Css, "width:216pt;margin-left:0;margin-right:0;");
  EXPECT_FALSE(cascade_.TableCss("M").StatesDirection);
  const auto right = cascade_.TableCss("R");
  EXPECT_EQ(right.Css, "margin-left:auto;margin-right:28.4pt;background-color:light-dark(#0000FF,#d18eff);");
  EXPECT_TRUE(right.StatesDirection);
  EXPECT_FALSE(right.RightToLeft);
  EXPECT_EQ(cascade_.TableCss("L").Css, "margin-left:0;margin-right:auto;");
  EXPECT_EQ(cascade_.ColumnWidthCss("Cm"), "56.7pt");
  EXPECT_EQ(cascade_.ColumnWidthCss("C"), std::nullopt);
  EXPECT_EQ(cascade_.RelativeColumnWidth("R3"), 3000.0);
  EXPECT_EQ(cascade_.RelativeColumnWidth("Rbad"), std::nullopt);
  EXPECT_EQ(cascade_.RelativeColumnWidth("Cm"), std::nullopt);
  // Shares become percentages when every column has one; an absolute width anywhere keeps the absolute widths.
  const std::string row = "<table:table-row><table:table-cell/></table:table-row></table:table>";
  EXPECT_EQ(Html("<table:table><table:table-column table:style-name=\"R1\"/><table:table-column "
                 "table:style-name=\"R3\"/>" + row),
            "<table><colgroup><col style=\"width:25%\"/><col style=\"width:75%\"/></colgroup><tr><td></td></tr>"
            "</table>");
  EXPECT_EQ(Html("<table:table><table:table-column table:style-name=\"R1\"/><table:table-column/>" + row),
            "<table><tr><td></td></tr></table>");
  EXPECT_EQ(Html("<table:table><table:table-column table:style-name=\"R1\"/><table:table-column "
                 "table:style-name=\"Cm\"/>" + row),
            "<table><colgroup><col/><col style=\"width:56.7pt\"/></colgroup><tr><td></td></tr></table>");
  const std::string html =
      Html("<table:table><table:table-row><table:table-cell table:style-name=\"Evil\"/></table:table-row>"
           "</table:table>");
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
}

TEST_F(OdtBlockHtmlRendererTest, BoxListsCountOnTheirOwn) {
  Styles(
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
      "style:num-suffix=\")\"/><text:list-level-style-number text:level=\"10\" style:num-format=\"i\"/>"
      "</text:list-style>");
  const std::string item = "<text:list-item><text:p>i</text:p></text:list-item>";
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
  const auto paragraph = [](std::string_view label, std::string_view text, std::string_view indent = "18pt") {
    std::string p = "<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;margin-inline-start:" +
                    std::string(indent) + ";\">";
    if (!label.empty()) p += "<span class=\"list-marker\">" + std::string(label) + "</span> ";
    return p + std::string(text) + "</span>";
  };
  EXPECT_EQ(html, "<p dir=\"ltr\">x<span class=\"text-box\">" + paragraph("1.", "i") + paragraph("5.", "five") +
                      paragraph("", "more") + paragraph("6.", "i") + paragraph("", "head") +
                      paragraph("a)", "i", "36pt") + paragraph("", "no label") +
                      // A second list of the same style starts again; one without a style has bullets.
                      paragraph("1.", "i") + paragraph("\u2022", "i") +
                      "<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">boxed</span>"
                      "</span></p>");
  // Lists nested deeper than ten levels count on the tenth.
  const std::string deep_html = Html("<draw:frame><draw:text-box>" + deep + "</draw:text-box></draw:frame>");
  EXPECT_NE(deep_html.find("margin-inline-start:180pt;\"><span class=\"list-marker\">\u2022</span> i"),
            std::string::npos)
      << deep_html;
}

TEST_F(OdtBlockHtmlRendererTest, BoxTablesPageBreaksAndDrawingsInTheBody) {
  Styles(
      "<style:style style:name=\"Break\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:break-before=\"page\"/></style:style>");
  const std::string box_table =
      "<text:p>a<draw:frame><draw:text-box><table:table><table:table-row><table:table-cell><text:p>c</text:p>"
      "</table:table-cell></table:table-row></table:table></draw:text-box></draw:frame></text:p>";
  EXPECT_EQ(Html(box_table).rfind("<div class=\"word-paragraph-block\" dir=\"ltr\">a<span class=\"text-box\"><table>",
                                  0),
            0u);
  EXPECT_EQ(Html("<text:p>a<table:table/></text:p>"), "<p dir=\"ltr\">a</p>");
  EXPECT_EQ(Html("<draw:frame><draw:text-box><text:p>t</text:p></draw:text-box></draw:frame>"),
            "<p><span class=\"text-box\"><span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">t"
            "</span></span></p>");
  EXPECT_EQ(Html("<draw:custom-shape><text:p>s</text:p></draw:custom-shape>"),
            "<p><span class=\"text-box\"><span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">s"
            "</span></span></p>");
  EXPECT_EQ(Html("<draw:frame><draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>"), "<p></p>");
  EXPECT_EQ(Html("<text:p text:style-name=\"Break\">b</text:p>"), "<span class=\"page-break\"></span><p dir=\"ltr\">b</p>");
  EXPECT_EQ(Html("<table:table><table:table-row><table:table-cell><text:p text:style-name=\"Break\">b</text:p>"
                 "</table:table-cell></table:table-row></table:table>"),
            "<table><tr><td><p dir=\"ltr\">b</p></td></tr></table>");
  EXPECT_EQ(Html("<text:section><text:p>s1</text:p><text:p>s2</text:p></text:section>"),
            "<p dir=\"ltr\">s1</p><p dir=\"ltr\">s2</p>");
  EXPECT_EQ(Html("<text:table-of-content><text:table-of-content-source/><text:index-body><text:index-title>"
                 "<text:p>Title</text:p></text:index-title><text:p>entry</text:p></text:index-body>"
                 "</text:table-of-content>"),
            "<p dir=\"ltr\">entry</p>");
}

TEST_F(OdtBlockHtmlRendererTest, DeepStructuresRenderWhatTheTreeHolds) {
  // The tree keeps 256 levels (the XML layer's bound); tables, lists and notes below recurse within the
  // renderer's own bound and give their text.
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"<table:table><table:table-row><table:table-cell>"
                                                                       "<text:p>t</text:p>",
                                                                       "</table:table-cell></table:table-row>"
                                                                       "</table:table>"},
                                    {"<text:list><text:list-item><text:p>l</text:p>", "</text:list-item></text:list>"},
                                    {"<text:section><text:p>s</text:p>", "</text:section>"},
                                    {"<text:span>", "</text:span>"}}) {
    std::string deep = "<text:section><text:p>outer</text:p>";
    for (int i = 0; i < 5000; ++i) deep += open;
    for (int i = 0; i < 5000; ++i) deep += close;
    deep += "</text:section>";
    const std::string html = Html(deep);
    EXPECT_EQ(html.rfind("<p dir=\"ltr\">outer</p>", 0), 0u) << open;
  }
}

TEST(OdtBlockHtmlRendererPlainTextTest, DrawingTextIsPlain) {
  const std::string root = "<office:document-content" + testing::OdtPackageBuilder().Declarations() + ">";
  const auto text = [&](const std::string& xml) {
    const WordXmlDocument doc = OdtXmlFragment::Parse(root, "office:document-content", WordXmlBytes::AsBytes(xml));
    return OdtBlockHtmlRenderer::PlainText(*doc.Root());
  };
  EXPECT_EQ(text("<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d</text:p>"), "a   b\tc d");
  EXPECT_EQ(text("<text:p>a<text:s text:c=\"5000\"/>b</text:p>"), "a" + std::string(1000, ' ') + "b");
  EXPECT_EQ(text("<text:p>a<text:s text:c=\"0\"/><text:s text:c=\"x\"/>b</text:p>"), "a  b");
  EXPECT_EQ(text("<text:p>a<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>n</text:p>"
                 "</text:note-body></text:note><text:span>b</text:span><draw:frame>f</draw:frame></text:p>"),
            "ab");
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout("720,-360,720,0"), (std::array<std::int32_t, 4>{720, -360, 720, 0}));
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout("720,-360,720"), std::nullopt);
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout("720,-360,a,0"), std::nullopt);
  EXPECT_EQ(OdtBlockHtmlRenderer::ParseLayout(" 1, +2 ,3,4"), (std::array<std::int32_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace orv::viewer
