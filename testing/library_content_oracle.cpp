/*
 * Turns a table into one byte string and hashes it with SHA-256. The stream starts with the table
 * name and the sorted column names, then carries the rows, every value led by a byte for its type
 * and closed by 0x1F, every row closed by 0xFF. Any change to a separator, the column order or the
 * number format changes the hashes. The path overload opens the file read-only and hands over to
 * the connection overload.
 */
#include "testing/library_content_oracle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/utf.h"

namespace orv::testing {
namespace {

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The caller owns the statement and must finalize it. A failure throws with SQLite's message and
// the SQL text.
sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error("oracle: " + std::string(sqlite3_errmsg(db)) + " in " + sql);
  }
  return st;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

// Finds the shortest digits that identify the value, then lays them out as plain decimals from
// 0.001 up to but not including 10000000, and with an exponent outside that range.
std::string OracleDoubleText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal to zero, so it is written "0.0" without its sign.
  if (x == 0) return "0.0";
  const double a = std::fabs(x);
  // The fewest significant digits that read back as the value, from printf's correctly rounded %e.
  char buf[64];
  // Precision counts the digits after the point, so the loop tries 1 to 17 significant digits; 17
  // are enough for any double. 2.5 fails with one digit, which reads back as 2, and succeeds with
  // two.
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, a);
    if (std::strtod(buf, nullptr) == a) break;
  }
  const std::string e_text(buf);
  const std::size_t e_at = e_text.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e_at; ++i) {
    if (e_text[i] != '.') digits += e_text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(e_text.c_str() + e_at + 1);
  std::string out;
  // 0.00123 has digits "123" and exponent -3, so two zeros go in front: "0.00123".
  if (exponent >= -3 && exponent < 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else if (exponent >= 0 && exponent < 7) {
    // The number of digits before the point. With exponent 3 it is 4: digits "12345" give
    // "1234.5", while "12" is padded to "1200.0".
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() > whole) {
      out = digits.substr(0, whole) + "." + digits.substr(whole);
    } else {
      out = digits + std::string(whole - digits.size(), '0') + ".0";
    }
  } else {
    // At least one digit follows the point: 1e7 gives "1.0E7", 1.5e10 gives "1.5E10".
    out = digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" + std::to_string(exponent);
  }
  return x < 0 ? "-" + out : out;
}

std::string OracleTableStream(sqlite3* db, const std::string& table) {
  std::string out = " table:" + table + " ";
  std::vector<std::string> columns;
  {
    sqlite3_stmt* info = Prepare(db, "SELECT name FROM pragma_table_info(?1, 'main')");
    sqlite3_bind_text(info, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(info) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 0)));
    sqlite3_finalize(info);
  }
  // A table that does not exist yields just its name header, so it still gets a hash instead of an
  // error.
  if (columns.empty()) return out;
  // Names are ordered by UTF-16 code units. This departs from UTF-8 byte order when a character
  // beyond U+FFFF meets one from U+E000 to U+FFFF.
  std::sort(columns.begin(), columns.end(),
            [](const std::string& a, const std::string& b) { return base::Utf8ToUtf16(a) < base::Utf8ToUtf16(b); });
  out += "cols:";
  std::string list, order;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += (i ? "," : "") + columns[i];
    list += (i ? "," : "") + Quoted(columns[i]);
  }
  out.push_back('\0');
  // Without an "id" column the rows are sorted by all columns, so the order of insertion does not
  // affect the hash.
  order = std::find(columns.begin(), columns.end(), "id") != columns.end() ? "id" : list;
  sqlite3_stmt* rows = Prepare(db, "SELECT " + list + " FROM main." + Quoted(table) + " ORDER BY " + order);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
      switch (sqlite3_column_type(rows, i)) {
        case SQLITE_NULL:
          out.push_back('\x00');
          break;
        // Integers and reals share the type byte 0x02; the text tells them apart, 1 being "1" and
        // 1.0 being "1.0".
        case SQLITE_INTEGER:
          out.push_back('\x02');
          out += std::to_string(sqlite3_column_int64(rows, i));
          break;
        case SQLITE_FLOAT:
          out.push_back('\x02');
          out += OracleDoubleText(sqlite3_column_double(rows, i));
          break;
        case SQLITE_TEXT:
          out.push_back('\x03');
          // The length is passed explicitly, so a text with a zero byte inside is kept whole.
          out.append(reinterpret_cast<const char*>(sqlite3_column_text(rows, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(rows, i)));
          break;
        default:
          out.push_back('\x01');
          // SQLite returns a null pointer for an empty blob, so nothing is appended then. The type
          // byte alone keeps it distinct from NULL and from an empty text.
          if (const int n = sqlite3_column_bytes(rows, i); n > 0) {
            out.append(static_cast<const char*>(sqlite3_column_blob(rows, i)), static_cast<std::size_t>(n));
          }
          break;
      }
      out.push_back('\x1F');
    }
    out.push_back('\xFF');
  }
  sqlite3_finalize(rows);
  return out;
}

std::map<std::string, std::string> OracleTableHashes(sqlite3* db, const std::vector<std::string>& tables) {
  std::map<std::string, std::string> hashes;
  for (const auto& t : tables) hashes[t] = Sha256Hex(OracleTableStream(db, t));
  return hashes;
}

std::map<std::string, std::string> OracleTableHashes(const std::filesystem::path& database,
                                                     const std::vector<std::string>& tables) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(db);
    throw std::runtime_error("oracle: cannot open " + database.string());
  }
  // The handle is a bare pointer, so it is closed on both the normal and the throwing path.
  try {
    auto hashes = OracleTableHashes(db, tables);
    sqlite3_close(db);
    return hashes;
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
}

}  // namespace orv::testing
