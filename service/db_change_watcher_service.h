#pragma once
// The background service that owns the seforim index refresh watcher: configured from
// ORV_DB_WATCH_SETTLE_MS and ORV_DB_WATCH_MAX_MS, started with the host and disposed on stop. A
// settled change of the library asks both indexes to rebuild if it changed them; another library
// chosen in the settings tree stops the host so the next start opens it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "core/library/seforim_db_index_refresh_watcher.h"
#include "service/host.h"
#include "service/index_coordinators.h"

namespace orv::service {

class DbChangeWatcherService : public BackgroundService {
 public:
  // db_path: the resolved library (SeforimDbPathResolver::Resolve when not given).
  DbChangeWatcherService(std::shared_ptr<FullTextIndexCoordinator> full_text,
                         std::shared_ptr<CatalogIndexCoordinator> catalog, ApplicationLifetime& lifetime,
                         std::optional<std::optional<std::string>> db_path = std::nullopt);
  ~DbChangeWatcherService() override;

  std::string Name() const override { return "db-change-watch"; }
  void Execute(std::stop_token stop) override;

  // A milliseconds setting read as a real number (white space, sign, decimal point, thousands
  // separators, exponent); missing, unreadable or not above 0 gives the default.
  static std::chrono::nanoseconds ParseMilliseconds(const std::optional<std::string>& text,
                                                    std::chrono::milliseconds fallback);
  std::chrono::nanoseconds Settle() const { return settle_; }
  std::chrono::nanoseconds Longest() const { return longest_; }

 private:
  base::Logger log_{"DbChangeWatcher"};
  std::chrono::nanoseconds settle_;
  std::chrono::nanoseconds longest_;
  std::unique_ptr<library::SeforimDbIndexRefreshWatcher> watcher_;
};

}  // namespace orv::service
