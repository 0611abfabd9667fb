/*
 * Pins the count and order of the generated forms, the change of a final letter before a suffix,
 * and the removal of duplicates. Expected positions follow from the order of the prefix and suffix
 * lists, so reordering either list breaks these tests.
 */
#include "search/grammar_expander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace orv::search {
namespace {

TEST(GrammarExpanderTest, PrefixForms) {
  const auto forms = GrammarExpander::PrefixForms(u"שלם");
  ASSERT_EQ(forms.size(), 35u);
  EXPECT_EQ(forms.front(), u"שלם");
  EXPECT_EQ(forms[1], u"ולכששלם");
  EXPECT_EQ(forms.back(), u"בשלם");
}

TEST(GrammarExpanderTest, SuffixFormsBuildOnTheOrdinaryFinalLetter) {
  const auto forms = GrammarExpander::SuffixForms(u"שלום");
  ASSERT_EQ(forms.size(), 33u);
  EXPECT_EQ(forms.front(), u"שלום");
  // The final mem turns into an ordinary mem before the suffix, while the first entry above keeps
  // the term as it was given.
  EXPECT_EQ(forms[1], u"שלומיכם");
  EXPECT_NE(std::find(forms.begin(), forms.end(), u"שלומים"), forms.end());
  EXPECT_EQ(forms.back(), u"שלומת");
}

TEST(GrammarExpanderTest, NormaliseFinalLetter) {
  EXPECT_EQ(GrammarExpander::NormaliseFinalLetter(u"מלך"), u"מלכ");
  EXPECT_EQ(GrammarExpander::NormaliseFinalLetter(u"עץ"), u"עצ");
  EXPECT_EQ(GrammarExpander::NormaliseFinalLetter(u"דבר"), u"דבר");
  EXPECT_EQ(GrammarExpander::NormaliseFinalLetter(u"ךם"), u"ךמ");  // only the last letter
  EXPECT_EQ(GrammarExpander::NormaliseFinalLetter(u""), u"");
}

TEST(GrammarExpanderTest, BuildCandidates) {
  // No prefix contains tav, so for a word beginning with tav no two combinations coincide.
  const auto both = GrammarExpander::BuildCandidates(u"תלמיד", true, true);
  EXPECT_EQ(both.size(), 1155u);
  EXPECT_EQ(both.front(), u"תלמיד");
  EXPECT_EQ(both[1], u"ולכשתלמיד");
  // The term takes index 0 and the 34 prefixed forms 1 to 34, so the first suffixed form is at 35.
  EXPECT_EQ(both[35], u"תלמידיכם");
  // The 32 suffixed forms end at 66, and the combinations start here with the first prefix and
  // first suffix.
  EXPECT_EQ(both[67], u"ולכשתלמידיכם");
  EXPECT_EQ(both.back(), u"בתלמידת");
  EXPECT_EQ(std::set<std::u16string>(both.begin(), both.end()).size(), both.size());

  // Coinciding combinations collapse, the first occurrence keeps its place.
  const auto folded = GrammarExpander::BuildCandidates(u"ה", true, true);
  // For example, vav-he-he comes from the prefix vav-he before the term, and again from the prefix
  // vav with the suffix he after it.
  EXPECT_LT(folded.size(), 1155u);
  EXPECT_EQ(std::set<std::u16string>(folded.begin(), folded.end()).size(), folded.size());

  const auto prefixes = GrammarExpander::BuildCandidates(u"שלום", true, false);
  ASSERT_EQ(prefixes.size(), 35u);
  EXPECT_EQ(prefixes.back(), u"בשלום");  // the final letter stays without suffixes

  const auto suffixes = GrammarExpander::BuildCandidates(u"שלום", false, true);
  ASSERT_EQ(suffixes.size(), 33u);
  EXPECT_EQ(suffixes[1], u"שלומיכם");

  // With both switches off only the term remains, its final letter unchanged.
  EXPECT_EQ(GrammarExpander::BuildCandidates(u"שלום", false, false), std::vector<std::u16string>{u"שלום"});
}

}  // namespace
}  // namespace orv::search
