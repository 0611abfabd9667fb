#pragma once
// The project's one view of time: schedules, time-outs and waits read it, so tests replace it and never sleep
// through minutes.
#include <chrono>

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

}  // namespace orv::base
