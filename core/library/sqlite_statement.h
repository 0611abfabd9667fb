#pragma once
// A thin owner of one prepared SQLite statement with named parameters ("@name") and typed column
// reads, plus the SQLite error type that keeps the result code.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orv::library {

// A failure reported by SQLite; Code() is the (extended) result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error("SQLite: " + message), code_(code) {}
  int Code() const { return code_; }
  // The primary result code (SQLITE_BUSY, SQLITE_LOCKED, ...).
  int PrimaryCode() const { return code_ & 0xFF; }

 private:
  int code_;
};

// Throws SqliteError with the connection's message when rc is not SQLITE_OK; an interrupted statement
// (SQLITE_INTERRUPT) throws base::OperationCancelled.
void CheckSqlite(sqlite3* db, int rc, std::string_view context);

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Binding by placeholder name, e.g. "@bookId"; an unknown name is a programming error (throws).
  void Bind(const char* name, std::int64_t value);
  void Bind(const char* name, std::string_view text);
  void BindNull(const char* name);
  void Bind(int index, std::int64_t value);  // 1-based
  void Bind(int index, std::string_view text);

  // Advances to the next row; false when done. Throws SqliteError on failure.
  bool Step();
  // Runs the statement to its end, ignoring rows.
  void Run();
  void Reset();

  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int Type(int col) const { return sqlite3_column_type(stmt_, col); }
  // Integer reads: IntOr0 gives 0 for NULL; RequiredInt throws for NULL; OptionalInt gives nothing.
  std::int32_t IntOr0(int col) const { return static_cast<std::int32_t>(sqlite3_column_int64(stmt_, col)); }
  std::int64_t Int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::int32_t RequiredInt(int col) const;
  std::optional<std::int32_t> OptionalInt(int col) const;
  // Text reads: TextOrEmpty gives "" for NULL; OptionalText gives nothing for NULL.
  std::string TextOrEmpty(int col) const;
  std::optional<std::string> OptionalText(int col) const;
  std::string_view TextView(int col) const;
  std::span<const std::uint8_t> Blob(int col) const;
  int ColumnCount() const { return sqlite3_column_count(stmt_); }

  sqlite3_stmt* Raw() const { return stmt_; }

 private:
  int Index(const char* name) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one statement text that returns no rows (several statements separated by ';' are allowed).
void ExecSql(sqlite3* db, const std::string& sql);

}  // namespace orv::library
