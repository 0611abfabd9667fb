#pragma once
// Lets one line of a kind through per interval and counts those held back meanwhile, so that a flood of one event
// (a local process refused a thousand times a second) costs a line per interval instead of filling the log.
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"

namespace orv::base {

class LogThrottle {
 public:
  LogThrottle(Clock& clock, std::chrono::steady_clock::duration interval) : clock_(clock), interval_(interval) {}

  // The number of lines held back since the last one let through, when this one may be written; nullopt when it
  // is held back.
  std::optional<std::uint64_t> Allow() {
    std::lock_guard lock(mu_);
    const auto now = clock_.Now();
    if (last_ && now - *last_ < interval_) {
      ++held_back_;
      return std::nullopt;
    }
    last_ = now;
    const std::uint64_t held = held_back_;
    held_back_ = 0;
    return held;
  }

 private:
  Clock& clock_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex mu_;  // guards last_ and held_back_
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t held_back_ = 0;
};

// Writes the line when the throttle lets it through; when lines were held back since the last one, it says how many
// (" (N more since the last such line)").
template <class... Args>
void LogThrottled(LogThrottle& throttle, const Logger& log, LogLevel level, const std::exception* error,
                  std::string_view message_template, const Args&... args) {
  const auto held_back = throttle.Allow();
  if (!held_back) return;
  if (*held_back == 0) {
    if (error) return log.LogError(level, *error, message_template, args...);
    return log.Log(level, message_template, args...);
  }
  const std::string counted = std::string(message_template) + " ({HeldBack} more since the last such line)";
  if (error) return log.LogError(level, *error, counted, args..., fmt::arg("HeldBack", *held_back));
  log.Log(level, counted, args..., fmt::arg("HeldBack", *held_back));
}

}  // namespace orv::base
