#include "core/library/line_substring_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <map>
#include <random>
#include <stop_token>

#include "base/cancel.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

using schema::FtsLineRange;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Scan = SeforimDbLineTextScan;

// The code units the decoding matcher sees: broken bytes become U+FFFD.
std::u16string Units(const std::string& text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 cp;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, text.size(), cp);
    if (cp < 0) cp = 0xFFFD;
    if (cp <= 0xFFFF) {
      units.push_back(static_cast<char16_t>(cp));
    } else {
      units.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      units.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  }
  return units;
}

std::int32_t Count(const std::string& text, const std::string& query) {
  Scan::Matcher m(Scan::NormalizeQuery(query));
  return Scan::CountIn(std::string_view(text), m);
}

TEST(LineTextScan, CountsFoldedLiteralOccurrences) {
  struct Case {
    const char* text;
    const char* query;
    int count;
  };
  const Case cases[] = {
      {"שלום עליכם שלום", "שלום", 2},
      {"אמר ר׳ משה", "ר' משה", 1},          // geresh in the text, apostrophe typed
      {"אמר ר' משה", "ר׳ משה", 1},          // and the other way round
      {"אמר ר‘ משה", "ר` משה", 1},          // curly and grave quotes are apostrophes too
      {"רש״י אומר", "רש\"י", 1},            // gershayim is a double quote
      {"אמר &quot;שלום&quot;", "\"שלום\"", 1},
      {"אמר &#34;שלום&#X22;", "\"שלום\"", 1},  // numeric entities, any letter case
      {"ר&apos;משה ר&#39;משה", "ר'משה", 2},
      {"בית־המקדש", "בית המקדש", 1},        // maqaf is a space
      {"בית המקדש", "בית־המקדש", 1},
      {"שָׁלוֹם", "שלום", 1},                  // points in the text are ignored
      {"שלום", "שָׁלוֹם", 1},                  // and in the query
      {"בְּרֵאשִׁ֖ית", "בראשית", 1},              // cantillation too
      {"<b class=\"שלום\">x</b>", "שלום", 0},  // inside a tag never matches
      {"של<b>ום</b>", "שלום", 1},             // tags are skipped, the text around them joins
      {"שלום <b שלום", "שלום", 1},            // an unterminated "<" ends the line
      {"a>b", "ab", 1},                        // a stray ">" is skipped
      {"אאא", "אא", 2},                        // overlapping occurrences count
      {"abababab", "abab", 3},
      {"של&nbsp;ום", "שלום", 0},              // an unknown entity matches nothing and breaks a match
      {"a & b", "&", 1},                       // "&" without ";" is itself
      {"&abcdefghijklm;x", "&a", 1},           // ";" too far away: "&" is itself
      {"a &amp b;", "&amp b", 1},              // a space ends the entity search
      {"  שלום  ", "  שלום ", 1},              // the query is trimmed
      {"שלום", "   ", 0},
      {"x😀y😀", "😀", 2},                     // outside the BMP: two code units each
  };
  for (const auto& c : cases) EXPECT_EQ(Count(c.text, c.query), c.count) << c.text << " / " << c.query;
}

// The byte search of plain lines agrees with the decoding matcher on texts mixing letters, points,
// markup, entities, quotes of every kind and broken bytes.
TEST(LineTextScan, ByteSearchAgreesWithTheDecodingMatcher) {
  const std::vector<std::string> pieces = {"ש", "ל", "ו", "ם", " ", "שלום", "לום", "ָ", "־", "<b>", "</b>", "&quot;",
                                           "&amp;", "\"", "׳", "״", "'", "`", "“", "a", "&", ">", "\xD7", "\xFF",
                                           "😀", "\xEF\xBF\xBD"};
  const std::vector<std::string> queries = {"שלום", "ל", "לו", "ם ש", "\"ש", "ש'", "a&", "😀ש", "\xEF\xBF\xBD", "שלום שלום"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const std::u16string units = Units(text);
    for (const auto& q : queries) {
      Scan::Matcher bytes(Scan::NormalizeQuery(q)), decoded(Scan::NormalizeQuery(q));
      ASSERT_EQ(Scan::CountIn(std::string_view(text), bytes), Scan::CountIn(std::u16string_view(units), decoded))
          << text << " / " << q;
    }
  }
}

// Lines at the edges of the one-pass check for letters and ASCII: stray and misplaced bytes, and the
// signs just past the letters, count as the decoding matcher counts them.
TEST(LineTextScan, BytePathEdgesAgreeWithTheDecodingMatcher) {
  const std::vector<std::string> texts = {"\xA9שלום", "שלום\xA9", "של\xD7\xD7ום", "שלום\xD7", "ש\x88לום",
                                          "של\xD7\xB3ום", "של\xD7\x87ום", "שלום\xD7\xB2", "\xD6\xBEשלום",
                                          "\xC0\xA9שלום", "שלום"};
  for (const auto& text : texts) {
    const std::u16string units = Units(text);
    for (const std::string q : {"שלום", "לום", "\xEF\xBF\xBDשלום"}) {
      Scan::Matcher bytes(Scan::NormalizeQuery(q)), decoded(Scan::NormalizeQuery(q));
      EXPECT_EQ(Scan::CountIn(std::string_view(text), bytes), Scan::CountIn(std::u16string_view(units), decoded))
          << text << " / " << q;
    }
  }
}

// Lines long enough to be checked a block of bytes at a time, with what makes a line not plain put in
// at every offset (on a block's edge, between a letter's two bytes): markup, points and broken bytes count
// as the decoding matcher counts them.
TEST(LineTextScan, LongLinesAgreeWithTheDecodingMatcherAtEveryOffset) {
  const std::string plain = "שלום עולם abc שלום; ושלום עד 12 שלום";
  const std::vector<std::string> inserts = {"<", ">", "&", "`", "\xD7", "\xA9", "\xD6\xB8", "\xFF", "\x80"};
  ASSERT_EQ(Count(plain, "שלום"), 4);
  for (const std::string q : {"שלום", "ם ש", "abc", "\xEF\xBF\xBD"}) {
    Scan::Matcher bytes(Scan::NormalizeQuery(q)), decoded(Scan::NormalizeQuery(q));
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      for (const auto& insert : inserts) {
        const std::string text = plain.substr(0, at) + insert + plain.substr(at);
        const std::u16string units = Units(text);
        ASSERT_EQ(Scan::CountIn(std::string_view(text), bytes), Scan::CountIn(std::u16string_view(units), decoded))
            << at << " / " << insert << " / " << q;
      }
    }
  }
}

TEST(LineTextScan, NormalizeQuery) {
  EXPECT_EQ(Scan::NormalizeQuery("  שָׁלוֹם־עליכם ״\t"), u"שלום עליכם \"");
  EXPECT_EQ(Scan::NormalizeQuery("\u00a0 x"), u"x");
}

TEST(LineTextScan, PlansDenseWindowsAndSparseIndexLists) {
  // Lines 1–10 and 100,001–100,010: 20 of 100,010 lines, read by index.
  auto pieces = Scan::PlanBook(5, {{5, 1, 10}, {5, 100001, 100010}});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_FALSE(pieces[0].Dense);
  EXPECT_EQ(pieces[0].Indexes.size(), 20u);
  EXPECT_EQ(pieces[0].Indexes.front(), 1);
  EXPECT_EQ(pieces[0].Indexes.back(), 100010);

  // 1–30,000 and 30,001–50,000: dense, three windows.
  pieces = Scan::PlanBook(5, {{5, 1, 30000}, {5, 30001, 50000}});
  ASSERT_EQ(pieces.size(), 3u);
  for (const auto& p : pieces) EXPECT_TRUE(p.Dense);
  EXPECT_EQ(std::make_pair(pieces[0].First, pieces[0].Last), std::make_pair(1, 20000));
  EXPECT_EQ(std::make_pair(pieces[1].First, pieces[1].Last), std::make_pair(20001, 40000));
  EXPECT_EQ(std::make_pair(pieces[2].First, pieces[2].Last), std::make_pair(40001, 50000));

  // Overlapping sparse ranges read each line once; a long sparse list is cut every 20,000 indexes.
  pieces = Scan::PlanBook(5, {{5, 0, 3}, {5, 2, 5}, {5, 1000, 1000}, {5, 1000, 1001}, {5, 100000, 100000}});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_THAT(pieces[0].Indexes, ElementsAre(0, 1, 2, 3, 4, 5, 1000, 1001, 100000));
  std::vector<FtsLineRange> many;
  for (int i = 0; i < 25000; ++i) many.push_back({5, i * 10, i * 10});
  pieces = Scan::PlanBook(5, many);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].Indexes.size(), 20000u);
  EXPECT_EQ(pieces[1].Indexes.size(), 5000u);

  // Many full ranges add up past 32 bits: still one dense window set over the span.
  std::vector<FtsLineRange> full(3, FtsLineRange{5, 0, 2147483646});
  pieces = Scan::PlanBook(5, full);
  ASSERT_FALSE(pieces.empty());
  EXPECT_TRUE(pieces[0].Dense);
}

// A book of 12 lines (indexes 0..11) with the query's word at known places, and a second book.
class SubstringSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SeforimDbBuilder b(testing::SeforimDbVariant::Modern);
    b.Categories = {{1, std::nullopt, "קטגוריה", 0, 1}};
    for (int id : {1, 2}) {
      testing::FixtureBook book;
      book.Id = id;
      book.CategoryId = 1;
      book.Title = "ספר " + std::to_string(id);
      b.Books.push_back(book);
    }
    const char* texts[12] = {"שלום", "אין", "שָׁלוֹם לך", "אין", "שלום שלום", "אין",
                             "<i>שלום</i>", "אין", "ש<b>לום", "אין", "שלום", "אין"};
    int id = 100;
    for (int i = 0; i < 12; ++i) {
      testing::FixtureLine line;
      line.Id = id++;
      line.BookId = 1;
      line.LineIndex = i;
      line.Content = texts[i];
      line.Encoding = i % 2 ? testing::LineEncoding::Zstd : testing::LineEncoding::Plain;
      b.Lines.push_back(line);
    }
    for (int i = 0; i < 3; ++i) {
      testing::FixtureLine line;
      line.Id = 200 + i;
      line.BookId = 2;
      line.LineIndex = i;
      line.Content = "שלום";
      b.Lines.push_back(line);
    }
    b.Write(path_);
  }

  std::vector<std::int32_t> Indexes(const std::vector<Scan::RangeHit>& hits) {
    std::vector<std::int32_t> out;
    for (const auto& h : hits) out.push_back(h.BookId * 100 + h.LineIndex);
    return out;
  }

  testing::TempDir dir_;
  std::string path_ = (dir_ / "seforim.db").string();
  SeforimDbQueries queries_{path_};
};

TEST_F(SubstringSearchTest, ScansOnlyTheRequestedRanges) {
  // Dense: 0–2 and 8–11 cover 7 of 12; lines 4 and 6 lie in the window but outside the ranges.
  auto hits = SeforimDbLineSubstringSearch::Search(nullptr, queries_, "שלום", {{1, 0, 2}, {1, 8, 11}}, 0);
  EXPECT_THAT(Indexes(hits), ElementsAre(100, 102, 108, 110));
  // A reversed range contributes nothing; books keep their order of first appearance.
  hits = SeforimDbLineSubstringSearch::Search(nullptr, queries_, "שלום", {{2, 1, 1}, {1, 5, 3}, {1, 4, 4}}, 0);
  EXPECT_THAT(Indexes(hits), ElementsAre(201, 104));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].Count, 2);
  EXPECT_EQ(hits[1].LineId, 104);
  // Sparse: two single lines of the book.
  hits = SeforimDbLineSubstringSearch::Search(nullptr, queries_, "שלום", {{1, 0, 0}, {1, 10, 10}}, 0);
  EXPECT_THAT(Indexes(hits), ElementsAre(100, 110));
}

TEST_F(SubstringSearchTest, UnboundedRangesAreClampedToTheBook) {
  const auto hits = SeforimDbLineSubstringSearch::Search(
      nullptr, queries_, "שלום", {{1, -2147483647 - 1, 2147483647}, {1, 0, 2147483647}, {9, 0, 2147483647}}, 0);
  EXPECT_THAT(Indexes(hits), ElementsAre(100, 102, 104, 106, 108, 110));
}

TEST_F(SubstringSearchTest, BlankQueryOrNoRangesAnswerNothing) {
  EXPECT_THAT(SeforimDbLineSubstringSearch::Search(nullptr, queries_, " ֹ ", {{1, 0, 11}}, 0), IsEmpty());
  EXPECT_THAT(SeforimDbLineSubstringSearch::Search(nullptr, queries_, "שלום", {}, 0), IsEmpty());
}

// Many books read on several threads: the answer is the one a plain reading in order gives, book
// by book in the order of their first range, with the same counts; a stop request ends it.
TEST(ParallelSubstringScan, KeepsOrderAndCountsAndStopsWhenAsked) {
  testing::TempDir dir;
  const std::string path = (dir / "seforim.db").string();
  testing::SeforimDbBuilder::WriteLargeLibrary(path, {40, 60, testing::SeforimDbVariant::Modern, 3});
  SeforimDbQueries queries(path);
  const std::string query = "אור";

  std::vector<FtsLineRange> ranges;
  for (int b = 40; b >= 1; b -= 3) ranges.push_back({b, 0, 59});
  for (int b = 1; b <= 40; b += 2) ranges.push_back({b, 10, 20});  // some books again, some new
  ranges.push_back({7, 50, 2147483647});
  ranges.push_back({41, 0, 10});  // no such book

  std::vector<std::int32_t> order;
  std::map<std::int32_t, std::vector<FtsLineRange>> wanted;
  for (const auto& r : ranges) {
    if (!wanted.contains(r.BookId)) order.push_back(r.BookId);
    wanted[r.BookId].push_back(r);
  }
  std::vector<Scan::RangeHit> expected;
  Scan::Matcher m(Scan::NormalizeQuery(query));
  for (const std::int32_t book : order) {
    queries.ForEachLineInIndexRange(book, 0, 1000, 0, [&](std::int32_t id, std::int32_t index, const std::string& text) {
      bool inside = false;
      for (const auto& r : wanted[book]) inside = inside || (index >= r.FirstLineIndex && index <= r.LastLineIndex);
      const std::int32_t count = Scan::CountIn(std::string_view(text), m);
      if (inside && count > 0) expected.push_back({book, index, id, count});
    });
  }
  ASSERT_GT(expected.size(), 50u);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(Scan::ScanRanges(queries, ranges, 0, query), expected);

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Scan::ScanRanges(queries, ranges, 0, query, stop.get_token()), base::OperationCancelled);
  EXPECT_THROW(SeforimDbLineSubstringSearch::Search(nullptr, queries, query, ranges, 0, stop.get_token()),
               base::OperationCancelled);
}

// Records what it was asked and answers the lines it was given.
class FakeLinesSearch : public FtsLinesSearchSource {
 public:
  explicit FakeLinesSearch(schema::FtsLinesSearchResult answer) : answer_(std::move(answer)) {}
  schema::FtsLinesSearchResult LinesSearch(const std::string&, const std::vector<FtsLineRange>&) override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  schema::FtsLinesSearchResult answer_;
};

TEST_F(SubstringSearchTest, AnsweredCandidatesAreScannedWithoutTheRangeFilter) {
  FakeLinesSearch index({true, {1, 2, 1, 1}, {10, 0, 4, 1}, {}});
  const auto hits = SeforimDbLineSubstringSearch::Search(&index, queries_, "שלום", {{1, 0, 0}}, 0);
  EXPECT_EQ(index.asked, 1);
  EXPECT_THAT(Indexes(hits), ElementsAre(104, 110, 200));  // line 1 of book 1 holds no match

  // One character, or a version: the index is not asked and the ranges are scanned.
  FakeLinesSearch unused({true, {2}, {0}, {}});
  EXPECT_THAT(Indexes(SeforimDbLineSubstringSearch::Search(&unused, queries_, "ם", {{1, 0, 0}}, 0)), ElementsAre(100));
  SeforimDbLineSubstringSearch::Search(&unused, queries_, "שלום", {{1, 0, 0}}, 3);
  EXPECT_EQ(unused.asked, 0);

  // Not answered: the scan serves.
  UnansweredLinesSearch none;
  EXPECT_THAT(Indexes(SeforimDbLineSubstringSearch::Search(&none, queries_, "שלום", {{1, 0, 0}}, 0)), ElementsAre(100));
}

}  // namespace
}  // namespace orv::library
