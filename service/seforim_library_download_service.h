#pragma once
// The library download as a background service of the data host: owns the downloader, resumes a pending
// install at start and whenever the pending flag changes, checks for a newer library 2 minutes after start and
// then every 6 hours, starts and cancels installs on request, streams the progress to any number of listeners,
// and stops the host a second after a new library was downloaded or patched, so that the next start opens it.
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/elastic_pool.h"
#include "base/log.h"
#include "core/downloads/seforim_library_downloader.h"
#include "platform/http_client.h"
#include "schema/download_records.h"
#include "service/host.h"

namespace orv::service {

struct SeforimLibraryDownloadServiceOptions {
  base::LogCallback log = nullptr;  // the host logger when empty
  std::chrono::milliseconds restart_delay{1000};
  std::chrono::milliseconds cancel_wait{10000};  // how long "deleteOwnSeforimLibrary" waits for a cancelled job
  std::chrono::milliseconds first_update_check{std::chrono::minutes(2)};
  std::chrono::milliseconds update_check_interval{std::chrono::hours(6)};
  downloads::SeforimLibraryDownloaderOptions downloader = {};
};

class SeforimLibraryDownloadService : public BackgroundService {
 public:
  SeforimLibraryDownloadService(std::shared_ptr<const platform::HttpClient> http, ApplicationLifetime& lifetime,
                                SeforimLibraryDownloadServiceOptions options = {});
  ~SeforimLibraryDownloadService() override;

  std::string Name() const override { return "SeforimLibraryDownloadService"; }
  // Resumes a pending install (watching the pending flag from now on), then runs the update schedule on the
  // downloader's clock until the host stops.
  void Execute(std::stop_token stop) override;

  schema::SeforimLibraryDownloadProgress Progress() const { return downloader_.Progress(); }
  bool IsBusy() const { return downloader_.IsBusy(); }
  // Logs the request and starts the install on a pool thread; returns at once.
  void Start();
  bool Cancel() { return downloader_.Cancel(); }
  // True at once when nothing runs; else cancels and waits (up to cancel_wait): true when the job ended.
  bool CancelAndWaitAsync(std::stop_token cancel);
  // Emits the current progress at once and again after every change (a listener that is busy sending gets the
  // newest snapshot once), until the token stops or the client goes away.
  void StreamProgressAsync(const std::function<void(const schema::SeforimLibraryDownloadProgress&)>& emit,
                           std::stop_token cancel);

  downloads::SeforimLibraryDownloader& Downloader() { return downloader_; }

 private:
  struct Subscriber {
    std::mutex mu;  // guards signalled
    std::condition_variable_any cv;
    bool signalled = false;
  };
  void OnChanged(const schema::SeforimLibraryDownloadProgress& progress);
  void OnCompleted();
  void Log(base::LogLevel level, const std::string& text) const;

  ApplicationLifetime& lifetime_;
  SeforimLibraryDownloadServiceOptions options_;
  std::shared_ptr<base::Clock> clock_;
  base::Logger log_{"SeforimLibraryDownloadService"};
  std::mutex failure_mu_;  // guards logged_failure_
  // The failure of the last change announced, when it was in the Failed phase.
  std::optional<std::pair<schema::SeforimLibraryDownloadFailure, std::string>> logged_failure_;
  downloads::SeforimLibraryDownloader downloader_;
  std::stop_source stopping_;  // the host's stop, once the run step has started
  std::mutex subscribers_mu_;  // guards subscribers_
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  base::ElasticPool jobs_{"orv-library-job"};  // last: its threads end before the rest goes
};

}  // namespace orv::service
