#pragma once
// Installs the newest published library: finds the release, checks the disk's room, downloads the archive with
// resume, verifies its published SHA-256, decompresses it into "seforim.db.extracting" and moves that over the
// target ("seforim.db" for an install, "seforim.db.next" for an update that waits for the next start).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/downloads/seforim_library_download_progress_reporter.h"
#include "core/downloads/seforim_library_release_feed.h"
#include "core/downloads/seforim_library_resumable_file_download.h"
#include "platform/http_client.h"

namespace orv::downloads {

// Bytes free to this user on the file system that holds the folder; nothing when it cannot be told.
using FreeSpaceProbe = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

struct SeforimLibraryFullDownloadOptions {
  SeforimLibraryResumableDownloadOptions download;
  FreeSpaceProbe free_space = nullptr;  // statvfs of the folder when empty
};

class SeforimLibraryFullDownload {
 public:
  static constexpr std::int64_t kSpaceMargin = 512LL * 1024 * 1024;

  explicit SeforimLibraryFullDownload(std::shared_ptr<const platform::HttpClient> http,
                                      SeforimLibraryFullDownloadOptions options = {});

  // True when the target now holds the complete, decompressed library (verified when the release publishes its
  // SHA-256); false after a failure reported here (NoCompatibleRelease, NotEnoughDiskSpace before the download,
  // before the extraction for the size the archive declares, and when it expands beyond the free room;
  // ChecksumMismatch). Other failures are raised: HTTP request errors, base::InvalidDataError for an archive
  // without a usable library, verified or not (".extracting" deleted, the target untouched), disk errors,
  // base::OperationCancelled.
  bool RunAsync(const std::filesystem::path& target, SeforimLibraryDownloadProgressReporter& reporter,
                std::stop_token cancel) const;

  // The bytes missing to hold the rest of the archive, the library (2.5 times the archive) and a margin of
  // 512 MiB; nothing when there is room or the free space cannot be told.
  static std::optional<std::int64_t> FreeSpaceShortfall(std::int64_t archive_size, const std::filesystem::path& part,
                                                        const FreeSpaceProbe& free_space);
  // The bytes missing to hold a library of the declared size and the margin; nothing when there is room or the
  // free space cannot be told.
  static std::optional<std::int64_t> DatabaseShortfall(std::int64_t database_size, const std::filesystem::path& folder,
                                                       const FreeSpaceProbe& free_space);
  // What a decompressed archive may take of the folder's file system: the free room but the margin (at least 0);
  // -1 when the free space cannot be told.
  static std::int64_t ExtractionRoom(const FreeSpaceProbe& free_space, const std::filesystem::path& folder);
  static std::optional<std::int64_t> SystemFreeSpace(const std::filesystem::path& folder);

  // Refuses (base::InvalidDataError "the archive does not hold a usable library: " + the reason) a database that
  // fails SQLite's quick check or whose "db_schema_version", when present, is not 6. Opened read-only as an
  // immutable file, so that no side file appears.
  static void CheckUsableLibrary(const std::filesystem::path& database);

 private:
  SeforimLibraryReleaseFeed feed_;
  SeforimLibraryResumableFileDownload download_;
  FreeSpaceProbe free_space_;
};

}  // namespace orv::downloads
