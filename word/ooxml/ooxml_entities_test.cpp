/*
 * Feeds small hand-written parts to ExpandInternalEntities and compares the whole text that comes
 * back, so a change outside the references fails too. One test fixes which references are
 * replaced, the other where expansion stops.
 */
#include "word/ooxml/ooxml_entities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::word::ooxml {
namespace {

// Returns none when expansion is refused, so that a refusal differs from an empty part.
std::optional<std::string> Expand(std::string_view xml, std::size_t limit = kMaxEntityExpansion) {
  std::vector<std::uint8_t> part(xml.begin(), xml.end());
  if (!ExpandInternalEntities(part, limit)) return std::nullopt;
  return std::string(part.begin(), part.end());
}

TEST(OoxmlEntities, ExpandsInternalGeneralEntitiesOnly) {
  const std::string dtd =
      "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE r [<!ENTITY a \"x&b;\"><!ENTITY b '<i/>'>"
      "<!ENTITY a \"second\"><!ENTITY % p \"pe\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">"
      "<!ELEMENT r ANY><!-- <!ENTITY c \"no\"> -->]>";
  // The first declaration of a name wins, so a gives x&b; and then x<i/>, never "second". c is
  // declared only inside a comment and therefore stays a reference.
  EXPECT_EQ(Expand(dtd + "<r v=\"&a;\">&a;&lt;&ext;&c;&#65;<!-- &a; --><![CDATA[&a;]]><?pi &a;?></r>"),
            dtd + "<r v=\"x<i/>\">x<i/>&lt;&ext;&c;&#65;<!-- &a; --><![CDATA[&a;]]><?pi &a;?></r>");
  for (std::string_view plain : {"<r>&a;</r>", "<!DOCTYPE r><r>&a;</r>", "<!DOCTYPE r SYSTEM \"x.dtd\"><r/>", ""})
    EXPECT_EQ(Expand(plain), std::string(plain));
}

TEST(OoxmlEntities, ExpansionIsBounded) {
  // Two references of five characters make exactly 10, which the limit still allows; a third makes
  // 15.
  EXPECT_EQ(Expand("<!DOCTYPE r [<!ENTITY e \"12345\">]><r>&e;&e;</r>", 10),
            "<!DOCTYPE r [<!ENTITY e \"12345\">]><r>1234512345</r>");
  EXPECT_EQ(Expand("<!DOCTYPE r [<!ENTITY e \"12345\">]><r>&e;&e;&e;</r>", 10), std::nullopt);
  EXPECT_EQ(Expand("<!DOCTYPE r [<!ENTITY e \"&f;\"><!ENTITY f \"&e;\">]><r>&e;</r>"), std::nullopt);
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
  // Swaps each filler of ten ampersands for ten references to the level below.
  for (int i = 1; i < 10; ++i) {
    std::string refs;
    for (int j = 0; j < 10; ++j) refs += "&l" + std::to_string(i - 1) + ";";
    std::string from = "<!ENTITY l" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
    laughs.replace(laughs.find(from), from.size(), "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">");
  }
  laughs += "]><r>&l9;</r>";
  EXPECT_EQ(Expand(laughs), std::nullopt);  // three billion characters
}

}  // namespace
}  // namespace orv::word::ooxml
