/*
 * Turns an inflater's block boundaries into resume points, through two callbacks that the
 * constructor installs. A boundary opens a cycle, adds a candidate or ends the capturing; a seal
 * can then settle the choice, which clears the candidates and goes back to waiting. Finish belongs
 * after the last read, because an open cycle gets no further events then.
 */
#include "viewer/deflate/deflate_checkpoint_selector.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"

namespace orv::viewer {

DeflateCheckpointSelector::DeflateCheckpointSelector(DeflateCheckpointInflater& inflater, std::int64_t span_bytes)
    : inflater_(inflater), chosen_(std::make_shared<std::vector<DeflateCheckpoint>>()), span_(span_bytes) {
  if (span_bytes < 1) throw base::ArgumentOutOfRangeError("spanBytes", "Deflate: the checkpoint span is below 1.");
  look_ahead_ = std::max<std::int64_t>(DeflateCheckpoint::kWindowSize, span_bytes / 2);
  inflater_.BlockBoundaryReached = [this](DeflateCheckpointInflater& i) { OnBoundary(i); };
  inflater_.CheckpointSealed = [this](const std::shared_ptr<DeflateCheckpoint>& c) { OnSealed(c); };
}

DeflateCheckpointSelector::~DeflateCheckpointSelector() {
  // Both callbacks hold this object's address, so they must not outlive it.
  inflater_.BlockBoundaryReached = nullptr;
  inflater_.CheckpointSealed = nullptr;
}

void DeflateCheckpointSelector::OnBoundary(DeflateCheckpointInflater& inflater) {
  if (inflater.FinalSeen()) return;
  const std::int64_t position = inflater.OutputPosition();
  if (waiting_) {
    if (position < next_target_) return;
    waiting_ = false;
    deciding_ = false;
    candidates_.clear();
    sealed_.clear();
  }
  if (deciding_) return;
  // The target plus the look-ahead, saturated: a span near the int64 limit must not wrap.
  const std::int64_t horizon = next_target_ > std::numeric_limits<std::int64_t>::max() - look_ahead_
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : next_target_ + look_ahead_;
  // With a target of 204,000 and a look-ahead of 50,000, capturing stops at the first boundary
  // from 254,000 on. An empty list captures regardless, so one long block cannot leave a cycle
  // without a candidate.
  if (!candidates_.empty() && position >= horizon) {
    deciding_ = true;
    Decide();
    return;
  }
  std::shared_ptr<DeflateCheckpoint> candidate = inflater.CaptureCheckpoint();
  candidates_.push_back(candidate);
  if (CandidateCaptured) CandidateCaptured(*candidate);
  if (candidate->IsSealed()) OnSealed(candidate);
}

void DeflateCheckpointSelector::OnSealed(const std::shared_ptr<DeflateCheckpoint>& checkpoint) {
  // Candidates of a finished cycle may seal late; they have left the list and are ignored.
  if (waiting_ || std::find(candidates_.begin(), candidates_.end(), checkpoint) == candidates_.end()) return;
  sealed_.push_back(checkpoint);
  if (checkpoint->ReferencedByteCount() == 0) {
    Choose(*checkpoint);
  } else if (deciding_) {
    Decide();
  }
}

void DeflateCheckpointSelector::Decide() {
  if (sealed_.size() < candidates_.size()) return;
  const DeflateCheckpoint* best = nullptr;
  for (const auto& c : sealed_) {
    const std::int32_t count = c->ReferencedByteCount();
    // Strictly fewer, so a tie keeps the one that sealed first.
    if (count >= 0 && (best == nullptr || count < best->ReferencedByteCount())) best = c.get();
  }
  if (best != nullptr) Choose(*best);
}

void DeflateCheckpointSelector::Choose(const DeflateCheckpoint& checkpoint) {
  // The copy and the offset come before the clearing: the lists may hold the last reference to
  // this checkpoint.
  chosen_->push_back(checkpoint);
  const std::int64_t offset = checkpoint.OutputOffset();
  next_target_ = offset > std::numeric_limits<std::int64_t>::max() - span_ ? std::numeric_limits<std::int64_t>::max()
                                                                           : offset + span_;
  waiting_ = true;
  candidates_.clear();
  sealed_.clear();
}

void DeflateCheckpointSelector::Finish() {
  if (waiting_ || candidates_.empty()) return;
  deciding_ = true;
  Decide();
  // Reached when some candidate never sealed; the earliest one then stands in.
  if (!waiting_) Choose(*candidates_.front());
}

}  // namespace orv::viewer
