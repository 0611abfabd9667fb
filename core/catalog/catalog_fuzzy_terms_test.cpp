#include "core/catalog/catalog_fuzzy_terms.h"

#include <gtest/gtest.h>

namespace orv::catalog {
namespace {

TEST(CatalogFuzzyTerms, OptimalStringAlignmentDistance) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int max;
    int distance;
  } cases[] = {
      {L"הלכה", L"הלכה", 1, 0}, {L"הלכה", L"הלכא", 1, 1}, {L"הלכה", L"הכלה", 1, 1},  // transposition: one edit
      {L"הלכה", L"הלכות", 2, 2}, {L"הלכה", L"ה", 2, 3},    {L"abcdef", L"badcfe", 3, 3},
      {L"ca", L"abc", 3, 3},     {L"", L"ab", 2, 2},       {L"abc", L"xyz", 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(OsaDistance(c.a, c.b, c.max), c.distance) << c.max;
}

TEST(CatalogFuzzyTerms, KeepsTheMostSimilarTermsUpToTheCap) {
  EXPECT_EQ(FuzzyTermSelector::MaxEditsFor(5), 1);
  EXPECT_EQ(FuzzyTermSelector::MaxEditsFor(6), 2);
  FuzzyTermSelector selector(L"abcd", 1, 3);
  for (const wchar_t* t : {L"abcx", L"abcd", L"abc", L"zbcd", L"abce", L"xy", L"abdc", L"a"}) selector.Offer(t);
  // Exact first; then ties (1 edit over 4 units) in term order; "abc" (1 edit over 3) is less similar.
  EXPECT_EQ(selector.Take(), (std::vector<std::wstring>{L"abcd", L"abce", L"abcx"}));
  // As many edits as the shorter word has units leaves no likeness.
  FuzzyTermSelector short_word(L"ab", 1);
  short_word.Offer(L"a");
  short_word.Offer(L"b");
  short_word.Offer(L"ac");
  EXPECT_EQ(short_word.Take(), (std::vector<std::wstring>{L"ac"}));
}

}  // namespace
}  // namespace orv::catalog
