#pragma once
// Records of the seforim library download: the progress snapshot with its phase and failure codes (the answer
// of "seforimLibraryDownloadStatus" and "startSeforimLibraryDownload", the item of
// "seforimLibraryDownloadStream") and the description of the own library ("ownSeforimLibraryInfo").
#include <cstdint>
#include <optional>
#include <string>

#include "schema/record.h"

namespace orv::schema {

// Written as its 32-bit value; a reader takes any value, also one outside the list.
enum class SeforimLibraryDownloadPhase : std::int32_t {
  Idle = 0,            // nothing runs; also after an update check that changed nothing
  FindingRelease = 1,  // the release feed is being read
  Downloading = 2,     // Received/Total are bytes of the file being downloaded
  Verifying = 3,       // Received/Total are bytes of the file being hashed
  Extracting = 4,      // Received/Total are compressed bytes read
  Patching = 5,        // a patch is being applied to the own library
  Completed = 6,       // the job installed or changed the library
  Failed = 7,          // the job ended with the failure in Failure
};

enum class SeforimLibraryDownloadFailure : std::int32_t {
  None = 0,
  Network = 1,              // an HTTP request error
  NoCompatibleRelease = 2,  // no release carries an archive of the schema this program reads
  NotEnoughDiskSpace = 3,
  ChecksumMismatch = 4,  // the archive's SHA-256 differs from the published one
  CorruptArchive = 5,    // an invalid-data error: a damaged archive, or one without a usable library
  DiskError = 6,         // an I/O, access-denied or SQLite error
  Cancelled = 7,
  Unexpected = 8,
  // A patch proved unusable and was discarded (Detail: its name and why); the update goes on with the whole
  // library, so Running stays true and the job's own outcome follows. The only failure with Running true.
  PatchUnusable = 9,
};

// The member name ("Downloading", "ChecksumMismatch"), or the number for a value outside the list.
std::string ToString(SeforimLibraryDownloadPhase phase);
std::string ToString(SeforimLibraryDownloadFailure failure);

// The downloader's progress snapshot. Pending and Running are filled by the downloader when it is asked.
struct SeforimLibraryDownloadProgress {
  SeforimLibraryDownloadPhase Phase = SeforimLibraryDownloadPhase::Idle;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  std::string ReleaseTag;  // set by the jobs, never cleared by a report
  SeforimLibraryDownloadFailure Failure = SeforimLibraryDownloadFailure::None;
  std::optional<std::string> Detail;  // the failure's text; null after every progress report
  bool Pending = false;  // the setting "DownloadPending" holds exactly "1"
  bool Running = false;  // a job runs now and has not reached its outcome
  // What the running (or last) job met on its way that did not end it, kept in every later snapshot of the job
  // and in its final one: the discarded patch's "<asset>: <why>". Null when nothing was met.
  std::optional<std::string> Notice;
  ORV_RECORD(SeforimLibraryDownloadProgress, Phase, Received, Total, ReleaseTag, Failure, Detail, Pending, Running,
             Notice)
};

// The library the program installs itself, in the product family's "books" folder.
struct OwnSeforimLibraryInfo {
  std::string Path;           // its "seforim.db"
  bool Exists = false;        // that file exists
  std::int64_t SizeBytes = 0; // every file directly in the folder; 0 without the folder
  bool InUse = false;         // it is the database the service uses
  bool Declined = false;      // the user chose to keep another library
  ORV_RECORD(OwnSeforimLibraryInfo, Path, Exists, SizeBytes, InUse, Declined)
};

}  // namespace orv::schema
