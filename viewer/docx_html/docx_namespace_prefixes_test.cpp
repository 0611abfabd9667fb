#include "viewer/docx_html/docx_namespace_prefixes.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
const std::string kPicture = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";

std::string Rewritten(const DocxNamespacePrefixes& p, const std::string& xml) {
  std::vector<std::uint8_t> out;
  if (!p.Rewrite(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), out)) return "(kept)";
  return std::string(out.begin(), out.end());
}

TEST(DocxNamespacePrefixesTest, NamesUnderTheConventionalPrefixes) {
  EXPECT_TRUE(DocxNamespacePrefixes("<w:document xmlns:w=\"" + kW + "\" xmlns:wp='" + kPicture + "'>").IsConventional());
  EXPECT_TRUE(DocxNamespacePrefixes("<office:document xmlns:office=\"urn:x\">").IsConventional());

  const std::string root = "<ns0:document xmlns:ns0=\"" + kW + "\" xmlns:ns1='" + kPicture + "' xmlns:x=\"urn:x\">";
  const DocxNamespacePrefixes p(root);
  ASSERT_FALSE(p.IsConventional());
  EXPECT_EQ(Rewritten(p, "<ns0:p><!-- <ns0:x> --><ns0:r ns0:rsidR=\"ns0:y\"><ns1:inline/><x:t>a<ns0:t/></x:t>"
                         "<![CDATA[<ns0:q>]]></ns0:r></ns0:p>"),
            "<w:p><!-- <ns0:x> --><w:r w:rsidR=\"ns0:y\"><wp:inline/><x:t>a<w:t/></x:t><![CDATA[<ns0:q>]]></w:r></w:p>");
  EXPECT_EQ(p.RenameAttributes(" ns0:val='1' xmlns:ns0=\"u\" plain=\"ns0:v\""),
            " w:val='1' xmlns:ns0=\"u\" plain=\"ns0:v\"");
  EXPECT_EQ(p.WithConventionalDeclarations(root),
            "<ns0:document xmlns:w=\"" + kW + "\" xmlns:wp=\"" + kPicture + "\"" + root.substr(13));
  // Markup that declares namespaces of its own, or ends inside a tag, is kept as it is.
  EXPECT_EQ(Rewritten(p, "<ns0:p xmlns:ns0=\"urn:other\"/>"), "(kept)");
  EXPECT_EQ(Rewritten(p, "<ns0:p a=\"b"), "(kept)");

  // The default namespace: unprefixed elements, never unprefixed attributes; Strict as Transitional.
  const DocxNamespacePrefixes d("<document xmlns=\"" + kStrict + "\" xmlns:q=\"" + kStrict + "\">");
  EXPECT_EQ(Rewritten(d, "<p val=\"1\" q:val=\"2\"><t>x</t></p>"), "<w:p val=\"1\" w:val=\"2\"><w:t>x</w:t></w:p>");

  // A conventional prefix bound to something else in the document: those names stay as written.
  const DocxNamespacePrefixes taken("<ns0:document xmlns:ns0=\"" + kW + "\" xmlns:w=\"urn:mine\">");
  EXPECT_EQ(Rewritten(taken, "<ns0:p/>"), "<ns0:p/>");
}

}  // namespace
}  // namespace orv::viewer
