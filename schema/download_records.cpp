/*
 * Turns the download's phase and failure codes into text. A listed value gives its member name,
 * and any other value gives its number, so a code read from a record can be printed whatever it
 * holds.
 */
#include "schema/download_records.h"

namespace orv::schema {

std::string ToString(SeforimLibraryDownloadPhase phase) {
  // There is no default label, so a compiler that checks enum switches can report a member without
  // a case. Such a member would still print, but as its number.
  switch (phase) {
    case SeforimLibraryDownloadPhase::Idle: return "Idle";
    case SeforimLibraryDownloadPhase::FindingRelease: return "FindingRelease";
    case SeforimLibraryDownloadPhase::Downloading: return "Downloading";
    case SeforimLibraryDownloadPhase::Verifying: return "Verifying";
    case SeforimLibraryDownloadPhase::Extracting: return "Extracting";
    case SeforimLibraryDownloadPhase::Patching: return "Patching";
    case SeforimLibraryDownloadPhase::Completed: return "Completed";
    case SeforimLibraryDownloadPhase::Failed: return "Failed";
  }
  // std::to_string takes no enum class, hence the cast to the underlying type. A phase of 8 has no
  // case and gives "8".
  return std::to_string(static_cast<std::int32_t>(phase));
}

std::string ToString(SeforimLibraryDownloadFailure failure) {
  switch (failure) {
    case SeforimLibraryDownloadFailure::None: return "None";
    case SeforimLibraryDownloadFailure::Network: return "Network";
    case SeforimLibraryDownloadFailure::NoCompatibleRelease: return "NoCompatibleRelease";
    case SeforimLibraryDownloadFailure::NotEnoughDiskSpace: return "NotEnoughDiskSpace";
    case SeforimLibraryDownloadFailure::ChecksumMismatch: return "ChecksumMismatch";
    case SeforimLibraryDownloadFailure::CorruptArchive: return "CorruptArchive";
    case SeforimLibraryDownloadFailure::DiskError: return "DiskError";
    case SeforimLibraryDownloadFailure::Cancelled: return "Cancelled";
    case SeforimLibraryDownloadFailure::Unexpected: return "Unexpected";
    case SeforimLibraryDownloadFailure::PatchUnusable: return "PatchUnusable";
  }
  // The listed codes end at 9, so a stored 41 matches no case and gives "41".
  return std::to_string(static_cast<std::int32_t>(failure));
}

}  // namespace orv::schema
