#include "base/elastic_pool.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "base/thread_name.h"

namespace orv::base {

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// What one round of the look for work takes on this machine, measured once (the fastest of a few tries, so that a
// try the scheduler interrupted does not count).
double NanosecondsPerRound() {
  static const double ns = [] {
    constexpr int kRounds = 4000;
    std::atomic<bool> flag{false};
    double best = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      for (int round = 0; round < kRounds && !flag.load(std::memory_order_acquire); ++round) Pause();
      best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    return std::max(1.0, best / kRounds);
  }();
  return ns;
}

}  // namespace

ElasticPool::ElasticPool(std::string thread_name, std::chrono::seconds idle_exit)
    : thread_name_(std::move(thread_name)),
      idle_exit_(idle_exit),
      max_spin_rounds_(static_cast<std::uint32_t>(
          std::max(static_cast<double>(kMinSpinRounds),
                   std::chrono::duration<double, std::nano>(kMaxSpin).count() / NanosecondsPerRound()))),
      spin_rounds_(max_spin_rounds_) {}

ElasticPool::~ElasticPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::Post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(job));
  // Spinning and idle threads count down only when they take the lock again, so two posts in a row may see the same
  // thread: a job is left to a spinning thread, or gets a woken one, only while the queue holds no more jobs than
  // there are such threads.
  if (queue_.size() <= spinning_) {
    queued_.store(true, std::memory_order_release);  // a spinning thread takes it without being woken
    return;
  }
  if (queue_.size() <= spinning_ + idle_) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { Worker(); }).detach();
}

void ElasticPool::WaitIdle() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void ElasticPool::RunWithHelpers(std::size_t helpers, const std::function<void(bool helper)>& work) {
  // A helper that gets a thread only after the caller's own run has returned finds the gate closed and does
  // nothing, so on a busy machine the caller never waits for a thread that has not started.
  struct Gate {
    std::mutex mu;
    std::condition_variable idle;
    bool closed = false;
    std::size_t active = 0;
    std::exception_ptr failure;  // the first helper run that threw
  };
  const auto gate = std::make_shared<Gate>();
  for (std::size_t i = 0; i < helpers; ++i) {
    Post([gate, &work] {
      {
        std::lock_guard lock(gate->mu);
        if (gate->closed) return;
        ++gate->active;
      }
      std::exception_ptr error;
      try {
        work(true);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(gate->mu);
      if (error && !gate->failure) gate->failure = error;
      if (--gate->active == 0) gate->idle.notify_all();
    });
  }
  std::exception_ptr own;
  try {
    work(false);
  } catch (...) {
    own = std::current_exception();
  }
  std::unique_lock lock(gate->mu);
  gate->closed = true;
  gate->idle.wait(lock, [&] { return gate->active == 0; });
  if (own) std::rethrow_exception(own);
  if (gate->failure) std::rethrow_exception(gate->failure);
}

void ElasticPool::Worker() {
  SetThreadName(thread_name_);
  std::unique_lock lock(mu_);
  bool spin = false;         // after a job, before sleeping
  bool time_sleep = false;   // the look before this sleep found nothing
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      if (spin && spinning_ == 0) {
        // Requests come in bursts: a thread that looks for work a little while before it sleeps takes the next
        // one without the wake-up.
        spin = false;
        ++spinning_;
        queued_.store(false, std::memory_order_relaxed);
        const std::uint32_t rounds = spin_rounds_;
        lock.unlock();
        for (std::uint32_t round = 0; round < rounds && !queued_.load(std::memory_order_acquire); ++round) Pause();
        lock.lock();
        --spinning_;
        const bool found = !queue_.empty();
        spin_rounds_ = found ? std::min(max_spin_rounds_, rounds * 2) : std::max(kMinSpinRounds, rounds / 2);
        time_sleep = !found;
        continue;
      }
      spin = false;
      ++idle_;
      const auto slept = time_sleep ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      bool woke = work_cv_.wait_for(lock, idle_exit_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long: this thread ends
      if (time_sleep && !queue_.empty()) {
        // A job soon after a look that gave up: a longer look would have caught it.
        const auto waited = std::chrono::steady_clock::now() - slept;
        if (waited < kMaxSpin) {
          const double wanted =
              2 * std::chrono::duration<double, std::nano>(waited).count() / NanosecondsPerRound();
          spin_rounds_ = std::max(spin_rounds_, static_cast<std::uint32_t>(
                                                    std::min(wanted, static_cast<double>(max_spin_rounds_))));
        }
      }
      time_sleep = false;
      continue;
    }
    time_sleep = false;
    spin = true;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs handle their own errors; one that escapes must not end the process.
    }
    job = nullptr;
    lock.lock();
    --running_;
    done_cv_.notify_all();
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace orv::base
