/*
 * Looks up numbers in key-value tables of an SQLite database and turns integer, real or text
 * values into a 32-bit integer. Read opens a database by its path and asks for the two keys of
 * "schema_meta"; code that already has a connection calls ReadInt, or ReadKeyValueInt for another
 * table. A value that is no 32-bit whole number counts as absent, so a caller cannot tell it from
 * a missing row.
 */
#include "core/downloads/seforim_library_local_version.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/errors.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::downloads {
namespace {

// Names that pass go into the SQL text unquoted, since SQLite cannot bind a schema or table name
// as a parameter.
bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::int32_t> ParseInt32(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  // std::from_chars takes a leading minus but no plus, so "+6" has to lose its sign to read as 6.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used up: "6a" stops after the 6 and is refused, and a number beyond 32
  // bits gives an error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::pair<bool, std::int32_t> SeforimLibraryLocalVersion::ReadInt(sqlite3* db, const std::string& key,
                                                                  const std::string& schema) {
  return ReadKeyValueInt(db, schema, "schema_meta", key);
}

std::pair<bool, std::int32_t> SeforimLibraryLocalVersion::ReadKeyValueInt(sqlite3* db, const std::string& schema,
                                                                          const std::string& table,
                                                                          const std::string& key) {
  if (!IsIdentifier(schema)) throw base::ArgumentError("schema");
  if (!IsIdentifier(table)) throw base::ArgumentError("table");
  library::SqliteStatement st(db, "SELECT value FROM " + schema + "." + table + " WHERE key = $key LIMIT 1");
  st.Bind("$key", key);
  if (!st.Step()) return {false, 0};
  std::optional<std::int32_t> value;
  switch (st.Type(0)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER: {
      const std::int64_t v = st.Int64(0);
      // A larger number is left as not found instead of being cut down to its low 32 bits.
      if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        value = static_cast<std::int32_t>(v);
      }
      break;
    }
    case SQLITE_FLOAT: {
      // A whole number stored as REAL reads as that number, as its invariant text would.
      const double d = sqlite3_column_double(st.Raw(), 0);
      // The range is tested before the cast, because converting a double that does not fit is
      // undefined behaviour. 6.0 gives 6; 6.5 gives nothing.
      if (std::isfinite(d) && d == std::floor(d) && d >= std::numeric_limits<std::int32_t>::min() &&
          d <= std::numeric_limits<std::int32_t>::max()) {
        value = static_cast<std::int32_t>(d);
      }
      break;
    }
    case SQLITE_TEXT:
      value = ParseInt32(st.TextView(0));
      break;
    default:
      break;  // a blob has no number in its text form
  }
  if (!value) return {false, 0};
  return {true, *value};
}

std::optional<SeforimLibraryLocalVersionInfo> SeforimLibraryLocalVersion::Read(const std::filesystem::path& database) {
  try {
    auto connection = library::SqliteConnectionFactory::OpenCorpusProbe(database.string());
    const auto version = ReadInt(connection.Get(), "db_version", "main");
    // "db_version" is required, while a missing "db_schema_version" merely leaves SchemaVersion
    // empty.
    if (!version.first) return std::nullopt;
    SeforimLibraryLocalVersionInfo info;
    info.Version = version.second;
    const auto schema = ReadInt(connection.Get(), "db_schema_version", "main");
    if (schema.first) info.SchemaVersion = schema.second;
    return info;
  } catch (const library::SqliteError&) {
    return std::nullopt;
  }
}

}  // namespace orv::downloads
