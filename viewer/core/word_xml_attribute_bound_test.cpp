#include "viewer/core/word_xml_attribute_bound.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

// The input through the filter in pieces of `piece` bytes.
std::string Filtered(const std::string& input, std::size_t piece) {
  WordXmlAttributeBound bound;
  std::string out;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const auto chunk = bound.Filter(WordXmlBytes::AsBytes(std::string_view(input).substr(at, piece)));
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  return out;
}

std::string Attributes(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return text;
}

TEST(WordXmlAttributeBoundTest, StartTagsKeepTheirFirstAttributesAndEveryNamespaceDeclaration) {
  constexpr int kMax = static_cast<int>(WordXmlAttributeBound::kMaxAttributes);
  const std::string markup = "<!-- <c a=\"1\"> --><![CDATA[<d a=\"1\">]]><?pi a=\"1\"?><!DOCTYPE x>";
  const struct {
    std::string input, output;
  } cases[] = {
      // What no bound touches passes as it is: text, end tags, comments, CDATA, instructions, declarations,
      // quotes holding ">" and "=", a value in single quotes, a name without a value.
      {"<r x=\"a>b=c\" y='2' z>text</r>" + markup, "<r x=\"a>b=c\" y='2' z>text</r>" + markup},
      // Past the bound: attributes are dropped, namespace declarations kept, the empty-element mark stays.
      {"<e" + Attributes(0, kMax + 3) + " xmlns:w=\"urn:w\"" + Attributes(kMax + 3, kMax + 5) + "/><f a=\"1\">t</f>",
       "<e" + Attributes(0, kMax) + "    xmlns:w=\"urn:w\"  /><f a=\"1\">t</f>"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.input.size()}) {
      EXPECT_EQ(Filtered(c.input, piece), c.output) << piece;
    }
  }
  // A value the parser would refuse goes; the element and its other attributes stay.
  const std::string huge(WordXmlAttributeBound::kMaxValueBytes + 1, 'v');
  EXPECT_EQ(Filtered("<p a=\"1\" s=\"" + huge + "\" b=\"2\">x</p>", 65536), "<p a=\"1\"  b=\"2\">x</p>");
}

TEST(WordXmlAttributeBoundTest, TheReaderSeesNoMoreAttributesThanTheBound) {
  const std::string xml = "<r xmlns=\"urn:r\"><p" + Attributes(0, 5000) + ">text</p></r>";
  const auto doc = WordDocumentXml::ReadFirstChildElement(
      std::vector<std::span<const std::uint8_t>>{WordXmlBytes::AsBytes(xml)}, {}, false, "part", false);
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_EQ(doc.Root()->Attributes().size(), WordXmlAttributeBound::kMaxAttributes);
  EXPECT_EQ(doc.Root()->Value(), "text");
}

TEST(WordXmlAttributeBoundTest, AStartTagKeepsTheAttributesThatFitItsBound) {
  // Three values of a third of the tag's bound and a little more: the third would take the tag past it and goes;
  // a small attribute after it still fits, and declarations always do.
  const std::string value((WordXmlAttributeBound::kMaxTagBytes + 2) / 3, 'v');
  const std::string tag = "<p a=\"" + value + "\" b=\"" + value + "\" c=\"" + value + "\" xmlns:w=\"urn:w\" d=\"1\">";
  // Compared whole, not printed: the strings are megabytes long.
  EXPECT_TRUE(Filtered(tag + "x</p><q e=\"" + value + "\"/>", 1 << 20) ==
              "<p a=\"" + value + "\" b=\"" + value + "\"  xmlns:w=\"urn:w\" d=\"1\">x</p><q e=\"" + value + "\"/>");
}

}  // namespace
}  // namespace orv::viewer
