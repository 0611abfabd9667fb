#pragma once
// The local pipe server: four acceptors on the pipe's sockets (service/pipe_acceptors.h); each connection carries
// one request frame and gets one response frame (or the frames of one stream), then closes. The thread that took a
// connection reads its frame, dispatches it and writes the answer, so a slow operation or a long stream holds up
// nobody else. A connection that sends nothing, or does not complete its frame, within a bounded time is closed.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/local_socket.h"
#include "service/dispatcher.h"
#include "service/host.h"
#include "service/pipe_acceptors.h"
#include "service/pipe_endpoints.h"

namespace orv::service {

struct PipeServerOptions {
  // The installed service's machine-wide name, else this user's.
  bool service_mode = false;
  // Gets the pipe's name as logs show it, once it listens.
  std::function<void(const std::string&)> on_listening;
  // The pipe's sockets, bound already (the server owns them from here): a console copy's, bound before the rest of
  // the data host starts, or the installed service's, made while it was root, so that clients see a root server.
  // None: the server binds them.
  std::optional<PipeEndpoints> endpoints;
  // Connections the server takes over (each checked against the access policy like any other).
  std::vector<AdoptedConnection> adopted;
  // Times the connections' time limits; the system clock when null.
  base::Clock* clock = nullptr;
};

class PipeServer : public BackgroundService {
 public:
  static constexpr int kAcceptors = PipeAcceptors::kAcceptors;
  // A connection that has sent nothing after this long is closed, and so is one whose request frame is not
  // complete after kFrameTimeout: neither can hold a connection and its memory for ever.
  static constexpr std::chrono::seconds kIdleTimeout{15};
  static constexpr std::chrono::seconds kFrameTimeout{60};
  // At a stop, requests still running get this long to write their answer ("Cancelled." for those that see the
  // stop) before their connections are shut down.
  static constexpr std::chrono::seconds kStopGrace{2};
  // Lines a client can cause (a refusal, a bad frame) are logged once per interval, with the number held back.
  static constexpr std::chrono::seconds kRefusalLogInterval = PipeAcceptors::kLogInterval;

  PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
             std::shared_ptr<platform::PeerAccessPolicy> access, bool service_mode = false,
             std::function<void(const std::string&)> on_listening = nullptr);
  PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
             std::shared_ptr<platform::PeerAccessPolicy> access, PipeServerOptions options);
  ~PipeServer() override;

  // ORV_PIPE_NAME when set and not empty, else "Orvanel".
  static std::string ResolvePipeName();
  // The abstract address the pipe is served on (platform/local_socket.h).
  static std::string ListenAddress(const std::string& pipe_name, bool service_mode);

  std::string Name() const override { return "pipe"; }
  void Execute(std::stop_token stop) override;

  const std::string& PipeName() const { return pipe_name_; }

  struct Impl;  // the running server's state (pipe_server.cpp)

 private:
  std::shared_ptr<const Dispatcher> dispatcher_;
  ApplicationLifetime& lifetime_;
  std::shared_ptr<platform::PeerAccessPolicy> access_;
  std::string pipe_name_;
  PipeServerOptions options_;
  base::SystemClock system_clock_;
  base::Logger log_{"PipeServer"};
};

}  // namespace orv::service
