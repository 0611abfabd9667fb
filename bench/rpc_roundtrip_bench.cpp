// "ping" round trips per second through the real pipe server, against a minimal echo server on the
// same kind of socket (a Unix stream socket file in this user's runtime folder, which clients try first; one frame
// per connection) in the same run. The rates are of wall
// time (the client waits for each answer, so its own CPU time says little), and each side's CPU time per round
// trip is shown beside them: the process's minus the client thread's, while only that side's server works; and
// the same CPU time for pings 2 ms apart.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/bench_ratio.h"
#include "platform/local_socket.h"
#include "platform/runtime_folder.h"
#include "service/dispatcher.h"
#include "service/frame_protocol.h"
#include "service/host_ops.h"
#include "service/pipe_server.h"
#include "testing/rpc_client.h"

using namespace orv;

namespace {

std::string g_pipe, g_echo;

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// pause: between round trips, as a front end's requests come when they are far apart.
void RoundTrips(benchmark::State& state, const std::string& pipe, std::chrono::microseconds pause = {}) {
  const auto request = testing::RpcClient::Request("ping", std::nullopt);
  const double process_before = CpuSeconds(RUSAGE_SELF), client_before = CpuSeconds(RUSAGE_THREAD);
  for (auto _ : state) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const int fd = platform::ConnectToPipe(pipe, nullptr);
    service::FrameProtocol::WriteFrame(fd, request);
    auto reply = service::FrameProtocol::ReadFrame(fd);
    benchmark::DoNotOptimize(reply);
    close(fd);
  }
  const double client = CpuSeconds(RUSAGE_THREAD) - client_before;
  const double server = CpuSeconds(RUSAGE_SELF) - process_before - client;
  state.SetItemsProcessed(state.iterations());
  const auto per_trip = [&](double seconds) { return seconds * 1e6 / static_cast<double>(state.iterations()); };
  state.counters["server_cpu_us"] = per_trip(server);
  state.counters["client_cpu_us"] = per_trip(client);
}

void BM_PingThroughPipeServer(benchmark::State& state) { RoundTrips(state, g_pipe); }
void BM_EchoServerReference(benchmark::State& state) { RoundTrips(state, g_echo); }
BENCHMARK(BM_PingThroughPipeServer)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_EchoServerReference)->MinTime(2.0)->UseRealTime();
// Not a rate: pings 2 ms apart, for each server's CPU time per ping when every request finds the server asleep.
void BM_PingEveryTwoMilliseconds(benchmark::State& state) { RoundTrips(state, g_pipe, std::chrono::milliseconds(2)); }
void BM_EchoEveryTwoMilliseconds(benchmark::State& state) { RoundTrips(state, g_echo, std::chrono::milliseconds(2)); }
BENCHMARK(BM_PingEveryTwoMilliseconds)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_EchoEveryTwoMilliseconds)->Iterations(1000)->UseRealTime();

// Accepts, reads one frame, writes it back, closes: the least any server on this socket must do.
void EchoServer(int listen_fd, std::atomic<bool>& stop) {
  while (!stop) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (auto frame = service::FrameProtocol::ReadFrame(fd)) service::FrameProtocol::WriteFrame(fd, *frame);
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_pipe = "orv-bench-" + std::to_string(getpid());
  g_echo = g_pipe + "-echo";
  setenv("ORV_PIPE_NAME", g_pipe.c_str(), 1);

  service::ApplicationLifetime lifetime;
  auto ops = std::make_shared<service::OperationTable>();
  service::RegisterHostOps(*ops, lifetime);
  auto dispatcher = std::make_shared<const service::Dispatcher>(ops);
  service::PipeServer server(dispatcher, lifetime, std::make_shared<platform::PeerAccessPolicy>());
  std::jthread server_thread([&](std::stop_token stop) { server.Execute(stop); });

  // Where clients look first, as the pipe server listens there too.
  const auto runtime = platform::UserRuntimeFolder();
  const std::string echo_path = runtime ? (*runtime / platform::PipeSocketFileName(g_echo)).string() : std::string();
  const int echo_fd = runtime ? platform::BindPathListener(echo_path, 64, 0600)
                              : platform::BindAbstractListener(platform::UserPipeAddress(g_echo, geteuid()), 64);
  std::atomic<bool> stop_echo{false};
  std::thread echo_thread(EchoServer, echo_fd, std::ref(stop_echo));

  testing::RpcClient(g_pipe).WaitUntilListening();
  const int rc = bench::RunAndPrintRatios(argc, argv, {{"BM_PingThroughPipeServer", "BM_EchoServerReference"}});

  stop_echo = true;
  shutdown(echo_fd, SHUT_RDWR);
  echo_thread.join();
  close(echo_fd);
  if (runtime) unlink(echo_path.c_str());
  server_thread.request_stop();
  return rc;
}
