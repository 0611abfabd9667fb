#include "core/downloads/seforim_library_downloader.h"

#include <system_error>

#include "base/cancel.h"
#include "base/error_text.h"
#include "base/errors.h"
#include "base/thread_name.h"
#include "base/utc_stamp.h"
#include "core/downloads/seforim_library_archive_extractor.h"
#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_download_pending_flag.h"
#include "core/downloads/own_seforim_library.h"
#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/sqlite_statement.h"

namespace orv::downloads {

namespace {

bool LibraryFound() {
  const auto path = library::SeforimDbPathResolver::Resolve().Path;
  return path && !path->empty();
}

}  // namespace

SeforimLibraryDownloader::SeforimLibraryDownloader(std::shared_ptr<const platform::HttpClient> http,
                                                   SeforimLibraryDownloaderOptions options)
    : clock_(options.clock ? options.clock : std::make_shared<base::SystemClock>()),
      full_(http,
            [&] {
              auto full = options.full;
              if (!full.download.clock) full.download.clock = clock_;
              return full;
            }()),
      patch_(http,
             [&] {
               auto download = options.full.download;
               if (!download.clock) download.clock = clock_;
               return download;
             }(),
             options.full.free_space),
      reporter_(clock_, options.throttle),
      library_found_(options.library_found ? std::move(options.library_found) : std::function<bool()>(&LibraryFound)),
      after_watched_change_(std::move(options.after_watched_change)) {
  reporter_.OnChanged([this] {
    const auto snapshot = Progress();
    std::vector<std::function<void(const SeforimLibraryDownloadProgress&)>> listeners;
    {
      std::lock_guard lock(listeners_mu_);
      listeners = changed_;
    }
    for (const auto& l : listeners) l(snapshot);
  });
}

SeforimLibraryDownloader::~SeforimLibraryDownloader() { Dispose(); }

void SeforimLibraryDownloader::OnChanged(std::function<void(const SeforimLibraryDownloadProgress&)> listener) {
  std::lock_guard lock(listeners_mu_);
  changed_.push_back(std::move(listener));
}

void SeforimLibraryDownloader::OnCompleted(std::function<void()> listener) {
  std::lock_guard lock(listeners_mu_);
  completed_.push_back(std::move(listener));
}

SeforimLibraryDownloadProgress SeforimLibraryDownloader::Progress() const {
  auto progress = reporter_.Snapshot();
  progress.Pending = SeforimLibraryDownloadPendingFlag::IsSet();
  // A failure that ends the job is its outcome, even while the job still lets go of its files: only a discarded
  // patch is a failure the job goes on after.
  const bool ended = progress.Phase == SeforimLibraryDownloadPhase::Failed &&
                     progress.Failure != SeforimLibraryDownloadFailure::PatchUnusable;
  progress.Running = IsBusy() && !ended;
  return progress;
}

bool SeforimLibraryDownloader::IsBusy() const {
  std::lock_guard lock(mu_);
  return job_ != nullptr;
}

bool SeforimLibraryDownloader::WaitUntilIdle(std::chrono::milliseconds limit, std::stop_token cancel) const {
  const auto deadline = clock_->Now() + limit;
  std::unique_lock lock(mu_);
  while (job_) {
    if (cancel.stop_requested()) throw base::OperationCancelled();
    if (clock_->Now() >= deadline) return false;
    idle_cv_.wait_for(lock, cancel, clock_->WaitSlice(deadline), [this] { return job_ == nullptr; });
  }
  return true;
}

void SeforimLibraryDownloader::RunExclusiveAsync(const std::function<void(std::stop_token)>& work,
                                                 std::stop_token cancel) {
  std::shared_ptr<std::stop_source> job;
  {
    std::lock_guard lock(mu_);
    if (job_) return;  // one job at a time: this request is dropped
    job_ = std::make_shared<std::stop_source>();
    job = job_;
  }
  reporter_.BeginJob();
  {
    std::stop_callback link(cancel, [job] { job->request_stop(); });
    using F = SeforimLibraryDownloadFailure;
    try {
      work(job->get_token());
    } catch (const base::OperationCancelled&) {
      // The host's own stop is no failure: the snapshot keeps its last phase.
      if (!cancel.stop_requested()) reporter_.Fail(F::Cancelled, std::nullopt);
    } catch (const platform::HttpError& e) {
      reporter_.Fail(F::Network, base::DescribeExceptionMessages(e));
    } catch (const base::InvalidDataError& e) {
      reporter_.Fail(F::CorruptArchive, base::DescribeExceptionMessages(e));
    } catch (const SeforimLibraryExtractionRoomError& e) {
      reporter_.Fail(F::NotEnoughDiskSpace, e.what());
    } catch (const base::IoError& e) {
      reporter_.Fail(F::DiskError, e.what());
    } catch (const base::AccessDeniedError& e) {
      reporter_.Fail(F::DiskError, e.what());
    } catch (const library::SqliteError& e) {
      reporter_.Fail(F::DiskError, e.what());
    } catch (const std::system_error& e) {  // file system calls
      reporter_.Fail(F::DiskError, e.what());
    } catch (const std::exception& e) {
      reporter_.Fail(F::Unexpected, e.what());
    } catch (...) {
      reporter_.Fail(F::Unexpected, "unknown error");
    }
  }
  {
    std::lock_guard lock(mu_);
    job_.reset();
  }
  idle_cv_.notify_all();
  reporter_.RaiseChanged();  // the snapshot with Running false
}

void SeforimLibraryDownloader::RaiseCompleted() {
  reporter_.Report(SeforimLibraryDownloadPhase::Completed, 0, 0, true);
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(listeners_mu_);
    listeners = completed_;
  }
  for (const auto& l : listeners) l();
}

void SeforimLibraryDownloader::InstallIfStillPending(std::stop_token cancel) {
  // Decided again inside the job: a request and a resume that both looked before the other's install ended
  // would otherwise each run one.
  if (!SeforimLibraryDownloadPendingFlag::IsSet()) return;
  if (library_found_()) {
    ClearPending();
    return;
  }
  InstallAsync(cancel);
}

void SeforimLibraryDownloader::InstallAsync(std::stop_token cancel) {
  if (full_.RunAsync(SeforimLibraryDownloadLocations::OwnDatabase(), reporter_, cancel)) {
    ClearPending();
    RaiseCompleted();
  } else {
    // The worker reported its failure; a thrown one keeps the flag, so the install resumes at the next start or
    // request.
    ClearPending();
  }
}

void SeforimLibraryDownloader::SetPending() {
  std::lock_guard lock(flag_mu_);
  flag_known_ = true;
  SeforimLibraryDownloadPendingFlag::Set();
}

void SeforimLibraryDownloader::ClearPending() {
  std::lock_guard lock(flag_mu_);
  flag_known_ = false;
  SeforimLibraryDownloadPendingFlag::Clear();
}

void SeforimLibraryDownloader::RecordUpdateCheck() {
  library::AppSettingsRegistry::Set("Orvanel", "Database", "LibraryUpdateCheckedUtc",
                                    base::FormatUtcStamp(clock_->UtcNow()));
}

void SeforimLibraryDownloader::UpdateAsync(const std::filesystem::path& database, std::stop_token cancel) {
  switch (patch_.RunAsync(database, reporter_, cancel)) {
    case SeforimLibraryUpdateOutcome::NeedsFullDownload:
      // A failed full download leaves the check unrecorded, so the next periodic check tries again.
      if (!full_.RunAsync(SeforimLibraryDownloadLocations::StagedDatabase(), reporter_, cancel)) return;
      RecordUpdateCheck();
      RaiseCompleted();
      return;
    case SeforimLibraryUpdateOutcome::Patched:
      RecordUpdateCheck();
      RaiseCompleted();
      return;
    case SeforimLibraryUpdateOutcome::UpToDate:
    case SeforimLibraryUpdateOutcome::Unversioned:
      RecordUpdateCheck();
      reporter_.Report(SeforimLibraryDownloadPhase::Idle, 0, 0, true);
      return;
  }
}

void SeforimLibraryDownloader::UpdateIfDueAsync(std::stop_token cancel) {
  // Only the own library is ever updated, whether it was found as a default location or chosen by the user.
  if (!OwnSeforimLibrary::IsInUse()) return;
  std::error_code ec;
  if (std::filesystem::exists(SeforimLibraryDownloadLocations::StagedDatabase(), ec)) return;  // waits for the start
  const auto last = base::ParseUtcStamp(
      library::AppSettingsRegistry::Get("Orvanel", "Database", "LibraryUpdateCheckedUtc", ""));
  // A last check later than now is a clock that moved (back, or a stamp written by one that ran ahead): waiting for
  // the clock to reach it could take years, so the check runs as if it were old, and records the time now.
  const auto now = clock_->UtcNow();
  if (last && *last <= now && now - *last < kUpdateInterval) return;
  const std::filesystem::path own = SeforimLibraryDownloadLocations::OwnDatabase();
  RunExclusiveAsync([this, own](std::stop_token t) { UpdateAsync(own, t); }, cancel);
}

void SeforimLibraryDownloader::StartAsync(std::stop_token cancel) {
  if (library_found_()) {
    ClearPending();
    return;
  }
  SetPending();
  RunExclusiveAsync([this](std::stop_token t) { InstallIfStillPending(t); }, cancel);
}

void SeforimLibraryDownloader::ResumeIfPendingAsync(std::stop_token cancel) {
  if (!SeforimLibraryDownloadPendingFlag::IsSet()) return;
  if (library_found_()) {
    ClearPending();
    return;
  }
  RunExclusiveAsync([this](std::stop_token t) { InstallIfStillPending(t); }, cancel);
}

void SeforimLibraryDownloader::ResumeLoop(std::stop_token stop, std::stop_token job_token) {
  base::SetThreadName("orv-library-resume");
  // Disposing the downloader ends a resumed install as the host's stop would: quietly.
  std::stop_source either;
  std::stop_callback on_dispose(stop, [&either] { either.request_stop(); });
  std::stop_callback on_host_stop(job_token, [&either] { either.request_stop(); });
  while (true) {
    {
      std::unique_lock lock(watch_mu_);
      if (!resume_cv_.wait(lock, stop, [this] { return resume_requested_; })) return;
      resume_requested_ = false;
    }
    try {
      // Only a flag that another program set starts an install: the downloader's own writes (a request's flag, a
      // failed job's flag that stays) and the other values under the key do not, so one request runs one job.
      bool raised = false;
      {
        std::lock_guard lock(flag_mu_);
        const bool set = SeforimLibraryDownloadPendingFlag::IsSet();
        raised = set && !flag_known_;
        flag_known_ = set;
      }
      if (raised) ResumeIfPendingAsync(either.get_token());
    } catch (const std::exception&) {
      // A settings file that cannot be read is tried again at the next change.
    }
    if (after_watched_change_) after_watched_change_();
  }
}

void SeforimLibraryDownloader::WatchPendingFlagAsync(std::stop_token cancel) {
  {
    std::lock_guard lock(watch_mu_);
    if (!watcher_) {
      {
        std::lock_guard flag(flag_mu_);
        flag_known_ = SeforimLibraryDownloadPendingFlag::IsSet();  // the start's own resume below serves it
      }
      resume_thread_ = std::jthread([this, cancel](std::stop_token stop) { ResumeLoop(stop, cancel); });
      watcher_ = std::make_unique<library::RegistryValueWatcher>(
          library::AppSettingsRegistry::KeyPath("Orvanel", "Database"),
          [this] {
            // The watcher does not wait for the resume: it only wakes the resume thread.
            {
              std::lock_guard inner(watch_mu_);
              resume_requested_ = true;
            }
            resume_cv_.notify_all();
          },
          kWatchThreadName);
    }
    watcher_->Start();
  }
  ResumeIfPendingAsync(cancel);
}

bool SeforimLibraryDownloader::Cancel() {
  ClearPending();  // a cancelled install is not resumed
  std::lock_guard lock(mu_);
  if (!job_) return false;
  job_->request_stop();
  return true;
}

void SeforimLibraryDownloader::Dispose() {
  std::unique_ptr<library::RegistryValueWatcher> watcher;
  std::jthread resume;
  {
    std::lock_guard lock(watch_mu_);
    watcher = std::move(watcher_);
    resume = std::move(resume_thread_);
  }
  if (watcher) watcher->Dispose();
  if (resume.joinable()) {
    resume.request_stop();
    resume.join();
  }
}

}  // namespace orv::downloads
