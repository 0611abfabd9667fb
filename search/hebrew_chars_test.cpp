/*
 * Pins the character classes, the lower-casing and the folding of presentation forms on chosen
 * code points, mostly at the edges of ranges and at exceptions inside them. Each case table pairs
 * a code point with its expected answers, and a failure prints the code point in hexadecimal.
 */
#include "search/hebrew_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::search {
namespace {

TEST(HebrewCharsTest, Classes) {
  // The three flags are the expected answers of IsWordChar, IsWordStart and IsReadingSuffix. A
  // mark continues a word but cannot begin one, so its row reads true, false, false. Brackets read
  // false three times, being neither word characters nor allowed as a reading suffix.
  struct Case {
    char32_t c;
    bool word;
    bool word_start;
    bool reading_suffix;
  };
  const Case cases[] = {
      {U'א', true, true, false},          {U'ת', true, true, false},         {U'ך', true, true, false},
      {0x05B8, true, false, false},       // qamats
      {0x0591, true, false, false},       // etnahta
      {0x05BE, false, false, true},       // maqaf separates words
      {0x05C0, false, false, true},       // paseq
      {0x05C3, false, false, true},       // sof pasuq
      {0x05C6, false, false, true},       // nun hafukha
      {0x0301, true, false, false},       {0xFB1E, true, false, false},      {U'7', true, true, false},
      {U'Q', true, true, false},          {0x00E9, true, true, false},       {0x0661, true, true, false},
      {0x05F3, false, false, true},       // geresh
      {U'.', false, false, true},         {U' ', false, false, true},        {U'(', false, false, false},
      {U')', false, false, false},        {U'[', false, false, false},       {U']', false, false, false},
      {U'<', false, false, false},        {U'>', false, false, false},       {0xD800, false, false, true},
  };
  for (const Case& c : cases) {
    // The cast is needed for printing, as C++20 deletes the output of char32_t to a narrow stream.
    EXPECT_EQ(HebrewChars::IsWordChar(c.c), c.word) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(HebrewChars::IsWordStart(c.c), c.word_start) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(HebrewChars::IsReadingSuffix(c.c), c.reading_suffix) << std::hex << static_cast<unsigned>(c.c);
  }
  EXPECT_TRUE(HebrewChars::IsWhitespace(0x3000));
  EXPECT_TRUE(HebrewChars::IsWhitespace(0x00A0));
  // The zero-width space is not in the White_Space property; it is skipped inside a word instead
  // of ending it.
  EXPECT_FALSE(HebrewChars::IsWhitespace(0x200B));
  EXPECT_TRUE(HebrewChars::IsIgnorable(0x200B));
  EXPECT_TRUE(HebrewChars::IsIgnorable(0xFEFF));
}

TEST(HebrewCharsTest, AppendLower) {
  struct Case {
    char32_t c;
    // A string, because one code point may lower to several units: U+0130 gives an i followed by
    // U+0307, and U+10400 gives a surrogate pair.
    std::u16string lower;
  };
  const Case cases[] = {
      {U'A', u"a"},      {U'z', u"z"},     {U'[', u"["},       {U'ש', u"ש"},
      {0x00C9, u"\u00E9"}, {0x0130, u"i\u0307"}, {0x0391, u"\u03B1"}, {0x10400, u"\U00010428"},
      {0x1D400, u"\U0001D400"},  // no mapping: the surrogate pair itself
      {0xDC00, u"\xDC00"},       // a lone surrogate stays
  };
  for (const Case& c : cases) {
    // Made afresh for each case, since AppendLower adds to what the string already holds.
    std::u16string out;
    HebrewChars::AppendLower(out, c.c);
    EXPECT_EQ(out, c.lower) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(HebrewCharsTest, PresentationForms) {
  EXPECT_EQ(HebrewChars::FoldPresentationForm(0xFB2E), std::u16string_view(u"\u05D0\u05B7"));
  // The last entry of the table, at index 0x32; an extra or lost row before it would shift this
  // result.
  EXPECT_EQ(HebrewChars::FoldPresentationForm(0xFB4F), std::u16string_view(u"\u05D0\u05DC"));
  // Shin with dagesh and shin dot unfolds fully into three units, not into another presentation
  // form with a point.
  EXPECT_EQ(HebrewChars::FoldPresentationForm(0xFB2C), std::u16string_view(u"\u05E9\u05BC\u05C1"));
  EXPECT_EQ(HebrewChars::FoldPresentationForm(0xFB4A), std::u16string_view(u"\u05EA\u05BC"));
  EXPECT_EQ(HebrewChars::FoldPresentationForm(0xFB20), std::u16string_view(u"\u05E2"));
  // An empty text means the character vanishes, which differs from no value, meaning that it stays
  // as it is.
  EXPECT_EQ(HebrewChars::FoldPresentationForm(0xFB1E), std::u16string_view(u""));
  // Inside the table's range but without a folding, as is U+FB37 below; U+FB50 is one past the
  // end.
  EXPECT_FALSE(HebrewChars::FoldPresentationForm(0xFB29).has_value());
  EXPECT_FALSE(HebrewChars::FoldPresentationForm(0xFB37).has_value());
  EXPECT_FALSE(HebrewChars::FoldPresentationForm(0xFB50).has_value());
  EXPECT_FALSE(HebrewChars::FoldPresentationForm(U'א').has_value());
}

}  // namespace
}  // namespace orv::search
