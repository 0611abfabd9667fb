#include "base/utf.h"

#include <gtest/gtest.h>

namespace orv::base {
namespace {

TEST(Utf, RoundTripsHebrewAndAstralText) {
  const std::string text = "שָׁלוֹם 😀 a";
  std::u16string u16 = Utf8ToUtf16(text);
  EXPECT_EQ(u16.size(), 12u);  // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(u16), text);
}

TEST(Utf, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xE2\x82", u"\uFFFD"},         // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},   // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xD7\xA9\xE2\x82" "x\xF0\x9F\x98\x80", u"\u05E9\uFFFDx\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_FALSE(IsValidUtf8(c.in));
    // Repairing in UTF-8 replaces exactly what decoding replaces.
    const std::string repaired = RepairUtf8(c.in);
    EXPECT_TRUE(IsValidUtf8(repaired));
    EXPECT_EQ(Utf8ToUtf16(repaired), c.out) << c.in;
  }
  EXPECT_EQ(RepairUtf8("שָׁלוֹם 😀"), "שָׁלוֹם 😀");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orv::base
