#pragma once
// A thread pool that grows when every thread is busy and shrinks after idle time, so that a
// long-running job (a stream that lasts as long as an index build) never delays a short one. Idle
// threads sleep on a condition until a job comes; none of them looks for work meanwhile.
#include <condition_variable>
#include <cstddef>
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

  const std::string thread_name_;
  const std::chrono::seconds idle_exit_;
  std::mutex mu_;  // guards every member below
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace orv::base
