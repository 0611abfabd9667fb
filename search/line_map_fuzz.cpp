// Fuzzes the position map reader: a map written from line_position rows chosen by the input, then damaged at a
// few input-chosen bytes, opened against those rows and read at every position (and one past the end).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/fts_log.h"
#include "search/fuzz_folder.h"
#include "search/line_map.h"

namespace {

using orv::search::FuzzFolder;
using orv::search::LineMap;

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t damage = data[0] % 8;
  if (size < 1 + damage * 3) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  Exec(db, "CREATE TABLE line_position(position INTEGER PRIMARY KEY, line_id INTEGER NOT NULL, word_hashes BLOB)");
  // Rows: a line id byte and a hash count from the input, the hashes after them.
  size_t at = 1 + damage * 3;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO line_position VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  for (int64_t position = 1; at + 2 <= size && position <= 64; ++position) {
    const size_t n = std::min<size_t>(data[at + 1] % 24, size - at - 2);
    sqlite3_bind_int64(insert, 1, position);
    sqlite3_bind_int64(insert, 2, data[at] * 1000 + position);
    if (n > 0) sqlite3_bind_blob(insert, 3, data + at + 2, static_cast<int>(n), SQLITE_STATIC);
    else sqlite3_bind_null(insert, 3);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    at += 2 + n;
  }
  sqlite3_finalize(insert);

  orv::search::FtsLog::SetFolder(FuzzFolder());  // a rejected map logs a line; the log goes with each input
  const std::filesystem::path file = FuzzFolder() / "lines.map";
  LineMap::Write(file, db);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (size_t d = 0; d < damage && bytes.size() > 0; ++d) {
    const size_t where = (data[1 + d * 3] | data[2 + d * 3] << 8) % (bytes.size() + 8);
    if (where >= bytes.size()) bytes.resize(where % (bytes.size() + 1));  // cut short
    else bytes[where] = static_cast<char>(data[3 + d * 3]);
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (auto map = LineMap::Open(file, db)) {
    for (int64_t p = 1; p <= map->Count() + 1; ++p) {
      try {
        map->LineId(p);
        map->Hashes(p);
      } catch (const std::runtime_error&) {
      }
    }
  }
  sqlite3_close(db);
  std::error_code ignored;
  std::filesystem::remove(FuzzFolder() / orv::search::FtsLog::kFileName, ignored);
  return 0;
}
