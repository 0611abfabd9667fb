#pragma once
// The local pipe server: four acceptors on the pipe's socket; each connection carries one request
// frame and gets one response frame (or the frames of one stream), then closes. Frames are read
// asynchronously; dispatching and writing run on worker threads, so a slow operation or a long
// stream never holds up other clients.
#include <functional>
#include <memory>
#include <string>

#include "platform/local_socket.h"
#include "service/dispatcher.h"
#include "service/host.h"

namespace orv::service {

class PipeServer : public BackgroundService {
 public:
  static constexpr int kAcceptors = 4;

  // service_mode: the installed service's machine-wide name, else this user's. on_listening gets the pipe's name
  // as logs show it, once it listens.
  PipeServer(std::shared_ptr<const Dispatcher> dispatcher, ApplicationLifetime& lifetime,
             std::shared_ptr<platform::PeerAccessPolicy> access, bool service_mode = false,
             std::function<void(const std::string&)> on_listening = nullptr);
  ~PipeServer() override;

  // ORV_PIPE_NAME when set and not empty, else "Orvanel".
  static std::string ResolvePipeName();
  // The socket address the pipe is served on (platform/local_socket.h).
  static std::string ListenAddress(const std::string& pipe_name, bool service_mode);

  std::string Name() const override { return "pipe"; }
  void Execute(std::stop_token stop) override;

  const std::string& PipeName() const { return pipe_name_; }

 private:
  struct Impl;
  std::shared_ptr<const Dispatcher> dispatcher_;
  ApplicationLifetime& lifetime_;
  std::shared_ptr<platform::PeerAccessPolicy> access_;
  std::string pipe_name_;
  bool service_mode_;
  std::function<void(const std::string&)> on_listening_;
  base::Logger log_{"PipeServer"};
};

}  // namespace orv::service
