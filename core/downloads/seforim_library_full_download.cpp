/*
 * Brings a whole library from the newest fitting release to a target path: download, digest check
 * when one is published, extraction into a side file, a check of the result, then one replace. The
 * target changes only in that last step, so an earlier failure leaves the library in use as it
 * was. Expected refusals go to the reporter and return false; other errors are thrown to the
 * caller. Free space is looked at three times, each time with better knowledge of the size needed.
 */
#include "core/downloads/seforim_library_full_download.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "core/downloads/seforim_library_archive_extractor.h"
#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_file_checksum.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "platform/sequential_file.h"

namespace orv::downloads {
namespace fs = std::filesystem;
using Locations = SeforimLibraryDownloadLocations;

// An empty probe falls back to the real file system, so free_space_ holds a callable after
// construction.
SeforimLibraryFullDownload::SeforimLibraryFullDownload(std::shared_ptr<const platform::HttpClient> http,
                                                       SeforimLibraryFullDownloadOptions options)
    : feed_(http), download_(http, std::move(options.download)),
      free_space_(options.free_space ? std::move(options.free_space) : FreeSpaceProbe(&SystemFreeSpace)) {}

std::optional<std::int64_t> SeforimLibraryFullDownload::SystemFreeSpace(const fs::path& folder) {
  struct statvfs st {};
  // An unreadable file system gives no answer, which the checks below take as unknown, not as
  // full.
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for privileged users. The product is formed in
  // floating point because two large unsigned counts could wrap as integers.
  const long double free = static_cast<long double>(st.f_bavail) * static_cast<long double>(st.f_frsize);
  if (free >= static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(free);
}

// Guesses the room before the download: the rest of the archive, 2.5 times its size for the
// library, and the margin. With 1,000 bytes of archive and 400 already in the part, that is 600 +
// 2,500 + kSpaceMargin. No value means enough room or unknown free space.
std::optional<std::int64_t> SeforimLibraryFullDownload::FreeSpaceShortfall(std::int64_t archive_size,
                                                                           const fs::path& part,
                                                                           const FreeSpaceProbe& free_space) {
  const fs::path folder = part.parent_path();
  if (folder.empty() || !free_space) return std::nullopt;
  const auto free = free_space(folder);
  if (!free) return std::nullopt;
  const std::int64_t have = SeforimLibraryResumableFileDownload::LengthOf(part);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const double product = static_cast<double>(archive_size) * 2.5;
  std::int64_t library = 0;
  if (std::isnan(product)) {
    library = 0;
  } else if (product >= 9223372036854775808.0) {
    // The bound is 2^63, the first double past the int64 range; casting it or anything larger
    // would be undefined, so it is clamped first.
    library = kMax;
  } else {
    library = static_cast<std::int64_t>(product);  // truncated toward zero
  }
  // Saturating sums: a published size near the limits must not wrap into "enough room".
  __int128 required = static_cast<__int128>(archive_size) - have;
  required += library;
  required += kSpaceMargin;
  if (required > kMax) required = kMax;
  if (static_cast<__int128>(*free) >= required) return std::nullopt;
  return static_cast<std::int64_t>(required - *free);
}

// The archive is already on disk at this point, so only the database and the margin count.
std::optional<std::int64_t> SeforimLibraryFullDownload::DatabaseShortfall(std::int64_t database_size,
                                                                          const fs::path& folder,
                                                                          const FreeSpaceProbe& free_space) {
  const auto free = free_space ? free_space(folder) : std::nullopt;
  if (!free) return std::nullopt;
  const __int128 required = static_cast<__int128>(database_size) + kSpaceMargin;
  if (static_cast<__int128>(*free) >= required) return std::nullopt;
  // Here the sum was not capped beforehand, so the cap comes at the return.
  return static_cast<std::int64_t>(std::min<__int128>(required - *free, std::numeric_limits<std::int64_t>::max()));
}

// -1 means that the free space is unknown, as distinct from 0, where the margin already takes up
// all that is free. With kSpaceMargin + 500 bytes free the result is 500.
std::int64_t SeforimLibraryFullDownload::ExtractionRoom(const FreeSpaceProbe& free_space, const fs::path& folder) {
  const auto free = free_space ? free_space(folder) : std::nullopt;
  if (!free) return -1;
  return std::max<std::int64_t>(0, *free - kSpaceMargin);
}

// Turns SQLite errors into the same InvalidDataError as a failed check, so RunAsync handles a file
// that cannot be opened like one with bad content.
void SeforimLibraryFullDownload::CheckUsableLibrary(const fs::path& database) {
  const auto refuse = [](const std::string& reason) {
    throw base::InvalidDataError("the archive does not hold a usable library: " + reason);
  };
  try {
    auto connection = library::SqliteConnectionFactory::OpenImmutable(database.string());
    sqlite3* db = connection.Get();
    {
      library::SqliteStatement check(db, "PRAGMA quick_check");
      if (!check.Step()) refuse("the integrity check answered nothing");
      const std::string answer = check.TextOrEmpty(0);
      if (answer != "ok") {
        // The check answers up to 100 rows, a row may hold several lines, and headers name the schema: the first
        // problem and how many there are say enough.
        std::vector<std::string> problems;
        // The first row has already been stepped to, so the loop reads before it steps; stepping
        // first would lose that row.
        for (bool more = true; more; more = check.Step()) {
          const std::string row = check.TextOrEmpty(0);
          std::size_t at = 0;
          while (at <= row.size()) {
            // Without a further newline, find gives npos and min makes it the row's end. For
            // "a\nb" the pieces are 0 to 1 and 2 to 3, then at becomes 4 and the loop ends.
            const std::size_t end = std::min(row.find('\n', at), row.size());
            std::string line = row.substr(at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (!line.empty() && line.rfind("*** in database ", 0) != 0) problems.push_back(std::move(line));
            at = end + 1;
          }
        }
        // Rows of nothing but headers or blanks leave the list empty; the raw answer keeps front()
        // valid.
        if (problems.empty()) problems.push_back(answer);
        refuse(problems.front() + (problems.size() > 1 ? " (" + std::to_string(problems.size()) + " problems in all)"
                                                       : std::string()));
      }
    }
    library::SqliteStatement meta(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'schema_meta'");
    if (meta.Step()) {
      const auto schema = SeforimLibraryLocalVersion::ReadInt(db, "db_schema_version", "main");
      // A library without the table, or without a version in it, passes: only a version that is
      // present and different is refused.
      if (schema.first && schema.second != SeforimLibraryReleaseFeed::kSchemaVersion) {
        refuse("its schema version is " + std::to_string(schema.second) + ", not " +
               std::to_string(SeforimLibraryReleaseFeed::kSchemaVersion));
      }
    }
  } catch (const library::SqliteError& e) {
    refuse(e.what());
  }
}

// False means that the failure has already been told through reporter.Fail; a thrown error has not
// been reported here.
bool SeforimLibraryFullDownload::RunAsync(const fs::path& target, SeforimLibraryDownloadProgressReporter& reporter,
                                          std::stop_token cancel) const {
  reporter.Report(SeforimLibraryDownloadPhase::FindingRelease, 0, 0, true);
  const auto found = feed_.FindNewestDatabaseAsync(cancel);
  if (!found) {
    reporter.Fail(SeforimLibraryDownloadFailure::NoCompatibleRelease, std::nullopt);
    return false;
  }
  const auto& [release, asset] = *found;
  reporter.SetReleaseTag(release.Tag);
  fs::create_directories(Locations::OwnFolder());
  const fs::path part = Locations::ArchivePart();
  const fs::path record = Locations::ArchiveResumeRecord();
  const fs::path extracting = Locations::Extracting();

  // Comes before the first archive byte is fetched, so a hopeless download never starts.
  if (const auto shortfall = FreeSpaceShortfall(asset.Size, part, free_space_)) {
    reporter.Fail(SeforimLibraryDownloadFailure::NotEnoughDiskSpace, std::to_string(*shortfall) + " more bytes needed");
    return false;
  }

  reporter.Report(SeforimLibraryDownloadPhase::Downloading, 0, asset.Size, true);
  download_.DownloadAsync(release.Tag, asset, part, record, reporter.BytesOf(SeforimLibraryDownloadPhase::Downloading),
                          cancel);

  const bool verified = asset.Sha256.has_value();
  if (verified) {
    reporter.Report(SeforimLibraryDownloadPhase::Verifying, 0, asset.Size, true);
    const std::string actual =
        SeforimLibraryFileChecksum::Sha256Async(part, reporter.BytesOf(SeforimLibraryDownloadPhase::Verifying), cancel);
    if (actual != *asset.Sha256) {
      // Both go together, so that the next attempt starts from zero and does not resume bytes
      // already known to be wrong.
      SeforimLibraryDownloadFiles::TryDelete(part);
      SeforimLibraryDownloadFiles::TryDelete(record);
      reporter.Fail(SeforimLibraryDownloadFailure::ChecksumMismatch, "expected " + *asset.Sha256 + ", got " + actual);
      return false;
    }
  }

  // The room the room check could only guess at: the database's own size, where the archive declares it.
  if (const auto declared = SeforimLibraryArchiveExtractor::DeclaredSize(part)) {
    // The archive stays on disk here, so the download is not lost when room is made later.
    if (const auto shortfall = DatabaseShortfall(*declared, Locations::OwnFolder(), free_space_)) {
      reporter.Fail(SeforimLibraryDownloadFailure::NotEnoughDiskSpace, std::to_string(*shortfall) + " more bytes needed");
      return false;
    }
  }
  reporter.Report(SeforimLibraryDownloadPhase::Extracting, 0, asset.Size, true);
  try {
    SeforimLibraryExtractionLimits limits;
    // Measured again after the download, and needed above all for an archive that declares no
    // size.
    limits.room = ExtractionRoom(free_space_, Locations::OwnFolder());
    SeforimLibraryArchiveExtractor::ExtractAsync(
        part, extracting, reporter.BytesOf(SeforimLibraryDownloadPhase::Extracting), cancel, limits);
    // A published digest vouches for the bytes the feed meant, not for the library they hold: every library is
    // checked before it takes the place of one that works.
    CheckUsableLibrary(extracting);
  } catch (const SeforimLibraryExtractionRoomError& e) {
    // Removing the partial library gives its space back; the archive is kept for another try.
    SeforimLibraryDownloadFiles::TryDelete(extracting);
    reporter.Fail(SeforimLibraryDownloadFailure::NotEnoughDiskSpace, e.what());
    return false;
  } catch (const base::InvalidDataError&) {
    SeforimLibraryDownloadFiles::TryDelete(extracting);
    // An unverified archive that is damaged would fail the same way at every start: fetch it anew next time.
    if (!verified) {
      SeforimLibraryDownloadFiles::TryDelete(part);
      SeforimLibraryDownloadFiles::TryDelete(record);
    }
    throw;
  } catch (...) {
    // Cancellation and disk errors say nothing against the archive, so the part and its record
    // stay for the next run.
    SeforimLibraryDownloadFiles::TryDelete(extracting);
    throw;
  }
  try {
    platform::DurableReplace(extracting, target);
  } catch (...) {
    SeforimLibraryDownloadFiles::TryDelete(extracting);
    throw;
  }
  // Deleted only once the target is in place: any earlier, a failed replace would cost a whole new
  // download.
  SeforimLibraryDownloadFiles::TryDelete(part);
  SeforimLibraryDownloadFiles::TryDelete(record);
  return true;
}

}  // namespace orv::downloads
