#pragma once
// Watches the database file's folder (inotify) and calls back once the file has stopped changing,
// or when it has kept changing past the longest deferral. Every event of the file or its companions
// ("-wal", "-journal", "-shm", download siblings) re-arms one settle timer; when the timer fires the
// file's fingerprint is compared with the previous look: unchanged ends the episode (callback with
// forced = false), changed re-arms, unless the episode is older than the longest deferral (forced).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/library/one_shot_timer.h"

namespace orv::library {

class SettleDetector {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // fingerprint defaults to DbFileFingerprint::Compute(path, ""), clock to the system's.
  SettleDetector(std::string db_path, std::function<void(bool forced)> on_settled, Duration settle, Duration longest,
                 std::function<std::string(const std::string&)> fingerprint = nullptr,
                 std::shared_ptr<base::Clock> clock = nullptr);
  ~SettleDetector();

  // One file event.
  void Poke();
  // Ends an open episode; no callback follows.
  void Stop();
  bool InEpisode() const;

 private:
  void Tick();

  const std::string db_path_;
  const std::function<void(bool)> on_settled_;
  const Duration settle_;
  const Duration longest_;
  const std::function<std::string(const std::string&)> fingerprint_;
  const std::shared_ptr<base::Clock> clock_;
  mutable std::mutex mu_;  // guards the episode state below and the timer's arming
  bool episode_ = false;
  bool stopped_ = false;
  std::optional<std::string> last_fingerprint_;
  std::chrono::steady_clock::time_point first_event_;
  OneShotTimer timer_;  // last: its thread reads the members above
};

class DbChangeWatcher {
 public:
  static constexpr std::chrono::milliseconds kDefaultSettle{120'000};
  static constexpr std::chrono::milliseconds kDefaultLongest{900'000};

  // Throws std::invalid_argument "databasePath is required" for a blank path, "onSettled" without a callback.
  DbChangeWatcher(std::string db_path, std::function<void(bool forced)> on_settled,
                  std::optional<SettleDetector::Duration> settle = std::nullopt,
                  std::optional<SettleDetector::Duration> longest = std::nullopt);
  ~DbChangeWatcher();
  DbChangeWatcher(const DbChangeWatcher&) = delete;
  DbChangeWatcher& operator=(const DbChangeWatcher&) = delete;

  // False without an error when the folder is missing; false with the error's text when watching failed.
  bool TryStart(std::string* error);
  void Dispose();

 private:
  void ReadEvents(std::stop_token stop);

  const std::string db_path_;
  std::string file_name_;
  SettleDetector detector_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends the reader
  std::jthread reader_;
};

}  // namespace orv::library
