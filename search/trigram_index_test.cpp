/*
 * Tests the trigram sidecar from its bytes up to its use in searches. The first tests build small
 * files and compare header, slots and posting bytes with values worked out by hand, then read them
 * back through Reader. A larger test fills a SQLite table with random terms and checks that
 * intersected lookups, confirmed by LIKE, give the same rows as LIKE alone. The fixture at the end
 * builds one good file, and its tests change copies of it to see that Reader refuses them with
 * InvalidDataError. Files live in a TempFolder of the test's own.
 */
#include "search/trigram_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "base/utf.h"
#include "search/data_errors.h"
#include "search/sqlite_connection.h"
#include "search/test_temp_folder.h"
#include "search/var_int.h"

namespace orv::search {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;
using Ids = std::vector<uint32_t>;

// Copies in the host's byte order, so the expected values hold on a little-endian machine. memcpy
// also allows unaligned offsets.
uint32_t U32At(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// Seven bits go into each byte, lowest first, with 0x80 set while more follow: 294 is 2 * 128 +
// 38, so 0x26 | 0x80 = 0xA6, then 0x02. UINT32_MAX leaves four bits for its fifth byte, 0x0F.
TEST(VarIntTest, EncodesLeb128) {
  const struct {
    uint32_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, {0x00}}, {5, {0x05}}, {1, {0x01}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {294, {0xA6, 0x02}},
               {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}};
  for (const auto& c : cases) {
    uint8_t buffer[VarInt::kMaxBytes];
    const size_t n = VarInt::Encode(c.value, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), c.bytes) << c.value;
    const uint8_t* pos = buffer;
    uint32_t back = 0;
    ASSERT_TRUE(VarInt::Decode(pos, buffer + n, back));
    EXPECT_EQ(back, c.value);
  }
  // The first input ends while its last byte still announces another; the second sets bit 32, one
  // more than a uint32_t holds.
  const uint8_t unfinished[] = {0x80, 0x80};
  const uint8_t too_big[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
  uint32_t v;
  const uint8_t* p = unfinished;
  EXPECT_FALSE(VarInt::Decode(p, unfinished + 2, v));
  p = too_big;
  EXPECT_FALSE(VarInt::Decode(p, too_big + 5, v));
}

TEST(TrigramIndexTest, NoTrigramsGiveAnEmptyEightSlotTable) {
  TempFolder dir;
  // No term reaches three code units, so the table gets its minimum of 8 slots, all free, and the
  // file ends after 16 + 128 bytes.
  TrigramIndex::Build(dir / "e.tgm", {"ab", "x", ""}, {}, 77);
  const auto bytes = ReadBytes(dir / "e.tgm");
  ASSERT_EQ(bytes.size(), 16u + 8 * 16);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TGM1");
  EXPECT_EQ(U32At(bytes, 4), 8u);
  EXPECT_EQ(U32At(bytes, 8), 0u);
  EXPECT_EQ(U32At(bytes, 12), 77u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 16, bytes.end(), [](uint8_t b) { return b == 0; }));
  TrigramIndex::Reader reader(dir / "e.tgm");
  EXPECT_EQ(reader.Binding(), 77u);
  EXPECT_EQ(reader.Lookup(u"abc"), Ids{});
}

TEST(TrigramIndexTest, PostingListsAreDeltaVarints) {
  TempFolder dir;
  // "abc" is the first trigram, in the terms of ids 5, 6 and 300; "aaaa" holds "aaa" twice.
  TrigramIndex::Build(dir / "t.tgm", {"abc", "abcd", "xabc", "aaaa"}, {5, 6, 300, 9}, 0);
  const auto bytes = ReadBytes(dir / "t.tgm");
  const uint32_t slots = U32At(bytes, 4);
  EXPECT_EQ(U32At(bytes, 8), 4u);  // abc, bcd, xab, aaa
  const size_t postings = 16 + 16 * slots;
  // Ids 5, 6 and 300 become the deltas 5, 1 and 294, and 294 takes two bytes. The list stands
  // first because "abc" is the first trigram met.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + postings, bytes.begin() + postings + 4),
            (std::vector<uint8_t>{0x05, 0x01, 0xA6, 0x02}));
  // "abc" is placed into an empty table, so it sits in its home slot without probing.
  const uint32_t slot = TrigramIndex::Hash(u"abc") & (slots - 1);
  const size_t entry = 16 + 16 * slot;
  EXPECT_EQ(U32At(bytes, entry), TrigramIndex::Finger(u"abc"));
  EXPECT_EQ(U32At(bytes, entry + 4), 0u);
  EXPECT_EQ(U32At(bytes, entry + 8), 3u);
  EXPECT_EQ(U32At(bytes, entry + 12), 4u);
  TrigramIndex::Reader reader(dir / "t.tgm");
  EXPECT_EQ(reader.Lookup(u"abc"), (Ids{5, 6, 300}));
  // The second "aaa" of the term is dropped by AddTrigrams, so id 9 is listed once.
  EXPECT_EQ(reader.Lookup(u"aaa"), (Ids{9}));
  EXPECT_EQ(reader.Lookup(u"bcd"), (Ids{6}));
  EXPECT_EQ(reader.Lookup(u"zzz"), Ids{});
  // A key that is not three code units long gives an empty result, not an error.
  EXPECT_EQ(reader.Lookup(u"ab"), Ids{});
}

TEST(TrigramIndexTest, AddTrigramsKeepsFirstOccurrences) {
  std::vector<std::u16string> list;
  std::unordered_set<std::u16string> seen;
  // The windows are abc, bca, cab, abc, bcd; the fourth repeats the first and is skipped.
  TrigramIndex::AddTrigrams(u"abcabcd", list, seen);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"abc", u"bca", u"cab", u"bcd"}));
  // Too short for a window, so the list keeps its four entries.
  TrigramIndex::AddTrigrams(u"ab", list, seen);
  EXPECT_EQ(list.size(), 4u);
}

TEST(TrigramIndexTest, ProbesWrapAroundTheTableEnd) {
  // Two present trigrams whose home is the last slot (the second wraps to slot 0), and absent ones homed there.
  std::vector<std::u16string> homed_last;
  for (char16_t a = u'a'; a <= u'z' && homed_last.size() < 5; ++a)
    for (char16_t b = u'a'; b <= u'z' && homed_last.size() < 5; ++b) {
      const std::u16string t = {a, b, u'q'};
      // The mask 7 fits the table built below: 2 trigrams need 3 slots and get the minimum of 8.
      if ((TrigramIndex::Hash(t) & 7) == 7) homed_last.push_back(t);
    }
  ASSERT_EQ(homed_last.size(), 5u);
  // Each term is exactly one trigram long, so the table holds just these two entries.
  std::vector<std::string> terms = {base::Utf16ToUtf8(homed_last[0]), base::Utf16ToUtf8(homed_last[1])};
  TempFolder dir;
  TrigramIndex::Build(dir / "w.tgm", terms, {10, 20}, 0);
  TrigramIndex::Reader reader(dir / "w.tgm");
  EXPECT_EQ(reader.Lookup(homed_last[0]), (Ids{10}));
  EXPECT_EQ(reader.Lookup(homed_last[1]), (Ids{20}));
  // These walk slots 7 and 0, pass over both fingers and stop at the free slot 1.
  for (size_t i = 2; i < homed_last.size(); ++i) EXPECT_EQ(reader.Lookup(homed_last[i]), Ids{});
}

TEST(TrigramIndexTest, BindingFollowsRowCountAndLargestRowId) {
  // The other calls change both inputs, then only the largest id, then only the count, so neither
  // can drop out of the formula unnoticed.
  const uint32_t base = TrigramIndex::ComputeBinding(100, 100);
  EXPECT_EQ(TrigramIndex::ComputeBinding(100, 100), base);
  EXPECT_NE(TrigramIndex::ComputeBinding(101, 101), base);
  EXPECT_NE(TrigramIndex::ComputeBinding(100, 101), base);
  EXPECT_NE(TrigramIndex::ComputeBinding(99, 100), base);
}

// The trigram rows narrow a LIKE scan without changing its answer.
TEST(TrigramIndexTest, NarrowedLikeEqualsPlainLike) {
  TempFolder dir;
  // The fixed seed repeats the same terms and queries on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(5110);
  // LIKE ignores ASCII case, but trigrams are compared exactly. Lower-case Latin letters keep the
  // two in agreement, and there is no % or _ to act as a wildcard.
  const std::u16string letters = u"\u05D0\u05D1\u05D2\u05D3\u05D4abc";
  std::set<std::string> unique;
  while (unique.size() < 3000) {
    std::u16string t;
    for (int k = 0, len = 1 + static_cast<int>(rng() % 9); k < len; ++k) t.push_back(letters[rng() % letters.size()]);
    unique.insert(base::Utf16ToUtf8(t));
  }
  SqliteConnection db(dir / "terms.db", SqliteConnection::Mode::ReadWriteCreate, "test");
  db.Exec("CREATE TABLE term_index(term TEXT NOT NULL, count INTEGER NOT NULL DEFAULT 0)");
  db.Exec("BEGIN");
  {
    SqliteStatement insert(db, "INSERT INTO term_index(rowid, term) VALUES (?1, ?2)");
    int64_t rowid = 1;
    for (const auto& t : unique) {
      insert.BindInt64(1, rowid);
      rowid += 1 + static_cast<int64_t>(rng() % 3);  // gaps: row ids are not positions
      insert.BindText(2, t);
      insert.Step();
      insert.Reset();
    }
  }
  db.Exec("COMMIT");
  // BuildFromDb opens its own connection, so the rows must be committed before this call.
  TrigramIndex::BuildFromDb(dir / "terms.db", dir / "terms.tgm");
  TrigramIndex::Reader reader(dir / "terms.tgm");
  SqliteStatement count(db, "SELECT COUNT(*), COALESCE(MAX(rowid),0) FROM term_index");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(reader.Binding(), TrigramIndex::ComputeBinding(count.ColumnInt64(0), count.ColumnInt64(1)));

  SqliteStatement plain(db, "SELECT rowid FROM term_index WHERE term LIKE ?1 ORDER BY rowid");
  SqliteStatement confirm(db, "SELECT 1 FROM term_index WHERE rowid = ?1 AND term LIKE ?2");
  const std::vector<std::string> all(unique.begin(), unique.end());
  for (int q = 0; q < 200; ++q) {
    std::u16string core;
    // Even rounds cut the pattern from a stored term, so at least one row matches; odd rounds use
    // random letters and may match nothing.
    if (q % 2 == 0) {
      const std::u16string t = base::Utf8ToUtf16(all[rng() % all.size()]);
      if (t.size() < 3) continue;
      // start leaves at least three units, and the length below runs from 3 to the end of the
      // term: with size 5 and start 1 it is 3 or 4.
      const size_t start = rng() % (t.size() - 2);
      core = t.substr(start, 3 + rng() % (t.size() - start - 2));
    } else {
      for (int k = 0, len = 3 + static_cast<int>(rng() % 3); k < len; ++k) core.push_back(letters[rng() % letters.size()]);
    }
    const std::string like = "%" + base::Utf16ToUtf8(core) + "%";
    Ids expected;
    plain.BindText(1, like);
    while (plain.Step()) expected.push_back(static_cast<uint32_t>(plain.ColumnInt64(0)));
    // SQLite takes new bindings only once a statement that has been stepped is reset.
    plain.Reset();

    std::vector<std::u16string> trigrams;
    std::unordered_set<std::u16string> seen;
    TrigramIndex::AddTrigrams(core, trigrams, seen);
    // core has at least three units here, so there is a first trigram.
    Ids candidates = reader.Lookup(trigrams[0]);
    for (size_t k = 1; k < trigrams.size() && !candidates.empty(); ++k) {
      const Ids more = reader.Lookup(trigrams[k]);
      Ids both;
      // set_intersection needs both inputs ascending, which Lookup provides.
      std::set_intersection(candidates.begin(), candidates.end(), more.begin(), more.end(), std::back_inserter(both));
      candidates.swap(both);
    }
    Ids narrowed;
    // Holding all the trigrams does not prove a match: "bcabca" has abc, bca and cab but not
    // "abcab". Candidates ascend, so narrowed comes out in the order of the plain query.
    for (uint32_t id : candidates) {
      confirm.BindInt64(1, id);
      confirm.BindText(2, like);
      if (confirm.Step()) narrowed.push_back(id);
      confirm.Reset();
    }
    ASSERT_EQ(narrowed, expected) << like;
  }
}

// Keeps the bytes of one good file with 11 trigrams in 32 slots. Tests change a copy, and
// OpensAndLooksUp writes it out and tries it.
class DamagedTrigramIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "lam" is in the terms with ids 2, 3 and 400, so its deltas are 2, 1 and 397: three ids in
    // four bytes.
    TrigramIndex::Build(dir_ / "good.tgm", {"shalom", "olam", "lamed", "salami"}, {1, 2, 3, 400}, 9);
    good_ = ReadBytes(dir_ / "good.tgm");
    slots_ = U32At(good_, 4);
    // The slot of "lam" (in three terms).
    lam_entry_ = 16 + 16 * (TrigramIndex::Hash(u"lam") & (slots_ - 1));
    while (U32At(good_, lam_entry_) != TrigramIndex::Finger(u"lam")) lam_entry_ = 16 + (lam_entry_ - 16 + 16) % (16 * slots_);
  }
  // True when the copy opens and every lookup answers; false when it is refused as invalid data.
  bool OpensAndLooksUp(const std::vector<uint8_t>& bytes) {
    WriteBytes(dir_ / "bad.tgm", bytes);
    try {
      TrigramIndex::Reader reader(dir_ / "bad.tgm");
      // "ami" is the last new trigram, so its list ends the file; "zzz" is in no term.
      for (const char16_t* t : {u"lam", u"sha", u"ami", u"zzz", u"ola"}) reader.Lookup(t);
      return true;
    } catch (const InvalidDataError&) {
      // Other exception types pass through and fail the test.
      return false;
    }
  }
  void Put(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

  TempFolder dir_;
  std::vector<uint8_t> good_;
  uint32_t slots_ = 0;
  size_t lam_entry_ = 0;
};

TEST_F(DamagedTrigramIndexTest, TruncationsAndBadHeadersAreRefused) {
  EXPECT_TRUE(OpensAndLooksUp(good_));
  // The lengths stop in turn before the magic, inside the header, inside the slot table and one
  // byte short of the last posting list, which only the lookup of "ami" notices.
  for (size_t length : {size_t{0}, size_t{3}, size_t{15}, size_t{16}, size_t{100}, good_.size() - 1})
    EXPECT_FALSE(OpensAndLooksUp(std::vector<uint8_t>(good_.begin(), good_.begin() + length))) << length;
  const struct {
    const char* name;
    size_t offset;
    uint32_t value;
  } cases[] = {{"table size not a power of two", 4, 12},
               {"table size too small", 4, 4},
               {"table size beyond the file", 4, 1u << 20},
               {"negative table size", 4, 0x80000000u},
               {"more trigrams than slots", 8, 1000},
               {"negative trigram count", 8, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    auto bytes = good_;
    Put(bytes, c.offset, c.value);
    EXPECT_FALSE(OpensAndLooksUp(bytes)) << c.name;
  }
  auto magic = good_;
  magic[0] = 'X';
  WriteBytes(dir_ / "bad.tgm", magic);
  try {
    TrigramIndex::Reader reader(dir_ / "bad.tgm");
    // Reached only when the constructor accepts the wrong magic.
    FAIL();
  } catch (const InvalidDataError& e) { EXPECT_STREQ(e.what(), "TrigramIndex: bad magic"); }
}

TEST_F(DamagedTrigramIndexTest, DamagedSlotsAreRefusedAtLookup) {
  // field is the offset within the slot: 4 for the list's offset, 8 for its count, 12 for its
  // length. Count 1 leaves three of the four bytes unread; count 4 passes the check against the
  // length, but the fourth decode finds no bytes.
  const struct {
    const char* name;
    size_t field;
    uint32_t value;
  } cases[] = {{"offset out of range", 4, 1u << 30},     {"offset wraps", 4, 0xFFFFFFF0u},
               {"length out of range", 12, 0xFFFFFFFFu}, {"count above length", 8, 50},
               {"count too small", 8, 1},                 {"count too large", 8, 4}};
  for (const auto& c : cases) {
    auto bytes = good_;
    Put(bytes, lam_entry_ + c.field, c.value);
    EXPECT_FALSE(OpensAndLooksUp(bytes)) << c.name;
  }
  // A repeated id (delta 0) and a varint that runs off its list.
  auto repeated = good_;
  const size_t list = 16 + 16 * slots_ + U32At(good_, lam_entry_ + 4);
  // The first delta takes one byte, so list + 1 is the second delta, where 0 would repeat id 2.
  repeated[list + 1] = 0;
  EXPECT_FALSE(OpensAndLooksUp(repeated));
  auto unfinished = good_;
  // The continuation bit on the last byte asks for one more byte than the list has.
  unfinished[list + U32At(good_, lam_entry_ + 12) - 1] |= 0x80;
  EXPECT_FALSE(OpensAndLooksUp(unfinished));
}

TEST_F(DamagedTrigramIndexTest, EverySingleByteChangeIsRefusedOrHarmless) {
  for (size_t i = 0; i < good_.size(); ++i)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      auto bytes = good_;
      bytes[i] ^= mask;
      // The result is not checked, since a change in the binding, for example, leaves a readable
      // file. What fails the test is a crash or an exception other than InvalidDataError.
      OpensAndLooksUp(bytes);
    }
}

}  // namespace
}  // namespace orv::search
