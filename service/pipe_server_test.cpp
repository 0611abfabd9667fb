// In process: the pipe server's streams get their connection's cancellation, so a stream that waits for
// something ends when its reader leaves instead of holding a worker until the host stops; its connections' time
// limits (on a manual clock), its answers at a stop and to a client that hangs up.
#include "service/pipe_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/local_socket.h"
#include "schema/record.h"
#include "base/cancel.h"
#include "base/log.h"
#include "schema/rpc_envelope.h"
#include "service/frame_protocol.h"
#include "service/dispatcher.h"
#include "service/host_ops.h"
#include "service/operation_table.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/rpc_client.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

struct Note {
  std::string S;
  ORV_RECORD(Note, S)
};
struct NoArgs {
  std::int32_t N = 0;
  ORV_RECORD(NoArgs, N)
};

// A runtime folder of the test's own for the server's socket file, which the test's clients reach first: not the
// user's real one.
struct OwnRuntime {
  OwnRuntime() {
    env.Unset("XDG_RUNTIME_DIR");
    env.Set("XDG_CACHE_HOME", folder.path().string());
  }
  testing::TempDir folder;
  testing::ScopedEnv env;
};

template <class Predicate>
::testing::AssertionResult WaitFor(Predicate done) {
  return testing::Eventually(done, "the server's state");
}

TEST(PipeServerStreams, AStreamIsCancelledWhenItsReaderCloses) {
  std::atomic<bool> waiting{false};
  std::atomic<bool> cancelled{false};
  auto ops = std::make_shared<OperationTable>();
  ops->Stream<NoArgs, Note>("wait", [&](const NoArgs&, const std::function<void(const Note&)>& emit,
                                        std::stop_token cancel) {
    emit(Note{"waiting"});
    waiting = true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, cancel, [] { return false; });
    cancelled = true;
  });
  const OwnRuntime runtime;
  const std::string pipe = testing::ServiceProcess::UniquePipeName();
  ASSERT_EQ(setenv("ORV_PIPE_NAME", pipe.c_str(), 1), 0);
  ApplicationLifetime lifetime;
  PipeServer server(std::make_shared<const Dispatcher>(ops), lifetime, std::make_shared<platform::PeerAccessPolicy>());
  std::jthread serving([&](std::stop_token stop) { server.Execute(stop); });
  const testing::RpcClient client(pipe);
  ASSERT_TRUE(client.WaitUntilListening());

  {
    auto stream = client.OpenStream("wait");
    ASSERT_TRUE(stream.Next());
    ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
    EXPECT_FALSE(cancelled);
  }  // the reader leaves
  EXPECT_TRUE(WaitFor([&] { return cancelled.load(); }));
  unsetenv("ORV_PIPE_NAME");
}

TEST(PipeServerAnswers, AnAnswerLargerThanAFrameBecomesAnErrorTheClientCanRead) {
  auto ops = std::make_shared<OperationTable>();
  ops->Add("huge", [](const schema::RpcRequest&, std::stop_token) {
    return schema::RpcResponse::Ok(Bytes(FrameAssembler::kMaxFrameLength + 1, 0));
  });
  const OwnRuntime runtime;
  const std::string pipe = testing::ServiceProcess::UniquePipeName();
  ASSERT_EQ(setenv("ORV_PIPE_NAME", pipe.c_str(), 1), 0);
  ApplicationLifetime lifetime;
  PipeServer server(std::make_shared<const Dispatcher>(ops), lifetime, std::make_shared<platform::PeerAccessPolicy>());
  std::jthread serving([&](std::stop_token stop) { server.Execute(stop); });
  const testing::RpcClient client(pipe);
  ASSERT_TRUE(client.WaitUntilListening());
  const auto answer = client.Call("huge");
  EXPECT_FALSE(answer.Ok);
  EXPECT_EQ(answer.Error.value_or("").rfind("Answer too large: ", 0), 0u) << answer.Error.value_or("");
  unsetenv("ORV_PIPE_NAME");
}

// A pipe server of the test's operations on a pipe of its own, with a runtime folder of its own (the client here
// reaches it there first), stopped at the end.
class Served {
 public:
  explicit Served(std::shared_ptr<OperationTable> ops, base::Clock* clock = nullptr)
      : pipe_(testing::ServiceProcess::UniquePipeName()) {
    setenv("ORV_PIPE_NAME", pipe_.c_str(), 1);
    PipeServerOptions o;
    o.clock = clock;
    server_ = std::make_unique<PipeServer>(std::make_shared<const Dispatcher>(ops), lifetime_,
                                           std::make_shared<platform::PeerAccessPolicy>(), std::move(o));
    serving_ = std::jthread([this](std::stop_token stop) { server_->Execute(stop); });
    testing::RpcClient(pipe_).WaitUntilListening();
  }
  ~Served() {
    Stop();
    unsetenv("ORV_PIPE_NAME");
  }
  void Stop() {
    if (!serving_.joinable()) return;
    serving_.request_stop();
    serving_.join();
  }
  const std::string& Pipe() const { return pipe_; }
  int Connect() const { return platform::ConnectToPipe(pipe_, nullptr); }

 private:
  OwnRuntime runtime_;
  std::string pipe_;
  ApplicationLifetime lifetime_;
  std::unique_ptr<PipeServer> server_;
  std::jthread serving_;
};

// True when the server closed the connection within the (real) wait; false when it is still open.
bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// A connection that sends nothing, or half a frame, keeps neither its connection nor its memory for ever (1,000 held
// half-frames held 127 MB, never closed); one that completes its frame in time is answered.
TEST(PipeServerLimits, AConnectionThatSendsNothingOrHalfAFrameIsClosedAfterItsLimit) {
  testing::ManualClock clock;
  auto ops = std::make_shared<OperationTable>();
  static ApplicationLifetime ping_lifetime;
  RegisterHostOps(*ops, ping_lifetime);  // "ping"
  Served served(ops, &clock);
  const int silent = served.Connect();
  const int half = served.Connect();
  const int slow = served.Connect();
  ASSERT_GE(silent, 0);
  const auto request = testing::RpcClient::Request("ping", std::nullopt);
  const auto header = FrameProtocol::Header(request.size());
  ASSERT_EQ(write(half, header.data(), header.size()), 4);
  ASSERT_EQ(write(slow, header.data(), header.size()), 4);
  // All three accepted and waiting: the two that sent a header for the frame's limit, then the silent one.
  ASSERT_TRUE(clock.WaitForSleepers(PipeServer::kFrameTimeout, 2));
  ASSERT_TRUE(clock.WaitForSleepers(PipeServer::kIdleTimeout, 1));

  clock.Advance(PipeServer::kIdleTimeout - 1s);
  EXPECT_FALSE(ClosedWithin(silent, 100ms));
  FrameProtocol::WriteAll(slow, request);  // complete within its limit: answered
  const auto answer = FrameProtocol::ReadFrame(slow);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(schema::MsgPack::De<schema::RpcEnvelope>(*answer).Ok);

  clock.Advance(2s);
  EXPECT_TRUE(ClosedWithin(silent, testing::HangBound()));
  EXPECT_FALSE(ClosedWithin(half, 100ms));  // it sent a part: the frame's longer limit
  clock.Advance(PipeServer::kFrameTimeout);
  EXPECT_TRUE(ClosedWithin(half, testing::HangBound()));
  EXPECT_TRUE(testing::RpcClient(served.Pipe()).Call("ping").Ok);
  for (int fd : {silent, half, slow}) close(fd);
}

// orvanel-call prints the whole envelope: a paged answer's "More" too (it was dropped).
TEST(PipeServerAnswers, OrvanelCallPrintsAPagedAnswersMore) {
  auto ops = std::make_shared<OperationTable>();
  ops->Add("paged", [](const schema::RpcRequest&, std::stop_token) {
    return schema::RpcResponse::OkPaged(schema::MsgPack::Ser(Note{"page"}), true);
  });
  Served served(ops);
  const auto r = testing::RunProgram({ORV_CALL_PATH, "--pipe", served.Pipe(), "paged"});
  EXPECT_EQ(r.exit_code, 0) << r.error;
  EXPECT_EQ(r.output, "{\"Ok\":true,\"Result\":{\"S\":\"page\"},\"Error\":null,\"Detail\":null,\"More\":true}\n");
}

// A call still running when the server stops is answered "Cancelled." before its connection closes.
TEST(PipeServerStop, APendingCallIsAnsweredCancelled) {
  std::atomic<bool> entered{false};
  auto ops = std::make_shared<OperationTable>();
  ops->Add("wait", [&](const schema::RpcRequest&, std::stop_token cancel) -> Bytes {
    entered = true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, cancel, [] { return false; });
    throw base::OperationCancelled();
  });
  Served served(ops);
  const int fd = served.Connect();
  FrameProtocol::WriteFrame(fd, testing::RpcClient::Request("wait", std::nullopt));
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  std::thread stopping([&] { served.Stop(); });
  const auto frame = FrameProtocol::ReadFrame(fd);
  stopping.join();
  ASSERT_TRUE(frame);
  const auto envelope = schema::MsgPack::De<schema::RpcEnvelope>(*frame);
  EXPECT_FALSE(envelope.Ok);
  EXPECT_EQ(envelope.Error, "Cancelled.");
  close(fd);
}

// What the process writes to standard output (the log's sink) while it lives.
class CapturedStdout {
 public:
  CapturedStdout() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  ~CapturedStdout() {
    Restore();
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(stdout);
    std::string text;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

// 600 frames of length 0xFFFFFFF0 wrote 1,200 lines in 0.3 s, so the journal's rate limit dropped the service's
// own: a line a client can cause is written once per interval, with the number held back.
TEST(PipeServerLimits, AFloodOfBadFramesCostsALinePerInterval) {
  testing::ManualClock clock;
  auto ops = std::make_shared<OperationTable>();
  static ApplicationLifetime ping_lifetime;
  RegisterHostOps(*ops, ping_lifetime);
  CapturedStdout out;
  {
    Served served(ops, &clock);
    const Bytes bad = {0xF0, 0xFF, 0xFF, 0xFF};
    const auto flood = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const int fd = served.Connect();
        FrameProtocol::WriteAll(fd, bad);
        EXPECT_TRUE(ClosedWithin(fd, testing::HangBound()));  // refused without an answer
        close(fd);
      }
    };
    flood(600);
    clock.Advance(PipeServer::kRefusalLogInterval);
    flood(1);
    EXPECT_TRUE(testing::RpcClient(served.Pipe()).Call("ping").Ok);
  }
  const std::string text = out.Text();
  out.Restore();
  std::size_t lines = 0;
  for (auto at = text.find("Bad frame length"); at != std::string::npos; at = text.find("Bad frame length", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << text;
  EXPECT_NE(text.find("Pipe client handler error (599 more since the last such line)"), std::string::npos) << text;
}

// A client that hangs up while its answer is written is a Debug line, not an error.
TEST(PipeServerAnswers, AHangUpWhileTheAnswerIsWrittenIsADebugLine) {
  base::SetMinimumLogLevel(base::LogLevel::Debug);
  std::atomic<bool> client_gone{false};
  auto ops = std::make_shared<OperationTable>();
  ops->Add("large", [&](const schema::RpcRequest&, std::stop_token) {
    WaitFor([&] { return client_gone.load(); });
    return schema::RpcResponse::Ok(Bytes(16 << 20, 0));
  });
  CapturedStdout out;
  {
    Served served(ops);
    const int fd = served.Connect();
    FrameProtocol::WriteFrame(fd, testing::RpcClient::Request("large", std::nullopt));
    close(fd);
    client_gone = true;
    EXPECT_TRUE(WaitFor([&] { return out.Text().find("Pipe client left while its answer was written") != std::string::npos; }));
  }
  const std::string text = out.Text();
  out.Restore();
  base::SetMinimumLogLevel(base::LogLevel::Information);
  EXPECT_EQ(text.find("[error]"), std::string::npos) << text;
  EXPECT_NE(text.find("[debug] PipeServer: Pipe client left while its answer was written"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::service
