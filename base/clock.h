#pragma once
// The project's one view of time: schedules, time-outs and waits read it, so tests replace it and never sleep
// through minutes.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orv::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point UtcNow() const = 0;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // How long a wait for `deadline` may block before it looks at Now() again.
  virtual std::chrono::nanoseconds WaitSlice(std::chrono::steady_clock::time_point deadline) = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point UtcNow() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::nanoseconds WaitSlice(std::chrono::steady_clock::time_point deadline) override {
    return deadline - Now();
  }
};

// Waits until the clock has moved on by d; false when the token stopped first.
inline bool SleepFor(Clock& clock, std::chrono::steady_clock::duration d, std::stop_token stop) {
  const auto deadline = clock.Now() + d;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    if (clock.Now() >= deadline) return true;
    cv.wait_for(lock, stop, clock.WaitSlice(deadline), [] { return false; });
  }
  return false;
}

}  // namespace orv::base
