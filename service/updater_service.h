#pragma once
// When the updater runs a pass on its own: only in service mode, first two minutes after start,
// then whenever an owner registers (a check request), and otherwise once the stamp "last-check.txt"
// of the last successful pass is 7 days old (tested every 6 hours).
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "service/host.h"
#include "service/updater.h"

namespace orv::service {

// The schedule's view of time; tests replace it.
using UpdateClock = base::Clock;
using SystemUpdateClock = base::SystemClock;

struct UpdaterServiceOptions {
  std::shared_ptr<UpdateClock> clock;  // the system's when empty
  std::optional<bool> service_mode;    // WindowsServiceMode::IsWindowsService() when empty
  base::LogCallback log;               // the host logger when empty
};

class UpdaterService : public BackgroundService {
 public:
  static constexpr std::chrono::minutes kFirstWait{2};
  static constexpr std::chrono::hours kRequestWait{6};
  static constexpr std::chrono::hours kStampAge{24 * 7};

  UpdaterService(std::shared_ptr<Updater> updater, UpdaterServiceOptions options = {});
  std::string Name() const override { return "updater"; }
  void Execute(std::stop_token stop) override;

  void RunPassAsync(std::stop_token stop);
  // True when no pass has succeeded for 7 days (stamp missing, unreadable, old, or later than now).
  bool IsDue() const;
  void WriteStamp() const;

  static std::filesystem::path StampPath();

 private:
  // Waits until the clock reaches the deadline or (when take_requests) a check request arrives;
  // true for a request. Returns false at once when stopped.
  bool Wait(std::chrono::steady_clock::duration d, bool take_requests, std::stop_token stop);
  void Log(base::LogLevel level, const std::string& text, const std::exception* error = nullptr) const;

  std::shared_ptr<Updater> updater_;
  UpdaterServiceOptions options_;
  base::Logger log_{"UpdaterService"};
};

}  // namespace orv::service
