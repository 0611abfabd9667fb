/*
 * Runs a callback once when a settable deadline passes, on a dedicated thread. Callers only change
 * the shared deadline under the mutex and notify; the loop sleeps, re-reads the deadline on each
 * wake and fires.
 */
#include "core/library/one_shot_timer.h"

#include "base/thread_name.h"

namespace orv::library {

OneShotTimer::OneShotTimer(std::function<void()> fire, std::string thread_name, std::shared_ptr<base::Clock> clock)
    : fire_(std::move(fire)), thread_name_(std::move(thread_name)),
      clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      thread_([this](std::stop_token stop) { Loop(stop); }) {}

OneShotTimer::~OneShotTimer() {
  // A pending deadline is dropped unfired, but a callback already running is waited for by the
  // join.
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OneShotTimer::Arm(std::chrono::steady_clock::duration delay) {
  {
    std::lock_guard lock(mu_);
    deadline_ = clock_->Now() + delay;
  }
  cv_.notify_all();
}

void OneShotTimer::Cancel() {
  {
    std::lock_guard lock(mu_);
    deadline_.reset();
  }
  cv_.notify_all();
}

bool OneShotTimer::Armed() const {
  std::lock_guard lock(mu_);
  return deadline_.has_value();
}

void OneShotTimer::Loop(std::stop_token stop) {
  if (!thread_name_.empty()) base::SetThreadName(thread_name_);
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!deadline_) {
      cv_.wait(lock, stop, [&] { return deadline_.has_value(); });
      continue;
    }
    // This copy lets the wait below notice a cancel or a re-arm to another time.
    const auto when = *deadline_;
    if (clock_->Now() < when) {
      // Wait a slice of real time, then look at the clock again (a test's clock may have moved).
      cv_.wait_for(lock, stop, clock_->WaitSlice(when), [&] { return !deadline_ || *deadline_ != when; });
      continue;
    }
    if (stop.stop_requested()) break;
    // Cleared before the callback, so an Arm made inside it survives; unlocked because Arm, Cancel
    // and Armed take this same non-recursive mutex.
    deadline_.reset();
    lock.unlock();
    try {
      fire_();
    } catch (...) {
      // The owner's callback reports its own failures; the timer stays usable.
    }
    lock.lock();
  }
}

}  // namespace orv::library
