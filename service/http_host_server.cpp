#include "service/http_host_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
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

// Declared so that the workers go first, then the io context (whose pending coroutines still
// release their in-flight count and connection), then the rest.
struct HttpHostServer::Impl {
  PeerHangupWatch hangups;  // first: outlives the workers whose connections it watches
  std::atomic<int> in_flight{0};
  ConnectionSet connections;
  asio::io_context io;  // one thread: reads, timers and accepts never race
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
  if (!HostAllowed(request, port_.load())) return HttpProtocol::WriteStatus(out, 421, "Misdirected Request", request.Origin);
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
                                       request.Origin);
  }
  if (method == "GET" && path.starts_with("/file/")) {
    return HttpContentRoutes::ServeFile(out, request, *grants_, TokenValid(request));
  }
  if (method == "GET" && path.starts_with("/fast-doc-view-picture/")) {
    return HttpContentRoutes::ServePicture(out, request, *pictures_, log_);
  }
  if (method == "GET" && (path == "/orv-diag" || path == "/orv-diag/trim")) {
    const bool trim = options_.diag_trim.value_or(HttpContentRoutes::DiagTrimSwitch());
    return HttpContentRoutes::ServeDiagnostics(out, request, *diagnostics_, trim);
  }
  if (method == "POST") {
    if (!TokenValid(request)) return HttpProtocol::WriteStatus(out, 401, "Unauthorized", request.Origin);
    if (path == "/rpc-stream") return HandleStream(out, request, stop);
    if (path == "/rpc") {
      const Bytes response = dispatcher_->DispatchAsync(request.Body, stop);
      return HttpProtocol::WriteBuffered(out, 200, "OK", kOctetStream, response, request.Origin);
    }
  }
  HttpProtocol::WriteStatus(out, 404, "Not Found", request.Origin);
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

// Decrements the in-flight count when the connection ends, wherever that happens.
class InFlightRelease {
 public:
  explicit InFlightRelease(std::atomic<int>& count) : count_(count) {}
  ~InFlightRelease() { count_.fetch_sub(1); }
  InFlightRelease(const InFlightRelease&) = delete;
  InFlightRelease& operator=(const InFlightRelease&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

void HttpHostServer::Execute(std::stop_token stop) {
  auto impl = std::make_unique<Impl>();
  tcp::acceptor acceptor(impl->io);
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol());
  acceptor.bind(loopback);
  acceptor.listen(options_.max_in_flight);
  const int port = acceptor.local_endpoint().port();
  port_.store(port);
  state_->CompletePort(port);
  log_.Info("Orvanel HTTP host listening on http://127.0.0.1:{Port}", fmt::arg("Port", port));

  const std::chrono::milliseconds read_timeout = options_.read_timeout;
  auto serve = [this, &impl, read_timeout, stop](std::shared_ptr<tcp::socket> socket) -> asio::awaitable<void> {
    auto release = std::make_shared<InFlightRelease>(impl->in_flight);
    const int fd = socket->native_handle();
    impl->connections.Add(fd);
    bool handed_off = false;
    std::shared_ptr<HttpRequest> request;
    try {
      // The time limit covers the head and the body; the answer runs under the stop token alone.
      auto timed_out = std::make_shared<bool>(false);
      asio::steady_timer deadline(impl->io, read_timeout);
      deadline.async_wait([socket, timed_out](std::error_code ec) {
        if (ec) return;
        *timed_out = true;
        std::error_code ignored;
        socket->cancel(ignored);
      });
      std::vector<std::uint8_t> buf(HttpProtocol::kReadSize);
      HttpHeadReader head;
      bool complete = false;
      while (!complete) {
        std::error_code ec;
        const std::size_t n =
            co_await socket->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (*timed_out) throw base::OperationCancelled();
        if (ec == asio::error::eof || (!ec && n == 0)) {
          head.OnEof();
          break;
        }
        if (ec) throw std::system_error(ec);
        complete = head.Feed(std::span<const std::uint8_t>(buf.data(), n));
      }
      if (complete) {
        request = std::make_shared<HttpRequest>(head.Take());
        if (request->Method == "POST" && HostAllowed(*request, port_.load()) && TokenValid(*request)) {
          HttpBodyReader body(*request);
          while (!body.Complete()) {
            std::error_code ec;
            const std::size_t n =
                co_await socket->async_read_some(asio::buffer(body.Space().data(), body.Space().size()),
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (*timed_out) throw base::OperationCancelled();
            if (ec == asio::error::eof || (!ec && n == 0)) body.OnEof();
            if (ec) throw std::system_error(ec);
            body.Commit(n);
          }
        }
      }
      deadline.cancel();
    } catch (const base::OperationCancelled&) {
      request.reset();
    } catch (const std::exception& e) {
      request.reset();
      if (!stop.stop_requested()) log_.LogError(base::LogLevel::Debug, e, "HTTP client handler ended");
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
          if (!stop.stop_requested()) log_.LogError(base::LogLevel::Debug, e, "HTTP client handler ended");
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
          auto socket = std::make_shared<tcp::socket>(impl->io);
          std::error_code ec;
          co_await acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            if (stop.stop_requested() || ec == asio::error::operation_aborted) co_return;
            log_.LogError(base::LogLevel::Error, std::system_error(ec), "HTTP accept error");
            asio::steady_timer pause(impl->io, std::chrono::milliseconds(100));
            std::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
          }
          if (impl->in_flight.fetch_add(1) + 1 > options_.max_in_flight) {
            impl->in_flight.fetch_sub(1);
            log_.Debug("HTTP connection refused: {Max} already in flight", fmt::arg("Max", options_.max_in_flight));
            std::error_code ignored;
            socket->close(ignored);
            continue;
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
    });
    impl->connections.ShutdownAll();
    impl->io.stop();
  });
  impl->io.run();
  impl->connections.ShutdownAll();
  impl->workers.WaitIdle();
}

}  // namespace orv::service
