#include "service/pipe_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/cancel.h"
#include "base/env.h"
#include "base/log_throttle.h"
#include "base/request_cancellation.h"
#include "schema/rpc_envelope.h"
#include "service/connection_set.h"
#include "service/frame_protocol.h"
#include "service/peer_hangup_watch.h"

namespace orv::service {

struct PipeServer::Impl {
  explicit Impl(base::Clock& clock) : left(clock, kRefusalLogInterval), failed(clock, kRefusalLogInterval) {}
  PeerHangupWatch hangups;  // first: outlives the requests whose connections it watches
  ConnectionSet connections;
  // The lines a client can cause, a line per interval each.
  base::LogThrottle left;
  base::LogThrottle failed;
};

PipeServer::PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
                       std::shared_ptr<platform::PeerAccessPolicy> access, bool service_mode,
                       std::function<void(const std::string&)> on_listening)
    : PipeServer(std::move(dispatcher), lifetime, std::move(access), [&] {
        PipeServerOptions options;
        options.service_mode = service_mode;
        options.on_listening = std::move(on_listening);
        return options;
      }()) {}

PipeServer::PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
                       std::shared_ptr<platform::PeerAccessPolicy> access, PipeServerOptions options)
    : dispatcher_(std::move(dispatcher)), lifetime_(lifetime), access_(std::move(access)),
      pipe_name_(ResolvePipeName()), options_(std::move(options)) {}

PipeServer::~PipeServer() {
  for (const auto& c : options_.adopted) close(c.fd);
}

std::string PipeServer::ResolvePipeName() { return base::GetEnvOr("ORV_PIPE_NAME", "Orvanel"); }

std::string PipeServer::ListenAddress(const std::string& pipe_name, bool service_mode) {
  return service_mode ? platform::ServicePipeAddress(pipe_name) : platform::UserPipeAddress(pipe_name, geteuid());
}

namespace {

// One unary request's cancellation, stopped when the host stops or when Check finds its client gone.
struct RequestCancel {
  int fd;
  std::stop_source cancel;
  bool client_left = false;

  // The client closed its end (both ways: a client that only shut down its writing still waits for the answer).
  bool Check() {
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR)) == 0) return false;
    client_left = true;
    cancel.request_stop();
    return true;
  }
};

// An envelope no client could read (longer than a frame) goes as an error envelope instead; none is written but
// through here.
void WriteEnvelope(int fd, const Bytes& envelope, const base::Logger& log) {
  if (envelope.size() <= FrameAssembler::kMaxFrameLength) return FrameProtocol::WriteFrame(fd, envelope);
  const std::string error = "Answer too large: " + std::to_string(envelope.size()) +
                            " bytes, above the frame limit of " + std::to_string(FrameAssembler::kMaxFrameLength) + ".";
  log.LogError(base::LogLevel::Error, std::length_error(error), "Pipe client handler error");
  FrameProtocol::WriteFrame(fd, schema::RpcResponse::Err(error, std::nullopt));
}

// Answers one complete request on the thread that read it, then closes the connection.
void Answer(int fd, const Bytes& payload, const Dispatcher& dispatcher, PipeServer::Impl& impl, std::stop_token stop,
            std::stop_token host_stopping, const base::Logger& log) {
  impl.connections.Add(fd);
  try {
    // The request's cancellation: the host begins to stop, or its client leaves. A stream's connection is
    // watched for that; a unary request's is looked at now and then by the work that takes long (an SQLite
    // statement), so short requests pay nothing for it.
    RequestCancel request{fd, {}, false};
    const std::stop_callback on_stop(stop, [&request] { request.cancel.request_stop(); });
    const std::stop_callback on_host_stopping(host_stopping, [&request] { request.cancel.request_stop(); });
    // Captures one pointer, so the check costs no allocation.
    const base::RequestCancellation::Scope scope(request.cancel.get_token(), [&request] { return request.Check(); });
    const std::stop_token token = request.cancel.get_token();
    const EmitFn emit = [fd, &log](const Bytes& envelope) { WriteEnvelope(fd, envelope, log); };
    std::unique_ptr<PeerHangupWatch::Scope> watched;
    const auto stream_cancel = [&] {
      watched = impl.hangups.Watch(fd, token);
      return watched->Token();
    };
    if (!dispatcher.TryDispatchStreamWatched(payload, emit, stream_cancel)) {
      // A request the stop cancelled is answered "Cancelled." here: the connections are shut down only after
      // the stop's grace.
      const Bytes response = dispatcher.DispatchAsync(payload, token);
      if (request.client_left) {
        base::LogThrottled(impl.left, log, base::LogLevel::Debug, nullptr,
                           "Pipe client left before its answer; its request was cancelled");
      } else {
        WriteEnvelope(fd, response, log);
      }
    }
  } catch (const base::OperationCancelled&) {
  } catch (const FramePeerGone&) {
    base::LogThrottled(impl.left, log, base::LogLevel::Debug, nullptr, "Pipe client left while its answer was written");
  } catch (const std::exception& e) {
    if (!stop.stop_requested() && !host_stopping.stop_requested()) {
      base::LogThrottled(impl.failed, log, base::LogLevel::Error, &e, "Pipe client handler error");
    }
  }
  impl.connections.Remove(fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace

void PipeServer::Execute(std::stop_token stop) {
  std::vector<AdoptedConnection> adopted = std::exchange(options_.adopted, {});
  std::optional<PipeEndpoints> endpoints = std::exchange(options_.endpoints, std::nullopt);
  if (!endpoints) {
    std::string failure;
    endpoints = PipeEndpoints::Bind(pipe_name_, options_.service_mode, failure, log_);
    if (!endpoints) {
      log_.Error("{Failure}", fmt::arg("Failure", failure));
      for (const auto& c : adopted) close(c.fd);
      lifetime_.RequestFailureStop();
      return;
    }
  }
  base::Clock& clock = options_.clock ? *options_.clock : system_clock_;
  Impl impl(clock);
  const Dispatcher& dispatcher = *dispatcher_;
  const std::stop_token host_stopping = lifetime_.StopToken();
  PipeAcceptorOptions acceptor_options;
  acceptor_options.clock = &clock;
  acceptor_options.admit = [this](const platform::PeerCredentials& peer) { return access_->Admits(peer); };
  acceptor_options.idle_timeout = kIdleTimeout;
  acceptor_options.frame_timeout = kFrameTimeout;
  PipeAcceptors acceptors(
      endpoints->Fds(), std::move(acceptor_options),
      [&](int fd, const platform::PeerCredentials&, Bytes payload) {
        Answer(fd, payload, dispatcher, impl, stop, host_stopping, log_);
      },
      log_);
  acceptors.Start();
  log_.Info(endpoints->path && endpoints->shown != *endpoints->path
                ? "Orvanel pipe server listening on {Pipe} ({N} acceptors) and on {Path}"
                : "Orvanel pipe server listening on {Pipe} ({N} acceptors)",
            fmt::arg("Pipe", endpoints->shown), fmt::arg("N", kAcceptors),
            fmt::arg("Path", endpoints->path.value_or("")));
  if (options_.on_listening) options_.on_listening(endpoints->shown);
  for (auto& c : adopted) acceptors.Adopt(std::move(c));

  {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
  }
  acceptors.Stop();
  // The requests still running have seen the stop and answer now (a cancelled one "Cancelled."); a connection is
  // shut down only after the grace, which frees a thread whose client reads nothing.
  impl.connections.WaitEmpty(clock, clock.Now() + kStopGrace);
  impl.connections.ShutdownAll();
  acceptors.Wait();
}

}  // namespace orv::service
