#pragma once
// The process-wide host: background services started in registration order, each on a thread of its
// own, and stopped in reverse order (stop token first, then a join); singletons it holds are released
// after the last service stopped, newest first. A stop has a time limit: a service that has not stopped
// by then is named in the log and the process ends, so nothing can keep a stopping process alive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"

namespace orv::service {

class BackgroundService {
 public:
  virtual ~BackgroundService() = default;
  virtual std::string Name() const = 0;
  // The service's long-running work; returns when the token is stopped (or its work is done).
  virtual void Execute(std::stop_token stop) = 0;
};

// Lets any component ask for the host's orderly stop, and tells the process's exit status.
class ApplicationLifetime {
 public:
  void RequestStop();
  // The same, with the reason logged ("Stopping: " + reason); only the first stop requested logs one.
  void RequestStop(std::string_view reason);
  // A failure to serve: the host stops and the process exits with status 1. The caller logs the failure.
  void RequestFailureStop();
  // 0 unless a failure stop was requested.
  int ExitCode() const { return exit_code_.load(); }
  bool StopRequested() const { return stop_requested_.load(); }
  // Stopped once a stop is requested: a request's cancellation follows it.
  std::stop_token StopToken() const { return stopping_.get_token(); }
  // Waits until a stop is requested or the timeout passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds timeout);
  // Asks for a stop after a delay, on a thread of its own (the answer to a request goes out first).
  void RequestStopAfter(std::chrono::milliseconds delay, std::string reason);

 private:
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> reason_logged_{false};
  std::atomic<int> exit_code_{0};
  std::stop_source stopping_;
  std::mutex mu_;  // guards the wait below
  std::condition_variable cv_;
};

// How long a host's stop may take, and what happens past it (tests replace the clock and the ending).
struct HostStopLimit {
  std::chrono::milliseconds limit{60'000};
  std::shared_ptr<base::Clock> clock;                      // nullptr: the system clock
  std::function<void(const std::string& service)> overrun;  // nullptr: end the process at once
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  ApplicationLifetime& Lifetime() { return lifetime_; }

  // Keeps a singleton alive for the host's life and returns it.
  template <class T>
  std::shared_ptr<T> Hold(std::shared_ptr<T> singleton) {
    singletons_.push_back(singleton);
    return singleton;
  }
  void AddService(std::unique_ptr<BackgroundService> service);
  // Runs when the stop begins, before the first service is stopped.
  void OnStopping(std::function<void()> hook) { stopping_hooks_.push_back(std::move(hook)); }
  void SetStopLimit(HostStopLimit limit) { stop_limit_ = std::move(limit); }

  // Starts every service, waits for a stop request (or SIGINT/SIGTERM when those are blocked by the
  // caller), stops the services in reverse order and releases the singletons.
  void Run();

 private:
  void StopServices();

  ApplicationLifetime lifetime_;
  base::Logger log_{"Host"};
  std::vector<std::shared_ptr<const void>> singletons_;
  std::vector<std::unique_ptr<BackgroundService>> services_;
  std::vector<std::function<void()>> stopping_hooks_;
  HostStopLimit stop_limit_;
  std::vector<std::jthread> threads_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every thread it creates later),
// so that Host::Run receives them; ignores SIGPIPE. Call first in main.
void PrepareProcessSignals();

}  // namespace orv::service
