#pragma once
// The SHA-256 of a downloaded file, read front to back in 1 MiB pieces with progress.
#include <filesystem>
#include <stop_token>
#include <string>

#include "core/downloads/seforim_library_download_progress_reporter.h"

namespace orv::downloads {

struct SeforimLibraryFileChecksum {
  // 64 lower-case hexadecimal digits; progress(done, total) after every piece. Throws base::ArgumentError
  // without a progress callback, base::OperationCancelled for the token, file errors as they come.
  static std::string Sha256Async(const std::filesystem::path& path, const ByteProgress& progress,
                                 std::stop_token cancel);
};

}  // namespace orv::downloads
