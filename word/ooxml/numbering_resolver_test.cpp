/*
 * Checks list labels against a small numbering part and a styles part held as strings. The fixture
 * parses both and builds a new resolver for each test, so counters never carry over from one test
 * to the next. Within a test the order of the calls matters, because a call to NextLabel may count
 * an item. The format tests call the static functions directly, with tables of edge values and a
 * full read-back of the Roman numerals.
 */
#include "word/ooxml/numbering_resolver.h"

#include <gtest/gtest.h>

#include "word/ooxml/ooxml_test_package.h"

namespace orv::word::ooxml {
namespace {

// Definition 1 leaves out parts on purpose: level 0 has no format or text and level 1 no start, so
// the defaults show. Lists 1 and 2 share it, list 3 reaches its levels through a style link, and
// list 9 names a definition that does not exist.
constexpr std::string_view kNumbering =
    "<w:numbering>"
    "<w:abstractNum w:abstractNumId=\"1\">"
    "<w:lvl w:ilvl=\"0\"><w:start w:val=\"2\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:lvlText w:val=\"%1.%2\"/></w:lvl>"
    "<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"%3)\"/></w:lvl>"
    "<w:lvl w:ilvl=\"3\"><w:numFmt w:val=\"hebrew1\"/><w:lvlText w:val=\"%4\"/><w:start w:val=\"15\"/></w:lvl>"
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"2\"><w:numStyleLink w:val=\"ListStyle\"/></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"upperRoman\"/>"
    "<w:lvlText w:val=\"%1]\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/>"
    "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"
    "<w:lvlOverride w:ilvl=\"1\"><w:startOverride w:val=\"x\"/></w:lvlOverride></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>"
    "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"3\"/></w:num>"
    "<w:num w:numId=\"9\"><w:abstractNumId w:val=\"404\"/></w:num>"
    "</w:numbering>";
// The far end of the style link: ListStyle names list 7, which uses definition 3.
constexpr std::string_view kStyles =
    "<w:styles><w:style w:styleId=\"ListStyle\"><w:pPr><w:numPr><w:numId w:val=\"7\"/></w:numPr></w:pPr>"
    "</w:style></w:styles>";

class NumberingResolverTest : public ::testing::Test {
 protected:
  viewer::WordXmlDocument numbering_ = testing::ParseW(kNumbering);
  viewer::WordXmlDocument styles_ = testing::ParseW(kStyles);
  // Declared after both documents, since members are initialised in declaration order and the
  // resolver reads their roots.
  NumberingResolver resolver_{numbering_.Root(), styles_.Root()};
};

TEST_F(NumberingResolverTest, CountsLevelsAndRestartsDeeperOnes) {
  // Level 0's start stands in before any level-0 item; level 1 has no start and counts from 0.
  EXPECT_EQ(resolver_.NextLabel("1", 1), "2.0");
  EXPECT_EQ(resolver_.NextLabel("1", 0), "2.");
  // The level 0 item just before erased the counter of level 1, so it starts from 0 again.
  EXPECT_EQ(resolver_.NextLabel("1", 1), "2.0");
  EXPECT_EQ(resolver_.NextLabel("1", 1), "2.1");
  EXPECT_EQ(resolver_.NextLabel("1", 0), "3.");
  EXPECT_EQ(resolver_.NextLabel("1", 1), "3.0");
  EXPECT_EQ(resolver_.NextLabel("1", 2), "•");
  // Level 3 starts at 15, so its first two items meet both special Hebrew forms.
  EXPECT_EQ(resolver_.NextLabel("1", 3), "טו");
  EXPECT_EQ(resolver_.NextLabel("1", 3), "טז");
}

TEST_F(NumberingResolverTest, InstancesCountApartWithOverrides) {
  // List 2 overrides the start with 5, while list 1 keeps the 2 of the definition they share.
  EXPECT_EQ(resolver_.NextLabel("2", 0), "5.");
  EXPECT_EQ(resolver_.NextLabel("1", 0), "2.");
  // The item of list 1 in between has not moved this counter.
  EXPECT_EQ(resolver_.NextLabel("2", 0), "6.");
  EXPECT_EQ(resolver_.NextLabel("2", 1), "6.0");  // the unparsable override is ignored
}

// A level without a number leaves its place empty, a bullet level shows its bullet.
TEST(NumberingResolverPlaces, NoneAndBulletLevelsInACompoundLabel) {
  const viewer::WordXmlDocument numbering = testing::ParseW(
      "<w:numbering><w:abstractNum w:abstractNumId=\"1\">"
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"none\"/><w:lvlText w:val=\"\"/><w:start w:val=\"1\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\".\"/><w:start w:val=\"1\"/></w:lvl>"
      "<w:lvl w:ilvl=\"2\"><w:lvlText w:val=\"%1.%2.%3\"/><w:start w:val=\"1\"/></w:lvl>"
      "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>");
  NumberingResolver resolver(numbering.Root(), nullptr);
  // Only level 2 is counted here. %1 becomes nothing, %2 the bullet and %3 the number 1, while the
  // dots of the pattern stay.
  EXPECT_EQ(resolver.NextLabel("1", 2), ".\xE2\x80\xA2.1");
}

// List 3 takes the Roman format and the "%1]" pattern from list 7's definition but counts under
// its own number.
TEST_F(NumberingResolverTest, StyleLinkUsesTheLinkedListsDefinition) {
  EXPECT_EQ(resolver_.NextLabel("3", 0), "I]");
  EXPECT_EQ(resolver_.NextLabel("3", 0), "II]");
}

TEST_F(NumberingResolverTest, UndefinedAndOutOfRangeGiveBullet) {
  // In turn: a list with a missing definition, an unknown list, a level that the definition lacks,
  // and levels outside 0 to 8.
  EXPECT_EQ(resolver_.NextLabel("9", 0), "•");
  EXPECT_EQ(resolver_.NextLabel("42", 0), "•");
  EXPECT_EQ(resolver_.NextLabel("1", 5), "•");
  EXPECT_EQ(resolver_.NextLabel("1", 2000000000), "•");
  EXPECT_EQ(resolver_.NextLabel("1", -1), "•");
  // Without a numbering part the maps stay empty, so the first lookup already ends in a bullet.
  NumberingResolver empty(nullptr, nullptr);
  EXPECT_EQ(empty.NextLabel("1", 0), "•");
}

TEST(NumberingResolverFormats, RomanHebrewAndLetters) {
  // 0 and 4000 lie just outside the Roman range and come back as decimal digits.
  const std::pair<long long, const char*> roman[] = {{4, "IV"}, {1994, "MCMXCIV"}, {3999, "MMMCMXCIX"},
                                                     {1, "I"},  {0, "0"},         {4000, "4000"}};
  for (auto [n, text] : roman) EXPECT_EQ(NumberingResolver::Roman(n), text) << n;
  EXPECT_EQ(NumberingResolver::FormatNum(14, "lowerRoman"), "xiv");
  // 115 and 216 check that the special forms for 15 and 16 also apply after a hundreds letter.
  const std::pair<long long, const char*> hebrew[] = {{1, "א"},     {15, "טו"},   {16, "טז"}, {115, "קטו"},
                                                      {500, "תק"},  {999, "תתקצט"}, {20, "כ"}, {1000, "1000"},
                                                      {0, "0"},     {216, "רטז"}};
  for (auto [n, text] : hebrew) EXPECT_EQ(NumberingResolver::Hebrew(n), text) << n;
  // The values sit where the length or the leading letter changes. One and two letters cover 26 +
  // 676 = 702 numbers, so 703 is the first with three.
  const std::pair<long long, const char*> alpha[] = {{1, "a"},  {26, "z"},  {27, "aa"}, {28, "ab"},
                                                     {52, "az"}, {53, "ba"}, {703, "aaa"}, {0, ""}};
  for (auto [n, text] : alpha) EXPECT_EQ(NumberingResolver::Alpha(n, false), text) << n;
  EXPECT_EQ(NumberingResolver::FormatNum(27, "upperLetter"), "AA");
  EXPECT_EQ(NumberingResolver::FormatNum(-3, "decimal"), "-3");
  // A format name the resolver does not know gives decimal.
  EXPECT_EQ(NumberingResolver::FormatNum(7, "chicago"), "7");
  EXPECT_EQ(NumberingResolver::FormatNum(7, "hebrew2"), "ז");
}

TEST(NumberingResolverFormats, RomanCoversEveryNumberToTheLimit) {
  // Read back every Roman numeral by its letters: a greedy writer that skips a pair would fail here.
  auto value = [](char c) {
    switch (c) {
      case 'I': return 1; case 'V': return 5; case 'X': return 10; case 'L': return 50;
      case 'C': return 100; case 'D': return 500; default: return 1000;
    }
  };
  for (int n = 1; n <= 3999; ++n) {
    std::string text = NumberingResolver::Roman(n);
    int sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      int v = value(text[i]);
      // A letter smaller than the one after it is subtracted: XIV reads as 10 - 1 + 5 = 14.
      sum += (i + 1 < text.size() && v < value(text[i + 1])) ? -v : v;
    }
    // ASSERT ends the test at the first wrong numeral instead of reporting thousands.
    ASSERT_EQ(sum, n) << text;
  }
}

}  // namespace
}  // namespace orv::word::ooxml
