/*
 * Finds out how a database is laid out by asking SQLite's catalogue, and remembers the answer per
 * path. ForDatabase turns the path into a key with BuildCacheKey, looks in the shared map, and
 * runs Probe on a miss. Since entries stay for the life of the process, a layout change under the
 * same path is not noticed until restart.
 */
#include "core/library/seforim_db_schema.h"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "base/ascii_text.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Probed schemas by cache key; entries are never removed. mu guards the map.
std::mutex mu;
std::unordered_map<std::string, SeforimDbSchema>& Cache() {
  // Allocated once and not deleted, so no destructor runs at exit while another thread may still
  // be reading the map.
  static auto* cache = new std::unordered_map<std::string, SeforimDbSchema>();
  return *cache;
}

void RequireConnection(sqlite3* connection) {
  if (!connection) throw std::invalid_argument("connection");
}

}  // namespace

bool SeforimDbSchema::TableExists(sqlite3* connection, const std::string& name) {
  RequireConnection(connection);
  SqliteStatement st(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $name LIMIT 1");
  st.Bind("$name", name);
  return st.Step();
}

bool SeforimDbSchema::ColumnExists(sqlite3* connection, const std::string& table, const std::string& column) {
  RequireConnection(connection);
  SqliteStatement st(connection, "PRAGMA table_info(" + table + ")");
  while (st.Step()) {
    if (st.TextView(1) == column) return true;
  }
  return false;
}

SeforimDbSchema SeforimDbSchema::Probe(sqlite3* connection) {
  RequireConnection(connection);
  SeforimDbSchema s;
  // Both conditions are needed: if line still has its own content column, that one is used even
  // when line_content exists.
  s.ContentInLineContentTable = TableExists(connection, "line_content") && !ColumnExists(connection, "line", "content");
  s.HasLinkSuppressedSide = TableExists(connection, "link_suppressed_side");
  s.DeclaredBaseColumn = ColumnExists(connection, "link", "baseProvenance") ? "baseProvenance" : "isDeclaredBase";
  return s;
}

std::optional<std::string> SeforimDbSchema::BuildCacheKey(const std::string& path) {
  if (base::IsBlank(path)) return std::nullopt;
  const std::string lower = Lower(path);
  if (lower.find(":memory:") != std::string::npos) return std::nullopt;
  // A URI is kept as written, because absolute() would treat it as a relative file path. The
  // lowered copy serves the tests alone; the key keeps its case.
  if (lower.rfind("file:", 0) == 0) {
    if (lower.find("mode=memory") != std::string::npos) return std::nullopt;
    return path;
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // From /srv, "data/../a.db" becomes "/srv/a.db", so both spellings share an entry. Symbolic
  // links are not resolved.
  return abs.lexically_normal().string();
}

SeforimDbSchema SeforimDbSchema::ForDatabase(sqlite3* connection, const std::string& path) {
  RequireConnection(connection);
  const auto key = BuildCacheKey(path);
  if (!key) return Probe(connection);
  {
    std::lock_guard lock(mu);
    auto it = Cache().find(*key);
    if (it != Cache().end()) return it->second;
  }
  // Probed without the lock, so queries on one database don't block lookups for others. Two
  // threads may probe the same path at once.
  SeforimDbSchema probed = Probe(connection);
  std::lock_guard lock(mu);
  return Cache().try_emplace(*key, probed).first->second;  // the first stored value wins
}

}  // namespace orv::library
