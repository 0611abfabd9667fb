#include "service/owner_registry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/service_process.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

// A child process that sleeps until killed.
struct Child {
  pid_t pid;
  Child() : pid(fork()) {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Child() { Kill(); }
};

// A grace of 200 ms on a clock the test moves.
struct Timed {
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  OwnerTiming Timing() const { return OwnerTiming{50ms, 200ms, 300, clock}; }
  // Lets the grace of the attempt that just began pass.
  void PassTheGrace() {
    ASSERT_TRUE(clock->WaitForSleeper(clock->Now().time_since_epoch() + 200ms));
    clock->Advance(200ms);
  }
  // Whether a stop comes while the clock runs on for many graces (the check that none does).
  bool StopsWhileTimePasses(ApplicationLifetime& lifetime) {
    for (int i = 0; i < 80 && !lifetime.StopRequested(); ++i) {
      clock->Advance(50ms);
      std::this_thread::sleep_for(5ms);
    }
    return lifetime.StopRequested();
  }
};

TEST(OwnerRegistry, StartTimeIdentifiesALiveProcess) {
  EXPECT_TRUE(OwnerRegistry::StartTimeOf(getpid()));
  EXPECT_FALSE(OwnerRegistry::StartTimeOf(0));
  Child c;
  const auto start = OwnerRegistry::StartTimeOf(c.pid);
  EXPECT_TRUE(start);
  kill(c.pid, SIGKILL);
  // A zombie (exited, not reaped) is not running.
  EXPECT_TRUE(testing::Eventually([&] { return !OwnerRegistry::StartTimeOf(c.pid); }, "the child to end"));
}

TEST(OwnerRegistry, ExitedOwnerLeadsToAStopAfterTheGrace) {
  ApplicationLifetime lifetime;
  int update_checks = 0;
  Timed t;
  OwnerRegistry owners(lifetime, {}, [&] { ++update_checks; }, t.Timing());
  Child a;
  owners.Register(a.pid);
  EXPECT_EQ(owners.OwnerCount(), 1u);
  EXPECT_EQ(update_checks, 1);
  owners.PruneExited();
  EXPECT_EQ(owners.OwnerCount(), 1u);
  a.Kill();
  owners.PruneExited();
  EXPECT_EQ(owners.OwnerCount(), 0u);
  ASSERT_TRUE(t.clock->WaitForSleeper(200ms));  // the attempt waits for the grace
  EXPECT_FALSE(lifetime.StopRequested());       // not before it has passed
  t.clock->Advance(200ms);
  EXPECT_TRUE(lifetime.WaitForStop(testing::HangBound()));
}

TEST(OwnerRegistry, ARegistrationDuringTheGraceCancelsTheStop) {
  ApplicationLifetime lifetime;
  Timed t;
  OwnerRegistry owners(lifetime, {}, nullptr, t.Timing());
  Child a, b;
  owners.Register(a.pid);
  owners.Register(b.pid);
  owners.Release(a.pid);  // one left: no attempt
  owners.Release(b.pid);  // empty: an attempt starts
  owners.Register(a.pid);
  EXPECT_FALSE(t.StopsWhileTimePasses(lifetime));
}

TEST(OwnerRegistry, BusyJobDefersUntilItEnds) {
  ApplicationLifetime lifetime;
  std::atomic<bool> building{true};
  Timed t;
  OwnerRegistry owners(lifetime, {{"catalog index", [] { return false; }}, {"full-text index", [&] { return building.load(); }}},
                       nullptr, t.Timing());
  EXPECT_EQ(owners.BusyWith(), "full-text index");
  owners.Release(1);  // a release with no owners starts an attempt even without a registration
  EXPECT_FALSE(t.StopsWhileTimePasses(lifetime));
  building = false;
  EXPECT_EQ(owners.BusyWith(), std::nullopt);
  owners.PruneExited();  // never had an owner: console mode does not stop on a prune
  EXPECT_FALSE(t.StopsWhileTimePasses(lifetime));
  owners.Release(1);
  t.PassTheGrace();
  EXPECT_TRUE(lifetime.WaitForStop(testing::HangBound()));
}

TEST(OwnerRegistry, ProcessesThatDoNotRunAreNotRecorded) {
  ApplicationLifetime lifetime;
  Timed t;
  OwnerRegistry owners(lifetime, {}, nullptr, t.Timing());
  owners.Register(-5);
  owners.PruneExited();
  EXPECT_FALSE(t.StopsWhileTimePasses(lifetime));  // a non-positive id is no owner at all
  Child gone;
  const pid_t pid = gone.pid;
  gone.Kill();
  owners.Register(pid);  // not running: nothing recorded, but the registry has had an owner
  EXPECT_EQ(owners.OwnerCount(), 0u);
  owners.PruneExited();
  t.PassTheGrace();
  EXPECT_TRUE(lifetime.WaitForStop(testing::HangBound()));
}

TEST(OwnerWatcherEndToEnd, ADeadSpawningProcessStopsTheService) {
  Child gone;
  const pid_t pid = gone.pid;
  gone.Kill();
  testing::ServiceOptions o;
  o.executable = ORV_EXE_PATH;
  o.env["ORV_OWNER_PID"] = " " + std::to_string(pid) + " ";
  testing::ServiceProcess service(o);
  EXPECT_TRUE(service.WaitForOutput("Spawned by " + std::to_string(pid))) << service.Output();
  // The first prune after 5 s, then 10 s of grace.
  EXPECT_EQ(service.WaitForExit(), 0) << service.Output();
  EXPECT_NE(service.Output().find("Stopping: no owner process is running any more"), std::string::npos);
}

}  // namespace
}  // namespace orv::service
