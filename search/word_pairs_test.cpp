/*
 * Checks the pair index from choosing its words to reading its lists back. Word selection and
 * codes come first, then the pairs the tokenizer finds in single lines, and last a round trip in
 * which PairBatch bytes are written to a file, opened and walked with cursors. The round-trip test
 * goes on to overwrite its own file with damaged copies, so its steps depend on their order.
 */
#include "search/word_pairs.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "search/data_errors.h"
#include "search/fts_log.h"
#include "search/pair_map.h"
#include "search/test_temp_folder.h"
#include "search/tokenizer.h"

namespace orv::search {
namespace {

using test::ReadText;
using test::TempFolder;
using Pair = std::pair<std::string, std::string>;

std::u16string W(std::string_view s) { return base::Utf8ToUtf16(s); }

TEST(WordPairsTest, TheWordsMostLinesHoldAreChosenByCountThenInTermOrder) {
  std::unordered_map<std::u16string, int64_t> counts = {{W("ב"), 5}, {W("א"), 5}, {W("ג"), 9}, {W("ד"), 1}};
  const WordPairs few = WordPairs::Choose(counts);
  // Two words tie at 5 and follow the one with 9 in term order; the word with 1 comes last and
  // gets code 3.
  EXPECT_EQ(few.Words(), (std::vector<std::string>{"ג", "א", "ב", "ד"}));
  EXPECT_EQ(few.Code(W("ב")), 2);
  EXPECT_EQ(few.Code(std::string_view("ד")), 3);
  EXPECT_EQ(few.Code(W("ה")), -1);
  EXPECT_EQ(few.Code(std::string_view("")), -1);
  // With four words the code is 1 * 4 + 3.
  EXPECT_EQ(few.PairCode(1, 3), 7);
  EXPECT_EQ(WordPairs::FromText(few.Text()), few);
  EXPECT_TRUE(WordPairs::FromText("").Empty());
  EXPECT_THROW(WordPairs::FromText("א ב א"), std::invalid_argument);

  // Many words: the most frequent kMaxWords, and every one found again by its code.
  for (int i = 0; i < 1000; ++i) counts[W("w" + std::to_string(i))] = 10 + i;
  const WordPairs many = WordPairs::Choose(counts);
  ASSERT_EQ(many.Size(), WordPairs::kMaxWords);
  EXPECT_EQ(many.Words().front(), "w999");
  // Counts rise with the number in the name, so the 128 kept words run from w999 down to w872.
  EXPECT_EQ(many.Words().back(), "w" + std::to_string(1000 - WordPairs::kMaxWords));
  for (size_t i = 0; i < many.Size(); ++i) EXPECT_EQ(many.Code(W(many.Words()[i])), static_cast<int>(i));
  // Its count of 9 led the small set but is below the 10 of w0, so it is no longer chosen.
  EXPECT_EQ(many.Code(W("ג")), -1);
  EXPECT_LE(many.CodeCount(), size_t{65536});
}

TEST(WordPairsTest, TheTokenizerListsEachPairOfSideBySideWordsOnce) {
  // The order fixes the codes 0 to 3: the first word followed by the second is 0 * 4 + 1 = 1.
  const WordPairs words = WordPairs::FromText("אור גדול ערב בא");
  const std::string long_word(130, 'x');
  const struct {
    const char* name;
    std::string line;
    std::set<Pair> pairs;
  } cases[] = {
      {"side by side", "אור גדול", {{"אור", "גדול"}}},
      {"each pair once", "אור גדול אור גדול", {{"אור", "גדול"}, {"גדול", "אור"}}},
      {"a word of no pair between", "אור שלום גדול", {}},
      {"a word too long to be a term between", "אור " + long_word + " גדול", {}},
      {"a paired reading before", "(אור) [ערב] גדול", {{"אור", "גדול"}, {"ערב", "גדול"}}},
      {"a paired reading after", "בא (אור) [ערב]", {{"בא", "אור"}, {"בא", "ערב"}}},
      {"markup", "<b>אור</b> גדול", {{"אור", "גדול"}}},
      {"one word", "אור", {}},
  };
  Tokenizer tokenizer(true);
  // The tokenizer is given a pointer, so the words are declared before it and outlive it.
  tokenizer.SetPairWords(&words);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One tokenizer serves all the cases, so a pair left over from an earlier line would break the
    // exact comparison below.
    tokenizer.Clear();
    tokenizer.Scan(W(c.line));
    std::set<Pair> found;
    // Division and remainder by the word count undo PairCode, and emplace reports false for a pair
    // already in the set.
    for (uint16_t code : tokenizer.Pairs())
      EXPECT_TRUE(found.emplace(words.Words()[code / words.Size()], words.Words()[code % words.Size()]).second)
          << "listed twice";
    EXPECT_EQ(found, c.pairs);
  }
}

class PairMapTest : public ::testing::Test {
 protected:
  // The log goes to a folder of the fixture, where the test can read back the reason for a
  // refusal. logs_ is already constructed when this body runs.
  PairMapTest() { FtsLog::SetFolder(logs_.path()); }

  // Batches of PairBatch bytes as the build stores them.
  static std::vector<PairMap::Batch> AsBatches(const std::vector<std::string>& serialized) {
    std::vector<PairMap::Batch> batches;
    for (const auto& bytes : serialized)
      batches.push_back({[&bytes](uint64_t offset, std::span<char> out) {
        // The callback refers to a string in the caller's vector, which must outlive the batches.
        // A read past its end fails the test here instead of copying out of bounds.
        ASSERT_LE(offset + out.size(), bytes.size());
        std::copy_n(bytes.data() + offset, out.size(), out.data());
      }});
    return batches;
  }

  TempFolder logs_;
  TempFolder dir_;
};

TEST_F(PairMapTest, BatchesBecomeOneListPerPairAndOnlyItsOwnBuildReadsThem) {
  const WordPairs words = WordPairs::FromText("א ב ג");
  // Code per pair: first * 3 + second. Two batches of positions 1-5 and 6-9.
  const std::map<uint16_t, std::vector<int64_t>> expected = {{1, {1, 4, 6, 9}}, {5, {2}}, {8, {3, 5, 7, 8, 9}}};
  std::vector<std::string> serialized;
  for (const auto& [from, to] : {std::pair{1, 5}, std::pair{6, 9}}) {
    PairBatch batch(words.CodeCount());
    // Position 9 holds two codes, 1 and 8, so one call to Add extends two lists.
    for (int64_t position = from; position <= to; ++position) {
      std::vector<uint16_t> codes;
      for (const auto& [code, positions] : expected)
        if (std::find(positions.begin(), positions.end(), position) != positions.end()) codes.push_back(code);
      batch.Add(codes, position);
    }
    // Serialize returns a view into the batch, which is destroyed at the end of this pass, so the
    // bytes are copied into a string.
    serialized.emplace_back(batch.Serialize());
  }
  const std::filesystem::path file = dir_ / "pairs.map";
  PairMap::Write(file, 77, words, 9, AsBatches(serialized));

  const auto map = PairMap::Open(file, 77, 9);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Words(), words);
  // Codes without positions are asked too and must give an empty list, not an error.
  for (uint16_t code = 0; code < words.CodeCount(); ++code) {
    std::vector<int64_t> listed;
    auto cursor = map->Positions(code);
    for (int64_t p = 0; cursor.Next(p);) listed.push_back(p);
    const auto it = expected.find(code);
    EXPECT_EQ(listed, it == expected.end() ? std::vector<int64_t>{} : it->second) << "code " << code;
  }
  auto cursor = map->Positions(8);
  int64_t p = 0;
  // Code 8 lists 3, 5, 7, 8, 9: the first position not below 6 is 7, and nothing reaches 10.
  ASSERT_TRUE(cursor.SkipTo(6, p));
  EXPECT_EQ(p, 7);
  EXPECT_FALSE(cursor.SkipTo(10, p));

  EXPECT_TRUE(PairMap::Matches(file, 77, 9));
  EXPECT_FALSE(PairMap::Matches(file, 78, 9));
  EXPECT_EQ(PairMap::Open(file, 78, 9), nullptr);
  EXPECT_NE(ReadText(logs_ / "FtsLib.log").find("[PairMap] not using pairs.map: it belongs to another build"),
            std::string::npos);
  // The right build number is not enough: a position count of 10 instead of 9 is refused as well.
  EXPECT_EQ(PairMap::Open(file, 77, 10), nullptr);
  EXPECT_EQ(PairMap::Open(dir_ / "missing.map", 77, 9), nullptr);

  // Batches that do not follow each other in position order are refused.
  std::swap(serialized[0], serialized[1]);
  // After the swap, positions 6-9 come before 1-5. Write must throw and also leave no file under
  // the target name.
  EXPECT_THROW(PairMap::Write(dir_ / "other.map", 77, words, 9, AsBatches(serialized)), InvalidDataError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.map"));

  const std::string good = ReadText(file);
  std::string bad_offset = good;
  bad_offset[bad_offset.size() - 8] = 1;  // the last offset: the lists' length
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {{"cut short", good.substr(0, good.size() - 3)},
                 {"no mark", "PAIRMAP0" + good.substr(8)},
                 {"bad offsets", bad_offset},
                 {"empty", ""}};
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    test::WriteText(file, c.bytes);
    // The build number and count are the right ones, so only the damage can be the cause of the
    // refusal.
    EXPECT_EQ(PairMap::Open(file, 77, 9), nullptr);
    EXPECT_FALSE(PairMap::Matches(file, 77, 9));
  }
  // A list whose gaps run past the positions is damage the reader reports, not positions it makes up.
  std::string past = good;
  // 0x7F is a complete one-byte gap of 127, far beyond the last position, 9.
  past[40] = 0x7F;  // the first gap of code 1's list
  test::WriteText(file, past);
  const auto damaged_map = PairMap::Open(file, 77, 9);
  // Opening still succeeds, since the damage lies inside a list and shows only when a cursor reads
  // it.
  ASSERT_NE(damaged_map, nullptr);
  auto damaged_cursor = damaged_map->Positions(1);
  EXPECT_THROW(damaged_cursor.Next(p), InvalidDataError);
}

}  // namespace
}  // namespace orv::search
