#pragma once
// The loopback HTTP host (console mode only): on 127.0.0.1 at a port the system chooses, the RPC
// operations behind a token ("/rpc", "/rpc-stream"), granted files, viewer pictures and the
// diagnostics page. One request per connection. Requests are read asynchronously under a time
// limit; routing, dispatching and writing run on worker threads, so a slow operation or a long
// stream never holds up other clients.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "service/dispatcher.h"
#include "service/host.h"
#include "service/http_host_collaborators.h"
#include "service/http_host_state.h"
#include "service/http_protocol.h"
#include "service/local_file_grants.h"

namespace orv::service {

struct HttpHostOptions {
  // A connection whose request head has not come this long after it was accepted is closed.
  std::chrono::milliseconds head_timeout{5000};
  std::chrono::milliseconds read_timeout{15000};  // head, and body for POST
  // A response whose reader takes no byte for this long is dropped, so a reader that never reads cannot keep its
  // connection's slot.
  std::chrono::milliseconds write_timeout{15000};
  std::shared_ptr<base::Clock> clock;               // nullptr: the system clock (times every limit above)
  // Connections served at once. When all are taken, a new connection takes the slot of the oldest one that has
  // not sent its request head (only a whole head shows the token), or waits in the system's listen queue.
  int max_in_flight = 128;
  std::optional<bool> diag_trim;                    // nullopt: the ORV_DIAG_TRIM switch
};

class HttpHostServer : public BackgroundService {
 public:
  // The lines a client can cause are written at most once per interval each, with the number held back.
  static constexpr std::chrono::seconds kLogInterval{10};

  HttpHostServer(std::shared_ptr<const Dispatcher> dispatcher, std::shared_ptr<HttpHostState> state,
                 std::shared_ptr<LocalFileGrants> grants, std::shared_ptr<HttpDiagnosticsSources> diagnostics,
                 std::shared_ptr<const ViewerPictureSource> pictures, HttpHostOptions options = {});
  ~HttpHostServer() override;

  std::string Name() const override { return "http"; }
  // Binds, completes the state's port, accepts until stopped. Throws when it cannot bind.
  void Execute(std::stop_token stop) override;

  // The request's "X-ORV-Token" equals the token, compared in constant time.
  bool TokenValid(const HttpRequest& request) const;
  // The request names this host as the machine's own pages and programs do: one of the loopback names with the
  // listening port ("127.0.0.1:P", "localhost:P" in any letter case, "[::1]:P"), or no Host header at all (a local
  // program; browsers always send one). Any other name is a page of another site that reached the port through DNS
  // rebinding: it gets 421 before anything else is looked at.
  static bool HostAllowed(const HttpRequest& request, int port);
  // Answers one fully read request (the body read when it is an authorised POST).
  void Respond(ByteSink& out, const HttpRequest& request, std::stop_token stop) const;

  struct Impl;  // the running host's state (http_host_server.cpp)

 private:
  void HandleStream(ByteSink& out, const HttpRequest& request, std::stop_token stop) const;

  std::shared_ptr<const Dispatcher> dispatcher_;
  std::shared_ptr<HttpHostState> state_;
  std::shared_ptr<LocalFileGrants> grants_;
  std::shared_ptr<HttpDiagnosticsSources> diagnostics_;
  std::shared_ptr<const ViewerPictureSource> pictures_;
  HttpHostOptions options_;
  std::string token_bytes_;
  std::atomic<int> port_{0};  // known once it listens
  std::shared_ptr<base::Clock> clock_;
  base::Logger log_{"HttpHost"};
};

}  // namespace orv::service
