/*
 * Undoes identity, quoted-printable and base64 content through small state machines. Feed copies
 * identity input in one step and hands the other encodings on byte by byte, each with its archive
 * offset, to a step that writes through Emit. An escape or base64 group cut by the end of a chunk
 * stays in the member fields and is finished by the next Feed, so chunks must come in archive
 * order. Nothing is flushed at the end of input: an escape or group still open there yields no
 * bytes.
 */
#include "viewer/text/mime_transfer_decoder.h"

#include <cstring>

namespace orv::viewer {

namespace {

inline void Emit(std::uint8_t byte, std::int64_t resume_point, std::uint8_t* destination, std::int64_t* resume_points,
                 std::size_t& produced) {
  destination[produced] = byte;
  if (resume_points != nullptr) resume_points[produced] = resume_point;
  ++produced;
}

}  // namespace

int MimeTransferDecoder::HexValue(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  return -1;
}

int MimeTransferDecoder::Base64Value(std::uint8_t byte) {
  if (byte >= 'A' && byte <= 'Z') return byte - 'A';
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 26;
  if (byte >= '0' && byte <= '9') return byte - '0' + 52;
  if (byte == '+') return 62;
  if (byte == '/') return 63;
  // Padding gets a value outside 0-63 so that it fills a place in its group; with -1, FeedBase64
  // would skip it and "QQ==" would never complete.
  if (byte == '=') return 64;
  return -1;
}

void MimeTransferDecoder::Feed(std::span<const std::uint8_t> source, std::int64_t raw_offset,
                               std::uint8_t* destination, std::int64_t* resume_points, std::size_t& produced) {
  switch (encoding_) {
    case MimeTransferEncoding::Identity:
      // An empty span may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!source.empty()) std::memcpy(destination + produced, source.data(), source.size());
      if (resume_points != nullptr) {
        for (std::size_t k = 0; k < source.size(); ++k) {
          resume_points[produced + k] = (raw_offset + static_cast<std::int64_t>(k)) * 4;
        }
      }
      produced += source.size();
      return;
    case MimeTransferEncoding::QuotedPrintable:
      for (std::size_t k = 0; k < source.size(); ++k) {
        FeedQuotedPrintable(source[k], raw_offset + static_cast<std::int64_t>(k), destination, resume_points,
                            produced);
      }
      return;
    case MimeTransferEncoding::Base64:
      for (std::size_t k = 0; k < source.size(); ++k) {
        FeedBase64(source[k], raw_offset + static_cast<std::int64_t>(k), destination, resume_points, produced);
      }
      return;
  }
}

void MimeTransferDecoder::FeedQuotedPrintable(std::uint8_t byte, std::int64_t offset, std::uint8_t* destination,
                                              std::int64_t* resume_points, std::size_t& produced) {
  // A byte that breaks an escape is not consumed: the held characters go out, the state returns to
  // 0 and the same byte is read again. State 0 returns on every path, so a byte takes at most two
  // turns.
  for (;;) {
    switch (qp_state_) {
      case 0:
        if (byte == '=') {
          // Kept because the decoded byte comes out only when the escape ends, perhaps in a later
          // chunk, yet its resume point must name the "=".
          qp_equals_offset_ = offset;
          qp_state_ = 1;
        } else {
          Emit(byte, offset * 4, destination, resume_points, produced);
        }
        return;
      case 1:
        if (HexValue(byte) >= 0) {
          // The digit is kept as written, not as its value, so that "=4G" can be given back
          // unchanged.
          qp_first_digit_ = byte;
          qp_state_ = 2;
          return;
        }
        if (byte == ' ' || byte == '\t') {
          qp_state_ = 4;
          return;
        }
        if (byte == '\n') {
          qp_state_ = 0;
          return;
        }
        if (byte == '\r') {
          qp_state_ = 3;
          return;
        }
        Emit('=', qp_equals_offset_ * 4, destination, resume_points, produced);
        qp_state_ = 0;
        continue;  // the byte again, as text
      case 2:
        if (const int low = HexValue(byte); low >= 0) {
          // For "=41" this is 4 * 16 + 1 = 65, "A".
          Emit(static_cast<std::uint8_t>(HexValue(qp_first_digit_) * 16 + low), qp_equals_offset_ * 4, destination,
               resume_points, produced);
          qp_state_ = 0;
          return;
        }
        Emit('=', qp_equals_offset_ * 4, destination, resume_points, produced);
        // The digit is now plain text and a unit of its own, one byte after the "=", so a restart
        // there reads it as text.
        Emit(qp_first_digit_, (qp_equals_offset_ + 1) * 4, destination, resume_points, produced);
        qp_state_ = 0;
        continue;
      case 3:
        // The CR is already dropped as part of the soft break. An LF completes the break; another
        // byte is text of the next line.
        qp_state_ = 0;
        if (byte == '\n') return;
        continue;
      default:  // 4: after "=" and blanks
        if (byte == ' ' || byte == '\t') return;
        if (byte == '\n') {
          qp_state_ = 0;
          return;
        }
        if (byte == '\r') {
          qp_state_ = 3;
          return;
        }
        // The blanks after the "=" are not held, so "a= b" gives "a=b".
        Emit('=', qp_equals_offset_ * 4, destination, resume_points, produced);
        qp_state_ = 0;
        continue;
    }
  }
}

void MimeTransferDecoder::FeedBase64(std::uint8_t byte, std::int64_t offset, std::uint8_t* destination,
                                     std::int64_t* resume_points, std::size_t& produced) {
  const int value = Base64Value(byte);
  if (value < 0) return;
  if (b64_count_ == 0) b64_group_offset_ = offset;
  b64_values_[b64_count_++] = value;
  if (b64_count_ < 4) return;
  // Reset before the early returns, so that a dropped or padded group leaves nothing behind for
  // the next one.
  b64_count_ = 0;
  const int* v = b64_values_;
  // One character carries six bits, too few for a byte, so "Q===" gives nothing.
  if (v[0] == 64 || v[1] == 64) return;
  const auto bits = [](int x) { return static_cast<std::uint32_t>(x == 64 ? 0 : x); };
  // "QUJD" has the values 16, 20, 9 and 3, which join to 0x414243, the bytes "ABC".
  const std::uint32_t group = bits(v[0]) << 18 | bits(v[1]) << 12 | bits(v[2]) << 6 | bits(v[3]);
  const std::int64_t point = b64_group_offset_ * 4;
  Emit(static_cast<std::uint8_t>(group >> 16), point, destination, resume_points, produced);
  if (v[2] == 64) return;
  Emit(static_cast<std::uint8_t>(group >> 8), point + 1, destination, resume_points, produced);
  if (v[3] == 64) return;
  Emit(static_cast<std::uint8_t>(group), point + 2, destination, resume_points, produced);
}

}  // namespace orv::viewer
