#include "base/background_priority_scope.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace orv::base {
namespace {

pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
int Nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(Tid())); }
int IoClass() { return static_cast<int>(::syscall(SYS_ioprio_get, 1, Tid())) >> 13; }
constexpr int kIdle = 3;

// Every case runs on a thread of its own: an ordinary user cannot take a lowered priority back.
template <class F>
void OnFreshThread(F body) {
  std::thread t(body);
  t.join();
}

TEST(BackgroundPriorityScopeTest, OuterScopeLowersNestedScopesChangeNothing) {
  OnFreshThread([] {
    BackgroundPriorityScope outer;
    EXPECT_TRUE(outer.Applied());
    EXPECT_EQ(Nice(), 19);
    EXPECT_EQ(IoClass(), kIdle);
    {
      BackgroundPriorityScope inner;
      EXPECT_FALSE(inner.Applied());
      EXPECT_EQ(BackgroundPriorityScope::Depth(), 2);
    }
    EXPECT_EQ(Nice(), 19);
    EXPECT_EQ(IoClass(), kIdle);
    outer.Dispose();
    outer.Dispose();  // a second disposal does nothing
    EXPECT_EQ(BackgroundPriorityScope::Depth(), 0);
    EXPECT_NE(IoClass(), kIdle);  // the I/O class goes back without privilege
  });
}

TEST(BackgroundPriorityScopeTest, SuspendWithoutAScopeGivesNothing) {
  OnFreshThread([] {
    EXPECT_EQ(BackgroundPriorityScope::Suspend(), nullptr);
    const auto me = std::this_thread::get_id();
    std::thread::id ran_on;
    BackgroundPriorityScope::RunSuspended([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, me);
  });
}

TEST(BackgroundPriorityScopeTest, SuspendedWorkRunsAtNormalPriority) {
  OnFreshThread([] {
    const int nice_before = Nice();
    const int io_before = IoClass();
    if (nice_before >= 19) GTEST_SKIP() << "the test thread already runs at nice 19";
    BackgroundPriorityScope scope;
    {
      auto suspension = BackgroundPriorityScope::Suspend();
      ASSERT_NE(suspension, nullptr);
      EXPECT_TRUE(BackgroundPriorityScope::Suspended());
      EXPECT_EQ(BackgroundPriorityScope::Suspend(), nullptr);  // already suspended
      BackgroundPriorityScope during;                         // a scope inside a suspension changes nothing
      EXPECT_FALSE(during.Applied());
      int nice_inside = -100, io_inside = -1;
      bool nested_applied = true;
      suspension->Run([&] {
        BackgroundPriorityScope nested;  // nor does one inside the suspended work
        nested_applied = nested.Applied();
        nice_inside = Nice();
        io_inside = IoClass();
      });
      EXPECT_EQ(nice_inside, nice_before);
      EXPECT_EQ(io_inside, io_before);
      EXPECT_FALSE(nested_applied);
      EXPECT_THROW(suspension->Run([] { throw std::runtime_error("work failed"); }), std::runtime_error);
      EXPECT_EQ(Nice(), 19);  // the caller itself stays in background mode
    }
    EXPECT_FALSE(BackgroundPriorityScope::Suspended());
    int nice_again = -100;
    BackgroundPriorityScope::RunSuspended([&] { nice_again = Nice(); });
    EXPECT_EQ(nice_again, nice_before);
    EXPECT_EQ(IoClass(), kIdle);
  });
}

// The case the design exists for: an ordinary user, who cannot raise a lowered priority again. As root the check
// runs in a child process that gives up its privileges first.
TEST(BackgroundPriorityScopeTest, SuspendedWorkRunsAtNormalPriorityForAnOrdinaryUser) {
  auto check = [] {
    int failures = 0;
    std::thread([&] {
      const int nice_before = Nice();
      BackgroundPriorityScope scope;
      if (Nice() != 19) ++failures;
      if (::setpriority(PRIO_PROCESS, static_cast<id_t>(Tid()), nice_before) == 0) ++failures;  // really unprivileged
      int nice_inside = -100;
      BackgroundPriorityScope::RunSuspended([&] { nice_inside = Nice(); });
      if (nice_inside != nice_before) ++failures;
      scope.Dispose();
      if (IoClass() == kIdle) ++failures;
    }).join();
    return failures;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_raise = {0, 0};
    if (::setrlimit(RLIMIT_NICE, &no_raise) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orv::base
