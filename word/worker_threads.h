#pragma once
// Threads of work that may outlive the request that started them: each is registered here, owns its state
// through a shared pointer, and has a stop source of its own. Destroying the set stops every worker and joins it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace orv::word {

class WorkerThreads {
 public:
  class Worker {
   public:
    // True once the work has returned (or thrown).
    bool Done() const;
    // Waits until the work is done, `stop` fires, or `deadline` passes on the clock; true when done.
    bool WaitDone(base::Clock& clock, std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    bool WaitDone(std::stop_token stop);
    void RequestStop() { stop_.request_stop(); }
    // Runs `f` when the work ends, or at once when it has ended; returns whether it ran now.
    bool WhenDone(std::function<void()> f);

   private:
    friend class WorkerThreads;
    void Finish();
    std::stop_source stop_;
    mutable std::mutex mu_;  // guards done_ and when_done_
    std::condition_variable_any cv_;
    bool done_ = false;
    std::function<void()> when_done_;
    std::thread thread_;
  };

  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads();

  // Starts `work` on a thread named `name`; the work gets the worker's own stop token. Throws when the set is
  // being destroyed, or the thread cannot start.
  std::shared_ptr<Worker> Start(const std::string& name, std::function<void(std::stop_token)> work);

 private:
  std::mutex mu_;  // guards workers_ and closed_
  std::vector<std::shared_ptr<Worker>> workers_;
  bool closed_ = false;
};

}  // namespace orv::word
