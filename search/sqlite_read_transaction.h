#pragma once
// One read transaction held over many lookups on a connection, so the database file is locked and its header checked
// once rather than once per statement. Inside a transaction that is already open it does nothing.
#include <sqlite3.h>

namespace orv::search {

class SqliteReadTransaction {
 public:
  explicit SqliteReadTransaction(sqlite3* db) : db_(db) {
    open_ = db_ != nullptr && sqlite3_get_autocommit(db_) != 0 &&
            sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~SqliteReadTransaction() {
    if (open_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  SqliteReadTransaction(const SqliteReadTransaction&) = delete;
  SqliteReadTransaction& operator=(const SqliteReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace orv::search
