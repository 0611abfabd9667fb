// Document properties of crafted property-set streams: every value type, code pages, the user dictionary, damaged
// streams and hostile values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testing/doc/doc_property_sets.h"
#include "viewer/doc/doc_binary_field_properties.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

constexpr std::int64_t kMarch5 = 133541226150000000;  // 2024-03-05 14:30:15 UTC
constexpr std::int64_t kDecember31 = 134116959090000000;  // 2025-12-31 23:05:09 UTC

// Local time is UTC while a test runs.
class DocBinaryFieldPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

DocBinaryFieldProperties::StreamSource Streams(std::optional<std::vector<std::uint8_t>> summary,
                                               std::optional<std::vector<std::uint8_t>> document = std::nullopt) {
  return [=](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
    if (name == "\x05SummaryInformation") return summary;
    if (name == "\x05" "DocumentSummaryInformation") return document;
    return std::nullopt;
  };
}

TEST_F(DocBinaryFieldPropertiesTest, SummaryAndDocumentSummary) {
  const auto summary = BuildPropertySet({{
      {1, PropCodePage(1252)},
      {2, PropLpstr("Caf\xE9 <b>\"x\"</b>")},  // 1252 bytes; a hostile value stays text for the renderer to encode
      {4, PropLpwstr(u"\u05DE\u05D7\u05D1\u05E8")},
      {9, PropI2(-7)},
      {15, PropI4(123456)},
      {5, PropBool(true)},
      {6, PropR8(0.1)},
      {10, PropFileTime(36000000000)},
      {12, PropFileTime(kMarch5)},
      {13, PropFileTime(0)},  // not positive: no date
      {14, PropI4(9)},        // the page count is not kept
      {3, PropFileTime(kMarch5)},  // a 64-bit value under a text name is not kept
  }});
  const auto document = BuildPropertySet({
      {{1, PropCodePage(1200)}, {2, PropLpstrUtf16(u"Seforim")}, {15, PropLpstr("Co")}},
      {{1, PropCodePage(1200)},
       {0, PropDictionary({{2, u"title"}, {3, u"Checked"}, {4, u"Printed"}, {7, u"Absent"}}, true)},
       {2, PropLpwstr(u"User title")},
       {3, PropBool(false)},
       {4, PropFileTime(kDecember31)},
       {5, PropI4(1)}},  // no name in the dictionary
  });
  const DocBinaryFieldProperties p(Streams(summary, document));
  EXPECT_EQ(p.Property("title"), "User title");  // the user property replaces the built-in one
  EXPECT_EQ(p.Property("author"), "\u05DE\u05D7\u05D1\u05E8");
  EXPECT_EQ(p.Property("REVNUM"), "-7");
  EXPECT_EQ(p.Property("NUMWORDS"), "123456");
  EXPECT_EQ(p.Property("KEYWORDS"), "Yes");
  EXPECT_EQ(p.Property("COMMENTS"), "0.1");
  EXPECT_EQ(p.Property("EDITTIME"), "60");
  EXPECT_EQ(p.Property("SUBJECT"), std::nullopt);
  EXPECT_EQ(p.Property("CATEGORY"), "Seforim");
  EXPECT_EQ(p.Property("COMPANY"), "\u6F43");  // LPSTR in code page 1200 is UTF-16: of "Co\0" the odd byte drops
  EXPECT_EQ(p.Property("Checked"), "No");
  EXPECT_EQ(p.Property("printed"), "12/31/2025 23:05:09");
  EXPECT_EQ(p.Property("Absent"), std::nullopt);
  EXPECT_EQ(p.Date("createdate"), (WordDateTime{2024, 3, 5, 14, 30, 15}));
  EXPECT_EQ(p.Date("SAVEDATE"), std::nullopt);
  EXPECT_EQ(p.Date("PRINTDATE"), std::nullopt);

  const auto first = DocBinaryFieldProperties::Sections(summary);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<std::string>(first[0].Properties[0].second), "Caf\u00E9 <b>\"x\"</b>");
}

TEST_F(DocBinaryFieldPropertiesTest, DamagedStreamsGiveWhatCanBeRead) {
  auto good = BuildPropertySet({{{2, PropLpstr("T")}}});
  // 27 bytes, or a wrong byte-order mark: no sections.
  EXPECT_TRUE(DocBinaryFieldProperties::Sections(std::vector<std::uint8_t>(good.begin(), good.begin() + 27)).empty());
  auto swapped = good;
  std::swap(swapped[0], swapped[1]);
  EXPECT_TRUE(DocBinaryFieldProperties::Sections(swapped).empty());
  EXPECT_EQ(DocBinaryFieldProperties(Streams(swapped)).Property("TITLE"), std::nullopt);

  // A string whose count runs past the stream is skipped and the next property is still read; an unknown code
  // page falls back to 1252.
  auto oversized = PropLpstr("abc");
  oversized[4] = 0xFF;
  oversized[5] = 0xFF;
  const auto damaged = BuildPropertySet({{{1, PropCodePage(54321)}, {2, oversized}, {4, PropLpstr("\xE9")}}});
  const DocBinaryFieldProperties p(Streams(damaged));
  EXPECT_EQ(p.Property("TITLE"), std::nullopt);
  EXPECT_EQ(p.Property("AUTHOR"), "\u00E9");

  // A section count far beyond the stream, a negative section offset, and a missing stream.
  auto counted = good;
  counted[24] = counted[25] = counted[26] = 0xFF;
  const auto sections = DocBinaryFieldProperties::Sections(counted);
  EXPECT_LE(sections.size(), counted.size() / 20);
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(std::get<std::string>(sections[0].Properties.at(0).second), "T");
  auto negative = good;
  negative[47] = 0x80;
  EXPECT_TRUE(DocBinaryFieldProperties::Sections(negative).empty());
  EXPECT_EQ(DocBinaryFieldProperties(Streams(std::nullopt)).Property("TITLE"), std::nullopt);
}

TEST_F(DocBinaryFieldPropertiesTest, DictionaryNamesIn8BitCodePages) {
  const auto set = BuildPropertySet({
      {},
      {{1, PropCodePage(1255)}, {0, PropDictionary({{2, u"\u00F9\u00EC"}}, false)}, {2, PropLpstr("\xF9\xEC")}},
  });
  // 0xF9 0xEC in windows-1255 are shin and lamed.
  EXPECT_EQ(DocBinaryFieldProperties(Streams(std::nullopt, set)).Property("\u05E9\u05DC"), "\u05E9\u05DC");
}

}  // namespace
}  // namespace orv::viewer
