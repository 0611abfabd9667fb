#pragma once
// The front-end processes that keep the service alive. When the last owner has gone the registry
// asks the host to stop — after a grace period, and never while a long job runs.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "service/host.h"

namespace orv::service {

// A job that defers a stop while it runs ("full-text index", "catalog index", ...).
struct BusyJob {
  std::string name;
  std::function<bool()> busy;
};

struct OwnerTiming {
  std::chrono::milliseconds prune_interval{5000};
  std::chrono::milliseconds grace{10000};
  int idle_limit_seconds = 300;
  std::shared_ptr<base::Clock> clock;  // the grace's; default: the system's
};

class OwnerRegistry {
 public:
  // jobs are asked in order; request_update_check is called on every registration.
  OwnerRegistry(ApplicationLifetime& lifetime, std::vector<BusyJob> jobs, std::function<void()> request_update_check,
                OwnerTiming timing = {});
  ~OwnerRegistry();  // ends pending stop attempts
  OwnerRegistry(const OwnerRegistry&) = delete;
  OwnerRegistry& operator=(const OwnerRegistry&) = delete;

  void Register(std::int32_t pid);
  void Release(std::int32_t pid);
  void PruneExited();
  // The name of the first busy job, or nothing.
  std::optional<std::string> BusyWith() const;
  // Starts one delayed stop attempt and returns at once.
  void StopSoon(std::string reason);
  std::size_t OwnerCount() const;
  const OwnerTiming& Timing() const { return timing_; }

  // A process's start time (clock ticks since boot), or nothing when it does not run (or is a zombie).
  static std::optional<std::uint64_t> StartTimeOf(std::int32_t pid);

 private:
  void StopAttempt(const std::string& reason);

  ApplicationLifetime& lifetime_;
  const std::vector<BusyJob> jobs_;
  const std::function<void()> request_update_check_;
  const OwnerTiming timing_;
  const std::shared_ptr<base::Clock> clock_;
  base::Logger log_{"OwnerRegistry"};

  mutable std::mutex mu_;  // guards owners_, last_deferral_, pending_attempts_, closing_
  std::condition_variable cv_;
  std::map<std::int32_t, std::uint64_t> owners_;
  std::optional<std::string> last_deferral_;
  int pending_attempts_ = 0;
  bool closing_ = false;
  std::atomic<bool> ever_had_owner_{false};
};

// Registers ORV_OWNER_PID at start and prunes exited owners on every interval.
class OwnerWatcher : public BackgroundService {
 public:
  explicit OwnerWatcher(std::shared_ptr<OwnerRegistry> registry) : registry_(std::move(registry)) {}
  std::string Name() const override { return "owner-watch"; }
  void Execute(std::stop_token stop) override;

 private:
  std::shared_ptr<OwnerRegistry> registry_;
  base::Logger log_{"OwnerWatcher"};
};

}  // namespace orv::service
