/*
 * Turns a Zstandard archive into a database file as a stream, refusing output that is too large or
 * does not start as SQLite. ExtractAsync alternates between reading compressed pieces and draining
 * the decompressor, and hands each decompressed piece to CheckedOutput, which checks limits and
 * header before the bytes reach the file. Failures leave as exceptions, so Finish runs only after
 * the whole stream has decoded. DeclaredSize stands apart: it reads just the start of the archive
 * and writes nothing.
 */
#include "core/downloads/seforim_library_archive_extractor.h"

#include <zstd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "platform/sequential_file.h"

namespace orv::downloads {
namespace {

constexpr std::size_t kBuffer = 1 << 20;
constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Writes the decompressed bytes, holding back the first 16 until they prove to be the SQLite header.
class CheckedOutput {
 public:
  CheckedOutput(const std::filesystem::path& path, const SeforimLibraryExtractionLimits& limits)
      : file_(path, platform::SequentialFileWriter::Mode::Truncate, kBuffer), limits_(limits) {}
  void Write(const char* data, std::size_t n) {
    // Both limits are tested before the piece is counted or written, so a piece that would cross
    // one is dropped whole: with 90 bytes taken and a limit of 100, a piece of 20 throws and adds
    // nothing. The declared size is tested first and decides the error when both are exceeded.
    const std::uint64_t after = total_ + n;
    if (limits_.declared > 0 && after > static_cast<std::uint64_t>(limits_.declared)) {
      throw base::InvalidDataError("the archive expands beyond its declared size of " +
                                   std::to_string(limits_.declared) + " bytes");
    }
    if (limits_.room >= 0 && after > static_cast<std::uint64_t>(limits_.room)) {
      throw SeforimLibraryExtractionRoomError(limits_.room);
    }
    total_ = after;
    if (head_.size() < sizeof kSqliteHeader) {
      // Pieces may split the header anywhere. With two pieces of 10 bytes, the first is held
      // whole, the second gives 6 to complete the 16, and its other 4 go out through the last
      // line.
      const std::size_t take = std::min(n, sizeof kSqliteHeader - head_.size());
      head_.append(data, take);
      data += take;
      n -= take;
      if (head_.size() < sizeof kSqliteHeader) return;
      if (std::memcmp(head_.data(), kSqliteHeader, sizeof kSqliteHeader) != 0) NotSqlite();
      file_.Write(head_.data(), head_.size());
    }
    if (n > 0) file_.Write(data, n);
  }
  void Finish() {
    if (total_ == 0) throw base::InvalidDataError("the archive is empty");
    // Content of 1 to 15 bytes never reached the comparison in Write and is still held back, so it
    // must be refused here.
    if (head_.size() < sizeof kSqliteHeader) NotSqlite();
    file_.Close();
  }

 private:
  [[noreturn]] static void NotSqlite() { throw base::InvalidDataError("the archive does not hold a SQLite database"); }
  platform::SequentialFileWriter file_;
  const SeforimLibraryExtractionLimits limits_;
  std::string head_;
  std::uint64_t total_ = 0;
};

}  // namespace

void SeforimLibraryArchiveExtractor::ExtractAsync(const std::filesystem::path& archive,
                                                  const std::filesystem::path& output, const ByteProgress& progress,
                                                  std::stop_token cancel, SeforimLibraryExtractionLimits limits) {
  platform::SequentialFileReader in(archive);
  const std::int64_t total = in.Length();
  // Opening the output truncates it, so the archive is opened and measured first: an exception
  // there leaves the output path untouched.
  CheckedOutput out(output, limits);
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
  if (!dctx) throw std::bad_alloc();
  std::vector<char> in_buf(kBuffer), out_buf(kBuffer);
  ZSTD_inBuffer input{in_buf.data(), 0, 0};
  std::int64_t read_so_far = 0;
  bool frame_open = false;      // inside a frame that has not ended
  bool output_pending = false;  // the last call filled the output: more may wait inside the decompressor
  while (true) {
    base::ThrowIfCancelled(cancel);
    // A few compressed bytes can expand to many megabytes, so used-up input does not mean that all
    // output has come out. Reading while output is pending could meet the end of the file and
    // leave the loop too early.
    if (input.pos == input.size && !output_pending) {
      const std::size_t n = in.Read(in_buf.data(), in_buf.size());
      if (n == 0) break;
      read_so_far += static_cast<std::int64_t>(n);
      input = ZSTD_inBuffer{in_buf.data(), n, 0};
    }
    ZSTD_outBuffer result{out_buf.data(), out_buf.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(dctx.get(), &result, &input);
    if (ZSTD_isError(rc)) {
      throw base::InvalidDataError(std::string("the archive is not valid zstd: ") + ZSTD_getErrorName(rc));
    }
    // Zero means that a frame is complete and fully flushed; the next call then starts on the
    // following frame with the same context.
    frame_open = rc != 0;
    output_pending = frame_open && result.pos == result.size;
    if (result.pos > 0) out.Write(out_buf.data(), result.pos);
    // Reports what the decompressor has consumed, not what was read: with 1000 bytes read and 300
    // still unused it reports 700.
    if (progress) progress(read_so_far - static_cast<std::int64_t>(input.size - input.pos), total);
  }
  // A stream cut inside a frame would otherwise pass as a shorter database.
  if (frame_open) throw base::InvalidDataError("the archive is not valid zstd: the archive ends inside a frame");
  out.Finish();
}

std::optional<std::int64_t> SeforimLibraryArchiveExtractor::DeclaredSize(const std::filesystem::path& archive) {
  char head[18] = {};  // the longest frame header
  std::size_t n = 0;
  try {
    platform::SequentialFileReader in(archive);
    n = in.Read(head, sizeof head);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A header that is empty or cut short gives the error value, so n needs no test of its own.
  const unsigned long long size = ZSTD_getFrameContentSize(head, n);
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
      size > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(size);
}

}  // namespace orv::downloads
