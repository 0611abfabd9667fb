/*
 * Keeps the set of processes that need the service and asks the lifetime to stop once none is
 * left. Register and Release edit the set, PruneExited drops processes that have ended, and
 * OwnerWatcher runs that prune on a timer. An empty set can lead to StopSoon, whose detached
 * thread waits out the grace in StopAttempt and then checks again for owners and busy jobs. They
 * share the state under mu_, which is not held while jobs are asked or /proc is read.
 */
#include "service/owner_registry.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "service/idle_memory_trimmer.h"
#include "service/windows_service_mode.h"

namespace orv::service {

OwnerRegistry::OwnerRegistry(ApplicationLifetime& lifetime, std::vector<BusyJob> jobs,
                             std::function<void()> request_update_check, OwnerTiming timing)
    : lifetime_(lifetime), jobs_(std::move(jobs)), request_update_check_(std::move(request_update_check)),
      timing_(timing), clock_(timing.clock ? timing.clock : std::make_shared<base::SystemClock>()) {}

// The attempt threads are detached and use this object, so it waits here until the last has
// counted itself out. closing_ cuts their grace short and keeps StopSoon from starting more.
OwnerRegistry::~OwnerRegistry() {
  std::unique_lock lock(mu_);
  closing_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_attempts_ == 0; });
}

std::optional<std::uint64_t> OwnerRegistry::StartTimeOf(std::int32_t pid) {
  if (pid < 1) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields are counted after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it: of "7 (a) b) S 1" the text from "S" on is left.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;  // exited, not yet reaped
  // state is field 3; starttime is field 22.
  for (int i = 4; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), start).ec != std::errc()) return std::nullopt;
  return start;
}

void OwnerRegistry::Register(std::int32_t pid) {
  if (pid < 1) return;
  // Set before the process is looked up: an owner that has already exited is not recorded, yet the
  // next prune can then start a stop.
  ever_had_owner_.store(true);
  const auto start = StartTimeOf(pid);
  if (!start) return;
  std::size_t count;
  {
    std::lock_guard lock(mu_);
    owners_[pid] = *start;
    last_deferral_.reset();
    count = owners_.size();
  }
  log_.Info("Owner {Pid} registered ({Count} owner(s))", fmt::arg("Pid", pid), fmt::arg("Count", count));
  if (request_update_check_) request_update_check_();
}

void OwnerRegistry::Release(std::int32_t pid) {
  std::size_t count;
  {
    std::lock_guard lock(mu_);
    owners_.erase(pid);
    count = owners_.size();
  }
  log_.Info("Owner {Pid} released ({Count} owner(s) left)", fmt::arg("Pid", pid), fmt::arg("Count", count));
  if (count == 0) StopSoon("the last owner released it");
}

void OwnerRegistry::PruneExited() {
  std::map<std::int32_t, std::uint64_t> snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot = owners_;
  }
  for (const auto& [pid, start] : snapshot) {
    const auto now = StartTimeOf(pid);
    if (now && *now == start) continue;
    {
      std::lock_guard lock(mu_);
      auto it = owners_.find(pid);
      // The id may have been registered again since the snapshot; an entry with another start time
      // belongs to a newer process and stays.
      if (it != owners_.end() && it->second == start) owners_.erase(it);
    }
    log_.Info("Owner {Pid} has exited", fmt::arg("Pid", pid));
  }
  if (OwnerCount() != 0) return;
  // Once there has been an owner, each prune that finds none starts another attempt, so a stop
  // deferred by a busy job is tried again.
  if (ever_had_owner_.load()) {
    StopSoon("no owner process is running any more");
  } else if (WindowsServiceMode::IsWindowsService() &&
             IdleMemoryTrimmer::SecondsSinceActivity() >= timing_.idle_limit_seconds) {
    StopSoon("no program has used it for " + std::to_string(timing_.idle_limit_seconds / 60) + " minutes");
  }
}

std::size_t OwnerRegistry::OwnerCount() const {
  std::lock_guard lock(mu_);
  return owners_.size();
}

std::optional<std::string> OwnerRegistry::BusyWith() const {
  for (const auto& job : jobs_) {
    if (job.busy && job.busy()) return job.name;
  }
  return std::nullopt;
}

void OwnerRegistry::StopSoon(std::string reason) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    ++pending_attempts_;
  }
  std::thread([this, reason = std::move(reason)] {
    try {
      StopAttempt(reason);
    } catch (const std::exception& e) {
      log_.LogError(base::LogLevel::Warning, e, "Stop attempt failed");
    }
    // Notifying under the lock keeps the destructor from returning, and cv_ from going away,
    // before the notification is done.
    std::lock_guard lock(mu_);
    --pending_attempts_;
    cv_.notify_all();
  }).detach();
}

void OwnerRegistry::StopAttempt(const std::string& reason) {
  {
    std::unique_lock lock(mu_);
    const auto deadline = clock_->Now() + timing_.grace;
    while (!closing_ && clock_->Now() < deadline) cv_.wait_for(lock, clock_->WaitSlice(deadline));
    if (closing_) return;
    if (!owners_.empty()) return;  // an owner registered meanwhile
  }
  if (auto busy = BusyWith()) {
    bool changed;
    {
      std::lock_guard lock(mu_);
      // Prunes repeat the attempt, so a deferral is logged only when the job differs from the last
      // one; a recorded registration resets this.
      changed = last_deferral_ != busy;
      last_deferral_ = busy;
    }
    if (changed) log_.Info("Stop deferred: {Busy} is running", fmt::arg("Busy", *busy));
    return;
  }
  log_.Info("Stopping: {Why}", fmt::arg("Why", reason));
  lifetime_.RequestStop();
}

void OwnerWatcher::Execute(std::stop_token stop) {
  if (auto env = base::GetEnv("ORV_OWNER_PID")) {
    std::int64_t pid = 0;
    std::istringstream in(*env);
    // Blanks around the number are accepted, so " 42 " registers 42, while "42x", 0 and values
    // beyond int32 are ignored.
    if (in >> pid && (in >> std::ws).eof() && pid > 0 && pid <= INT32_MAX) {
      registry_->Register(static_cast<std::int32_t>(pid));
      log_.Info("Spawned by {Pid}; stopping when no owner is left", fmt::arg("Pid", pid));
    }
  }
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, registry_->Timing().prune_interval, [] { return false; });
    if (stop.stop_requested()) return;
    lock.unlock();
    registry_->PruneExited();
  }
}

}  // namespace orv::service
