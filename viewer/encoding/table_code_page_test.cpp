#include "viewer/encoding/table_code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "viewer/encoding/markup_text_encoding.h"

namespace orv::viewer {
namespace {

// Codes of each page and the text its mapping table gives them (Apple's tables for the Mac pages, the KSC Johab
// table for 1361), Apple's transcoding hints left out.
struct MappingCase {
  int32_t code_page;
  std::string bytes;
  std::u16string text;
};
const MappingCase kMappings[] = {
    {10005, "\xe0\xf9\xfa", u"\u05D0\u05E9\u05EA"},           // alef, shin, tav
    {10005, "\xa6", u"\u20AA"},                              // new sheqel sign
    {10005, "\xcb\xcc\xd9", u"\u05B8\u05B7\u05B0"},          // qamats, patah, sheva
    {10005, "\x81", u"\u05F2\u05B7"},                        // yod yod with patah: two characters
    {10005, "\xc0", u"\u05DC\u05B9"},                        // lamed holam, its grouping hint dropped
    {10005, "\xa8\xa9", u")("},                              // right-to-left parentheses
    {10004, "\xc7\xe4\xe1", u"\u0627\u0644\u0641"},          // alef, lam, feh
    {10004, "\xb0\xb9\xac", u"\u0660\u0669\u060C"},          // Arabic-Indic digits, Arabic comma
    {10021, "\xa1\xe0", u"\u0E01\u0E40"},                    // ko kai, sara e
    {10021, "\x83", u"\u0E48"},                              // mai ek, its variant tag dropped
    {10021, "\x90", u"\uFFFD"},                              // undefined
    {10001, "\x82\xa0\x88\x9f", u"\u3042\u4E9C"},            // hiragana a, kanji
    {10001, "\xb1\xfd", u"\uFF71\u00A9"},                    // half-width katakana a, copyright sign
    {10001, "a\\b", u"a\\b"},                                // ASCII stays ASCII
    {10003, "\xb0\xa1\xa1\xa1", u"\uAC00\u3000"},            // ga, ideographic space
    {10002, "\xa4\xa4", u"\u4E2D"},
    {10002, "\x80", u"\\"},
    {10008, "\xc4\xe3\xa1\xa1", u"\u4F60\u3000"},
    {1361, "\x88\x61\xd9\x31", u"\uAC00\u3000"},
    {1361, "\xd9\xe6", u"\u20AC"},
    // A lead byte before an ASCII byte that makes no pair stands alone; one at the end too.
    {10001, "\x82" "A", u"\uFFFD" "A"},
    {10001, "x\x82", u"x\uFFFD"},
};

TEST(TableCodePageTest, PagesDecodeAsTheirMappingTables) {
  for (const MappingCase& c : kMappings) {
    SCOPED_TRACE(c.code_page);
    SCOPED_TRACE(c.bytes);
    const TextEncoding encoding = MarkupTextEncoding::FromCodePage(c.code_page);
    EXPECT_EQ(encoding.EncodingKind(), TextEncoding::Kind::kTable);
    EXPECT_EQ(encoding.Decode(c.bytes), c.text);
  }
}

TEST(TableCodePageTest, EveryTablePageHasCasesAndUnitsPerCharacter) {
  std::set<int32_t> tested;
  for (const MappingCase& c : kMappings) tested.insert(c.code_page);
  for (int32_t page : TableCodePage::Pages()) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(tested.contains(page)) << "no mapping case";
    const TableCodePage* table = TableCodePage::Find(page);
    ASSERT_NE(table, nullptr);
    // Single-byte is what the markup scanner relies on: one unit a byte.
    EXPECT_EQ(MarkupTextEncoding::IsScannable(page), table->IsSingleByte());
  }
  EXPECT_EQ(TableCodePage::Find(10000), nullptr);  // ICU's
  EXPECT_TRUE(TableCodePage::Find(10004)->IsSingleByte());
  EXPECT_FALSE(TableCodePage::Find(10005)->IsSingleByte());
  EXPECT_TRUE(TableCodePage::Find(10001)->IsLeadByte(0x82));
  EXPECT_FALSE(TableCodePage::Find(10001)->IsLeadByte(0xB1));
}

}  // namespace
}  // namespace orv::viewer
