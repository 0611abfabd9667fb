#pragma once
// The facts about one seforim database that shape its SQL (where line text lives, hidden link sides,
// the base-declaration column), probed once per path and cached for the process; the catalogue tests
// TableExists and ColumnExists; and the database's two failure types.
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace orv::library {

struct SeforimDbSchema {
  bool ContentInLineContentTable = false;
  bool HasLinkSuppressedSide = false;
  std::string DeclaredBaseColumn = "isDeclaredBase";

  // The probed facts, cached by BuildCacheKey(path); databases without a key are probed every time.
  static SeforimDbSchema ForDatabase(sqlite3* connection, const std::string& path);
  static SeforimDbSchema Probe(sqlite3* connection);
  static bool TableExists(sqlite3* connection, const std::string& name);
  // table is always one of the fixed table names of the schema, never outside input.
  static bool ColumnExists(sqlite3* connection, const std::string& table, const std::string& column);
  static std::optional<std::string> BuildCacheKey(const std::string& path);
};

// No database to read: none configured, or the configured file is gone.
class SeforimDbUnavailableException : public std::runtime_error {
 public:
  static SeforimDbUnavailableException NotConfigured() {
    return SeforimDbUnavailableException("no seforim database is configured", std::nullopt);
  }
  static SeforimDbUnavailableException NotOnDisk(const std::string& path) {
    return SeforimDbUnavailableException("the configured seforim database is not on disk: " + path, path);
  }
  const std::optional<std::string>& Path() const { return path_; }

 private:
  SeforimDbUnavailableException(const std::string& message, std::optional<std::string> path)
      : std::runtime_error(message), path_(std::move(path)) {}
  std::optional<std::string> path_;
};

// The database exists but cannot be read right now (locked or busy).
class SeforimDbUnreadableException : public std::runtime_error {
 public:
  explicit SeforimDbUnreadableException(const std::string& detail)
      : std::runtime_error("seforim DB could not be read right now (locked or busy): " + detail) {}
};

}  // namespace orv::library
