/*
 * Compresses and inflates whole buffers in memory by driving zlib in a loop. Both functions keep
 * their own input and output offsets and hand zlib fresh pointers and counts on each turn, because
 * the output vector may move when it grows and zlib's counts are narrower than a size_t can be. An
 * offset advances by what zlib actually used, the amount offered less the amount left.
 */
#include "viewer/core/raw_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "base/errors.h"

namespace orv::viewer::RawDeflate {
namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMaxFeed = std::numeric_limits<uInt>::max();

}  // namespace

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Negative window bits are how zlib is asked for raw data.
  const int rc = deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw base::InvalidOperationError("Index: the compressor cannot start.");
  std::vector<std::uint8_t> out;
  // The bound covers one feed at most; for larger input the loop grows the buffer.
  out.resize(deflateBound(&z, static_cast<uLong>(std::min(bytes.size(), kMaxFeed))));
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  for (;;) {
    const std::size_t feed = std::min(bytes.size() - in_at, kMaxFeed);
    z.next_in = const_cast<Bytef*>(bytes.data() + in_at);
    z.avail_in = static_cast<uInt>(feed);
    // Z_FINISH is passed once the rest of the input fits in one feed, and `last` then stays true
    // on later turns, as zlib requires. Empty input is last at once and still yields a complete
    // stream.
    const bool last = in_at + feed == bytes.size();
    if (out.size() - out_at < 64) out.resize(out.size() * 2 + 64);
    const std::size_t room = std::min(out.size() - out_at, kMaxFeed);
    z.next_out = out.data() + out_at;
    z.avail_out = static_cast<uInt>(room);
    const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in_at += feed - z.avail_in;
    out_at += room - z.avail_out;
    if (r == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible on this turn, so the loop goes on with
    // more room.
    if (r != Z_OK && r != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw base::InvalidOperationError("Index: the compressor failed.");
    }
  }
  deflateEnd(&z);
  out.resize(out_at);
  return out;
}

InflateResult Inflate(std::span<const std::uint8_t> compressed, std::size_t limit, const char* damaged_message) {
  InflateResult result;
  // A zero limit returns before zlib starts, with StreamEnded false even for a valid stream.
  if (limit == 0) return result;
  z_stream z{};
  const int rc = inflateInit2(&z, -15);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw base::InvalidOperationError("Index: the inflater cannot start.");
  std::vector<std::uint8_t>& out = result.Bytes;
  std::size_t in_at = 0;
  // resize can throw as well as the checks below, and the zlib state must be released on each of
  // those paths.
  try {
    while (out.size() < limit) {
      const std::size_t feed = std::min(compressed.size() - in_at, kMaxFeed);
      z.next_in = const_cast<Bytef*>(compressed.data() + in_at);
      z.avail_in = static_cast<uInt>(feed);
      const std::size_t at = out.size();
      // Grows by a chunk at a time and never past the limit: with a limit of 20000 the rooms are
      // 16384 and then 3616 if the first is filled.
      const std::size_t room = std::min(kChunk, limit - at);
      out.resize(at + room);
      z.next_out = out.data() + at;
      z.avail_out = static_cast<uInt>(room);
      const int r = inflate(&z, Z_NO_FLUSH);
      in_at += feed - z.avail_in;
      // Trims the unused room, so that the vector's size is the count of bytes decoded when the
      // loop tests it.
      out.resize(at + (room - z.avail_out));
      if (r == Z_STREAM_END) {
        result.StreamEnded = true;
        break;
      }
      if (r == Z_MEM_ERROR) throw std::bad_alloc();
      if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR) throw base::InvalidDataError(damaged_message);
      // No progress with all input given: the stream was cut short.
      if (r == Z_BUF_ERROR && in_at == compressed.size() && z.avail_out != 0) break;
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  return result;
}

}  // namespace orv::viewer::RawDeflate
