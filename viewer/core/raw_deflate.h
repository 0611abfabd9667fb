#pragma once
// Raw deflate (RFC 1951, no zlib or gzip wrapper) for the index files: zlib at level 6, a 15-bit window, memory
// level 8 and the default strategy. Inflation is always bounded by the caller, because the bytes come from files.
#include <cstdint>
#include <span>
#include <vector>

namespace orv::viewer::RawDeflate {

// No raw deflate stream yields more than this many bytes per input byte (two one-bit codes of a dynamic block
// make a 258-byte match, four of them per byte), so a declared size above it cannot be honest.
inline constexpr std::int64_t kMaxExpansion = 1032;

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> bytes);

struct InflateResult {
  std::vector<std::uint8_t> Bytes;
  bool StreamEnded = false;  // the final block was decoded; false when the input or the limit ran out first
};

// Inflates at most `limit` bytes. Data that is no deflate stream is an InvalidDataError with `damaged_message`.
InflateResult Inflate(std::span<const std::uint8_t> compressed, std::size_t limit, const char* damaged_message);

}  // namespace orv::viewer::RawDeflate
