#include "service/owner_registry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

OwnerTiming Fast() { return OwnerTiming{50ms, 200ms, 300}; }

TEST(OwnerRegistry, StartTimeIdentifiesALiveProcess) {
  EXPECT_TRUE(OwnerRegistry::StartTimeOf(getpid()));
  EXPECT_FALSE(OwnerRegistry::StartTimeOf(0));
  Child c;
  const auto start = OwnerRegistry::StartTimeOf(c.pid);
  EXPECT_TRUE(start);
  kill(c.pid, SIGKILL);
  // A zombie (exited, not reaped) is not running.
  for (int i = 0; i < 100 && OwnerRegistry::StartTimeOf(c.pid); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(OwnerRegistry::StartTimeOf(c.pid));
}

TEST(OwnerRegistry, ExitedOwnerLeadsToAStopAfterTheGrace) {
  ApplicationLifetime lifetime;
  int update_checks = 0;
  OwnerRegistry owners(lifetime, {}, [&] { ++update_checks; }, Fast());
  Child a;
  owners.Register(a.pid);
  EXPECT_EQ(owners.OwnerCount(), 1u);
  EXPECT_EQ(update_checks, 1);
  owners.PruneExited();
  EXPECT_EQ(owners.OwnerCount(), 1u);
  a.Kill();
  owners.PruneExited();
  EXPECT_EQ(owners.OwnerCount(), 0u);
  EXPECT_FALSE(lifetime.StopRequested());  // not before the grace period
  EXPECT_TRUE(lifetime.WaitForStop(2s));
}

TEST(OwnerRegistry, ARegistrationDuringTheGraceCancelsTheStop) {
  ApplicationLifetime lifetime;
  OwnerRegistry owners(lifetime, {}, nullptr, Fast());
  Child a, b;
  owners.Register(a.pid);
  owners.Register(b.pid);
  owners.Release(a.pid);  // one left: no attempt
  owners.Release(b.pid);  // empty: an attempt starts
  owners.Register(a.pid);
  EXPECT_FALSE(lifetime.WaitForStop(500ms));
}

TEST(OwnerRegistry, BusyJobDefersUntilItEnds) {
  ApplicationLifetime lifetime;
  std::atomic<bool> building{true};
  OwnerRegistry owners(lifetime, {{"catalog index", [] { return false; }}, {"full-text index", [&] { return building.load(); }}},
                       nullptr, Fast());
  EXPECT_EQ(owners.BusyWith(), "full-text index");
  owners.Release(1);  // a release with no owners starts an attempt even without a registration
  EXPECT_FALSE(lifetime.WaitForStop(400ms));
  building = false;
  EXPECT_EQ(owners.BusyWith(), std::nullopt);
  owners.PruneExited();  // never had an owner: console mode does not stop on a prune
  EXPECT_FALSE(lifetime.WaitForStop(400ms));
  owners.Release(1);
  EXPECT_TRUE(lifetime.WaitForStop(2s));
}

TEST(OwnerRegistry, ProcessesThatDoNotRunAreNotRecorded) {
  ApplicationLifetime lifetime;
  OwnerRegistry owners(lifetime, {}, nullptr, Fast());
  owners.Register(-5);
  owners.PruneExited();
  EXPECT_FALSE(lifetime.WaitForStop(400ms));  // a non-positive id is no owner at all
  Child gone;
  const pid_t pid = gone.pid;
  gone.Kill();
  owners.Register(pid);  // not running: nothing recorded, but the registry has had an owner
  EXPECT_EQ(owners.OwnerCount(), 0u);
  owners.PruneExited();
  EXPECT_TRUE(lifetime.WaitForStop(2s));
}

TEST(OwnerWatcherEndToEnd, ADeadSpawningProcessStopsTheService) {
  Child gone;
  const pid_t pid = gone.pid;
  gone.Kill();
  testing::ServiceOptions o;
  o.executable = ORV_EXE_PATH;
  o.env["ORV_OWNER_PID"] = " " + std::to_string(pid) + " ";
  testing::ServiceProcess service(o);
  EXPECT_TRUE(service.WaitForOutput("Spawned by " + std::to_string(pid), 5s)) << service.Output();
  // The first prune after 5 s, then 10 s of grace.
  EXPECT_EQ(service.WaitForExit(30s), 0) << service.Output();
  EXPECT_NE(service.Output().find("Stopping: no owner process is running any more"), std::string::npos);
}

}  // namespace
}  // namespace orv::service
