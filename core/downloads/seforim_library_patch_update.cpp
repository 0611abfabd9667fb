/*
 * Updates a library database in place by running the planned patches one after another. Each step
 * goes through download, hash check, extraction, second hash check and application, and the
 * database is handed over only at the last of these. An unusable patch is an ordinary result,
 * reported and returned as false, which RunAsync turns into a request for a full download. Other
 * failures travel as exceptions, and they leave the partial download in place so that a later run
 * can resume it.
 */
#include "core/downloads/seforim_library_patch_update.h"

#include <optional>

#include "base/errors.h"
#include "core/downloads/seforim_library_archive_extractor.h"
#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_file_checksum.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/downloads/seforim_library_patch_applier.h"

namespace orv::downloads {
namespace fs = std::filesystem;
using Locations = SeforimLibraryDownloadLocations;
using Phase = SeforimLibraryDownloadPhase;

namespace {

// Hexadecimal digests may differ in letter case, so "AB" equals "ab". A hash missing from the
// manifest is empty text and fails the length test against a computed digest.
bool SameHash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds just A to Z, which keeps the result independent of the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The planner and the downloader share the one HTTP client. An empty probe is replaced by the
// system's, so free_space_ can be called without a test.
SeforimLibraryPatchUpdate::SeforimLibraryPatchUpdate(std::shared_ptr<const platform::HttpClient> http,
                                                     SeforimLibraryResumableDownloadOptions download,
                                                     FreeSpaceProbe free_space)
    : planner_(http),
      download_(http, std::move(download)),
      free_space_(free_space ? std::move(free_space) : FreeSpaceProbe(&SeforimLibraryFullDownload::SystemFreeSpace)) {}

bool SeforimLibraryPatchUpdate::IsPlainFileName(std::string_view name) {
  // The empty test comes first because front() needs at least one character. Names such as ".part"
  // and "a..b" stop here.
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  // An allow-list, so slashes, backslashes, colons, spaces and non-ASCII bytes are all refused,
  // while "patch-v1-v2.db.zst" passes.
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

SeforimLibraryUpdateOutcome SeforimLibraryPatchUpdate::RunAsync(const fs::path& database,
                                                                SeforimLibraryDownloadProgressReporter& reporter,
                                                                std::stop_token cancel) const {
  const auto version = SeforimLibraryLocalVersion::Read(database);
  if (!version) return SeforimLibraryUpdateOutcome::Unversioned;
  reporter.Report(Phase::FindingRelease, 0, 0, true);
  // Planned once, from the version read at the start. The steps form a chain, so each relies on
  // the one before it having been applied.
  const auto plan = planner_.PlanAsync(version->Version, cancel);
  if (plan.IsUpToDate()) return SeforimLibraryUpdateOutcome::UpToDate;
  if (plan.NeedsFullDownload()) return SeforimLibraryUpdateOutcome::NeedsFullDownload;
  for (const auto& step : plan.Patches) {
    reporter.SetReleaseTag(step.ReleaseTag);
    // Stops at the first unusable step: if the second of three fails, the third would start from a
    // version that the database never reached.
    if (!ApplyStepAsync(database, step, reporter, cancel)) return SeforimLibraryUpdateOutcome::NeedsFullDownload;
  }
  return SeforimLibraryUpdateOutcome::Patched;
}

bool SeforimLibraryPatchUpdate::ApplyStepAsync(const fs::path& database, const SeforimLibraryPatchStep& step,
                                               SeforimLibraryDownloadProgressReporter& reporter,
                                               std::stop_token cancel) const {
  // Why the patch cannot serve: told to the listeners (and the log) before the whole library follows.
  // The reason stays in the job's later snapshots and its final one, so a listener that missed this snapshot
  // (the whole library's first phase follows within milliseconds) still learns it.
  const auto unusable = [&](const std::string& name, const std::string& why) {
    reporter.SetNotice(name + ": " + why);
    reporter.Fail(SeforimLibraryDownloadFailure::PatchUnusable, name + ": " + why);
    return false;
  };
  // Guards the front() below, which is undefined on an empty list. This return and the one for the
  // file name come before any local file is touched, so they have nothing to delete.
  if (step.Manifest.PatchFiles.empty()) return unusable(step.Patch.Name, "the manifest names no patch file");
  const SeforimLibraryPatchFile& entry = step.Manifest.PatchFiles.front();
  SeforimLibraryReleaseAsset asset = step.Patch;
  asset.Sha256 = entry.Sha256;  // the resume record ties the part to the manifest's hash
  // The local files are named after the remote asset: a name with a path in it would write elsewhere.
  if (!IsPlainFileName(asset.Name)) return unusable(asset.Name, "the asset's name is not a plain file name");
  const fs::path part = Locations::PatchPartPath(asset.Name);
  const fs::path record = Locations::PatchResumeRecordPath(asset.Name);
  const fs::path patch_db = Locations::PatchDatabasePath(asset.Name);
  // An existing folder is no error. A real failure throws from outside the try block, when there
  // is nothing yet to clean up.
  fs::create_directories(Locations::OwnFolder());

  // Stays empty as long as the patch is usable. The reason is kept, not returned at once, so that
  // both outcomes pass through the same deletions.
  std::optional<std::string> why;
  try {
    reporter.Report(Phase::Downloading, 0, asset.Size, true);
    download_.DownloadAsync(step.ReleaseTag, asset, part, record, reporter.BytesOf(Phase::Downloading), cancel);
    reporter.Report(Phase::Verifying, 0, asset.Size, true);
    // Hashing the compressed file first means that only bytes matching the manifest reach the
    // extractor.
    const std::string compressed = SeforimLibraryFileChecksum::Sha256Async(part, reporter.BytesOf(Phase::Verifying), cancel);
    if (!SameHash(compressed, entry.Sha256)) {
      why = "its SHA-256 is " + compressed + ", the manifest says " + entry.Sha256;
    } else {
      reporter.Report(Phase::Extracting, 0, asset.Size, true);
      SeforimLibraryExtractionLimits limits;
      limits.declared = entry.UncompressedSize;
      // Measured after the download, when the compressed part already takes up its share of the
      // disk.
      limits.room = SeforimLibraryFullDownload::ExtractionRoom(free_space_, Locations::OwnFolder());
      SeforimLibraryArchiveExtractor::ExtractAsync(part, patch_db, reporter.BytesOf(Phase::Extracting), cancel, limits);
      const std::string decompressed =
          SeforimLibraryFileChecksum::Sha256Async(patch_db, [](std::int64_t, std::int64_t) {}, cancel);
      if (!SameHash(decompressed, entry.UncompressedSha256)) {
        why = "the patch database's SHA-256 is " + decompressed + ", the manifest says " + entry.UncompressedSha256;
      } else {
        // Both counts are zero because this phase has no byte total to measure against.
        reporter.Report(Phase::Patching, 0, 0, true);
        SeforimLibraryPatchApplier::Apply(database, patch_db, step.Manifest, cancel);
      }
    }
  } catch (const base::InvalidDataError& e) {
    // An unusable patch (its archive, its database, the applier's checks, its statements): its files go below.
    why = e.what();
  } catch (...) {
    // Network, disk or SQLite failures and cancellation: the part and its record stay for the next attempt.
    SeforimLibraryDownloadFiles::TryDelete(patch_db);
    // Rethrows the original exception with its type intact, so the caller can still tell
    // cancellation from a network error.
    throw;
  }
  // Reached after success and after an unusable patch alike. In the second case, removing the part
  // and its record keeps a later run from resuming bytes already found wrong.
  SeforimLibraryDownloadFiles::TryDelete(patch_db);
  SeforimLibraryDownloadFiles::TryDelete(part);
  SeforimLibraryDownloadFiles::TryDelete(record);
  return why ? unusable(asset.Name, *why) : true;
}

}  // namespace orv::downloads
