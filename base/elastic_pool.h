#pragma once
// A thread pool that grows when every thread is busy and shrinks after idle time, so that a
// long-running job (a stream that lasts as long as an index build) never delays a short one.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace orv::base {

class ElasticPool {
 public:
  explicit ElasticPool(std::string thread_name, std::chrono::seconds idle_exit = std::chrono::seconds(60));
  ~ElasticPool();  // waits for running jobs; jobs still queued are run first
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void Post(std::function<void()> job);
  // Waits until no job is queued or running.
  void WaitIdle();
  // Runs work(false) on the calling thread and work(true) on up to `helpers` threads of the pool beside it: a
  // helper that has not started by the time the caller's run returns does not run at all. Returns once every run
  // that started has returned (so the runs may use the caller's frame), then rethrows what a run threw. Work that
  // is shared out through a counter is thus done by whoever is there to do it.
  void RunWithHelpers(std::size_t helpers, const std::function<void(bool helper)>& work);

 private:
  void Worker();

  // A thread that has just finished a job looks for the next one a while before it sleeps (waking a thread costs
  // tens of microseconds on a virtual machine), counting pause rounds rather than reading the clock. The rounds
  // double after a look that found a job and halve after one that did not; a thread that slept after a fruitless
  // look and was woken for a job within kMaxSpin raises them to cover twice that wait. So a pool whose jobs come
  // back to back looks long enough to catch them, and one whose jobs come seldom barely looks; one thread looks at
  // a time, so under load no more than one core waits so. The clock is read only around such a sleep.
  static constexpr std::chrono::microseconds kMaxSpin{500};
  static constexpr std::uint32_t kMinSpinRounds = 32;

  const std::string thread_name_;
  const std::chrono::seconds idle_exit_;
  std::atomic<bool> queued_{false};  // set by a post that leaves its job to a spinning thread
  std::mutex mu_;  // guards every member below
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t spinning_ = 0;  // threads looking for work for a moment before they sleep (at most one)
  const std::uint32_t max_spin_rounds_;
  std::uint32_t spin_rounds_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace orv::base
