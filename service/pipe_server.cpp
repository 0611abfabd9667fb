#include "service/pipe_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/cancel.h"
#include "base/elastic_pool.h"
#include "base/env.h"
#include "base/request_cancellation.h"
#include "schema/rpc_envelope.h"
#include "service/connection_set.h"
#include "service/frame_protocol.h"
#include "service/peer_hangup_watch.h"

namespace orv::service {

using asio::local::stream_protocol;

struct PipeServer::Impl {
  PeerHangupWatch hangups;  // first: outlives the workers whose connections it watches
  asio::io_context io;
  base::ElasticPool workers{"orv-pipe-client"};
  ConnectionSet connections;
};

PipeServer::PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
                       std::shared_ptr<platform::PeerAccessPolicy> access, bool service_mode,
                       std::function<void(const std::string&)> on_listening)
    : dispatcher_(std::move(dispatcher)), lifetime_(lifetime), access_(std::move(access)),
      pipe_name_(ResolvePipeName()), service_mode_(service_mode), on_listening_(std::move(on_listening)) {}

PipeServer::~PipeServer() = default;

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

asio::awaitable<void> ServeClient(stream_protocol::socket socket, const Dispatcher& dispatcher,
                                  base::ElasticPool& workers, ConnectionSet& connections, PeerHangupWatch& hangups,
                                  std::stop_token stop, std::stop_token host_stopping, const base::Logger& log) {
  const int fd = socket.native_handle();
  FrameAssembler frame;
  std::vector<std::uint8_t> buf(4096);
  try {
    // A client writes its request as it connects, so it is usually there already: read without waiting first, a
    // few buffers at most, so that a large request does not keep the reactor's thread from its other sockets.
    for (int k = 0; k < 16 && !frame.Complete(); ++k) {
      const ssize_t n = recv(fd, buf.data(), std::min(buf.size(), frame.Needed()), MSG_DONTWAIT);
      if (n <= 0) break;
      frame.Feed({buf.data(), static_cast<std::size_t>(n)});
    }
    if (!frame.Complete()) buf.resize(65536);
    while (!frame.Complete()) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::use_awaitable);
      frame.Feed({buf.data(), n});
    }
  } catch (const FrameError& e) {
    log.LogError(base::LogLevel::Error, e, "Pipe client handler error");
    co_return;
  } catch (const std::system_error&) {
    co_return;  // closed before or inside a frame: nothing to answer
  }
  // The worker owns the descriptor from here: released from the reactor, so that its shutdown wakes nothing there.
  std::error_code released;
  socket.release(released);
  if (released) co_return;
  connections.Add(fd);
  workers.Post([fd, payload = frame.TakePayload(), &dispatcher, &connections, &hangups, stop, host_stopping,
                &log]() {
    try {
      // The request's cancellation: the host begins to stop, or its client leaves. A stream's connection is
      // watched for that; a unary request's is looked at now and then by the work that takes long (an SQLite
      // statement), so short requests pay nothing for it.
      RequestCancel request{fd};
      const std::stop_callback on_stop(stop, [&request] { request.cancel.request_stop(); });
      const std::stop_callback on_host_stopping(host_stopping, [&request] { request.cancel.request_stop(); });
      // Captures one pointer, so the check costs no allocation.
      const base::RequestCancellation::Scope scope(request.cancel.get_token(), [&request] { return request.Check(); });
      const std::stop_token token = request.cancel.get_token();
      const EmitFn emit = [fd, &log](const Bytes& envelope) { WriteEnvelope(fd, envelope, log); };
      std::unique_ptr<PeerHangupWatch::Scope> watched;
      const auto stream_cancel = [&] {
        watched = hangups.Watch(fd, token);
        return watched->Token();
      };
      if (!dispatcher.TryDispatchStreamWatched(payload, emit, stream_cancel)) {
        const Bytes response = dispatcher.DispatchAsync(payload, token);
        if (request.client_left) {
          log.Debug("Pipe client left before its answer; its request was cancelled");
        } else {
          WriteEnvelope(fd, response, log);
        }
      }
    } catch (const base::OperationCancelled&) {
    } catch (const std::exception& e) {
      if (!stop.stop_requested() && !host_stopping.stop_requested()) {
        log.LogError(base::LogLevel::Error, e, "Pipe client handler error");
      }
    }
    connections.Remove(fd);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  });
}

}  // namespace

void PipeServer::Execute(std::stop_token stop) {
  auto impl = std::make_unique<Impl>();
  const std::string address = ListenAddress(pipe_name_, service_mode_);
  const int listen_fd = platform::BindAbstractListener(address, 64);
  if (listen_fd < 0) {
    const std::system_error error(errno, std::generic_category(), "bind");
    log_.LogError(base::LogLevel::Error, error, "{Pipe} is owned by another instance; stopping",
                  fmt::arg("Pipe", platform::ShownAddress(address)));
    lifetime_.RequestFailureStop();
    return;
  }
  stream_protocol::acceptor acceptor(impl->io, stream_protocol(), listen_fd);
  log_.Info("Orvanel pipe server listening on {Pipe} ({N} acceptors)", fmt::arg("Pipe", platform::ShownAddress(address)),
            fmt::arg("N", kAcceptors));
  if (on_listening_) on_listening_(platform::ShownAddress(address));

  const Dispatcher& dispatcher = *dispatcher_;
  for (int i = 0; i < kAcceptors; ++i) {
    asio::co_spawn(
        impl->io,
        [&]() -> asio::awaitable<void> {
          while (!stop.stop_requested()) {
            stream_protocol::socket socket(impl->io);
            std::error_code ec;
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
              if (stop.stop_requested() || ec == asio::error::operation_aborted) co_return;
              log_.LogError(base::LogLevel::Error, std::system_error(ec), "Pipe accept error");
              asio::steady_timer pause(impl->io, std::chrono::milliseconds(200));
              std::error_code ignored;
              co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
              continue;
            }
            auto peer = platform::GetPeerCredentials(socket.native_handle());
            if (!peer || !access_->Admits(*peer)) {
              log_.Warn("Refused a pipe client of uid {Uid}", fmt::arg("Uid", peer ? static_cast<long>(peer->uid) : -1L));
              continue;  // the socket closes as it goes out of scope
            }
            asio::co_spawn(impl->io,
                           ServeClient(std::move(socket), dispatcher, impl->workers, impl->connections, impl->hangups,
                                       stop, lifetime_.StopToken(), log_),
                           asio::detached);
          }
        },
        asio::detached);
  }

  std::stop_callback on_stop(stop, [&] {
    asio::post(impl->io, [&] {
      std::error_code ignored;
      acceptor.close(ignored);
    });
    impl->connections.ShutdownAll();
    impl->io.stop();
  });
  impl->io.run();
  impl->connections.ShutdownAll();
  impl->workers.WaitIdle();
}

}  // namespace orv::service
