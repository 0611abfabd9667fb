#pragma once
// Runs a build thread at background priority (nice 19 and the idle I/O class) for the life of the outermost scope
// of that thread; nested scopes change nothing. An unprivileged thread cannot raise its priority again, so a
// Suspension runs its work on a helper thread that the outermost scope started before lowering its own priority,
// and the caller waits for it.
#include <functional>
#include <memory>

namespace orv::base {

class BackgroundPriorityScope {
 public:
  class Suspension;

  // Enters the scope on the calling thread; it must be disposed on the same thread.
  BackgroundPriorityScope();
  ~BackgroundPriorityScope();
  BackgroundPriorityScope(const BackgroundPriorityScope&) = delete;
  BackgroundPriorityScope& operator=(const BackgroundPriorityScope&) = delete;
  void Dispose();

  // Lifts background mode for work run through the returned object, or nothing when the calling thread has no
  // active scope or is already suspended (the caller then just runs its work).
  static std::unique_ptr<Suspension> Suspend();

  // Runs the work at normal priority when the calling thread is in background mode, else right here.
  static void RunSuspended(const std::function<void()>& work);

  // Whether this scope changed the thread (it was the outermost one and not inside a suspension).
  bool Applied() const { return applied_; }

  // The current thread's nesting depth and suspension flag (for diagnostics and tests).
  static int Depth();
  static bool Suspended();

  class Runner;

 private:
  bool applied_ = false;
  bool nice_lowered_ = false;
  bool io_lowered_ = false;
  bool disposed_ = false;
  int saved_nice_ = 0;
  int saved_io_priority_ = 0;
  std::shared_ptr<Runner> runner_;
};

class BackgroundPriorityScope::Suspension {
 public:
  explicit Suspension(std::shared_ptr<Runner> runner);
  ~Suspension();
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;

  // Runs the work on the normal-priority helper thread and waits; its exception reaches the caller.
  void Run(const std::function<void()>& work);
  void Dispose();

 private:
  std::shared_ptr<Runner> runner_;
  bool disposed_ = false;
};

}  // namespace orv::base
