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

std::size_t FrameAssembler::Feed(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  if (!have_header_) {
    const std::size_t take = std::min<std::size_t>(4 - header_filled_, bytes.size());
    std::memcpy(header_ + header_filled_, bytes.data(), take);
    header_filled_ += take;
    used += take;
    if (header_filled_ < 4) return used;
    length_ = static_cast<std::uint32_t>(header_[0]) | (static_cast<std::uint32_t>(header_[1]) << 8) |
              (static_cast<std::uint32_t>(header_[2]) << 16) | (static_cast<std::uint32_t>(header_[3]) << 24);
    if (length_ > kMaxFrameLength) {
      throw FrameError("Bad frame length: " + std::to_string(static_cast<std::int32_t>(length_)));
    }
    have_header_ = true;
    payload_.reserve(std::min<std::uint32_t>(length_, 1u << 20));
  }
  const std::size_t take = std::min<std::size_t>(length_ - payload_.size(), bytes.size() - used);
  payload_.insert(payload_.end(), bytes.begin() + used, bytes.begin() + used + take);
  return used + take;
}

Bytes FrameProtocol::Header(std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::optional<Bytes> FrameProtocol::ReadFrame(int fd) {
  FrameAssembler frame;
  std::uint8_t buf[65536];
  while (!frame.Complete()) {
    // Never past the frame's end: the next frame of a stream stays in the socket for the next call.
    const ssize_t n = recv(fd, buf, std::min(frame.Needed(), sizeof buf), 0);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
        continue;
      }
      return std::nullopt;
    }
    frame.Feed({buf, static_cast<std::size_t>(n)});
  }
  return frame.TakePayload();
}

void FrameProtocol::WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      throw FrameError(std::string("Pipe write failed: ") + std::strerror(errno));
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
  if (n < 0 && errno != EAGAIN) throw FrameError(std::string("Pipe write failed: ") + std::strerror(errno));
  // What one call did not take (a full socket buffer) goes out by the ordinary loop.
  std::size_t done = n < 0 ? 0 : static_cast<std::size_t>(n);
  if (done < sizeof header) {
    WriteAll(fd, std::span<const std::uint8_t>(header + done, sizeof header - done));
    done = sizeof header;
  }
  WriteAll(fd, payload.subspan(done - sizeof header));
}

}  // namespace orv::service
