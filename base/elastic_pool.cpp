#include "base/elastic_pool.h"

#include <exception>
#include <memory>
#include <thread>

#include "base/thread_name.h"

namespace orv::base {

ElasticPool::ElasticPool(std::string thread_name, std::chrono::seconds idle_exit)
    : thread_name_(std::move(thread_name)), idle_exit_(idle_exit) {}

ElasticPool::~ElasticPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::Post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(job));
  // Idle threads count down only when they take the lock again, so two posts in a row may see the same thread: a
  // job gets a woken thread only while the queue holds no more jobs than there are idle threads.
  if (queue_.size() <= idle_) {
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
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = work_cv_.wait_for(lock, idle_exit_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long: this thread ends
      continue;
    }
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
