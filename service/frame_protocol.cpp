/*
 * Moves length-prefixed frames between sockets and memory. Reading alternates two steps: Room
 * gives the span where the next bytes belong, first in the header and then in the payload, and
 * Commit counts what landed there and decodes the length once four bytes are in. Feed drives that
 * pair from a buffer, ReadFrame from a socket. WriteFrame tries header and payload together and
 * leaves any remainder to WriteAll.
 */
#include "service/frame_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace orv::service {

std::span<std::uint8_t> FrameAssembler::Room() {
  if (!have_header_) return {header_ + header_filled_, 4 - header_filled_};
  // Grows only when the room is full: a length of 200000 gets 65536, then 131072, then 200000
  // bytes. The resize may move the buffer, so a span from an earlier call must not be used
  // afterwards.
  if (payload_.size() == received_ && received_ < length_) {
    // Room grows with what has arrived (doubling, from 64 KiB), not with the announced length.
    payload_.resize(std::min<std::size_t>(length_, std::max<std::size_t>(received_ * 2, 65536)));
  }
  return {payload_.data() + received_, payload_.size() - received_};
}

void FrameAssembler::Commit(std::size_t n) {
  if (have_header_) {
    received_ += n;
    return;
  }
  header_filled_ += n;
  if (header_filled_ < 4) return;
  // Lowest byte first: 2C 01 00 00 gives 300.
  length_ = static_cast<std::uint32_t>(header_[0]) | (static_cast<std::uint32_t>(header_[1]) << 8) |
            (static_cast<std::uint32_t>(header_[2]) << 16) | (static_cast<std::uint32_t>(header_[3]) << 24);
  // Tested before have_header_ is set, so an oversized length never gets payload room. After the
  // throw the assembler cannot go on, because Room would return an empty span.
  if (length_ > kMaxFrameLength) {
    throw FrameError("Bad frame length: " + std::to_string(static_cast<std::int32_t>(length_)));
  }
  have_header_ = true;
}

std::size_t FrameAssembler::Feed(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !Complete()) {
    const auto room = Room();
    const std::size_t take = std::min(room.size(), bytes.size() - used);
    std::memcpy(room.data(), bytes.data() + used, take);
    used += take;
    Commit(take);
  }
  return used;
}

Bytes FrameProtocol::Header(std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::optional<Bytes> FrameProtocol::ReadFrame(int fd) {
  FrameAssembler frame;
  while (!frame.Complete()) {
    // Straight into the payload, and never past the frame's end: the next frame of a stream stays in the socket
    // for the next call.
    const auto room = frame.Room();
    // The room is never empty here, so a result of zero means the stream ended, even midway
    // through a frame.
    const ssize_t n = recv(fd, room.data(), room.size(), 0);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLIN, 0};
        // Waits without limit for a non-blocking socket; the result is ignored because the next
        // recv reports any error.
        poll(&p, 1, -1);
        continue;
      }
      return std::nullopt;
    }
    frame.Commit(static_cast<std::size_t>(n));
  }
  return frame.TakePayload();
}

namespace {

[[noreturn]] void ThrowWriteFailed(int error) {
  const std::string what = std::string("Pipe write failed: ") + std::strerror(error);
  if (error == EPIPE || error == ECONNRESET) throw FramePeerGone(what);
  throw FrameError(what);
}

}  // namespace

void FrameProtocol::WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would by default end
    // the process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        // A timeout here is not a failure: the loop simply tries to send again.
        poll(&p, 1, 1000);
        continue;
      }
      ThrowWriteFailed(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void FrameProtocol::WriteFrame(int fd, std::span<const std::uint8_t> payload) {
  // The header and the payload in one call: one system call, and the reader wakes once for both.
  const auto v = static_cast<std::uint32_t>(payload.size());
  std::uint8_t header[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  ssize_t n;
  do {
    n = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) ThrowWriteFailed(errno);
  // What one call did not take (a full socket buffer) goes out by the ordinary loop.
  std::size_t done = n < 0 ? 0 : static_cast<std::size_t>(n);
  // With 2 bytes sent, the other 2 header bytes go first and the payload starts at offset 0; with
  // 10 sent, it resumes at offset 6.
  if (done < sizeof header) {
    WriteAll(fd, std::span<const std::uint8_t>(header + done, sizeof header - done));
    done = sizeof header;
  }
  WriteAll(fd, payload.subspan(done - sizeof header));
}

}  // namespace orv::service
