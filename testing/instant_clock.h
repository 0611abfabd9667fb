#pragma once
// A base::Clock whose waits end at once: each wait moves the clock to its deadline and is remembered, so a test
// sees every delay a component asked for without spending it. Header-only: any test may use it.
#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace orv::testing {

class InstantClock : public base::Clock {
 public:
  std::chrono::system_clock::time_point UtcNow() const override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        now_.time_since_epoch()));
  }
  std::chrono::steady_clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::nanoseconds WaitSlice(std::chrono::steady_clock::time_point deadline) override {
    std::lock_guard lock(mu_);
    if (deadline > now_) {
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
      now_ = deadline;
    }
    return std::chrono::nanoseconds(0);
  }
  // The length of every wait so far, in order.
  std::vector<std::chrono::milliseconds> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;  // guards now_ and waits_
  std::chrono::steady_clock::time_point now_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace orv::testing
