// Text bodies of DrawingML shapes as text-box HTML: paragraph and run CSS, theme fonts, plain text and insets.
#include "viewer/docx_html/docx_drawing_text_html.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/docx_html/docx_drawing_test_support.h"

namespace orv::viewer {
namespace {

using drawing_test::Load;

// Each slot with a typeface has its own, so a font name in an expected string tells which slot was
// resolved. The one slot left empty is the major `ea`, which a case below relies on.
std::unique_ptr<DocxTheme> Theme() {
  static const std::string xml =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"c\"><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2></a:clrScheme>"
      "<a:fontScheme name=\"f\"><a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs typeface=\"David\"/>"
      "</a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"MS Mincho\"/>"
      "<a:cs typeface=\"Arial\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>";
  // Parsed on the first call only. Later calls build a new theme from the same root, which stays
  // alive until the program ends.
  static std::optional<WordXmlDocument> loaded = WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
    return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end()));
  });
  return std::make_unique<DocxTheme>(loaded->Root(), nullptr);
}

// Passes neither a default colour nor a default font, so apart from the 18pt size that stands in
// for a missing `sz`, the CSS comes from the properties alone. The document is held in a local
// because RunCss reads through a pointer into it.
std::string Css(const std::string& run_properties, double scale = 1, const DocxTheme* theme = nullptr) {
  const WordXmlDocument doc = Load(run_properties);
  return DocxDrawingTextHtml::RunCss(doc.Root(), theme, scale, std::nullopt, std::nullopt);
}

TEST(DocxDrawingTextHtmlTest, RunCss) {
  const std::unique_ptr<DocxTheme> theme = Theme();
  struct Case {
    std::string properties;
    double scale;
    std::string css;
  };
  // Sizes are hundredths of a point times the scale: 2000 at 0.625 is 20 * 0.625 = 12.5pt. A
  // non-zero baseline adds a second font-size of two thirds, 8pt for 12pt, which wins in CSS
  // because it comes later. A theme reference that resolves to a name already in the list adds
  // nothing, and `+mj-ea`, whose slot is empty, stays as written and gets no generic family.
  const std::vector<Case> cases = {
      {"<rPr sz=\"2000\"/>", 0.625, "font-size:12.5pt;"},
      {"<rPr/>", 1, "font-size:18pt;"},
      {"<rPr sz=\"1,200\" b=\"1\" i=\"true\"/>", 1, "font-size:12pt;font-weight:bold;font-style:italic;"},
      {"<rPr sz=\"1200\" baseline=\"30000\"/>", 1, "font-size:12pt;vertical-align:super;font-size:8pt;"},
      {"<rPr sz=\"1200\" baseline=\"-25000\"/>", 1, "font-size:12pt;vertical-align:sub;font-size:8pt;"},
      {"<rPr u=\"sng\" strike=\"sngStrike\"/>", 1, "font-size:18pt;text-decoration:underline line-through;"},
      {"<rPr u=\"none\" strike=\"noStrike\"/>", 1, "font-size:18pt;"},
      {"<rPr><solidFill><schemeClr val=\"accent2\"/></solidFill></rPr>", 1, "font-size:18pt;color:#ED7D31;"},
      {"<rPr><solidFill><srgbClr val=\"zz\"/></solidFill></rPr>", 1, "font-size:18pt;"},
      {"<rPr><latin typeface=\"+mn-lt\"/><cs typeface=\"Arial\"/></rPr>", 1,
       "font-size:18pt;font-family:'Calibri','Arial',sans-serif;"},
      {"<rPr><latin typeface=\"+mj-lt\"/><cs typeface=\"+mj-cs\"/><ea typeface=\"+mn-ea\"/></rPr>", 1,
       "font-size:18pt;font-family:'Cambria','David','MS Mincho',serif;"},
      {"<rPr><latin typeface=\"Calibri\"/><cs typeface=\"+mn-lt\"/></rPr>", 1, "font-size:18pt;font-family:'Calibri',sans-serif;"},
      {"<rPr><latin typeface=\"+mj-ea\"/></rPr>", 1, "font-size:18pt;font-family:'+mj-ea';"},
      {"<rPr><cs typeface=\"+mn-cs\"/></rPr>", 1, "font-size:18pt;font-family:'Arial',sans-serif;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Css(c.properties, c.scale, theme.get()), c.css) << c.properties;
  // Hostile names cannot end the declaration or the attribute.
  const std::string hostile = Css("<rPr><latin typeface=\"A'&quot;;&lt;x\\\"/></rPr>");
  // The search starts just past the 12 characters of `font-family:`, so semicolons of earlier
  // declarations do not count. The first quote, angle bracket, semicolon or backslash found after
  // it must be the semicolon that closes the declaration.
  EXPECT_EQ(hostile.find_first_of("\"<;\\", hostile.find("font-family:") + 12), hostile.size() - 1) << hostile;
  // Null properties are allowed: the size falls back to 18pt and both defaults are used.
  EXPECT_EQ(DocxDrawingTextHtml::RunCss(nullptr, nullptr, 1, "#010203", "Font"),
            "font-size:18pt;color:#010203;font-family:'Font';");
}

TEST(DocxDrawingTextHtmlTest, RenderParagraphs) {
  const std::unique_ptr<DocxTheme> theme = Theme();
  // The 50% fontScale halves text sizes, 10pt to 5pt and 24pt to 12pt, but leaves spacing alone.
  // Margins are in units of 12700 to the point, so 127000 is 10pt and -63500 is -5pt, while 200%
  // line spacing comes out as 2 * 1.15 = 2.3. The first paragraph's runs have no properties and
  // take their size from defRPr; the second has no runs and renders a zero-width space in the
  // endParaRPr size.
  const WordXmlDocument body = Load(
      "<txBody><bodyPr lIns=\"0\"><normAutofit fontScale=\"50000\"/></bodyPr>"
      "<p><pPr algn=\"r\" rtl=\"1\" marL=\"127000\" indent=\"-63500\"><lnSpc><spcPct val=\"200000\"/></lnSpc>"
      "<spcBef><spcPts val=\"600\"/></spcBef><defRPr sz=\"1000\"/></pPr><r><t>a&lt;&quot;b</t></r><br/>"
      "<fld><t>2</t></fld></p><p><endParaRPr sz=\"2400\"/></p></txBody>");
  // Supplies the colour and the minor theme font for runs that set neither.
  const WordXmlDocument style = Load("<style><fontRef idx=\"minor\"><srgbClr val=\"FF0000\"/></fontRef></style>");
  EXPECT_EQ(DocxDrawingTextHtml::Render(*body.Root(), style.Root(), theme.get()),
            "<span class=\"text-box-paragraph\" dir=\"rtl\" style=\"display:block;margin:0;text-align:right;"
            "padding-left:10pt;text-indent:-5pt;line-height:2.3;margin-top:6pt;\">"
            "<span style=\"font-size:5pt;color:#FF0000;font-family:&#39;Calibri&#39;,sans-serif;\">a&lt;&quot;b</span><br>"
            "<span style=\"font-size:5pt;color:#FF0000;font-family:&#39;Calibri&#39;,sans-serif;\">2</span></span>"
            "<span class=\"text-box-paragraph\" dir=\"auto\" style=\"display:block;margin:0;text-align:left;\">"
            "<span style=\"font-size:12pt;color:#FF0000;font-family:&#39;Calibri&#39;,sans-serif;\">&#8203;</span></span>");
  // Plain text is unescaped. The break gives one newline and each paragraph ends with another, so
  // the empty second paragraph adds the last one.
  EXPECT_EQ(DocxDrawingTextHtml::PlainText(*body.Root()), "a<\"b\n2\n\n");
  const auto insets = DocxDrawingTextHtml::Insets(*body.Root());
  // Only lIns is written, and its explicit 0 must not be taken for an absent value; the other
  // three are defaults.
  EXPECT_EQ(insets, (std::array<double, 4>{0, 3.6, 7.2, 3.6}));
  EXPECT_EQ(DocxDrawingTextHtml::Anchor(*body.Root()), "t");
  EXPECT_EQ(DocxDrawingTextHtml::Render(*Load("<txBody/>").Root(), nullptr, nullptr), "");

  EXPECT_EQ(DocxDrawingTextHtml::Points(7.2), "7.2");
  EXPECT_EQ(DocxDrawingTextHtml::Points(10.0), "10");
  // 0.125 is exact in binary, so this is a true tie: halves to even gives 0.12 where rounding up
  // would give 0.13.
  EXPECT_EQ(DocxDrawingTextHtml::Points(0.125), "0.12");
  EXPECT_EQ(DocxDrawingTextHtml::Number(nullptr, "x"), (std::pair<bool, double>{false, 0}));
}

}  // namespace
}  // namespace orv::viewer
