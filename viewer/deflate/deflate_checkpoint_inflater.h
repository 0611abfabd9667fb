#pragma once
// Our own raw-deflate decoder (RFC 1951) over a range of a seekable stream, which can stop at any block boundary
// to capture a checkpoint and later resume at one. While a captured checkpoint's window can still be reached by a
// match (the next 32 KiB of output), the decoder marks which window bytes matches copy from; then the checkpoint
// is sealed: unreferenced bytes zeroed, the window deflated. Damaged data fails with the InvalidDataErrors and the
// EndOfDataError whose messages begin "Deflate: "; no recovery is tried. Single-threaded; the events are raised
// synchronously on the reading thread, one subscriber each.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/deflate/deflate_bit_reader.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/deflate_huffman_decoder.h"

namespace orv::viewer {

class DeflateCheckpointInflater {
 public:
  // A checkpoint whose window can still be referenced, with one byte per window byte (non-zero: referenced).
  struct Tracked {
    std::shared_ptr<DeflateCheckpoint> Checkpoint;
    std::vector<std::uint8_t> Referenced;
    std::int64_t WindowStart = 0;
    std::int64_t WindowEnd = 0;
  };

  // 32 KiB of window, 64 KiB of output, and slack for a match that starts just below the limit plus the
  // overshoot of 8-byte chunk copies.
  static constexpr std::int32_t kWindowSize = 32768;
  static constexpr std::int32_t kHistoryLimit = 0x18000;
  static constexpr std::int32_t kHistorySize = kHistoryLimit + 274;

  // The compressed range [start, start + length) of the stream, which is not owned.
  DeflateCheckpointInflater(ISeekableReadStream& stream, std::int64_t start, std::int64_t length);
  DeflateCheckpointInflater(const DeflateCheckpointInflater&) = delete;
  DeflateCheckpointInflater& operator=(const DeflateCheckpointInflater&) = delete;

  // Delivers up to buffer.size() bytes; fewer only at the end of the stream, 0 after it.
  std::size_t Read(std::span<std::uint8_t> buffer);

  // At a block boundary with every produced byte delivered (in a BlockBoundaryReached handler, say): a checkpoint
  // of this point, tracked until its window is out of reach and then sealed (at once for an empty window).
  // Elsewhere an InvalidOperationError "A checkpoint can only be captured at a block boundary.".
  std::shared_ptr<DeflateCheckpoint> CaptureCheckpoint();
  // Continues at a checkpoint of this stream. Faults of its window pass to the caller.
  void ResumeFrom(const DeflateCheckpoint& checkpoint);

  // The lowest offset still held (delivered output the history keeps).
  std::int64_t HistoryStart() const {
    return std::max(history_floor_, output_position_ - static_cast<std::int64_t>(read_index_));
  }
  // Copies delivered bytes from `offset` on: min(OutputPosition() - offset, buffer.size()) of them. An offset
  // outside HistoryStart() .. OutputPosition() - 1 is an ArgumentOutOfRangeError naming "offset".
  std::size_t CopyFromHistory(std::int64_t offset, std::span<std::uint8_t> buffer) const;

  std::int64_t OutputPosition() const { return output_position_; }
  std::int64_t ProducedOffset() const { return produced_offset_; }
  bool FinalSeen() const { return final_seen_; }
  bool AtEnd() const { return state_ == kEnded && write_index_ == read_index_; }
  // How many windows were inflated for resumes (a resume at the same checkpoint again inflates none).
  std::int64_t WindowInflations() const { return window_inflations_; }

  // Raised before every block is read (and once after the final one), when all output so far is delivered.
  std::function<void(DeflateCheckpointInflater&)> BlockBoundaryReached;
  // Raised when a captured checkpoint is sealed.
  std::function<void(const std::shared_ptr<DeflateCheckpoint>&)> CheckpointSealed;

 private:
  static constexpr std::int32_t kBoundary = 0;
  static constexpr std::int32_t kStored = 1;
  static constexpr std::int32_t kHuffman = 2;
  static constexpr std::int32_t kEnded = 3;

  void SealFinishedTracked();
  void SealTracked(std::size_t index);
  void ReadBlockHeader();
  void ReadDynamicTables();
  void MakeRoom();
  void ProduceStored(std::size_t wanted);
  void ProduceHuffman(std::size_t wanted);
  void MarkReferenced(std::int64_t source_start, std::int64_t length);

  DeflateBitReader reader_;
  std::vector<std::uint8_t> history_;
  DeflateHuffmanDecoder literal_decoder_;
  DeflateHuffmanDecoder distance_decoder_;
  const DeflateHuffmanDecoder* literals_ = nullptr;  // the block's codes: the fixed ones or the two above
  const DeflateHuffmanDecoder* distances_ = nullptr;
  std::deque<Tracked> tracked_;
  std::optional<DeflateCheckpoint> last_resumed_;
  std::vector<std::uint8_t> window_scratch_;
  std::int64_t produced_offset_ = 0;
  std::int64_t output_position_ = 0;
  std::int64_t history_floor_ = 0;
  std::int64_t window_inflations_ = 0;
  std::int32_t write_index_ = kWindowSize;
  std::int32_t read_index_ = kWindowSize;
  std::int32_t state_ = kBoundary;
  std::int32_t stored_remaining_ = 0;
  bool final_seen_ = false;
};

}  // namespace orv::viewer
