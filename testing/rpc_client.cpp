/*
 * Talks to the service over a fresh connection for each request. Call and CallStream go through
 * Exchange, which sends and then reads frames until the service closes; OpenStream passes its
 * connection to an RpcStream, which reads one frame per Next. Where an address is set, it is used
 * for connecting instead of the pipe name.
 */
#include "testing/rpc_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/local_socket.h"
#include "service/frame_protocol.h"
#include "testing/eventually.h"

namespace orv::testing {

namespace {

// Closes the descriptor on every way out of Exchange, including a throw while writing or reading.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int RpcClient::Connect() const {
  std::string error;
  const int fd = address_ ? platform::ConnectToPipeAddress(*address_, &error) : platform::ConnectToPipe(pipe_name_, &error);
  if (fd < 0) throw std::runtime_error("RpcClient: cannot reach pipe " + platform::ShownAddress(pipe_name_) + ": " + error);
  return fd;
}

Bytes RpcClient::Request(const std::string& op, std::optional<Bytes> args) {
  schema::RpcRequest req;
  req.Op = op;
  req.Args = std::move(args);
  return schema::MsgPack::Ser(req);
}

std::vector<Bytes> RpcClient::Exchange(const Bytes& bytes, bool frame) const {
  Fd c{Connect()};
  if (frame) {
    service::FrameProtocol::WriteFrame(c.fd, bytes);
  } else {
    service::FrameProtocol::WriteAll(c.fd, bytes);
  }
  std::vector<Bytes> frames;
  while (auto f = service::FrameProtocol::ReadFrame(c.fd)) frames.push_back(std::move(*f));
  return frames;
}

// Returns only once the service has closed the connection, since Exchange reads to the end; frames
// after the first are ignored.
schema::RpcEnvelope RpcClient::Call(const std::string& op, std::optional<Bytes> args) const {
  auto frames = Exchange(Request(op, std::move(args)));
  if (frames.empty()) throw std::runtime_error("RpcClient: the service closed the connection without an answer");
  return schema::MsgPack::De<schema::RpcEnvelope>(frames.front());
}

std::vector<schema::RpcEnvelope> RpcClient::CallStream(const std::string& op, std::optional<Bytes> args) const {
  std::vector<schema::RpcEnvelope> out;
  for (const auto& f : Exchange(Request(op, std::move(args)))) out.push_back(schema::MsgPack::De<schema::RpcEnvelope>(f));
  return out;
}

RpcStream::RpcStream(const std::string& pipe_name, const Bytes& request)
    : RpcStream(RpcClient(pipe_name).Connect(), request) {}

RpcStream::RpcStream(int fd, const Bytes& request) : fd_(fd) {
  try {
    service::FrameProtocol::WriteFrame(fd_, request);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the descriptor it
    // already owns is closed here.
    close(fd_);
    throw;
  }
}

RpcStream::~RpcStream() {
  // A moved-from stream holds -1, so the connection is closed once, by its last owner.
  if (fd_ >= 0) close(fd_);
}

std::optional<schema::RpcEnvelope> RpcStream::Next() {
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(HangBound());
  pollfd p{fd_, POLLIN, 0};
  int ready;
  // A signal restarts the wait with the full bound. A close by the service also wakes poll, and
  // ReadFrame then reports the end; the bound covers the wait for the first bytes, not the reading
  // of the rest of the frame.
  do {
    ready = poll(&p, 1, static_cast<int>(bound.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    throw std::runtime_error("RpcStream: hung: no envelope within " + std::to_string(HangBound().count()) + " s");
  }
  auto frame = service::FrameProtocol::ReadFrame(fd_);
  if (!frame) return std::nullopt;
  return schema::MsgPack::De<schema::RpcEnvelope>(*frame);
}

RpcStream RpcClient::OpenStream(const std::string& op, std::optional<Bytes> args) const {
  return RpcStream(Connect(), Request(op, std::move(args)));
}

// Makes a real connection and drops it without a request. A failure is an answer here, so no error
// text is asked for.
bool RpcClient::Listening() const {
  const int fd = address_ ? platform::ConnectToPipeAddress(*address_, nullptr) : platform::ConnectToPipe(pipe_name_, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RpcClient::WaitUntilListening() const {
  const auto listening = Eventually([this] { return Listening(); }, "the pipe to listen", std::chrono::milliseconds(20));
  if (!listening) std::cerr << listening.message() << "\n";
  return static_cast<bool>(listening);
}

}  // namespace orv::testing
