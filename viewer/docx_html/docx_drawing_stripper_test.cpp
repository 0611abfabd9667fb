/*
 * Runs whole markup strings through the drawing stripper and compares the output byte for byte,
 * then checks the helpers that parse one block and read a byte range. The stripper cases go
 * through two local helpers, one that wraps test content in a fixed anchor and one that turns the
 * returned span into a string. Because the comparison is exact, attribute order and escaping in
 * the expected strings are part of what is tested. The fragment tests share no state with the
 * stripper cases.
 */
#include "viewer/docx_html/docx_drawing_stripper.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx_html/docx_xml_fragment.h"

namespace orv::viewer {
namespace {

// The result may point into the local buffer or into the caller's text, so it is copied into a
// string before the buffer is destroyed.
std::string Strip(std::string_view xml) {
  std::vector<std::uint8_t> buffer;
  const auto out = DocxDrawingStripper::Strip(WordXmlBytes::AsBytes(xml), buffer);
  return std::string(WordXmlBytes::AsText(out));
}

// Content goes after the extent inside a fixed anchor. Expected results built on it therefore
// begin with distT, distB, cx and cy, in that order; behindDoc is in the input but not in the
// expected output.
std::string Anchor(std::string_view inner) {
  return "<w:drawing><wp:anchor distT=\"0\" distB=\"1\" behindDoc=\"0\"><wp:extent cx=\"100\" cy=\"200\"/>" +
         std::string(inner) + "</wp:anchor></w:drawing>";
}

// Both element names merely begin with a collapsed name, so this fails if the stripper matches on
// a prefix without checking where the name ends.
TEST(DocxDrawingStripperTest, BytesWithoutDrawingsAreTheSameSpan) {
  const std::string xml = "<w:p><w:drawings/><w:pictx>t</w:pictx><w:r><w:t>x</w:t></w:r></w:p>";
  std::vector<std::uint8_t> buffer;
  const auto bytes = WordXmlBytes::AsBytes(xml);
  const auto out = DocxDrawingStripper::Strip(bytes, buffer);
  // Equal content would not be enough here: the same pointer shows that the input span came back
  // and nothing was copied to the buffer.
  EXPECT_EQ(out.data(), bytes.data());
  EXPECT_EQ(out.size(), bytes.size());
}

TEST(DocxDrawingStripperTest, Cases) {
  const std::string graphic_picture =
      "<a:graphic><a:graphicData uri=\"pic\"><pic:pic><pic:blipFill><a:blip r:embed=\"rId5\"/></pic:blipFill>"
      "</pic:pic></a:graphicData></a:graphic>";
  // The start point plus 4999 lineTo elements make 5000 points, more than kMaxPolygonPoints
  // allows.
  std::string many_points = "<wp:wrapTight><wp:wrapPolygon><wp:start x=\"0\" y=\"0\"/>";
  for (int i = 1; i < 5000; ++i) many_points += "<wp:lineTo x=\"" + std::to_string(i) + "\" y=\"1\"/>";
  many_points += "</wp:wrapPolygon></wp:wrapTight>";
  // The first point and those numbered 1 to 4095 make exactly 4096, so an off-by-one in the limit
  // changes this string.
  std::string expected_points = "0,0";
  for (int i = 1; i < 4096; ++i) expected_points += " " + std::to_string(i) + ",1";

  // Input and expected are strings rather than literals because several rows are assembled at run
  // time. Among the rules the rows fix: a later wrap element replaces an earlier one, so wrapNone
  // followed by wrapSquare gives wrapSquare; wrap values are written before position values even
  // when the position comes first in the input; and values that are absent produce no attribute. A
  // text box leaves an empty txbx in the shape tree, and its content follows the picture element.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"inline picture",
       "<w:r><w:drawing><wp:inline distT=\"0\"><wp:extent cx=\"5\" cy=\"6\"/><wp:docPr id=\"1\"/>" + graphic_picture +
           "</wp:inline></w:drawing></w:r>",
       "<w:r><w:drawing><roveDizIzurPicture kind=\"inline\" distT=\"0\" cx=\"5\" cy=\"6\" embed=\"rId5\"/>"
       "</w:drawing></w:r>"},
      {"wrap list order and trimmed position",
       Anchor("<wp:positionH relativeFrom=\"column\">\n <wp:posOffset> 12 </wp:posOffset></wp:positionH>"
              "<wp:wrapNone/><wp:wrapSquare wrapText=\"bothSides\"/>"),
       "<w:drawing><roveDizIzurPicture kind=\"anchor\" distT=\"0\" distB=\"1\" cx=\"100\" cy=\"200\" "
       "wrap=\"wrapSquare\" wrapText=\"bothSides\" relativeFrom=\"column\" posOffset=\"12\"/></w:drawing>"},
      {"tight wrap with two points has no polygon",
       Anchor("<wp:wrapTight><wp:wrapPolygon><wp:start x=\"0\" y=\"0\"/><wp:lineTo x=\"1\" y=\"1\"/>"
              "</wp:wrapPolygon></wp:wrapTight>"),
       "<w:drawing><roveDizIzurPicture kind=\"anchor\" distT=\"0\" distB=\"1\" cx=\"100\" cy=\"200\" "
       "wrap=\"wrapTight\"/></w:drawing>"},
      {"polygon cut at 4096 points", Anchor(many_points),
       "<w:drawing><roveDizIzurPicture kind=\"anchor\" distT=\"0\" distB=\"1\" cx=\"100\" cy=\"200\" "
       "wrap=\"wrapTight\" wrapPolygon=\"" + expected_points + "\"/></w:drawing>"},
      {"chart and extended chart",
       "<w:drawing><wp:inline><a:graphicData><c:chart r:id=\"rId9\"/></a:graphicData></wp:inline></w:drawing>"
       "<w:drawing><wp:inline><a:graphicData><cx:chart/></a:graphicData></wp:inline></w:drawing>",
       "<w:drawing><roveDizIzurPicture kind=\"inline\"><shapes><chart id=\"rId9\"/></shapes></roveDizIzurPicture>"
       "</w:drawing><w:drawing><roveDizIzurPicture kind=\"inline\"><shapes><chartex/></shapes>"
       "</roveDizIzurPicture></w:drawing>"},
      {"text-box shape: reduced tree, dropped extension list and namespaces, stripped text box after",
       "<w:drawing><wp:anchor><a:graphicData><wps:wsp xmlns=\"urn:x\" xmlns:wps=\"urn:wps\" name='say \"hi\"'>"
       "<wps:spPr><a:xfrm rot=\"60000\"><a:off x=\"1\" y=\"2\"/></a:xfrm><a:extLst><a:ext uri=\"u\"><a:off x=\"9\"/>"
       "</a:ext></a:extLst><a:ln w=\"9525\"/></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:pict><v:rect "
       "style=\"width:1pt\"/></w:pict></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr lIns=\"0\"><a:spAutoFit/>"
       "</wps:bodyPr></wps:wsp></a:graphicData></wp:anchor></w:drawing>",
       "<w:drawing><roveDizIzurPicture kind=\"anchor\" textBox=\"1\" lIns=\"0\" autoFit=\"1\" rot=\"60000\" "
       "lineW=\"9525\"><shapes><wsp name=\"say &quot;hi&quot;\"><spPr><xfrm rot=\"60000\"><off x=\"1\" y=\"2\"/>"
       "</xfrm><ln w=\"9525\"/></spPr><txbx/><bodyPr lIns=\"0\"><spAutoFit/></bodyPr></wsp></shapes>"
       "</roveDizIzurPicture><w:txbxContent><w:p><w:r><w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"rect\" "
       "style=\"width:1pt\"/></w:pict></w:r></w:p></w:txbxContent></w:drawing>"},
      {"VML group wins over its image data",
       "<w:pict><v:group style=\"s\" coordsize=\"10,10\"><v:shape type=\"#t\"><v:imagedata r:id=\"rId2\"/>"
       "</v:shape><v:oval fillcolor=\"red\"/></v:group><w10:wrap type=\"square\"/></w:pict>",
       "<w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"group\" style=\"s\" wrap=\"square\"><vgroup style=\"s\" "
       "coordsize=\"10,10\"><vshape vmlShape=\"shape\" type=\"#t\" embed=\"rId2\"/><vshape vmlShape=\"oval\" "
       "fillcolor=\"red\"/></vgroup></roveDizIzurPicture></w:pict>"},
      {"VML image data without a relationship gives only the text boxes",
       "<w:pict><v:shape><v:imagedata src=\"x\"/><v:textbox><w:txbxContent><w:p/></w:txbxContent></v:textbox>"
       "</v:shape></w:pict>",
       "<w:pict><w:txbxContent><w:p/></w:txbxContent></w:pict>"},
      {"encoded ampersand kept",
       "<w:object><v:shape style=\"a&amp;b\"><v:imagedata o:relid=\"rId3\"/></v:shape></w:object>",
       "<w:object><roveDizIzurPicture kind=\"vml\" embed=\"rId3\" style=\"a&amp;b\"/></w:object>"},
      {"unclosed drawing copied with what follows", "<w:r/><w:drawing><wp:inline>tail",
       "<w:r/><w:drawing><wp:inline>tail"},
      {"alternative content: both collapsed",
       "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline/></w:drawing></mc:Choice>"
       "<mc:Fallback><w:pict><v:rect/></w:pict></mc:Fallback></mc:AlternateContent>",
       "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><roveDizIzurPicture kind=\"inline\"/>"
       "</w:drawing></mc:Choice><mc:Fallback><w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"rect\"/></w:pict>"
       "</mc:Fallback></mc:AlternateContent>"},
  };
  // The row name is printed on failure, as the loop gives every row the same source position.
  for (const auto& c : cases) EXPECT_EQ(Strip(c.input), c.expected) << c.name;
}

// The block uses prefixes it does not declare. Parsing works because the root start tag of its
// part supplies the declarations, yet the resulting document is rooted at the block's own element.
TEST(DocxXmlFragmentTest, ParsesABlockInItsPartsNamespaces) {
  const std::string root = "<w:document xmlns:w=\"urn:w\" xmlns:wp=\"urn:wp\">";
  const std::string block = "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"2\"/></wp:inline>"
                            "</w:drawing></w:r></w:p>";
  EXPECT_EQ(DocxXmlFragment::RootElementName(root), "w:document");
  // The name is also found when the text starts after the opening bracket and the element closes
  // itself.
  EXPECT_EQ(DocxXmlFragment::RootElementName("w:ftr/>"), "w:ftr");
  const WordXmlDocument document =
      DocxXmlFragment::Parse(root, DocxXmlFragment::RootElementName(root), WordXmlBytes::AsBytes(block), "Body block 0");
  // An assertion that stops the test, since the next lines dereference the root.
  ASSERT_NE(document.Root(), nullptr);
  EXPECT_EQ(document.Root()->LocalName(), "p");
  EXPECT_EQ(document.Root()->NamespaceUri(), "urn:w");
  // The run is never closed, and such a mismatch surfaces as InvalidDataError instead of a partial
  // document.
  EXPECT_THROW(DocxXmlFragment::Parse(root, "w:document", WordXmlBytes::AsBytes("<w:p><w:r></w:p>"), "Body block 1"),
               base::InvalidDataError);
}

// Ranges are half-open: start 2 and end 5 give the three bytes at offsets 2, 3 and 4, and equal
// ends give an empty result.
TEST(DocxXmlFragmentTest, ReadRange) {
  testing::MemoryReadStream stream(std::string_view("0123456789"));
  EXPECT_TRUE(DocxXmlFragment::ReadRange(stream, 4, 4).empty());
  EXPECT_EQ(DocxXmlFragment::ReadRange(stream, 2, 5), (std::vector<std::uint8_t>{'2', '3', '4'}));
  try {
    DocxXmlFragment::ReadRange(stream, 8, 12);
    // Reached only when nothing was thrown; without it a read that silently came up short would
    // pass.
    FAIL();
  } catch (const base::EndOfDataError& e) {
    EXPECT_STREQ(e.what(), "Part ended inside an element.");
  }
  // This range is too long and also runs past the ten-byte stream. Getting InvalidDataError and
  // not EndOfDataError shows that the size limit is checked first.
  EXPECT_THROW(DocxXmlFragment::ReadRange(stream, 0, DocxXmlFragment::kMaxRangeBytes + 1), base::InvalidDataError);
  // The range is seven bytes long and lies inside the stream, so the 8 cannot be acting as a limit
  // on the length; the end offset 9 exceeds it.
  EXPECT_THROW(DocxXmlFragment::ReadRange(stream, 2, 9, 8), base::InvalidDataError);
  // A reversed range is an error, unlike the empty range above.
  EXPECT_THROW(DocxXmlFragment::ReadRange(stream, 5, 2), base::InvalidDataError);
}

}  // namespace
}  // namespace orv::viewer
