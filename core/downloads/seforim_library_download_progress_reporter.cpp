/*
 * Folds the reports of a running job into one snapshot and wakes the listeners. Report and Fail
 * change the snapshot under mu_ and raise after releasing it, so a listener can call Snapshot,
 * which takes the same lock. Listeners receive no data and fetch the state themselves.
 */
#include "core/downloads/seforim_library_download_progress_reporter.h"

namespace orv::downloads {

SeforimLibraryDownloadProgressReporter::SeforimLibraryDownloadProgressReporter(std::shared_ptr<base::Clock> clock,
                                                                               std::chrono::milliseconds throttle)
    : clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()), throttle_(throttle) {}

void SeforimLibraryDownloadProgressReporter::Report(SeforimLibraryDownloadPhase phase, std::int64_t received,
                                                    std::int64_t total, bool force) {
  {
    std::lock_guard lock(mu_);
    const bool changed = progress_.Phase != phase;
    progress_.Phase = phase;
    progress_.Received = received;
    progress_.Total = total;
    progress_.Failure = SeforimLibraryDownloadFailure::None;
    progress_.Detail.reset();
    const auto now = clock_->Now();
    // With 250 ms and a raise at 0, a report at 100 is stored silently and one at 250 is raised. A
    // withheld count is not raised later by itself; it shows in Snapshot or at the next raise.
    if (!force && !changed && last_raised_ && now - *last_raised_ < throttle_) return;
    last_raised_ = now;
  }
  RaiseChanged();
}

void SeforimLibraryDownloadProgressReporter::Fail(SeforimLibraryDownloadFailure failure,
                                                  std::optional<std::string> detail) {
  {
    std::lock_guard lock(mu_);
    progress_.Phase = SeforimLibraryDownloadPhase::Failed;
    progress_.Failure = failure;
    progress_.Detail = std::move(detail);
    last_raised_ = clock_->Now();
  }
  RaiseChanged();
}

void SeforimLibraryDownloadProgressReporter::SetReleaseTag(std::string tag) {
  std::lock_guard lock(mu_);
  progress_.ReleaseTag = std::move(tag);
}

void SeforimLibraryDownloadProgressReporter::SetNotice(std::string notice) {
  std::lock_guard lock(mu_);
  progress_.Notice = std::move(notice);
}

void SeforimLibraryDownloadProgressReporter::BeginJob() {
  std::lock_guard lock(mu_);
  progress_.Notice.reset();
}

// The callback holds a plain pointer to this reporter, so it must not outlive it.
ByteProgress SeforimLibraryDownloadProgressReporter::BytesOf(SeforimLibraryDownloadPhase phase) {
  return [this, phase](std::int64_t received, std::int64_t total) { Report(phase, received, total, false); };
}

SeforimLibraryDownloadProgress SeforimLibraryDownloadProgressReporter::Snapshot() const {
  std::lock_guard lock(mu_);
  SeforimLibraryDownloadProgress copy = progress_;
  // The reporter knows neither value; SeforimLibraryDownloader::Progress fills them in from the
  // flag and its job.
  copy.Pending = false;
  copy.Running = false;
  return copy;
}

void SeforimLibraryDownloadProgressReporter::OnChanged(std::function<void()> listener) {
  std::lock_guard lock(listeners_mu_);
  listeners_.push_back(std::move(listener));
}

void SeforimLibraryDownloadProgressReporter::RaiseChanged() {
  // Calling from a copy lets a listener add another without deadlocking; the new one is first
  // called at the next raise.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(listeners_mu_);
    listeners = listeners_;
  }
  for (const auto& l : listeners) l();
}

}  // namespace orv::downloads
