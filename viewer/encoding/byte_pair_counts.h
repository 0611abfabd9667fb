#pragma once
// Counts of adjacent byte pairs that the single-byte probers share, one buffer per detecting thread, and the
// word-at-a-time ASCII skipping that every walk over a detection window uses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orv::viewer {

namespace Swar {

// True when one of the eight bytes of the word is 0.
inline bool HasZeroByte(uint64_t word) {
  return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
}

// The index of the first byte ≥ 0x80 at or after start, or the buffer's length.
inline size_t SkipAscii(std::span<const uint8_t> bytes, size_t start) {
  size_t i = start;
  const size_t n = bytes.size();
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < n && bytes[i] < 0x80) ++i;
  return i;
}

}  // namespace Swar

class BytePairCounts {
 public:
  static constexpr int kStartRow = 256;

  // The calling thread's buffer, made on its first use and kept for the thread's life (about 264 KB).
  static BytePairCounts& ForCurrentThread();

  // Counts every adjacent pair of the buffer (the first byte against the start row).
  void Count(std::span<const uint8_t> bytes);
  // Counts the pairs of the filtered stream: the segments (runs of ASCII letters and high bytes) that hold a
  // high byte, each followed by one space where a delimiter ended it; scores Hebrew final letters on the way.
  void CountFiltered(std::span<const uint8_t> bytes);
  // Empties the counts, touching only the rows that the last counting used.
  void Clear();

  int32_t PairCount(int previous, int byte) const { return pair_counts_[previous * 256 + byte]; }
  int32_t ByteCount(int byte) const { return byte_counts_[byte]; }
  int32_t FilteredLength() const { return filtered_length_; }
  int32_t LogicalScore() const { return logical_score_; }
  int32_t VisualScore() const { return visual_score_; }

 private:
  void CountByte(uint8_t b) {
    ++byte_counts_[b];
    ++pair_counts_[previous_ * 256 + b];
    previous_ = b;
  }
  void ScoreSegment(std::span<const uint8_t> segment, bool separator_follows);

  int32_t pair_counts_[257 * 256] = {};
  int32_t byte_counts_[256] = {};
  int32_t filtered_length_ = 0;
  int32_t logical_score_ = 0;
  int32_t visual_score_ = 0;
  int previous_ = kStartRow;
};

}  // namespace orv::viewer
