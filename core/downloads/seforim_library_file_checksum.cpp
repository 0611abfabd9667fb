/*
 * Streams a file through SHA-256 with one fixed buffer, so memory use does not grow with the
 * file's size.
 */
#include "core/downloads/seforim_library_file_checksum.h"

#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "platform/sequential_file.h"
#include "platform/sha256.h"

namespace orv::downloads {

std::string SeforimLibraryFileChecksum::Sha256Async(const std::filesystem::path& path, const ByteProgress& progress,
                                                    std::stop_token cancel) {
  if (!progress) throw base::ArgumentError("progress");
  platform::SequentialFileReader in(path);
  const std::int64_t total = in.Length();
  std::int64_t done = 0;
  platform::Sha256 sha;
  std::vector<char> buffer(1 << 20);
  while (true) {
    // Checked once per piece, so a stop request waits for at most one read, one hash update and
    // one progress call.
    base::ThrowIfCancelled(cancel);
    const std::size_t n = in.Read(buffer.data(), buffer.size());
    // An empty file makes no progress call.
    if (n == 0) break;
    sha.Update(buffer.data(), n);
    done += static_cast<std::int64_t>(n);
    progress(done, total);
  }
  return sha.FinalHex();
}

}  // namespace orv::downloads
