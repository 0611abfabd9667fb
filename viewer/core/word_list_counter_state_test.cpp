/*
 * Pins down the byte form of list-counter states and checks that deltas rebuild them. The first
 * tests use small hand-made states and damaged bytes; the DeltaChain tests replay generated series
 * from GrowingStates and compare each result with the state serialized directly. Because equal
 * states give equal bytes, whole byte vectors can be compared.
 */
#include "viewer/core/word_list_counter_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/errors.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixes the exact bytes as well as the round trip: a change made alike in Serialize and Parse
// would still pass a round trip, but not this.
TEST(WordListCounterStateTest, GoldenBytes) {
  EXPECT_TRUE(WordListCounterState::Serialize({}).empty());
  EXPECT_EQ(WordListCounterState::Parse({}), WordListCounterState{});

  WordListCounterState list5;
  list5.Counters[5] = {1, 0, 2};
  // Id 5 zigzags to 0x0A and the counters 1, 0, 2 to 2, 0, 4; the last zero is the count of pairs.
  const Bytes list5_bytes = {0x01, 0x0A, 0x03, 0x02, 0x00, 0x04, 0x00};
  EXPECT_EQ(WordListCounterState::Serialize(list5), list5_bytes);
  EXPECT_EQ(WordListCounterState::Parse(list5_bytes), list5);

  // Pairs in (First, Second) order: (-1, 3) before (2, 0).
  WordListCounterState levels;
  levels.UsedLevels = {{2, 0}, {-1, 3}};
  const Bytes levels_bytes = {0x00, 0x02, 0x01, 0x03, 0x04, 0x00};
  EXPECT_EQ(WordListCounterState::Serialize(levels), levels_bytes);
  EXPECT_EQ(WordListCounterState::Parse(levels_bytes), levels);

  // Second is stored as its unsigned 32-bit pattern.
  WordListCounterState negative;
  negative.UsedLevels = {{0, -1}};
  // The five bytes after the pair's First are the varint of 4294967295; zigzag would have turned
  // the -1 into a single byte.
  const Bytes negative_bytes = {0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(WordListCounterState::Serialize(negative), negative_bytes);
  EXPECT_EQ(WordListCounterState::Parse(negative_bytes), negative);
}

TEST(WordListCounterStateTest, DamagedStatesAreRefused) {
  Bytes too_deep = {0x01, 0x00, 65};
  // All 65 counters and the pair count are supplied, so the refusal can only come from the level
  // limit and not from running out of bytes.
  too_deep.insert(too_deep.end(), 65, 0x00);
  too_deep.push_back(0x00);
  try {
    WordListCounterState::Parse(too_deep);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Index: list state damaged.");
  }
  // A count the bytes cannot hold runs out of bytes instead of making room.
  const Bytes huge_count = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x01};
  EXPECT_THROW(WordListCounterState::Parse(huge_count), base::EndOfDataError);
  // Ends after the first list's id, where the level count should be.
  const Bytes cut = {0x01, 0x0A};
  EXPECT_THROW(WordListCounterState::Parse(cut), base::EndOfDataError);

  WordListCounterState deep;
  // One level over the limit: Serialize refuses to write what Parse would refuse to read.
  deep.Counters[1] = std::vector<std::int32_t>(65);
  EXPECT_THROW(WordListCounterState::Serialize(deep), base::ArgumentError);
}

TEST(WordListCounterStateTest, DeltaKeepsOnlyWhatChangedAndApplyRestoresIt) {
  WordListCounterState a;
  a.Counters[1] = {1, 2};
  a.Counters[3] = {4};
  a.UsedLevels = {{1, 0}};
  WordListCounterState b = a;
  b.Counters[3] = {4, 1};  // longer
  b.Counters[9] = {0};     // new
  b.UsedLevels.insert({3, 1});
  const Bytes sa = WordListCounterState::Serialize(a);
  const Bytes sb = WordListCounterState::Serialize(b);
  EXPECT_TRUE(WordListCounterState::Delta(sa, sa).empty());

  WordListCounterState expected;
  // List 3 appears with both counters although only the second is new; list 1 and the pair (1, 0)
  // are unchanged and so absent.
  expected.Counters[3] = {4, 1};
  expected.Counters[9] = {0};
  expected.UsedLevels = {{3, 1}};
  const Bytes delta = WordListCounterState::Delta(sa, sb);
  EXPECT_EQ(WordListCounterState::Parse(delta), expected);
  EXPECT_EQ(WordListCounterState::Apply(sa, delta), sb);

  const std::vector<Bytes> states = {sa, sb};
  const std::vector<Bytes> deltas = WordListCounterState::Deltas(states);
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0], sa);  // against the empty state
  EXPECT_EQ(deltas[1], delta);
}

TEST(WordListCounterStateTest, KeysMapToPairsLowHalfFirst) {
  const std::int64_t key = (std::int64_t{3} << 32) + 7;
  EXPECT_EQ(WordListCounterState::ToPair(key), (WordUsedLevel{7, 3}));
  EXPECT_EQ(WordListCounterState::ToKey({7, 3}), key);
  // A low half of all ones reads as First = -1, the case in which a sign-extended First would
  // spoil Second on the way back.
  const std::int64_t low_all_ones = (std::int64_t{2} << 32) | 0xFFFFFFFFll;
  EXPECT_EQ(WordListCounterState::ToPair(low_all_ones), (WordUsedLevel{-1, 2}));
  // The extremes exercise both signs in both halves: INT64_MIN is {0, INT32_MIN} and INT64_MAX is
  // {-1, INT32_MAX}.
  for (const std::int64_t k : {std::int64_t{0}, std::int64_t{-1}, low_all_ones, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(WordListCounterState::ToKey(WordListCounterState::ToPair(k)), k);
  }
}

// States that only add and change entries, as list counting produces them.
std::vector<Bytes> GrowingStates(int count) {
  // A fixed seed gives the same states on every run, so a failure can be repeated.
  std::mt19937 rng(8);
  std::vector<Bytes> states;
  WordListCounterState state;
  for (int i = 0; i < count; ++i) {
    const auto list = static_cast<std::int32_t>(rng() % 6);
    auto& counters = state.Counters[list];
    const std::size_t level = rng() % 4;
    // Lists only grow, with new levels starting at 0. As no list or pair is ever removed, deltas
    // can express every step.
    if (counters.size() <= level) counters.resize(level + 1);
    ++counters[level];
    if (rng() % 3 == 0) state.UsedLevels.insert({list, static_cast<std::int32_t>(level)});
    states.push_back(WordListCounterState::Serialize(state));
  }
  return states;
}

TEST(WordListCounterStateDeltaChainTest, StateAtEqualsAFullReplay) {
  const std::vector<Bytes> states = GrowingStates(100);
  WordListCounterState::DeltaChain chain(WordListCounterState::Deltas(states), nullptr, 8);
  std::vector<std::int32_t> order(100);
  for (int i = 0; i < 100; ++i) order[static_cast<std::size_t>(i)] = i;
  // Out of order, so that positions are asked for both ahead of the filled slots and behind them.
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (const std::int32_t i : order) EXPECT_EQ(chain.StateAt(i), states[static_cast<std::size_t>(i)]) << i;
  // Position 99 falls in slot 99 / 8 = 12, so slots 0..12 have been filled, each once whatever the
  // order.
  EXPECT_EQ(chain.CachedSlots(), 13u);
  EXPECT_THROW(chain.StateAt(100), base::IndexOutOfRangeError);
  EXPECT_THROW(chain.StateAt(-1), base::IndexOutOfRangeError);
  EXPECT_THROW(WordListCounterState::DeltaChain({}, nullptr, 0), base::ArgumentOutOfRangeError);
}

TEST(WordListCounterStateDeltaChainTest, StateAtNineFillsSlotOneThenReusesIt) {
  const std::vector<Bytes> states = GrowingStates(20);
  int applied = 0;
  WordListCounterState::DeltaChain chain(
      WordListCounterState::Deltas(states),
      [&](std::span<const std::uint8_t> state, std::span<const std::uint8_t> delta) {
        // Counts the deltas applied, which shows whether the cache was used; the returned states
        // alone would not tell.
        ++applied;
        return WordListCounterState::Apply(state, delta);
      },
      8);
  EXPECT_EQ(chain.StateAt(9), states[9]);
  EXPECT_EQ(chain.CachedSlots(), 2u);
  EXPECT_EQ(applied, 10);  // delta 0 for slot 0, deltas 1..8 for slot 1, then delta 9
  // Reset so that only the second call is counted: deltas 9 and 10.
  applied = 0;
  EXPECT_EQ(chain.StateAt(10), states[10]);
  EXPECT_EQ(applied, 2);  // from the cached state at 8
}

}  // namespace
}  // namespace orv::viewer
