#pragma once
// An independent reading of the library content hash, for tests: the canonical byte stream of a table built
// from its rows as SQLite returns them (every value's own storage class, numbers written by a formatter of its
// own), hashed with OpenSSL. It shares no code with the service's hasher, so each checks the other.
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orv::testing {

// The stream of one table of the connection's main database.
std::string OracleTableStream(sqlite3* db, const std::string& table);
// Table → 64 lower-case hexadecimal digits.
std::map<std::string, std::string> OracleTableHashes(sqlite3* db, const std::vector<std::string>& tables);
std::map<std::string, std::string> OracleTableHashes(const std::filesystem::path& database,
                                                     const std::vector<std::string>& tables);
// A double as the releases write it (1.0, 1.0E7, 1.0E-4, 5.0E-324, NaN, …).
std::string OracleDoubleText(double value);

}  // namespace orv::testing
