/*
 * Exercises the dictionaries on real files in temporary folders, comparing the manifest bytes,
 * file names, stored terms and log line after one or more batches. The fixture gives each test its
 * own dictionary and log folders, so names start again at dict_000001 and the last log line
 * belongs to that test. The later tests call the static helpers directly with small hand-made
 * manifests and lists.
 */
#include "search/fts5_term_dictionaries.h"

#include <gtest/gtest.h>

#include "base/utf.h"
#include "search/data_errors.h"
#include "search/fm_index.h"
#include "search/fts_log.h"
#include "search/test_temp_folder.h"
#include "search/utf16_ordinal.h"

namespace orv::search {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempFolder;
using test::WriteText;
using D = Fts5TermDictionaries;

// Directory iteration has no defined order, so the names are sorted before comparison.
std::vector<std::string> DictFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().rfind("dict_", 0) == 0) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TermDictionariesTest : public ::testing::Test {
 protected:
  // The log path is process-wide, so every test points it at its own folder before any batch
  // writes a line.
  TermDictionariesTest() { FtsLog::SetFolder(logs_.path()); }
  // Needs at least one complete line. The second search starts at end - 1 so that it cannot find
  // the same CR LF again; when it finds none, the log has a single line and the text starts at 0.
  std::string LastLogLine() {
    const std::string log = ReadText(logs_ / FtsLog::kFileName);
    const size_t end = log.rfind("\r\n");
    const size_t start = log.rfind("\r\n", end - 1);
    return log.substr(start == std::string::npos ? 0 : start + 2, end - (start == std::string::npos ? 0 : start + 2));
  }
  // Each batch has one term of its own and one shared by all, so a merge shows both plain copying
  // and adding of counts. The covered position is 100 times the batch number.
  void Batch(int i) { D::AddBatch(dir_.path(), {{"t" + std::to_string(i), 1}, {"common", 2}}, 100 * i); }

  TempFolder dir_;
  TempFolder logs_;
};

// The input is deliberately out of order: "olam" must come first in the table, which makes
// "shalom" rowid 2 in the FM-index too.
TEST_F(TermDictionariesTest, FirstBatchWritesOneDictionaryAndATwoLineManifest) {
  D::AddBatch(dir_.path(), {{"shalom", 3}, {"olam", 1}}, 42);
  EXPECT_EQ(ReadText(dir_ / D::kManifestName), "42\r\ndict_000001 0\r\n");
  EXPECT_EQ(DictFiles(dir_.path()), (std::vector<std::string>{"dict_000001.dat", "dict_000001.db", "dict_000001.fmi"}));
  EXPECT_EQ(fs::file_size(D::Dat(dir_.path(), "dict_000001")), 0u);
  EXPECT_EQ(D::ReadTerms(dir_.path(), "dict_000001"), (D::TermList{{"olam", 1}, {"shalom", 3}}));
  FmIndex::Reader fm(D::Fmi(dir_.path(), "dict_000001"));
  EXPECT_EQ(fm.FindRowIds(u"lom", true), (std::vector<int32_t>{2}));  // rowid 2 = "shalom"
  EXPECT_FALSE(fm.HasRankTable());
  EXPECT_NE(LastLogLine().find("[Fts5TermDictionaries] batch 2 terms, 0 merges, 1 live, "), std::string::npos);
}

// Batches 1 to 4 create dictionaries 1 to 4, and the merge takes number 5. "common" adds up to 4
// times 2, which is 8. The log still says 2 terms because it counts the batch, not the merged
// result.
TEST_F(TermDictionariesTest, FourthBatchMergesIntoLevelOne) {
  for (int i = 1; i <= 4; ++i) Batch(i);
  const D::Manifest manifest = D::Read(dir_.path());
  EXPECT_EQ(manifest, (D::Manifest{400, {{"dict_000005", 1}}}));
  EXPECT_EQ(DictFiles(dir_.path()), (std::vector<std::string>{"dict_000005.dat", "dict_000005.db", "dict_000005.fmi"}));
  EXPECT_EQ(D::ReadTerms(dir_.path(), "dict_000005"),
            (D::TermList{{"common", 8}, {"t1", 1}, {"t2", 1}, {"t3", 1}, {"t4", 1}}));
  EXPECT_NE(LastLogLine().find("batch 2 terms, 1 merges, 1 live"), std::string::npos);
}

// Fifteen batches leave three merged groups and three single dictionaries. The sixteenth completes
// a level 0 group, whose merge completes a level 1 group, hence two merges in one call.
TEST_F(TermDictionariesTest, SixteenthBatchCascadesToLevelTwo) {
  for (int i = 1; i <= 15; ++i) Batch(i);
  const D::Manifest before = D::Read(dir_.path());
  ASSERT_EQ(before.Dictionaries.size(), 6u);  // three of level 1, three of level 0
  Batch(16);
  const D::Manifest after = D::Read(dir_.path());
  ASSERT_EQ(after.Dictionaries.size(), 1u);
  EXPECT_EQ(after.Dictionaries[0].Level, 2);
  EXPECT_EQ(after.Covered, 1600);
  EXPECT_NE(LastLogLine().find("2 merges, 1 live"), std::string::npos);
  const D::TermList terms = D::ReadTerms(dir_.path(), after.Dictionaries[0].Name);
  // Sixteen terms of their own plus "common", whose count is 16 times 2.
  EXPECT_EQ(terms.size(), 17u);
  EXPECT_EQ(terms.front(), (D::TermCount{"common", 32}));
  EXPECT_EQ(DictFiles(dir_.path()).size(), 3u);
}

// Without terms no dictionary is written, but the new covered position must still be saved.
TEST_F(TermDictionariesTest, EmptyBatchOnlyMovesCovered) {
  Batch(1);
  D::AddBatch(dir_.path(), {}, 777);
  EXPECT_EQ(D::Read(dir_.path()), (D::Manifest{777, {{"dict_000001", 0}}}));
  EXPECT_EQ(DictFiles(dir_.path()).size(), 3u);
}

// The number 7 is not listed, so it does not affect the next name: the second batch gets 2, not 8.
// The .tmp file begins with a listed name yet must go, because its stem is longer than that name.
TEST_F(TermDictionariesTest, StrayFilesAreRemovedByTheNextBatch) {
  Batch(1);
  WriteText(dir_ / "dict_000007.db", "left by a crash");
  WriteText(dir_ / "dict_000001.fmi.a1b2c3.tmp", "");
  WriteText(dir_ / "other.txt", "kept");
  Batch(2);
  EXPECT_EQ(DictFiles(dir_.path()), (std::vector<std::string>{"dict_000001.dat", "dict_000001.db", "dict_000001.fmi",
                                                              "dict_000002.dat", "dict_000002.db", "dict_000002.fmi"}));
  EXPECT_TRUE(fs::exists(dir_ / "other.txt"));
  D::Clear(dir_.path());
  EXPECT_TRUE(DictFiles(dir_.path()).empty());
  EXPECT_FALSE(fs::exists(dir_ / D::kManifestName));
  EXPECT_TRUE(fs::exists(dir_ / "other.txt"));
}

TEST_F(TermDictionariesTest, AFailedWriteLeavesTheManifestAsItWas) {
  Batch(1);
  // A directory that is not empty cannot be removed by fs::remove, so Write throws before Save is
  // reached.
  fs::create_directories(dir_ / "dict_000002.db" / "blocker");  // the new dictionary cannot be created
  EXPECT_THROW(Batch(2), std::exception);
  EXPECT_EQ(D::Read(dir_.path()), (D::Manifest{100, {{"dict_000001", 0}}}));
  fs::remove_all(dir_ / "dict_000002.db");
  // The failed batch was never listed, so the retry gets the same number 2.
  Batch(2);
  EXPECT_EQ(D::Read(dir_.path()), (D::Manifest{200, {{"dict_000001", 0}, {"dict_000002", 0}}}));
}

// The cases cover a byte order mark, bare LF line ends, blank lines, a plus sign and a missing
// final line end. In the fourth text, the lines with two spaces, no space or three fields are
// skipped and only dict_000004 is kept.
TEST_F(TermDictionariesTest, ManifestReadsTheTextsOthersMayWrite) {
  const struct {
    const char* text;
    D::Manifest expected;
  } cases[] = {
      {"\xEF\xBB\xBF" "12\r\ndict_000003 1\r\n", {12, {{"dict_000003", 1}}}},
      {"12\ndict_000003 1\ndict_000009 0\n", {12, {{"dict_000003", 1}, {"dict_000009", 0}}}},
      {"  +12 \n\n\ndict_000003 1", {12, {{"dict_000003", 1}}}},
      {"5\ndict_000001  0\nnonsense\ndict_000002 0 extra\ndict_000004 2\n", {5, {{"dict_000004", 2}}}},
      {"", {0, {}}},
      {"\n\n", {0, {}}},
  };
  for (const auto& c : cases) {
    WriteText(dir_ / D::kManifestName, c.text);
    EXPECT_EQ(D::Read(dir_.path()), c.expected) << c.text;
  }
  EXPECT_EQ(D::Read(dir_ / "missing"), D::Manifest{});
  // In turn: no number, a level that is not a number, a name that would lead out of the folder,
  // and a position too large for int64_t.
  for (const char* bad : {"x\n", "12\ndict_000001 one\n", "12\n../etc/passwd 0\n", "99999999999999999999\n"}) {
    WriteText(dir_ / D::kManifestName, bad);
    EXPECT_THROW(D::Read(dir_.path()), InvalidDataError) << bad;
  }
}

// The largest number counts, not the last entry or the list length; past 999999 the name grows to
// seven digits.
TEST_F(TermDictionariesTest, NextNameFollowsTheLargestListedNumber) {
  EXPECT_EQ(D::NextName({}), "dict_000001");
  EXPECT_EQ(D::NextName({0, {{"dict_000003", 0}, {"dict_000009", 1}}}), "dict_000010");
  EXPECT_EQ(D::NextName({0, {{"dict_999999", 0}}}), "dict_1000000");
}

// Only "bet" is in both lists, so 2 and 10 become 12; an empty side returns the other list
// unchanged.
TEST_F(TermDictionariesTest, MergeAddsCountsOfSharedTerms) {
  const D::TermList a = {{"alef", 1}, {"bet", 2}, {"gimel", 3}};
  const D::TermList b = {{"bet", 10}, {"dalet", 4}};
  EXPECT_EQ(D::MergeSorted(a, b), (D::TermList{{"alef", 1}, {"bet", 12}, {"dalet", 4}, {"gimel", 3}}));
  EXPECT_EQ(D::MergeSorted({}, b), b);
  EXPECT_EQ(D::MergeSorted(a, {}), a);
}

TEST_F(TermDictionariesTest, TermsSortByUtf16CodeUnits) {
  // U+1F600 is D83D DE00 in UTF-16, so it sorts before U+FB1D although its UTF-8 bytes sort after.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string yod = "\xEF\xAC\x9D";
  EXPECT_LT(CompareUtf16Ordinal(emoji, yod), 0);
  EXPECT_LT(CompareUtf16Ordinal("a", "ab"), 0);
  EXPECT_EQ(CompareUtf16Ordinal("\xD7\x90", "\xD7\x90"), 0);
  EXPECT_GT(CompareUtf16Ordinal("\xD7\x91", "\xD7\x90"), 0);
  EXPECT_LT(CompareUtf16Ordinal("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"), 0);
  // "z" is 007A, the emoji starts with D83D and the last term is FB1D, which fixes the expected
  // order below.
  D::AddBatch(dir_.path(), {{yod, 1}, {emoji, 1}, {"z", 1}}, 1);
  EXPECT_EQ(D::ReadTerms(dir_.path(), "dict_000001"), (D::TermList{{"z", 1}, {emoji, 1}, {yod, 1}}));
  FmIndex::Reader fm(D::Fmi(dir_.path(), "dict_000001"));
  EXPECT_FALSE(fm.HasRankTable());  // the rowids follow the FM-index's own ordinal order
}

// 999 and 1000 sit on either side of the first comma.
TEST_F(TermDictionariesTest, BatchLogTextGroupsThousands) {
  EXPECT_EQ(D::BatchLogText(1234567, 2, 5, 17), "batch 1,234,567 terms, 2 merges, 5 live, 17 ms");
  EXPECT_EQ(D::BatchLogText(999, 0, 1, 0), "batch 999 terms, 0 merges, 1 live, 0 ms");
  EXPECT_EQ(D::BatchLogText(1000, 0, 1, 0), "batch 1,000 terms, 0 merges, 1 live, 0 ms");
}

}  // namespace
}  // namespace orv::search
