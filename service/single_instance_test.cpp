#include "service/single_instance.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "schema/msgpack.h"
#include "schema/rpc_envelope.h"
#include "service/windows_service_mode.h"

namespace orv::service {
namespace {

bool EnterOwnNetwork() { return geteuid() == 0 && unshare(CLONE_NEWNET) == 0; }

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
