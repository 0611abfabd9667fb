#pragma once
// A one-shot timer on a thread of its own: Arm (re)sets the single deadline, the callback runs once
// when it passes, outside the timer's lock. Cancel never waits; the destructor stops the thread.
// The callback must not destroy its own timer. Deadlines are read off the given clock (the system's when
// none), so tests move time by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"

namespace orv::library {

class OneShotTimer {
 public:
  OneShotTimer(std::function<void()> fire, std::string thread_name, std::shared_ptr<base::Clock> clock = nullptr);
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void Arm(std::chrono::steady_clock::duration delay);
  void Cancel();
  bool Armed() const;

 private:
  void Loop(std::stop_token stop);

  const std::function<void()> fire_;
  const std::string thread_name_;
  const std::shared_ptr<base::Clock> clock_;
  mutable std::mutex mu_;  // guards deadline_
  std::condition_variable_any cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::jthread thread_;  // last: started after the members it reads
};

}  // namespace orv::library
