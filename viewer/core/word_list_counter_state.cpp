/*
 * Turns list-counter states into bytes and back, and works out the differences between successive
 * states. Delta and Apply parse their inputs, compare or merge them as maps and sets, and
 * serialize the result. Deltas makes the series that a DeltaChain takes; StateAt replays it from
 * the nearest cached state, filling the cache as it goes.
 */
#include "viewer/core/word_list_counter_state.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"
#include "viewer/core/index_binary_arrays.h"

namespace orv::viewer {
namespace {

using IndexBinaryArrays::AppendVarint;
using IndexBinaryArrays::ReadVarint;

// Folds the sign into the lowest bit so that numbers near zero give short varints: 0, -1, 1, -2
// become 0, 1, 2, 3. The right shift gives all ones for a negative n and zero otherwise.
std::uint32_t ZigZag(std::int32_t n) {
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}

// Only the low 32 bits of the varint count. For 3, u >> 1 is 1 and the mask is all ones, which
// gives -2.
std::int32_t UnZigZag(std::uint64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1)));
}

}  // namespace

std::vector<std::uint8_t> WordListCounterState::Serialize(const WordListCounterState& state) {
  std::vector<std::uint8_t> bytes;
  // Without this the empty state would be two zero counts; as no bytes at all, it also makes the
  // delta between equal states empty.
  if (state.Counters.empty() && state.UsedLevels.empty()) return bytes;
  AppendVarint(bytes, state.Counters.size());
  for (const auto& [id, counters] : state.Counters) {
    if (counters.size() > kMaxLevels) throw base::ArgumentError("Index: a list holds more than 64 levels.");
    AppendVarint(bytes, ZigZag(id));
    AppendVarint(bytes, counters.size());
    for (const std::int32_t c : counters) AppendVarint(bytes, ZigZag(c));
  }
  AppendVarint(bytes, state.UsedLevels.size());
  for (const WordUsedLevel& level : state.UsedLevels) {
    AppendVarint(bytes, ZigZag(level.First));
    // The cast to 32 bits keeps a negative Second from being sign-extended to 64 bits; -1 is
    // written as 4294967295, in five bytes.
    AppendVarint(bytes, static_cast<std::uint32_t>(level.Second));
  }
  return bytes;
}

WordListCounterState WordListCounterState::Parse(std::span<const std::uint8_t> bytes) {
  WordListCounterState state;
  if (bytes.empty()) return state;
  std::size_t at = 0;
  // Nothing is sized by a count read here: every entry and pair reads its own bytes, so a count that the bytes
  // cannot hold ends in "Index varint truncated.".
  const std::uint64_t entries = ReadVarint(bytes, at);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::int32_t id = UnZigZag(ReadVarint(bytes, at));
    const std::uint64_t levels = ReadVarint(bytes, at);
    // Checked before the vector is sized, so a damaged level count can ask for room for 64
    // counters at most.
    if (levels > kMaxLevels) throw base::InvalidDataError("Index: list state damaged.");
    std::vector<std::int32_t> counters(static_cast<std::size_t>(levels));
    for (auto& c : counters) c = UnZigZag(ReadVarint(bytes, at));
    state.Counters[id] = std::move(counters);
  }
  const std::uint64_t pairs = ReadVarint(bytes, at);
  for (std::uint64_t i = 0; i < pairs; ++i) {
    WordUsedLevel level;
    level.First = UnZigZag(ReadVarint(bytes, at));
    level.Second = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadVarint(bytes, at)));
    state.UsedLevels.insert(level);
  }
  return state;
}

std::vector<std::uint8_t> WordListCounterState::Delta(std::span<const std::uint8_t> previous,
                                                      std::span<const std::uint8_t> current) {
  const WordListCounterState before = Parse(previous);
  WordListCounterState after = Parse(current);
  WordListCounterState delta;
  for (auto& [id, counters] : after.Counters) {
    const auto it = before.Counters.find(id);
    // A list is compared and stored whole: going from {4} to {4, 1} stores both counters. A list
    // that only `before` holds leaves no trace, so Apply gives back the current state only when no
    // list or pair has been dropped since the previous one.
    if (it == before.Counters.end() || it->second != counters) delta.Counters.emplace(id, std::move(counters));
  }
  for (const WordUsedLevel& level : after.UsedLevels) {
    if (!before.UsedLevels.contains(level)) delta.UsedLevels.insert(level);
  }
  return Serialize(delta);
}

std::vector<std::uint8_t> WordListCounterState::Apply(std::span<const std::uint8_t> previous,
                                                      std::span<const std::uint8_t> delta) {
  WordListCounterState state = Parse(previous);
  WordListCounterState change = Parse(delta);
  for (auto& [id, counters] : change.Counters) state.Counters[id] = std::move(counters);
  state.UsedLevels.merge(change.UsedLevels);
  // Serializing the merged maps again restores ascending order, so the result can be compared byte
  // for byte with a state serialized directly.
  return Serialize(state);
}

std::vector<std::vector<std::uint8_t>> WordListCounterState::Deltas(
    std::span<const std::vector<std::uint8_t>> states) {
  std::vector<std::vector<std::uint8_t>> deltas;
  deltas.reserve(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    deltas.push_back(Delta(i == 0 ? std::span<const std::uint8_t>() : std::span(states[i - 1]), states[i]));
  }
  return deltas;
}

WordUsedLevel WordListCounterState::ToPair(std::int64_t key) {
  // Split as unsigned so that the sign of the key does not matter; the casts then give each half
  // its own sign. (2 << 32) | 0xFFFFFFFF becomes {-1, 2}.
  const auto u = static_cast<std::uint64_t>(key);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(u)), static_cast<std::int32_t>(u >> 32)};
}

std::int32_t WordListCounterState::Saturated(std::int64_t value) {
  // Clamped while still 64 bits wide, as the narrowing cast alone would wrap: 2147483648 gives
  // 2147483647, not -2147483648.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::int64_t WordListCounterState::ToKey(WordUsedLevel level) {
  // First has to become unsigned 32-bit before it is widened. Sign-extended, a First of -1 would
  // set all the upper bits and overwrite Second.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(level.Second)) << 32) |
                                   static_cast<std::uint32_t>(level.First));
}

WordListCounterState::DeltaChain::DeltaChain(std::vector<std::vector<std::uint8_t>> deltas, ApplyFunction apply,
                                             std::int32_t interval)
    : deltas_(std::move(deltas)), apply_(std::move(apply)), interval_(interval) {
  // StateAt divides by the interval, so 0 must not get through.
  if (interval < 1) throw base::ArgumentOutOfRangeError("interval", "Index: the interval must be at least 1.");
}

std::vector<std::uint8_t> WordListCounterState::DeltaChain::Step(std::span<const std::uint8_t> state,
                                                                 std::size_t delta) const {
  return apply_ ? apply_(state, deltas_[delta]) : WordListCounterState::Apply(state, deltas_[delta]);
}

std::vector<std::uint8_t> WordListCounterState::DeltaChain::StateAt(std::int32_t position) {
  if (position < 0 || static_cast<std::size_t>(position) >= deltas_.size()) {
    throw base::IndexOutOfRangeError("Index: no list state at that position.");
  }
  const auto interval = static_cast<std::size_t>(interval_);
  // slot * interval is at most position, so each delta used to fill the cache up to this slot
  // exists.
  const std::size_t slot = static_cast<std::size_t>(position) / interval;
  // Missing slots are filled in ascending order, each from the one before it.
  while (cache_.size() <= slot) {
    const std::size_t s = cache_.size();
    std::vector<std::uint8_t> state;
    if (s > 0) {
      state = cache_[s - 1];
      // Runs through the deltas between the two slots; the slot's own delta is applied in the push
      // below. With interval 8, slot 1 takes deltas 1..7 here and delta 8 there, while slot 0 is
      // just delta 0 on the empty state.
      for (std::size_t d = (s - 1) * interval + 1; d < s * interval; ++d) state = Step(state, d);
    }
    cache_.push_back(Step(state, s * interval));
  }
  // Works on a copy so that the cached state stays as it is. Once the slot is filled, at most
  // interval - 1 deltas remain: position 10 with interval 8 needs deltas 9 and 10.
  std::vector<std::uint8_t> state = cache_[slot];
  for (std::size_t d = slot * interval + 1; d <= static_cast<std::size_t>(position); ++d) state = Step(state, d);
  return state;
}

}  // namespace orv::viewer
