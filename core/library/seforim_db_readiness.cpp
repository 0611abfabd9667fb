/*
 * Decides whether a database file on disk can be opened for indexing, and gives the reason when it
 * can't. IsReadyToIndex runs Check, which goes from recent writes to an open journal, then to
 * download files in the same folder, and ends with the header test in HeaderSaysComplete; the
 * first test that fails sets the reason. Failures to look travel as LookFailure and come out as a
 * "not ready" answer.
 */
#include "core/library/seforim_db_readiness.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "core/library/seforim_db_content_fingerprint.h"
#include "core/library/sqlite_rollback_journal.h"

namespace orv::library {
namespace {

using Clock = std::chrono::system_clock;

// An I/O or access failure while looking; becomes the "cannot be read right now" reason.
struct LookFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's last write, or nothing when it does not exist; other failures throw LookFailure.
std::optional<Clock::time_point> LastWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a directory, so the file can't exist there either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw LookFailure(path + ": " + std::strerror(errno));
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool WrittenWithin(Clock::time_point written, Clock::duration window) {
  return Clock::now() - written < window;  // a time in the future counts as recent
}

// True for the database name plus one of the suffixes, ignoring case, or for any .tar.zst archive
// or numbered part, whatever its base name. With db_name "a.db", both "A.DB.download" and
// "other.tar.zst.part01" match, while "b.db.download" does not.
bool IsDownloadSibling(const std::string& name, const std::string& db_name) {
  static constexpr std::array<const char*, 5> kSuffixes = {".download", ".bak-update", ".backup", ".backup.tmp",
                                                           ".restore.tmp"};
  const std::string lower = SeforimDbContentFingerprint::LowerInvariant(name);
  for (const char* suffix : kSuffixes) {
    if (lower == SeforimDbContentFingerprint::LowerInvariant(db_name + suffix)) return true;
  }
  static const std::regex kArchive(R"(\.tar\.zst(\.part\d+)?$)", std::regex::icase | std::regex::ECMAScript);
  return std::regex_search(name, kArchive);
}

std::uint32_t Be32(const unsigned char* p) {
  // Each byte is widened before the shift, since a byte of 128 or more shifted by 24 would not fit
  // a signed int. Bytes 0, 0, 3, 232 give 3 * 256 + 232 = 1000.
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// skip drops the two recent-write tests; existence, journal, siblings and header are still tested.
bool Check(const std::string& path, std::string& reason, bool skip) {
  const auto written = LastWrite(path);
  if (!written) {
    reason = "the database file does not exist";
    return false;
  }
  const auto quiet = std::chrono::seconds(SeforimDbReadiness::kQuietSeconds);
  if (!skip) {
    if (WrittenWithin(*written, quiet)) {
      reason = "the database file was written in the last few seconds";
      return false;
    }
    // In WAL mode commits go to the -wal file first, so the main file's time can stay old while
    // writing goes on.
    if (const auto wal = LastWrite(path + "-wal"); wal && WrittenWithin(*wal, quiet)) {
      reason = "the database is being written (its -wal changed in the last few seconds)";
      return false;
    }
  }
  // A journal holds indexing back only while SQLite would heed it: a write is open, or one was cut off and is
  // still to be rolled back. A cold one (a zeroed header) is left over, whatever its age.
  if (const auto journal = SqliteRollbackJournal::Judge(path);
      journal == SqliteJournalState::InUse || journal == SqliteJournalState::Hot) {
    reason = "a write transaction is open on the database (-journal present)";
    return false;
  }
  const std::filesystem::path p(path);
  // A bare file name has no parent path, so the sibling scan is passed over.
  if (p.has_parent_path()) {
    const std::string folder = p.parent_path().string();
    const std::string db_name = p.filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw LookFailure(folder + ": " + std::strerror(errno));
    std::optional<std::string> found;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || !IsDownloadSibling(name, db_name)) continue;
      const auto when = LastWrite(folder + "/" + name);
      // An empty time means the file vanished after it was listed. Siblings last written 30
      // minutes ago or more are taken as leftovers and don't hold indexing back.
      if (when && WrittenWithin(*when, std::chrono::minutes(SeforimDbReadiness::kDownloadWindowMinutes))) {
        found = name;
        break;
      }
    }
    ::closedir(dir);
    if (found) {
      reason = "another app is updating the database (" + *found + ")";
      return false;
    }
  }
  return SeforimDbReadiness::HeaderSaysComplete(path, reason);
}

}  // namespace

// Compares the size promised by the SQLite header with the size on disk. Throws LookFailure when
// the file can't be read, so a direct caller must expect that as well as false.
bool SeforimDbReadiness::HeaderSaysComplete(const std::string& path, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LookFailure(path + ": " + std::strerror(errno));
  std::array<unsigned char, 100> header{};
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  // A short file sets eof and fail but not bad, so it gets past this line and is caught by the
  // byte count below.
  if (in.bad()) throw LookFailure(path + ": read failed");
  if (in.gcount() < 100) {
    reason = "the database file is shorter than its header";
    return false;
  }
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (std::memcmp(header.data(), kMagic, 16) != 0) {
    reason = "the database file is not (yet) a SQLite database";
    return false;
  }
  std::uint64_t page_size = (std::uint32_t(header[16]) << 8) | header[17];
  // The field has two bytes and can't hold 65536, so SQLite stores that page size as 1.
  if (page_size == 1) page_size = 65536;
  const std::uint64_t page_count = Be32(&header[28]);
  // SQLite's page count at offset 28 is valid when it is nonzero and the change counter at 24
  // equals the copy at 92. Otherwise the size test is left out and the file passes on its magic
  // alone.
  if (page_count != 0 && Be32(&header[92]) == Be32(&header[24])) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw LookFailure(path + ": " + ec.message());
    // With 4096-byte pages and a count of 1000, anything under 4,096,000 bytes is incomplete; a
    // longer file passes. The 64-bit operands keep the product from wrapping.
    if (size < page_size * page_count) {
      reason = "the database file is shorter than the database it describes (still being written)";
      return false;
    }
  }
  reason.clear();
  return true;
}

bool SeforimDbReadiness::IsReadyToIndex(const std::string& db_path, std::string& reason, bool skip) {
  reason.clear();
  try {
    return Check(db_path, reason, skip);
  } catch (const LookFailure& e) {
    reason = std::string("the database file cannot be read right now (") + e.what() + ")";
    return false;
  } catch (const std::filesystem::filesystem_error& e) {
    reason = std::string("the database file cannot be read right now (") + e.what() + ")";
    return false;
  }
}

}  // namespace orv::library
