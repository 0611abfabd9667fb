#pragma once
// The process-wide host: background services started in registration order, each on a thread of its
// own, and stopped in reverse order (stop token first, then a join); singletons it holds are released
// after the last service stopped, newest first.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace orv::service {

class BackgroundService {
 public:
  virtual ~BackgroundService() = default;
  virtual std::string Name() const = 0;
  // The service's long-running work; returns when the token is stopped (or its work is done).
  virtual void Execute(std::stop_token stop) = 0;
};

// Lets any component ask for the host's orderly stop.
class ApplicationLifetime {
 public:
  void RequestStop();
  bool StopRequested() const { return stop_requested_.load(); }
  // Waits until a stop is requested or the timeout passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds timeout);
  // Asks for a stop after a delay, on a thread of its own (the answer to a request goes out first).
  void RequestStopAfter(std::chrono::milliseconds delay);

 private:
  std::atomic<bool> stop_requested_{false};
  std::mutex mu_;  // guards the wait below
  std::condition_variable cv_;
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

  // Starts every service, waits for a stop request (or SIGINT/SIGTERM when those are blocked by the
  // caller), stops the services in reverse order and releases the singletons.
  void Run();

 private:
  void StopServices();

  ApplicationLifetime lifetime_;
  base::Logger log_{"Host"};
  std::vector<std::shared_ptr<const void>> singletons_;
  std::vector<std::unique_ptr<BackgroundService>> services_;
  std::vector<std::jthread> threads_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every thread it creates later),
// so that Host::Run receives them; ignores SIGPIPE. Call first in main.
void PrepareProcessSignals();

}  // namespace orv::service
