#pragma once
// Keeps about one checkpoint per `span` bytes of output while an inflater reads a stream. A cycle starts at the
// first block boundary at or after the last choice + span and captures a candidate at every boundary during the
// next look-ahead (max(32 KiB, span / 2)) bytes; it ends with the sealed candidate whose window has the fewest
// referenced bytes (a candidate nobody references is chosen the moment it seals). The first choice is always the
// checkpoint before the first block. The chosen list only grows, at its end; readers may hold it while it grows.
// Subscribes to the inflater's two events; the inflater must outlive the selector.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/deflate_checkpoint_inflater.h"

namespace orv::viewer {

class DeflateCheckpointSelector {
 public:
  // span_bytes below 1 is an ArgumentOutOfRangeError naming "spanBytes".
  DeflateCheckpointSelector(DeflateCheckpointInflater& inflater, std::int64_t span_bytes);
  ~DeflateCheckpointSelector();
  DeflateCheckpointSelector(const DeflateCheckpointSelector&) = delete;
  DeflateCheckpointSelector& operator=(const DeflateCheckpointSelector&) = delete;

  // Settles the last cycle at the end of the data.
  void Finish();

  // The chosen checkpoints in output order.
  const std::shared_ptr<std::vector<DeflateCheckpoint>>& Chosen() const { return chosen_; }
  std::int64_t SpanBytes() const { return span_; }
  std::int64_t LookAhead() const { return look_ahead_; }

  // Raised for every captured candidate.
  std::function<void(const DeflateCheckpoint&)> CandidateCaptured;

 private:
  void OnBoundary(DeflateCheckpointInflater& inflater);
  void OnSealed(const std::shared_ptr<DeflateCheckpoint>& checkpoint);
  void Decide();
  void Choose(const DeflateCheckpoint& checkpoint);

  DeflateCheckpointInflater& inflater_;
  std::vector<std::shared_ptr<DeflateCheckpoint>> candidates_;
  std::vector<std::shared_ptr<DeflateCheckpoint>> sealed_;
  std::shared_ptr<std::vector<DeflateCheckpoint>> chosen_;
  std::int64_t span_;
  std::int64_t look_ahead_;
  std::int64_t next_target_ = 0;
  bool waiting_ = true;
  bool deciding_ = false;
};

}  // namespace orv::viewer
