/*
 * Wraps the SQLite C API so that failures raise exceptions and destructors release the handles. A
 * statement keeps a reference to its connection object for error reports, so that object must
 * outlive it. A statement is prepared on construction, then bound and stepped until Step returns
 * false, and needs Reset before it is bound again.
 */
#include "search/sqlite_connection.h"

#include <stdexcept>

namespace orv::search {

SqliteConnection::SqliteConnection(const std::filesystem::path& path, Mode mode, std::string component)
    : component_(std::move(component)) {
  const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message is copied first
    // because closing frees it, and the close must happen here because a throwing constructor
    // never runs the destructor.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error(component_ + ": cannot open " + path.string() + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() { Close(); }

void SqliteConnection::Close() {
  // sqlite3_close_v2 defers the real close until remaining statements are finalized; the null
  // handle makes a second Close do nothing.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteConnection::Fail(const std::string& what) const {
  throw std::runtime_error(component_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "closed"));
}

void SqliteConnection::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(std::string("cannot run ") + sql);
}

SqliteStatement::SqliteStatement(SqliteConnection& connection, const char* sql) : connection_(connection) {
  if (sqlite3_prepare_v2(connection.Handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
    connection.Fail(std::string("cannot prepare ") + sql);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  connection_.Fail(std::string("cannot run ") + sqlite3_sql(stmt_));
}

void SqliteStatement::Reset() {
  // A reset keeps the bindings, so they are cleared separately; parameters not bound again then
  // read as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so text need not outlive the call.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    connection_.Fail("cannot bind a value");
}

void SqliteStatement::BindInt64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_.Fail("cannot bind a value");
}

std::string SqliteStatement::ColumnText(int column) const {
  // The text is fetched before its length so that the byte count refers to the UTF-8 form. A NULL
  // column gives an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

}  // namespace orv::search
