#include "search/word_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"

namespace orv::search {
namespace {

struct Term {
  std::string text;  // UTF-8
  int bytes;
  bool operator==(const Term&) const = default;
};

void PrintTo(const Term& t, std::ostream* os) { *os << '"' << t.text << "\"/" << t.bytes; }

std::vector<Term> Terms(std::u16string_view text, bool wildcards) {
  std::vector<Term> out;
  int start = -1;
  int end = -1;
  int pos = 0;
  while (WordRule::NextTokenBoundaries(text, pos, wildcards, start, end)) {
    int bytes = 0;
    const std::u16string term = WordRule::Normalize(text.substr(start, end - start), wildcards, bytes);
    out.push_back({base::Utf16ToUtf8(term), bytes});
    pos = end;
  }
  return out;
}

TEST(WordRuleTest, TokensAndTerms) {
  struct Case {
    std::u16string text;
    bool wildcards;
    std::vector<Term> terms;
  };
  const Case cases[] = {
      // Abbreviation with a gershayim (or an ASCII double quote) before the last letter: one word.
      {u"רמב\u05F4ם", false, {{"רמבם", 9}}},
      {u"רמב\"ם", false, {{"רמבם", 9}}},
      // Three letters and a geresh: the geresh belongs to the word.
      {u"רשי\u05F3 אמר", false, {{"רשי", 7}, {"אמר", 6}}},
      // Two double quotes split, one apostrophe, two apostrophes or one double quote join.
      {u"א\"\"ב", false, {{"א", 2}, {"ב", 2}}},
      {u"א'ב", false, {{"אב", 5}}},
      {u"א''ב", false, {{"אב", 5}}},
      {u"א\"ב", false, {{"אב", 5}}},
      {u"א'\"ב", false, {{"א", 2}, {"ב", 2}}},
      {u"א'''ב", false, {{"א", 2}, {"ב", 2}}},
      // Maqaf, space and ordinary punctuation end words; full stops and square brackets do not.
      {u"כל\u05BEהארץ", false, {{"כל", 4}, {"הארץ", 8}}},
      {u"ר.ש.י, ירו[ש]לים", false, {{"רשי", 6}, {"ירושלים", 14}}},
      // Points and cantillation are dropped; presentation forms fold to bare letters.
      {u"שָׁל֣וֹם", false, {{"שלום", 8}}},
      {u"\uFB2E\uFB31ב", false, {{"אבב", 6}}},
      {u"\uFB4F", false, {{"אל", 4}}},
      // Case: invariant full lower-casing, byte length counted before lower-casing.
      {u"HeLLo \u0130", false, {{"hello", 5}, {"i\u0307", 2}}},
      {u"\U00010400x", false, {{"\U00010428x", 5}}},
      // Wildcards: allowed, they start and continue tokens; otherwise "*" is ignorable and "?" separates.
      {u"*ab?c d*", true, {{"*ab?c", 5}, {"d*", 2}}},
      {u"a*b ?cd", false, {{"ab", 2}, {"cd", 2}}},
      // A lone high surrogate is a code point of its own and not a word character.
      {u"a\xD800" u"b", false, {{"a", 1}, {"b", 1}}},
      {u"", false, {}},
      {u" .,-", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Terms(c.text, c.wildcards), c.terms) << base::Utf16ToUtf8(c.text);
  }
}

TEST(WordRuleTest, BoundariesAroundRuns) {
  int start = -1;
  int end = -1;
  // A trailing geresh run: the word ends just after the first quote mark when it is an apostrophe.
  const std::u16string text = u"abc'\" x";
  ASSERT_TRUE(WordRule::NextTokenBoundaries(text, 0, false, start, end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 4);
  // A full stop before a space: the word ends before it.
  ASSERT_TRUE(WordRule::NextTokenBoundaries(u"abc. x", 0, false, start, end));
  EXPECT_EQ(end, 3);
  EXPECT_FALSE(WordRule::NextTokenBoundaries(u"abc", 3, false, start, end));
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
}

TEST(WordRuleTest, ByteLengthReaches128AtSixtyFourHebrewLetters) {
  const std::u16string word(64, u'א');
  int bytes = 0;
  EXPECT_EQ(WordRule::Normalize(word, false, bytes), word);
  EXPECT_EQ(bytes, 128);
}

TEST(WordRuleTest, KeepSecondOfPairedReadings) {
  struct Case {
    std::u16string text;
    std::u16string kept;
  };
  const Case cases[] = {
      {u"ויאמר (ויאמרו) [ויאמר] לו", u"ויאמר  ויאמר  לו"},
      {u"x (a)[b]", u"x  b "},
      {u"x (a) b y", u"x (a) b y"},           // no square brackets
      {u"x (a) [b c] y", u"x (a) [b c] y"},   // two words inside them
      {u"x (a b) [c] y", u"x (a b) [c] y"},   // two words in the parentheses
      {u"x (a) [b", u"x (a) [b"},             // unclosed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::Utf16ToUtf8(WordRule::KeepSecondOfPairedReadings(c.text)), base::Utf16ToUtf8(c.kept))
        << base::Utf16ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace orv::search
