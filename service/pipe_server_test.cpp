// In process: the pipe server's streams get their connection's cancellation, so a stream that waits for
// something ends when its reader leaves instead of holding a worker until the host stops.
#include "service/pipe_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/local_socket.h"
#include "schema/record.h"
#include "schema/rpc_envelope.h"
#include "service/frame_protocol.h"
#include "service/dispatcher.h"
#include "service/operation_table.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"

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

template <class Predicate>
bool WaitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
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
  const std::string pipe = testing::ServiceProcess::UniquePipeName();
  ASSERT_EQ(setenv("ORV_PIPE_NAME", pipe.c_str(), 1), 0);
  ApplicationLifetime lifetime;
  PipeServer server(std::make_shared<const Dispatcher>(ops), lifetime, std::make_shared<platform::PeerAccessPolicy>());
  std::jthread serving([&](std::stop_token stop) { server.Execute(stop); });
  const testing::RpcClient client(pipe);
  ASSERT_TRUE(client.WaitUntilListening(10s));

  {
    auto stream = client.OpenStream("wait");
    ASSERT_TRUE(stream.Next(10s));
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
  const std::string pipe = testing::ServiceProcess::UniquePipeName();
  ASSERT_EQ(setenv("ORV_PIPE_NAME", pipe.c_str(), 1), 0);
  ApplicationLifetime lifetime;
  PipeServer server(std::make_shared<const Dispatcher>(ops), lifetime, std::make_shared<platform::PeerAccessPolicy>());
  std::jthread serving([&](std::stop_token stop) { server.Execute(stop); });
  const testing::RpcClient client(pipe);
  ASSERT_TRUE(client.WaitUntilListening(10s));
  const auto answer = client.Call("huge");
  EXPECT_FALSE(answer.Ok);
  EXPECT_EQ(answer.Error.value_or("").rfind("Answer too large: ", 0), 0u) << answer.Error.value_or("");
  unsetenv("ORV_PIPE_NAME");
}

}  // namespace
}  // namespace orv::service
