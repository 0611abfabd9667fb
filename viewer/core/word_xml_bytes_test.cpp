/*
 * Checks the byte routines on small literal inputs, then the namespace scope that resolves
 * prefixes to small numeric codes. The scope tests share one classifier, which turns a few made-up
 * URIs into codes, so a result shows which declaration was in force. They run as a sequence on one
 * scope object: each step relies on the declarations and pops before it.
 */
#include "viewer/core/word_xml_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_xml_namespace_scope.h"

namespace orv::viewer {
namespace {

using B = WordXmlBytes;

// The refused cases lie just past a limit or break the form: 57343 is 0xDFFF, the last surrogate,
// 1114112 is 0x110000, and "#12a" has a hexadecimal digit without the "x". The twenty-digit number
// must be refused before the sum can wrap round to an accepted value.
TEST(WordXmlBytesTest, TryDecodeEntityAcceptsReferencesUpToTheLastCodePoint) {
  const struct {
    std::string name;
    bool ok;
    char32_t value;
  } cases[] = {
      {"#65", true, 'A'},        {"#x41", true, 'A'},      {"#x10FFFF", true, 0x10FFFF}, {"#xfF", true, 0xFF},
      {"#0", true, 0},           {"amp", true, '&'},       {"lt", true, '<'},            {"gt", true, '>'},
      {"quot", true, '"'},       {"apos", true, '\''},     {"#X41", false, 0},           {"#", false, 0},
      {"#x", false, 0},          {"#xD800", false, 0},     {"#57343", false, 0},         {"#x110000", false, 0},
      {"#1114112", false, 0},    {"nbsp", false, 0},       {"AMP", false, 0},            {"", false, 0},
      {"#12a", false, 0},        {"#x4g", false, 0},       {"#99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0xFFFF;
    EXPECT_EQ(B::TryDecodeEntity(B::AsBytes(c.name), cp), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(cp, c.value) << c.name;
    }
  }
}

TEST(WordXmlBytesTest, TagEndSkipsQuotedValuesAndReportsQuotes) {
  // Starts as true so that the first call has to reset it.
  bool quoted = true;
  const std::string plain = "x<w:p>";
  EXPECT_EQ(B::TagEnd(B::AsBytes(plain), 1, quoted), 5);
  EXPECT_FALSE(quoted);

  const std::string tag = "<w:t a=\"1>2\" b='>'>text";
  // The ">" at 9 and at 16 are inside quotes, so the tag ends at 18.
  EXPECT_EQ(B::TagEnd(B::AsBytes(tag), 0, quoted), 18);
  EXPECT_TRUE(quoted);

  EXPECT_EQ(B::TagEnd(B::AsBytes(std::string("<w:t a=\"1>")), 0, quoted), -1);  // quote never closed
  EXPECT_EQ(B::TagEnd(B::AsBytes(std::string("<w:t")), 0, quoted), -1);
  // Starting at the end of the bytes finds nothing, even though a ">" stands just before.
  EXPECT_EQ(B::TagEnd(B::AsBytes(std::string("<a>")), 3, quoted), -1);
}

TEST(WordXmlBytesTest, NamesSplitAndCompareAsBytes) {
  const auto [prefix, local] = B::PrefixOf(B::AsBytes("w:p:x"));
  EXPECT_EQ(B::AsText(prefix), "w");
  // Only the first colon splits; the second stays in the local name.
  EXPECT_EQ(B::AsText(local), "p:x");
  const auto [none, whole] = B::PrefixOf(B::AsBytes("body"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(B::AsText(whole), "body");

  EXPECT_TRUE(B::Is(B::AsBytes("tbl"), "tbl"));
  EXPECT_FALSE(B::Is(B::AsBytes("tb"), "tbl"));
  EXPECT_FALSE(B::Is(B::AsBytes("tbL"), "tbl"));

  EXPECT_TRUE(B::IsNameEnd('/') && B::IsNameEnd('>') && B::IsNameEnd('\r') && !B::IsNameEnd('='));
  EXPECT_TRUE(B::IsSpace('\t') && !B::IsSpace('\v') && !B::IsSpace('/'));
}

TEST(WordXmlBytesTest, DecodeAttributeResolvesReferencesOnlyWhereThereAreAny) {
  // Without "&" the bytes come back as they are: no normalisation of white space.
  EXPECT_EQ(B::DecodeAttribute(B::AsBytes("a\tb\n c")), "a\tb\n c");
  // Without an "&" the parser is not called, so a raw "<" passes here, while the last case below
  // throws for one.
  EXPECT_EQ(B::DecodeAttribute(B::AsBytes("\"q\" <x")), "\"q\" <x");
  EXPECT_EQ(B::DecodeAttribute(B::AsBytes("ab\xFF")), "ab\xEF\xBF\xBD");
  // With it, the parser decides, normalisation included.
  EXPECT_EQ(B::DecodeAttribute(B::AsBytes("R&amp;D &#x5D0;&#1489; \"x\"")), "R&D \u05D0\u05D1 \"x\"");
  // The raw tab becomes a space through normalisation, but the tab written as a character
  // reference survives.
  EXPECT_EQ(B::DecodeAttribute(B::AsBytes("a&amp;\tb&#9;")), "a& b\t");
  EXPECT_THROW(B::DecodeAttribute(B::AsBytes("&nbsp;")), base::XmlError);
  EXPECT_THROW(B::DecodeAttribute(B::AsBytes("&amp;<")), base::XmlError);
}

TEST(WordXmlBytesTest, RootElementNameIsTheQualifiedNameAsWritten) {
  EXPECT_EQ(B::RootElementName("<w:document xmlns:w=\"u\" mc:Ignorable=\"w14\">"), "w:document");
  EXPECT_EQ(B::RootElementName("<office:document-content\txmlns:office=\"u\">"), "office:document-content");
  EXPECT_EQ(B::RootElementName("w:numbering/>"), "w:numbering");
  EXPECT_EQ(B::RootElementName("<root>"), "root");
  EXPECT_EQ(B::RootElementName("plain"), "plain");
  EXPECT_EQ(B::RootElementName(""), "");
}

// Code 0 stands for an unknown URI, and the scope gives the same 0 for a prefix that is not
// declared. The third URI holds an "&", so it matches only if the declaration's reference was
// decoded first.
std::uint8_t Classify(std::string_view uri) {
  if (uri == "urn:w") return 1;
  if (uri == "urn:w-inner") return 2;
  if (uri == "urn:r&d") return 3;
  return 0;
}

// The numbers passed with the declarations are depths: popping a depth brings back what was in
// force before it.
TEST(WordXmlNamespaceScopeTest, InnerDeclarationsShadowTheRootUntilTheirElementCloses) {
  WordXmlNamespaceScope scope(
      Classify, "<w:document xmlns=\"urn:w\" xmlns:w='urn:w' xmlns:x=\"urn:other\" xmlns:y=\"urn:r&amp;d\">");
  EXPECT_EQ(scope.Resolve(B::AsBytes("w")), 1);
  EXPECT_EQ(scope.Resolve(B::AsBytes("")), 1);
  EXPECT_EQ(scope.Resolve(B::AsBytes("x")), 0);
  EXPECT_EQ(scope.Resolve(B::AsBytes("y")), 3);
  EXPECT_EQ(scope.Resolve(B::AsBytes("q")), 0);

  // xmlnsx is an ordinary attribute in spite of its beginning, and the trailing "/" of an empty
  // element does not make the read fail.
  EXPECT_TRUE(scope.ReadDeclarations(B::AsBytes(" w:val=\"1\" xmlns:w=\"urn:w-inner\" xmlnsx=\"urn:w\" /"), 3));
  EXPECT_EQ(scope.Resolve(B::AsBytes("w")), 2);
  // White space around "=" is accepted.
  EXPECT_TRUE(scope.ReadDeclarations(B::AsBytes("xmlns:q = 'urn:r&amp;d'"), 4));
  EXPECT_EQ(scope.Resolve(B::AsBytes("q")), 3);
  // Popping depth 4 drops q but leaves the w declared at depth 3.
  scope.Pop(4);
  EXPECT_EQ(scope.Resolve(B::AsBytes("q")), 0);
  EXPECT_EQ(scope.Resolve(B::AsBytes("w")), 2);
  scope.Pop(3);
  EXPECT_EQ(scope.Resolve(B::AsBytes("w")), 1);

  EXPECT_TRUE(scope.ReadDeclarations(B::AsBytes("xmlns=\"urn:w-inner\""), 1));
  EXPECT_EQ(scope.Resolve(B::AsBytes("")), 2);
  // Resetting removes the inner default namespace without a pop and leaves the root's declarations
  // in place.
  scope.ResetStack();
  EXPECT_EQ(scope.Resolve(B::AsBytes("")), 1);
}

// A malformed attribute list gives false, while an undefined reference in a declaration, or a
// malformed root tag, throws.
TEST(WordXmlNamespaceScopeTest, MalformedAttributesStopTheReadKeepingWhatCameBefore) {
  WordXmlNamespaceScope scope(Classify, "<root>");
  const char* bad[] = {"xmlns:a=\"urn:w\" b", "xmlns:a=\"urn:w\" b=", "xmlns:a=\"urn:w\" b=c",
                       "xmlns:a=\"urn:w\" b=\"open"};
  for (const char* attributes : bad) {
    // Clears the declaration of a left by the previous case, which could otherwise make the check
    // below pass.
    scope.ResetStack();
    EXPECT_FALSE(scope.ReadDeclarations(B::AsBytes(attributes), 1)) << attributes;
    EXPECT_EQ(scope.Resolve(B::AsBytes("a")), 1) << attributes;
  }
  EXPECT_TRUE(scope.ReadDeclarations(B::AsBytes(""), 1));
  EXPECT_THROW(scope.ReadDeclarations(B::AsBytes("xmlns:z=\"&bad;\""), 1), base::XmlError);
  EXPECT_THROW(WordXmlNamespaceScope(Classify, "<root a=>"), base::XmlError);
}

}  // namespace
}  // namespace orv::viewer
