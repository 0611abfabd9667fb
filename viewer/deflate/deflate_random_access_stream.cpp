/*
 * Turns a request for bytes at some uncompressed offset into work for one inflater. Setting the
 * position only records it; a read is cut to the declared length and then filled in a loop, each
 * pass taking bytes from the inflater's history or seating the inflater at the position and
 * inflating on. Seating picks the cheaper of skipping ahead and resuming at a checkpoint. The
 * seated flag says whether the inflater's state may be used: an exception during a read clears it,
 * so the next read must resume.
 */
#include "viewer/deflate/deflate_random_access_stream.h"

#include <algorithm>

#include "base/errors.h"

namespace orv::viewer {

DeflateRandomAccessStream::DeflateRandomAccessStream(ISeekableReadStream& stream, std::int64_t data_offset,
                                                     std::int64_t compressed_size, std::int64_t uncompressed_size,
                                                     std::shared_ptr<const std::vector<DeflateCheckpoint>> checkpoints)
    : inflater_(stream, data_offset, compressed_size),
      checkpoints_(checkpoints != nullptr ? std::move(checkpoints)
                                          : std::make_shared<const std::vector<DeflateCheckpoint>>()),
      start_(0, 0, 0, 0, {}),
      skip_(kSkipBufferSize),
      length_(uncompressed_size) {
  if (uncompressed_size < 0) {
    throw base::ArgumentOutOfRangeError("uncompressedSize", "Deflate: an uncompressed size below 0.");
  }
}

void DeflateRandomAccessStream::SetPosition(std::int64_t position) {
  if (position < 0 || position > length_) {
    throw base::ArgumentOutOfRangeError("value", "Deflate stream: the position lies outside the data.");
  }
  position_ = position;
}

std::size_t DeflateRandomAccessStream::Read(std::span<std::uint8_t> buffer) {
  if (position_ >= length_ || buffer.empty()) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::int64_t>(length_ - position_, static_cast<std::int64_t>(buffer.size())));
  try {
    return ReadSeated(buffer.first(count));
  } catch (...) {
    seated_ = false;
    throw;
  }
}

std::size_t DeflateRandomAccessStream::ReadSeated(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    std::size_t n = 0;
    // The upper bound is exclusive: at OutputPosition there is no history yet, and seating returns
    // at once. A read that begins in the history and runs past it takes one pass for the copy and
    // goes on inflating in the next.
    if (seated_ && position_ >= inflater_.HistoryStart() && position_ < inflater_.OutputPosition()) {
      n = inflater_.CopyFromHistory(position_, buffer.subspan(done));
    } else {
      SeatInflaterAt(position_);
      n = inflater_.Read(buffer.subspan(done));
      if (n == 0) break;
    }
    done += n;
    position_ += static_cast<std::int64_t>(n);
  }
  return done;
}

void DeflateRandomAccessStream::SeatInflaterAt(std::int64_t target) {
  if (seated_ && inflater_.OutputPosition() == target) return;
  const bool ahead = seated_ && target > inflater_.OutputPosition();
  // Resume only if that leaves strictly less to inflate. With the inflater at 300,000 and a target
  // of 500,000, a checkpoint at 400,000 wins (100,000 against 200,000), while one at 250,000 loses
  // and the inflater skips on.
  if (!ahead || target - NearestSpanBefore(target) < target - inflater_.OutputPosition()) {
    const std::int64_t index = NearestCheckpointIndex(target);
    seated_ = false;
    inflater_.ResumeFrom(index < 0 ? start_ : (*checkpoints_)[static_cast<std::size_t>(index)]);
    seated_ = true;
    ++resumes_;
  }
  while (inflater_.OutputPosition() < target) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(target - inflater_.OutputPosition(), static_cast<std::int64_t>(skip_.size())));
    if (inflater_.Read(std::span(skip_.data(), want)) == 0) {
      throw base::EndOfDataError("Deflate stream ended before the requested offset.");
    }
  }
}

std::int64_t DeflateRandomAccessStream::NearestCheckpointIndex(std::int64_t target) const {
  const std::vector<DeflateCheckpoint>& list = *checkpoints_;
  // Needs ascending output offsets. For offsets 0, 100, 200 and target 100 the search stops at
  // 200, giving index 1; a target below the first offset gives -1.
  const auto after = std::upper_bound(list.begin(), list.end(), target, [](std::int64_t t, const DeflateCheckpoint& c) {
    return t < c.OutputOffset();
  });
  return static_cast<std::int64_t>(after - list.begin()) - 1;
}

std::int64_t DeflateRandomAccessStream::NearestSpanBefore(std::int64_t target) const {
  const std::int64_t index = NearestCheckpointIndex(target);
  return index < 0 ? 0 : (*checkpoints_)[static_cast<std::size_t>(index)].OutputOffset();
}

}  // namespace orv::viewer
