#pragma once
// A front end's side of the pipe: one request per connection, the answer as a decoded envelope.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/msgpack.h"
#include "schema/rpc_envelope.h"

namespace orv::testing {

using schema::Bytes;

// An open stream whose envelopes are read one at a time, so that a test can leave the service blocked on a full
// socket while it does something else; the connection closes with the object.
class RpcStream {
 public:
  RpcStream(const std::string& pipe_name, const Bytes& request);
  // fd: a connection of the client's, which the stream owns from here on.
  RpcStream(int fd, const Bytes& request);
  ~RpcStream();
  RpcStream(RpcStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RpcStream& operator=(RpcStream&&) = delete;

  // The next envelope, or nothing once the service closed the stream; throws when none began to arrive within the
  // hang bound (testing/eventually.h).
  std::optional<schema::RpcEnvelope> Next();

 private:
  int fd_ = -1;
};

class RpcClient {
 public:
  explicit RpcClient(std::string pipe_name) : pipe_name_(std::move(pipe_name)) {}
  // A client of one socket address, whose server may run as this user or root (the installed service's name
  // served by a test's own binding, which does not run as root everywhere).
  static RpcClient AtAddress(std::string address) {
    RpcClient client(address);
    client.address_ = std::move(address);
    return client;
  }

  // Sends {Op, Args} and decodes the one envelope answered; throws when the service is unreachable or
  // closes without an answer.
  schema::RpcEnvelope Call(const std::string& op, std::optional<Bytes> args = std::nullopt) const;
  template <class Args>
  schema::RpcEnvelope Call(const std::string& op, const Args& args) const {
    // Wrapped, so that the encoded bytes reach the overload above instead of this template again.
    return Call(op, std::optional<Bytes>(schema::MsgPack::Ser(args)));
  }
  // Decodes the result of a successful call, or throws with the envelope's error.
  template <class Result>
  static Result ResultOf(const schema::RpcEnvelope& envelope) {
    if (!envelope.Ok) throw std::runtime_error("RpcClient: " + envelope.Error.value_or("(no error text)"));
    return schema::MsgPack::De<Result>(envelope.Result);
  }

  // Sends raw payload bytes as one frame (or raw bytes without framing when frame is false); returns
  // every frame answered until the service closes the connection.
  std::vector<Bytes> Exchange(const Bytes& bytes, bool frame = true) const;
  // A stream: every envelope answered until the connection closes.
  std::vector<schema::RpcEnvelope> CallStream(const std::string& op, std::optional<Bytes> args = std::nullopt) const;

  // Sends the request of a stream and leaves its envelopes to be read.
  RpcStream OpenStream(const std::string& op, std::optional<Bytes> args = std::nullopt) const;
  template <class Args>
  RpcStream OpenStream(const std::string& op, const Args& args) const {
    return OpenStream(op, std::optional<Bytes>(schema::MsgPack::Ser(args)));
  }

  // Whether the pipe accepts a connection now.
  bool Listening() const;
  // Waits until the pipe accepts connections; false when that hung (testing/eventually.h).
  bool WaitUntilListening() const;

  static Bytes Request(const std::string& op, std::optional<Bytes> args);

 private:
  friend class RpcStream;
  int Connect() const;

  std::string pipe_name_;
  std::optional<std::string> address_;
};

}  // namespace orv::testing
