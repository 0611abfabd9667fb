/*
 * Checks the attribute readers and the text, number and base64 writers, mostly with tables of
 * input and expected output. The cases sit at the limits: rounding ties, the smallest integers,
 * the ends of the escaped character range and the base64 padding.
 */
#include "word/ooxml/ooxml_attributes.h"

#include <gtest/gtest.h>

#include "word/ooxml/ooxml_test_package.h"

namespace orv::word::ooxml {
namespace {

TEST(OoxmlAttributes, TwipsToPtRoundsHalfAwayFromZero) {
  // 25 twips are 1.25 pt, a tie that rounds to 1.3, and -25 mirrors it. A single twip, 0.05 pt,
  // still shows as 0.1.
  const std::pair<int, const char*> cases[] = {{1440, "72"}, {30, "1.5"}, {25, "1.3"}, {23, "1.2"},
                                              {-25, "-1.3"}, {0, "0"},    {1, "0.1"},  {-1, "-0.1"}};
  for (auto [twips, pt] : cases) EXPECT_EQ(TwipsToPt(twips), pt) << twips;
}

TEST(OoxmlAttributes, ParseIntTakesAsciiDigitsWithSignAndSpace) {
  EXPECT_EQ(ParseInt(" 12 ", 7), 12);
  EXPECT_EQ(ParseInt("-3", 7), -3);
  EXPECT_EQ(ParseInt("+4", 7), 4);
  // The fallback has to appear for fractions, blanks, trailing letters, non-ASCII digits, overflow
  // and a bare sign.
  for (const char* bad : {"1.5", "", " ", "12a", "٣", "99999999999", "-"}) EXPECT_EQ(ParseInt(bad, 7), 7) << bad;
  EXPECT_EQ(ParseInt(std::nullopt, 7), 7);
  EXPECT_EQ(ParseInt("-2147483648", 7), -2147483648);
  EXPECT_EQ(ParseLong("952500"), 952500);
  EXPECT_EQ(ParseLong("x"), 0);
  EXPECT_EQ(ParseLong("-9223372036854775808"), INT64_MIN);
}

TEST(OoxmlAttributes, IsHexAndIsOn) {
  for (const char* yes : {"FF0000", "abc", "0a0B0c"}) EXPECT_TRUE(IsHex(yes)) << yes;
  // "auto" and "FF00" fail on their length, "GG0000" on its letters.
  for (const char* no : {"auto", "FF00", "GG0000", ""}) EXPECT_FALSE(IsHex(no)) << no;
  auto doc = testing::ParseW(
      "<w:rPr><w:b/><w:i w:val=\"false\"/><w:u w:val=\"0\"/><w:caps w:val=\"off\"/><w:strike w:val=\"true\"/>"
      "<w:vanish w:val=\"1\"/><w:dstrike w:val=\"on\"/></w:rPr>");
  const auto* root = doc.Root();
  EXPECT_TRUE(IsOn(Child(root, "b")));
  EXPECT_FALSE(IsOn(Child(root, "i")));
  EXPECT_FALSE(IsOn(Child(root, "u")));
  EXPECT_FALSE(IsOn(Child(root, "caps")));
  EXPECT_TRUE(IsOn(Child(root, "strike")));
  EXPECT_TRUE(IsOn(Child(root, "vanish")));
  EXPECT_TRUE(IsOn(Child(root, "dstrike")));
  // smallCaps is not in the sample, so this is the case of an absent element.
  EXPECT_FALSE(IsOn(Child(root, "smallCaps")));
}

TEST(OoxmlAttributes, EncodeEscapesMarkupLatin1AndAstralCharacters) {
  EXPECT_EQ(Encode("a&b<c>\"d'\xC3\xA9"), "a&amp;b&lt;c&gt;&quot;d&#39;&#233;");
  // Both ends of the escaped range, then U+0100, the first character after it, which is copied.
  EXPECT_EQ(Encode("\xC2\xA0\xC3\xBF\xC4\x80"), "&#160;&#255;\xC4\x80");
  EXPECT_EQ(Encode("שלום"), "שלום");
  EXPECT_EQ(Encode("\xF0\x9F\x98\x80"), "&#128512;");
  // An encoded lone surrogate: each byte of the ill-formed sequence becomes U+FFFD.
  EXPECT_EQ(Encode("\xED\xA0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(OoxmlAttributes, Base64IsPaddedWithoutLineBreaks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendBase64(out, std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    EXPECT_EQ(out, want);
  }
  std::string long_out;
  std::vector<std::uint8_t> bytes(1000, 7);
  AppendBase64(long_out, bytes);
  EXPECT_EQ(long_out.find('\n'), std::string::npos);
  // 1000 bytes make 334 groups, the last one padded: 334 * 4 = 1336.
  EXPECT_EQ(long_out.size(), 1336u);
}

}  // namespace
}  // namespace orv::word::ooxml
