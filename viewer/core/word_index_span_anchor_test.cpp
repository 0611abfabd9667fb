/*
 * Tests the stored form of anchor lists, the lookups in them, the text-length groups and the
 * joined scan states. StoredList builds anchor bytes independently of WriteAll, so the written
 * form is compared with a hand-made one and damaged lists can be made that WriteAll would not
 * produce. Sample supplies the valid list for both the round trip and the lookups.
 */
#include "viewer/core/word_index_span_anchor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/errors.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_index_scan_state.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/core/word_list_counter_state.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An anchor list as stored: int32 length, then varints and kind bytes given one by one as 64-bit values.
Bytes StoredList(const std::vector<std::uint64_t>& varints_and_bytes, const std::vector<bool>& is_byte = {}) {
  // Built separately so that its size is known when the length prefix is written.
  Bytes body;
  for (std::size_t i = 0; i < varints_and_bytes.size(); ++i) {
    // Entries beyond the end of is_byte count as varints, so a list without raw bytes needs no
    // flags. The flag matters from 128 up: kind 200 is one raw byte but takes two as a varint.
    if (i < is_byte.size() && is_byte[i]) {
      body.push_back(static_cast<std::uint8_t>(varints_and_bytes[i]));
    } else {
      IndexBinaryArrays::AppendVarint(body, varints_and_bytes[i]);
    }
  }
  BinaryWriter w;
  w.WriteInt32(static_cast<std::int32_t>(body.size()));
  w.WriteBytes(body);
  return w.TakeBytes();
}

// Blocks and positions both rise strictly, as ReadAll requires, and only the first anchor has no
// previous block. The last one has a kind byte of 200 to show that the value passes through
// unchecked.
std::vector<WordIndexSpanAnchor> Sample() {
  return {
      {0, 0, -1, WordDocumentBlockKind::Other, {}},
      {5, 100, 80, WordDocumentBlockKind::TableRow, {0x01, 0x02}},
      {9, 4000, 3999, static_cast<WordDocumentBlockKind>(200), {}},
  };
}

TEST(WordIndexSpanAnchorTest, ListsComeBackAndKeepAnyKindByte) {
  const std::vector<WordIndexSpanAnchor> anchors = Sample();
  BinaryWriter w;
  WordIndexSpanAnchor::WriteAll(w, anchors);
  // Count 3; (0, 0, back 0, kind 3, no state); (+5, +100, back 21, kind 4, 2 bytes); (+4, +3900, back 2, 200).
  const Bytes expected = StoredList({3, 0, 0, 0, 3, 0, 5, 100, 21, 4, 2, 1, 2, 4, 3900, 2, 200, 0},
                                    {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0});
  // Comparing the bytes as well as the round trip catches a format change made alike in WriteAll
  // and ReadAll.
  EXPECT_EQ(w.Bytes(), expected);
  BinaryReader r(w.Bytes());
  // The limits are tight on purpose: the last anchor is block 9 of 10, and its position 4000
  // equals the source length, the highest value accepted.
  EXPECT_EQ(WordIndexSpanAnchor::ReadAll(r, 10, 4000), anchors);
  EXPECT_EQ(anchors[1].ToString(),
            "WordIndexSpanAnchor { FirstBlock = 5, Position = 100, PreviousBlockPosition = 80, PreviousBlockKind = "
            "TableRow, ListStateDelta = [01 02] }");

  // A document without blocks stores no anchors, and reads back empty only with a block count of 0.
  BinaryWriter empty;
  // Even an empty list has a body, the single count byte 0, so the stored length is 1.
  WordIndexSpanAnchor::WriteAll(empty, {});
  BinaryReader er(empty.Bytes());
  EXPECT_TRUE(WordIndexSpanAnchor::ReadAll(er, 0, 0).empty());
  // A new reader is needed because the first has moved past the list.
  BinaryReader er2(empty.Bytes());
  EXPECT_THROW(WordIndexSpanAnchor::ReadAll(er2, 1, 0), base::InvalidDataError);
}

// Each list passes the checks that come before the one it is meant to fail; otherwise an earlier
// message would appear. A new check in ReadAll, or a changed order, can therefore alter the
// expected texts.
TEST(WordIndexSpanAnchorTest, DamagedListsAreRefused) {
  const auto b = [](std::vector<std::uint64_t> v, std::vector<bool> is_byte = {}) { return StoredList(v, is_byte); };
  // Anchor fields: block delta, position delta, back distance, kind byte, state length (then state bytes).
  const std::vector<bool> one_anchor = {0, 0, 0, 0, 1, 0};
  // Two cases traced: "block past the count" adds 5 to block 0 and gets 5, one beyond the last of
  // 5 blocks. "State too long" declares 5 state bytes with only 1 left.
  const struct {
    const char* label;
    Bytes bytes;
    std::int32_t blocks;
    std::int64_t length;
    // Selects the expected exception type: true where the bytes run out in the middle of an
    // anchor, false where a value breaks a rule.
    bool end_of_data;
    std::string message;
  } cases[] = {
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, 1, 10, false, "Index: anchors damaged."},
      {"length past the end", {0x09, 0, 0, 0, 0x01}, 1, 10, false, "Index: anchors damaged."},
      {"none for blocks", b({0}), 1, 10, false, "Index: anchors do not match the blocks."},
      {"some for no blocks", b({1, 0, 0, 0, 0, 0}, one_anchor), 0, 10, false, "Index: anchors do not match the blocks."},
      {"negative count", b({0xFFFFFFFFu}), 1, 10, false, "Index: anchors do not match the blocks."},
      {"kind missing", b({1, 0, 0, 0}), 1, 10, true, "Index: anchors truncated."},
      {"varint cut", b({1, 0}), 1, 10, true, "Index varint truncated."},
      {"state too long", b({1, 0, 0, 0, 0, 5, 1}, {0, 0, 0, 0, 1, 0, 1}), 1, 10, false,
       "Index: anchor list state truncated."},
      {"first block 1", b({1, 1, 0, 0, 0, 0}, one_anchor), 5, 10, false, "Index: anchor blocks out of order."},
      {"block past the count", b({2, 0, 0, 0, 0, 0, 5, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), 5, 10, false,
       "Index: anchor blocks out of order."},
      {"block repeated", b({2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), 5, 10, false,
       "Index: anchor blocks out of order."},
      {"position past the source", b({1, 0, 11, 0, 0, 0}, one_anchor), 5, 10, false,
       "Index: anchor positions out of order."},
      {"position repeated", b({2, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), 5, 10, false,
       "Index: anchor positions out of order."},
      {"first with a previous block", b({1, 0, 0, 1, 0, 0}, one_anchor), 5, 10, false,
       "Index: anchor positions out of order."},
      {"later without one", b({2, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), 5, 10, false,
       "Index: anchor positions out of order."},
      {"previous block before 0", b({2, 0, 0, 0, 0, 0, 1, 4, 6, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), 5, 10,
       false, "Index: anchor positions out of order."},
  };
  for (const auto& c : cases) {
    BinaryReader r(c.bytes);
    try {
      WordIndexSpanAnchor::ReadAll(r, c.blocks, c.length);
      // Reached only when the list was accepted; the label tells which case failed, and the loop
      // goes on to the rest.
      ADD_FAILURE() << c.label << ": no error";
    } catch (const std::exception& e) {
      // One broad catch with type tests, so that an error of the wrong type is reported with its
      // name and does not end the test.
      const bool eod = dynamic_cast<const base::EndOfDataError*>(&e) != nullptr;
      const bool invalid = dynamic_cast<const base::InvalidDataError*>(&e) != nullptr;
      EXPECT_TRUE(c.end_of_data ? eod : invalid) << c.label << ": " << typeid(e).name();
      // message is a std::string, so the texts are compared and not the pointers.
      EXPECT_EQ(e.what(), c.message) << c.label;
    }
  }
}

TEST(WordIndexSpanAnchorTest, IndexOfBlockAndPosition) {
  const std::vector<WordIndexSpanAnchor> anchors = Sample();
  // With no anchors the result is 0 as well, the same as for a hit on the first anchor.
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfBlock({}, 7), 0);
  // A block before the first anchor is clamped to index 0 and gives no negative result.
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfBlock(anchors, -3), 0);
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfBlock(anchors, 0), 0);
  // Blocks 4 and 5 lie on either side of the second anchor's start: the anchor applies from its
  // own first block on.
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfBlock(anchors, 4), 0);
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfBlock(anchors, 5), 1);
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfBlock(anchors, 100), 2);
  // The same boundary for positions, 99 and 100, followed by one beyond the last anchor.
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfPosition(anchors, 99), 0);
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfPosition(anchors, 100), 1);
  EXPECT_EQ(WordIndexSpanAnchor::IndexOfPosition(anchors, 5000), 2);
}

TEST(WordIndexTextLengthGroupsTest, TotalsAverageAndValidate) {
  // 131 blocks make two full groups of 64 and a last one of 3, so the totals are 64 * 10 = 640
  // twice and 1 + 2 + 6 = 9.
  std::vector<std::int32_t> lengths(131, 10);
  lengths[128] = 1;
  lengths[129] = 2;
  lengths[130] = 6;
  const std::vector<std::int32_t> groups = WordIndexTextLengthGroups::Totals(lengths);
  EXPECT_EQ(groups, (std::vector<std::int32_t>{640, 640, 9}));
  EXPECT_EQ(WordIndexTextLengthGroups::Average(groups, 131, 0), 10);
  EXPECT_EQ(WordIndexTextLengthGroups::Average(groups, 131, 130), 3);  // the last group holds 3 blocks
  // Blocks outside 0..130 yield 0 and no error.
  EXPECT_EQ(WordIndexTextLengthGroups::Average(groups, 131, 131), 0);
  EXPECT_EQ(WordIndexTextLengthGroups::Average(groups, 131, -1), 0);
  EXPECT_NO_THROW(WordIndexTextLengthGroups::Validate(groups, 131));
  EXPECT_NO_THROW(WordIndexTextLengthGroups::Validate({}, 0));
  try {
    // 193 blocks need four groups, one more than the three given; 192 would still fit in three.
    WordIndexTextLengthGroups::Validate(groups, 192 + 1);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Index: text-length groups do not match the blocks.");
  }
}

TEST(WordIndexScanStateTest, JoinSplitAndDeltas) {
  const Bytes list = {0x01, 0x0A, 0x03, 0x02, 0x00, 0x04, 0x00};
  // An empty scanner state still gets its length prefix, a single 0, so the list part starts at
  // the second byte.
  const Bytes joined = WordIndexScanState::Join({}, list);
  Bytes expected = {0x00};
  expected.insert(expected.end(), list.begin(), list.end());
  EXPECT_EQ(joined, expected);
  const WordIndexScanState::Parts none = WordIndexScanState::Split({});
  EXPECT_TRUE(none.Scanner.empty() && none.List.empty());
  // The prefix announces five scanner bytes, but only two follow.
  const Bytes damaged = {0x05, 0x01, 0x02};
  try {
    WordIndexScanState::Split(damaged);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Index: scan state damaged.");
  }

  // The scanner part travels whole; only the list part is delta-coded.
  WordListCounterState a;
  // The two states share entry 1 and differ in entry 2 and one used level, so the delta's list
  // part should hold just those two changes.
  a.Counters[1] = {1, 2};
  a.Counters[2] = {7};
  WordListCounterState b = a;
  b.Counters[2] = {8};
  b.UsedLevels.insert({2, 0});
  // The scanner parts differ in content and length, so a delta that kept the old one would be
  // noticed.
  const Bytes first = WordIndexScanState::Join(Bytes{0xAA, 0xBB}, WordListCounterState::Serialize(a));
  const Bytes second = WordIndexScanState::Join(Bytes{0xCC}, WordListCounterState::Serialize(b));
  const Bytes delta = WordIndexScanState::Delta(first, second);
  const WordIndexScanState::Parts parts = WordIndexScanState::Split(delta);
  EXPECT_EQ(parts.Scanner, Bytes{0xCC});
  WordListCounterState only_change;
  only_change.Counters[2] = {8};
  only_change.UsedLevels.insert({2, 0});
  // Entry 1 is unchanged and must be absent from the delta.
  EXPECT_EQ(WordListCounterState::Parse(parts.List), only_change);
  // Compares serialized bytes, so Apply must rebuild the prefix and both parts exactly, including
  // the unchanged entry 1 that comes from the first state.
  EXPECT_EQ(WordIndexScanState::Apply(first, delta), second);
}

}  // namespace
}  // namespace orv::viewer
