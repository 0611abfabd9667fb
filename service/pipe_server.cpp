#include "service/pipe_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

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
#include "base/log_throttle.h"
#include "base/request_cancellation.h"
#include "schema/rpc_envelope.h"
#include "service/connection_set.h"
#include "service/frame_protocol.h"
#include "service/peer_hangup_watch.h"

namespace orv::service {

using asio::local::stream_protocol;

namespace {

// A connection whose request is still being read (reactor thread only).
struct PendingRead {
  stream_protocol::socket* socket;
  std::chrono::steady_clock::time_point limit;  // when it is closed unless its frame is complete
  bool any_bytes;
  bool timed_out = false;
};

}  // namespace

struct PipeServer::Impl {
  explicit Impl(base::Clock& c) : clock(c), refusals(c, kRefusalLogInterval) {}

  PeerHangupWatch hangups;  // first: outlives the workers whose connections it watches
  base::Clock& clock;
  std::list<PendingRead> reads;  // before io: the coroutines that hold entries end with io
  asio::io_context io;
  asio::steady_timer sweep{io};  // wakes the sweep of the read time limits
  std::chrono::steady_clock::time_point sweep_until = std::chrono::steady_clock::time_point::max();
  base::ElasticPool workers{"orv-pipe-client"};
  ConnectionSet connections;
  base::LogThrottle refusals;
};

PipeServer::PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
                       std::shared_ptr<platform::PeerAccessPolicy> access, bool service_mode,
                       std::function<void(const std::string&)> on_listening)
    : PipeServer(std::move(dispatcher), lifetime, std::move(access),
                 PipeServerOptions{.service_mode = service_mode, .on_listening = std::move(on_listening)}) {}

PipeServer::PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
                       std::shared_ptr<platform::PeerAccessPolicy> access, PipeServerOptions options)
    : dispatcher_(std::move(dispatcher)), lifetime_(lifetime), access_(std::move(access)),
      pipe_name_(ResolvePipeName()), options_(std::move(options)) {}

PipeServer::~PipeServer() {
  if (options_.listen_fd >= 0) close(options_.listen_fd);
  for (const auto& c : options_.adopted) close(c.fd);
}

std::string PipeServer::ResolvePipeName() { return base::GetEnvOr("ORV_PIPE_NAME", "Orvanel"); }

std::string PipeServer::ListenAddress(const std::string& pipe_name, bool service_mode) {
  return service_mode ? platform::ServicePipeAddress(pipe_name) : platform::UserPipeAddress(pipe_name, geteuid());
}

std::string PipeServer::DescribeHolder(const std::string& address) {
  // Any local user can bind an abstract name first: say who did.
  const auto holder = platform::ListenerCredentials(address);
  if (!holder) return "its holder does not accept connections";
  const std::string who = "uid " + std::to_string(holder->uid) + ", pid " + std::to_string(holder->pid);
  return holder->uid == geteuid() ? who : "a process of another user, " + who;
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

// Ends the requests' reads that passed their time limit, and sleeps until the next limit (or until a read with an
// earlier one registers). Reactor thread only, like the reads it watches.
asio::awaitable<void> SweepReadLimits(PipeServer::Impl& impl, std::stop_token stop) {
  using std::chrono::steady_clock;
  while (!stop.stop_requested()) {
    const auto now = impl.clock.Now();
    auto next = steady_clock::time_point::max();
    for (auto& read : impl.reads) {
      if (read.timed_out) continue;
      if (now >= read.limit) {
        read.timed_out = true;
        std::error_code ignored;
        read.socket->cancel(ignored);  // its read ends with operation_aborted
      } else {
        next = std::min(next, read.limit);
      }
    }
    impl.sweep_until = next;
    std::chrono::nanoseconds slice = std::chrono::hours(1);
    if (next != steady_clock::time_point::max()) slice = std::min(slice, impl.clock.WaitSlice(next));
    impl.sweep.expires_after(std::max(slice, std::chrono::nanoseconds(std::chrono::milliseconds(1))));
    std::error_code ignored;
    co_await impl.sweep.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> ServeClient(stream_protocol::socket socket, PipeServer::Impl& impl, const Dispatcher& dispatcher,
                                  Bytes received, std::chrono::steady_clock::time_point accepted, std::stop_token stop,
                                  std::stop_token host_stopping, const base::Logger& log) {
  const int fd = socket.native_handle();
  FrameAssembler frame;
  std::vector<std::uint8_t> buf(4096);
  bool any_bytes = !received.empty();
  try {
    if (!received.empty()) frame.Feed(received);  // what an adopted connection sent before the server ran
    // A client writes its request as it connects, so it is usually there already: read without waiting first, a
    // few buffers at most, so that a large request does not keep the reactor's thread from its other sockets.
    for (int k = 0; k < 16 && !frame.Complete(); ++k) {
      const ssize_t n = recv(fd, buf.data(), std::min(buf.size(), frame.Needed()), MSG_DONTWAIT);
      if (n <= 0) break;
      any_bytes = true;
      frame.Feed({buf.data(), static_cast<std::size_t>(n)});
    }
  } catch (const FrameError& e) {
    log.LogError(base::LogLevel::Error, e, "Pipe client handler error");
    co_return;
  }
  if (!frame.Complete()) {
    // From here the read waits, under the time limits: nothing sent at all, or a frame that does not complete.
    buf.resize(65536);
    const auto limit_of = [accepted](bool any) {
      return accepted + (any ? std::chrono::steady_clock::duration(PipeServer::kFrameTimeout)
                             : std::chrono::steady_clock::duration(PipeServer::kIdleTimeout));
    };
    const auto entry = impl.reads.insert(impl.reads.end(), PendingRead{&socket, limit_of(any_bytes), any_bytes});
    struct Unregister {
      std::list<PendingRead>& reads;
      std::list<PendingRead>::iterator entry;
      ~Unregister() { reads.erase(entry); }
    } unregister{impl.reads, entry};
    if (entry->limit < impl.sweep_until) impl.sweep.cancel();  // the sweep looks again, sooner
    try {
      while (!frame.Complete()) {
        std::size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::use_awaitable);
        if (!entry->any_bytes) {
          entry->any_bytes = true;
          entry->limit = limit_of(true);
        }
        frame.Feed({buf.data(), n});
      }
    } catch (const FrameError& e) {
      log.LogError(base::LogLevel::Error, e, "Pipe client handler error");
      co_return;
    } catch (const std::system_error&) {
      if (entry->timed_out) {
        log.Debug(entry->any_bytes ? "Pipe client's request was not complete after {Seconds} s; closed"
                                   : "Pipe client sent nothing for {Seconds} s; closed",
                  fmt::arg("Seconds", (entry->any_bytes ? PipeServer::kFrameTimeout : PipeServer::kIdleTimeout).count()));
      }
      co_return;  // closed before or inside a frame, or too slow: nothing to answer
    }
  }
  // The worker owns the descriptor from here: released from the reactor, so that its shutdown wakes nothing there.
  std::error_code released;
  socket.release(released);
  if (released) co_return;
  impl.connections.Add(fd);
  impl.workers.Post([fd, payload = frame.TakePayload(), &dispatcher, &impl, stop, host_stopping, &log]() {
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
        watched = impl.hangups.Watch(fd, token);
        return watched->Token();
      };
      if (!dispatcher.TryDispatchStreamWatched(payload, emit, stream_cancel)) {
        // A request the stop cancelled is answered "Cancelled." here: the connections are shut down only after
        // the stop's grace.
        const Bytes response = dispatcher.DispatchAsync(payload, token);
        if (request.client_left) {
          log.Debug("Pipe client left before its answer; its request was cancelled");
        } else {
          WriteEnvelope(fd, response, log);
        }
      }
    } catch (const base::OperationCancelled&) {
    } catch (const FramePeerGone&) {
      log.Debug("Pipe client left while its answer was written");
    } catch (const std::exception& e) {
      if (!stop.stop_requested() && !host_stopping.stop_requested()) {
        log.LogError(base::LogLevel::Error, e, "Pipe client handler error");
      }
    }
    impl.connections.Remove(fd);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  });
}

}  // namespace

void PipeServer::Execute(std::stop_token stop) {
  auto impl = std::make_unique<Impl>(options_.clock ? *options_.clock : system_clock_);
  const std::string address = ListenAddress(pipe_name_, options_.service_mode);
  int listen_fd = std::exchange(options_.listen_fd, -1);
  std::vector<AdoptedConnection> adopted = std::exchange(options_.adopted, {});
  if (listen_fd < 0) listen_fd = platform::BindAbstractListener(address, platform::MaxListenBacklog());
  if (listen_fd < 0) {
    const std::system_error error(errno, std::generic_category(), "bind");
    log_.LogError(base::LogLevel::Error, error, "{Pipe} is owned by another instance ({Holder}); stopping",
                  fmt::arg("Pipe", platform::ShownAddress(address)), fmt::arg("Holder", DescribeHolder(address)));
    for (const auto& c : adopted) close(c.fd);
    lifetime_.RequestFailureStop();
    return;
  }
  stream_protocol::acceptor acceptor(impl->io, stream_protocol(), listen_fd);
  log_.Info("Orvanel pipe server listening on {Pipe} ({N} acceptors)", fmt::arg("Pipe", platform::ShownAddress(address)),
            fmt::arg("N", kAcceptors));
  if (options_.on_listening) options_.on_listening(platform::ShownAddress(address));

  const Dispatcher& dispatcher = *dispatcher_;
  const auto admit = [&](stream_protocol::socket& socket) {
    auto peer = platform::GetPeerCredentials(socket.native_handle());
    if (peer && access_->Admits(*peer)) return true;
    // A flood of connections from another user costs a line per interval.
    if (const auto held_back = impl->refusals.Allow()) {
      const long uid = peer ? static_cast<long>(peer->uid) : -1L;
      if (*held_back == 0) {
        log_.Warn("Refused a pipe client of uid {Uid}", fmt::arg("Uid", uid));
      } else {
        log_.Warn("Refused a pipe client of uid {Uid} ({Count} more refused since the last such line)",
                  fmt::arg("Uid", uid), fmt::arg("Count", *held_back));
      }
    }
    return false;
  };
  const auto serve = [&](stream_protocol::socket socket, Bytes received, std::chrono::steady_clock::time_point accepted) {
    asio::co_spawn(impl->io,
                   ServeClient(std::move(socket), *impl, dispatcher, std::move(received), accepted, stop,
                               lifetime_.StopToken(), log_),
                   asio::detached);
  };
  for (auto& c : adopted) {
    stream_protocol::socket socket(impl->io, stream_protocol(), c.fd);
    if (admit(socket)) serve(std::move(socket), std::move(c.received), c.accepted);
  }
  asio::co_spawn(impl->io, SweepReadLimits(*impl, stop), asio::detached);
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
            if (!admit(socket)) continue;  // the socket closes as it goes out of scope
            serve(std::move(socket), {}, impl->clock.Now());
          }
        },
        asio::detached);
  }

  std::stop_callback on_stop(stop, [&] {
    asio::post(impl->io, [&] {
      std::error_code ignored;
      acceptor.close(ignored);
    });
    impl->io.stop();
  });
  impl->io.run();
  // The requests still running have seen the stop and answer now (a cancelled one "Cancelled."); a connection is
  // shut down only after the grace, which frees a worker whose client reads nothing.
  impl->connections.WaitEmpty(impl->clock, impl->clock.Now() + kStopGrace);
  impl->connections.ShutdownAll();
  impl->workers.WaitIdle();
}

}  // namespace orv::service
