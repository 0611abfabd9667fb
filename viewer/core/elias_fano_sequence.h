#pragma once
// A non-decreasing sequence of non-negative int32 values in Elias-Fano form: the low L bits of each value packed in
// `low words`, the rest in unary in `high words` (element j sets bit (value >> L) + j), with a select sample every
// 64 elements so that Get scans at most 64 elements' bits. Stored as count, width, low words, then high words.
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer {

class EliasFanoSequence {
 public:
  // "Elias-Fano needs a non-decreasing sequence of non-negative values." (ArgumentError) otherwise.
  explicit EliasFanoSequence(std::span<const std::int32_t> values);

  std::int32_t Count() const { return count_; }
  int LowBitWidth() const { return width_; }
  // 0 <= index < Count(), else an ArgumentOutOfRangeError naming "index".
  std::int32_t Get(std::int32_t index) const;
  // The low bits of an element (0 when the width is 0).
  std::uint64_t Low(std::int32_t index) const;
  std::vector<std::int32_t> ToArray() const;

  void Write(BinaryWriter& writer) const;
  // "Elias-Fano: bad header.", "Elias-Fano: low bits do not match the count." and "Elias-Fano: high bits do not
  // hold the count." (InvalidDataError); the reader's EndOfDataError when the words are cut short.
  static EliasFanoSequence Read(BinaryReader& reader);

  static int PopCount(std::uint64_t word);
  // 64 for a zero word.
  static int TrailingZeros(std::uint64_t word);

  const std::vector<std::uint64_t>& LowWords() const { return low_; }
  const std::vector<std::uint64_t>& HighWords() const { return high_; }

 private:
  EliasFanoSequence() = default;
  void RebuildSamples();

  std::int32_t count_ = 0;
  int width_ = 0;
  std::vector<std::uint64_t> low_;
  std::vector<std::uint64_t> high_;
  std::vector<std::int64_t> samples_;  // bit position in the high words of element 64 * s
};

}  // namespace orv::viewer
