#include "service/http_host_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/cancel.h"
#include "base/elastic_pool.h"
#include "base/log_throttle.h"
#include "platform/local_socket.h"
#include "base/request_cancellation.h"
#include "service/connection_set.h"
#include "service/peer_hangup_watch.h"
#include "service/http_content_routes.h"

namespace orv::service {

using asio::ip::tcp;

namespace {

// Blocking writes on the connection's (non-blocking) socket, from a worker thread. A write that makes no progress
// for the time-out fails, which ends the response and closes its connection.
class SocketSink : public ByteSink {
 public:
  SocketSink(int fd, base::Clock& clock, std::chrono::milliseconds timeout)
      : fd_(fd), clock_(clock), timeout_(timeout) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    auto deadline = clock_.Now() + timeout_;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) throw std::system_error(errno, std::generic_category(), "HTTP write");
        if (clock_.Now() >= deadline) {
          throw std::system_error(ETIMEDOUT, std::generic_category(), "HTTP write: the reader took nothing for " +
                                                                         std::to_string(timeout_.count()) + " ms");
        }
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(clock_.WaitSlice(deadline));
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(slice.count(), 1, 1000)));
        continue;
      }
      done += static_cast<std::size_t>(n);
      deadline = clock_.Now() + timeout_;
    }
  }
  void Flush() override {}

 private:
  int fd_;
  base::Clock& clock_;
  std::chrono::milliseconds timeout_;
};

const std::string kOctetStream = "application/octet-stream";

}  // namespace

// A connection whose request head has not come yet (io thread only): it yields its slot to a newer connection
// when all are taken, since only a request with a whole head can show the token.
struct PendingHead {
  std::shared_ptr<tcp::socket> socket;
  bool evicted = false;
};

// Declared so that the workers go first, then the io context (whose pending coroutines still
// release their in-flight count and connection), then the rest.
struct HttpHostServer::Impl {
  explicit Impl(base::Clock& clock)
      : refusals(clock, kLogInterval), ended(clock, kLogInterval), accept_errors(clock, kLogInterval) {}
  PeerHangupWatch hangups;  // first: outlives the workers whose connections it watches
  std::atomic<int> in_flight{0};
  std::atomic<bool> waiting_for_slot{false};
  ConnectionSet connections;
  // The lines a client can cause, a line per interval each.
  base::LogThrottle refusals;
  base::LogThrottle ended;
  base::LogThrottle accept_errors;
  asio::io_context io;  // one thread: reads, timers and accepts never race
  std::list<std::shared_ptr<PendingHead>> pending;  // oldest first (io thread only)
  asio::steady_timer slot_freed{io, asio::steady_timer::time_point::max()};  // cancelled when a slot frees
  base::ElasticPool workers{"orv-http-client"};
};

HttpHostServer::HttpHostServer(std::shared_ptr<const Dispatcher> dispatcher, std::shared_ptr<HttpHostState> state,
                               std::shared_ptr<LocalFileGrants> grants,
                               std::shared_ptr<HttpDiagnosticsSources> diagnostics,
                               std::shared_ptr<const ViewerPictureSource> pictures, HttpHostOptions options)
    : dispatcher_(std::move(dispatcher)), state_(std::move(state)), grants_(std::move(grants)),
      diagnostics_(std::move(diagnostics)), pictures_(std::move(pictures)), options_(options),
      token_bytes_(state_->Token()),
      clock_(options_.clock ? options_.clock : std::make_shared<base::SystemClock>()) {}

HttpHostServer::~HttpHostServer() = default;

bool HttpHostServer::TokenValid(const HttpRequest& request) const {
  if (!request.Token || request.Token->empty()) return false;
  const std::string& given = *request.Token;
  if (given.size() != token_bytes_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token_bytes_[i]);
  }
  return diff == 0;
}

bool HttpHostServer::HostAllowed(const HttpRequest& request, int port) {
  if (!request.Host) return true;
  const std::string& host = *request.Host;
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string name = host.substr(0, host.size() - suffix.size());
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

void HttpHostServer::Respond(ByteSink& out, const HttpRequest& request, std::stop_token stop) const {
  const std::string& method = request.Method;
  const std::string& path = request.Path;
  // Another origin reads an answer only with the token: the root page, the memory report, pictures, files and
  // the other routes' refusals are open to no site's scripts.
  const bool token_valid = TokenValid(request);
  const std::optional<std::string> reader = token_valid ? request.Origin : std::nullopt;
  if (!HostAllowed(request, port_.load())) return HttpProtocol::WriteStatus(out, 421, "Misdirected Request", reader);
  if (method == "OPTIONS") return HttpProtocol::WritePreflight(out, request.Origin);
  if (method == "GET" && path == "/") {
    static constexpr std::string_view kRootPage =
        "Orvanel loopback host.\n"
        "\n"
        "POST /rpc, POST /rpc-stream: the pipe's operations (header X-ORV-Token: the token of the pipe's\n"
        "  \"getHttpPort\")\n"
        "GET /file/<handle>: a file the service granted\n"
        "GET /fast-doc-view-picture/<document>/<picture>: a picture of an open document\n"
        "GET /orv-diag: the memory report\n";
    return HttpProtocol::WriteBuffered(out, 200, "OK", "text/plain; charset=utf-8",
                                       std::span(reinterpret_cast<const std::uint8_t*>(kRootPage.data()), kRootPage.size()),
                                       reader);
  }
  if (method == "GET" && path.starts_with("/file/")) {
    return HttpContentRoutes::ServeFile(out, request, *grants_, reader);
  }
  if (method == "GET" && path.starts_with("/fast-doc-view-picture/")) {
    return HttpContentRoutes::ServePicture(out, request, *pictures_, log_, reader);
  }
  if (method == "GET" && (path == "/orv-diag" || path == "/orv-diag/trim")) {
    const bool trim = options_.diag_trim.value_or(HttpContentRoutes::DiagTrimSwitch());
    return HttpContentRoutes::ServeDiagnostics(out, request, *diagnostics_, trim, reader);
  }
  if (method == "POST") {
    // The refusal says nothing but that the token is wrong, and a front end's page reads it to ask for a new one.
    if (!token_valid) return HttpProtocol::WriteStatus(out, 401, "Unauthorized", request.Origin);
    if (path == "/rpc-stream") return HandleStream(out, request, stop);
    if (path == "/rpc") {
      const Bytes response = dispatcher_->DispatchAsync(request.Body, stop);
      return HttpProtocol::WriteBuffered(out, 200, "OK", kOctetStream, response, reader);
    }
  }
  HttpProtocol::WriteStatus(out, 404, "Not Found", reader);
}

void HttpHostServer::HandleStream(ByteSink& out, const HttpRequest& request, std::stop_token stop) const {
  bool head_written = false;
  const EmitFn emit = [&](const Bytes& envelope) {
    if (!head_written) {
      HttpProtocol::WriteChunkedHeader(out, kOctetStream, request.Origin);
      head_written = true;
    }
    // The same frame as on the pipe: a 4-byte little-endian length, then the envelope.
    Bytes frame(4 + envelope.size());
    const auto n = static_cast<std::uint32_t>(envelope.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(envelope.begin(), envelope.end(), frame.begin() + 4);
    HttpProtocol::WriteChunk(out, frame);
  };
  if (dispatcher_->TryDispatchStreamAsync(request.Body, emit, stop)) {
    if (!head_written) HttpProtocol::WriteChunkedHeader(out, kOctetStream, request.Origin);
    HttpProtocol::WriteFinalChunk(out);
    return;
  }
  const Bytes response = dispatcher_->DispatchAsync(request.Body, stop);
  HttpProtocol::WriteBuffered(out, 200, "OK", kOctetStream, response, request.Origin);
}

namespace {

// Gives the connection's slot back when the connection ends, wherever that happens, and wakes the accept loop when
// it waits for one.
class InFlightRelease {
 public:
  explicit InFlightRelease(HttpHostServer::Impl& impl) : impl_(impl) {}
  ~InFlightRelease();
  InFlightRelease(const InFlightRelease&) = delete;
  InFlightRelease& operator=(const InFlightRelease&) = delete;

 private:
  HttpHostServer::Impl& impl_;
};

InFlightRelease::~InFlightRelease() {
  impl_.in_flight.fetch_sub(1);
  if (impl_.waiting_for_slot.exchange(false)) {
    asio::post(impl_.io, [&impl = impl_] { impl.slot_freed.cancel(); });
  }
}

// Ends a wait on the clock at `when`, which the caller may move (re-arming the timer); then runs on_expire.
struct ReadDeadline {
  asio::steady_timer timer;
  base::Clock& clock;
  std::chrono::steady_clock::time_point when;
  std::function<void()> on_expire;
  bool expired = false;

  static void Arm(const std::shared_ptr<ReadDeadline>& d) {
    const std::chrono::nanoseconds slice = d->clock.WaitSlice(d->when);
    d->timer.expires_after(std::max<std::chrono::nanoseconds>(slice, std::chrono::milliseconds(1)));
    d->timer.async_wait([d](std::error_code ec) {
      if (ec || d->expired) return;
      if (d->clock.Now() < d->when) return Arm(d);
      d->expired = true;
      d->on_expire();
    });
  }
};

}  // namespace

void HttpHostServer::Execute(std::stop_token stop) {
  auto impl = std::make_unique<Impl>(*clock_);
  tcp::acceptor acceptor(impl->io);
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol());
  acceptor.bind(loopback);
  // A burst of connections waits in the system's queue rather than being refused.
  acceptor.listen(platform::MaxListenBacklog());
  acceptor.non_blocking(true);
  const int port = acceptor.local_endpoint().port();
  port_.store(port);
  state_->CompletePort(port);
  log_.Info("Orvanel HTTP host listening on http://127.0.0.1:{Port}", fmt::arg("Port", port));

  auto serve = [this, &impl, stop](std::shared_ptr<tcp::socket> socket) -> asio::awaitable<void> {
    auto release = std::make_shared<InFlightRelease>(*impl);
    const int fd = socket->native_handle();
    impl->connections.Add(fd);
    bool handed_off = false;
    std::shared_ptr<HttpRequest> request;
    const auto accepted = clock_->Now();
    auto pending = std::make_shared<PendingHead>(PendingHead{socket});
    const auto entry = impl->pending.insert(impl->pending.end(), pending);
    // An accept loop that waits for a slot may now take a connection in this one's place.
    if (impl->waiting_for_slot.exchange(false)) impl->slot_freed.cancel();
    bool head_done = false;
    const auto head_read = [&] {
      if (head_done) return;
      head_done = true;
      if (!pending->evicted) impl->pending.erase(entry);  // an evicted one left the list then
    };
    bool evicted = false;
    try {
      // The head must come within a few seconds, and the head with the body within the read time-out; the answer
      // runs under the stop token alone.
      auto deadline = std::make_shared<ReadDeadline>(ReadDeadline{
          asio::steady_timer(impl->io), *clock_, accepted + std::min(options_.head_timeout, options_.read_timeout),
          [socket] {
            std::error_code ignored;
            socket->cancel(ignored);
          }});
      ReadDeadline::Arm(deadline);
      struct Disarm {
        std::shared_ptr<ReadDeadline> d;
        ~Disarm() {
          d->expired = true;
          d->timer.cancel();
        }
      } disarm{deadline};
      std::vector<std::uint8_t> buf(HttpProtocol::kReadSize);
      HttpHeadReader head;
      bool complete = false;
      while (!complete) {
        std::error_code ec;
        const std::size_t n =
            co_await socket->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (pending->evicted) {
          evicted = true;
          throw base::OperationCancelled();
        }
        if (deadline->expired) throw base::OperationCancelled();
        if (ec == asio::error::eof || (!ec && n == 0)) {
          head.OnEof();
          break;
        }
        if (ec) throw std::system_error(ec);
        complete = head.Feed(std::span<const std::uint8_t>(buf.data(), n));
      }
      head_read();
      if (complete) {
        request = std::make_shared<HttpRequest>(head.Take());
        if (request->Method == "POST" && HostAllowed(*request, port_.load()) && TokenValid(*request)) {
          deadline->when = accepted + options_.read_timeout;
          HttpBodyReader body(*request);
          while (!body.Complete()) {
            std::error_code ec;
            const std::size_t n =
                co_await socket->async_read_some(asio::buffer(body.Space().data(), body.Space().size()),
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (deadline->expired) throw base::OperationCancelled();
            if (ec == asio::error::eof || (!ec && n == 0)) body.OnEof();
            if (ec) throw std::system_error(ec);
            body.Commit(n);
          }
        }
      }
    } catch (const base::OperationCancelled&) {
      request.reset();
    } catch (const std::exception& e) {
      request.reset();
      if (!stop.stop_requested()) {
        base::LogThrottled(impl->ended, log_, base::LogLevel::Debug, &e, "HTTP client handler ended");
      }
    }
    head_read();
    if (evicted) {
      base::LogThrottled(impl->refusals, log_, base::LogLevel::Debug, nullptr,
                         "HTTP connection without a request head closed: its slot went to a newer one");
    }
    if (request) {
      handed_off = true;
      impl->workers.Post([this, socket, request, release, fd, stop, &impl] {
        try {
          SocketSink out(fd, *clock_, options_.write_timeout);
          // The request's cancellation: the host's stop, or the client closing its connection. A stream's
          // connection is watched for that; a unary request's is looked at now and then by work that takes long.
          std::stop_source cancel;
          const std::stop_callback on_stop(stop, [&cancel] { cancel.request_stop(); });
          const base::RequestCancellation::Scope scope(cancel.get_token(), [fd, &cancel] {
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
            cancel.request_stop();
            return true;
          });
          std::unique_ptr<PeerHangupWatch::Scope> watched;
          if (request->Method == "POST" && request->Path == "/rpc-stream") {
            watched = impl->hangups.Watch(fd, cancel.get_token());
          }
          Respond(out, *request, watched ? watched->Token() : cancel.get_token());
        } catch (const base::OperationCancelled&) {
        } catch (const std::exception& e) {
          if (!stop.stop_requested()) {
            base::LogThrottled(impl->ended, log_, base::LogLevel::Debug, &e, "HTTP client handler ended");
          }
        }
        impl->connections.Remove(fd);
        std::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      });
    }
    if (!handed_off) {
      impl->connections.Remove(fd);
      std::error_code ignored;
      socket->close(ignored);
    }
  };

  asio::co_spawn(
      impl->io,
      [&]() -> asio::awaitable<void> {
        while (!stop.stop_requested()) {
          std::error_code ec;
          co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
          if (stop.stop_requested() || ec == asio::error::operation_aborted) co_return;
          // Every slot taken by a request being answered: new connections wait in the system's queue until one is
          // free. While some connection has sent no head yet, a new one is taken and the oldest such yields. The
          // look and the accept come together on this thread, so the slots are never oversold.
          if (impl->in_flight.load() >= options_.max_in_flight && impl->pending.empty()) {
            impl->waiting_for_slot = true;
            if (impl->in_flight.load() >= options_.max_in_flight) {  // else one was freed meanwhile
              impl->slot_freed.expires_at(asio::steady_timer::time_point::max());
              std::error_code ignored;
              co_await impl->slot_freed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            impl->waiting_for_slot = false;
            continue;
          }
          auto socket = std::make_shared<tcp::socket>(impl->io);
          acceptor.accept(*socket, ec);
          if (ec == asio::error::would_block || ec == asio::error::try_again) continue;  // another took it
          if (ec) {
            if (stop.stop_requested() || ec == asio::error::operation_aborted) co_return;
            const std::system_error error(ec);
            base::LogThrottled(impl->accept_errors, log_, base::LogLevel::Error, &error, "HTTP accept error");
            asio::steady_timer pause(impl->io, std::chrono::milliseconds(100));
            std::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
          }
          if (impl->in_flight.fetch_add(1) + 1 > options_.max_in_flight && !impl->pending.empty()) {
            PendingHead& oldest = *impl->pending.front();
            oldest.evicted = true;
            std::error_code ignored;
            oldest.socket->cancel(ignored);
            impl->pending.pop_front();
          }
          std::error_code ignored;
          socket->set_option(tcp::no_delay(true), ignored);
          asio::co_spawn(impl->io, serve(socket), [this](std::exception_ptr e) {
            if (!e) return;
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& error) {
              log_.LogError(base::LogLevel::Debug, error, "HTTP connection setup failed");
            }
          });
        }
      },
      asio::detached);

  std::stop_callback on_stop(stop, [&] {
    asio::post(impl->io, [&] {
      std::error_code ignored;
      acceptor.close(ignored);
      impl->slot_freed.cancel();
    });
    impl->connections.ShutdownAll();
    impl->io.stop();
  });
  impl->io.run();
  impl->connections.ShutdownAll();
  impl->workers.WaitIdle();
}

}  // namespace orv::service
