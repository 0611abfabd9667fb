#include "core/library/sqlite_rollback_journal.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>

namespace orv::library {
namespace {

// A connection that only opens the file: no page is read, so nothing is rolled back by opening it.
class RawConnection {
 public:
  RawConnection(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// SQLite's test of a journal's header: its first byte is not zero (a finished journal's header is zeroed).
bool HeaderWritten(const std::string& journal) {
  std::ifstream in(journal, std::ios::binary);
  char first = 0;
  return in.get(first) && first != 0;
}

// Whether a connection (of this process or another) holds the reserved lock or more; nothing when that cannot be
// told.
std::optional<bool> ReservedLockHeld(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods || !file->pMethods->xCheckReservedLock) {
    return std::nullopt;
  }
  int held = 0;
  if (file->pMethods->xCheckReservedLock(file, &held) != SQLITE_OK) return std::nullopt;
  return held != 0;
}

}  // namespace

SqliteJournalState SqliteRollbackJournal::Judge(const std::string& database_path) {
  const std::string journal = database_path + "-journal";
  struct stat js {};
  if (::lstat(journal.c_str(), &js) != 0) return errno == ENOENT || errno == ENOTDIR ? SqliteJournalState::None
                                                                                      : SqliteJournalState::InUse;
  struct stat ds {};
  // An empty or missing database has nothing to roll back: SQLite never calls its journal hot.
  if (::stat(database_path.c_str(), &ds) != 0 || ds.st_size == 0) return SqliteJournalState::Cold;
  const RawConnection connection(database_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  const std::optional<bool> reserved = ReservedLockHeld(connection.get());
  if (!reserved || *reserved) return SqliteJournalState::InUse;
  return HeaderWritten(journal) ? SqliteJournalState::Hot : SqliteJournalState::Cold;
}

bool SqliteRollbackJournal::RemoveCold(const std::string& database_path) {
  const std::string journal = database_path + "-journal";
  const SqliteJournalState state = Judge(database_path);
  if (state == SqliteJournalState::None) return true;
  if (state == SqliteJournalState::InUse) return false;  // its writer's
  const RawConnection connection(database_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!connection.get()) return false;
  sqlite3_busy_timeout(connection.get(), 5000);
  // The exclusive lock keeps every other connection from beginning a journal (and rolls a hot one back first); a
  // transaction that writes nothing opens no journal of its own.
  if (sqlite3_exec(connection.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool gone = true;
  struct stat st {};
  if (::lstat(journal.c_str(), &st) == 0) {
    gone = !HeaderWritten(journal) && ::unlink(journal.c_str()) == 0;
  }
  sqlite3_exec(connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return gone;
}

}  // namespace orv::library
