#include "search/unicode_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "search/hebrew_chars.h"

namespace orv::search {
namespace {

TEST(UnicodeTablesTest, LetterRangesHoldTheUnicode17LettersAndNumbers) {
  const auto ranges = UnicodeTables::LetterRanges();
  ASSERT_EQ(ranges.size(), 1682u);
  long long total = 0;
  for (std::size_t i = 0; i < ranges.size(); i += 2) {
    ASSERT_LE(ranges[i], ranges[i + 1]) << i;
    // Sorted, disjoint and merged: a gap of at least one code point between neighbours.
    if (i > 0) ASSERT_GT(ranges[i], ranges[i - 1] + 1) << i;
    total += ranges[i + 1] - ranges[i] + 1;
  }
  EXPECT_EQ(total, 149044);
  EXPECT_EQ(ranges[0], 0xAAu);
  EXPECT_EQ(ranges[1], 0xAAu);
  EXPECT_EQ(ranges[1680], 0x31350u);
  EXPECT_EQ(ranges[1681], 0x33479u);
}

TEST(UnicodeTablesTest, LowerMappingsAreTheFullUnicode17Mappings) {
  const auto keys = UnicodeTables::LowerKeys();
  const auto values = UnicodeTables::LowerValues();
  ASSERT_EQ(keys.size(), 1462u);
  ASSERT_EQ(values.size(), keys.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(keys.front(), U'\u00C0');
  EXPECT_EQ(keys.back(), U'\U0001E921');

  auto value_of = [&](char32_t c) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), c);
    return it != keys.end() && *it == c ? std::u16string(values[static_cast<std::size_t>(it - keys.begin())])
                                        : std::u16string(u"<none>");
  };
  EXPECT_EQ(value_of(U'\u0130'), u"i\u0307");            // special casing, unconditional
  EXPECT_EQ(value_of(U'\U0001E921'), u"\U0001E943");     // supplementary, as a surrogate pair
  EXPECT_EQ(value_of(U'\u00DF'), u"<none>");             // its own lower-case form
  EXPECT_EQ(value_of(U'\u1C89'), u"\u1C8A");             // newer than the system ICU data
}

TEST(UnicodeTablesTest, HebrewPointsAndPresentationLettersAreTableLetters) {
  // The tables include Alphabetic Hebrew points; the word rule tests marks before it asks them.
  EXPECT_TRUE(HebrewChars::IsTableLetter(0x05B0));
  EXPECT_TRUE(HebrewChars::IsTableLetter(0x05EF));
  EXPECT_TRUE(HebrewChars::IsTableLetter(0xFB4F));
  EXPECT_FALSE(HebrewChars::IsTableLetter(0x05BE));  // maqaf
  EXPECT_FALSE(HebrewChars::IsTableLetter(0x05C3));  // sof pasuq
  EXPECT_FALSE(HebrewChars::IsTableLetter(0x41));    // ASCII is never asked
}

}  // namespace
}  // namespace orv::search
