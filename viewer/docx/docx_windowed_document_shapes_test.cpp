// Drawn shapes of a .docx through the windowed document: groups with theme styles and pattern fills, and WordArt
// in a markup-compatibility alternative drawn from its DrawingML choice and from its VML fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/docx/docx_windowed_document.h"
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
    const std::filesystem::path path = dir_ / "shapes.docx";
    const auto bytes = b.Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / "index").string();
    auto d = DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});
    std::vector<std::string> html;
    for (const auto& block : d->RenderBlocks(0, 3)) html.push_back(block.Html);
    return html;
  }

  testing::TempDir dir_;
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

}  // namespace
}  // namespace orv::viewer
