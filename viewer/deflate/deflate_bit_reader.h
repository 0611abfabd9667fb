#pragma once
// The bit input of the checkpointing inflater: the compressed range [start, start + length) of a seekable stream,
// read in 64 KiB chunks and handed out least significant bit first. A peek may reach past the end of the range
// (the missing bits read as zero, so that a last short code decodes); dropping a bit that is not there is the
// EndOfDataError "Deflate: compressed data ended before the final block.". The stream is not owned and is
// positioned before every chunk read, so others may move it in between.
#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class DeflateBitReader {
 public:
  static constexpr std::int32_t kChunkSize = 64 * 1024;

  // A negative start or length, or a range past the int64 limit, is an ArgumentOutOfRangeError.
  DeflateBitReader(ISeekableReadStream& stream, std::int64_t start, std::int64_t length);

  // The next read starts at start + byte_offset with `bit_count` (0..7) bits of the byte before still pending.
  void SeekTo(std::int64_t byte_offset, std::int32_t bit_count, std::uint32_t bits);

  // Offset, from the start of the range, of the first byte of which no bit has been used yet.
  std::int64_t CompressedBytePosition() const {
    return (next_fill_ - start_) - (buffer_fill_ - buffer_position_) - bit_count_ / 8;
  }
  // The unused (bit count mod 8) bits of the byte before CompressedBytePosition, in the low bits.
  std::uint32_t LeftoverBits() const {
    return static_cast<std::uint32_t>(bit_buffer_ & ((1u << (bit_count_ % 8)) - 1));
  }
  std::int32_t BitCount() const { return bit_count_; }

  // Brings the bit count above 56 while input remains.
  void Refill();
  // The next n (at most 32) bits; call Refill first.
  std::uint32_t PeekBits(std::int32_t n) const {
    return static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void DropBits(std::int32_t n) {
    if (n > bit_count_) ThrowEnded();
    bit_buffer_ >>= n;
    bit_count_ -= n;
  }
  std::uint32_t ReadBits(std::int32_t n) {
    if (bit_count_ < n) Refill();
    const std::uint32_t v = PeekBits(n);
    DropBits(n);
    return v;
  }

  // Reads the next chunk of the range; false when the range is used up or the stream yields nothing.
  bool Fill();

  [[noreturn]] static void ThrowEnded();

 private:
  friend class DeflateCheckpointInflater;

  static std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host
  }

  ISeekableReadStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t start_;
  std::int64_t end_;
  std::int64_t next_fill_;
  std::uint64_t bit_buffer_ = 0;  // bits above bit_count_ are zero or the input's next bits
  std::int32_t buffer_position_ = 0;
  std::int32_t buffer_fill_ = 0;
  std::int32_t bit_count_ = 0;
};

}  // namespace orv::viewer
