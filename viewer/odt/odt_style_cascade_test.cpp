/*
 * Builds style cascades from small XML sections held as string literals and checks what their
 * lookups answer. Section wraps inner XML in an office: root with the namespace declarations and
 * loads it, AddSection files its entries in the tables, and the queries are then compared with
 * literal results; Names turns a chain of elements into comparable strings. Each test has its own
 * cascade, so no state passes between them, while within a test the order of AddSection calls
 * matters because later entries replace earlier ones. The last test also writes a cascade out as
 * text and loads that into a second one.
 */
#include "viewer/odt/odt_style_cascade.h"

#include <gtest/gtest.h>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/odt/odt_namespaces.h"
#include "testing/odt_package_builder.h"

namespace orv::viewer {
namespace {

// One section element (office:styles and the like) from its inner XML.
std::shared_ptr<const WordXmlDocument> Section(const std::string& inner, std::string_view name = "styles") {
  // Nothing is put between the element name and Declarations(), so that string has to bring its
  // own leading blank.
  const std::string xml = "<office:" + std::string(name) + testing::OdtPackageBuilder().Declarations() + ">" + inner +
                          "</office:" + std::string(name) + ">";
  // The span only views the bytes of xml, so the string has to stay alive until the element has
  // been loaded from the reader.
  auto reader = WordDocumentXml::CreateReader(
      std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), true, true);
  // The text starts directly with the root's start tag, so a single Read is enough before
  // LoadElement.
  reader.Read();
  return std::make_shared<const WordXmlDocument>(WordDocumentXml::LoadElement(reader));
}

// An element without style:name, as a default style is, shows up as "(default)", which lets the
// tests see its place in the chain as well as its presence.
std::vector<std::string> Names(const std::vector<const WordXmlElement*>& chain) {
  std::vector<std::string> names;
  for (const auto* e : chain)
    names.emplace_back(e->AttributeValue(odt_ns::kStyle, "name").value_or("(default)"));
  return names;
}

TEST(OdtStyleCascadeTest, ChainsEndAtMissingParentsAndCycles) {
  OdtStyleCascade cascade;
  cascade.AddSection(Section(
      "<style:default-style style:family=\"paragraph\"/>"
      "<style:default-style/>"
      "<style:style style:name=\"Self\" style:family=\"paragraph\" style:parent-style-name=\"Self\"/>"
      "<style:style style:name=\"A\" style:family=\"paragraph\" style:parent-style-name=\"B\"/>"
      "<style:style style:name=\"B\" style:family=\"paragraph\" style:parent-style-name=\"A\"/>"
      "<style:style style:name=\"Orphan\" style:family=\"paragraph\" style:parent-style-name=\"Gone\"/>"
      "<style:style style:name=\"Child\" style:family=\"paragraph\" style:parent-style-name=\"Orphan\" "
      "style:master-page-name=\"\"/>"
      "<style:style style:name=\"NoFamily\"/>"));
  using V = std::vector<std::string>;
  // The style names itself as parent, so the walk ends after one step and lists it once.
  EXPECT_EQ(Names(cascade.Chain("paragraph", "Self", true)), (V{"(default)", "Self"}));
  // From A the walk goes to B, whose parent A has already been taken. The result is turned round
  // so that the most general comes first: default, B, A.
  EXPECT_EQ(Names(cascade.Chain("paragraph", "A", true)), (V{"(default)", "B", "A"}));
  // "Gone" is not in the table; the chain ends there but keeps the style that referred to it.
  EXPECT_EQ(Names(cascade.Chain("paragraph", "Orphan", true)), (V{"(default)", "Orphan"}));
  EXPECT_EQ(Names(cascade.Chain("paragraph", "Child", false)), (V{"Orphan", "Child"}));
  // The family is part of the key, so the paragraph style A is not found under "text", and with no
  // default text style the chain is empty.
  EXPECT_EQ(Names(cascade.Chain("text", "A", true)), V{});
  // Without a style name the default style still applies alone.
  EXPECT_EQ(Names(cascade.Chain("paragraph", std::nullopt, true)), (V{"(default)"}));
  // An entry without style:family is left out altogether, not filed under an empty family; the
  // same goes for the default style below.
  EXPECT_EQ(cascade.StyleElement("", "NoFamily"), nullptr);
  EXPECT_EQ(cascade.DefaultStyle(""), nullptr);
}

TEST(OdtStyleCascadeTest, TablesTakeTheLastSectionAndNotesConfigurations) {
  OdtStyleCascade cascade;
  cascade.AddSection(Section(
      "<style:font-face style:name=\"Times\" svg:font-family=\"'Times New Roman'\"/>"
      "<style:style style:name=\"P1\" style:family=\"paragraph\" style:master-page-name=\"First\"/>"
      "<draw:gradient draw:name=\"g\" draw:angle=\"30\"/><draw:hatch draw:name=\"g\"/><draw:other draw:name=\"o\"/>"
      "<text:list-style style:name=\"L\"><text:list-level-style-bullet text:level=\"1\" text:bullet-char=\"*\"/>"
      "</text:list-style>"
      "<text:notes-configuration style:num-format=\"i\" text:start-value=\" 0 \"/>"
      "<text:notes-configuration text:note-class=\"endnote\" style:num-prefix=\"[\" text:start-value=\"x\"/>",
      "font-face-decls"));
  // P1 comes a second time, now without a master page. P2 stands before its parent P0, so parents
  // have to be found whatever the order of declaration.
  cascade.AddSection(Section("<style:style style:name=\"P1\" style:family=\"paragraph\"/>"
                             "<style:style style:name=\"P2\" style:family=\"paragraph\" "
                             "style:parent-style-name=\"P0\"/>"
                             "<style:style style:name=\"P0\" style:family=\"paragraph\" "
                             "style:master-page-name=\"Base\"/>",
                             "automatic-styles"));
  // The quotes inside the attribute value are trimmed off.
  EXPECT_EQ(cascade.FontFamily("Times"), "Times New Roman");
  // The later P1 replaces the earlier one whole; attributes are not merged, so "First" is gone.
  EXPECT_EQ(cascade.StyleElement("paragraph", "P1")->AttributeValue(odt_ns::kStyle, "master-page-name"),
            std::nullopt);
  // P2 states no master page itself, so the answer comes from its parent P0.
  EXPECT_EQ(cascade.MasterPageNameOf("paragraph", "P2"), "Base");
  EXPECT_EQ(cascade.MasterPageNameOf("paragraph", "P1"), std::nullopt);
  // The gradient and the hatch are both named "g" and do not replace each other, since the kind is
  // part of the key.
  EXPECT_EQ(cascade.DrawingStyle("gradient", "g")->AttributeValue(
                "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", "angle"),
            "30");
  EXPECT_NE(cascade.DrawingStyle("hatch", "g"), nullptr);
  // A draw:name alone is not enough: an element of an unknown kind is not stored.
  EXPECT_EQ(cascade.DrawingStyle("other", "o"), nullptr);
  ASSERT_NE(cascade.ListStyle("L"), nullptr);
  // LevelAt counts from 0, whereas text:level counts from 1.
  EXPECT_EQ(cascade.ListStyle("L")->LevelAt(0).BulletChar, "*");
  cascade.AddListStyle("L", OdtListStyle());
  EXPECT_FALSE(cascade.ListStyle("L")->LevelAt(0).IsBullet);
  // A configuration without text:note-class goes to the footnotes.
  EXPECT_EQ(cascade.NotesConfiguration(0).NumFormat, "i");
  EXPECT_EQ(cascade.NotesConfiguration(0).StartValue, 0);
  // The unreadable start value "x" does not keep the rest of the endnote configuration from being
  // taken in, and the format it does not state stays at "1".
  EXPECT_EQ(cascade.NotesConfiguration(1).NumPrefix, "[");
  EXPECT_EQ(cascade.NotesConfiguration(1).NumFormat, "1");
  EXPECT_EQ(cascade.Sections().size(), 2u);
  // No section here sets a page layout, so this is the built-in width: 9360 twips, or 6.5 inches
  // at 1440 twips each.
  EXPECT_EQ(cascade.PageSetup.DefaultTextWidth, 9360);
  EXPECT_EQ(OdtStyleCascade::QualifiedName(odt_ns::kFo, "margin-left"), "fo:margin-left");
  EXPECT_EQ(OdtStyleCascade::QualifiedName("urn:other", "x"), "?:x");
}

TEST(OdtStyleCascadeTest, AChainTakesTheStyleAndItsNearestAncestorsUpToTheBound) {
  // 1,000 styles, each the parent of the one before.
  std::string styles = "<style:default-style style:family=\"paragraph\"/>";
  for (int i = 0; i < 1000; ++i)
    styles += "<style:style style:name=\"s" + std::to_string(i) + "\" style:family=\"paragraph\" "
              "style:parent-style-name=\"s" + std::to_string(i + 1) + "\"/>";
  OdtStyleCascade cascade;
  cascade.AddSection(Section(styles));
  const auto names = Names(cascade.Chain("paragraph", "s0", true));
  // The default style is not counted in the bound: 32 styles and the default give 33 entries. An
  // assertion that stops the test is needed, as the lines below index into the vector.
  ASSERT_EQ(names.size(), OdtStyleCascade::kMaxChain + 1);
  EXPECT_EQ(names.front(), "(default)");
  // The walk takes s0 to s31 and drops the more distant ancestors, so s31 is the most general
  // style left.
  EXPECT_EQ(names[1], "s" + std::to_string(OdtStyleCascade::kMaxChain - 1));
  EXPECT_EQ(names.back(), "s0");
}

TEST(OdtStyleCascadeTest, GraphicPropertiesAreInheritedForAtMost64Styles) {
  std::string chain;
  // Only g5, five steps above g0, has the fill.
  for (int i = 0; i < 6; ++i)
    chain += "<style:style style:family=\"graphic\" style:name=\"g" + std::to_string(i) + "\"" +
             (i < 5 ? " style:parent-style-name=\"g" + std::to_string(i + 1) + "\"" : std::string()) + ">" +
             (i == 5 ? "<style:graphic-properties draw:fill=\"solid\"/>" : "") + "</style:style>";
  // 70 styles in a ring, none with the attribute.
  for (int i = 0; i < 70; ++i)
    chain += "<style:style style:family=\"graphic\" style:name=\"r" + std::to_string(i) +
             "\" style:parent-style-name=\"r" + std::to_string((i + 1) % 70) + "\"/>";
  chain += "<style:default-style style:family=\"graphic\"><style:graphic-properties draw:fill=\"none\" "
           "draw:stroke=\"dash\"/></style:default-style>";
  OdtStyleCascade cascade;
  cascade.AddSection(Section(chain));
  constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
  // An inherited value wins over the default style's "none".
  EXPECT_EQ(cascade.GraphicProperty("g0", kDraw, "fill"), "solid");
  // The ring is longer than the 64 styles searched, so the search gives up before coming round to
  // r0 and falls back to the default style.
  EXPECT_EQ(cascade.GraphicProperty("r0", kDraw, "fill"), "none");
  // The fallback works per attribute: g5 has graphic properties but no stroke, so only the stroke
  // comes from the default.
  EXPECT_EQ(cascade.GraphicProperty("g0", kDraw, "stroke"), "dash");
  // The drawing shapes read the same properties by prefixed name.
  const OdtShapeStyleSource& shapes = cascade;
  EXPECT_EQ(shapes.GraphicProperty("r0", "draw:fill"), "none");
  EXPECT_EQ(shapes.GraphicProperty("g0", "draw:stroke"), "dash");
  EXPECT_FALSE(shapes.GraphicProperty("g0", "xx:stroke"));
  EXPECT_FALSE(shapes.GraphicProperty("g0", "stroke"));
  EXPECT_EQ(cascade.GraphicProperty(std::nullopt, kDraw, "fill"), "none");
  EXPECT_EQ(cascade.GraphicProperty("g0", kDraw, "missing"), std::nullopt);
}

TEST(OdtStyleCascadeTest, RenderingCopiesKeepWhatRenderingReads) {
  OdtStyleCascade cascade;
  cascade.AddSection(Section(
      "<style:font-face style:name=\"F\" svg:font-family=\"David\" style:font-pitch=\"variable\"/>"
      "<style:font-face style:name=\"T\" svg:font-family=\"'Type Face'\" style:font-pitch=\"fixed\"/>",
      "font-face-decls"));
  // Holds both attributes that the copies keep and ones they drop, such as style:class, fo:orphans
  // and fo:hyphenate. The cell properties have nothing but a dropped attribute, so the whole
  // element should go.
  cascade.AddSection(Section(
      "<style:style style:name=\"P&amp;1\" style:family=\"paragraph\" style:parent-style-name=\"Base\" "
      "style:list-style-name=\"L\" style:master-page-name=\"M\" style:class=\"text\">"
      "<style:paragraph-properties fo:margin-left=\"1cm\" fo:orphans=\"2\"><style:tab-stops/>"
      "</style:paragraph-properties><style:text-properties style:font-name=\"F\" fo:hyphenate=\"false\"/>"
      "<style:table-cell-properties fo:wrap-option=\"wrap\"/>"
      "<style:graphic-properties draw:fill=\"solid\" loext:x=\"1\"/></style:style>"
      "<style:default-style style:family=\"table\"><style:table-properties table:align=\"left\" "
      "fo:margin-left=\"0in\"/></style:default-style>"
      "<draw:gradient draw:name=\"G\" draw:angle=\"30\"><x>t &lt;</x></draw:gradient>"
      "<text:list-style style:name=\"L\"/><text:notes-configuration text:note-class=\"footnote\"/>",
      "automatic-styles"));
  const auto copies = cascade.SectionElementsForRendering();
  ASSERT_EQ(copies.size(), 2u);
  const auto texts = cascade.SectionsForRendering();
  ASSERT_EQ(texts.size(), 2u);

  // A cascade rebuilt from the texts answers the formatting questions alike.
  OdtStyleCascade rebuilt;
  for (const std::string& text : texts) {
    auto reader = WordDocumentXml::CreateReader(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false, true);
    reader.Read();
    rebuilt.AddSection(std::make_shared<const WordXmlDocument>(WordDocumentXml::LoadElement(reader)));
  }
  EXPECT_EQ(rebuilt.FontFamily("F"), "David");
  // The kind is looked up by the unquoted family, not by the face name "T", and can only be right
  // if style:font-pitch survives in the written text.
  EXPECT_EQ(rebuilt.GenericFonts().Of("Type Face"), WordGenericFont::Monospace);
  // The ampersand has to be escaped again on writing, or the text would not parse and the name
  // would not match.
  const WordXmlElement* style = rebuilt.StyleElement("paragraph", "P&1");
  ASSERT_NE(style, nullptr);
  std::vector<std::string> attributes;
  for (const auto& a : style->Attributes()) attributes.push_back(OdtStyleCascade::QualifiedName(a.namespaceUri, a.localName));
  for (const WordXmlElement& child : style->Elements()) {
    attributes.push_back(OdtStyleCascade::QualifiedName(child.NamespaceUri(), child.LocalName()));
    // Of the properties' children only a paragraph's tab stops are kept, whole.
    if (child.LocalName() == "paragraph-properties") {
      ASSERT_NE(child.FirstElement(), nullptr);
      EXPECT_EQ(child.FirstElement()->LocalName(), "tab-stops");
    } else {
      EXPECT_EQ(child.FirstElement(), nullptr);
    }
    // The leading blank tells attributes of a properties element from those of the style in the
    // flat list, which is compared in document order.
    for (const auto& a : child.Attributes())
      attributes.push_back(" " + OdtStyleCascade::QualifiedName(a.namespaceUri, a.localName) + "=" + a.value);
  }
  // The attribute from a foreign namespace is kept because graphic properties are copied whole; it
  // prints as "?" since QualifiedName does not know its namespace.
  EXPECT_EQ(attributes, (std::vector<std::string>{"style:name", "style:family", "style:parent-style-name",
                                                  "style:list-style-name", "style:paragraph-properties",
                                                  " fo:margin-left=1cm", "style:text-properties",
                                                  " style:font-name=F", "style:graphic-properties",
                                                  " draw:fill=solid", " ?:x=1"}));
  ASSERT_NE(rebuilt.DefaultStyle("table"), nullptr);
  EXPECT_EQ(rebuilt.DefaultStyle("table")->FirstElement()->Attributes().size(), 2u);
  const WordXmlElement* gradient = rebuilt.DrawingStyle("gradient", "G");
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->AttributeValue(
                "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", "angle"), "30");
  // Drawing styles keep even foreign child elements and their text, with "<" escaped on writing
  // and read back.
  EXPECT_EQ(gradient->Value(), "t <");
  // A cascade rebuilt from the texts has no list styles until they are added separately, for
  // instance with AddListStyle.
  EXPECT_EQ(rebuilt.ListStyle("L"), nullptr);
  EXPECT_EQ(rebuilt.MasterPageNameOf("paragraph", "P&1"), std::nullopt);
  // One declaration per namespace, on the root only.
  EXPECT_EQ(texts[1].find("xmlns:", texts[1].find('>')), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
