#pragma once
// The outside reference of the full-text benchmarks: every line of a library, in result order, into a
// plain FTS5 table (default unicode61 tokenizer) with one prepared insert in one transaction; or, contentless, into
// one that keeps only the index (content=''), as an index beside a library that stores the text itself would.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/fulltext/seforim_db_fts_corpus.h"

namespace orv::bench {

inline void CheckSqlite(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// optimize: merge the table's segments at the end, as a searched index would be.
inline void BuildPlainFts5(const std::string& library, const std::filesystem::path& db_path, bool optimize,
                           bool contentless = false) {
  sqlite3* db = nullptr;
  CheckSqlite(sqlite3_open(db_path.c_str(), &db), db);
  const char* create = contentless ? "CREATE VIRTUAL TABLE lines USING fts5(content, content=''); BEGIN"
                                   : "CREATE VIRTUAL TABLE lines USING fts5(content); BEGIN";
  CheckSqlite(sqlite3_exec(db, create, nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  CheckSqlite(sqlite3_prepare_v2(db, "INSERT INTO lines(rowid, content) VALUES (?1, ?2)", -1, &insert, nullptr), db);
  orv::fulltext::SeforimDbFtsCorpus corpus(library);
  auto lines = corpus.ReadDocumentsInResultOrder(0, {});
  orv::search::FtsDocument line;
  std::int64_t position = 0;
  while (lines->Next(line)) {
    sqlite3_bind_int64(insert, 1, ++position);
    sqlite3_bind_text(insert, 2, line.Text.data(), static_cast<int>(line.Text.size()), SQLITE_STATIC);
    CheckSqlite(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  lines.reset();
  sqlite3_finalize(insert);
  CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  if (optimize) CheckSqlite(sqlite3_exec(db, "INSERT INTO lines(lines) VALUES('optimize')", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

}  // namespace orv::bench
