#pragma once
// One log line once the service can be reached: the pipe listens and, in console mode, the HTTP host too
// ("Orvanel ready: pipe @orvanel-pipe-1000/Orvanel, HTTP http://127.0.0.1:PORT").
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/host.h"
#include "service/http_host_state.h"

namespace orv::service {

class ReadyLine : public BackgroundService {
 public:
  // http: the HTTP host's state; null when there is no HTTP host (service mode).
  explicit ReadyLine(std::shared_ptr<const HttpHostState> http) : http_(std::move(http)) {}

  // The pipe listens; pipe is its name as logs show it.
  void PipeListening(const std::string& pipe);

  std::string Name() const override { return "ready"; }
  // Waits for the pipe and the port, logs the line and ends.
  void Execute(std::stop_token stop) override;

 private:
  std::shared_ptr<const HttpHostState> http_;
  std::mutex mu_;  // guards pipe_
  std::condition_variable_any cv_;
  std::optional<std::string> pipe_;
  base::Logger log_{"Host"};
};

}  // namespace orv::service
