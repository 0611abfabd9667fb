#pragma once
// A small owner of one SQLite connection and its prepared statements; failures raise std::runtime_error whose
// message starts with the caller's component word.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::search {

class SqliteConnection {
 public:
  enum class Mode { ReadOnly, ReadWriteCreate };
  SqliteConnection(const std::filesystem::path& path, Mode mode, std::string component);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs one or more statements without results.
  void Exec(const char* sql);
  sqlite3* Handle() const { return db_; }
  const std::string& Component() const { return component_; }
  [[noreturn]] void Fail(const std::string& what) const;
  void Close();

 private:
  sqlite3* db_ = nullptr;
  std::string component_;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteConnection& connection, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // True while a row is available.
  bool Step();
  void Reset();
  void BindText(int index, std::string_view text);
  void BindInt64(int index, int64_t value);
  int64_t ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string ColumnText(int column) const;
  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  SqliteConnection& connection_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace orv::search
