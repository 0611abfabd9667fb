#include "service/single_instance.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "schema/msgpack.h"
#include "schema/rpc_envelope.h"
#include "service/windows_service_mode.h"
#include "testing/manual_clock.h"
#include "testing/own_network.h"

namespace orv::service {
namespace {

using testing::EnterOwnNetwork;

class StateRunner : public platform::ServiceCommandRunner {
 public:
  std::string show;  // what "systemctl show" prints; empty: systemctl fails
  int start_exit = 0;
  std::vector<std::vector<std::string>> calls;
  platform::ServiceCommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    calls.push_back(argv);
    if (argv[1] == "show") return show.empty() ? platform::ServiceCommandResult{true, 1, "", "no systemd"}
                                               : platform::ServiceCommandResult{true, 0, show, ""};
    return {true, start_exit, "", ""};
  }
};

TEST(SingleInstance, ShutdownFrameIsTheThirteenByteRequest) {
  const Bytes& frame = SingleInstanceInstalledServiceWins::BuildShutdownFrame();
  EXPECT_EQ(frame, (Bytes{0x81, 0xA2, 'O', 'p', 0xA8, 's', 'h', 'u', 't', 'd', 'o', 'w', 'n'}));
  const auto request = schema::MsgPack::De<schema::RpcRequest>(frame);
  EXPECT_EQ(request.Op, "shutdown");
  EXPECT_FALSE(request.Args);
}

TEST(SingleInstance, ConsoleAdmissionAsksTheServiceManagerOnlyForTheDefaultPipe) {
  if (!EnterOwnNetwork()) GTEST_SKIP() << "needs root (a network namespace of its own)";
  unsetenv("ORV_PIPE_NAME");
  struct Case {
    std::string show;
    int start_exit;
    std::string reason;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\n", 0, "the installed service OrvanelSvc is running"},
      {"LoadState=loaded\nActiveState=inactive\n", 0,
       "the installed service OrvanelSvc is registered; started it instead"},
      // Stopped, but the start is refused: the mutex decides (held by "another copy" here).
      {"LoadState=loaded\nActiveState=failed\n", 4, "another copy already serves the pipe"},
      {"LoadState=not-found\nActiveState=inactive\n", 0, "another copy already serves the pipe"},
      {"", 0, "another copy already serves the pipe"},
  };
  platform::GlobalMutex other_copy(SingleInstanceInstalledServiceWins::ConsoleMutexName());
  ASSERT_TRUE(other_copy.Acquired());
  for (const auto& c : cases) {
    auto runner = std::make_shared<StateRunner>();
    runner->show = c.show;
    runner->start_exit = c.start_exit;
    platform::ServiceManager manager("OrvanelSvc", {}, runner);
    std::string reason = "stale";
    EXPECT_FALSE(SingleInstanceInstalledServiceWins::ConsoleMayRun(manager, reason)) << c.show;
    EXPECT_EQ(reason, c.reason) << c.show;
  }

  auto runner = std::make_shared<StateRunner>();
  runner->show = "LoadState=loaded\nActiveState=active\n";
  platform::ServiceManager manager("OrvanelSvc", {}, runner);
  for (const char* name : {"Orvanel.extra", " ", "orvanel"}) {
    setenv("ORV_PIPE_NAME", name, 1);
    std::string reason = "stale";
    EXPECT_TRUE(SingleInstanceInstalledServiceWins::ConsoleMayRun(manager, reason)) << name;
    EXPECT_EQ(reason, "");
  }
  unsetenv("ORV_PIPE_NAME");
  EXPECT_TRUE(runner->calls.empty());
}

TEST(SingleInstance, ProductPipesAndTheirServers) {
  if (!EnterOwnNetwork()) GTEST_SKIP() << "needs root (a network namespace of its own)";
  using Pipe = SingleInstanceInstalledServiceWins::ProductPipe;
  const std::string nul(1, '\0');
  // The installed service's names, console copies' names of two users, and names that are no product pipe.
  const std::vector<std::string> addresses = {
      platform::ServicePipeAddress("Orvanel"),        platform::UserPipeAddress("Orvanel", 1000),
      platform::UserPipeAddress("Orvanel.extra", 0),  platform::ServicePipeAddress("Orvanelx"),
      platform::ServicePipeAddress("orvanel"),        platform::UserPipeAddress("other", 0),
      nul + "orvanel-pipe-/Orvanel",                  nul + "orvanel-pipe-12x/Orvanel",
      nul + "orvanel-pipes/Orvanel"};
  std::vector<int> fds;
  for (const auto& address : addresses) {
    fds.push_back(platform::BindAbstractListener(address, 4));
    ASSERT_GE(fds.back(), 0) << platform::ShownAddress(address);
  }
  auto pipes = SingleInstanceInstalledServiceWins::ProductPipes();
  std::sort(pipes.begin(), pipes.end(), [](const Pipe& a, const Pipe& b) { return a.address < b.address; });
  EXPECT_EQ(pipes, (std::vector<Pipe>{{"Orvanel.extra", addresses[2]}, {"Orvanel", addresses[1]},
                                      {"Orvanel", addresses[0]}}));
  auto names = SingleInstanceInstalledServiceWins::PipeNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Orvanel", "Orvanel.extra"}));
  // This process serves the default pipe: it is not sent the shutdown frame.
  EXPECT_EQ(SingleInstanceInstalledServiceWins::ServerProcessOf(addresses[0], true), getpid());
  EXPECT_EQ(SingleInstanceInstalledServiceWins::ServerProcessOf(platform::ServicePipeAddress("Orvanel.gone"), false), 0);
  for (int fd : fds) close(fd);
  EXPECT_TRUE(SingleInstanceInstalledServiceWins::PipeNames().empty());
}

// Service mode is root started by the manager for the unit: every orphan has the manager as its parent, so a user's
// "setsid -f orvanel" claimed the machine-wide name.
TEST(WindowsServiceMode, OnlyRootStartedForTheUnitIsTheService) {
  const std::string unit_group = "0::/system.slice/OrvanelSvc.service\n";
  using Evidence = WindowsServiceMode::Evidence;
  const Evidence service{0, 0, "4a1c0f0e9d2b4c7f8e6a5b3c2d1e0f9a", unit_group, true};
  EXPECT_TRUE(WindowsServiceMode::IsServiceProcess(service));
  struct Case {
    const char* what;
    Evidence evidence;
  } refused[] = {
      {"a user's orphan", {1000, 1000, std::nullopt, "0::/user.slice/user-1000.slice/session-2.scope\n", true}},
      {"a user's process with the variables copied", {1000, 1000, "4a1c", unit_group, true}},
      {"root's orphan", {0, 0, std::nullopt, "0::/user.slice/user-0.slice/session-3.scope\n", true}},
      {"root with an invocation id of another unit", {0, 0, "4a1c", "0::/system.slice/other.service\n", true}},
      {"root without an invocation id", {0, 0, std::nullopt, unit_group, true}},
      {"root with an empty invocation id", {0, 0, "", unit_group, true}},
      {"set-uid root", {1000, 0, "4a1c", unit_group, true}},
      {"not the manager's child", {0, 0, "4a1c", unit_group, false}},
      {"a unit whose name only ends so", {0, 0, "4a1c", "0::/system.slice/XOrvanelSvc.service\n", true}},
  };
  for (const auto& c : refused) EXPECT_FALSE(WindowsServiceMode::IsServiceProcess(c.evidence)) << c.what;
  // On a hybrid hierarchy the manager's own line names the unit.
  EXPECT_TRUE(WindowsServiceMode::InUnitControlGroup("12:pids:/\n1:name=systemd:/system.slice/OrvanelSvc.service\n0::/\n"));
  EXPECT_FALSE(WindowsServiceMode::InUnitControlGroup(""));
  EXPECT_FALSE(WindowsServiceMode::InUnitControlGroup("OrvanelSvc.service"));
  // The refusal of a desktop-only operation names the service as it is here.
  EXPECT_EQ(WindowsServiceMode::DesktopOnlyOpError("pickFolder"),
            "'pickFolder' needs the user's desktop and is not available from the installed service; the host "
            "application does it.");
}

// The search of the product's pipes ends within one bound however many names never answer (ten such names of one
// user delayed the service's start 2 s each), and asks only the servers of the user it is for.
TEST(SingleInstance, TheSearchOfThePipesIsBoundedAsAWhole) {
  if (!EnterOwnNetwork()) GTEST_SKIP() << "needs root (a network namespace of its own)";
  std::vector<SingleInstanceInstalledServiceWins::ProductPipe> pipes;
  for (int i = 0; i < 10; ++i) {
    pipes.push_back({"Orvanel", platform::UserPipeAddress("Orvanel", 0) + "-never-answers-" + std::to_string(i)});
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server = fork();
  if (server == 0) {
    // Listens on all ten and never accepts: each takes the shutdown request into its queue and never answers.
    bool bound = true;
    for (const auto& p : pipes) bound = platform::BindAbstractListener(p.address, 4) >= 0 && bound;
    (void)!write(ready[1], bound ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char bound = 0;
  ASSERT_EQ(read(ready[0], &bound, 1), 1);
  ASSERT_EQ(bound, 'y');
  testing::ManualClock clock;
  std::vector<pid_t> found;
  std::thread asking([&] { found = SingleInstanceInstalledServiceWins::ServerProcesses(pipes, geteuid(), &clock); });
  // One deadline for all ten: had they been asked one after the other, the first wait would end at 2 s, the next
  // at 4 s and so on.
  EXPECT_TRUE(clock.WaitForSleeper(SingleInstanceInstalledServiceWins::kPipeSearchTime));
  clock.Advance(SingleInstanceInstalledServiceWins::kPipeSearchTime);
  asking.join();
  EXPECT_EQ(found, std::vector<pid_t>(10, server));
  // A server of another uid than the one asked for is neither asked nor counted.
  EXPECT_EQ(SingleInstanceInstalledServiceWins::ServerProcesses(pipes, 65534, &clock), std::vector<pid_t>(10, 0));
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(WindowsServiceMode, TheParentMustBeARootProcessNamedSystemd) {
  EXPECT_FALSE(WindowsServiceMode::ParentIsServiceManager(getpid()));
  EXPECT_FALSE(WindowsServiceMode::ParentIsServiceManager(0));
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for the manager";
  struct Case {
    const char* name;
    bool as_root;
    bool manager;
  } cases[] = {{"systemd", true, true}, {"SystemD", true, true}, {"systemd", false, false}, {"systemd-x", true, false}};
  for (const auto& c : cases) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, c.name, 0, 0, 0);
      if (!c.as_root && setresuid(65534, 65534, 65534) != 0) _exit(1);
      pause();
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && platform::ProcessNameOf(pid) != c.name; ++i) usleep(2000);
    if (!c.as_root) {
      for (int i = 0; i < 500 && platform::ProcessUidsOf(pid)->real == 0; ++i) usleep(2000);
    }
    EXPECT_EQ(WindowsServiceMode::ParentIsServiceManager(pid), c.manager) << c.name << " " << c.as_root;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace orv::service
