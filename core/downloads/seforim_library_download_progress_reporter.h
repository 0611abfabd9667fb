#pragma once
// The progress of the library jobs: one snapshot, changed by the jobs and raised to listeners. Byte counts of
// one phase reach them at most once per throttle interval (250 ms); a new phase, a forced report and a failure
// always do. Listeners run on the reporting thread, outside the lock: they must be quick and not block.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "schema/download_records.h"

namespace orv::downloads {

using schema::SeforimLibraryDownloadFailure;
using schema::SeforimLibraryDownloadPhase;
using schema::SeforimLibraryDownloadProgress;

// A byte-progress callback (received, total).
using ByteProgress = std::function<void(std::int64_t received, std::int64_t total)>;

class SeforimLibraryDownloadProgressReporter {
 public:
  explicit SeforimLibraryDownloadProgressReporter(std::shared_ptr<base::Clock> clock = nullptr,
                                                  std::chrono::milliseconds throttle = std::chrono::milliseconds(250));

  // Sets the phase and counts, clears Failure and Detail, and raises Changed subject to the throttle.
  void Report(SeforimLibraryDownloadPhase phase, std::int64_t received, std::int64_t total, bool force);
  // Phase Failed with the failure and its text; always raised.
  void Fail(SeforimLibraryDownloadFailure failure, std::optional<std::string> detail);
  // Raises nothing.
  void SetReleaseTag(std::string tag);
  // What the job met that did not end it (a discarded patch), kept until the next job begins; raises nothing.
  void SetNotice(std::string notice);
  // A new job begins: the last job's notice goes. Raises nothing.
  void BeginJob();
  // A callback that reports (received, total) in the phase, unforced.
  ByteProgress BytesOf(SeforimLibraryDownloadPhase phase);
  // A copy of the snapshot (Pending and Running false).
  SeforimLibraryDownloadProgress Snapshot() const;

  // Adds a listener of Changed; add them before the first report.
  void OnChanged(std::function<void()> listener);
  void RaiseChanged();

 private:
  std::shared_ptr<base::Clock> clock_;
  const std::chrono::milliseconds throttle_;
  mutable std::mutex mu_;  // guards progress_ and last_raised_
  SeforimLibraryDownloadProgress progress_;
  std::optional<std::chrono::steady_clock::time_point> last_raised_;
  std::mutex listeners_mu_;  // guards listeners_
  std::vector<std::function<void()>> listeners_;
};

}  // namespace orv::downloads
