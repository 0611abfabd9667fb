/*
 * Runs each piece of work on its own thread and keeps it listed until it is joined. The new thread
 * ends in Finish, which sets the done flag, wakes waiters and runs the stored callback. Stopping
 * is cooperative: work has to watch its token, because the destructor waits for it.
 */
#include "word/worker_threads.h"

#include "base/errors.h"
#include "base/thread_name.h"

namespace orv::word {

bool WorkerThreads::Worker::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool WorkerThreads::Worker::WaitDone(base::Clock& clock, std::chrono::steady_clock::time_point deadline,
                                     std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!done_ && !stop.stop_requested()) {
    if (clock.Now() >= deadline) break;
    cv_.wait_for(lock, stop, clock.WaitSlice(deadline), [this] { return done_; });
  }
  return done_;
}

bool WorkerThreads::Worker::WaitDone(std::stop_token stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [this] { return done_; });
  return done_;
}

bool WorkerThreads::Worker::WhenDone(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      when_done_ = std::move(f);
      return false;
    }
  }
  // Called without the lock, so f may use this worker's other methods without deadlock.
  f();
  return true;
}

void WorkerThreads::Worker::Finish() {
  std::function<void()> after;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    // Taken under the lock that sets done_, so a racing WhenDone either stores its callback in
    // time or runs it itself.
    after = std::move(when_done_);
  }
  cv_.notify_all();
  if (after) after();
}

std::shared_ptr<WorkerThreads::Worker> WorkerThreads::Start(const std::string& name,
                                                            std::function<void(std::stop_token)> work) {
  auto worker = std::make_shared<Worker>();
  std::vector<std::shared_ptr<Worker>> finished;
  std::lock_guard lock(mu_);
  if (closed_) throw base::ObjectDisposedError("Word: the service is stopping");
  // Threads whose work has ended are joined as new ones start.
  std::erase_if(workers_, [&](const std::shared_ptr<Worker>& w) {
    if (!w->Done()) return false;
    if (w->thread_.joinable()) w->thread_.join();
    return true;
  });
  worker->thread_ = std::thread([worker, name, work = std::move(work)] {
    base::SetThreadName(name);
    // An exception leaving a thread function would end the process; waiters see a throw as a
    // normal finish.
    try {
      work(worker->stop_.get_token());
    } catch (...) {
    }
    worker->Finish();
  });
  workers_.push_back(worker);
  return worker;
}

WorkerThreads::~WorkerThreads() {
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Joining from a local list leaves mu_ free, so a late Start throws instead of blocking.
    workers.swap(workers_);
  }
  // Every worker is told to stop before the first join, so they wind down together.
  for (auto& w : workers) w->RequestStop();
  for (auto& w : workers) {
    if (w->thread_.joinable()) w->thread_.join();
  }
}

}  // namespace orv::word
