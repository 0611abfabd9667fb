#pragma once
// Undoes a MIME part's transfer encoding chunk by chunk, keeping its state between chunks, and tells for every
// byte it produces where decoding must restart to produce it again: the resume point, 4 x the archive offset of
// the encoded unit (a raw byte, a quoted-printable character or "=XX" escape, a base64 group) plus the number of
// that unit's bytes before it (0-2). Never fails on content. One decoder per pass, used by one thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::viewer {

enum class MimeTransferEncoding : std::uint8_t { Identity = 0, QuotedPrintable = 1, Base64 = 2 };

class MimeTransferDecoder {
 public:
  explicit MimeTransferDecoder(MimeTransferEncoding encoding) : encoding_(encoding) {}

  // Decodes `source`, which lies at archive offset raw_offset and on, into destination[produced...], advancing
  // produced; with resume_points, writes each output byte's resume point at the same index. The destination must
  // have room for source.size() + 2 more bytes: a chunk may also emit the "=" and hex digit held from the last.
  void Feed(std::span<const std::uint8_t> source, std::int64_t raw_offset, std::uint8_t* destination,
            std::int64_t* resume_points, std::size_t& produced);

  // 0-15 for a hex digit of either case, else -1.
  static int HexValue(std::uint8_t byte);
  // 0-63 for the base64 alphabet, 64 for "=", else -1.
  static int Base64Value(std::uint8_t byte);

  // The archive offset at which a resume point restarts, and how many output bytes to drop after restarting.
  static std::int64_t ResumeOffset(std::int64_t resume_point) { return resume_point >> 2; }
  static int ResumeSkip(std::int64_t resume_point) { return static_cast<int>(resume_point & 3); }

 private:
  void FeedQuotedPrintable(std::uint8_t byte, std::int64_t offset, std::uint8_t* destination,
                           std::int64_t* resume_points, std::size_t& produced);
  void FeedBase64(std::uint8_t byte, std::int64_t offset, std::uint8_t* destination, std::int64_t* resume_points,
                  std::size_t& produced);

  MimeTransferEncoding encoding_;
  // Quoted-printable: 0 text, 1 after "=", 2 after "=" and a hex digit, 3 after a soft break's CR, 4 after "="
  // and blanks.
  int qp_state_ = 0;
  std::int64_t qp_equals_offset_ = 0;
  std::uint8_t qp_first_digit_ = 0;
  // Base64: the values of the group so far and the offset of its first character.
  int b64_values_[4] = {0, 0, 0, 0};
  int b64_count_ = 0;
  std::int64_t b64_group_offset_ = 0;
};

}  // namespace orv::viewer
