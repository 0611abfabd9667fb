#pragma once
// A bounded window of recently read bytes of a document part, so that the bytes of a span can be served again
// without seeking the (often deflated) part stream, and small forward gaps (up to 64 KiB) are read in order
// instead of by a seek. The window grows from its initial to its maximum capacity; forward moves drop bytes from
// the front (at least a quarter of the capacity at a time), backward moves from the end, and a jump restarts it.
// One per compact block table; not shared between threads.
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

class WordIndexByteRing {
 public:
  static constexpr std::int32_t kMaxGap = 64 * 1024;

  // 0 <= initial <= maximum, else an ArgumentOutOfRangeError.
  WordIndexByteRing(std::int32_t initial_capacity, std::int32_t maximum_capacity);

  std::int64_t Start() const { return start_; }  // -1 when nothing is held
  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(buffer_.size()); }
  // Start + Count, or -1 when nothing is held.
  std::int64_t End() const { return start_ < 0 ? -1 : start_ + count_; }
  bool Contains(std::int64_t position) const { return start_ >= 0 && start_ <= position && position < End(); }

  // Copies the held bytes from `position` on into the destination (as many as fit); 0 when it is not held.
  std::int32_t CopyFrom(std::int64_t position, std::span<std::uint8_t> destination) const;
  // Records that the source bytes at position.. are `source`.
  void Retain(std::int64_t position, std::span<const std::uint8_t> source);
  // Completes destination[filled..] with the source bytes at position + index: from the window where it holds
  // them, else from the stream, keeping what it reads. "Part ended inside an element." (end of data) when the
  // stream ends first.
  void Fill(ISeekableReadStream& stream, std::int64_t position, std::span<std::uint8_t> destination,
            std::int32_t filled);
  // Reads on from End() to `target` when the gap is at most 64 KiB, so that the window stays contiguous.
  void CloseGapTo(ISeekableReadStream& stream, std::int64_t target);

 private:
  void Grow(std::int64_t needed);
  void Restart(std::int64_t position, std::span<const std::uint8_t> source);
  void Append(std::span<const std::uint8_t> source);
  void Prepend(std::span<const std::uint8_t> source);
  static std::size_t ReadSome(ISeekableReadStream& stream, std::int64_t position, std::span<std::uint8_t> into);

  std::vector<std::uint8_t> buffer_;  // held bytes at the front; its size is the capacity
  std::int64_t start_ = -1;
  std::int32_t count_ = 0;
  std::int32_t maximum_;
  std::vector<std::uint8_t> gap_;  // created on first use
};

}  // namespace orv::viewer
