#pragma once
// The user's annotations database ("Settings/user_settings.db" beside the seforim database): its
// place, its schema, and the running of one client statement with bound parameters. Every statement
// passes the word guard, then runs under an SQLite authorizer that admits only reads and writes of
// the two annotation tables and a list of plain functions; one statement per call, and the read
// path must not write. No connection is kept between calls.
#include <cstdint>
#include <string>
#include <vector>

#include "schema/value.h"

typedef struct sqlite3_stmt sqlite3_stmt;

namespace orv::library {

class UserAnnotationStore {
 public:
  // The folder of the seforim database, then "Settings", then "user_settings.db". Throws
  // std::invalid_argument "seforimDbPath is required" or "seforimDbPath has no directory".
  static std::string DeriveDatabasePath(const std::string& seforim_db_path);

  // Throws std::invalid_argument("databasePath is required") for an empty or blank path.
  explicit UserAnnotationStore(std::string database_path);
  const std::string& DatabasePath() const { return path_; }

  // Takes the group's and others' rights from the database's folder, the database and its journal files.
  static void MakeFilesPrivate(const std::string& database_path);
  // Creates the folder, the file (write-ahead logging) and every missing table and index; the folder and files
  // are made private.
  void EnsureCreated() const;
  // One select statement; each row maps column names to values (nil for NULL; a repeated column
  // name keeps its last value, at the first one's place).
  std::vector<schema::ValueTable> Query(const std::string& sql, const std::vector<schema::Value>& params) const;
  // One insert, update or delete; answers last_insert_rowid() of the statement's own connection.
  std::int64_t Execute(const std::string& sql, const std::vector<schema::Value>& params) const;

  // Binds value i as "@p<i>" (nil, integers, reals, texts and bytes); a placeholder of the statement
  // that no value carries fails with an error naming it; values that no placeholder names are ignored.
  static void BindParameters(sqlite3_stmt* statement, const std::vector<schema::Value>& params);

 private:
  std::string path_;
};

}  // namespace orv::library
