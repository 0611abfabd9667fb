/*
 * Runs the library downloader as a background service: it starts downloads on request and on an
 * update schedule, logs failures once and streams progress to callers. The downloader reports
 * through two callbacks; a change wakes the subscribers, and completion asks the host to stop
 * after a delay. Work posted to jobs_ listens to stopping_, which follows the host's stop and the
 * destructor. Shutting down keeps one order: request the stop, wait for the jobs, then dispose of
 * the downloader.
 */
#include "service/seforim_library_download_service.h"

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/errors.h"
#include "service/frame_protocol.h"

namespace orv::service {

using base::LogLevel;
using schema::SeforimLibraryDownloadProgress;

SeforimLibraryDownloadService::SeforimLibraryDownloadService(std::shared_ptr<const platform::HttpClient> http,
                                                             ApplicationLifetime& lifetime,
                                                             SeforimLibraryDownloadServiceOptions options)
    : lifetime_(lifetime),
      options_(std::move(options)),
      clock_(options_.downloader.clock ? options_.downloader.clock : std::make_shared<base::SystemClock>()),
      downloader_(std::move(http), [this] {
        // Gives the downloader the service's clock, so both run on the same time. This reads
        // clock_, which therefore has to be initialised before downloader_.
        auto o = options_.downloader;
        o.clock = clock_;
        return o;
      }()) {
  downloader_.OnChanged([this](const SeforimLibraryDownloadProgress& p) { OnChanged(p); });
  downloader_.OnCompleted([this] { OnCompleted(); });
}

// Without the stop request first, WaitIdle would sit out a restart delay still running in a job.
SeforimLibraryDownloadService::~SeforimLibraryDownloadService() {
  stopping_.request_stop();
  jobs_.WaitIdle();
  downloader_.Dispose();
}

void SeforimLibraryDownloadService::Log(LogLevel level, const std::string& text) const {
  if (options_.log) {
    base::LogQuietly(options_.log, level, text);
  } else {
    log_.Write(level, text, nullptr);
  }
}

void SeforimLibraryDownloadService::Execute(std::stop_token stop) {
  std::stop_callback on_stop(stop, [this] { stopping_.request_stop(); });
  try {
    downloader_.WatchPendingFlagAsync(stopping_.get_token());
  } catch (const std::exception& e) {
    Log(LogLevel::Warning, std::string("Library download watch failed: ") + e.what());
  }
  // The update schedule. The host's stop ends it quietly; any other error ends the run step.
  const std::stop_token token = stopping_.get_token();
  // The first check comes after first_update_check; later ones wait update_check_interval from the
  // end of the one before. A stop during either sleep ends the loop without another check.
  if (base::SleepFor(*clock_, options_.first_update_check, stop)) {
    do {
      downloader_.UpdateIfDueAsync(token);
    } while (base::SleepFor(*clock_, options_.update_check_interval, stop));
  }
  // An error from the loop skips these two steps, and the destructor then does them; on the normal
  // path Dispose is called twice and has to bear it.
  jobs_.WaitIdle();
  downloader_.Dispose();
}

void SeforimLibraryDownloadService::Start() {
  Log(LogLevel::Information, "Library download requested");
  const std::stop_token token = stopping_.get_token();
  jobs_.Post([this, token] {
    try {
      downloader_.StartAsync(token);
    } catch (const std::exception& e) {
      // Only the settings can fail outside the job; the request is then lost, which the log tells.
      Log(LogLevel::Warning, std::string("Library download could not start: ") + e.what());
    }
  });
}

bool SeforimLibraryDownloadService::CancelAndWaitAsync(std::stop_token cancel) {
  if (!downloader_.IsBusy()) return true;
  Cancel();
  return downloader_.WaitUntilIdle(options_.cancel_wait, cancel);
}

void SeforimLibraryDownloadService::OnChanged(const SeforimLibraryDownloadProgress& progress) {
  // Every change is announced (running, pending, the release tag), also while the phase stays Failed: each failure
  // is logged once, when it is reached.
  bool newly_failed = false;
  {
    std::lock_guard lock(failure_mu_);
    std::optional<std::pair<schema::SeforimLibraryDownloadFailure, std::string>> failure;
    if (progress.Phase == schema::SeforimLibraryDownloadPhase::Failed) {
      failure.emplace(progress.Failure, progress.Detail.value_or(""));
    }
    // The pair of failure and detail is compared: the same pair twice in a row logs once, but a
    // change to another phase clears it, so the same failure logs again later.
    newly_failed = failure && failure != logged_failure_;
    logged_failure_ = std::move(failure);
  }
  if (newly_failed) {
    if (progress.Failure == schema::SeforimLibraryDownloadFailure::PatchUnusable) {
      // Not the job's end: the whole library follows.
      Log(LogLevel::Warning, fmt::format("Library patch discarded, downloading the whole library instead: {Detail}",
                                         fmt::arg("Detail", progress.Detail.value_or(""))));
    } else {
      Log(LogLevel::Warning, fmt::format("Library download failed: {Failure} {Detail}",
                                         fmt::arg("Failure", schema::ToString(progress.Failure)),
                                         fmt::arg("Detail", progress.Detail.value_or(""))));
    }
  }
  // Lock order is subscribers_mu_, then a subscriber's mu; StreamProgressAsync never holds its mu
  // while taking the list lock.
  std::lock_guard lock(subscribers_mu_);
  for (const auto& s : subscribers_) {
    {
      std::lock_guard inner(s->mu);
      s->signalled = true;  // a pending signal stays one signal
    }
    s->cv.notify_all();
  }
}

void SeforimLibraryDownloadService::OnCompleted() {
  Log(LogLevel::Information, "New library downloaded; restarting to open it");
  // On the schedule's clock; a stop of the host meanwhile ends the wait.
  jobs_.Post([this] {
    if (base::SleepFor(*clock_, options_.restart_delay, stopping_.get_token())) lifetime_.RequestStop();
  });
}

void SeforimLibraryDownloadService::StreamProgressAsync(
    const std::function<void(const SeforimLibraryDownloadProgress&)>& emit, std::stop_token cancel) {
  auto self = std::make_shared<Subscriber>();
  std::list<std::shared_ptr<Subscriber>>::iterator entry;
  {
    std::lock_guard lock(subscribers_mu_);
    // Subscribed before the first snapshot, so a change in between is signalled and not lost. A
    // list iterator stays valid while others come and go.
    entry = subscribers_.insert(subscribers_.end(), self);
  }
  struct Unsubscribe {
    SeforimLibraryDownloadService* service;
    std::list<std::shared_ptr<Subscriber>>::iterator entry;
    ~Unsubscribe() {
      std::lock_guard lock(service->subscribers_mu_);
      service->subscribers_.erase(entry);
    }
  } unsubscribe{this, entry};
  try {
    emit(Progress());
    while (true) {
      {
        std::unique_lock lock(self->mu);
        // Gives false only when cancelled with no signal pending; a pending one is still sent
        // first.
        if (!self->cv.wait(lock, cancel, [&] { return self->signalled; })) return;
        // Cleared before the snapshot is taken: a change during emit sets it again and brings
        // another round.
        self->signalled = false;
      }
      emit(Progress());  // the snapshot of now, not the one that signalled
    }
  } catch (const base::OperationCancelled&) {
  } catch (const base::StreamClosed&) {
  } catch (const FrameError&) {  // the client went away
  } catch (const base::IoError&) {
  } catch (const base::ObjectDisposedError&) {
  } catch (const std::system_error&) {
  }
}

}  // namespace orv::service
