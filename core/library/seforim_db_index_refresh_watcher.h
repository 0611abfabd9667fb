#pragma once
// Keeps the derived indexes in step with the seforim database while the service runs: after a
// settled change of the file it asks the full-text and catalog indexes to rebuild when their stamps
// no longer match; when the database choice changes in the settings tree to another library it asks
// for a restart, so the fresh process resolves everything again.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.h"
#include "core/library/one_shot_timer.h"
#include "core/library/registry_value_watcher.h"
#include "core/library/seforim_db_change_watcher.h"

namespace orv::library {

class SeforimDbIndexRefreshWatcher {
 public:
  using Duration = SettleDetector::Duration;
  // rebuild_* stand for the coordinators' RebuildIfDbChanged (true when a rebuild was started).
  SeforimDbIndexRefreshWatcher(std::optional<std::string> db_path, std::function<bool()> rebuild_full_text,
                               std::function<bool()> rebuild_catalog, std::function<void()> restart,
                               base::LogCallback log, std::optional<Duration> settle = std::nullopt,
                               std::optional<Duration> longest = std::nullopt);
  ~SeforimDbIndexRefreshWatcher();
  SeforimDbIndexRefreshWatcher(const SeforimDbIndexRefreshWatcher&) = delete;
  SeforimDbIndexRefreshWatcher& operator=(const SeforimDbIndexRefreshWatcher&) = delete;

  void Start();
  void Dispose();

  // The settle check (public for tests): rebuild when ready, else retry after retry_delay.
  void OnSettled(bool forced);
  // The database choice changed: restart when it now resolves to another library.
  void OnPossibleDbSwitch();

  static constexpr const char* kDbChoiceKey = "Software\\VB and VBA Program Settings\\Orvanel\\Database";
  Duration retry_delay = std::chrono::seconds(60);

 private:
  void Log(base::LogLevel level, const std::string& text, const std::exception* error = nullptr) const;

  const std::optional<std::string> db_path_;
  const std::function<bool()> rebuild_full_text_;
  const std::function<bool()> rebuild_catalog_;
  const std::function<void()> restart_;
  const base::LogCallback log_;
  const Duration settle_;
  const Duration longest_;

  std::unique_ptr<DbChangeWatcher> file_watcher_;
  std::unique_ptr<RegistryValueWatcher> registry_watcher_;
  std::mutex mu_;  // guards disposed_, retry_forced_ and the retry timer's arming
  bool disposed_ = false;
  bool retry_forced_ = false;
  std::unique_ptr<OneShotTimer> retry_timer_;
  // A switch was seen and the restart asked for: the writes that follow under the key (several within
  // milliseconds, as a download's flag and stamps) change nothing more.
  std::atomic<bool> switched_{false};
};

}  // namespace orv::library
