#pragma once
// The list-counter state kept at each span anchor, in one canonical byte form shared by the formats (equal states
// give equal bytes): the level counters per list id and the set of (list, level) pairs already started. Anchors
// store deltas against the previous anchor's state; a DeltaChain turns a series of deltas back into full states.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace orv::viewer {

struct WordUsedLevel {
  std::int32_t First = 0;
  std::int32_t Second = 0;
  auto operator<=>(const WordUsedLevel&) const = default;
};

struct WordListCounterState {
  std::map<std::int32_t, std::vector<std::int32_t>> Counters;  // at most kMaxLevels counters per list
  std::set<WordUsedLevel> UsedLevels;
  bool operator==(const WordListCounterState&) const = default;

  static constexpr std::size_t kMaxLevels = 64;

  // Varint entry count; per list in ascending id: zigzag id, varint level count, zigzag counters; varint pair
  // count; per pair in ascending (First, Second): zigzag First, varint of Second's 32-bit pattern. The empty
  // state is zero bytes. More than 64 levels is an ArgumentError (it could not be read back).
  static std::vector<std::uint8_t> Serialize(const WordListCounterState& state);
  // Zero bytes give the empty state. "Index: list state damaged." for more than 64 levels; varint errors.
  static WordListCounterState Parse(std::span<const std::uint8_t> bytes);
  // The lists of `current` that `previous` lacks or holds otherwise, and the pairs it lacks: a delta only adds and
  // overwrites.
  static std::vector<std::uint8_t> Delta(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current);
  static std::vector<std::uint8_t> Apply(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> delta);
  // Delta i against state i-1, the first against the empty state.
  static std::vector<std::vector<std::uint8_t>> Deltas(std::span<const std::vector<std::uint8_t>> states);

  // The formats that keep 64-bit keys (level or ilvl times 2^32 plus the override) map them to pairs: First is the
  // low 32 bits, Second the high 32 bits, both signed.
  static WordUsedLevel ToPair(std::int64_t key);
  static std::int64_t ToKey(WordUsedLevel level);

  // A counter value held to the 32 bits the state keeps: a start value less one, or one more than the largest,
  // stays at the edge of the range instead of overflowing.
  static std::int32_t Saturated(std::int64_t value);

  class DeltaChain;
};

// Full states rebuilt on demand from a series of deltas, every interval-th one cached. Used under the document's
// lock; the cache is not synchronised.
class WordListCounterState::DeltaChain {
 public:
  using ApplyFunction =
      std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>;

  // An empty `apply` is WordListCounterState::Apply; an interval below 1 is an ArgumentOutOfRangeError.
  DeltaChain(std::vector<std::vector<std::uint8_t>> deltas, ApplyFunction apply, std::int32_t interval);

  // The state after deltas 0..position; a position outside them is an IndexOutOfRangeError.
  std::vector<std::uint8_t> StateAt(std::int32_t position);

  std::size_t Count() const { return deltas_.size(); }
  std::size_t CachedSlots() const { return cache_.size(); }

 private:
  std::vector<std::uint8_t> Step(std::span<const std::uint8_t> state, std::size_t delta) const;

  std::vector<std::vector<std::uint8_t>> deltas_;
  ApplyFunction apply_;
  std::int32_t interval_;
  std::vector<std::vector<std::uint8_t>> cache_;  // slot s: the state at position s * interval; filled in order
};

}  // namespace orv::viewer
