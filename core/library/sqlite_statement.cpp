/*
 * Wraps one prepared SQLite statement so that callers see a row, the end of the rows or an
 * exception, and never a raw result code. A statement is bound, stepped, and its columns read
 * while a row is current; Reset makes it ready for new values. Failures pass through CheckSqlite,
 * which keeps a deliberate interrupt apart from real errors, while ExecSql does the same for whole
 * scripts.
 */
#include "core/library/sqlite_statement.h"

#include "base/cancel.h"

namespace orv::library {

void CheckSqlite(sqlite3* db, int rc, std::string_view context) {
  if (rc == SQLITE_OK) return;
  // Interrupted on purpose: the request was cancelled or the host is stopping.
  if ((rc & 0xFF) == SQLITE_INTERRUPT) throw base::OperationCancelled();
  // The connection keeps only its latest error, so this must run before any other call on it.
  // Without a connection the result code alone supplies the text.
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (!context.empty()) msg = std::string(context) + ": " + msg;
  throw SqliteError(code ? code : rc, msg);
}

// Only the first statement in the text is compiled; what follows it is ignored.
SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    // A constructor that throws gets no destructor call, so the handle is released here.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    CheckSqlite(db, rc, "prepare");
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// The name includes its prefix, as in ":id". Parameters count from 1, so 0 means not found.
int SqliteStatement::Index(const char* name) const {
  const int i = sqlite3_bind_parameter_index(stmt_, name);
  if (i == 0) throw SqliteError(SQLITE_RANGE, std::string("no parameter named ") + name);
  return i;
}

void SqliteStatement::Bind(const char* name, std::int64_t value) { Bind(Index(name), value); }

void SqliteStatement::Bind(int index, std::int64_t value) {
  CheckSqlite(db_, sqlite3_bind_int64(stmt_, index, value), "bind");
}

void SqliteStatement::Bind(const char* name, std::string_view text) { Bind(Index(name), text); }

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go at once. A view whose
// data pointer is null binds NULL, not empty text.
void SqliteStatement::Bind(int index, std::string_view text) {
  CheckSqlite(db_, sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
              "bind");
}

void SqliteStatement::BindNull(const char* name) { CheckSqlite(db_, sqlite3_bind_null(stmt_, Index(name)), "bind"); }

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  CheckSqlite(db_, rc, "step");
  return false;
}

void SqliteStatement::Run() {
  while (Step()) {
  }
}

// The reset's result repeats the failure of the last step, which Step already threw. Resetting
// alone keeps the bindings, hence the second call.
void SqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// SQLite reads NULL as 0, so the check must come before the read.
std::int32_t SqliteStatement::RequiredInt(int col) const {
  if (IsNull(col)) {
    throw SqliteError(SQLITE_MISMATCH, std::string("NULL in the required column ") + sqlite3_column_name(stmt_, col));
  }
  return static_cast<std::int32_t>(sqlite3_column_int64(stmt_, col));
}

std::optional<std::int32_t> SqliteStatement::OptionalInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return static_cast<std::int32_t>(sqlite3_column_int64(stmt_, col));
}

// The view points into SQLite's memory and ends with the next step, reset or finalize. The text is
// fetched before its length because fetching may convert the value.
std::string_view SqliteStatement::TextView(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string SqliteStatement::TextOrEmpty(int col) const { return std::string(TextView(col)); }

std::optional<std::string> SqliteStatement::OptionalText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return std::string(TextView(col));
}

// SQLite gives a null pointer for an empty blob too, so NULL and empty look alike here.
std::span<const std::uint8_t> SqliteStatement::Blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {p, static_cast<std::size_t>(n)};
}

// Runs the statements in order and stops at the first failure; earlier ones keep their effect
// unless a transaction undoes them.
void ExecSql(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    // Freed only after the copy above, and before either throw.
    sqlite3_free(err);
    if ((rc & 0xFF) == SQLITE_INTERRUPT) throw base::OperationCancelled();
    throw SqliteError(sqlite3_extended_errcode(db), msg);
  }
}

}  // namespace orv::library
