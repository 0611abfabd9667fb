/*
 * Holds the ready line back until the pipe's name has been handed over and, where there is an HTTP
 * host, its port is known; a stop during either wait ends the step without logging.
 */
#include "service/ready_line.h"

namespace orv::service {

void ReadyLine::PipeListening(const std::string& pipe) {
  {
    std::lock_guard lock(mu_);
    pipe_ = pipe;
  }
  cv_.notify_all();
}

void ReadyLine::Execute(std::stop_token stop) {
  std::string pipe;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return pipe_.has_value(); })) return;
    pipe = *pipe_;
  }
  if (!http_) {
    log_.Info("Orvanel ready: pipe {Pipe}", fmt::arg("Pipe", pipe));
    return;
  }
  const auto port = http_->WaitPort(stop);
  if (!port) return;
  log_.Info("Orvanel ready: pipe {Pipe}, HTTP http://127.0.0.1:{Port}", fmt::arg("Pipe", pipe), fmt::arg("Port", *port));
}

}  // namespace orv::service
