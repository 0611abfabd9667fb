/*
 * Passes one port number from the thread that binds it to the threads that wait for it, under a
 * single mutex and condition variable. The token is fixed at construction, so reading it needs no
 * lock.
 */
#include "service/http_host_state.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace orv::service {

std::string HttpHostState::RandomHex(std::size_t n_bytes) {
  std::vector<unsigned char> bytes(n_bytes);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("HttpHost: the random source failed");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(n_bytes * 2);
  for (unsigned char b : bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

HttpHostState::HttpHostState() : token_(RandomHex(32)) {}

void HttpHostState::CompletePort(std::int32_t port) {
  {
    std::lock_guard lock(mu_);
    if (port_) return;
    port_ = port;
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
  cv_.notify_all();
}

std::optional<std::int32_t> HttpHostState::WaitPort(std::stop_token cancel) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, cancel, [&] { return port_.has_value(); });
  return port_;
}

std::optional<std::int32_t> HttpHostState::PortIfBound() const {
  std::lock_guard lock(mu_);
  return port_;
}

}  // namespace orv::service
