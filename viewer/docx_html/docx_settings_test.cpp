// The two records read from the settings part: compatibility settings and note number formats.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_compatibility_settings.h"
#include "viewer/docx_html/docx_note_number_formats.h"

namespace orv::viewer {
namespace {

// Parses the fragment as the content of a settings root. The prefix o is bound to a foreign
// namespace so that a case can offer an element with a known local name that must still be
// ignored.
WordXmlDocument Settings(const std::string& inner) {
  const std::string xml =
      "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:o=\"urn:other\">" + inner + "</w:settings>";
  // The loader is given a factory, and each call makes a new stream over its own copy of the
  // characters.
  auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
    return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end()));
  });
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// Writes one compatibilityMode entry. The value is text so that a case can pass something that is
// no number, and the uri can be replaced to test an entry that belongs to someone else.
std::string Mode(const std::string& value, const std::string& uri = "http://schemas.microsoft.com/office/word") {
  return "<w:compatSetting w:name=\"compatibilityMode\" w:uri=\"" + uri + "\" w:val=\"" + value + "\"/>";
}

// A document that declares no mode is treated as mode 12, yet DeclaresCompatibilityMode tells that
// apart from a declared one.
TEST(DocxCompatibilitySettingsTest, DefaultsWithoutSettings) {
  const DocxCompatibilitySettings& d = DocxCompatibilitySettings::Default();
  EXPECT_EQ(d.DefaultTabStop(), 720);
  EXPECT_EQ(d.CompatibilityMode(), 12);
  EXPECT_FALSE(d.DeclaresCompatibilityMode());
  // The flags are joined with or, so a single one being on fails the check.
  EXPECT_FALSE(d.DoNotExpandShiftReturn() || d.DoNotUseHtmlParagraphAutoSpacing() || d.UlTrailSpace() ||
               d.OverrideTableStyleFontSizeAndJustification());
  // A null root is accepted and gives a record equal to the shared default.
  EXPECT_EQ(DocxCompatibilitySettings(nullptr), d);
}

TEST(DocxCompatibilitySettingsTest, ReadsTabStopModeAndFlags) {
  struct Case {
    std::string inner;
    std::int32_t tab, mode;
    bool declared, shift_return, auto_spacing, trail_space, override_table;
  };
  // Zero, negative, fractional and overflowing tab stops fall back to 720. Modes 14 and 15 give 15
  // in either order, so the highest counts and not the last; 9 leaves the mode at 12 and
  // undeclared. A bare flag element is on, but a compatSetting without a value is off.
  const Case cases[] = {
      {"<w:defaultTabStop w:val=\"708\"/>", 708, 12, false, false, false, false, false},
      {"<w:defaultTabStop w:val=\" +708 \"/>", 708, 12, false, false, false, false, false},
      {"<w:defaultTabStop w:val=\"0\"/>", 720, 12, false, false, false, false, false},
      {"<w:defaultTabStop w:val=\"-5\"/>", 720, 12, false, false, false, false, false},
      {"<w:defaultTabStop w:val=\"1.5\"/>", 720, 12, false, false, false, false, false},
      {"<w:defaultTabStop w:val=\"99999999999\"/>", 720, 12, false, false, false, false, false},
      {"<w:compat>" + Mode("14") + Mode("15") + "</w:compat>", 720, 15, true, false, false, false, false},
      {"<w:compat>" + Mode("15") + Mode("14") + "</w:compat>", 720, 15, true, false, false, false, false},
      {"<w:compat>" + Mode("9") + "</w:compat>", 720, 12, false, false, false, false, false},
      {"<w:compat>" + Mode("15", "urn:elsewhere") + "</w:compat>", 720, 12, false, false, false, false, false},
      {"<w:compat>" + Mode("x") + "</w:compat>", 720, 12, false, false, false, false, false},
      {"<w:compat><w:ulTrailSpace/></w:compat>", 720, 12, false, false, false, true, false},
      {"<w:compat><w:ulTrailSpace w:val=\"0\"/></w:compat>", 720, 12, false, false, false, false, false},
      {"<w:compat><w:doNotExpandShiftReturn w:val=\"true\"/><w:doNotUseHTMLParagraphAutoSpacing/>"
       "<o:ulTrailSpace/></w:compat>",
       720, 12, false, true, true, false, false},
      {"<w:compat><w:compatSetting w:name=\"overrideTableStyleFontSizeAndJustification\" "
       "w:uri=\"http://schemas.microsoft.com/office/word\"/></w:compat>",
       720, 12, false, false, false, false, false},
      {"<w:compat><w:compatSetting w:name=\"overrideTableStyleFontSizeAndJustification\" "
       "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"1\"/></w:compat>",
       720, 12, false, false, false, false, true},
  };
  // The fragment is printed with each failure, since the cases share the same assertions.
  for (const Case& c : cases) {
    const WordXmlDocument doc = Settings(c.inner);
    const DocxCompatibilitySettings s(doc.Root());
    EXPECT_EQ(s.DefaultTabStop(), c.tab) << c.inner;
    EXPECT_EQ(s.CompatibilityMode(), c.mode) << c.inner;
    EXPECT_EQ(s.DeclaresCompatibilityMode(), c.declared) << c.inner;
    EXPECT_EQ(s.DoNotExpandShiftReturn(), c.shift_return) << c.inner;
    EXPECT_EQ(s.DoNotUseHtmlParagraphAutoSpacing(), c.auto_spacing) << c.inner;
    EXPECT_EQ(s.UlTrailSpace(), c.trail_space) << c.inner;
    EXPECT_EQ(s.OverrideTableStyleFontSizeAndJustification(), c.override_table) << c.inner;
  }
}

TEST(DocxAttributeRulesTest, IntegersAndOnOff) {
  // Surrounding blanks and one sign are accepted; a second sign, an exponent, a hex prefix or
  // non-ASCII bytes give none. The upper limit is exact: 2147483647 is read and 2147483648 is
  // refused, not clamped.
  const std::pair<const char*, std::optional<std::int32_t>> ints[] = {
      {"12", 12},         {" -7\t", -7},       {"+3", 3},           {"+-3", std::nullopt}, {"--3", std::nullopt},
      {"", std::nullopt}, {"1e3", std::nullopt}, {"2147483647", 2147483647}, {"2147483648", std::nullopt},
      {"0x10", std::nullopt}, {"\xd9\xa3", std::nullopt}};
  for (const auto& [text, value] : ints) EXPECT_EQ(DocxAttributeRules::ParseInt32(text), value) << text;
  // A missing value means on, which is what makes a bare toggle element count as set.
  EXPECT_TRUE(DocxAttributeRules::IsOn(std::nullopt));
  EXPECT_TRUE(DocxAttributeRules::IsOn("on"));
  // The words are case-sensitive, so a capitalised one is not on.
  EXPECT_FALSE(DocxAttributeRules::IsOn("True"));
  EXPECT_FALSE(DocxAttributeRules::IsOn("0"));
  // Hex letters may be of either case, but five digits are too few.
  EXPECT_TRUE(DocxAttributeRules::IsHexColor("a1B2c3"));
  EXPECT_FALSE(DocxAttributeRules::IsHexColor("a1B2c"));
  EXPECT_FALSE(DocxAttributeRules::IsHexColor("\"><svg"));
}

// Measures read as the integer rule reads them, or with a unit of their own converted to the attribute's unit.
TEST(DocxAttributeRulesTest, MeasuresWithUnits) {
  // The second column is the attribute's own unit: 20 per point for twentieths, 2 for half-points.
  // A bare number is already in that unit, so 24 stays 24, while 12pt at 2 per point becomes 24.
  // 2.54cm is one inch, 72 points, hence 1440. A fraction is accepted only with a unit, so 12.5
  // alone gives none.
  const struct {
    const char* text;
    int units_per_point;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"720", 20, 720},          {" -360 ", 20, -360},     {"36pt", 20, 720},    {"0.5in", 20, 720},
      {"2.54cm", 20, 1440},      {"25.4mm", 20, 1440},     {"1pc", 20, 240},     {"1pi", 20, 240},
      {"12.95pt", 20, 259},      {"-18pt", 20, -360},      {"155.80pt", 20, 3116}, {"12pt", 2, 24},
      {"10.5pt", 2, 21},         {"24", 2, 24},            {"12.5", 20, std::nullopt}, {"5px", 20, std::nullopt},
      {"pt", 20, std::nullopt},  {"1e400pt", 20, std::nullopt}, {"50%", 20, std::nullopt},
      {"", 20, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DocxAttributeRules::ParseMeasure(c.text, c.units_per_point), c.value) << c.text;
  }
  // The default tab stop of Strict settings.
  EXPECT_EQ(DocxCompatibilitySettings(Settings("<w:defaultTabStop w:val=\"0.25in\"/>").Root()).DefaultTabStop(), 360);
}

TEST(DocxNoteNumberFormatsTest, FormatsFromSettings) {
  // Without a settings root footnotes count in decimal and endnotes in lower-case Roman.
  const DocxNoteNumberFormats none(nullptr);
  EXPECT_EQ(none.FootnoteFormat(), "decimal");
  EXPECT_EQ(none.EndnoteFormat(), "lowerRoman");
  // Each kind falls back on its own: setting the endnote format leaves the footnote default in
  // place.
  const WordXmlDocument without = Settings("<w:endnotePr><w:numFmt w:val=\"hebrew1\"/></w:endnotePr>");
  const DocxNoteNumberFormats a(without.Root());
  EXPECT_EQ(a.FootnoteFormat(), "decimal");
  EXPECT_EQ(a.EndnoteFormat(), "hebrew1");
  // An empty value is taken as written, whereas a numFmt without the attribute keeps the default.
  // The pos element before numFmt shows that the format need not be the first child.
  const WordXmlDocument both = Settings(
      "<w:footnotePr><w:pos w:val=\"pageBottom\"/><w:numFmt w:val=\"\"/></w:footnotePr>"
      "<w:endnotePr><w:numFmt/></w:endnotePr>");
  const DocxNoteNumberFormats b(both.Root());
  EXPECT_EQ(b.FootnoteFormat(), "");
  EXPECT_EQ(b.EndnoteFormat(), "lowerRoman");
}

}  // namespace
}  // namespace orv::viewer
