#pragma once
// Keeps the HebrewBooks catalogue current on its own schedule: a pass 5 minutes after start, then every 12
// hours, or 72 after a pass that could not reach the site or failed. While a pass runs, Busy() is true (the
// owner registry's busy job "HebrewBooks catalog walk"); the host's stop cancels the walk and waits for it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "core/downloads/hebrewbooks/hebrew_books_catalog_updater.h"
#include "platform/http_client.h"
#include "service/host.h"

namespace orv::service {

struct HebrewBooksCatalogUpdateServiceOptions {
  base::LogCallback log = nullptr;  // the host logger when empty
  std::shared_ptr<base::Clock> clock;  // a SystemClock when empty; also the updater's
  std::chrono::milliseconds first_pass{std::chrono::minutes(5)};
  std::chrono::milliseconds after_pass{std::chrono::hours(12)};
  std::chrono::milliseconds after_failure{std::chrono::hours(72)};
  // Where the catalogue is; HebrewBooksCatalogDbQueries::Locate when empty.
  std::function<std::optional<std::string>()> locate = nullptr;
  downloads::HebrewBooksCatalogUpdaterOptions updater = {};
};

class HebrewBooksCatalogUpdateService : public BackgroundService {
 public:
  HebrewBooksCatalogUpdateService(std::shared_ptr<const platform::HttpClient> http,
                                  HebrewBooksCatalogUpdateServiceOptions options = {});

  std::string Name() const override { return "HebrewBooksCatalogUpdateService"; }
  void Execute(std::stop_token stop) override;

  // One pass and its log line: true when the next pass is due in 12 hours, false when in 72. The caller's
  // cancellation passes through as base::OperationCancelled.
  bool RunOnceAsync(downloads::HebrewBooksCatalogUpdater& updater, std::stop_token cancel);
  bool Busy() const { return running_.load(); }

 private:
  void Log(base::LogLevel level, const std::string& text, const std::exception* error = nullptr) const;

  std::shared_ptr<const platform::HttpClient> http_;
  HebrewBooksCatalogUpdateServiceOptions options_;
  base::Logger log_{"HebrewBooksCatalogUpdateService"};
  bool missing_logged_ = false;  // the service's own task only
  std::atomic<bool> running_{false};  // read by the owner registry's thread
};

}  // namespace orv::service
