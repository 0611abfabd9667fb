#pragma once
// The version numbers a library database carries in its "schema_meta" table: "db_version" and
// "db_schema_version".
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace orv::downloads {

struct SeforimLibraryLocalVersionInfo {
  std::int32_t Version = 0;
  std::optional<std::int32_t> SchemaVersion;
  bool operator==(const SeforimLibraryLocalVersionInfo&) const = default;
};

struct SeforimLibraryLocalVersion {
  // Nothing when the file has no "db_version" or cannot be read as SQLite; never throws for SQLite errors.
  static std::optional<SeforimLibraryLocalVersionInfo> Read(const std::filesystem::path& database);
  // (found, value) of the key in schema.schema_meta: the value as text parsed as a 32-bit integer (white space
  // around it and a leading sign allowed). No row, NULL or a failed parse: not found. schema is "main" or the
  // name of an attached database ([A-Za-z_][A-Za-z0-9_]*); SQLite errors pass on.
  static std::pair<bool, std::int32_t> ReadInt(sqlite3* db, const std::string& key, const std::string& schema);
  // The same for any key-value table of "key" and "value" columns (a patch's "patch_meta").
  static std::pair<bool, std::int32_t> ReadKeyValueInt(sqlite3* db, const std::string& schema, const std::string& table,
                                                       const std::string& key);
};

}  // namespace orv::downloads
