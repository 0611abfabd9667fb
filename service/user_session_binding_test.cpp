// The binding's listen, first-frame and hand-over rules, with the user switch and the data host
// replaced (the privilege drop itself is tested end to end and in platform/).
#include "service/user_session_binding.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "schema/host_records.h"
#include "service/frame_protocol.h"
#include "service/host_ops.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using schema::MsgPack;
using testing::RpcClient;

struct Probe {
  std::atomic<int> binds{0};
  std::atomic<int> builds{0};
  std::atomic<pid_t> bound_pid{0};
  std::atomic<bool> fail_bind{false};
  std::atomic<int> handed_over{0};  // connections the binding handed to the data host besides its listener
};

// The service's socket file goes to a folder of the test's (root's, 0755, when the test runs as root).
const std::filesystem::path& RuntimeFolder() {
  static const testing::TempDir temp;
  static const std::filesystem::path folder = [] {
    const auto f = temp.path() / "run";
    std::filesystem::create_directory(f);
    std::filesystem::permissions(f, std::filesystem::perms(0755));
    return f;
  }();
  return folder;
}

// A data host with no services: the first answer comes from its dispatcher alone.
UserSessionBindingOptions Options(Probe& probe, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  UserSessionBindingOptions o;
  o.first_client_wait = wait;
  o.runtime_folder = RuntimeFolder();
  o.bind = [&probe](const platform::PeerCredentials& client) {
    ++probe.binds;
    probe.bound_pid = client.pid;
    if (probe.fail_bind) throw std::runtime_error("no such user");
    return BoundUser{"tester", "/home/tester/.config", client.uid};
  };
  o.build = [&probe](const BoundUser&, PipeHandOver hand_over) {
    ++probe.builds;
    // No pipe server here: the listeners (with hand_over) and the other clients' connections are let go.
    probe.handed_over = static_cast<int>(hand_over.connections.size());
    for (const auto& c : hand_over.connections) close(c.fd);
    BuiltDataHost built;
    built.host = std::make_unique<Host>();
    auto ops = std::make_shared<OperationTable>();
    RegisterHostOps(*ops, built.host->Lifetime());
    ops->Stream<schema::PongResult, schema::PongResult>(
        "countToThree", [](const schema::PongResult&, const std::function<void(const schema::PongResult&)>& emit,
                           std::stop_token) {
          for (int i = 0; i < 3; ++i) emit(schema::PongResult{});
        });
    built.dispatcher = std::make_shared<const Dispatcher>(ops);
    return built;
  };
  o.started = [] {};
  return o;
}

// The binding's own socket: the installed service's name, here served by the test's process.
RpcClient Client(const std::string& pipe) { return RpcClient::AtAddress(platform::ServicePipeAddress(pipe)); }
int Connect(const std::string& pipe) { return platform::ConnectToPipeAddress(platform::ServicePipeAddress(pipe), nullptr); }

class BindingRun {
 public:
  explicit BindingRun(UserSessionBindingOptions options) : pipe_(testing::ServiceProcess::UniquePipeName()) {
    setenv("ORV_PIPE_NAME", pipe_.c_str(), 1);
    binding_ = std::make_unique<UserSessionBinding>(lifetime_, std::move(options));
    thread_ = std::jthread([this](std::stop_token stop) {
      binding_->Execute(stop);
      done_ = true;
    });
    Client(pipe_).WaitUntilListening();  // an empty connection, too
  }
  ~BindingRun() {
    thread_.request_stop();
    thread_.join();
    unsetenv("ORV_PIPE_NAME");
  }
  const std::string& Pipe() const { return pipe_; }
  ApplicationLifetime& Lifetime() { return lifetime_; }
  ::testing::AssertionResult WaitDone() {
    return testing::Eventually([this] { return done_.load(); }, "the binding's end", std::chrono::milliseconds(10));
  }
  void Stop() { thread_.request_stop(); }

 private:
  std::string pipe_;
  ApplicationLifetime lifetime_;
  std::unique_ptr<UserSessionBinding> binding_;
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

TEST(UserSessionBinding, EmptyConnectionsDoNotBindAndTheFirstRequestIsAnsweredOnItsConnection) {
  Probe probe;
  BindingRun run(Options(probe));
  // Connected and left without a frame (also the listening check above): still unbound.
  close(Connect(run.Pipe()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.binds, 0);

  // A second request on the binding connection finds it closed after the first answer.
  schema::Bytes two;
  for (int i = 0; i < 2; ++i) {
    const auto req = RpcClient::Request("ping", std::nullopt);
    const auto header = FrameProtocol::Header(req.size());
    two.insert(two.end(), header.begin(), header.end());
    two.insert(two.end(), req.begin(), req.end());
  }
  const auto frames = Client(run.Pipe()).Exchange(two, /*frame=*/false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(RpcClient::ResultOf<schema::PongResult>(MsgPack::De<schema::RpcEnvelope>(frames[0])).Pong);
  EXPECT_EQ(probe.binds, 1);
  EXPECT_EQ(probe.builds, 1);
  EXPECT_EQ(probe.bound_pid, getpid());
  EXPECT_FALSE(run.Lifetime().StopRequested());

  // A service stop stops the data host, and the binding ends without stopping anything itself.
  run.Stop();
  EXPECT_TRUE(run.WaitDone());
  EXPECT_FALSE(run.Lifetime().StopRequested());
}

TEST(UserSessionBinding, AStreamingFirstRequestGetsAllItsFrames) {
  Probe probe;
  BindingRun run(Options(probe));
  const auto items = Client(run.Pipe()).CallStream("countToThree");
  ASSERT_EQ(items.size(), 3u);
  for (const auto& e : items) EXPECT_TRUE(e.Ok);
}

TEST(UserSessionBinding, ShutdownOfTheDataHostEndsTheService) {
  Probe probe;
  BindingRun run(Options(probe));
  EXPECT_TRUE(RpcClient::ResultOf<schema::ShuttingDownResult>(Client(run.Pipe()).Call("shutdown")).ShuttingDown);
  ASSERT_TRUE(run.WaitDone());
  EXPECT_TRUE(run.Lifetime().StopRequested());
}

TEST(UserSessionBinding, FailuresBeforeTheDataHostStopTheService) {
  {
    Probe probe;  // nobody connects in time
    BindingRun run(Options(probe, std::chrono::milliseconds(300)));
    ASSERT_TRUE(run.WaitDone());
    EXPECT_TRUE(run.Lifetime().StopRequested());
    EXPECT_EQ(run.Lifetime().ExitCode(), 0);  // no failure: nobody asked for the service
    EXPECT_EQ(probe.binds, 0);
  }
  {
    Probe probe;  // the client's user cannot be bound
    probe.fail_bind = true;
    BindingRun run(Options(probe));
    EXPECT_TRUE(Client(run.Pipe()).Exchange(RpcClient::Request("ping", std::nullopt)).empty());
    ASSERT_TRUE(run.WaitDone());
    EXPECT_TRUE(run.Lifetime().StopRequested());
    EXPECT_EQ(run.Lifetime().ExitCode(), 1);
    EXPECT_EQ(probe.builds, 0);
  }
}

// One client's broken first request is that client's affair: it is closed, and the next client binds.
TEST(UserSessionBinding, ABrokenFirstRequestClosesThatConnectionOnly) {
  Probe probe;
  BindingRun run(Options(probe));
  EXPECT_TRUE(Client(run.Pipe()).Exchange({0x01, 0x00, 0x00, 0x04}, /*frame=*/false).empty());
  EXPECT_EQ(probe.binds, 0);
  EXPECT_FALSE(run.Lifetime().StopRequested());
  EXPECT_TRUE(Client(run.Pipe()).Call("ping").Ok);
  EXPECT_EQ(probe.binds, 1);
}

// A client that connects and sends nothing, or half a request, holds nobody up: the next client binds at once,
// and the silent one is handed to the data host with the rest. Alone, it is closed after the time limits.
TEST(UserSessionBinding, AClientThatSendsNothingHoldsNobodyUp) {
  {
    Probe probe;
    BindingRun run(Options(probe));
    const int silent = Connect(run.Pipe());
    const int half = Connect(run.Pipe());
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    const auto header = FrameProtocol::Header(100);
    ASSERT_EQ(write(half, header.data(), header.size()), 4);
    EXPECT_TRUE(Client(run.Pipe()).Call("ping").Ok);  // before: this waited for the silent client for ever
    EXPECT_EQ(probe.binds, 1);
    EXPECT_EQ(probe.handed_over, 2);
    close(silent);
    close(half);
  }
  {
    testing::ManualClock clock;
    Probe probe;
    auto o = Options(probe, std::chrono::minutes(10));
    o.clock = &clock;
    BindingRun run(std::move(o));
    const int silent = Connect(run.Pipe());
    const int half = Connect(run.Pipe());
    const auto header = FrameProtocol::Header(100);
    ASSERT_EQ(write(half, header.data(), header.size()), 4);
    const auto closed_within = [](int fd, std::chrono::milliseconds wait) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
      char c;
      return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    };
    // Nobody has been served yet: a few seconds for a whole request, whether a part came or nothing (it was 15 s
    // for nothing and 60 s for a part, which 100 connections of another user held the first client up for).
    const auto limit = UserSessionBindingOptions{}.frame_timeout;
    ASSERT_TRUE(clock.WaitForSleepers(limit, 2));  // both accepted and waiting
    clock.Advance(limit - std::chrono::seconds(1));
    EXPECT_FALSE(closed_within(silent, std::chrono::milliseconds(100)));
    EXPECT_FALSE(closed_within(half, std::chrono::milliseconds(100)));
    clock.Advance(std::chrono::seconds(2));
    EXPECT_TRUE(closed_within(silent, testing::HangBound()));
    EXPECT_TRUE(closed_within(half, testing::HangBound()));
    EXPECT_EQ(probe.binds, 0);
    EXPECT_FALSE(run.Lifetime().StopRequested());
    close(silent);
    close(half);
  }
}

// A hundred connections of another user that each sent one byte held the first client up for the 60 s of the frame
// limit (the first 64 filled the window of connections read at once). Each connection is read on its own now: the
// first client is answered while all of them are still held (the clock does not move, so no limit passes).
TEST(UserSessionBinding, AnotherUsersHalfSentConnectionsHoldUpNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::ManualClock clock;
  Probe probe;
  auto o = Options(probe, std::chrono::minutes(10));
  o.clock = &clock;
  BindingRun run(std::move(o));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string address = platform::ServicePipeAddress(run.Pipe());
  const pid_t other = fork();
  if (other == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    for (int i = 0; i < 100; ++i) {
      const int fd = platform::ConnectToPipeAddress(address, nullptr, platform::PeerAccessPolicy::RootOnly());
      if (fd < 0) _exit(4);
      (void)!send(fd, "\x10", 1, MSG_NOSIGNAL);  // those past the uid's limit are closed at once
    }
    (void)!write(ready[1], "y", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const int fd = Connect(run.Pipe());
  ASSERT_GE(fd, 0);
  FrameProtocol::WriteFrame(fd, RpcClient::Request("ping", std::nullopt));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10'000), 1) << "the first client's request was not read";  // bounds a hang
  const auto answer = FrameProtocol::ReadFrame(fd);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(MsgPack::De<schema::RpcEnvelope>(*answer).Ok);
  EXPECT_EQ(probe.binds, 1);
  close(fd);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace orv::service
