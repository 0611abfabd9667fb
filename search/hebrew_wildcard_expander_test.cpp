#include "search/hebrew_wildcard_expander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/utf.h"
#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/grammar_expander.h"
#include "search/segment_handle.h"
#include "search/test_temp_folder.h"
#include "search/trigram_index.h"
#include "search/utf16_ordinal.h"

namespace orv::search {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using X = HebrewWildcardExpander;
using U16 = std::u16string;

// One term dictionary (".db", ".dat", ".fmi" and optionally the trigram sidecar) opened as a segment.
class Dictionary {
 public:
  Dictionary(const fs::path& folder, const std::string& name, std::vector<std::pair<std::string, int64_t>> terms,
             bool trigram) {
    Fts5TermDictionaries::TermList list;
    for (auto& [term, count] : terms) list.push_back({term, count});
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return Utf16OrdinalLess()(a.Term, b.Term); });
    Fts5TermDictionaries::Write(folder, name, list);
    if (trigram) TrigramIndex::BuildFromDb(Fts5TermDictionaries::Db(folder, name), folder / (name + ".tgm"));
    segment_ = std::make_unique<SegmentHandle>(Fts5TermDictionaries::Dat(folder, name),
                                               Fts5TermDictionaries::Db(folder, name));
  }
  SegmentHandle* Segment() const { return segment_.get(); }

 private:
  std::unique_ptr<SegmentHandle> segment_;
};

const std::vector<std::pair<std::string, int64_t>> kTerms = {
    {"שלום", 9},   {"שלומות", 2}, {"שלומותיהם", 1}, {"ושלום", 4}, {"אבשלום", 3}, {"לשלומכם", 1},
    {"abc", 5},    {"abcd", 1},   {"a%b", 1},       {"axb", 1},   {"a_b", 1},    {"azb", 1},
    {"שמחה", 2},   {"שמח", 6}};

std::set<U16> SetOf(const std::vector<U16>& v) { return {v.begin(), v.end()}; }

class WildcardExpanderTest : public ::testing::Test {
 protected:
  WildcardExpanderTest() { FtsLog::SetFolder(logs_.path()); }
  TempFolder logs_;
  TempFolder dir_;
};

TEST_F(WildcardExpanderTest, PatternsExpandToTheirTermsWithAndWithoutTrigramSidecar) {
  const Dictionary plain(dir_.path(), "plain", kTerms, false);
  const Dictionary narrowed(dir_.path(), "narrowed", kTerms, true);
  ASSERT_NE(narrowed.Segment()->Trigram(), nullptr);
  ASSERT_EQ(plain.Segment()->Trigram(), nullptr);

  struct Case {
    std::u16string_view pattern;
    std::set<U16> terms;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {u"*", {}, true},
      {u"ש*", {}, true},
      {u"*ש", {}, true},
      // a Hebrew prefix: the range scan, at most four letters longer than the prefix
      {u"שלו*", {u"שלום", u"שלומות"}, false},
      // a Latin prefix: LIKE
      {u"ab*", {u"abc", u"abcd"}, false},
      // "%" and "_" are literal
      {u"a%*", {u"a%b"}, false},
      {u"a_*", {u"a_b"}, false},
      // an inner core of three letters: trigram rows confirmed by LIKE; seven letters of slack
      {u"*שלו*", {u"שלום", u"שלומות", u"שלומותיהם", u"ושלום", u"אבשלום", u"לשלומכם"}, false},
      {u"*זזז*", {}, false},
      // a leading star only: three letters of slack
      {u"*לום", {u"שלום", u"ושלום", u"אבשלום"}, false},
      {u"ש*ם", {u"שלום"}, false},  // שלומותיהם is seven letters past the anchor
      // "?" makes the letter before it optional; literal variants must be terms
      {u"שמח?ה", {u"שמחה"}, false},
      {u"שמחה?", {u"שמחה", u"שמח"}, false},
      {u"ש?מח", {u"שמח"}, false},
      {u"ו?שלו*", {u"ושלום", u"שלום", u"שלומות"}, false},
      {u"א?ב?ג?ד?ה?", {}, true},
      {u"*?א?ב?ג?ד?", {}, false},  // a "?" right after "*" does not count
      {u"?ש?", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Utf16ToUtf8(c.pattern));
    for (SegmentHandle* segment : {plain.Segment(), narrowed.Segment()}) {
      bool rejected = false;
      SegmentHandle* const one[] = {segment};
      EXPECT_EQ(SetOf(X::Expand(c.pattern, one, rejected)), c.terms);
      EXPECT_EQ(rejected, c.rejected);
    }
  }

  // Two dictionaries: each term once, counts summed.
  SegmentHandle* const both[] = {plain.Segment(), narrowed.Segment()};
  const OrderedTermCounts counts = X::ExpandStarCore(u"שמ*", both);
  EXPECT_EQ(counts.Entries(), (std::vector<std::pair<U16, int64_t>>{{u"שמח", 12}, {u"שמחה", 4}}));
  int64_t total = 0;
  EXPECT_TRUE(X::TryLookupLiteral(u"שלום", both, total));
  EXPECT_EQ(total, 18);
  EXPECT_FALSE(X::TryLookupLiteral(u"ש", both, total));
}

TEST_F(WildcardExpanderTest, PatternHelpers) {
  std::vector<U16> variants;
  U16 builder;
  X::ExpandOptionals(u"אב?ג?", 0, builder, variants);
  EXPECT_EQ(variants, (std::vector<U16>{u"אבג", u"אב", u"אג", u"א"}));
  EXPECT_EQ(X::CountEffectiveOptionals(u"?א??ב*?"), 1);
  EXPECT_EQ(X::AnchorLength(u"*א?ב*"), 2);

  U16 low, high;
  EXPECT_TRUE(X::TryGetPrefixRange(u"של*", low, high));
  EXPECT_EQ(low, u"של");
  EXPECT_EQ(high, u"שם");
  for (std::u16string_view p : {u"ab*", u"ש*ל*", u"של**", u"ש?ל*", u"*", u"של"})
    EXPECT_FALSE(X::TryGetPrefixRange(p, low, high)) << base::Utf16ToUtf8(p);
  const U16 surrogate_end = U16(u"א") + char16_t(0xDC00) + u"*";
  EXPECT_FALSE(X::TryGetPrefixRange(surrogate_end, low, high));

  EXPECT_EQ(X::ToLikePattern(u"a%b_c*d\\"), "a\\%b\\_c%d\\\\");
  EXPECT_EQ(X::Inter({1, 3, 5, 9}, {2, 3, 9, 10}), (std::vector<uint32_t>{3, 9}));
  EXPECT_TRUE(X::Inter({}, {1}).empty());
}

TEST_F(WildcardExpanderTest, MoreThanTwoThousandTermsKeepTheShortestThenTheMostFrequent) {
  std::vector<std::pair<std::string, int64_t>> terms;
  // 2,600 terms "זז" + 1..4 digits; the counts rise with the number, so among equally long terms the larger wins.
  for (int i = 0; i < 2600; ++i) terms.emplace_back("זז" + std::to_string(i), i);
  const Dictionary dictionary(dir_.path(), "many", terms, false);
  SegmentHandle* const one[] = {dictionary.Segment()};
  bool rejected = false;
  const std::vector<U16> kept = X::Expand(u"זז*", one, rejected);
  ASSERT_EQ(kept.size(), 2000u);
  // All 1,000 terms of up to three digits, then the 1,000 four-digit terms with the largest counts.
  std::set<U16> expected;
  for (int i = 0; i < 1000; ++i) expected.insert(base::Utf8ToUtf16("זז" + std::to_string(i)));
  for (int i = 1600; i < 2600; ++i) expected.insert(base::Utf8ToUtf16("זז" + std::to_string(i)));
  EXPECT_EQ(SetOf(kept), expected);
  EXPECT_EQ(kept.front(), u"זז9");  // shortest first, then the larger count
}

TEST_F(WildcardExpanderTest, GrammarVerifyKeepsCandidatesFoundInAnyDictionaryOnce) {
  const Dictionary first(dir_.path(), "first", {{"לשלום", 1}, {"שלום", 1}}, false);
  const Dictionary second(dir_.path(), "second", {{"ושלום", 1}, {"שלום", 2}, {"שלומכם", 1}}, false);
  SegmentHandle* const both[] = {first.Segment(), second.Segment()};
  const auto candidates = GrammarExpander::BuildCandidates(u"שלום", true, true);
  // Dictionary by dictionary, in candidate order within each.
  EXPECT_EQ(GrammarExpander::Verify(candidates, both), (std::vector<U16>{u"שלום", u"לשלום", u"ושלום", u"שלומכם"}));
  EXPECT_TRUE(GrammarExpander::Verify({u"זזז"}, both).empty());
  EXPECT_TRUE(GrammarExpander::Verify(candidates, {}).empty());
}

}  // namespace
}  // namespace orv::search
