#pragma once
// A read-only, seekable view of a deflated zip entry's uncompressed bytes. A read at a new position resumes the
// checkpointing inflater at the nearest checkpoint at or before it (unless the inflater already sits a shorter way
// before it) and inflates forward; forward reads continue the inflation and short backward ones are served from
// the inflater's history. The checkpoint list may still grow while the view is used (the list of a scan of the
// same entry): its size is read and the checkpoint found by binary search at every seat, and nothing of it is
// kept between calls; it only grows, at its end, under the document's lock. An empty list (or one that does not
// start at offset 0) resumes at the start of the data. The underlying stream is not owned and is positioned
// before every read, so it may be released between operations.
#include <cstdint>
#include <memory>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/deflate_checkpoint_inflater.h"

namespace orv::viewer {

class DeflateRandomAccessStream final : public ISeekableReadStream {
 public:
  static constexpr std::size_t kSkipBufferSize = 64 * 1024;

  DeflateRandomAccessStream(ISeekableReadStream& stream, std::int64_t data_offset, std::int64_t compressed_size,
                            std::int64_t uncompressed_size,
                            std::shared_ptr<const std::vector<DeflateCheckpoint>> checkpoints);

  // Reads until the buffer is full or the entry ends (0 at or past the end). A deflate stream that ends before
  // the requested offset is the EndOfDataError "Deflate stream ended before the requested offset."; damaged data
  // fails with the inflater's and the window store's errors, and the next read starts afresh.
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  std::int64_t Position() const override { return position_; }
  // A position below 0 or above the length is an ArgumentOutOfRangeError naming "value". Moves nothing: the next
  // read seats the inflater.
  void SetPosition(std::int64_t position) override;
  // The uncompressed size.
  std::int64_t Length() const override { return length_; }

  // How many times the inflater resumed at a checkpoint.
  std::int64_t ResumeCount() const { return resumes_; }
  const DeflateCheckpointInflater& Inflater() const { return inflater_; }

 private:
  void SeatInflaterAt(std::int64_t target);
  // The last checkpoint whose output offset is at most `target` (-1 when none).
  std::int64_t NearestCheckpointIndex(std::int64_t target) const;
  // The output offset resuming for `target` would start from.
  std::int64_t NearestSpanBefore(std::int64_t target) const;
  std::size_t ReadSeated(std::span<std::uint8_t> buffer);

  DeflateCheckpointInflater inflater_;
  std::shared_ptr<const std::vector<DeflateCheckpoint>> checkpoints_;
  DeflateCheckpoint start_;  // the start of the data, for an empty list
  std::vector<std::uint8_t> skip_;
  std::int64_t length_;
  std::int64_t position_ = 0;
  std::int64_t resumes_ = 0;
  bool seated_ = false;
};

}  // namespace orv::viewer
