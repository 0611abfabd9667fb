#pragma once
// Decompresses a library archive (a Zstandard stream of whole frames) into a new file, which must begin with
// the SQLite header. Both files stream through 1 MiB buffers; neither is held in memory.
#include <filesystem>
#include <stop_token>

#include "core/downloads/seforim_library_download_progress_reporter.h"

namespace orv::downloads {

struct SeforimLibraryArchiveExtractor {
  // progress(compressed bytes consumed, archive length). base::InvalidDataError "the archive is empty", "the
  // archive does not hold a SQLite database" or "the archive is not valid zstd: " + the reason (a stream that
  // ends inside a frame included); base::OperationCancelled for the token; file errors as they come. The
  // output is left as far as it got: the caller deletes it.
  static void ExtractAsync(const std::filesystem::path& archive, const std::filesystem::path& output,
                           const ByteProgress& progress, std::stop_token cancel);
};

}  // namespace orv::downloads
