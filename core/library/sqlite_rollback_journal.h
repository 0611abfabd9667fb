#pragma once
// The rollback journal beside a SQLite database (its name + "-journal"), judged as SQLite judges it when it reads
// the database: hot (a write that was cut off, which the next writer rolls back and no reader can read past) only
// when its header was written (its first byte is not zero), the database is not empty and no connection holds the
// database's reserved lock; in use while one does (a write transaction is open); cold otherwise (an empty file or
// a zeroed header, as a finished persistent or truncated journal, or a write cut off before its journal was begun,
// leaves it), which SQLite ignores and nothing needs.
#include <string>

namespace orv::library {

enum class SqliteJournalState { None, Cold, InUse, Hot };

struct SqliteRollbackJournal {
  // Locks of this process count as SQLite's own do. A journal that cannot be looked at counts as in use.
  static SqliteJournalState Judge(const std::string& database_path);
  // Removes a cold journal while holding the database's exclusive lock, so that no writer begins one meanwhile (a
  // hot one is rolled back by that lock's taking); true when the database then has no journal. Never throws.
  static bool RemoveCold(const std::string& database_path);
};

}  // namespace orv::library
