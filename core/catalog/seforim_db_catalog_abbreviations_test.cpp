/*
 * Pins down the abbreviation table from four sides: its size and shape in exact counts, the form
 * of its keys and words, the order of its keys, and a few sample lookups. The first three tests
 * walk Keys() and ask Lookup for each value or compare neighbours, so an edit to the table that
 * adds, drops or reshapes a row has to change the expected figures here too.
 */
#include "core/catalog/seforim_db_catalog_abbreviations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/catalog/seforim_db_catalog_text_normalizer.h"

namespace orv::catalog {
namespace {

using Abbreviations = SeforimDbCatalogAbbreviations;

bool IsHebrewWord(const std::u16string& word) {
  // The range alef to tav includes the final letter forms. The empty test is needed because all_of
  // holds for an empty word.
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char16_t c) { return c >= 0x05D0 && c <= 0x05EA; });
}

// Keeps empty pieces: a key with a double space yields an empty word in the middle, and an edge
// space yields one at that end. IsHebrewWord then rejects it, which is how the form test catches
// bad spacing.
std::vector<std::u16string> KeyWords(const std::u16string& key) {
  std::vector<std::u16string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = key.find(u' ', start);
    words.push_back(key.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
    if (at == std::u16string::npos) return words;
    start = at + 1;
  }
}

TEST(SeforimDbCatalogAbbreviations, TableHasTheStatedSizeAndShape) {
  const auto& keys = Abbreviations::Keys();
  ASSERT_EQ(keys.size(), 276u);

  std::map<std::size_t, int> keys_by_words;
  std::map<std::size_t, int> keys_by_alternatives;
  int alternatives = 0;
  int words = 0;
  std::size_t longest_alternative = 0;
  int standing_for_themselves = 0;
  for (const std::u16string& key : keys) {
    const CatalogAlternatives* value = Abbreviations::Lookup(key);
    ASSERT_NE(value, nullptr);
    std::vector<std::u16string> own_words = KeyWords(key);
    ++keys_by_words[own_words.size()];
    ++keys_by_alternatives[value->size()];
    alternatives += static_cast<int>(value->size());
    for (const CatalogAlternative& alternative : *value) {
      words += static_cast<int>(alternative.size());
      longest_alternative = std::max(longest_alternative, alternative.size());
    }
    // Counts keys with a reading equal to the key itself, as "יוד" has beside its expansion.
    if (std::find(value->begin(), value->end(), own_words) != value->end()) ++standing_for_themselves;
  }
  // The figures check one another: 193 + 77 + 6 and 241 + 33 + 2 both give the 276 keys, and 241 +
  // 2 * 33 + 3 * 2 gives the 313 alternatives.
  EXPECT_EQ(keys_by_words, (std::map<std::size_t, int>{{1, 193}, {2, 77}, {3, 6}}));
  EXPECT_EQ(keys_by_alternatives, (std::map<std::size_t, int>{{1, 241}, {2, 33}, {3, 2}}));
  EXPECT_EQ(alternatives, 313);
  EXPECT_EQ(words, 642);
  EXPECT_EQ(longest_alternative, 6u);
  EXPECT_EQ(standing_for_themselves, 95);
  // Ties the normalizer's limit to the longest key counted above; a four-word key would change
  // both.
  EXPECT_EQ(SeforimDbCatalogTextNormalizer::MaxKeyWords(), 3);
}

TEST(SeforimDbCatalogAbbreviations, KeysAndWordsHaveTheCatalogForm) {
  for (const std::u16string& key : Abbreviations::Keys()) {
    // Hebrew words joined by single spaces: no quote glyph, no double or edge space.
    for (const std::u16string& word : KeyWords(key)) {
      EXPECT_TRUE(IsHebrewWord(word)) << "key with a bad word";
    }
    const CatalogAlternatives* value = Abbreviations::Lookup(key);
    ASSERT_NE(value, nullptr);
    ASSERT_FALSE(value->empty());
    for (const CatalogAlternative& alternative : *value) {
      ASSERT_FALSE(alternative.empty());
      for (const std::u16string& word : alternative) EXPECT_TRUE(IsHebrewWord(word));
    }
  }
}

TEST(SeforimDbCatalogAbbreviations, KeysAreInAscendingOrdinalOrderWithSkLast) {
  const auto& keys = Abbreviations::Keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), u"סק");
  // The loop stops one short, so the last key is not compared with its neighbour: with four keys
  // it checks the pairs 0-1 and 1-2. The strict comparison also rules out duplicates among the
  // keys it covers.
  for (std::size_t i = 1; i + 1 < keys.size(); ++i) {
    EXPECT_LT(keys[i - 1], keys[i]) << "at row " << i;
  }
}

TEST(SeforimDbCatalogAbbreviations, LookupIsOrdinalAndKeepsTheOrderOfAlternatives) {
  ASSERT_NE(Abbreviations::Lookup(u"בק"), nullptr);
  EXPECT_EQ(*Abbreviations::Lookup(u"בק"), (CatalogAlternatives{{u"בבא", u"קמא"}}));
  // Vector equality compares positions, so swapping the readings fails here; the first one is what
  // goes into the index.
  EXPECT_EQ(*Abbreviations::Lookup(u"יוד"), (CatalogAlternatives{{u"יורה", u"דעה"}, {u"יוד"}}));
  EXPECT_EQ(*Abbreviations::Lookup(u"תוכ"), (CatalogAlternatives{{u"ספרא"}, {u"תורת", u"כהנים"}}));
  EXPECT_EQ(*Abbreviations::Lookup(u"יד החזקה"), (CatalogAlternatives{{u"משנה", u"תורה"}}));
  EXPECT_EQ(*Abbreviations::Lookup(u"סק"), (CatalogAlternatives{{u"סעיף", u"קטן"}}));

  // A final letter form is a different key, and keys are never quoted or padded.
  EXPECT_TRUE(Abbreviations::Contains(u"שך"));
  EXPECT_FALSE(Abbreviations::Contains(u"שכ"));
  EXPECT_FALSE(Abbreviations::Contains(u"ב״ק"));
  EXPECT_FALSE(Abbreviations::Contains(u" בק"));
  EXPECT_FALSE(Abbreviations::Contains(u""));
}

}  // namespace
}  // namespace orv::catalog
