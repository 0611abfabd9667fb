#include "core/downloads/seforim_library_staged_database.h"

#include <stdio.h>

#include <system_error>
#include <vector>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_rollback_journal.h"
#include "core/library/sqlite_statement.h"
#include "platform/process_info.h"
#include "platform/sequential_file.h"

namespace orv::downloads {
namespace fs = std::filesystem;

bool SeforimLibraryStagedDatabase::PromoteIfStaged() {
  return PromoteIfStaged(SeforimLibraryDownloadLocations::OwnFolder());
}

bool SeforimLibraryStagedDatabase::PromoteIfStaged(const fs::path& folder, const StepHook& hook) {
  const fs::path staged = folder / "seforim.db.next";
  const fs::path db = folder / "seforim.db";
  std::error_code ec;
  if (!fs::is_regular_file(staged, ec)) return false;
  // Linux lets a file be renamed over one that is open; a reader of the old library would go on reading it.
  if (!platform::ProcessesHoldingOpen(db.string()).empty()) return false;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::error_code remove_ec;
    fs::remove(folder / (std::string("seforim.db") + suffix), remove_ec);
    if (remove_ec && remove_ec != std::errc::no_such_file_or_directory) return false;
  }
  if (hook) hook(Step::SideFilesDeleted);
  if (::rename(staged.c_str(), db.c_str()) != 0) return false;
  if (hook) hook(Step::Moved);
  try {
    platform::SyncFolder(folder);
  } catch (const std::exception&) {
    // The rename is done; only its durability across a crash is in doubt.
  }
  return true;
}

int SeforimLibraryStagedDatabase::RemoveInterruptedWork() {
  return RemoveInterruptedWork(SeforimLibraryDownloadLocations::OwnFolder());
}

int SeforimLibraryStagedDatabase::RemoveInterruptedWork(const fs::path& folder) {
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const bool extracting = name == SeforimLibraryDownloadLocations::Extracting().filename().string();
    const bool patch = name.size() > 3 && name.ends_with(".db") && name != "seforim.db" &&
                       fs::exists(folder / (name.substr(0, name.size() - 3) + ".part"));
    if ((extracting || patch) && it->is_regular_file(ec)) leftovers.push_back(path);
  }
  int removed = 0;
  for (const auto& path : leftovers) {
    if (!platform::ProcessesHoldingOpen(path.string()).empty()) continue;
    std::error_code remove_ec;
    if (fs::remove(path, remove_ec)) ++removed;
  }
  return removed;
}

bool SeforimLibraryStagedDatabase::RollBackInterruptedPatch() {
  return RollBackInterruptedPatch(SeforimLibraryDownloadLocations::OwnDatabase());
}

bool SeforimLibraryStagedDatabase::RollBackInterruptedPatch(const fs::path& database) {
  std::error_code ec;
  if (!fs::exists(database.string() + "-journal", ec) || !fs::is_regular_file(database, ec)) return false;
  try {
    {
      auto connection = library::SqliteConnectionFactory::OpenBundledWrite(database.string());
      // The first read takes the shared lock, and with it SQLite plays the hot journal back.
      library::SqliteStatement read(connection.Get(), "SELECT count(*) FROM main.sqlite_master");
      read.Step();
    }
    // A journal SQLite did not roll back is cold (its header zeroed: the kill came before its header was written,
    // or after it was finished): it goes, so that nothing takes it for a patch cut off.
    if (library::SqliteRollbackJournal::Judge(database.string()) == library::SqliteJournalState::Cold) {
      library::SqliteRollbackJournal::RemoveCold(database.string());
    }
    return true;
  } catch (const std::exception&) {
    // The readers will report the library as unreadable; nothing here can do better.
    return false;
  }
}

}  // namespace orv::downloads
