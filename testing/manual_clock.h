#pragma once
// A base::Clock that moves only when a test says so. Waits look at it every few milliseconds and report the
// deadline they wait for, so a test knows where a schedule stands. Header-only: any test may use it.
#include <chrono>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "testing/eventually.h"

namespace orv::testing {

class ManualClock : public base::Clock {
 public:
  ManualClock()
      : utc_(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(9)) {}
  std::chrono::system_clock::time_point UtcNow() const override {
    std::lock_guard lock(mu_);
    return utc_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset_);
  }
  std::chrono::steady_clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return std::chrono::steady_clock::time_point(offset_);
  }
  std::chrono::nanoseconds WaitSlice(std::chrono::steady_clock::time_point deadline) override {
    std::lock_guard lock(mu_);
    sleeping_until_ = deadline;
    sleepers_[std::this_thread::get_id()] = deadline;
    return std::chrono::milliseconds(2);
  }
  void Advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mu_);
    offset_ += d;
    sleeping_until_.reset();
    sleepers_.clear();
  }
  // Waits (for real, bounded only against a hang) until a wait reports the deadline `since_start` after the
  // clock's start.
  ::testing::AssertionResult WaitForSleeper(std::chrono::steady_clock::duration since_start) {
    return Eventually(
        [&] {
          std::lock_guard lock(mu_);
          return sleeping_until_ == std::chrono::steady_clock::time_point(since_start);
        },
        "a wait for the deadline " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count()) + " ms",
        std::chrono::milliseconds(2));
  }
  // Waits (for real, bounded only against a hang) until `count` threads wait for the deadline `since_start` after
  // the clock's start, each since the clock last moved: the way to know that several waits have begun.
  ::testing::AssertionResult WaitForSleepers(std::chrono::steady_clock::duration since_start, std::size_t count) {
    return Eventually(
        [&] {
          std::lock_guard lock(mu_);
          return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(), [&](const auto& s) {
                   return s.second == std::chrono::steady_clock::time_point(since_start);
                 })) >= count;
        },
        std::to_string(count) + " waits for the deadline " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count()) + " ms",
        std::chrono::milliseconds(2));
  }
  // The deadline the last wait reported, in whole minutes since the start, or "none".
  std::string Sleeper() const {
    std::lock_guard lock(mu_);
    if (!sleeping_until_) return "none";
    return std::to_string(
               std::chrono::duration_cast<std::chrono::minutes>(sleeping_until_->time_since_epoch()).count()) +
           " min";
  }

 private:
  mutable std::mutex mu_;  // guards every member
  std::chrono::system_clock::time_point utc_;
  std::chrono::steady_clock::duration offset_{0};
  std::optional<std::chrono::steady_clock::time_point> sleeping_until_;
  std::map<std::thread::id, std::chrono::steady_clock::time_point> sleepers_;  // since the clock last moved
};

}  // namespace orv::testing
