#pragma once
// Brings the own library up to the newest release in place, by the chain of patches the update planner
// chose: each patch is downloaded with resume, verified twice (the compressed file and the decompressed
// database against the manifest's hashes), decompressed and applied in one transaction. When no chain exists
// or a patch proves unusable, the answer is that a full download is needed.
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/downloads/seforim_library_download_progress_reporter.h"
#include "core/downloads/seforim_library_full_download.h"
#include "core/downloads/seforim_library_resumable_file_download.h"
#include "core/downloads/seforim_library_update_outcome.h"
#include "core/downloads/seforim_library_update_planner.h"
#include "platform/http_client.h"

namespace orv::downloads {

class SeforimLibraryPatchUpdate {
 public:
  explicit SeforimLibraryPatchUpdate(std::shared_ptr<const platform::HttpClient> http,
                                     SeforimLibraryResumableDownloadOptions download = {},
                                     FreeSpaceProbe free_space = nullptr);

  // Unversioned without "db_version" (the feed is not asked); else plans and applies the steps in order. A
  // step that proves unusable ends the run with NeedsFullDownload, the steps before it staying applied.
  // Network, disk and SQLite errors and cancellation pass on; the step's part file and record then stay for
  // the next run.
  SeforimLibraryUpdateOutcome RunAsync(const std::filesystem::path& database,
                                       SeforimLibraryDownloadProgressReporter& reporter, std::stop_token cancel) const;
  // True when the patch was applied; false when it proved unusable (a hash that differs, an invalid-data error
  // of the archive, the patch database or the applier, an asset name that is not a plain file name), its files
  // then deleted and the reporter told (PatchUnusable, the asset's name and why). The decompressed patch, which
  // may not expand beyond the manifest's size nor the free room, is deleted on every path.
  bool ApplyStepAsync(const std::filesystem::path& database, const SeforimLibraryPatchStep& step,
                      SeforimLibraryDownloadProgressReporter& reporter, std::stop_token cancel) const;

  // Letters, digits, ".", "_" and "-", not beginning with "." and without "..": a name that stays in its folder.
  static bool IsPlainFileName(std::string_view name);

 private:
  SeforimLibraryUpdatePlanner planner_;
  SeforimLibraryResumableFileDownload download_;
  FreeSpaceProbe free_space_;
};

}  // namespace orv::downloads
