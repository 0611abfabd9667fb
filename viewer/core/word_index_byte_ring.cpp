/*
 * Keeps one contiguous run of source bytes at the front of buffer_, where buffer_[i] is source
 * byte start_ + i; nothing wraps around, so bytes are moved with memmove when room is needed. Fill
 * drives the rest: it copies what is held, reads what is missing from the stream and passes each
 * piece read to Retain. Retain compares the piece with the window and joins it at one end, ignores
 * it or starts over. The operations that change the window must update start_ and count_ together,
 * because End and Contains derive from both.
 */
#include "viewer/core/word_index_byte_ring.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"

namespace orv::viewer {
namespace {

[[noreturn]] void PartEnded() { throw base::EndOfDataError("Part ended inside an element."); }

}  // namespace

WordIndexByteRing::WordIndexByteRing(std::int32_t initial_capacity, std::int32_t maximum_capacity)
    : maximum_(maximum_capacity) {
  if (maximum_capacity < 0) throw base::ArgumentOutOfRangeError("maximumCapacity", "Byte ring: negative capacity.");
  if (initial_capacity < 0 || initial_capacity > maximum_capacity) {
    throw base::ArgumentOutOfRangeError("initialCapacity", "Byte ring: initial capacity outside 0..maximum.");
  }
  // The vector's size is the capacity, so it is resized and not reserved. An initial capacity of 0
  // works, since the first Retain grows it if the maximum allows.
  buffer_.resize(static_cast<std::size_t>(initial_capacity));
}

std::int32_t WordIndexByteRing::CopyFrom(std::int64_t position, std::span<std::uint8_t> destination) const {
  if (!Contains(position)) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(End() - position, static_cast<std::int64_t>(destination.size())));
  std::memcpy(destination.data(), buffer_.data() + (position - start_), n);
  return static_cast<std::int32_t>(n);
}

void WordIndexByteRing::Retain(std::int64_t position, std::span<const std::uint8_t> source) {
  if (source.empty()) return;
  const auto length = static_cast<std::int64_t>(source.size());
  // Only a source longer than the whole buffer grows it here; Append and Prepend grow for the
  // combined size themselves.
  if (Capacity() < length && Capacity() < maximum_) Grow(length);
  const bool held = start_ >= 0;
  const std::int64_t end = End();
  // The source covers the whole window, so nothing held is worth keeping. Testing this first
  // leaves the later cases with a source that passes one end at most.
  if (held && position <= start_ && position + length >= end) {
    Restart(position, source);
  } else if (held && start_ <= position && position <= end && end < position + length) {
    // The overlap is cut off: with 100..200 held, a source for 150..260 appends only its last 60
    // bytes.
    Append(source.subspan(static_cast<std::size_t>(end - position)));
  } else if (held && position < start_ && start_ <= position + length) {
    Prepend(source.first(static_cast<std::size_t>(start_ - position)));
  } else if (held && position >= start_ && end >= position + length) {
    // already held
  } else {
    Restart(position, source);
  }
}

void WordIndexByteRing::Grow(std::int64_t needed) {
  // At least doubling keeps repeated small additions from reallocating each time, up to maximum_.
  const std::int64_t capacity =
      std::min<std::int64_t>(std::max<std::int64_t>(needed, 2 * static_cast<std::int64_t>(Capacity())), maximum_);
  if (capacity <= Capacity()) return;
  std::vector<std::uint8_t> grown(static_cast<std::size_t>(capacity));
  if (count_ > 0) std::memcpy(grown.data(), buffer_.data(), static_cast<std::size_t>(count_));
  buffer_ = std::move(grown);
}

void WordIndexByteRing::Restart(std::int64_t position, std::span<const std::uint8_t> source) {
  const auto length = static_cast<std::int64_t>(source.size());
  // When the source does not fit, its last bytes stay, since reading usually goes on from there:
  // 10 bytes at 50 with capacity 8 leave start_ at 52.
  const std::int64_t keep = std::min<std::int64_t>(Capacity(), length);
  if (keep > 0) std::memcpy(buffer_.data(), source.data() + (length - keep), static_cast<std::size_t>(keep));
  start_ = position + length - keep;
  count_ = static_cast<std::int32_t>(keep);
}

void WordIndexByteRing::Append(std::span<const std::uint8_t> source) {
  const auto length = static_cast<std::int64_t>(source.size());
  if (Capacity() < count_ + length && Capacity() < maximum_) Grow(count_ + length);
  const std::int64_t capacity = Capacity();
  if (length >= capacity) {
    Restart(End(), source);
    return;
  }
  if (count_ + length > capacity) {
    // Dropping at least a quarter spares a memmove on each small append: a full 4096-byte window
    // taking 10 more bytes drops 1024 and ends with 3082.
    const std::int64_t drop = std::min<std::int64_t>(std::max<std::int64_t>(count_ + length - capacity, capacity / 4), count_);
    std::memmove(buffer_.data(), buffer_.data() + drop, static_cast<std::size_t>(count_ - drop));
    start_ += drop;
    count_ -= static_cast<std::int32_t>(drop);
  }
  std::memcpy(buffer_.data() + count_, source.data(), source.size());
  count_ += static_cast<std::int32_t>(length);
}

void WordIndexByteRing::Prepend(std::span<const std::uint8_t> source) {
  const auto length = static_cast<std::int64_t>(source.size());
  if (Capacity() < count_ + length && Capacity() < maximum_) Grow(count_ + length);
  const std::int64_t capacity = Capacity();
  if (length >= capacity) {
    Restart(start_ - length, source);
    return;
  }
  // The held bytes must move back before the new ones overwrite the front. With capacity 10, 7
  // held and 5 new, 5 held bytes stay and the last 2 go.
  const std::int64_t keep = std::min<std::int64_t>(capacity - length, count_);
  std::memmove(buffer_.data() + length, buffer_.data(), static_cast<std::size_t>(keep));
  std::memcpy(buffer_.data(), source.data(), source.size());
  start_ -= length;
  count_ = static_cast<std::int32_t>(length + keep);
}

std::size_t WordIndexByteRing::ReadSome(ISeekableReadStream& stream, std::int64_t position,
                                        std::span<std::uint8_t> into) {
  // Seeks only when the stream stands elsewhere, so consecutive reads run on without one.
  if (stream.Position() != position) stream.SetPosition(position);
  const std::size_t n = stream.Read(into);
  if (n == 0) PartEnded();
  return n;
}

void WordIndexByteRing::CloseGapTo(ISeekableReadStream& stream, std::int64_t target) {
  // A larger gap is left alone; the caller's next read then seeks and its Retain restarts the
  // window.
  if (start_ < 0 || End() >= target || target - End() > kMaxGap) return;
  if (gap_.empty()) gap_.resize(kMaxGap);
  const std::int64_t from = End();
  const auto gap = static_cast<std::size_t>(target - from);
  std::size_t got = 0;
  while (got < gap) got += ReadSome(stream, from + static_cast<std::int64_t>(got), std::span(gap_).subspan(got, gap - got));
  // Reached only with the gap complete, so a stream that ends inside it leaves the window as it
  // was.
  Retain(from, std::span(gap_).first(gap));
}

void WordIndexByteRing::Fill(ISeekableReadStream& stream, std::int64_t position, std::span<std::uint8_t> destination,
                             std::int32_t filled) {
  if (filled < 0) throw base::ArgumentOutOfRangeError("filled", "Byte ring: negative fill count.");
  auto done = static_cast<std::size_t>(filled);
  while (done < destination.size()) {
    const std::int64_t p = position + static_cast<std::int64_t>(done);
    if (Contains(p)) {
      done += static_cast<std::size_t>(CopyFrom(p, destination.subspan(done)));
      continue;
    }
    std::size_t want = destination.size() - done;
    if (p >= start_) {
      CloseGapTo(stream, p);
    } else {
      // Stops at the window's start so the held bytes are not read again. With 600..900 held, a
      // request for 520..700 reads 80 bytes and copies the other 100.
      want = std::min<std::size_t>(want, static_cast<std::size_t>(start_ - p));
    }
    const auto into = destination.subspan(done, want);
    const std::size_t n = ReadSome(stream, p, into);
    // A read may return fewer bytes than asked, so only the n that arrived are retained.
    Retain(p, into.first(n));
    done += n;
  }
}

}  // namespace orv::viewer
