#pragma once
// Cancellation: work that observes a stop token and gives up throws OperationCancelled; a stream whose reader
// went away throws StreamClosed.
#include <stdexcept>
#include <stop_token>

namespace orv::base {

class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("The operation was cancelled.") {}
};

// The reader of a stream went away while an item was being written to it: the stream ends quietly.
class StreamClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void ThrowIfCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw OperationCancelled();
}

}  // namespace orv::base
