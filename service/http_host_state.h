#pragma once
// The loopback HTTP host's port (known once it listens) and its access token, shared by
// "getHttpPort" and the host. The token is 64 upper-case hex digits from the cryptographic random
// source, made once per process.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace orv::service {

class HttpHostState {
 public:
  HttpHostState();

  const std::string& Token() const { return token_; }
  // Completes the port once; later calls are ignored.
  void CompletePort(std::int32_t port);
  // Waits for the port; nullopt when the token is stopped first.
  std::optional<std::int32_t> WaitPort(std::stop_token cancel) const;
  std::optional<std::int32_t> PortIfBound() const;

  // n random bytes as 2n upper-case hex digits.
  static std::string RandomHex(std::size_t n_bytes);

 private:
  const std::string token_;
  mutable std::mutex mu_;  // guards port_
  mutable std::condition_variable_any cv_;
  std::optional<std::int32_t> port_;
};

}  // namespace orv::service
