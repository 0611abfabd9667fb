/*
 * Exercises index building and reading end to end: each test writes a small file into a temporary
 * folder, opens it through a Reader and compares query answers or raw bytes with known values.
 * Small hand-worked cases come first, then random term lists whose answers are recomputed by plain
 * scans and a table-based edit distance. A fixture finally damages a good file by truncation,
 * field changes and byte flips, and expects either InvalidDataError or queries that finish. The
 * byte offsets used here repeat the file layout, so a format change must be made in these tests as
 * well.
 */
#include "search/fm_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "search/atomic_file_writer.h"
#include "search/data_errors.h"
#include "search/test_temp_folder.h"

namespace orv::search {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;
using Hits = std::vector<FmIndex::FuzzyHit>;

// Copies the bytes in the machine's own order, which also works at offsets that are not aligned to
// 4. The caller must make sure that offset + 4 lies within the vector.
int32_t I32At(const std::vector<uint8_t>& b, size_t offset) {
  int32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// Optimal string alignment distance (adjacent transpositions count as one edit).
int Osa(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size(), m = b.size();
  // d[i][j] is the distance between the first i units of a and the first j units of b. Row 0 and
  // column 0 are pure insertions or deletions.
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swapped neighbouring pair costs one edit on top of the prefixes before it. For "abc" and
      // "bac", d[2][2] becomes d[0][0] + 1 = 1 instead of 2. The pair is not edited again
      // afterwards, which is what separates this from the unrestricted distance.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

TEST(FmIndexTest, SubstringAndSuffixCasesOfTwoTerms) {
  TempFolder dir;
  FmIndex::Build(dir / "t.fmi", std::vector<std::u16string>{u"ab", u"cab"}, {1, 2});
  FmIndex::Reader reader(dir / "t.fmi");
  EXPECT_EQ(reader.FindRowIds(u"ab", false), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(reader.FindRowIds(u"ab", true), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(reader.FindRowIds(u"ca", true), (std::vector<int32_t>{}));
  EXPECT_EQ(reader.FindRowIds(u"ca", false), (std::vector<int32_t>{2}));
  EXPECT_EQ(reader.FindRowIds(u"cab", true), (std::vector<int32_t>{2}));
  EXPECT_EQ(reader.FindRowIds(u"az", false), (std::vector<int32_t>{}));  // 'z' is in no term
  // An empty pattern yields no rows, although it is formally a substring of both terms.
  EXPECT_EQ(reader.FindRowIds(u"", false), (std::vector<int32_t>{}));
}

TEST(FmIndexTest, FuzzyFindsEditsAndTranspositions) {
  TempFolder dir;
  const std::vector<std::u16string> terms = {u"abc", u"ab", u"abd", u"xabc", u"bac", u"cab"};
  FmIndex::Build(dir / "t.fmi", terms, {1, 2, 3, 4, 5, 6});
  FmIndex::Reader reader(dir / "t.fmi");
  // One edit covers a deletion (ab), a substitution (abd), an insertion (xabc) and a swap (bac).
  // The term cab needs two edits, dropping the leading c and appending one, so it appears only in
  // the wider search below.
  EXPECT_EQ(reader.FindFuzzy(u"abc", 1), (Hits{{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(reader.FindFuzzy(u"abc", 0), (Hits{{1, 0}}));
  const Hits two = reader.FindFuzzy(u"abc", 2);
  EXPECT_NE(std::find(two.begin(), two.end(), FmIndex::FuzzyHit{6, 2}), two.end());
  EXPECT_EQ(reader.FindFuzzy(u"q", 0), Hits{});
}

TEST(FmIndexTest, IdentityNumberingWritesNoRankTable) {
  TempFolder dir;
  const std::vector<std::u16string> sorted = {u"alpha", u"beta", u"gamma"};
  FmIndex::Build(dir / "identity.fmi", sorted, {1, 2, 3});
  // The terms are in sorted order, so ids 1, 2, 3 equal rank + 1 while 3, 2, 1 do not. Only the
  // second file has to store the mapping from rank to row id.
  FmIndex::Build(dir / "other.fmi", sorted, {3, 2, 1});
  const auto identity = ReadBytes(dir / "identity.fmi");
  const auto other = ReadBytes(dir / "other.fmi");
  // Offset 32 of the header holds the flags, where 1 is kFlagIdentityRowIds.
  EXPECT_EQ(I32At(identity, 32), 1);
  EXPECT_EQ(I32At(other, 32), 0);
  // The rank table takes one 32-bit id per term: 3 * 4 = 12 bytes.
  EXPECT_EQ(other.size(), identity.size() + 12);
  FmIndex::Reader a(dir / "identity.fmi");
  FmIndex::Reader b(dir / "other.fmi");
  EXPECT_FALSE(a.HasRankTable());
  EXPECT_TRUE(b.HasRankTable());
  EXPECT_EQ(a.FindFuzzy(u"beta", 0), (Hits{{2, 0}}));
  EXPECT_EQ(b.FindFuzzy(u"alpha", 0), (Hits{{3, 0}}));  // rank 0 carries row id 3
  // Only gamma contains "mm". It has rank 2, which the table maps to row id 1.
  EXPECT_EQ(b.FindRowIds(u"mm", false), (std::vector<int32_t>{1}));
}

TEST(FmIndexTest, EmptyTermListGivesAValidFileThatFindsNothing) {
  TempFolder dir;
  FmIndex::Build(dir / "e.fmi", std::vector<std::u16string>{}, {});
  const auto bytes = ReadBytes(dir / "e.fmi");
  // header, 2 symbols, 3 counts, 1 node record, one 64-byte block, no row-id bits, 8 zero bytes
  EXPECT_EQ(bytes.size(), 40u + 4 + 12 + 24 + 64 + 8);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FMI3");
  FmIndex::Reader reader(dir / "e.fmi");
  EXPECT_EQ(reader.TextLength(), 2);
  EXPECT_EQ(reader.AlphabetSize(), 2);
  EXPECT_EQ(reader.NodeCount(), 1);
  EXPECT_EQ(reader.RowIdBits(), 0);
  EXPECT_TRUE(reader.FindRowIds(u"a", false).empty());
  EXPECT_TRUE(reader.FindFuzzy(u"a", 3).empty());
}

TEST(FmIndexTest, A480BitVectorHasTwoBlocksTheSecondEmpty) {
  TempFolder dir;
  FmIndex::BitWriter bits;
  // 480 bits fill the payload of one block exactly. Position 480, the end of the vector, belongs
  // to block 480 / 480 = 1, so a second block follows that carries only its prefix count.
  for (int i = 0; i < 480; ++i) bits.Append(i % 3 == 0);  // 160 ones
  {
    AtomicFileWriter out(dir / "blocks", "test");
    FmIndex::WriteRankBlocks(out, bits);
    out.Commit();
  }
  const auto bytes = ReadBytes(dir / "blocks");
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(I32At(bytes, 0), 0);
  EXPECT_EQ(bytes[4], 0x49);  // bits 0, 3, 6 of the first byte
  // The second block starts at byte 64 with the ones counted before it, 480 / 3 = 160. Its payload
  // begins 4 bytes later, at byte 68.
  EXPECT_EQ(I32At(bytes, 64), 160);
  EXPECT_TRUE(std::all_of(bytes.begin() + 68, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(FmIndexTest, BuildRefusesBadInput) {
  TempFolder dir;
  auto build = [&](std::vector<std::u16string> terms, std::vector<int32_t> ids) {
    FmIndex::Build(dir / "x.fmi", terms, ids);
  };
  try {
    build({u"a", u""}, {1, 2});
    FAIL();
  } catch (const InvalidDataError& e) { EXPECT_STREQ(e.what(), "FmIndex: empty term"); }
  try {
    // The equal terms are not neighbours in the input, so comparing adjacent input terms would
    // miss them.
    build({u"a", u"b", u"a"}, {1, 2, 3});
    FAIL();
  } catch (const InvalidDataError& e) { EXPECT_STREQ(e.what(), "FmIndex: duplicate term"); }
  try {
    // Row ids start at 1, and a lower one raises NotSupportedError, unlike the two term errors
    // above.
    build({u"a"}, {0});
    FAIL();
  } catch (const NotSupportedError& e) { EXPECT_STREQ(e.what(), "FmIndex prototype: rowid must be positive"); }
  // A failed build leaves neither the target nor a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FmIndexTest, AReplacedFileStaysReadableThroughTheOldMapping) {
  TempFolder dir;
  const auto path = dir / "terms.fmi";
  FmIndex::Build(path, std::vector<std::u16string>{u"old", u"older"}, {1, 2});
  FmIndex::Reader old_reader(path);
  FmIndex::Build(path, std::vector<std::u16string>{u"new"}, {1});
  // A refused build must leave the existing file in place: the reader opened next still has to
  // find "new".
  EXPECT_THROW(FmIndex::Build(path, std::vector<std::u16string>{u"x", u"x"}, {1, 2}), InvalidDataError);
  FmIndex::Reader new_reader(path);
  EXPECT_EQ(old_reader.FindRowIds(u"old", false), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(new_reader.FindRowIds(u"new", true), (std::vector<int32_t>{1}));
  // The open reader keeps answering from its mapping after the file's name is gone.
  std::filesystem::remove(path);
  EXPECT_EQ(new_reader.FindFuzzy(u"nee", 1), (Hits{{1, 1}}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no temporary file left behind
  // Dispose may be called repeatedly, but a query after it raises std::logic_error.
  new_reader.Dispose();
  new_reader.Dispose();
  EXPECT_THROW(new_reader.FindRowIds(u"new", false), std::logic_error);
}

TEST(FmIndexTest, SuffixArrayOrdersRunsThenPositions) {
  // T = 1 "ba" 1 "ab" 1 0 with a = 2, b = 3; keys of one symbol force the long comparison.
  const std::vector<uint32_t> text = {1, 3, 2, 1, 2, 3, 1, 0};
  for (int bits : {2, 32, 64}) {
    // The sentinel 0 at position 7 sorts first, then the separators at 0, 3 and 6 by position.
    // Among the suffixes starting with a, position 2 reads "a 1" and precedes position 4, "a b 1".
    // Likewise 5 ("b 1") precedes 1 ("b a 1"). The key width must not change this order.
    EXPECT_EQ(FmIndex::BuildSuffixArray(text, bits), (std::vector<int32_t>{7, 0, 3, 6, 2, 4, 5, 1})) << bits;
  }
  EXPECT_EQ(FmIndex::SortKeyBits(2), 1);
  EXPECT_EQ(FmIndex::SortKeyBits(3), 2);
  // 65538 is every 16-bit code unit plus the reserved symbols 0 and 1. 2^16 = 65536 is too small,
  // so 17 bits are needed.
  EXPECT_EQ(FmIndex::SortKeyBits(65538), 17);
}

// Random term lists against a brute-force scan, with a fixed seed.
TEST(FmIndexTest, MatchesBruteForceOnRandomTermLists) {
  std::mt19937 rng(20261217);
  // The last unit is a lone high surrogate: terms are sequences of code units and need not be
  // valid UTF-16.
  const std::u16string alphabet = u"abcd\u05D0\u05D1\uFB1D\xD83D";
  TempFolder dir;
  for (int round = 0; round < 12; ++round) {
    std::set<std::u16string> unique;
    const int wanted = 1 + static_cast<int>(rng() % (round < 6 ? 40 : 600));
    // The loop ends only if enough distinct terms exist. The tightest setting, 3 letters and
    // lengths up to 8, still allows 9840 of them against at most 600 wanted.
    while (static_cast<int>(unique.size()) < wanted) {
      std::u16string term;
      const int len = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 30 : 8));  // long terms exceed one sort key
      for (int k = 0; k < len; ++k) term.push_back(alphabet[rng() % (round % 2 ? 3 : alphabet.size())]);
      unique.insert(term);
    }
    std::vector<std::u16string> terms(unique.begin(), unique.end());
    std::shuffle(terms.begin(), terms.end(), rng);
    std::vector<int32_t> ids(terms.size());
    std::iota(ids.begin(), ids.end(), 1);
    // The id lists vary by round: descending in one, spread out with gaps in another (1 becomes
    // 7922), and 1 to n otherwise. Since the terms are shuffled, ids do not normally follow the
    // sorted order of the terms.
    if (round % 4 == 1) std::sort(ids.begin(), ids.end(), [](int a, int b) { return a > b; });
    if (round % 4 == 2) for (auto& id : ids) id = id * 7919 + 3;
    const auto path = dir / ("r" + std::to_string(round) + ".fmi");
    FmIndex::Build(path, terms, ids);
    FmIndex::Reader reader(path);

    for (int q = 0; q < 60; ++q) {
      std::u16string pattern;
      // Even rounds cut the pattern from a real term, so the substring query has at least one hit.
      // Odd ones use random units, which may occur in no term.
      if (q % 2 == 0) {
        const auto& t = terms[rng() % terms.size()];
        const size_t start = rng() % t.size();
        pattern = t.substr(start, 1 + rng() % (t.size() - start));
      } else {
        for (int k = 0, len = 1 + static_cast<int>(rng() % 4); k < len; ++k) pattern.push_back(alphabet[rng() % alphabet.size()]);
      }
      for (bool anchored : {false, true}) {
        std::vector<int32_t> expected;
        for (size_t i = 0; i < terms.size(); ++i) {
          const auto& t = terms[i];
          // The length test must come first, because t.size() - pattern.size() is unsigned and
          // would wrap for a pattern longer than the term.
          const bool hit = anchored ? t.size() >= pattern.size() && t.compare(t.size() - pattern.size(), pattern.size(), pattern) == 0
                                    : t.find(pattern) != std::u16string::npos;
          if (hit) expected.push_back(ids[i]);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(reader.FindRowIds(pattern, anchored), expected) << "round " << round << " anchored " << anchored;
      }
      if (q % 3 == 0) {
        // q = 0 gives one edit and q = 3 gives two, so the wider search runs on the short random
        // patterns and the narrower one on pieces of terms.
        const int edits = 1 + q % 2;
        Hits expected;
        for (size_t i = 0; i < terms.size(); ++i) {
          const int d = Osa(pattern, terms[i]);
          if (d <= edits) expected.push_back({ids[i], d});
        }
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.RowId < b.RowId; });
        ASSERT_EQ(reader.FindFuzzy(pattern, edits), expected) << "round " << round;
      }
    }
  }
}

class DamagedFmIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In sorted order the terms am, lamed, olam, shalom carry ids 2, 3, 1, 4. This is not the
    // identity numbering, so the file includes a rank table that the damage tests reach too.
    FmIndex::Build(dir_ / "good.fmi", std::vector<std::u16string>{u"shalom", u"olam", u"lamed", u"am"}, {4, 1, 3, 2});
    good_ = ReadBytes(dir_ / "good.fmi");
  }
  // Opens a damaged copy: it is refused with InvalidDataError, or it opens and its queries stay inside the file.
  bool OpensAndQueries(const std::vector<uint8_t>& bytes) {
    WriteBytes(dir_ / "bad.fmi", bytes);
    try {
      FmIndex::Reader reader(dir_ / "bad.fmi");
      // The pattern "x" uses a unit found in no term, while the others walk the wavelet tree and
      // the row id sections.
      for (const char16_t* p : {u"am", u"l", u"shalom", u"x"}) {
        reader.FindRowIds(p, false);
        reader.FindRowIds(p, true);
        reader.FindFuzzy(p, 2);
      }
      return true;
    } catch (const InvalidDataError&) {
      return false;
    }
  }
  TempFolder dir_;
  std::vector<uint8_t> good_;
};

TEST_F(DamagedFmIndexTest, EveryTruncationIsRefused) {
  for (size_t length = 0; length < good_.size(); ++length)
    EXPECT_FALSE(OpensAndQueries(std::vector<uint8_t>(good_.begin(), good_.begin() + length))) << length;
  auto longer = good_;
  // One extra byte is refused as well, so the file length has to match the sections exactly.
  longer.push_back(0);
  EXPECT_FALSE(OpensAndQueries(longer));
}

TEST_F(DamagedFmIndexTest, WrongCountsAndOffsetsAreRefused) {
  const size_t sigma = static_cast<size_t>(I32At(good_, 8));
  // Node records follow the 40-byte header, 2 bytes per symbol and sigma + 1 counts of 4 bytes.
  // The four terms use 8 letters, so sigma is 10 and the records start at 40 + 20 + 44 = 104.
  const size_t records = 40 + 2 * sigma + 4 * (sigma + 1);
  struct Case {
    const char* name;
    size_t offset;
    int32_t value;
  };
  // Several values are only just wrong. A Huffman tree over sigma leaves has sigma - 1 internal
  // nodes, so a node count of sigma is one too many. The child -1000 stands for the leaf ~(-1000)
  // = 999, far outside the alphabet.
  const Case cases[] = {
      {"text length", 4, I32At(good_, 4) + 1},      {"alphabet size", 8, 70000},
      {"term count", 12, 5},                        {"node count", 16, static_cast<int32_t>(sigma)},
      {"row id width", 20, 0},                      {"rank area size", 24, 1 << 20},
      {"flags", 32, 3},                             {"first count", 40 + 2 * sigma, 1},
      {"left child", records, 1000},                {"right child", records + 4, -1000},
      {"node bits", records + 8, 5000},             {"block offset", records + 16, 64},
  };
  for (const Case& c : cases) {
    auto bytes = good_;
    std::memcpy(bytes.data() + c.offset, &c.value, 4);
    EXPECT_FALSE(OpensAndQueries(bytes)) << c.name;
  }
  auto magic = good_;
  magic[3] = '2';
  WriteBytes(dir_ / "bad.fmi", magic);
  try {
    FmIndex::Reader reader(dir_ / "bad.fmi");
    FAIL();
  } catch (const InvalidDataError& e) { EXPECT_STREQ(e.what(), "FmIndex: bad magic"); }
}

TEST_F(DamagedFmIndexTest, EverySingleByteChangeIsRefusedOrHarmless) {
  for (size_t i = 0; i < good_.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and all bits of a byte, giving small, large
    // or sign-changing errors in whichever field holds it.
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      auto bytes = good_;
      bytes[i] ^= mask;
      // The result is ignored because some changes still give a file that opens, and its answers
      // may then differ from the good file's.
      OpensAndQueries(bytes);  // must neither crash nor raise anything but InvalidDataError
    }
  }
}

}  // namespace
}  // namespace orv::search
