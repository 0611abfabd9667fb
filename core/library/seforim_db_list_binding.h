#pragma once
// Helpers of the seforim queries for client lists: de-duplication and binding "@<prefix>0" … of
// one chunk. Lists are bound in chunks of SeforimDbQueries::kListChunk values so that any length
// stays within SQLite's limit on parameters per statement.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/library/sqlite_statement.h"

namespace orv::library {

// Distinct values in first-occurrence order; an IN list answers the same for the list and for this.
inline std::vector<std::int32_t> DistinctValues(const std::vector<std::int32_t>& values) {
  std::vector<std::int32_t> out;
  std::unordered_set<std::int32_t> seen;
  out.reserve(values.size());
  for (auto v : values) {
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

// Binds "@<prefix>0" … "@<prefix>(n-1)" to values[0] … values[n-1]. The names stand one after another in the
// statement, so SQLite numbers them one after another: they are bound by position after two lookups by name (a
// lookup by name walks the statement's parameters, which made binding a chunk of 900 quadratic).
inline void BindValueList(SqliteStatement& st, const std::string& prefix, const std::int32_t* values, std::size_t n) {
  if (n == 0) return;
  const int first = sqlite3_bind_parameter_index(st.Raw(), ("@" + prefix + "0").c_str());
  const int last = sqlite3_bind_parameter_index(st.Raw(), ("@" + prefix + std::to_string(n - 1)).c_str());
  if (first > 0 && last == first + static_cast<int>(n) - 1) {
    for (std::size_t i = 0; i < n; ++i) st.Bind(first + static_cast<int>(i), values[i]);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) st.Bind(("@" + prefix + std::to_string(i)).c_str(), values[i]);
}

}  // namespace orv::library
