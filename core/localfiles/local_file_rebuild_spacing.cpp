/*
 * Decides when reported rebuilds may start, with separate state for each volume key. Report stores
 * the reason and returns the due time; Take must be called when the rebuild starts, since it
 * clears the pending report and records the start from which the next gap is measured.
 */
#include "core/localfiles/local_file_rebuild_spacing.h"

#include <algorithm>

namespace orv::localfiles {

std::optional<LocalFileRebuildSpacing::TimePoint> LocalFileRebuildSpacing::Report(const std::string& volume_key,
                                                                                  const std::string& reason,
                                                                                  TimePoint now) {
  Volume& v = volumes_[volume_key];
  if (v.pending) {
    v.pending = reason;
    return std::nullopt;
  }
  v.pending = reason;
  if (v.last && now < *v.last + v.gap) {
    v.deferred = true;
    return *v.last + v.gap;
  }
  // With a 40-minute gap, a report 80 minutes after the last start resets it to 10; one after 50
  // runs at once and keeps 40.
  if (v.last && now - *v.last >= 2 * v.gap) v.gap = kFirstGap;
  v.deferred = false;
  return now;
}

std::optional<std::string> LocalFileRebuildSpacing::Take(const std::string& volume_key, TimePoint now) {
  const auto it = volumes_.find(volume_key);
  if (it == volumes_.end() || !it->second.pending) return std::nullopt;
  Volume& v = it->second;
  std::string reason = std::move(*v.pending);
  v.pending.reset();
  // Needs both a wait and a repeated reason; 320 minutes then becomes 360, not 640.
  if (v.deferred && reason == v.last_reason) {
    v.gap = std::min<std::chrono::steady_clock::duration>(v.gap * 2, kLongestGap);
  }
  v.deferred = false;
  v.last = now;
  v.last_reason = reason;
  return reason;
}

}  // namespace orv::localfiles
