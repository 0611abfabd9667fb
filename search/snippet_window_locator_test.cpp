/*
 * Checks the locator and its per-thread pipeline on lines whose offsets can be counted by hand.
 * The locator cases build a query with Groups, run Locate or ContainsPhrase, and compare the
 * window, gap and marks with expected numbers. Context sizes differ between cases, since context
 * decides how much of the line comes back and which occurrences can be marked.
 */
#include "search/snippet_window_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/snippet_descriptor_pipeline.h"

namespace orv::search {
namespace {

std::shared_ptr<const PreparedQueryGroups> Groups(std::vector<std::vector<std::u16string>> groups) {
  return PreparedQueryGroups::FromGroups(groups);
}

TEST(PreparedQueryGroupsTest, TermsInCreationOrderWithTheirGroups) {
  const auto prepared = Groups({{u"a", u"b"}, {u"b", u"c"}, {u"a"}});
  EXPECT_EQ(prepared->GroupCount(), 3);
  EXPECT_EQ(prepared->TermList(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  ASSERT_NE(prepared->Find(u"a"), nullptr);
  EXPECT_EQ(prepared->Find(u"a")->Groups, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(prepared->Find(u"b")->Groups, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(prepared->Find(u"c")->TermIndex, 2);
  EXPECT_EQ(prepared->Find(u"d"), nullptr);
  EXPECT_THROW(PreparedQueryGroups::Freeze({{u"a", {3}}}, 2), std::invalid_argument);
}

TEST(SnippetWindowLocatorTest, NarrowestWindowWinsAndTheEarlierOfEqualOnes) {
  SnippetWindowLocator locator(0);
  // ab(0-2) xx(3-5) c(6) ab(8-10) c(11): windows of width 7, 4, 4.
  const std::u16string line = u"ab xx c ab c";
  const auto d = locator.Locate(line, Groups({{u"ab"}, {u"c"}}), true, 0);
  EXPECT_EQ(d.Width, 4);
  EXPECT_EQ(d.Start, 6);
  EXPECT_EQ(d.End, 10);
  EXPECT_EQ(d.TokenCount, 2);
  EXPECT_EQ(d.Gap, 0);
  EXPECT_TRUE(d.Ordered);  // ab ... c occurs in order elsewhere in the line
  EXPECT_TRUE(d.ClippedStart);
  EXPECT_TRUE(d.ClippedEnd);
  // Triples of (start, length, term index).
  EXPECT_EQ(d.Marks, (std::vector<std::int32_t>{6, 1, 1, 8, 2, 0}));
}

TEST(SnippetWindowLocatorTest, ContextReachesTheLineEdges) {
  SnippetWindowLocator locator(5);
  const std::u16string line = u"<b>x</b> a y b z";
  const auto d = locator.Locate(line, Groups({{u"a"}, {u"b"}}), true, 0);
  // The first word starts at 3, after the tag, yet Start is 0 because context that reaches the
  // first token takes in the line's edge.
  EXPECT_EQ(d.Start, 0);
  EXPECT_FALSE(d.ClippedStart);
  EXPECT_EQ(d.End, static_cast<int>(line.size()));
  EXPECT_FALSE(d.ClippedEnd);
  EXPECT_EQ(d.TokenCount, 5);
  // a and b are the second and fourth words, 2 positions apart; two groups need 1 of these, so 1
  // is left over.
  EXPECT_EQ(d.Gap, 1);
  EXPECT_EQ(d.Marks, (std::vector<std::int32_t>{9, 1, 0, 13, 1, 1}));
}

TEST(SnippetWindowLocatorTest, MissingGroupGivesTheEmptyDescriptor) {
  SnippetWindowLocator locator(3);
  const auto d = locator.Locate(u"a b c", Groups({{u"a"}, {u"q"}}), true, 0);
  EXPECT_EQ(d, SnippetDescriptor::Empty());
  EXPECT_EQ(d.Width, SnippetDescriptor::kNoWindow);
  EXPECT_EQ(d.Gap, SnippetDescriptor::kNoWindow);
  EXPECT_FALSE(d.Ordered);
  // Each of these meets a different condition: no text, no query, a query without groups, and
  // markup without words.
  EXPECT_EQ(locator.Locate(u"", Groups({{u"a"}}), true, 0), SnippetDescriptor::Empty());
  EXPECT_EQ(locator.Locate(u"a", nullptr, true, 0), SnippetDescriptor::Empty());
  EXPECT_EQ(locator.Locate(u"a", Groups({}), true, 0), SnippetDescriptor::Empty());
  EXPECT_EQ(locator.Locate(u"<p></p>", Groups({{u"a"}}), true, 0), SnippetDescriptor::Empty());
}

TEST(SnippetWindowLocatorTest, OrderAndGap) {
  SnippetWindowLocator locator(2);
  const auto groups = Groups({{u"a"}, {u"b"}});
  // The only b stands before a, so no ordered match exists; in the third line a later b follows a.
  EXPECT_FALSE(locator.Locate(u"b x a", groups, true, 0).Ordered);
  EXPECT_TRUE(locator.Locate(u"b x a", groups, false, 0).Ordered);
  EXPECT_TRUE(locator.Locate(u"b x a y b", groups, true, 0).Ordered);

  // Gap: word positions between the window's ends beyond the budget.
  EXPECT_EQ(locator.Locate(u"a x x b", groups, true, 0).Gap, 2);
  EXPECT_EQ(locator.Locate(u"a x x b", groups, true, 3).Gap, 1);
  EXPECT_EQ(locator.Locate(u"a x x b", groups, true, 9).Gap, 0);

  const auto single = locator.Locate(u"x a y a", Groups({{u"a"}}), true, 0);
  EXPECT_TRUE(single.Ordered);
  EXPECT_EQ(single.Gap, 0);
  EXPECT_EQ(single.Width, 1);

  // The two readings of a paired reading stand at one position.
  EXPECT_EQ(locator.Locate(u"(a) [c] b", Groups({{u"c"}, {u"b"}}), true, 0).Gap, 0);
}

TEST(SnippetWindowLocatorTest, MaxGapLeavesOutOccurrencesOutsideCompactClusters) {
  SnippetWindowLocator locator(20);
  const auto groups = Groups({{u"a"}, {u"b"}});
  const std::u16string line = u"a b x x x x x x x x a";
  // A max_gap of 0 with two groups allows a distance of 1. The last a is 9 positions from b, so it
  // loses its mark although the context of 20 words includes it.
  const auto filtered = locator.Locate(line, groups, true, 0, 0);
  EXPECT_EQ(filtered.Marks, (std::vector<std::int32_t>{0, 1, 0, 2, 1, 1}));
  const auto all = locator.Locate(line, groups, true, 0);
  EXPECT_EQ(all.Marks, (std::vector<std::int32_t>{0, 1, 0, 2, 1, 1, 20, 1, 0}));
  // A near occurrence stays marked.
  const auto near = locator.Locate(u"a b a x x x x x x x a", groups, true, 0, 0);
  EXPECT_EQ(near.Marks, (std::vector<std::int32_t>{0, 1, 0, 2, 1, 1, 4, 1, 0}));
}

TEST(SnippetWindowLocatorTest, ContextIsTrimmedToFourThousandVisibleCharacters) {
  SnippetWindowLocator locator(50);
  const std::u16string word(100, u'x');
  std::u16string line;
  for (int i = 0; i < 60; ++i) line += word + u" ";
  const int hit_start = static_cast<int>(line.size());
  line += u"a b";
  for (int i = 0; i < 60; ++i) line += u" " + word;
  const auto d = locator.Locate(line, Groups({{u"a"}, {u"b"}}), true, 0);
  ASSERT_NE(d.Width, SnippetDescriptor::kNoWindow);
  EXPECT_LE(d.Start, hit_start);
  EXPECT_GE(d.End, hit_start + 3);
  // The 50 context words on each side make over 10,000 characters and each trimmed word frees 101,
  // so trimming stops only a little below the limit; hence the lower bound that follows.
  EXPECT_LE(d.End - d.Start, 4000);
  EXPECT_GT(d.End - d.Start, 3800);
  EXPECT_TRUE(d.ClippedStart);
  EXPECT_TRUE(d.ClippedEnd);
  // The matched words themselves are never cut, even when they alone exceed the limit.
  const std::u16string wide = std::u16string(3000, u'a') + u" " + std::u16string(3000, u'b');
  // Both words belong to the window, so trimming has no context to remove and all 6,001 characters
  // come back.
  const auto w = locator.Locate(wide, Groups({{std::u16string(3000, u'a')}, {std::u16string(3000, u'b')}}), true, 0);
  EXPECT_EQ(w.Start, 0);
  EXPECT_EQ(w.End, 6001);
}

TEST(SnippetWindowLocatorTest, PhraseThroughAKetivQerePair) {
  SnippetWindowLocator locator(3);
  const std::u16string line = u"ויאמר (אב) [גד] הלך";
  // Both readings of the pair stand at position 1, so either can precede the last word at 2. The
  // temporary query lives until the full expression ends, which keeps its raw pointer valid during
  // the call.
  EXPECT_TRUE(locator.ContainsPhrase(line, Groups({{u"אב"}, {u"הלך"}}).get()));
  EXPECT_TRUE(locator.ContainsPhrase(line, Groups({{u"גד"}, {u"הלך"}}).get()));
  EXPECT_TRUE(locator.ContainsPhrase(line, Groups({{u"ויאמר"}, {u"גד"}, {u"הלך"}}).get()));
  EXPECT_FALSE(locator.ContainsPhrase(line, Groups({{u"הלך"}, {u"אב"}}).get()));
  // The words stand at positions 0 and 2; the pair between them still takes up one position.
  EXPECT_FALSE(locator.ContainsPhrase(line, Groups({{u"ויאמר"}, {u"הלך"}}).get()));
  EXPECT_FALSE(locator.ContainsPhrase(u"", Groups({{u"אב"}}).get()));
  EXPECT_FALSE(locator.ContainsPhrase(line, nullptr));
}

TEST(SnippetDescriptorPipelineTest, OneLocatorPerThreadAndContextSize) {
  SnippetWindowLocator& a = SnippetDescriptorPipeline::GetLocator(4);
  EXPECT_EQ(&SnippetDescriptorPipeline::GetLocator(4), &a);
  // Asking for another size destroys the locator behind a, so a must not be used from here on.
  EXPECT_EQ(SnippetDescriptorPipeline::GetLocator(6).ContextSize(), 6);

  const auto groups = Groups({{u"a"}});
  // Its 9,002 units exceed kLongLine, so the call below also releases the thread's locator.
  const std::u16string long_line = std::u16string(9000, u'x') + u" a";
  const auto d = SnippetDescriptorPipeline::Locate(long_line, groups, true, 0, 6);
  EXPECT_EQ(d.Marks, (std::vector<std::int32_t>{9001, 1, 0}));  // copied out before the locator is released
  EXPECT_EQ(SnippetDescriptorPipeline::Locate(u"a", nullptr, true, 0, 6), SnippetDescriptor::Empty());
}

}  // namespace
}  // namespace orv::search
