/*
 * Checks that start tags are read as written, and that the copies made from them still bind the
 * prefixes blocks use. Expected tags are compared as whole strings, so the order of declarations,
 * the kind of quotes and the spacing count too. The reduced copy is also put in front of real
 * blocks and run through WordXmlReader, to show that it serves as a wrapper. The last test gives a
 * root tag to WordXmlNamespaceScope and looks prefixes up by their bytes.
 */
#include "viewer/core/word_xml_start_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_namespace_scope.h"
#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {
namespace {

TEST(WordXmlStartTagTest, ReadsNameDeclarationsAndAttributesInOrder) {
  // Mixes the forms that must be accepted: white space before the tag, spaces around "=", both
  // kinds of quotes, an entity in a namespace, and declarations between attributes. Declarations
  // and attributes go to separate lists, each in written order, so x:b is attribute 1 although
  // three declarations stand around it.
  const WordXmlStartTag tag(
      "\n <o:root xmlns:o=\"urn:office\" a=\"1\"\n xmlns:x = 'urn:r&amp;d' xmlns=\"urn:d\" "
      "x:b='2' xml:space=\"preserve\"/>");
  EXPECT_EQ(tag.Name(), "o:root");
  ASSERT_EQ(tag.Declarations().size(), 3u);
  EXPECT_EQ(tag.Declarations()[0].Prefix, "o");
  EXPECT_EQ(tag.Declarations()[1].Uri, "urn:r&d");
  EXPECT_EQ(tag.Declarations()[1].Written, "'urn:r&amp;d'");
  EXPECT_EQ(tag.Declarations()[2].Prefix, "");
  ASSERT_EQ(tag.Attributes().size(), 3u);
  EXPECT_EQ(tag.Attributes()[1].Name, "x:b");

  EXPECT_EQ(tag.NamespaceOf("x"), "urn:r&d");
  EXPECT_EQ(tag.NamespaceOf(""), "urn:d");
  EXPECT_EQ(tag.NamespaceOf("xml"), WordXmlReader::kXmlNamespace);
  EXPECT_FALSE(tag.NamespaceOf("q"));
  // Attributes by namespace, whatever their prefix; an unprefixed one is in no namespace.
  EXPECT_EQ(tag.AttributeValue("urn:r&d", "b"), "2");
  EXPECT_EQ(tag.AttributeValue("", "a"), "1");
  // The default namespace urn:d does not reach the unprefixed attribute.
  EXPECT_FALSE(tag.AttributeValue("urn:d", "a"));
  EXPECT_EQ(tag.AttributeValue(WordXmlReader::kXmlNamespace, "space"), "preserve");

  EXPECT_EQ(WordXmlStartTag("").Name(), "");
  EXPECT_TRUE(WordXmlStartTag("<plain>").Declarations().empty());
}

TEST(WordXmlStartTagTest, MalformedTagsAreXmlErrorsAndTolerantReadsKeepWhatCameBefore) {
  // Each tag breaks one rule. The one with &bad; is well formed as to quotes and spaces and fails
  // only when the namespace value is decoded.
  const char* bad[] = {"<root a=>", "<root a>", "<root a=\"1\"b=\"2\">", "<root a=\"open>", "<root a=1>",
                       "<root a=\"1\" a=\"2\">", "<root a=\"<\">", "<root xmlns:=\"urn:x\">", "<root",
                       "<root xmlns:z=\"&bad;\">", "< root>", "text"};
  for (const char* tag : bad) EXPECT_THROW(WordXmlStartTag{tag}, base::XmlError) << tag;

  // The fault is c, which has no value. The declarations of a and b were stored before it, and
  // that of d is never reached.
  const WordXmlStartTag partial =
      WordXmlStartTag::Tolerant("<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" c xmlns:d=\"urn:d\">");
  EXPECT_EQ(partial.Name(), "r");
  ASSERT_EQ(partial.Declarations().size(), 2u);
  EXPECT_EQ(partial.Declarations()[1].Uri, "urn:b");
}

// Looks only at the namespace, so it accepts every prefix bound to urn:a, the default one
// included.
bool ReadsA(std::string_view, std::string_view uri) { return uri == "urn:a"; }

TEST(WordXmlStartTagTest, ReducedCopyKeepsWhatBlocksAreReadInAndParses) {
  // Both attributes stand before the declarations here. In the copy mc:Ignorable is gone and
  // xml:space comes after the declarations.
  std::string root = "<x:doc mc:Ignorable=\"p1\" xml:space=\"preserve\" xmlns:x=\"urn:root\"";
  // Thousands of declarations no reader names (the first of them kept as a real root's are), and more prefixes
  // of a read namespace than any part needs.
  for (int i = 0; i < 30000; ++i) root += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  // All twelve come after the first 64 declarations, so only the filter and the limit of 8 decide
  // on them: a0 to a7 stay, a8 to a11 go.
  for (int i = 0; i < 12; ++i) root += " xmlns:a" + std::to_string(i) + "=\"urn:a\"";
  root += ">";
  const std::string reduced = WordXmlStartTag(root).Reduced(&ReadsA);
  std::string expected = "<x:doc xmlns:x=\"urn:root\"";
  // One less than the limit, because xmlns:x takes the first of the 64 places; p0 to p62 fill the
  // other 63.
  for (std::size_t i = 0; i + 1 < WordXmlStartTag::kKeptDeclarations; ++i)
    expected += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  for (std::size_t i = 0; i < WordXmlStartTag::kMaxPrefixesPerNamespace; ++i)
    expected += " xmlns:a" + std::to_string(i) + "=\"urn:a\"";
  expected += " xml:space=\"preserve\">";
  EXPECT_EQ(reduced, expected);

  // Blocks read in the copy as in the original: names resolved, white space kept.
  const std::string blocks = "<a0:p> <a7:t>text</a7:t></a0:p>";
  WordXmlReaderSettings settings;
  settings.fragment = true;
  settings.tolerant = true;
  // The reader gets three pieces as one input: the reduced tag, the blocks and an end tag written
  // by hand, since the copy is only a start tag. The prefixes a0 and a7 are the first and the last
  // that the limit lets through.
  WordXmlReader reader({WordXmlBytes::AsBytes(reduced), WordXmlBytes::AsBytes(blocks),
                        WordXmlBytes::AsBytes("</x:doc>")},
                       settings);
  std::string seen;
  while (reader.Read()) {
    if (reader.NodeType() == WordXmlNodeType::Element) seen += std::string(reader.NamespaceUri()) + " ";
    if (reader.NodeType() == WordXmlNodeType::SignificantWhitespace) seen += "[space] ";
  }
  // urn:root does not appear, so the reader does not report the wrapping element itself.
  EXPECT_EQ(seen, "urn:a [space] urn:a ");
}

TEST(WordXmlStartTagTest, InnerDeclarationsJoinTheRootWhereTheyBindNewPrefixes) {
  const std::string root = "<r xmlns:a=\"urn:a\" other=\"1\"/>";
  const WordXmlStartTag tag(root);
  // Each declaration meets a different rule: a is already bound by the root and keeps its meaning
  // there, b and the default namespace are new and wanted, and c is new but refused by the filter.
  const WordXmlStartTag inner("<holder xmlns:a=\"urn:b\" xmlns:b='urn:a' xmlns:c=\"urn:c\" xmlns=\"urn:a\">");
  EXPECT_EQ(tag.WithDeclarationsOf(root, inner, &ReadsA),
            "<r xmlns:a=\"urn:a\" other=\"1\" xmlns:b='urn:a' xmlns=\"urn:a\"/>");
  // An empty result means there is nothing to add, not that the tag became empty.
  EXPECT_EQ(tag.WithDeclarationsOf(root, WordXmlStartTag("<holder xmlns:c=\"urn:c\">"), &ReadsA), "");
}

TEST(WordXmlStartTagTest, NamespaceScopeKeepsOnlyTheRootPrefixesOfInterestAndXml) {
  // The codes are this test's own: 1 and 2 tell the two namespaces of interest apart, and 0 is the
  // answer for the rest.
  const auto classify = [](std::string_view uri) -> std::uint8_t {
    if (uri == "urn:a") return 1;
    if (uri == WordXmlReader::kXmlNamespace) return 2;
    return 0;
  };
  const WordXmlNamespaceScope scope(classify, "<r xmlns:o=\"urn:other\" xmlns:a=\"urn:a\" xmlns:b=\"urn:a\">");
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("a")), 1);
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("b")), 1);
  // The root does declare o, but its namespace is classified as 0. The xml prefix below resolves
  // without being declared.
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("o")), 0);
  EXPECT_EQ(scope.Resolve(WordXmlBytes::AsBytes("xml")), 2);
}

}  // namespace
}  // namespace orv::viewer
