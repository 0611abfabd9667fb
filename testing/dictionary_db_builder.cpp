/*
 * Turns vectors of plain rows into a SQLite dictionary file. Standard fills the vectors, and Write
 * creates the tables and inserts one vector after another through a reusable prepared statement,
 * all in a single transaction. The tables declare no foreign keys, so the ids that join words,
 * senses, links and sources have to agree in the vectors themselves. SQLite errors surface as
 * std::runtime_error, after Write has closed the database.
 */
#include "testing/dictionary_db_builder.h"

#include <sqlite3.h>

#include <stdexcept>

namespace orv::testing {
namespace {

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before sqlite3_free releases it.
    const std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("DictionaryDbBuilder: " + msg);
  }
}

// A prepared insert bound positionally; std::nullopt binds NULL.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    // When preparing fails, SQLite leaves the statement null, so nothing is lost although the
    // destructor does not run for a constructor that throws.
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("DictionaryDbBuilder: ") + sqlite3_errmsg(db));
    }
  }
  // The statement must be finalized before the database is closed, because sqlite3_close refuses
  // while one is alive. Write therefore keeps each Insert in its own block.
  ~Insert() { sqlite3_finalize(st_); }
  Insert& Int(int i, std::optional<std::int32_t> v) {
    if (v) {
      sqlite3_bind_int(st_, i, *v);
    } else {
      sqlite3_bind_null(st_, i);
    }
    return *this;
  }
  Insert& Text(int i, const std::optional<std::string>& v) {
    if (v) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
      // temporary optional that a plain std::string argument becomes. The length is explicit, and
      // an empty string is stored as empty text, not NULL.
      sqlite3_bind_text(st_, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st_, i);
    }
    return *this;
  }
  // Executes the insert for the values bound so far. The reset lets the statement run again, and
  // clearing the bindings makes a parameter left unbound in the next row NULL instead of repeating
  // the previous value.
  void Run() {
    if (sqlite3_step(st_) != SQLITE_DONE) {
      throw std::runtime_error(std::string("DictionaryDbBuilder: ") + sqlite3_errmsg(db_));
    }
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace

DictionaryDbBuilder DictionaryDbBuilder::Standard() {
  using namespace dictionary_fixture;
  DictionaryDbBuilder b;
  b.SourceKinds = {{kSourceFirst, "מילון ראשון"}, {kSourceSecond, "מילון שני"}};
  b.LinkKinds = {{1, "כתיב"}, {2, "נרדף"}, {3, "ראה"}};
  b.Words = {{1, kLight},      {2, kLightLonger}, {3, kLights}, {4, kLuminary},   {5, kAir},
             {6, kAirVariant}, {7, kPeace},       {8, kBrightness}, {9, kMany}, {10, "אורך"}};
  b.Senses = {{1, "אוֹר", "נהורא דיממא", kSourceFirst},
              {1, std::nullopt, "שם דבר: אורה", kSourceSecond},
              {2, "אוֹרָה", "אור גדול", kSourceFirst},
              {3, std::nullopt, "רבים של אור", std::nullopt},
              {4, "מָאוֹר", "גוף מאיר", kSourceFirst},
              {5, "אֲוִיר", "הרוח שבין השמים והארץ", kSourceSecond},
              {8, std::nullopt, "אור בלשון ארמית", kSourceFirst},
              {10, std::nullopt, "מידה", kSourceFirst}};
  // These senses belong to word 9, which has no others in the list above.
  for (int i = 0; i < 120; ++i) b.Senses.push_back({9, std::nullopt, "פירוש " + std::to_string(i), kSourceFirst});
  // kAirVariant is written for kAir; kLight has a synonym and a see-also; kLightLonger spells kLight out.
  b.Links = {{6, 5, 1}, {1, 8, 2}, {1, 4, 3}, {2, 1, 1}};
  b.HeadwordBooks = {{1, "ספר הערוך"}, {2, "ערוך השלם"}};
  // kLight is pointed at from both books under kGlossary, and once more under a different source.
  b.HeadwordPointers = {{kGlossary, 1, 5, kLight},      {kGlossary, 2, 3, kLight},   {kGlossary, 1, 7, kLightLonger},
                        {kGlossary, 1, 9, kLuminary},   {kGlossary, 2, 11, kLights}, {"מקור אחר", 1, 1, kLight}};
  return b;
}

void DictionaryDbBuilder::Write(const std::filesystem::path& path) const {
  std::filesystem::create_directories(path.parent_path());
  // The CREATE TABLE statements have no IF NOT EXISTS, so an old file left in place would make
  // them fail. Removing a file that does not exist does nothing.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    throw std::runtime_error("DictionaryDbBuilder: cannot create " + path.string());
  }
  // On an exception the Insert in use is destroyed during unwinding, before the handler closes the
  // database. Closing without COMMIT rolls the open transaction back.
  try {
    Exec(db,
         "BEGIN;"
         "CREATE TABLE word (id INTEGER PRIMARY KEY, headword TEXT);"
         "CREATE INDEX idx_word_headword ON word(headword);"
         "CREATE TABLE source_kind (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE sense (id INTEGER PRIMARY KEY, word_id INTEGER, nikud TEXT, text TEXT, source_id INTEGER);"
         "CREATE TABLE link_kind (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE link (word_id INTEGER, target_id INTEGER, kind_id INTEGER);"
         "CREATE TABLE seforim_headword_book (id INTEGER PRIMARY KEY, title TEXT);"
         "CREATE TABLE seforim_headword (source TEXT, bookId INTEGER, lineIndex INTEGER, word TEXT);");
    {
      Insert ins(db, "INSERT INTO word (id, headword) VALUES (?, ?)");
      for (const auto& [id, headword] : Words) ins.Int(1, id).Text(2, headword).Run();
    }
    {
      Insert ins(db, "INSERT INTO source_kind (id, name) VALUES (?, ?)");
      for (const auto& [id, name] : SourceKinds) ins.Int(1, id).Text(2, name).Run();
    }
    {
      // The id is omitted, so SQLite numbers the senses from 1 in vector order. In the standard
      // fixture the eight listed senses get 1 to 8 and the 120 generated ones 9 to 128.
      Insert ins(db, "INSERT INTO sense (word_id, nikud, text, source_id) VALUES (?, ?, ?, ?)");
      for (const auto& s : Senses) ins.Int(1, s.WordId).Text(2, s.Nikud).Text(3, s.Text).Int(4, s.SourceId).Run();
    }
    {
      Insert ins(db, "INSERT INTO link_kind (id, name) VALUES (?, ?)");
      for (const auto& [id, name] : LinkKinds) ins.Int(1, id).Text(2, name).Run();
    }
    {
      Insert ins(db, "INSERT INTO link (word_id, target_id, kind_id) VALUES (?, ?, ?)");
      for (const auto& [w, t, k] : Links) ins.Int(1, w).Int(2, t).Int(3, k).Run();
    }
    {
      Insert ins(db, "INSERT INTO seforim_headword_book (id, title) VALUES (?, ?)");
      for (const auto& [id, title] : HeadwordBooks) ins.Int(1, id).Text(2, title).Run();
    }
    {
      Insert ins(db, "INSERT INTO seforim_headword (source, bookId, lineIndex, word) VALUES (?, ?, ?, ?)");
      for (const auto& p : HeadwordPointers) ins.Text(1, p.Source).Int(2, p.BookId).Int(3, p.LineIndex).Text(4, p.Word).Run();
    }
    Exec(db, "COMMIT;");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

}  // namespace orv::testing
