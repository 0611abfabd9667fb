/*
 * Checks the search matcher, the batch it reports through and the helpers of WordSearchPiece. The
 * core is a table of query and text pairs run through five feeding routes that must give the same
 * count, so a rule added to one route but not to the others shows up as a disagreement. The
 * remaining tests cover what the table cannot: needle contents, state kept between calls, markup,
 * malformed bytes, and the resume and buffer rules. Each case builds its own matcher, because
 * State and HitCount persist across feeds.
 */
#include "viewer/core/word_document_search_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "viewer/core/word_document_search_batch.h"
#include "viewer/core/word_search_piece.h"

namespace orv::viewer {
namespace {

// hits is the count expected from every route, so a row may only hold text that all of them treat
// alike; markup and malformed bytes have tests of their own.
struct Case {
  const char* name;
  std::string query;
  std::string text;
  bool match_case;
  int hits;
};

// Each row is fed through every feed; all must agree.
const Case kCases[] = {
    {"pointed query finds the plain word", "בְּרֵאשִׁ֖ית", "בראשית ברא", true, 1},
    {"plain query finds the pointed word", "בראשית", "בְּרֵאשִׁ֖ית בָּרָא", true, 1},
    {"maqaf query finds a space", "כל\u05BEהעם", "כל העם", true, 1},
    {"space query finds a maqaf", "כל העם", "כל\u05BEהעם", true, 1},
    {"gershayim finds a straight quote", "רמב\u05F4ם", "רמב\"ם", true, 1},
    {"gershayim finds a right double quote", "רמב\u05F4ם", "רמב\u201Dם", true, 1},
    {"geresh finds an apostrophe", "ר\u05F3", "ר'", true, 1},
    {"geresh finds a right single quote", "ר\u05F3", "ר\u2019", true, 1},
    {"case folded both ways", "HeLLo", "hello HELLO Hello", false, 3},
    {"exact case only", "Hello", "hello HELLO Hello", true, 1},
    {"non-ASCII case fold", "ΣΟΦΙΑ", "σοφια", false, 1},
    {"hits never overlap", "aa", "aaaa", true, 2},
    {"failure table falls back", "abab", "abaabababab", true, 2},
    {"carriage return breaks", "ab", "a\rb", true, 0},
    {"cell mark breaks", "ab", "a\ab", true, 0},
    {"line feed breaks", "ab", "a\nbab", true, 1},
    {"query trimmed of white space", "\u00A0 ab\t", "xab", true, 1},
    {"soft hyphens are not seen in the text", "hyphenation", "hy\u00ADphen\u00ADation", true, 1},
    {"nor in the query", "hy\u00ADphenation", "hyphenation", true, 1},
    {"supplementary characters match by units", "a\U0001F600b", "a\U0001F600b a\U0001F601b", true, 1},
};

int FeedU16(const Case& c) {
  WordDocumentSearchMatcher m(c.query, {c.match_case, true});
  m.Feed(base::Utf8ToUtf16(c.text));
  return m.HitCount;
}

// The string_view overload forwards to FeedUtf8, so this differs from FeedBytes in the entry point
// and not in the decoding.
int FeedText(const Case& c) {
  WordDocumentSearchMatcher m(c.query, {c.match_case, true});
  m.Feed(std::string_view(c.text));
  return m.HitCount;
}

int FeedBytes(const Case& c) {
  WordDocumentSearchMatcher m(c.query, {c.match_case, true});
  const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
  m.FeedUtf8(bytes);
  return m.HitCount;
}

int FeedCodePoints(const Case& c) {
  WordDocumentSearchMatcher m(c.query, {c.match_case, true});
  const std::u16string units = base::Utf8ToUtf16(c.text);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    // Joins a surrogate pair into one code point, so that FeedCodePoint has to split it again:
    // 0xD83D and 0xDE00 become 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The table's texts are
    // well formed, so a high half is followed by a low one.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    m.FeedCodePoint(cp);
  }
  return m.HitCount;
}

// A format's own loop: its breaks through Break, spaces through FeedSpace, everything else through FeedUnit.
int FeedUnits(const Case& c) {
  WordDocumentSearchMatcher m(c.query, {c.match_case, true});
  for (const char16_t u : base::Utf8ToUtf16(c.text)) {
    // FeedUnit has no break rule, so this loop must list the same five characters that the text
    // feeds break on; leaving one out would make the break rows disagree.
    if (u == u'\r' || u == u'\n' || u == u'\a' || u == u'\v' || u == u'\f') {
      m.Break();
    } else if (u == u' ') {
      m.FeedSpace();
    } else {
      m.FeedUnit(u);
    }
  }
  return m.HitCount;
}

TEST(WordDocumentSearchMatcherTest, EveryFeedCountsTheSameHits) {
  // In the fallback row, "abab" meets "abaabababab": the fourth unit drops the state from 3
  // through 1 to 0 and then matches as a new first unit, giving hits that end at the seventh and
  // eleventh units. A plain reset to 0 without retesting that unit would lose the first of them.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedU16(c), c.hits);
    EXPECT_EQ(FeedText(c), c.hits);
    EXPECT_EQ(FeedBytes(c), c.hits);
    EXPECT_EQ(FeedCodePoints(c), c.hits);
    EXPECT_EQ(FeedUnits(c), c.hits);
  }
}

TEST(WordDocumentSearchMatcherTest, NeedleFoldsAndEmptiesOnPointsAndSpace) {
  // Trimming removes the space and the tab, and the three marks left are all ignored units, so
  // nothing remains.
  EXPECT_EQ(WordDocumentSearchMatcher(" \u05B0\u0591\u05C7\t").NeedleLength(), 0);
  EXPECT_EQ(WordDocumentSearchMatcher("\u05B0 \u05C7").Needle(), u" ");  // trimmed before the marks are dropped
  EXPECT_EQ(WordDocumentSearchMatcher("").NeedleLength(), 0);
  const WordDocumentSearchMatcher m("A\u05BE\u201C", {false, true});
  // One unit of each kind: the letter is lower-cased, the maqaf becomes a space and the curly
  // quote a straight one.
  EXPECT_EQ(m.Needle(), u"a \"");
  EXPECT_TRUE(m.FoldsCase());
  EXPECT_FALSE(WordDocumentSearchMatcher("x").FoldsCase());  // the default options match case
  EXPECT_TRUE(WordDocumentSearchMatcher::IsIgnored(0x05B0));
  EXPECT_FALSE(WordDocumentSearchMatcher::IsIgnored(0x05BE));
  EXPECT_EQ(WordDocumentSearchMatcher::Fold(0x201E), u'"');
  EXPECT_EQ(WordDocumentSearchMatcher::Fold(0x0060), u'\'');

  // An empty needle never matches and never reads past itself, whatever a caller set.
  WordDocumentSearchMatcher empty("");
  // Begin refuses an empty needle before it looks at State, so the stale 5 does no harm on any of
  // the three routes below.
  empty.State = 5;
  empty.Feed(std::string_view("anything"));
  empty.FeedHtml("<b>x</b>");
  empty.FeedUnit(u'a');
  EXPECT_EQ(empty.HitCount, 0);
}

TEST(WordDocumentSearchMatcherTest, StateAndHitCountAreTheCallersToReset) {
  WordDocumentSearchMatcher m("abc");
  m.Feed(std::string_view("xab"));
  // The 'x' leaves the state at 0, then 'a' and 'b' advance it to 2.
  EXPECT_EQ(m.State, 2);
  m.Feed(std::string_view("c"));  // the partial match carries over between feeds
  EXPECT_EQ(m.HitCount, 1);
  m.Feed(std::string_view("ab"));
  m.Break();
  m.Feed(std::string_view("c"));
  // Break dropped the two matched units, so the lone "c" completes nothing, while the hit counted
  // earlier stays.
  EXPECT_EQ(m.HitCount, 1);
  m.State = 99;  // out of range: starts afresh instead of reading outside the needle
  m.Feed(std::string_view("abc"));
  EXPECT_EQ(m.HitCount, 2);
}

TEST(WordDocumentSearchMatcherTest, FeedHtml) {
  struct HtmlCase {
    std::string query, html;
    int hits;
  } cases[] = {
      {"hello", "<p>hel<b>lo</b></p>", 1},                    // split over inline elements
      {"a&b", "<p>a&amp;b</p>", 1},                           // references are decoded
      {"a&b", "<p>a&b</p>", 1},                               // a bare ampersand is itself
      {"a:b", "a&colon;b", 1},
      {"\u201Cx", "&quot;x &#34;x &#X22;x &QUOT;x", 4},       // quotation references fold like the marks
      {"'x", "&apos;x &#39;x &#x27;x", 3},
      {"a\u00A9", "a&copy b", 1},                              // a legacy name without ";"
      {"a b", "a&nbsp;b", 0},
      {"a&x y;", "a&x y;", 1},                                // a space ends a reference
      {"ab", "a\nb", 0},                                      // a line feed is an ordinary character here
      {"ab", "a>b", 1},                                       // a lone ">" is skipped
      {"ab", "ab<b unclosed ab", 1},                          // an unclosed tag ends the fragment
      {"בראשית", "<span>בְּרֵא</span>שִׁית", 1},
      {"hyphen", "hy&shy;phen hy&#173;phen", 2},              // a soft hyphen by reference
  };
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.html);
    // The default options match case, so these rows test tags and references without case folding.
    // The "&nbsp;" row expects 0 because U+00A0 is not folded to a space.
    WordDocumentSearchMatcher m(c.query);
    m.FeedHtml(c.html);
    EXPECT_EQ(m.HitCount, c.hits);
  }
}

TEST(WordDocumentSearchMatcherTest, Utf8BytesThatAreNotUtf8) {
  WordDocumentSearchMatcher m("\uFFFDx");
  const std::vector<std::uint8_t> bytes = {0xFF, 'x', 0xC3, 'x', 0xE2, 0x82, 'x'};  // a lone byte, two cut leads
  m.FeedUtf8(bytes);
  // FF, C3 and E2 each fail to start a valid sequence and become U+FFFD, and so does the stray 82.
  // After E2 82 the second U+FFFD falls back and matches again as the first needle unit, so the
  // last 'x' still completes a hit.
  EXPECT_EQ(m.HitCount, 3);
  // An overlong form of a carriage return still breaks the match.
  WordDocumentSearchMatcher n("ab");
  // C0 contributes no bits and 8D contributes 0x0D, so the pair decodes to a carriage return.
  n.FeedUtf8(std::vector<std::uint8_t>{'a', 0xC0, 0x8D, 'b'});
  EXPECT_EQ(n.HitCount, 0);
}

TEST(WordDocumentSearchBatchTest, Finish) {
  const WordDocumentSearchBatch done = WordDocumentSearchBatch::Finish({3}, {2}, 120, true, 120);
  EXPECT_EQ(done.NextBlock, -1);
  EXPECT_TRUE(done.ReachedEnd);
  EXPECT_EQ(done.HitBlocks, std::vector<std::int32_t>{3});
  // Same positions as above with only the completeness flag changed: 120 of 120 is then a place to
  // resume, not the end.
  const WordDocumentSearchBatch more = WordDocumentSearchBatch::Finish({}, {}, 120, false, 120);
  EXPECT_EQ(more.NextBlock, 120);
  EXPECT_FALSE(more.ReachedEnd);
  EXPECT_EQ(WordDocumentSearchBatch::Empty(), WordDocumentSearchBatch{});
  EXPECT_EQ(WordDocumentSearchBatch::Empty().NextBlock, -1);
  EXPECT_TRUE(WordDocumentSearchBatch::Empty().ReachedEnd);
}

TEST(WordSearchPieceTest, Judge) {
  // expected is an argument passed to Judge, while verdict is the result the row demands. With
  // outcome 1 and the flag set, 5 against 7 demands 2 but 7 against 7 demands 0; the outcomes 9
  // and -1 demand 0.
  struct Row {
    std::int32_t outcome;
    bool flag;
    std::int64_t value;
    std::int32_t expected;
    std::int32_t verdict;
  } rows[] = {
      {0, false, 0, 0, 2}, {0, true, 5, 7, 0}, {1, false, 5, 7, 0}, {1, true, 5, 7, 2},
      {1, true, 7, 7, 0},  {2, false, 0, 0, 1}, {2, true, 1, 2, 1}, {9, true, 1, 2, 0}, {-1, false, 0, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(WordSearchPiece::Judge(r.outcome, r.flag, r.value, r.expected), r.verdict)
        << r.outcome << " " << r.flag << " " << r.value << " " << r.expected;
  }
}

TEST(WordSearchPieceTest, Shrink) {
  std::vector<std::uint8_t> small(1000, 7);
  // A buffer within the limit keeps its size even though just 10 bytes are asked for.
  EXPECT_TRUE(WordSearchPiece::Shrink(small, 10));
  EXPECT_EQ(small.size(), 1000u);

  std::vector<std::uint8_t> big(WordSearchPiece::kMaxKeptBuffer + 1, 7);
  big[0] = 1;
  EXPECT_TRUE(WordSearchPiece::Shrink(big, 100));
  // Above the limit the buffer is cut, here to 4096 bytes although 100 were asked for. The first
  // 100 bytes survive and the rest read as zero, which the checks at 99 and 100 pin to the exact
  // boundary.
  ASSERT_EQ(big.size(), 4096u);
  EXPECT_EQ(big[0], 1);
  EXPECT_EQ(big[99], 7);
  EXPECT_EQ(big[100], 0);

  std::vector<std::uint8_t> bigger(WordSearchPiece::kMaxKeptBuffer + 10, 7);
  EXPECT_TRUE(WordSearchPiece::Shrink(bigger, 5000));
  // A request above 4096 sets the size itself.
  EXPECT_EQ(bigger.size(), 5000u);

  std::vector<std::uint8_t> huge(WordSearchPiece::kMaxKeptBuffer + 10, 7);
  // Asking to keep more than the limit fails and empties the buffer, so a caller cannot go on
  // using the old bytes after false.
  EXPECT_FALSE(WordSearchPiece::Shrink(huge, WordSearchPiece::kMaxKeptBuffer + 1));
  EXPECT_TRUE(huge.empty());
}

TEST(WordSearchPieceTest, FallBackBlock) {
  // Block keys are block * 10, except block 6 whose content moved (key 61).
  const auto key = [](std::int32_t block) -> std::int64_t { return block == 6 ? 61 : block * 10; };
  // recorded runs parallel to hits from index 1: 40 belongs to block 4, 60 to block 6 and 90 to
  // block 9. Block 1 lies before the piece and has no entry.
  const std::vector<std::int32_t> hits = {1, 4, 6, 9};  // hit blocks; the piece's hits start at index 1
  const std::vector<std::int64_t> recorded = {40, 60, 90};
  EXPECT_EQ(WordSearchPiece::FallBackBlock(3, 3, 30, hits, recorded, 1, key), 3);   // candidate not after start
  EXPECT_EQ(WordSearchPiece::FallBackBlock(3, 5, 51, hits, recorded, 1, key), 3);   // candidate's key differs
  EXPECT_EQ(WordSearchPiece::FallBackBlock(3, 5, 50, hits, recorded, 1, key), 5);   // hit 4 still matches
  // Block 6 now has key 61 against the recorded 60, so the result falls back to the start even
  // though the candidate's own key matches.
  EXPECT_EQ(WordSearchPiece::FallBackBlock(3, 8, 80, hits, recorded, 1, key), 3);   // hit 6 changed
  // Block 6 is the candidate here, and its changed key does not count against it as a hit: the
  // result is still 6.
  EXPECT_EQ(WordSearchPiece::FallBackBlock(4, 6, 61, hits, recorded, 1, key), 6);   // hit 4 is not after start
  const std::vector<std::int64_t> short_record = {40};
  EXPECT_EQ(WordSearchPiece::FallBackBlock(3, 8, 80, hits, short_record, 1, key), 3);  // hit 6 has no recorded key
}

}  // namespace
}  // namespace orv::viewer
