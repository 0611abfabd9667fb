#pragma once
// The single owner of the own library: installs it when no library is found anywhere and an install is
// pending, runs at most one library job at a time (a request that comes meanwhile is dropped, not queued), lets
// a front end cancel it, keeps the own library up to date (at most once a day, and only while it is the library
// in use), and turns every step and outcome into the progress snapshot that front ends follow. Outcomes are
// never raised to the callers: they are only in the snapshot.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/downloads/seforim_library_download_progress_reporter.h"
#include "core/downloads/seforim_library_full_download.h"
#include "core/downloads/seforim_library_patch_update.h"
#include "core/library/registry_value_watcher.h"
#include "platform/http_client.h"

namespace orv::downloads {

struct SeforimLibraryDownloaderOptions {
  std::shared_ptr<base::Clock> clock = nullptr;  // the throttle and the waits; the system's when empty
  std::chrono::milliseconds throttle{250};
  SeforimLibraryFullDownloadOptions full;  // its download options and free space serve the patches too
  // Whether a library is found anywhere (the resolver's answer when empty).
  std::function<bool()> library_found = nullptr;
  // Tests: runs on the resume thread after each change under the watched key has been looked at.
  std::function<void()> after_watched_change = nullptr;
};

class SeforimLibraryDownloader {
 public:
  static constexpr const char* kWatchThreadName = "orv-library-download-watch";

  explicit SeforimLibraryDownloader(std::shared_ptr<const platform::HttpClient> http,
                                    SeforimLibraryDownloaderOptions options = {});
  ~SeforimLibraryDownloader();  // Dispose
  SeforimLibraryDownloader(const SeforimLibraryDownloader&) = delete;
  SeforimLibraryDownloader& operator=(const SeforimLibraryDownloader&) = delete;

  static constexpr std::chrono::hours kUpdateInterval{24};

  // Listeners; add them before the first job. Changed gets the snapshot of every progress change (also the one
  // with Running false at the end of each job); Completed follows a successful install, a patched library and
  // a full update staged for the next start.
  void OnChanged(std::function<void(const SeforimLibraryDownloadProgress&)> listener);
  void OnCompleted(std::function<void()> listener);

  // The reporter's snapshot with Pending read from the setting now and Running whether the job goes on: a job
  // runs and its snapshot is not a failure that ends it. So Failed with Running true is always a discarded patch
  // (PatchUnusable): the job goes on with the whole library.
  SeforimLibraryDownloadProgress Progress() const;
  bool IsBusy() const;
  // Waits until no job runs, for at most `limit` on the clock; false when one still runs. Throws
  // base::OperationCancelled when the token stops first.
  bool WaitUntilIdle(std::chrono::milliseconds limit, std::stop_token cancel) const;

  // A front end's request to install: a library found anywhere clears the pending flag and nothing runs;
  // otherwise the flag is set and the install runs through the exclusive run. Returns when the job (or the
  // dropped request) is done; the host's stop ends it without a report.
  void StartAsync(std::stop_token cancel);
  // Starts watching the per-user key "Orvanel\Database" (first call only; on a thread of its own with this first
  // token the watcher runs the install when another program sets the pending flag, never for the downloader's
  // own writes nor for other values: a job that failed with the flag set runs again at the next start or
  // request only), then resumes a pending install now.
  void WatchPendingFlagAsync(std::stop_token cancel);
  // With the pending flag set: clears it when a library is found, else runs the install.
  void ResumeIfPendingAsync(std::stop_token cancel);
  // The periodic update check: only when the library in use is the own one, nothing is staged, and the last
  // check ("Database\LibraryUpdateCheckedUtc") is 24 hours old, later than now (the clock moved) or unreadable;
  // then the update runs through the exclusive run: the patch chain, or a full download into "seforim.db.next".
  void UpdateIfDueAsync(std::stop_token cancel);
  // Clears the pending flag, then asks the running job to stop: true when one was running.
  bool Cancel();
  // Stops the watcher and its resume thread, if they were made.
  void Dispose();

  SeforimLibraryDownloadProgressReporter& Reporter() { return reporter_; }

 private:
  void RunExclusiveAsync(const std::function<void(std::stop_token)>& work, std::stop_token cancel);
  // The install, when the pending flag is still set and still no library is found.
  void InstallIfStillPending(std::stop_token cancel);
  void InstallAsync(std::stop_token cancel);
  void UpdateAsync(const std::filesystem::path& database, std::stop_token cancel);
  void RecordUpdateCheck();
  void RaiseCompleted();
  void ResumeLoop(std::stop_token stop, std::stop_token job_token);
  // The pending flag written by the downloader itself: the watcher then knows the value as its own.
  void SetPending();
  void ClearPending();

  std::shared_ptr<base::Clock> clock_;
  SeforimLibraryFullDownload full_;
  SeforimLibraryPatchUpdate patch_;
  SeforimLibraryDownloadProgressReporter reporter_;
  const std::function<bool()> library_found_;
  mutable std::mutex mu_;  // guards job_ (the busy state) only; never held while a job runs or an event is raised
  mutable std::condition_variable_any idle_cv_;
  std::shared_ptr<std::stop_source> job_;
  std::mutex listeners_mu_;  // guards the two listener lists
  std::vector<std::function<void(const SeforimLibraryDownloadProgress&)>> changed_;
  std::vector<std::function<void()>> completed_;
  // The watcher and the thread it wakes: created by the first WatchPendingFlagAsync.
  std::mutex watch_mu_;  // guards watcher_, resume_thread_, resume_requested_
  std::condition_variable_any resume_cv_;
  bool resume_requested_ = false;
  // flag_mu_ guards flag_known_ and is held across the downloader's writes of the flag and the watcher's reads
  // of it, so that neither sees the other half done. flag_known_ is the flag as the downloader last wrote or saw
  // it: a change under the key starts an install only when the flag is set and was not before.
  std::mutex flag_mu_;
  bool flag_known_ = false;
  const std::function<void()> after_watched_change_;
  std::unique_ptr<library::RegistryValueWatcher> watcher_;
  std::jthread resume_thread_;
};

}  // namespace orv::downloads
