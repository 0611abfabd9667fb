/*
 * Checks the ranking measures on small hand-made token lists and hits whose results can be worked
 * out by hand. Groups come from the real query tokenizer, so several expectations also depend on
 * its abbreviation expansions, while spelling variants come from a fake with a fixed table. The
 * comparison tests set only the fields under test and leave the others at their defaults. The last
 * tests reuse one PathScratch across paths, which also shows that nothing carries over from the
 * previous Measure.
 */
#include "core/catalog/seforim_db_catalog_ranking_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv::catalog {
namespace {

using K = SeforimDbCatalogRankingKeys;
using N = SeforimDbCatalogTextNormalizer;
using Tokens = std::vector<std::u16string>;

// Spelling variants from a fixed table, counting how often it was asked.
class FakeVariants : public CatalogVariantSource {
 public:
  FakeVariants(std::u16string word, Tokens variants) { table_[std::move(word)] = std::move(variants); }
  const Tokens& Lookup(const std::u16string& word) override {
    // Counted before the search so that misses are included; a zero count then proves that no
    // lookup was made at all.
    ++lookups_;
    auto it = table_.find(word);
    // Lookup returns a reference, so the empty answer has to be a member that outlives the call.
    return it == table_.end() ? none_ : it->second;
  }
  int lookups_ = 0;

 private:
  std::map<std::u16string, Tokens> table_;
  Tokens none_;
};

// Follows the same abbreviation without and with its quotation mark: unquoted, the group keeps the
// literal and only that is used; quoted, the expansion takes its place.
TEST(SeforimDbCatalogRankingKeys, QueryWordsOfALiteralGroupAndOfAQuotedKey) {
  auto unquoted = N::TokenizeQuery(u"בק");
  ASSERT_EQ(unquoted.size(), 1u);
  ASSERT_TRUE(unquoted[0].EndsWithLiteral);
  EXPECT_EQ(K::QueryWordSet(unquoted, nullptr), (K::WordSet{u"בק"}));
  EXPECT_EQ(K::QueryWordCounts(unquoted), (K::WordCounts{{u"בק", 1}}));
  EXPECT_EQ(K::RepresentativeWords(unquoted), (Tokens{u"בק"}));

  auto quoted = N::TokenizeQuery(u"ב״ק");
  EXPECT_EQ(K::QueryWordSet(quoted, nullptr), (K::WordSet{u"בבא", u"קמא"}));
  EXPECT_EQ(K::QueryWordCounts(quoted), (K::WordCounts{{u"בבא", 1}, {u"קמא", 1}}));

  // Every alternative of an abbreviation counts for the set; only the first for the counts.
  auto both = N::TokenizeQuery(u"תו״כ א א");
  // The abbreviation has the alternatives ספרא and תורת כהנים. The set takes the words of both,
  // and the repeated א collapses to one entry.
  EXPECT_EQ(K::QueryWordSet(both, nullptr), (K::WordSet{u"ספרא", u"תורת", u"כהנים", u"א"}));
  EXPECT_EQ(K::QueryWordCounts(both), (K::WordCounts{{u"ספרא", 1}, {u"א", 2}}));

  FakeVariants variants(u"שולחן", {u"שלחן"});
  // The table maps only שולחן to שלחן, so the שולחן expected here has to come from TokenizeQuery,
  // although the query spells it without the vav.
  EXPECT_EQ(K::QueryWordSet(N::TokenizeQuery(u"שלחן ערוך"), &variants),
            (K::WordSet{u"שולחן", u"שלחן", u"ערוך"}));
}

TEST(SeforimDbCatalogRankingKeys, CountMatchedNeverCountsMoreThanTheQueryHolds) {
  K::WordCounts two_alefs{{u"א", 2}};
  // The path holds three and the query two: min(2, 3) = 2.
  EXPECT_EQ(K::CountMatched({u"א", u"ב", u"א", u"א"}, two_alefs, nullptr), 2);
  EXPECT_EQ(K::CountMatched({u"ב", u"א"}, two_alefs, nullptr), 1);
  EXPECT_EQ(K::CountMatched({}, two_alefs, nullptr), 0);
  EXPECT_EQ(K::CountMatched({u"א"}, {}, nullptr), 0);

  // Variants make up for missing occurrences only, still capped by the query's count.
  FakeVariants variants(u"שולחן", {u"שלחן"});
  K::WordCounts counts{{u"שולחן", 2}, {u"ערוך", 1}};
  // Without a variant source שלחן does not match שולחן, so only ערוך counts.
  EXPECT_EQ(K::CountMatched({u"שלחן", u"ערוך"}, counts, nullptr), 1);
  // One variant for the two wanted gives min(2, 0 + 1) = 1, and ערוך adds 1.
  EXPECT_EQ(K::CountMatched({u"שלחן", u"ערוך"}, counts, &variants), 2);
  // One exact and two variant tokens make 3, capped at 2; with ערוך the total is 3, not 4.
  EXPECT_EQ(K::CountMatched({u"שלחן", u"שולחן", u"שלחן", u"ערוך"}, counts, &variants), 3);
  // The calls above have already asked for variants, so the counter must start again from zero.
  variants.lookups_ = 0;
  EXPECT_EQ(K::CountMatched({u"שולחן", u"שולחן", u"ערוך"}, counts, &variants), 3);
  EXPECT_EQ(variants.lookups_, 0);  // no variant is asked for once the word itself is enough
}

TEST(SeforimDbCatalogRankingKeys, CoverageAndDistinctWords) {
  K::WordSet words{u"בבא", u"קמא"};
  // An empty list is uncovered even against an empty set, where "all tokens are known" would hold
  // trivially.
  EXPECT_FALSE(K::IsCovered({}, {}));
  EXPECT_FALSE(K::IsCovered({}, words));
  EXPECT_TRUE(K::IsCovered({u"קמא", u"בבא", u"קמא"}, words));
  EXPECT_FALSE(K::IsCovered({u"בבא", u"מציעא"}, words));
  EXPECT_EQ(K::DistinctFound({}, words), 0);
  // The second קמא is a repeat and דף is not a query word, so four tokens give 2.
  EXPECT_EQ(K::DistinctFound({u"קמא", u"בבא", u"קמא", u"דף"}, words), 2);
}

TEST(SeforimDbCatalogRankingKeys, EveryTokenPresent) {
  auto groups = N::TokenizeQuery(u"בק רשי");  // (בבא קמא | בק literal) (רשי | שלמה יצחקי | רשי literal)
  EXPECT_FALSE(K::EveryTokenPresent({}, {u"בבא"}, nullptr, nullptr));
  EXPECT_TRUE(K::EveryTokenPresent(groups, {u"בבא", u"קמא", u"רשי"}, nullptr, nullptr));
  // Any alternative will do, including an expansion beside the literal.
  EXPECT_TRUE(K::EveryTokenPresent(groups, {u"בק", u"רשי"}, nullptr, nullptr));
  Tokens authors{u"שלמה", u"יצחקי"};
  // The first group is met by the primary tokens and the second by שלמה יצחקי in the secondary
  // ones, so different groups may draw on different lists.
  EXPECT_TRUE(K::EveryTokenPresent(groups, {u"בבא", u"קמא"}, &authors, nullptr));
  EXPECT_FALSE(K::EveryTokenPresent(groups, {u"בבא", u"קמא"}, nullptr, nullptr));
  // An alternative needs all its words: "בבא" alone is not "בבא קמא".
  EXPECT_FALSE(K::EveryTokenPresent(groups, {u"בבא", u"רשי"}, nullptr, nullptr));

  FakeVariants variants(u"שולחן", {u"שלחן"});
  auto shulchan = N::TokenizeQuery(u"שולחן");
  EXPECT_FALSE(K::EveryTokenPresent(shulchan, {u"שלחן"}, nullptr, nullptr));
  EXPECT_TRUE(K::EveryTokenPresent(shulchan, {u"שלחן"}, nullptr, &variants));
  Tokens secondary{u"שלחן"};
  // The primary list is empty and the secondary one holds only the variant, so variants must be
  // looked for in both lists.
  EXPECT_TRUE(K::EveryTokenPresent(shulchan, {}, &secondary, &variants));
}

TEST(SeforimDbCatalogRankingKeys, LastSegment) {
  // The narrow overload works on UTF-8 bytes; the separator is plain ASCII, so the cut cannot fall
  // inside a Hebrew letter.
  EXPECT_EQ(K::LastSegment(std::string_view("בבא קמא / פרק א / דף ב")), "דף ב");
  EXPECT_EQ(K::LastSegment(std::u16string_view(u"בבא קמא / פרק א")), u"פרק א");
  // A slash without spaces around it is not a separator, so the whole text comes back.
  EXPECT_EQ(K::LastSegment(std::string_view("a/b")), "a/b");
  EXPECT_EQ(K::LastSegment(std::string_view("a / ")), "");
  EXPECT_EQ(K::LastSegment(std::string_view("")), "");
}

// Each row sets one key so that hit `better` must rank before `worse`; earlier keys outrank later ones.
TEST(SeforimDbCatalogRankingKeys, FieldAccuracyDecidesByTheFirstDifferingKey) {
  // The setters are plain function pointers, which the lambdas below convert to because they
  // capture nothing.
  struct Case {
    const char* name;
    void (*better)(CatalogTocHit&);
    void (*worse)(CatalogTocHit&);
  };
  const Case cases[] = {
      {"ExactMatch over everything below", [](CatalogTocHit& h) { h.ExactMatch = true; },
       [](CatalogTocHit& h) {
         // The losing hit gets the advantage in lower keys, so the row fails if any of these were
         // to be compared before ExactMatch.
         h.AllGroupsPresent = h.AllTokensInTitle = h.TitleCovered = h.LastSegmentCovered = true;
         h.MatchedCount = 9;
         h.CarriesQuotedKey = true;
       }},
      {"AllGroupsPresent over AllTokensInTitle", [](CatalogTocHit& h) { h.AllGroupsPresent = true; },
       [](CatalogTocHit& h) { h.AllTokensInTitle = h.TitleCovered = true; }},
      {"AllTokensInTitle over TitleCovered", [](CatalogTocHit& h) { h.AllTokensInTitle = true; },
       [](CatalogTocHit& h) { h.TitleCovered = h.LastSegmentCovered = true; }},
      {"TitleCovered over LastSegmentCovered", [](CatalogTocHit& h) { h.TitleCovered = true; },
       [](CatalogTocHit& h) {
         h.LastSegmentCovered = true;
         h.TitleWordsFound = 5;
       }},
      {"more title words when both covered",
       [](CatalogTocHit& h) {
         h.TitleCovered = true;
         h.TitleWordsFound = 3;
         // A worse gap than the other hit's default, to show that the number of title words is
         // decided first.
         h.TitleLengthGap = 4;
       },
       [](CatalogTocHit& h) {
         h.TitleCovered = h.LastSegmentCovered = true;
         h.TitleWordsFound = 2;
       }},
      {"smaller gap when both covered",
       [](CatalogTocHit& h) {
         h.TitleCovered = true;
         h.TitleLengthGap = 1;
       },
       [](CatalogTocHit& h) {
         h.TitleCovered = h.LastSegmentCovered = true;
         h.TitleLengthGap = 2;
       }},
      {"title counts ignored unless both covered: LastSegmentCovered decides",
       [](CatalogTocHit& h) { h.LastSegmentCovered = true; },
       [](CatalogTocHit& h) {
         // Both counts favour the losing hit: TitleWordsFound is skipped as neither title is
         // covered, and MatchedCount comes after LastSegmentCovered.
         h.TitleWordsFound = 9;
         h.MatchedCount = 9;
       }},
      {"MatchedCount over CarriesQuotedKey", [](CatalogTocHit& h) { h.MatchedCount = 2; },
       [](CatalogTocHit& h) {
         h.MatchedCount = 1;
         h.CarriesQuotedKey = true;
       }},
      {"CarriesQuotedKey last", [](CatalogTocHit& h) { h.CarriesQuotedKey = true; }, [](CatalogTocHit&) {}},
  };
  for (const Case& c : cases) {
    CatalogTocHit better;
    CatalogTocHit worse;
    c.better(better);
    c.worse(worse);
    EXPECT_EQ(K::CompareFieldAccuracy(better, worse), -1) << c.name;
    // Swapping the arguments must flip the sign, otherwise the order would be unfit for sorting.
    EXPECT_EQ(K::CompareFieldAccuracy(worse, better), 1) << c.name;
    // Field accuracy is the first step of the proximity order, so each row must give the same
    // winner there.
    EXPECT_EQ(K::CompareProximity(better, worse), -1) << c.name;
  }

  // Keys outside field accuracy do not count for it.
  CatalogTocHit a;
  CatalogTocHit b;
  // The two hits differ only in fields that field accuracy leaves out or, as for the title words
  // of an uncovered title, ignores; the result has to be a tie.
  a.FoundDistinct = 3;
  a.InOrder = true;
  b.Span = 7;
  b.TitleWordsFound = 4;  // not covered: ignored
  b.BookId = 9;
  EXPECT_EQ(K::CompareFieldAccuracy(a, b), 0);
  EXPECT_EQ(K::CompareFieldAccuracy(a, a), 0);
}

TEST(SeforimDbCatalogRankingKeys, ProximityBreaksFieldAccuracyTies) {
  CatalogTocHit more_found;
  more_found.FoundDistinct = 3;
  CatalogTocHit in_order;
  in_order.FoundDistinct = 2;
  in_order.InOrder = true;
  // Much wider than the 2 of the next hit, so that in_order can win only by its order.
  in_order.Span = 9;
  CatalogTocHit tight;
  tight.FoundDistinct = 2;
  tight.Span = 2;
  CatalogTocHit loose = tight;
  loose.Span = 3;
  EXPECT_LT(K::CompareProximity(more_found, in_order), 0);
  EXPECT_LT(K::CompareProximity(in_order, tight), 0);
  EXPECT_LT(K::CompareProximity(tight, loose), 0);
  EXPECT_GT(K::CompareProximity(loose, tight), 0);
  EXPECT_EQ(K::CompareProximity(loose, loose), 0);

  // Field accuracy still comes first.
  CatalogTocHit exact;
  // Nothing was found for this hit by the proximity measures, yet it must beat the hit with three
  // words found.
  exact.ExactMatch = true;
  EXPECT_LT(K::CompareProximity(exact, more_found), 0);
}

TEST(SeforimDbCatalogRankingKeys, StableSortsKeepTheOrderOfEqualHits) {
  std::vector<CatalogTocHit> hits;
  auto add = [&](int book, bool exact, int found, int span) {
    CatalogTocHit hit;
    hit.BookId = book;
    hit.ExactMatch = exact;
    hit.FoundDistinct = found;
    hit.Span = span;
    // A token unique to each book, so a hit whose members were mixed up during the sort can be
    // told from an intact one. The digit arithmetic holds for ids up to 9.
    hit.PathTokens = {u"t" + std::u16string(1, static_cast<char16_t>(u'0' + book))};
    hits.push_back(std::move(hit));
  };
  add(1, false, 2, 3);
  add(2, true, 1, 0);
  add(3, false, 2, 3);
  add(4, false, 2, 2);
  add(5, true, 1, 0);
  add(6, false, 2, 3);

  auto books = [](const std::vector<CatalogTocHit>& list) {
    std::vector<int> ids;
    for (const auto& h : list) ids.push_back(h.BookId);
    return ids;
  };
  std::vector<CatalogTocHit> by_accuracy = hits;
  K::StableSortByFieldAccuracy(by_accuracy);
  // The exact hits 2 and 5 come first. The other four tie here, because span plays no part, and
  // stay in the order they were added.
  EXPECT_EQ(books(by_accuracy), (std::vector<int>{2, 5, 1, 3, 4, 6}));
  EXPECT_EQ(by_accuracy[2].PathTokens, Tokens{u"t1"});  // members travel with their hit

  std::vector<CatalogTocHit> by_proximity = hits;
  K::StableSortByProximity(by_proximity);
  // Book 4 now passes 1 and 3, as its span 2 is below their 3, while 1, 3 and 6 still tie and keep
  // their order.
  EXPECT_EQ(books(by_proximity), (std::vector<int>{2, 5, 4, 1, 3, 6}));

  std::vector<CatalogTocHit> none;
  K::StableSortByProximity(none);
  EXPECT_TRUE(none.empty());
}

TEST(SeforimDbCatalogRankingKeys, MeasureSpanFindsTheShortestWindow) {
  K::PathScratch scratch(2);
  Tokens words{u"א", u"ב"};
  CatalogTocHit hit;

  // First word at 0 and 4, second at 5: the window 4..5.
  Tokens path{u"א", u"x", u"x", u"x", u"א", u"ב"};
  scratch.Measure(path, words, hit);
  EXPECT_EQ(hit.FoundDistinct, 2);
  EXPECT_EQ(hit.Span, 2);
  EXPECT_TRUE(hit.InOrder);
  // A direct call measures with the words remembered from the last Measure, so it has to agree
  // with the span stored in the hit.
  EXPECT_EQ(scratch.MeasureSpan(path), (std::pair<int, int>{2, 2}));

  // Adjacent words: the first window of width k.
  Tokens adjacent{u"ב", u"א", u"x", u"א", u"ב"};
  scratch.Measure(adjacent, words, hit);
  // ב at 0 and א at 1 already give width 2, the smallest possible for two words. Order is judged
  // apart from that window: א at 1 and ב at 4 satisfy it.
  EXPECT_EQ(hit.Span, 2);
  EXPECT_TRUE(hit.InOrder);  // "א" then "ב" is a subsequence

  Tokens reversed{u"ב", u"x", u"א"};
  scratch.Measure(reversed, words, hit);
  EXPECT_EQ(hit.Span, 3);
  EXPECT_FALSE(hit.InOrder);

  // One word found, or none: order holds, no span.
  Tokens one{u"x", u"ב"};
  scratch.Measure(one, words, hit);
  EXPECT_EQ(hit.FoundDistinct, 1);
  EXPECT_EQ(hit.Span, 0);
  EXPECT_TRUE(hit.InOrder);
  scratch.Measure({}, words, hit);
  // The two words found for the previous path must be forgotten when an empty path is measured.
  EXPECT_EQ(hit.FoundDistinct, 0);
  EXPECT_TRUE(scratch.TestOrder({}));
}

TEST(SeforimDbCatalogRankingKeys, MeasureKeepsRepeatedQueryWordsForTheOrder) {
  // Words "א ב א": found words keep the repeat, so the path must hold א…ב…א.
  K::PathScratch scratch(3);
  Tokens words{u"א", u"ב", u"א"};
  CatalogTocHit hit;
  scratch.Measure({u"א", u"ב"}, words, hit);
  // All three query words occur in the path, but matching in order stops after two because there
  // is no second א. The distinct count drops the repeat and is 2.
  EXPECT_FALSE(hit.InOrder);
  EXPECT_EQ(hit.FoundDistinct, 2);
  scratch.Measure({u"א", u"ב", u"א"}, words, hit);
  EXPECT_TRUE(hit.InOrder);

  // More words than the scratch was made for, and three distinct words with several positions.
  K::PathScratch small(1);
  Tokens three{u"א", u"ב", u"ג"};
  Tokens path{u"ג", u"א", u"x", u"x", u"ב", u"x", u"ג", u"א", u"ב"};
  // The positions are א 1 and 7, ב 4 and 8, ג 0 and 6. The windows 0..4, 1..6, 4..7 and 6..8 have
  // widths 5, 6, 4 and 3, and the search stops at 3, the number of words. The buffers made for one
  // word have to grow first.
  small.Measure(path, three, hit);
  EXPECT_EQ(hit.FoundDistinct, 3);
  EXPECT_EQ(hit.Span, 3);  // ג א ב at 6..8
  EXPECT_TRUE(hit.InOrder);
}

}  // namespace
}  // namespace orv::catalog
