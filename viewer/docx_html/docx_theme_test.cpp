/*
 * Checks how a theme built from in-memory XML answers for colours, fonts, script tags and style
 * lists. The tests assemble a theme part from fragments, and where needed a settings part, parse
 * them and construct a DocxTheme from the root elements; a null root stands for an absent part.
 * Several tests share one colour scheme string that mixes usable entries with malformed ones, so
 * changing an entry can shift expected values in more than one test. Expected colours are exact,
 * so they also pin rounding and the order of tint and shade.
 */
#include "viewer/docx_html/docx_theme.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"

namespace orv::viewer {
namespace {

// The loader gets a factory instead of a stream: each call copies the string's bytes into a new
// MemoryReadStream, which therefore starts at the first byte.
WordXmlDocument Load(const std::string& xml) {
  auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
    return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end()));
  });
  EXPECT_TRUE(doc.has_value()) << xml;
  return std::move(*doc);
}

const std::string kThemeOpen =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>";

// Fragments are inserted unescaped, so they must be well-formed and use the prefix a bound in
// kThemeOpen, whose two open elements are closed here. An omitted fragment leaves its scheme
// element empty, not missing.
std::string Theme(const std::string& colors, const std::string& fonts = "", const std::string& formats = "") {
  return kThemeOpen + "<a:clrScheme name=\"x\">" + colors + "</a:clrScheme><a:fontScheme name=\"f\">" + fonts +
         "</a:fontScheme><a:fmtScheme name=\"m\">" + formats + "</a:fmtScheme></a:themeElements></a:theme>";
}

std::string Settings(const std::string& inner) {
  return "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + inner +
         "</w:settings>";
}

// Once parsed, the values of accent2 and accent3 are both exactly six characters: a space with
// five digits, and a quote, > and < followed by svg. A check of length alone would let them in.
// The followedHyperlink case depends on there being no folHlink entry.
const std::string kColors =
    "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"ffffff\"/></a:lt1>"
    "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
    "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\" 4472C\"/></a:accent2>"
    "<a:accent3><a:srgbClr val=\"&quot;&gt;&lt;svg\"/></a:accent3>"
    "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink>";

TEST(DocxThemeTest, ColourSchemeKeepsOnlySixHexDigitsUpperCased) {
  const WordXmlDocument theme = Load(Theme(kColors));
  const DocxTheme t(theme.Root(), nullptr);
  // The digits come from lastClr, since val holds a system colour name, and the lower-case ffffff
  // is raised to FFFFFF.
  EXPECT_EQ(t.ColorScheme().at("lt1"), "FFFFFF");
  EXPECT_EQ(t.ColorScheme().at("accent1"), "4472C4");
  EXPECT_FALSE(t.ColorScheme().contains("accent2"));  // padded with white space
  EXPECT_FALSE(t.ColorScheme().contains("accent3"));
}

TEST(DocxThemeTest, ThemeColoursWithTintAndShade) {
  const WordXmlDocument theme = Load(Theme(kColors));
  // Pointing t1 at light1 turns text1 from 000000 into FFFFFF for m, while t has no mapping and
  // keeps the dk1 colour.
  const WordXmlDocument mapped = Load(Settings("<w:clrSchemeMapping w:bg1=\"light1\" w:t1=\"light1\"/>"));
  const DocxTheme t(theme.Root(), nullptr);
  const DocxTheme m(theme.Root(), mapped.Root());
  struct Case {
    const DocxTheme* theme;
    const char* color;
    const char* tint;
    const char* shade;
    std::optional<std::string> expected;
  };
  // Tint a turns channel c into c*a/255 + 255 - a: 99 is 153, so 44 (68) gives 142.8, rounded to
  // 143 or 8F. Shade gives c*a/255: BF is 191, so 68 gives 50.9, rounded to 51 or 33. With both,
  // the tint comes first and is rounded before the shade: green 72 (114) gives 170.4, then 170,
  // then 127.3, which is 7F. Without the rounding in between it would be 127.6 and end as 80.
  const Case cases[] = {
      {&t, "accent1", "99", nullptr, "8FAADC"},
      {&t, "accent1", nullptr, "BF", "335593"},
      {&t, "accent1", "99", "BF", "6B7FA5"},
      {&t, "accent1", "FF", nullptr, "4472C4"},
      {&t, "accent1", "ff", nullptr, "4472C4"},
      {&t, "accent1", "0", nullptr, "FFFFFF"},
      {&t, "accent1", nullptr, "00", "000000"},
      {&t, "accent1", "999", nullptr, "4472C4"},  // not one or two digits: no tint
      {&t, "text1", nullptr, nullptr, "000000"},
      {&m, "text1", nullptr, nullptr, "FFFFFF"},
      {&t, "dark2", nullptr, nullptr, "44546A"},
      {&t, "background2", nullptr, nullptr, "E7E6E6"},
      {&t, "hyperlink", nullptr, nullptr, "0563C1"},
      {&t, "followedHyperlink", nullptr, nullptr, std::nullopt},
      {&t, "bg1", nullptr, nullptr, std::nullopt},
      {&t, "accent2", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // A string_view must not be built from a null pointer, so a null tint or shade becomes
    // nullopt, meaning the attribute is absent.
    const auto opt = [](const char* s) { return s ? std::optional<std::string_view>(s) : std::nullopt; };
    EXPECT_EQ(c.theme->ColorHex(c.color, opt(c.tint), opt(c.shade)), c.expected)
        << c.color << " " << (c.tint ? c.tint : "-") << " " << (c.shade ? c.shade : "-");
  }
  // The DrawingML lookup accepts bg1 and gives lt1, whereas ColorHex above has none for the same
  // name, because WordprocessingML spells it background1. phClr is a placeholder that the
  // referring shape fills in, so it has no colour of its own.
  EXPECT_EQ(t.DrawingSchemeColorHex("bg1"), "FFFFFF");
  EXPECT_EQ(t.DrawingSchemeColorHex("tx2"), "44546A");
  EXPECT_EQ(t.DrawingSchemeColorHex("phClr"), std::nullopt);
}

TEST(DocxThemeTest, ResolveColorHexTakesOnlySixHexDigits) {
  const WordXmlDocument theme = Load(Theme(kColors));
  const DocxTheme t(theme.Root(), nullptr);
  const WordXmlDocument runs = Load(
      "<w:r xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:color w:val=\"1f3a5c\"/><w:color w:val=\"auto\"/><w:color w:val=\"zzzzzz\"/>"
      "<w:shd w:fill=\"&quot;&gt;&lt;svg\"/><w:color w:val=\"FF0000\" w:themeColor=\"accent1\" w:themeShade=\"BF\"/>"
      "<w:color w:val=\"FF0000\" w:themeColor=\"nothing\"/><w:color w:val=\" 1f3a5\"/></w:r>");
  // Pointers into runs, which must outlive them. The index counts w:shd as well, so that element
  // is 3 and the two colours with a theme name are 4 and 5.
  std::vector<const WordXmlElement*> e;
  for (const WordXmlElement& child : runs.Root()->Elements()) e.push_back(&child);
  const auto color = [&](std::size_t i, const DocxTheme* theme) {
    return DocxTheme::ResolveColorHex(*e[i], "val", theme, "themeColor", "themeTint", "themeShade");
  };
  // A literal value keeps its case, unlike a scheme entry, which is raised to upper case.
  EXPECT_EQ(color(0, nullptr), "1f3a5c");
  EXPECT_EQ(color(1, nullptr), std::nullopt);
  EXPECT_EQ(color(2, &t), std::nullopt);
  // This element has no themeFill, so passing a theme changes nothing and the literal check
  // decides. Its value is six characters long but not hexadecimal.
  EXPECT_EQ(DocxTheme::ResolveColorHex(*e[3], "fill", &t, "themeFill", "themeFillTint", "themeFillShade"),
            std::nullopt);
  // The theme colour wins over the literal FF0000 when a theme is given. The literal returns when
  // there is no theme, or when the theme colour name is unknown as in item 5.
  EXPECT_EQ(color(4, &t), "335593");
  EXPECT_EQ(color(4, nullptr), "FF0000");
  EXPECT_EQ(color(5, &t), "FF0000");
  EXPECT_EQ(color(6, nullptr), std::nullopt);
}

TEST(DocxThemeTest, FontsPerSlotAndScript) {
  const std::string fonts =
      "<a:majorFont><a:latin typeface=\"\"/><a:ea typeface=\"\"/><a:cs typeface=\"Times New Roman\"/>"
      "<a:font script=\"Hebr\" typeface=\"Frank\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"EA\"/><a:cs typeface=\"Arial\"/>"
      "<a:font script=\"Hebr\" typeface=\"David\"/><a:font script=\"Hebr\" typeface=\"Miriam\"/>"
      "<a:font script=\"Jpan\" typeface=\"\"/><a:font typeface=\"NoScript\"/></a:minorFont>";
  const WordXmlDocument theme = Load(Theme(kColors, fonts));
  const WordXmlDocument settings = Load(Settings("<w:themeFontLang w:val=\"en-US\" w:bidi=\"he-IL\"/>"));
  // Both objects share one theme and differ in settings alone, so any difference in their fonts
  // comes from w:themeFontLang.
  const DocxTheme plain(theme.Root(), nullptr);
  const DocxTheme hebrew(theme.Root(), settings.Root());
  // he-IL selects Hebr, which makes the Bidi slots prefer the script list to the cs typeface.
  // There is no w:eastAsia attribute, so the East Asian slots stay with the ea typeface.
  EXPECT_EQ(hebrew.BidiScript(), "Hebr");
  EXPECT_EQ(hebrew.EastAsianScript(), std::nullopt);
  EXPECT_EQ(hebrew.FontFor("minorBidi"), "Miriam");  // the later duplicate
  EXPECT_EQ(plain.FontFor("minorBidi"), "Arial");
  EXPECT_EQ(hebrew.FontFor("majorBidi"), "Frank");
  EXPECT_EQ(hebrew.FontFor("minorHAnsi"), "Calibri");
  EXPECT_EQ(hebrew.FontFor("minorAscii"), "Calibri");
  EXPECT_EQ(hebrew.FontFor("minorEastAsia"), "EA");
  EXPECT_EQ(hebrew.FontFor("majorAscii"), std::nullopt);  // empty typeface
  EXPECT_EQ(hebrew.FontFor("majorEastAsia"), std::nullopt);
  EXPECT_EQ(hebrew.FontFor("minorSomething"), std::nullopt);
  EXPECT_EQ(DocxTheme::FontFor(nullptr, "minorHAnsi"), std::nullopt);
  EXPECT_EQ(DocxTheme::FontFor(&hebrew, "minorHAnsi"), "Calibri");
  ASSERT_TRUE(hebrew.Minor().Scripts.has_value());
  EXPECT_EQ(hebrew.Minor().Scripts->size(), 1u);  // the empty typeface and the missing script are left out

  const DocxTheme none(nullptr, nullptr);
  EXPECT_EQ(none.Major(), ThemeFontSet{});
  EXPECT_EQ(none.FontFor("minorHAnsi"), std::nullopt);
  EXPECT_EQ(none.ColorHex("accent1", std::nullopt, std::nullopt), std::nullopt);
}

TEST(DocxThemeTest, ScriptTagsOfLanguages) {
  // For Chinese, a Hant subtag outweighs the region (zh-Hant-CN), TW and HK imply Hant, and the
  // bare language falls to Hans. Case is ignored, and a tag whose first subtag is empty, such as
  // -he, has no script.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"zh-TW", "Hant"}, {"zh-hk", "Hant"}, {"zh-Hant-CN", "Hant"}, {"zh", "Hans"},  {"zh-CN", "Hans"},
      {"he-IL", "Hebr"}, {"yi", "Hebr"},    {"ar-SA", "Arab"},      {"en-US", std::nullopt},
      {"", std::nullopt}, {"HE", "Hebr"},   {"syr-SY", "Syrc"},     {"-he", std::nullopt}};
  for (const auto& [tag, script] : cases) EXPECT_EQ(DocxTheme::ScriptTagOfLanguage(tag), script) << tag;
  EXPECT_EQ(DocxTheme::ScriptTagOfLanguage(std::nullopt), std::nullopt);
}

TEST(DocxThemeTest, StyleListsCopiedWithoutNamespaces) {
  // The line list has a foreign child between its two a:ln elements; it must be skipped without
  // taking up an index. The third fill carries a namespace declaration, a prefixed attribute and
  // text to show what the copy leaves behind.
  const std::string formats =
      "<a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:noFill/>"
      "<a:gradFill rotWithShape=\"1\" xmlns:x=\"urn:x\" x:extra=\"y\">text<a:gsLst/></a:gradFill></a:fillStyleLst>"
      "<a:lnStyleLst><a:ln w=\"6350\"/><a:other/><a:ln w=\"12700\"/></a:lnStyleLst>"
      "<a:bgFillStyleLst><a:solidFill/></a:bgFillStyleLst>";
  const WordXmlDocument theme = Load(Theme(kColors, "", formats));
  const DocxTheme t(theme.Root(), nullptr);
  ASSERT_EQ(t.FillStyles().size(), 3u);
  EXPECT_EQ(t.LineStyles().size(), 2u);
  // Indices are 1-based in both ranges, so 0 and 1000 mean no fill, and 1001 is the first
  // background fill.
  EXPECT_EQ(t.FillStyle(0), nullptr);
  EXPECT_EQ(t.FillStyle(1000), nullptr);
  ASSERT_NE(t.FillStyle(1001), nullptr);
  EXPECT_EQ(t.FillStyle(1001)->LocalName(), "solidFill");
  // Index 7 is past the three fills and gives the last one.
  const WordXmlElement* third = t.FillStyle(7);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->LocalName(), "gradFill");
  EXPECT_EQ(third->NamespaceUri(), "");
  ASSERT_EQ(third->Attributes().size(), 2u);  // the declaration is dropped
  EXPECT_EQ(third->Attributes()[1].localName, "extra");
  EXPECT_EQ(third->Attributes()[1].namespaceUri, "");
  EXPECT_EQ(third->Nodes().size(), 1u);  // the text is dropped
  const WordXmlElement* scheme = t.FillStyle(1)->FirstElement();
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->AttributeValue({}, "val"), "phClr");
  // Would find a:other instead of the second a:ln if the foreign child were counted.
  EXPECT_EQ(DocxTheme::StyleElement(t.LineStyles(), 2)->AttributeValue({}, "w"), "12700");
}

}  // namespace
}  // namespace orv::viewer
