#include "base/background_priority_scope.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace orv::base {
namespace {

constexpr int kBackgroundNice = 19;
constexpr int kIoprioWhoProcess = 1;  // IOPRIO_WHO_PROCESS: with a thread id, that thread only
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

struct ThreadPriorityState {
  int depth = 0;
  bool suspended = false;
  std::shared_ptr<BackgroundPriorityScope::Runner> runner;  // of the outermost scope
};

ThreadPriorityState& State() {
  thread_local ThreadPriorityState state;
  return state;
}

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool GetNice(int& nice) {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()));
  if (value == -1 && errno != 0) return false;
  nice = value;
  return true;
}

bool SetNice(int nice) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()), nice) == 0; }

bool GetIoPriority(int& value) {
  const long rc = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, ThreadId());
  if (rc < 0) return false;
  value = static_cast<int>(rc);
  return true;
}

bool SetIoPriority(int value) { return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, ThreadId(), value) == 0; }

}  // namespace

// A thread started at the caller's (normal) priority that runs suspended work, one piece at a time.
class BackgroundPriorityScope::Runner {
 public:
  Runner() : thread_([this] { Loop(); }) {}
  ~Runner() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Run(const std::function<void()>& work) {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return work_ == nullptr; });  // one caller at a time
    work_ = &work;
    done_ = false;
    error_ = nullptr;
    wake_.notify_all();
    wake_.wait(guard, [&] { return done_; });
    std::exception_ptr error = error_;
    work_ = nullptr;
    wake_.notify_all();
    if (error) std::rethrow_exception(error);
  }

 private:
  void Loop() {
    // The work stands for a suspended stretch of its caller: scopes inside it change nothing.
    State().depth = 1;
    State().suspended = true;
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return stop_ || (work_ != nullptr && !done_); });
      if (stop_) return;
      const std::function<void()>* work = work_;
      guard.unlock();
      std::exception_ptr error;
      try {
        (*work)();
      } catch (...) {
        error = std::current_exception();
      }
      guard.lock();
      error_ = error;
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex lock_;  // guards work_, done_, error_, stop_
  std::condition_variable wake_;
  const std::function<void()>* work_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts after the fields it reads
};

BackgroundPriorityScope::BackgroundPriorityScope() {
  ThreadPriorityState& state = State();
  const int before = state.depth++;
  if (before > 0 || state.suspended) return;
  applied_ = true;
  try {
    // Started before the priority drops, because a new thread inherits its creator's nice value.
    runner_ = std::make_shared<Runner>();
  } catch (...) {
    runner_ = nullptr;
  }
  state.runner = runner_;
  if (GetIoPriority(saved_io_priority_) && SetIoPriority(kIoprioClassIdle << kIoprioClassShift)) io_lowered_ = true;
  if (GetNice(saved_nice_) && saved_nice_ < kBackgroundNice && SetNice(kBackgroundNice)) nice_lowered_ = true;
}

BackgroundPriorityScope::~BackgroundPriorityScope() { Dispose(); }

void BackgroundPriorityScope::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  ThreadPriorityState& state = State();
  if (state.depth > 0) --state.depth;
  if (!applied_) return;
  // Going back from the idle I/O class needs no privilege; raising the nice value again does, and fails quietly
  // for an ordinary user.
  if (io_lowered_) SetIoPriority(saved_io_priority_);
  if (nice_lowered_) SetNice(saved_nice_);
  state.runner = nullptr;
  runner_ = nullptr;
}

int BackgroundPriorityScope::Depth() { return State().depth; }
bool BackgroundPriorityScope::Suspended() { return State().suspended; }

std::unique_ptr<BackgroundPriorityScope::Suspension> BackgroundPriorityScope::Suspend() {
  ThreadPriorityState& state = State();
  if (state.depth <= 0 || state.suspended || !state.runner) return nullptr;
  return std::make_unique<Suspension>(state.runner);
}

void BackgroundPriorityScope::RunSuspended(const std::function<void()>& work) {
  if (auto suspension = Suspend()) {
    suspension->Run(work);
  } else {
    work();
  }
}

BackgroundPriorityScope::Suspension::Suspension(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {
  State().suspended = true;
}

BackgroundPriorityScope::Suspension::~Suspension() { Dispose(); }

void BackgroundPriorityScope::Suspension::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  State().suspended = false;
}

void BackgroundPriorityScope::Suspension::Run(const std::function<void()>& work) {
  if (disposed_ || !runner_) throw std::logic_error("BackgroundPriorityScope: the suspension is over");
  runner_->Run(work);
}

}  // namespace orv::base
