// DrawingML colours, fills and lines, preset patterns, preset and custom geometry, and the OfficeArt fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/sha256.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/docx_html/docx_preset_pattern.h"
#include "viewer/docx_html/docx_shape_geometry.h"
#include "viewer/docx_html/docx_shape_paint.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/officeart/word_officeart_shape_definitions.h"
#include "viewer/officeart/word_officeart_shape_types.h"
#include "viewer/docx_html/docx_drawing_test_support.h"

namespace orv::viewer {
namespace {

using drawing_test::Load;

// The colour markup is wrapped in a fill because Resolve takes the parent and looks for the colour
// among its children. Without a theme or placeholder, scheme colours have nothing to resolve
// against.
std::optional<DocxResolvedColor> Color(std::string_view inner, std::optional<std::string_view> placeholder = {},
                                       const DocxTheme* theme = nullptr) {
  const WordXmlDocument doc = Load("<solidFill>" + std::string(inner) + "</solidFill>");
  return DocxDrawingColor::Resolve(doc.Root(), theme, placeholder);
}

// An unresolved colour becomes the word "none", so the tables below can hold successes and
// failures in one string column.
std::string Css(std::string_view inner) {
  const auto color = Color(inner);
  return color ? color->Css : "none";
}

// The second argument of ParseDouble decides whether surrounding spaces are accepted: the padded
// -1.5e3 parses with true, while a single leading space is refused with false.
TEST(DocxDrawingNumbersTest, ParsesInvariantlyAndTruncatesSaturating) {
  EXPECT_EQ(DocxDrawingNumbers::ParseDouble(" -1.5e3 ", true), -1500);
  EXPECT_EQ(DocxDrawingNumbers::ParseDouble(" 1", false), std::nullopt);
  // Spaces are allowed for these, so it is the text itself that is refused: special values, 1e400
  // beyond the range of a double, hexadecimal, a comma, and text without digits.
  for (const char* bad : {"inf", "nan", "1e400", "0x10", "1,5", "", "-"}) {
    EXPECT_EQ(DocxDrawingNumbers::ParseDouble(bad, true), std::nullopt) << bad;
  }
  EXPECT_EQ(DocxDrawingNumbers::ParseInt32(" +42 "), 42);
  EXPECT_EQ(DocxDrawingNumbers::ParseInt32("50%"), std::nullopt);
  // One more than the largest 32-bit value gives no result, whereas Truncate below stops at the
  // limit.
  EXPECT_EQ(DocxDrawingNumbers::ParseInt32("2147483648"), std::nullopt);
  EXPECT_EQ(DocxDrawingNumbers::Truncate(-2.9), -2);
  // Converting an out-of-range double or NaN straight to an int is undefined in C++, so Truncate
  // has to settle these values itself: 1e12 becomes 2147483647 and NaN becomes 0.
  EXPECT_EQ(DocxDrawingNumbers::Truncate(1e12), 2147483647);
  EXPECT_EQ(DocxDrawingNumbers::Truncate(NAN), 0);
}

// After copying, a prefixed attribute is found by its local name with an empty namespace, and the
// two namespace declarations do not count as attributes, which is why one attribute remains.
TEST(DocxNamespaceFreeCopyTest, KeepsLocalNamesAndLeafText) {
  const std::string xml =
      R"(<a:root xmlns:a="urn:a" xmlns="urn:d" a:x="1"><a:leaf>text</a:leaf>between<b y="2"><c/></b></a:root>)";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  const auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
  const WordXmlDocument copy = DocxNamespaceFreeCopy::Of(*loaded->Root());
  const WordXmlElement& root = *copy.Root();
  EXPECT_EQ(root.LocalName(), "root");
  EXPECT_EQ(root.NamespaceUri(), "");
  ASSERT_EQ(root.Attributes().size(), 1u);
  EXPECT_EQ(root.AttributeValue({}, "x"), "1");
  EXPECT_EQ(DocxNamespaceFreeCopy::Child(&root, "leaf")->Value(), "text");
  EXPECT_EQ(root.Value(), "text");  // text between child elements dropped
  EXPECT_NE(DocxNamespaceFreeCopy::Child(DocxNamespaceFreeCopy::Child(&root, "b"), "c"), nullptr);

  // Depth that recursion could not take.
  WordXmlDocument tree = WordXmlDocument::WithRoot("e");
  WordXmlElement* at = const_cast<WordXmlElement*>(tree.Root());
  // AppendElement returns the new child, so each pass goes one level deeper. Both this tree and
  // its copy are also destroyed at the end of the test, so destruction has to cope with the same
  // depth.
  for (int i = 0; i < 100000; ++i) at = &tree.AppendElement(*at, "urn:x", "e", "p");
  const WordXmlDocument deep_copy = DocxNamespaceFreeCopy::Of(*tree.Root());
  EXPECT_EQ(deep_copy.Root()->LocalName(), "e");
}

// Channel values are in thousandths of a percent. An scrgbClr channel is linear light, so 50000 is
// encoded to about 0.735, and 0.735 times 255 gives 188, or BC, rather than 80. The spelling "50%"
// is not read as a number and leaves the channel at 0.
TEST(DocxDrawingColorTest, StartingColours) {
  struct Case {
    const char* inner;
    const char* css;
  } cases[] = {
      {R"(<srgbClr val="4472c4"/>)", "#4472C4"},
      {R"(<srgbClr val="FF000"/><prstClr val="red"/>)", "none"},  // the first colour child decides
      {R"(<srgbClr val="GG0000"/>)", "none"},
      {R"(<sysClr val="windowText" lastClr="000000"/>)", "#000000"},
      {R"(<sysClr val="window" lastClr="FFFF&quot;x"/>)", "none"},
      {R"(<sysClr val="window"/>)", "none"},
      {R"(<prstClr val="dkBlue"/>)", "#00008B"},
      {R"(<prstClr val="darkBlue"/>)", "none"},
      {R"(<prstClr val="DKBLUE"/>)", "none"},
      {R"(<prstClr val="dkSeaGreen"/>)", "#8FBC8B"},
      {R"(<prstClr val="ltGoldenrodYellow"/>)", "#FAFA78"},
      {R"(<prstClr val="medOrchid"/>)", "#BA55D3"},
      {R"(<prstClr/>)", "none"},
      {R"(<hslClr hue="0" sat="100000" lum="50000"/>)", "#FF0000"},
      {R"(<scrgbClr r="50000" g="50000" b="50000"/>)", "#BCBCBC"},
      {R"(<scrgbClr r="50%" g="50%" b="50%"/>)", "#000000"},
      {R"(<other/><schemeClr val="phClr"/>)", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Css(c.inner), c.css) << c.inner;
  // The placeholder is passed without a hash sign and the CSS form adds it.
  EXPECT_EQ(Color(R"(<schemeClr val="phClr"/>)", "4472C4")->Css, "#4472C4");
}

TEST(DocxDrawingColorTest, PresetTableHas140ShortNames) {
  // A few spot checks against CSS keywords; the whole table is generated (tools/gen_drawingml_preset_colors.py).
  EXPECT_EQ(DocxDrawingColor::PresetHex("aliceBlue"), "F0F8FF");
  // PresetHex returns bare digits. It knows the short forms such as lt and dk; the spelled-out
  // lightGray and the dkGrey spelling below are refused.
  EXPECT_EQ(DocxDrawingColor::PresetHex("ltSlateGray"), "778899");
  EXPECT_EQ(DocxDrawingColor::PresetHex("yellowGreen"), "9ACD32");
  EXPECT_EQ(DocxDrawingColor::PresetHex("lightGray"), std::nullopt);
  EXPECT_EQ(DocxDrawingColor::PresetHex("dkGrey"), std::nullopt);
}

// Lightness works on HSL: 4472C4 has lightness (196 + 68) / 510, about 0.518, and lumMod 75000
// brings it to 0.388, giving 2F5597. Shade and tint work on linear light: white shaded by half is
// 0.5, or BC, and tinting that by half gives 0.5 * 0.5 + 0.5 = 0.75, or E1. Hues count 60000 to a
// degree, so 7200000 is 120 degrees, green.
TEST(DocxDrawingColorTest, TransformsInDocumentOrder) {
  // Out-of-range settings such as tint 150000, hue 25000000 or lum 200000 leave the colour as it
  // was, while offsets that overshoot stop at the limit. The result of one step feeds the next as
  // a plain colour: red with lum 100000 turns white and loses its hue, so the lumOff of -50000
  // that follows gives grey 808080, not red.
  struct Case {
    const char* inner;
    const char* css;
  } cases[] = {
      {R"(<srgbClr val="4472C4"><lumMod val="75000"/></srgbClr>)", "#2F5597"},
      {R"(<srgbClr val="4472C4"><lumMod val="20000"/><lumOff val="80000"/></srgbClr>)", "#DAE3F3"},
      {R"(<srgbClr val="FFFFFF"><shade val="50000"/></srgbClr>)", "#BCBCBC"},
      {R"(<srgbClr val="000000"><tint val="50000"/></srgbClr>)", "#BCBCBC"},
      {R"(<srgbClr val="FFFFFF"><shade val="50000"/><tint val="50000"/></srgbClr>)", "#E1E1E1"},
      {R"(<srgbClr val="808080"><inv/></srgbClr>)", "#E6E6E6"},
      {R"(<srgbClr val="4472C4"><gray/></srgbClr>)", "#6C6C6C"},
      {R"(<srgbClr val="4472C4"><comp/></srgbClr>)", "#C49644"},
      {R"(<srgbClr val="4472C4"><tint val="150000"/></srgbClr>)", "#4472C4"},
      {R"(<srgbClr val="4472C4"><shade val="50%"/></srgbClr>)", "#4472C4"},
      {R"(<srgbClr val="FF0000"><hue val="25000000"/></srgbClr>)", "#FF0000"},
      {R"(<srgbClr val="FF0000"><hue val="7200000"/></srgbClr>)", "#00FF00"},
      {R"(<srgbClr val="FF0000"><hueOff val="14400000"/></srgbClr>)", "#0000FF"},
      {R"(<srgbClr val="FF0000"><hueMod val="200000"/></srgbClr>)", "#FF0000"},
      {R"(<srgbClr val="FF0000"><sat val="0"/></srgbClr>)", "#808080"},
      {R"(<srgbClr val="FF0000"><satMod val="50000"/></srgbClr>)", "#BF4040"},
      {R"(<srgbClr val="FF0000"><satOff val="-100000"/></srgbClr>)", "#808080"},
      {R"(<srgbClr val="FF0000"><lum val="100000"/><lumOff val="-50000"/></srgbClr>)", "#808080"},
      {R"(<srgbClr val="FF0000"><lum val="200000"/></srgbClr>)", "#FF0000"},
      {R"(<srgbClr val="000000"><red val="100000"/></srgbClr>)", "#FF0000"},
      {R"(<srgbClr val="000000"><green val="100000"/><blueOff val="50000"/></srgbClr>)", "#00FFBC"},
      {R"(<srgbClr val="FFFFFF"><redMod val="50000"/><greenMod val="0"/><blueOff val="-200000"/></srgbClr>)",
       "#BC0000"},
      {R"(<srgbClr val="808080"><gamma/></srgbClr>)", "#BCBCBC"},
      {R"(<srgbClr val="808080"><invGamma/></srgbClr>)", "#343434"},
      {R"(<srgbClr val="4472C4"><gamma/><invGamma/></srgbClr>)", "#4371C3"},  // integer steps lose a little
      {R"(<srgbClr val="4472C4"><lumMod val="75000"/><comp/></srgbClr>)", "#97712F"},
      {R"(<srgbClr val="4472C4"><comp/><lumMod val="75000"/></srgbClr>)", "#97712F"},
      {R"(<hslClr hue="0" sat="0" lum="100000"/>)", "#FFFFFF"},
      {R"(<hslClr hue="0" sat="100000" lum="0"/>)", "#000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Css(c.inner), c.css) << c.inner;
}

// Opacity stays between 0 and 1 whatever the markup asks for. A modifier multiplies what earlier
// children left, so alpha 80000 followed by alphaMod 50000 is 0.8 * 0.5 = 0.4.
TEST(DocxDrawingColorTest, AlphaLimits) {
  EXPECT_EQ(Color(R"(<srgbClr val="000000"><alpha val="50000"/></srgbClr>)")->Opacity, 0.5);
  EXPECT_EQ(Color(R"(<srgbClr val="000000"><alpha val="150000"/></srgbClr>)")->Opacity, 1.0);
  EXPECT_EQ(Color(R"(<srgbClr val="000000"><alphaOff val="-150000"/></srgbClr>)")->Opacity, 0.0);
  EXPECT_EQ(Color(R"(<srgbClr val="000000"><alpha val="80000"/><alphaMod val="50000"/></srgbClr>)")->Opacity, 0.4);
  EXPECT_EQ(Color(R"(<srgbClr val="000000"><alphaMod val="300000"/></srgbClr>)")->Opacity, 1.0);
}

TEST(DocxDrawingColorTest, SchemeColoursThroughTheTheme) {
  // The scheme defines just dk1 and accent1, which leaves accent2 available below as a name the
  // theme lacks.
  const WordXmlDocument theme_xml = [] {
    const std::string xml =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:themeElements>)"
        R"(<a:clrScheme name="x"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1>)"
        R"(<a:accent1><a:srgbClr val="4472C4"/></a:accent1></a:clrScheme></a:themeElements></a:theme>)";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
    return std::move(*WordDocumentXml::LoadUntilFirstError(reader));
  }();
  const DocxTheme theme(theme_xml.Root(), nullptr);
  EXPECT_EQ(Color(R"(<schemeClr val="accent1"><lumMod val="75000"/></schemeClr>)", {}, &theme)->Css, "#2F5597");
  // The scheme has no tx1 entry, and the theme was built with a null second argument; the name
  // still reaches dk1.
  EXPECT_EQ(Color(R"(<schemeClr val="tx1"/>)", {}, &theme)->Css, "#000000");
  EXPECT_EQ(Color(R"(<schemeClr val="accent2"/>)", {}, &theme), std::nullopt);
  // Without a theme the same accent1 gives no colour rather than a default one.
  EXPECT_EQ(Color(R"(<schemeClr val="accent1"/>)"), std::nullopt);
  // Hex gives the digits without the hash sign and, like Resolve, takes the parent of the colour
  // element.
  EXPECT_EQ(DocxDrawingColor::Hex(Load(R"(<x><schemeClr val="accent1"/></x>)").Root(), &theme), "4472C4");
}

TEST(DocxPresetPatternTest, Table) {
  const auto names = DocxPresetPattern::Names();
  ASSERT_EQ(names.size(), 54u);
  EXPECT_EQ(DocxPresetPattern::Rows("lgGrid"), DocxPresetPattern::Rows("cross"));
  EXPECT_EQ(DocxPresetPattern::Rows("dnDiag"),
            (std::vector<std::uint8_t>{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}));
  // A name in the wrong case, an empty one, an unknown one and an absent one all end the same way,
  // with no rows.
  for (const auto bad : {std::optional<std::string_view>("DNDIAG"), std::optional<std::string_view>(""),
                         std::optional<std::string_view>("solid"), std::optional<std::string_view>()}) {
    EXPECT_EQ(DocxPresetPattern::Rows(bad), std::nullopt);
  }
  // Rows hands out a copy, so overwriting the first byte here must not show up in the next lookup.
  auto mine = *DocxPresetPattern::Rows("pct50");
  mine[0] = 0;
  EXPECT_EQ((*DocxPresetPattern::Rows("pct50"))[0], 0xAA);
  std::string all;
  for (const auto name : names) {
    all += name;
    // Kept in a variable so that both iterators of the append below belong to the same vector; two
    // separate calls would return two different ones.
    const auto rows = DocxPresetPattern::Rows(name);
    all.append(rows->begin(), rows->end());
  }
  // The digest covers the names and rows in the order Names returns them, so changing a byte,
  // renaming a pattern or reordering the table fails here.
  EXPECT_EQ(platform::Sha256::Hex(all), "0f798a0e2f0c3e37a564ee70d6da7770c84c0c9b7c95b2e5bd9154bb852d5404");
}

}  // namespace
}  // namespace orv::viewer
