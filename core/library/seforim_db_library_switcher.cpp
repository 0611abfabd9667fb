/*
 * Checks and saves a new library choice, and judges by file times and journal state whether an
 * update was cut off. SwitchTo uses the path exactly as given and does not call NormalizePath, so
 * typed or pasted text has to be normalised first.
 */
#include "core/library/seforim_db_library_switcher.h"

#include <sys/stat.h>

#include <chrono>

#include "core/library/seforim_db_path_resolver.h"
#include "core/library/sqlite_rollback_journal.h"

namespace orv::library {
namespace {
constexpr const char* kWhite = " \t\r\n\v\f";
}

// Missing or blank text gives "", which SwitchTo reports as EmptyPath.
std::string SeforimDbLibrarySwitcher::NormalizePath(const std::optional<std::string>& text) {
  std::string s = text.value_or("");
  const auto b = s.find_first_not_of(kWhite);
  if (b == std::string::npos) return "";
  s = s.substr(b, s.find_last_not_of(kWhite) - b + 1);
  // One quote at either end is enough: both "/lib/a.db" in quotes and /lib/a.db with a stray
  // closing quote give /lib/a.db. White space inside the quotes stays.
  if (s.front() == '"' || s.back() == '"') {
    const auto first = s.find_first_not_of('"');
    if (first == std::string::npos) return "";
    s = s.substr(first, s.find_last_not_of('"') - first + 1);
  }
  return s;
}

SwitchOutcome SeforimDbLibrarySwitcher::SwitchTo(
    const std::string& path, const std::function<void(const std::string&, const std::string&)>& on_carried,
    const std::function<void(const std::exception&)>& on_failure) const {
  if (path.find_first_not_of(kWhite) == std::string::npos) return SwitchOutcome::EmptyPath;
  // Checked before the file lookup, because C file calls stop reading a name at the NUL and would
  // test a shorter path.
  if (path.find('\0') != std::string::npos) return SwitchOutcome::InvalidPath;
  if (!SeforimDbPathResolver::FileExists(path)) return SwitchOutcome::FileNotFound;
  try {
    // Looked up before the save below, since the copy needs the old library as its source.
    const auto current = SeforimDbPathResolver::Resolve().Path;
    if (current && carry_over_) {
      if (const auto copied = carry_over_(*current, path); copied && on_carried) on_carried(copied->first, copied->second);
    }
  } catch (const std::exception& e) {
    if (on_failure) on_failure(e);
  }
  SeforimDbPathResolver::SavePath(path);
  return SwitchOutcome::Switched;
}

bool SeforimDbLibrarySwitcher::IsStaleMarker(const std::string& file_path) {
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) return false;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec)));
  // A time in the future gives a negative age, so such a file is not stale.
  return std::chrono::system_clock::now() - written > std::chrono::seconds(60);
}

// The age is tested first, so the journal is judged only when it is old enough to matter.
bool SeforimDbLibrarySwitcher::IsUpdateInterrupted(const std::optional<std::string>& db_path) {
  if (!db_path) return false;
  // A journal that SQLite would not roll back (cold: its header zeroed) was not cut off, however old it is.
  return (IsStaleMarker(*db_path + "-journal") && SqliteRollbackJournal::Judge(*db_path) == SqliteJournalState::Hot) ||
         IsStaleMarker(*db_path + ".applying");
}

}  // namespace orv::library
