// Drawn shapes of a .docx through the windowed document: groups with theme styles and pattern fills, and WordArt
// in a markup-compatibility alternative drawn from its DrawingML choice and from its VML fallback; and the office
// suite's own .docx of testing/doc/fixtures/drawing-shapes.fodt drawn both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "testing/docx_package_builder.h"
#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;

constexpr const char* kDrawingNamespaces =
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
    " xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\""
    " xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"";

std::string Anchor(const std::string& graphic) {
  return "<w:drawing><wp:anchor><wp:extent cx=\"2540000\" cy=\"1270000\"/><wp:wrapNone/><a:graphic><a:graphicData>" +
         graphic + "</a:graphicData></a:graphic></wp:anchor></w:drawing>";
}

std::string Shape(const std::string& off, const std::string& fill, const std::string& style = "") {
  return "<wps:wsp><wps:spPr><a:xfrm><a:off " + off + "/><a:ext cx=\"500\" cy=\"500\"/></a:xfrm>"
         "<a:prstGeom prst=\"ellipse\"><a:avLst/></a:prstGeom>" + fill + "</wps:spPr>" + style + "<wps:bodyPr/></wps:wsp>";
}

const std::string kWordArtChoice =
    "<mc:Choice Requires=\"wps\">" +
    Anchor("<wps:wsp><wps:spPr><a:prstGeom prst=\"rect\"/><a:noFill/></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r>"
           "<w:rPr><w:color w:val=\"C00000\"/></w:rPr><w:t>Shalom</w:t></w:r></w:p></w:txbxContent></wps:txbx>"
           "<wps:bodyPr><a:prstTxWarp prst=\"textArchUp\"><a:avLst/></a:prstTxWarp></wps:bodyPr></wps:wsp>") +
    "</mc:Choice>";
const std::string kWordArtFallback =
    "<mc:Fallback><w:pict><v:shape type=\"#_x0000_t136\" style=\"width:200pt;height:100pt\" fillcolor=\"#c00000\">"
    "<v:textpath style=\"font-family:&quot;Arial&quot;\" string=\"Shalom\"/></v:shape>"
    "<v:oval style=\"width:20pt;height:10pt\" fillcolor=\"#4472c4\"/></w:pict></mc:Fallback>";

class DocxShapesTest : public ::testing::Test {
 protected:
  void SetUp() override { DocxPresetFallback::Install(); }
  void TearDown() override { WordOfficeArtGeometry::SetPresetFallback({}); }

  std::vector<std::string> Render() {
    DocxPackageBuilder b;
    b.Theme(DocxPackageBuilder::DefaultTheme());
    const std::string group =
        "<wpg:wgp><wpg:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2540000\" cy=\"1270000\"/>"
        "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1000\" cy=\"1000\"/></a:xfrm></wpg:grpSpPr>" +
        Shape("x=\"0\" y=\"0\"", "",
              "<wps:style><a:lnRef idx=\"1\"><a:schemeClr val=\"accent2\"/></a:lnRef><a:fillRef idx=\"1\">"
              "<a:schemeClr val=\"accent1\"/></a:fillRef><a:effectRef idx=\"0\"><a:schemeClr val=\"accent1\"/>"
              "</a:effectRef><a:fontRef idx=\"minor\"><a:schemeClr val=\"lt1\"/></a:fontRef></wps:style>") +
        Shape("x=\"500\" y=\"500\"",
              "<a:pattFill prst=\"dkDnDiag\"><a:fgClr><a:srgbClr val=\"00B050\"/></a:fgClr><a:bgClr>"
              "<a:srgbClr val=\"FFFFFF\"/></a:bgClr></a:pattFill>") +
        "</wpg:wgp>";
    b.RawBlock("<w:p" + std::string(kDrawingNamespaces) + "><w:r>" + Anchor(group) + "</w:r></w:p>");
    b.RawBlock("<w:p" + std::string(kDrawingNamespaces) + "><w:r><mc:AlternateContent>" + kWordArtChoice +
               kWordArtFallback + "</mc:AlternateContent></w:r></w:p>");
    b.RawBlock("<w:p" + std::string(kDrawingNamespaces) + "><w:r><mc:AlternateContent>" + kWordArtFallback +
               "</mc:AlternateContent></w:r></w:p>");
    return RenderFile(b.Build(), 3);
  }

  // The first `count` blocks of the package, each opening with an index of its own.
  std::vector<std::string> RenderFile(const std::vector<std::uint8_t>& bytes, std::int32_t count) {
    const std::string name = "shapes-" + std::to_string(++files_);
    const std::filesystem::path path = dir_ / (name + ".docx");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / ("index-" + name)).string();
    auto d = DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});
    std::vector<std::string> html;
    for (const auto& block : d->RenderBlocks(0, count)) html.push_back(block.Html);
    return html;
  }

  testing::TempDir dir_;
  int files_ = 0;
};

TEST_F(DocxShapesTest, GroupsThemeStylesPatternsAndWordArtDraw) {
  const std::vector<std::string> html = Render();
  ASSERT_EQ(html.size(), 3u);
  const std::string& group = html[0];
  EXPECT_NE(group.find("<svg class=\"word-shape-geometry\""), std::string::npos) << group;
  EXPECT_NE(group.find("#4472C4"), std::string::npos) << group;  // fillRef's colour through the theme's fill style
  EXPECT_NE(group.find("#ED7D31"), std::string::npos) << group;  // lnRef's colour through the theme's line style
  EXPECT_NE(group.find("<pattern"), std::string::npos) << group;
  EXPECT_NE(group.find("#00B050"), std::string::npos) << group;
  EXPECT_EQ(group.find("[image]"), std::string::npos) << group;

  // WordArt from the text warp of the choice and from the VML text path of the fallback.
  for (const std::string& art : {html[1], html[2]}) {
    EXPECT_NE(art.find("<textPath"), std::string::npos) << art;
    EXPECT_NE(art.find("Shalom"), std::string::npos) << art;
    EXPECT_NE(art.find("#C00000"), std::string::npos) << art;
    EXPECT_EQ(art.find("text-box-paragraph"), std::string::npos) << art;
  }
}

// The baselines of a block's fontwork lines.
std::vector<std::string> FontworkPaths(const std::string& html) {
  std::vector<std::string> paths;
  const std::string mark = "<path id=\"word-shape-textpath-";
  for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
    const std::size_t d = html.find(" d=\"", at) + 4;
    paths.push_back(html.substr(d, html.find('"', d) - d));
  }
  return paths;
}

TEST_F(DocxShapesTest, WordArtTakesItsAdjustValues) {
  DocxPackageBuilder b;
  const auto arch = [](const std::string& guides) {
    testing::DocxDrawnShape shape{.Preset = "rect", .WidthPt = 200, .HeightPt = 100, .Inline = true, .Fill = "",
                                  .Text = "Arch", .TextWarp = "textArchUp", .WarpGuides = guides};
    return std::vector<testing::DocxDrawnShape>{shape};
  };
  b.Shapes(arch(""));
  b.Shapes(arch("<a:gd name=\"adj\" fmla=\"val 10800000\"/>"));
  b.Shapes(arch("<a:gd name=\"adj\" fmla=\"val 5400000\"/>"));
  b.Shapes(arch("<a:gd name=\"adj\" fmla=\"val 13500000\"/>"));
  // The same arch from 90 degrees as VML gives it: an OfficeArt type with 16.16 fixed-point degrees.
  b.RawBlock("<w:p" + std::string(kDrawingNamespaces) + "><w:r><w:pict><v:shape type=\"#_x0000_t144\" "
             "adj=\"5898240\" style=\"width:200pt;height:100pt\"><v:textpath string=\"Arch\"/></v:shape></w:pict>"
             "</w:r></w:p>");
  const std::vector<std::string> html = RenderFile(b.Build(), 5);
  ASSERT_EQ(html.size(), 5u);
  std::vector<std::string> curves;
  for (const std::string& block : html) {
    const std::vector<std::string> paths = FontworkPaths(block);
    ASSERT_EQ(paths.size(), 1u) << block;
    curves.push_back(paths[0]);
  }
  // No value is the preset's own 180 degrees; 90 and 225 degrees start the arc elsewhere.
  EXPECT_EQ(curves[0], curves[1]);
  EXPECT_NE(curves[2], curves[0]);
  EXPECT_NE(curves[3], curves[0]);
  EXPECT_NE(curves[3], curves[2]);
  EXPECT_EQ(curves[4], curves[2]);
}

// A chart space of one plot group: literal categories and values of each series, a legend.
std::string ChartSpace(const std::string& group, const std::vector<std::vector<std::string>>& series,
                       const std::string& more = "") {
  std::string xml = "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart>"
                    "<c:plotArea><c:" + group + ">" + more;
  for (std::size_t i = 0; i < series.size(); ++i) {
    xml += "<c:ser><c:idx val=\"" + std::to_string(i) + "\"/><c:order val=\"" + std::to_string(i) +
           "\"/><c:tx><c:v>S" + std::to_string(i) + "</c:v></c:tx><c:val><c:numLit><c:ptCount val=\"" +
           std::to_string(series[i].size()) + "\"/>";
    for (std::size_t k = 0; k < series[i].size(); ++k)
      xml += "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>" + series[i][k] + "</c:v></c:pt>";
    xml += "</c:numLit></c:val></c:ser>";
  }
  const bool axes = group != "pieChart";
  if (axes) xml += "<c:axId val=\"1\"/><c:axId val=\"2\"/>";
  xml += "</c:" + group + ">";
  if (axes) xml += "<c:catAx><c:axId val=\"1\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:majorGridlines/></c:valAx>";
  return xml + "</c:plotArea><c:legend><c:legendPos val=\"r\"/></c:legend></c:chart></c:chartSpace>";
}

// The distinct fill colours of a markup in their first order, leaving out the background and the text grey.
std::vector<std::string> Fills(const std::string& html) {
  std::vector<std::string> fills;
  const std::string mark = " fill=\"#";
  for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
    const std::string color = html.substr(at + 7, 7);
    if (color != "#FFFFFF" && color != "#595959" && std::find(fills.begin(), fills.end(), color) == fills.end()) fills.push_back(color);
  }
  return fills;
}

TEST_F(DocxShapesTest, ChartsOfAPackageWithoutAThemeTakeTheStandardAccents) {
  DocxPackageBuilder b;  // no theme part
  b.Chart(ChartSpace("pieChart", {{"40", "25", "20", "15"}}, "<c:varyColors val=\"1\"/>"));
  b.Chart(ChartSpace("barChart", {{"1", "2"}, {"2", "3"}, {"3", "4"}}, "<c:barDir val=\"col\"/>"));
  const std::vector<std::string> html = RenderFile(b.Build(), 2);
  ASSERT_EQ(html.size(), 2u);
  // Four slices and their legend keys in four colours, three series in three: not all in the first accent.
  EXPECT_EQ(Fills(html[0]), (std::vector<std::string>{"#4472C4", "#ED7D31", "#A5A5A5", "#FFC000"})) << html[0];
  EXPECT_EQ(Fills(html[1]), (std::vector<std::string>{"#4472C4", "#ED7D31", "#A5A5A5"})) << html[1];
}

// The package's main part as text.
std::string DocumentXml(const std::vector<std::uint8_t>& package) {
  testing::MemoryReadStream stream{std::span<const std::uint8_t>(package)};
  const DocxZipReader reader(stream);
  const std::vector<std::uint8_t> bytes = reader.ReadEntry(*reader.Find("word/document.xml"));
  return std::string(bytes.begin(), bytes.end());
}

// The package with every mc:Choice taken out of the main part, so that only the VML fallbacks are left.
std::vector<std::uint8_t> WithoutChoices(const std::vector<std::uint8_t>& package) {
  testing::MemoryReadStream stream{std::span<const std::uint8_t>(package)};
  const DocxZipReader reader(stream);
  testing::ZipWriter zip;
  for (const ZipEntryLocation& listed : reader.Entries()) {
    const std::vector<std::uint8_t> bytes = reader.ReadEntry(*reader.Find(listed.Name));
    std::string data(bytes.begin(), bytes.end());
    if (listed.Name == "word/document.xml") {
      data = std::regex_replace(data, std::regex("<mc:Choice [^>]*>.*?</mc:Choice>"), "");
    }
    zip.Add({.Name = listed.Name}, data);
  }
  zip.Finish();
  return zip.TakeBytes();
}

TEST_F(DocxShapesTest, OfficeSuiteExportDrawsFromItsChoicesAndFromItsFallbacks) {
  // scripts/make-doc-fixtures from drawing-shapes.fodt: a fontwork arch over "Shalom Fontwork", a blue ellipse and
  // an amber rectangle with text. The suite writes each as a wps shape in mc:Choice (the fontwork a rect text box
  // with the textArchUp warp and no fill) with a VML fallback: the fontwork a v:rect filled with its red glyph
  // colour holding v:textpath and v:textbox but no fontwork shape type, then v:oval, then v:rect with v:textbox.
  std::ifstream in(std::filesystem::path(ORV_SOURCE_DIR) / "testing/doc/fixtures/drawing-shapes.docx",
                   std::ios::binary);
  const std::vector<std::uint8_t> exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(exported.empty());
  const std::vector<std::uint8_t> fallbacks = WithoutChoices(exported);
  const std::string stripped = DocumentXml(fallbacks);
  ASSERT_EQ(stripped.find("<mc:Choice"), std::string::npos);
  ASSERT_EQ(stripped.find("<wps:wsp"), std::string::npos);
  ASSERT_NE(stripped.find("<v:textpath"), std::string::npos);
  ASSERT_NE(stripped.find("<v:oval"), std::string::npos);

  const auto frame = [](const std::string& html) { return html.find("<svg class=\"word-shape-geometry\""); };
  const std::vector<std::string> choice = RenderFile(exported, 5);
  ASSERT_EQ(choice.size(), 5u);
  EXPECT_NE(frame(choice[1]), std::string::npos) << choice[1];
  EXPECT_NE(choice[1].find("<textPath"), std::string::npos) << choice[1];
  EXPECT_NE(choice[1].find("Shalom Fontwork</textPath>"), std::string::npos) << choice[1];
  EXPECT_EQ(choice[1].find("text-box-paragraph"), std::string::npos) << choice[1];
  EXPECT_NE(frame(choice[2]), std::string::npos) << choice[2];
  EXPECT_NE(choice[2].find("fill=\"#4472C4\""), std::string::npos) << choice[2];
  EXPECT_NE(choice[2].find("stroke=\"#1F3864\""), std::string::npos) << choice[2];
  // A plain rect with a solid fill and a text box is a text box, not a drawn shape.
  EXPECT_NE(choice[3].find("class=\"text-box\""), std::string::npos) << choice[3];
  EXPECT_NE(choice[3].find("background:#ffc000"), std::string::npos) << choice[3];
  EXPECT_NE(choice[3].find("Text in the rectangle."), std::string::npos) << choice[3];

  const std::vector<std::string> vml = RenderFile(fallbacks, 5);
  ASSERT_EQ(vml.size(), 5u);
  // Without a fontwork shape type the fallback's text path is no WordArt: a red rectangle whose text box shows
  // the text.
  EXPECT_NE(frame(vml[1]), std::string::npos) << vml[1];
  EXPECT_NE(vml[1].find("fill=\"#C00000\""), std::string::npos) << vml[1];
  EXPECT_EQ(vml[1].find("<textPath"), std::string::npos) << vml[1];
  EXPECT_NE(vml[1].find(">Shalom Fontwork</span>"), std::string::npos) << vml[1];
  EXPECT_NE(frame(vml[2]), std::string::npos) << vml[2];
  EXPECT_NE(vml[2].find("fill=\"#4472C4\""), std::string::npos) << vml[2];
  EXPECT_NE(frame(vml[3]), std::string::npos) << vml[3];
  EXPECT_NE(vml[3].find("fill=\"#FFC000\""), std::string::npos) << vml[3];
  EXPECT_NE(vml[3].find("Text in the rectangle."), std::string::npos) << vml[3];
  for (const std::vector<std::string>* html : {&choice, &vml}) {
    EXPECT_NE((*html)[1].find("Paragraph that anchors the fontwork."), std::string::npos);
    EXPECT_NE((*html)[4].find("Closing paragraph."), std::string::npos);
  }
}

}  // namespace
}  // namespace orv::viewer
