/*
 * Supplies the bits of a byte range of a stream through two buffers: Fill loads chunks of bytes,
 * and Refill moves them into a 64-bit buffer, oldest bits lowest. SeekTo restarts both at a resume
 * point. The end of the data is not an error here; Refill just leaves fewer bits.
 */
#include "viewer/deflate/deflate_bit_reader.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/errors.h"

namespace orv::viewer {

static_assert(std::endian::native == std::endian::little, "the 8-byte refill assumes a little-endian host");

DeflateBitReader::DeflateBitReader(ISeekableReadStream& stream, std::int64_t start, std::int64_t length)
    : stream_(stream), buffer_(kChunkSize), start_(start), end_(0), next_fill_(start) {
  if (start < 0) throw base::ArgumentOutOfRangeError("start", "Deflate: the compressed range starts before 0.");
  // Testing length against the maximum minus start keeps the sum below from overflowing; this
  // needs start to be checked first.
  if (length < 0 || length > std::numeric_limits<std::int64_t>::max() - start) {
    throw base::ArgumentOutOfRangeError("length", "Deflate: the compressed range has a bad length.");
  }
  end_ = start + length;
}

// byte_offset counts from the start of the range, and bits holds the 0 to 7 unread bits of the
// byte before it. An offset past the end is moved to the end, where the next Fill finds nothing.
void DeflateBitReader::SeekTo(std::int64_t byte_offset, std::int32_t bit_count, std::uint32_t bits) {
  if (byte_offset < 0 || bit_count < 0 || bit_count > 7) {
    throw base::ArgumentOutOfRangeError("byteOffset", "Deflate: a resume point outside the compressed range.");
  }
  next_fill_ = byte_offset > end_ - start_ ? end_ : start_ + byte_offset;
  buffer_position_ = 0;
  buffer_fill_ = 0;
  bit_count_ = bit_count;
  // Keeps only the announced bits: with bit_count 3 the mask is 7, so 0b10110 becomes 0b110.
  bit_buffer_ = bits & ((1u << bit_count) - 1);
}

void DeflateBitReader::Refill() {
  while (bit_count_ <= 56) {
    if (buffer_fill_ - buffer_position_ >= 8) {
      bit_buffer_ |= Load64(buffer_.data() + buffer_position_) << bit_count_;
      // With 13 bits held, 6 whole bytes fit and the count becomes 61. The load also put 3 bits of
      // the seventh byte above them; that byte is not counted, and the next refill ORs the same
      // bits there again, which changes nothing. Bits above bit_count_ may therefore be non-zero.
      const std::int32_t bytes = (64 - bit_count_) >> 3;
      buffer_position_ += bytes;
      bit_count_ += bytes * 8;
    } else if (buffer_position_ < buffer_fill_) {
      bit_buffer_ |= static_cast<std::uint64_t>(buffer_[static_cast<std::size_t>(buffer_position_++)]) << bit_count_;
      bit_count_ += 8;
    } else if (!Fill()) {
      return;
    }
  }
}

bool DeflateBitReader::Fill() {
  const std::int64_t want = std::min<std::int64_t>(end_ - next_fill_, kChunkSize);
  buffer_position_ = 0;
  buffer_fill_ = 0;
  if (want <= 0) return false;
  // The position is compared before each chunk, so the reader goes on correctly if the stream was
  // moved in between.
  if (stream_.Position() != next_fill_) stream_.SetPosition(next_fill_);
  // A short read is accepted: only the bytes received are counted, and the next call continues
  // after them.
  const std::size_t got = stream_.Read(std::span(buffer_.data(), static_cast<std::size_t>(want)));
  if (got == 0) return false;
  buffer_fill_ = static_cast<std::int32_t>(got);
  next_fill_ += static_cast<std::int64_t>(got);
  return true;
}

void DeflateBitReader::ThrowEnded() {
  throw base::EndOfDataError("Deflate: compressed data ended before the final block.");
}

}  // namespace orv::viewer
