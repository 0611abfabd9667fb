/*
 * Stores a non-decreasing list of int32 values compactly and still reads one by index. Each value
 * is split: its low width_ bits are packed side by side in low_, and the rest is marked by a
 * single one bit in high_. The position of every 64th one is kept in samples_, where Get starts
 * its search. Samples are not written out, so Read rebuilds them and checks the ones against the
 * count on the way.
 */
#include "viewer/core/elias_fano_sequence.h"

#include <bit>

#include "base/errors.h"

namespace orv::viewer {
namespace {

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }

// Rounds up to whole words and adds a spare one: 3 values of 5 bits give 1 + 1 = 2. Read accepts
// exactly this size.
std::int64_t LowWordCount(std::int64_t count, int width) { return (count * width + 63) / 64 + 1; }

std::vector<std::uint64_t> ReadWords(BinaryReader& reader, const char* negative_message) {
  const std::int32_t n = reader.ReadInt32();
  if (n < 0) Invalid(negative_message);
  reader.Require(static_cast<std::int64_t>(n) * 8);  // before making room for words that are not there
  std::vector<std::uint64_t> words(static_cast<std::size_t>(n));
  for (auto& w : words) w = reader.ReadUInt64();
  return words;
}

}  // namespace

EliasFanoSequence::EliasFanoSequence(std::span<const std::int32_t> values) {
  std::int32_t previous = 0;
  for (const std::int32_t v : values) {
    // Since previous starts at 0, the same test refuses a negative first value.
    if (v < previous) throw base::ArgumentError("Elias-Fano needs a non-decreasing sequence of non-negative values.");
    previous = v;
  }
  if (values.size() > 0x7FFFFFFFu) throw base::ArgumentError("Elias-Fano: too many values.");
  count_ = static_cast<std::int32_t>(values.size());
  const std::int64_t n = count_;
  // The width grows until the last value's high part is no more than the count, which keeps high_
  // short. For 3, 10, 40 the count is 3: 40 >> 3 = 5 is too large, 40 >> 4 = 2 is not, so the
  // width is 4.
  const std::int64_t last = values.empty() ? 0 : values.back();
  while (n > 0 && (last >> width_) > n) ++width_;
  low_.assign(static_cast<std::size_t>(LowWordCount(n, width_)), 0);
  high_.assign(static_cast<std::size_t>(((last >> width_) + n + 64) / 64 + 1), 0);
  samples_.assign(static_cast<std::size_t>((n + 63) / 64), 0);
  const std::uint64_t mask = (std::uint64_t{1} << width_) - 1;
  for (std::int64_t j = 0; j < n; ++j) {
    const auto value = static_cast<std::uint64_t>(values[static_cast<std::size_t>(j)]);
    if (width_ > 0) {
      const std::uint64_t bit = static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(width_);
      const std::uint64_t low = value & mask;
      const std::size_t k = bit / 64;
      const unsigned offset = bit % 64;
      low_[k] |= low << offset;
      // A value may straddle two words: at width 5, value 12 starts at bit 60, with 4 bits here
      // and 1 in the next word. The offset is above 0 in this case, so the shift stays below 64.
      if (offset + width_ > 64) low_[k + 1] |= low >> (64 - offset);
    }
    // Adding j gives equal high parts separate bits: 3, 10, 40 at width 4 have high parts 0, 0, 2
    // and set bits 0, 1, 4.
    const std::uint64_t p = (value >> width_) + static_cast<std::uint64_t>(j);
    high_[p / 64] |= std::uint64_t{1} << (p % 64);
    if (j % 64 == 0) samples_[static_cast<std::size_t>(j / 64)] = static_cast<std::int64_t>(p);
  }
}

int EliasFanoSequence::PopCount(std::uint64_t word) { return std::popcount(word); }
int EliasFanoSequence::TrailingZeros(std::uint64_t word) { return std::countr_zero(word); }

std::uint64_t EliasFanoSequence::Low(std::int32_t index) const {
  if (width_ == 0) return 0;
  const std::uint64_t bit = static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(width_);
  const std::size_t k = bit / 64;
  const unsigned offset = bit % 64;
  std::uint64_t v = low_[k] >> offset;
  if (offset + width_ > 64) v |= low_[k + 1] << (64 - offset);
  return v & ((std::uint64_t{1} << width_) - 1);
}

std::int32_t EliasFanoSequence::Get(std::int32_t index) const {
  // The unsigned comparison refuses negative indexes as well.
  if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(count_)) {
    throw base::ArgumentOutOfRangeError("index", "Elias-Fano: index out of range.");
  }
  const std::int64_t s = samples_[static_cast<std::size_t>(index / 64)];
  std::size_t w = static_cast<std::size_t>(s / 64);
  // Clears the ones below the sample, which belong to earlier values; r then counts the ones still
  // to skip.
  std::uint64_t word = high_[w] & ~((std::uint64_t{1} << (s % 64)) - 1);
  int r = index % 64;
  // Skips whole words while the wanted one lies further on; it stops inside high_ because that
  // holds at least count_ ones.
  for (int bits = PopCount(word); bits <= r; bits = PopCount(word)) {
    r -= bits;
    word = high_[++w];
  }
  for (; r > 0; --r) word &= word - 1;
  const std::uint64_t position = 64 * static_cast<std::uint64_t>(w) + static_cast<std::uint64_t>(TrailingZeros(word));
  // Undoes the constructor's sum: for index 2 of 3, 10, 40 the position is 4, and (4 - 2) << 4 | 8
  // gives 40.
  return static_cast<std::int32_t>(((position - static_cast<std::uint64_t>(index)) << width_) | Low(index));
}

std::vector<std::int32_t> EliasFanoSequence::ToArray() const {
  // One pass over the high bits in order gives what Get gives element by element.
  std::vector<std::int32_t> values(static_cast<std::size_t>(count_));
  std::int32_t j = 0;
  for (std::size_t w = 0; w < high_.size() && j < count_; ++w) {
    // Clearing the lowest one each turn visits them in ascending order, so j is the index of the
    // value at hand.
    for (std::uint64_t word = high_[w]; word != 0 && j < count_; word &= word - 1) {
      const std::uint64_t position = 64 * static_cast<std::uint64_t>(w) + static_cast<std::uint64_t>(TrailingZeros(word));
      values[static_cast<std::size_t>(j)] =
          static_cast<std::int32_t>(((position - static_cast<std::uint64_t>(j)) << width_) | Low(j));
      ++j;
    }
  }
  return values;
}

void EliasFanoSequence::Write(BinaryWriter& writer) const {
  writer.WriteInt32(count_);
  writer.WriteByte(static_cast<std::uint8_t>(width_));
  writer.WriteInt32(static_cast<std::int32_t>(low_.size()));
  for (const std::uint64_t w : low_) writer.WriteUInt64(w);
  writer.WriteInt32(static_cast<std::int32_t>(high_.size()));
  for (const std::uint64_t w : high_) writer.WriteUInt64(w);
}

// Takes the fields in the order Write puts them; the sizes must fit the count before the sequence
// is returned.
EliasFanoSequence EliasFanoSequence::Read(BinaryReader& reader) {
  EliasFanoSequence sequence;
  const std::int32_t count = reader.ReadInt32();
  const std::uint8_t width = reader.ReadByte();
  if (count < 0 || width > 63) Invalid("Elias-Fano: bad header.");
  sequence.count_ = count;
  sequence.width_ = width;
  sequence.low_ = ReadWords(reader, "Elias-Fano: low bits do not match the count.");
  sequence.high_ = ReadWords(reader, "Elias-Fano: high bits do not hold the count.");
  if (static_cast<std::int64_t>(sequence.low_.size()) != LowWordCount(count, width)) {
    Invalid("Elias-Fano: low bits do not match the count.");
  }
  // Each value needs its own one bit, so this bounds the count before samples_ is sized from it.
  if (static_cast<std::int64_t>(count) > 64 * static_cast<std::int64_t>(sequence.high_.size())) {
    Invalid("Elias-Fano: high bits do not hold the count.");
  }
  sequence.RebuildSamples();
  return sequence;
}

void EliasFanoSequence::RebuildSamples() {
  samples_.assign(static_cast<std::size_t>((static_cast<std::int64_t>(count_) + 63) / 64), 0);
  std::int64_t k = 0;
  for (std::size_t w = 0; w < high_.size() && k < count_; ++w) {
    for (std::uint64_t word = high_[w]; word != 0; word &= word - 1) {
      // The inner loop runs to the end of its word, so surplus ones can take k past the count; the
      // first test keeps them from indexing beyond samples_.
      if (k < count_ && k % 64 == 0) {
        samples_[static_cast<std::size_t>(k / 64)] =
            64 * static_cast<std::int64_t>(w) + TrailingZeros(word);
      }
      ++k;
    }
  }
  // Too few ones would send Get past the end of high_.
  if (k != count_) Invalid("Elias-Fano: high bits do not hold the count.");
}

}  // namespace orv::viewer
