#pragma once
// Decompresses a library archive (a Zstandard stream of whole frames) into a new file, which must begin with
// the SQLite header. Both files stream through 1 MiB buffers; neither is held in memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "base/errors.h"
#include "core/downloads/seforim_library_download_progress_reporter.h"

namespace orv::downloads {

// How far an archive may expand: an archive is outside input, and one that expands without bound would fill the
// disk.
struct SeforimLibraryExtractionLimits {
  // The size the release declares for the database (a patch's manifest does); more is invalid data. 0: none.
  std::int64_t declared = 0;
  // The bytes the output may take of the free room; more throws SeforimLibraryExtractionRoomError. Negative: no
  // bound (the free room cannot be told).
  std::int64_t room = -1;
};

// The archive expands beyond the room it may take.
class SeforimLibraryExtractionRoomError : public base::IoError {
 public:
  explicit SeforimLibraryExtractionRoomError(std::int64_t room)
      : base::IoError("the archive expands beyond the " + std::to_string(room) + " bytes of free room it may take") {}
};

struct SeforimLibraryArchiveExtractor {
  // progress(compressed bytes consumed, archive length). base::InvalidDataError "the archive is empty", "the
  // archive does not hold a SQLite database", "the archive is not valid zstd: " + the reason (a stream that
  // ends inside a frame included) or "the archive expands beyond its declared size of N bytes";
  // SeforimLibraryExtractionRoomError past the room; base::OperationCancelled for the token; file errors as they
  // come. Nothing past a limit is written. The output is left as far as it got: the caller deletes it.
  static void ExtractAsync(const std::filesystem::path& archive, const std::filesystem::path& output,
                           const ByteProgress& progress, std::stop_token cancel,
                           SeforimLibraryExtractionLimits limits = {});
  // The content size that the archive's first frame declares in its header; nothing when it declares none (or
  // the file is not zstd). A lower bound of the database when more frames follow.
  static std::optional<std::int64_t> DeclaredSize(const std::filesystem::path& archive);
};

}  // namespace orv::downloads
