#pragma once
// Cancellation: work that observes a stop token and gives up throws OperationCancelled; a stream whose reader
// went away throws StreamClosed.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace orv::base {

class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("The operation was cancelled.") {}
  explicit OperationCancelled(const std::string& message) : std::runtime_error(message) {}
};

// The reader of a stream went away while an item was being written to it: the stream ends quietly.
class StreamClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void ThrowIfCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw OperationCancelled();
}

// Blocks until the token is stopped (a background service whose work all happens elsewhere).
inline void WaitUntilStopped(const std::stop_token& token) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, token, [] { return false; });
}

}  // namespace orv::base
