#include "base/utf.h"

#include <gtest/gtest.h>

#include <random>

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
  // A cut through the last character drops its start; whole characters and other damage stay.
  for (const auto& [cut, kept] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"ab", "ab"}, {"a\xD7", "a"}, {"a\xD7\xA9", "a\xD7\xA9"}, {"a\xE2\x82", "a"}, {"\xF0\x9F\x98", ""},
           {"a\xFF", "a\xFF"}, {"a\x80", "a\x80"}, {"", ""}}) {
    EXPECT_EQ(WithoutCutCharacter(cut), kept) << cut;
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// The validity check and the conversion agree with decoding (a text is valid exactly when repairing
// leaves it as it is; converting replaces what repairing replaces) on random bytes around every boundary of the encoding, in runs long enough for the ASCII skip.
TEST(Utf, ValidityAgreesWithDecoding) {
  const unsigned char bytes[] = {'a', ' ', 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xD7, 0xA9, 0xDF, 0xE0, 0xA0, 0x9F,
                                 0xED, 0xEF, 0xF0, 0x90, 0x8F, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 24, 'x');
    for (auto& c : s) c = static_cast<char>(rng() % 3 == 0 ? 'a' : bytes[rng() % sizeof bytes]);
    ASSERT_EQ(IsValidUtf8(s), RepairUtf8(s) == s) << ::testing::PrintToString(s);
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), RepairUtf8(s)) << ::testing::PrintToString(s);
  }
  // Runs of two-byte letters and near misses (overlong leads, a lead without its second byte, a three-byte
  // character), so that eight-byte windows of letter pairs are decided both ways.
  const std::string_view pieces[] = {"\xD7\xA9", "\xD6\xB8", "\xC2\x80", "\xDF\xBF", "\xC0\x80",
                                     "\xC1\xBF", "\xD7",     "\xA9",     " ",        "\xE2\x80\x94"};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) s += pieces[rng() % 10 < 7 ? rng() % 4 : rng() % 10];
    ASSERT_EQ(IsValidUtf8(s), RepairUtf8(s) == s) << ::testing::PrintToString(s);
  }
  // Texts over several sixteen-byte blocks, mostly valid, with a damaged or three-byte piece now and then, so that
  // a lead ending a block, a block checked character by character and the padded last block are all decided.
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) {
      const unsigned r = rng() % 40;
      s += r == 0 ? pieces[rng() % 10] : r < 10 ? " " : pieces[rng() % 4];
    }
    if (rng() % 2) s.insert(s.size() / 2, rng() % 16, 'a');
    ASSERT_EQ(IsValidUtf8(s), RepairUtf8(s) == s) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace orv::base
