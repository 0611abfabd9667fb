#pragma once
// Frames on the pipe: a 32-bit little-endian payload length (at most 64 MiB) and the payload.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace orv::service {

using Bytes = std::vector<std::uint8_t>;

class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write that failed because the other end had closed the connection (EPIPE, ECONNRESET).
class FramePeerGone : public FrameError {
 public:
  using FrameError::FrameError;
};

// Assembles one frame from bytes as they arrive. The payload buffer grows with the bytes received
// rather than with the announced length, so a bare header cannot pin 64 MiB.
class FrameAssembler {
 public:
  static constexpr std::uint32_t kMaxFrameLength = 67'108'864;

  // Consumes bytes up to the end of the frame and returns how many were used; throws FrameError
  // "Bad frame length: N" for a length above the limit (N as a signed 32-bit number).
  std::size_t Feed(std::span<const std::uint8_t> bytes);
  // Where the next bytes of the frame go, for a reader that receives straight into it (never past the frame's
  // end, never empty before the frame is complete); Commit says how many arrived there. Commit throws as Feed.
  std::span<std::uint8_t> Room();
  void Commit(std::size_t n);
  bool Complete() const { return have_header_ && received_ == length_; }
  // Bytes still missing from the header, or else from the payload.
  std::size_t Needed() const { return have_header_ ? length_ - received_ : 4 - header_filled_; }
  Bytes TakePayload() {
    payload_.resize(received_);
    return std::move(payload_);
  }

 private:
  std::uint8_t header_[4] = {};
  std::size_t header_filled_ = 0;
  bool have_header_ = false;
  std::uint32_t length_ = 0;
  Bytes payload_;  // its size is the room made so far; received_ bytes of it are the frame's
  std::size_t received_ = 0;
};

struct FrameProtocol {
  static Bytes Header(std::size_t payload_length);
  // Blocking read of one frame from a socket; nothing when the stream ends before a whole frame.
  static std::optional<Bytes> ReadFrame(int fd);
  // Blocking write of one frame (works on non-blocking sockets too); throws FrameError on failure (FramePeerGone
  // when the other end has closed).
  static void WriteFrame(int fd, std::span<const std::uint8_t> payload);
  static void WriteAll(int fd, std::span<const std::uint8_t> bytes);
};

}  // namespace orv::service
