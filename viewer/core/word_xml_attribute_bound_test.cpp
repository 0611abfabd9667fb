#include "viewer/core/word_xml_attribute_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/core/byte_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_namespace_scope.h"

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

TEST(WordXmlAttributeBoundTest, DeclarationsPastTheirBoundGoButThoseOfTheNamespacesTheViewerReads) {
  std::string declarations, kept;
  for (int i = 0; i < 300; ++i) {
    const std::string d = " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
    declarations += d;
    kept += i < static_cast<int>(WordXmlAttributeBound::kMaxDeclarations) ? d : std::string(" ");
  }
  const std::string w = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  for (const std::size_t piece : {std::size_t{3}, std::size_t{65536}}) {
    EXPECT_EQ(Filtered("<r" + declarations + w + "><w:p/></r>", piece), "<r" + kept + w + "><w:p/></r>") << piece;
  }
  using B = WordXmlAttributeBound;
  const std::string_view text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  EXPECT_TRUE(B::KeepsDeclaration(1, 0, "urn:x"));
  EXPECT_FALSE(B::KeepsDeclaration(B::kMaxDeclarations + 1, B::kMaxDeclarations, "urn:x"));
  EXPECT_TRUE(B::KeepsDeclaration(100000, B::kMaxDeclarations, text));
  EXPECT_FALSE(B::KeepsDeclaration(100000, B::kMaxKeptDeclarations, text));
  // The byte-level scope reads what the parser reads.
  WordXmlNamespaceScope scope([](std::string_view uri) -> std::uint8_t { return uri == "urn:x:299" ? 1 : 2; });
  EXPECT_TRUE(scope.ReadDeclarations(WordXmlBytes::AsBytes(declarations + w), 1));
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("p0")), 2);
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("p299")), 0);
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("w")), 2);
}

TEST(WordXmlAttributeBoundTest, APrefixWhoseDeclarationIsDroppedBindsToNoNamespaceTheViewerReads) {
  // A tag that rebinds w: (or the default namespace) past its bound of declarations: the prefix must not fall back
  // to the namespace the root binds it to, as if the element were the viewer's.
  const std::string main = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  std::string filler;
  for (int i = 0; i < static_cast<int>(WordXmlAttributeBound::kMaxDeclarations); ++i)
    filler += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  const std::string dropped = std::string(WordXmlAttributeBound::kDroppedNamespace);
  const auto first_child = [](const std::string& xml) {
    return WordDocumentXml::ReadFirstChildElement(
        std::vector<std::span<const std::uint8_t>>{WordXmlBytes::AsBytes(xml)}, {}, true, "part", false);
  };
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const std::string rebound = "<w:p" + filler + " xmlns:w=\"urn:foreign\"><w:t>foreign</w:t></w:p>";
    const std::string xml = "<w:body xmlns:w=\"" + main + "\">" + rebound + "<w:p><w:t>ours</w:t></w:p></w:body>";
    const std::string filtered = Filtered(xml, piece);
    EXPECT_NE(filtered.find(" xmlns:w=\"" + dropped + "\"><w:t>foreign"), std::string::npos) << filtered.substr(0, 100);
    // The binding ends with its element; a prefix the outside binds to a foreign namespace needs none.
    EXPECT_NE(filtered.find("</w:p><w:p><w:t>ours"), std::string::npos);
    EXPECT_EQ(Filtered("<r xmlns:q=\"urn:q\"><q:p" + filler + " xmlns:q=\"urn:other\"/></r>", piece),
              "<r xmlns:q=\"urn:q\"><q:p" + filler + " /></r>");
  }
  const auto doc = first_child("<w:body xmlns:w=\"" + main + "\"><w:p" + filler +
                               " xmlns:w=\"urn:foreign\"><w:t>foreign</w:t></w:p></w:body>");
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_EQ(doc.Root()->NamespaceUri(), dropped);
  EXPECT_EQ(doc.Root()->FirstElement(main, "t"), nullptr);
  const auto odt =
      first_child("<office:text xmlns=\"" + text + "\"><p" + filler + " xmlns=\"urn:foreign\">x</p></office:text>");
  ASSERT_NE(odt.Root(), nullptr);
  EXPECT_EQ(odt.Root()->NamespaceUri(), dropped);
  // With no room left for declarations, the tag is one the parser refuses.
  std::string read;
  for (std::size_t i = 0; i < WordXmlAttributeBound::kMaxKeptDeclarations; ++i)
    read += " xmlns:r" + std::to_string(i) + "=\"http://www.w3.org/" + std::to_string(i) + "\"";
  const std::string full = "<w:body xmlns:w=\"" + main + "\"><w:p" + read + " xmlns:w=\"urn:foreign\"/></w:body>";
  EXPECT_NE(Filtered(full, 4096).find(" xmlns:w=\"" + dropped + "\" xmlns:w=\"" + dropped + "\""), std::string::npos);
  EXPECT_THROW(first_child(full), WordXmlMalformedError);
  // The byte-level scope reads the same.
  WordXmlNamespaceScope scope([&](std::string_view uri) -> std::uint8_t { return uri == main ? 1 : 0; });
  ASSERT_TRUE(scope.ReadDeclarations(WordXmlBytes::AsBytes(" xmlns:w=\"" + main + "\""), 1));
  ASSERT_TRUE(scope.ReadDeclarations(WordXmlBytes::AsBytes(filler + " xmlns:w=\"urn:foreign\""), 2));
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("w")), 0);
  scope.Pop(2);
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("w")), 1);
}

TEST(WordXmlAttributeBoundTest, APartWhoseRootDeclaresThousandsOfPrefixesReadsAtOnce) {
  // The parser meets 256 of the 30,000 declarations, and every one of a namespace the viewer reads.
  std::string xml = "<w:styles";
  for (int i = 0; i < 30000; ++i) xml += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  xml += " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:style w:styleId=\"A\"/>"
         "<p29999:other/></w:styles>";
  const auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError(
      [&] { return std::make_unique<ByteReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end())); });
  ASSERT_TRUE(doc);
  const WordXmlElement* style =
      doc->Root()->FirstElement("http://schemas.openxmlformats.org/wordprocessingml/2006/main", "style");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->AttributeValue("http://schemas.openxmlformats.org/wordprocessingml/2006/main", "styleId"), "A");
}

TEST(WordXmlAttributeBoundTest, WhatPassesAsItIsIsHandedOnWithoutACopy) {
  const std::string input = "<r a=\"1\"><!-- c --><p>text &amp; more</p><?pi x?></r>";
  WordXmlAttributeBound bound;
  std::vector<std::span<const std::uint8_t>> pieces;
  bound.Filter(WordXmlBytes::AsBytes(input), [&](std::span<const std::uint8_t> piece) { pieces.push_back(piece); });
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data(), reinterpret_cast<const std::uint8_t*>(input.data()));
  EXPECT_EQ(pieces[0].size(), input.size());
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
