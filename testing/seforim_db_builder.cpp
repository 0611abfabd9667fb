/*
 * Turns the fixture lists of a builder into an SQLite file, in a Modern or a Legacy schema. Write
 * drives the work: it creates the tables, then inserts categories, books, lines, versions,
 * contents entries and links through Insert, all in one transaction. BindEncoded decides how a
 * text is stored, and its compressed forms use the same dictionaries that Write puts into
 * zstd_dict. Standard fills a small builder with deliberate edge cases, and WriteLargeLibrary
 * generates a big one from a seed. Failures surface as std::runtime_error.
 */
#include "testing/seforim_db_builder.h"

#include <sqlite3.h>
#include <zdict.h>
#include <zstd.h>

#include <array>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "base/utf.h"

namespace orv::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Words of our own short texts; dictionaries and generated lines are made from them.
const std::array<const char*, 24> kWords = {"אור",   "מים",  "הרים",  "עץ",   "פרי",   "אבן",   "שדה",  "רוח",
                                            "צפון",  "ים",   "גדול",  "קטן",  "ביום",  "בלילה", "עלה",  "ירד",
                                            "נתן",   "הלך",  "דרך",   "שער",  "בית",   "ספר",   "לב",   "חכמה"};

// SQLITE_DONE and SQLITE_ROW also count as success because the same check serves sqlite3_step. The
// message comes from the connection's last error, so call this before anything else uses the
// connection.
void Check(sqlite3* db, int rc, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error("SeforimDbBuilder: " + what + ": " + sqlite3_errmsg(db));
  }
}

// The string may hold several statements separated by semicolons; they run in order until one
// fails.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied and freed before the throw.
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("SeforimDbBuilder: " + msg + " in: " + sql);
  }
}

// One prepared insert, bound by position; values are nullable.
class Insert {
 public:
  // When preparing fails the constructor throws and the destructor does not run; nothing leaks, as
  // SQLite leaves the statement null on error.
  Insert(sqlite3* db, const std::string& sql) : db_(db) { Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr), sql); }
  // Finalizing matters for the connection too: sqlite3_close refuses to close while a prepared
  // statement is left.
  ~Insert() { sqlite3_finalize(st_); }
  Insert& Int(std::optional<std::int64_t> v) {
    // SQLite numbers parameters from 1, so the counter moves before binding. Calls must follow the
    // order of the placeholders in the SQL.
    ++i_;
    if (v) sqlite3_bind_int64(st_, i_, *v); else sqlite3_bind_null(st_, i_);
    return *this;
  }
  Insert& Text(const std::optional<std::string>& v) {
    ++i_;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be passed even
    // though the statement runs later.
    if (v) sqlite3_bind_text(st_, i_, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(st_, i_);
    return *this;
  }
  Insert& Blob(const Bytes& v) {
    ++i_;
    sqlite3_bind_blob(st_, i_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Executes the row and makes the statement ready for the next one. Clearing the bindings means
  // that a parameter skipped next time is NULL instead of the previous row's value.
  void Run() {
    Check(db_, sqlite3_step(st_), "insert");
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    i_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int i_ = 0;
};

// Six words picked by arithmetic alone, so the samples, and with them the dictionaries, do not
// change between runs. For i = 3 the first index is 21 + 0 + 1 = 22 and the second is 27 % 24 = 3.
std::string SampleLine(int i) {
  std::string s;
  for (int k = 0; k < 6; ++k) {
    s += kWords[static_cast<std::size_t>((i * 7 + k * 5 + i / 3) % static_cast<int>(kWords.size()))];
    s += ' ';
  }
  return s;
}

// Builds all three dictionaries on the first call from any thread and returns a reference that
// stays valid while the program runs. If building throws, the once flag stays unset and the next
// call tries again. An index outside 0 to 2 throws std::out_of_range.
const Bytes& DictionaryBytes(int index) {
  static std::once_flag once;
  static std::array<Bytes, 3> dicts;
  std::call_once(once, [] {
    std::string samples;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 200; ++i) {
      const std::string s = SampleLine(i);
      samples += s;
      sizes.push_back(s.size());
    }
    // The cut may fall inside a UTF-8 character, which does no harm because zstd treats dictionary
    // content as bytes.
    const std::string content = samples.substr(0, 2000);
    for (int d = 0; d < 3; ++d) {
      Bytes dict(8192);
      ZDICT_params_t p{};
      p.compressionLevel = 3;
      // Content and samples are the same for all three, so the ID is what tells them apart. zstd
      // writes it into the frame header, and a reader can pick the dictionary from there.
      p.dictID = SeforimDbBuilder::kDictionaryIds[d];
      const std::size_t n = ZDICT_finalizeDictionary(dict.data(), dict.size(), content.data(), content.size(),
                                                     samples.data(), sizes.data(), static_cast<unsigned>(sizes.size()), p);
      if (ZDICT_isError(n)) throw std::runtime_error(std::string("SeforimDbBuilder: ") + ZDICT_getErrorName(n));
      // 8192 was only the capacity; the blob must end where the dictionary does.
      dict.resize(n);
      dicts[static_cast<std::size_t>(d)] = std::move(dict);
    }
  });
  return dicts.at(static_cast<std::size_t>(index));
}

// The stored form of a text: plain text, a zstd blob or base64 text of a frame.
void BindEncoded(Insert& ins, const std::optional<std::string>& text, LineEncoding encoding, int dictionary,
                 SeforimDbVariant variant) {
  // A missing text is bound as NULL whatever the encoding, and Legacy ignores the encoding. Each
  // branch binds exactly one parameter, so the caller can go on with the next column.
  if (!text || variant == SeforimDbVariant::Legacy || encoding == LineEncoding::Plain) {
    ins.Text(text);
  } else if (encoding == LineEncoding::Zstd) {
    ins.Blob(SeforimDbBuilder::Compress(*text, dictionary));
  } else {
    // The same compressed frame as in the zstd case, but stored as a TEXT value, so a reader must
    // tell the two apart by column type or content.
    ins.Text(SeforimDbBuilder::Base64(SeforimDbBuilder::Compress(*text, dictionary)));
  }
}

// Creates the schema for the builder's variant. The column lists here and the INSERT statements in
// Write and WriteTocAndLinks must change together, since both sides choose their columns from the
// same Variant and VersionLicenseColumn values.
void CreateTables(sqlite3* db, const SeforimDbBuilder& b) {
  const bool modern = b.Variant == SeforimDbVariant::Modern;
  Exec(db, std::string("CREATE TABLE category (id INTEGER PRIMARY KEY, parentId INTEGER, title TEXT, level INTEGER") +
               (modern ? ", orderIndex INTEGER" : "") + ");"
               "CREATE TABLE category_closure (ancestorId INTEGER, descendantId INTEGER);"
               "CREATE TABLE book (id INTEGER PRIMARY KEY, categoryId INTEGER, title TEXT, orderIndex INTEGER, "
               "totalLines INTEGER, hasTeamim INTEGER, hasTargumConnection INTEGER, hasReferenceConnection INTEGER, "
               "hasSourceConnection INTEGER, hasCommentaryConnection INTEGER, hasOtherConnection INTEGER, heRef TEXT, "
               "heShortDesc TEXT, sourceId INTEGER" +
               (modern ? ", heDesc TEXT, collectiveTitleHe TEXT, isBaseBook INTEGER, dependenceType TEXT" : "") +
               ");"
               "CREATE TABLE author (id INTEGER PRIMARY KEY, name TEXT);"
               "CREATE TABLE book_author (bookId INTEGER, authorId INTEGER);"
               "CREATE TABLE source (id INTEGER PRIMARY KEY, name TEXT);"
               "CREATE TABLE connection_type (id INTEGER PRIMARY KEY, name TEXT);"
               "CREATE TABLE default_commentator (bookId INTEGER, commentatorBookId INTEGER, position INTEGER);");
  if (modern) {
    // Modern keeps a line's text in line_content, apart from its position and reference in line.
    // The content columns have no declared type, so SQLite stores text as text and blobs as blobs,
    // without conversion.
    Exec(db,
         "CREATE TABLE line (id INTEGER PRIMARY KEY, bookId INTEGER, lineIndex INTEGER, heRef TEXT, charCount INTEGER);"
         "CREATE TABLE line_content (id INTEGER PRIMARY KEY, content);"
         "CREATE TABLE zstd_dict (id INTEGER PRIMARY KEY, dict BLOB);"
         "CREATE TABLE pub_place (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE book_pub_place (bookId INTEGER, pubPlaceId INTEGER);"
         "CREATE TABLE pub_date (id INTEGER PRIMARY KEY, date TEXT);"
         "CREATE TABLE book_pub_date (bookId INTEGER, pubDateId INTEGER);"
         "CREATE TABLE topic (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE book_topic (bookId INTEGER, topicId INTEGER);"
         "CREATE TABLE license (id INTEGER PRIMARY KEY, code TEXT);"
         "CREATE TABLE edition (id INTEGER PRIMARY KEY, sourceUrl TEXT);"
         "CREATE TABLE book_edition (bookId INTEGER, licenseId INTEGER, editionId INTEGER);"
         "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value);"
         "CREATE TABLE version_line (versionId INTEGER, lineId INTEGER, content);"
         "CREATE INDEX idx_version_line ON version_line (versionId, lineId);");
    // The licence column is optional, so a database without it can be produced as well; Write
    // tests the same flag before binding a licence.
    Exec(db, std::string("CREATE TABLE book_version (id INTEGER PRIMARY KEY, bookId INTEGER, versionTitle TEXT, "
                         "heVersionTitle TEXT, versionSource TEXT, versionNotes TEXT, heVersionNotes TEXT, "
                         "hasContent INTEGER, priority INTEGER") +
                 (b.VersionLicenseColumn ? ", license TEXT" : "") + ");");
  } else {
    // Legacy has the text in the line table itself and no tables for dictionaries, versions or
    // publication data.
    Exec(db, "CREATE TABLE line (id INTEGER PRIMARY KEY, bookId INTEGER, lineIndex INTEGER, content, heRef TEXT);");
  }
  Exec(db, "CREATE INDEX idx_line_book_index ON line (bookId, lineIndex);");
  Exec(db,
       "CREATE TABLE tocText (id INTEGER PRIMARY KEY, text TEXT);"
       "CREATE TABLE tocEntry (id INTEGER PRIMARY KEY, bookId INTEGER, parentId INTEGER, level INTEGER, "
       "lineId INTEGER, hasChildren INTEGER, textId INTEGER);"
       "CREATE INDEX idx_toc_entry_book ON tocEntry (bookId);"
       "CREATE TABLE line_toc (lineId INTEGER, tocEntryId INTEGER);"
       "CREATE INDEX idx_line_toc_line ON line_toc (lineId);"
       "CREATE TABLE alt_toc_structure (id INTEGER PRIMARY KEY, bookId INTEGER, key TEXT, title TEXT, heTitle TEXT);"
       "CREATE TABLE alt_toc_entry (id INTEGER PRIMARY KEY, structureId INTEGER, parentId INTEGER, level INTEGER, "
       "lineId INTEGER, hasChildren INTEGER, textId INTEGER);");
  // The variants differ at the end of the row: Modern has the target's line index and
  // baseProvenance, Legacy only isDeclaredBase. The last column is filled from DeclaredBase in
  // both.
  Exec(db, std::string("CREATE TABLE link (id INTEGER PRIMARY KEY, sourceBookId INTEGER, sourceLineId INTEGER, "
                       "targetBookId INTEGER, targetLineId INTEGER, connectionTypeId INTEGER, ") +
               (modern ? "targetLineIndex INTEGER, baseProvenance INTEGER" : "isDeclaredBase INTEGER") +
               ");"
               "CREATE INDEX idx_link_source_line ON link (sourceLineId);"
               "CREATE INDEX idx_link_target_line ON link (targetLineId);"
               "CREATE INDEX idx_link_source_book ON link (sourceBookId);"
               "CREATE INDEX idx_link_target_book ON link (targetBookId);");
  if (modern) {
    Exec(db,
         "CREATE TABLE link_anchor (linkId INTEGER, side INTEGER, charStart INTEGER, charEnd INTEGER, label TEXT);"
         "CREATE TABLE link_suppressed_side (linkId INTEGER, side INTEGER);");
  }
}

// Writes the main and alternative tables of contents, then the links. Titles are stored once in
// tocText and shared by both kinds of entry through text_ids.
void WriteTocAndLinks(sqlite3* db, const SeforimDbBuilder& b) {
  const bool modern = b.Variant == SeforimDbVariant::Modern;
  std::map<std::string, std::int64_t> text_ids;
  Insert text(db, "INSERT INTO tocText (id, text) VALUES (?, ?)");
  auto text_id = [&](const FixtureTocEntry& e) -> std::int64_t {
    // Entry 5 without a title gets textId 1000000005, which is not among the ids counted up from 1
    // below, so a join to tocText finds nothing.
    if (!e.Text) return 1000000000 + e.Id;  // no such title row
    auto it = text_ids.find(*e.Text);
    if (it != text_ids.end()) return it->second;
    const std::int64_t id = static_cast<std::int64_t>(text_ids.size()) + 1;
    text_ids[*e.Text] = id;
    // This runs while the entry's own insert may be partly bound; they are separate statements, so
    // neither disturbs the other.
    text.Int(id).Text(*e.Text).Run();
    return id;
  };
  // One routine serves both entry tables because their columns line up. For alternative entries
  // the second column is structureId, so BookId must hold the id of the structure there, not of a
  // book.
  auto write_entries = [&](const std::vector<FixtureTocEntry>& entries, const char* sql) {
    Insert ins(db, sql);
    for (const auto& e : entries) {
      ins.Int(e.Id).Int(e.BookId).Int(e.ParentId).Int(e.Level).Int(e.LineId).Int(e.HasChildren).Int(text_id(e)).Run();
    }
  };
  write_entries(b.TocEntries,
                "INSERT INTO tocEntry (id, bookId, parentId, level, lineId, hasChildren, textId) VALUES (?,?,?,?,?,?,?)");
  write_entries(b.AltTocEntries, "INSERT INTO alt_toc_entry (id, structureId, parentId, level, lineId, hasChildren, "
                                 "textId) VALUES (?,?,?,?,?,?,?)");
  Insert line_toc(db, "INSERT INTO line_toc (lineId, tocEntryId) VALUES (?, ?)");
  for (const auto& [line, entry] : b.LineToc) line_toc.Int(line).Int(entry).Run();
  Insert structure(db, "INSERT INTO alt_toc_structure (id, bookId, key, title, heTitle) VALUES (?, ?, ?, ?, ?)");
  for (const auto& a : b.AltTocStructures) structure.Int(a.Id).Int(a.BookId).Text(a.Key).Text(a.Title).Text(a.HeTitle).Run();

  // Lets a link look up the index of its target line, which the fixture link need not state.
  std::map<std::int32_t, std::int32_t> line_index;
  for (const auto& l : b.Lines) line_index[l.Id] = l.LineIndex;
  Insert link(db, modern ? "INSERT INTO link (id, sourceBookId, sourceLineId, targetBookId, targetLineId, "
                           "connectionTypeId, targetLineIndex, baseProvenance) VALUES (?,?,?,?,?,?,?,?)"
                         : "INSERT INTO link (id, sourceBookId, sourceLineId, targetBookId, targetLineId, "
                           "connectionTypeId, isDeclaredBase) VALUES (?,?,?,?,?,?,?)");
  for (const auto& l : b.Links) {
    link.Int(l.Id).Int(l.SourceBookId).Int(l.SourceLineId).Int(l.TargetBookId).Int(l.TargetLineId).Int(l.ConnectionTypeId);
    if (modern) {
      const auto found = line_index.find(l.TargetLineId);
      // A stated index wins, even if it disagrees with the target line; otherwise the index comes
      // from Lines, and a target that is not in Lines gives NULL. Each branch must bind one value,
      // or DeclaredBase below would land in the wrong column.
      if (l.TargetLineIndex) {
        link.Int(*l.TargetLineIndex);
      } else if (found != line_index.end()) {
        link.Int(found->second);
      } else {
        link.Int(std::nullopt);
      }
    }
    link.Int(l.DeclaredBase).Run();
  }
  // Anchors and suppressed sides have tables only in Modern; for Legacy they are left out
  // silently.
  if (modern) {
    Insert anchor(db, "INSERT INTO link_anchor (linkId, side, charStart, charEnd, label) VALUES (?, ?, ?, ?, ?)");
    for (const auto& a : b.LinkAnchors) anchor.Int(a.LinkId).Int(a.Side).Int(a.CharStart).Int(a.CharEnd).Text(a.Label).Run();
    Insert hidden(db, "INSERT INTO link_suppressed_side (linkId, side) VALUES (?, ?)");
    for (const auto& [id, side] : b.SuppressedSides) hidden.Int(id).Int(side).Run();
  }
}

// Name tables: one row per distinct name, ids from 1 in first-use order.
class NameTable {
 public:
  // Table and column names cannot be bound as parameters, so they are pasted into the SQL and must
  // be plain identifiers.
  NameTable(sqlite3* db, const std::string& table, const std::string& column)
      : insert_(db, "INSERT INTO " + table + " (id, " + column + ") VALUES (?, ?)") {}
  // Returns the id of a name and inserts its row on first use. Two books with the same author
  // therefore get the same id, and only one author row exists.
  std::int64_t Id(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    // The size is read before the name is added, so the first name gets 1.
    const std::int64_t id = static_cast<std::int64_t>(ids_.size()) + 1;
    ids_[name] = id;
    insert_.Int(id).Text(name).Run();
    return id;
  }

 private:
  Insert insert_;
  std::map<std::string, std::int64_t> ids_;
};

// Writes a row for each category paired with itself and with each ancestor reached through its
// parents. Category 2 under category 1 gives (2, 2) and (1, 2).
void FillClosure(sqlite3* db, const std::vector<FixtureCategory>& categories) {
  std::map<std::int32_t, std::optional<std::int32_t>> parent;
  for (const auto& c : categories) parent[c.Id] = c.ParentId;
  Insert ins(db, "INSERT INTO category_closure (ancestorId, descendantId) VALUES (?, ?)");
  for (const auto& c : categories) {
    std::set<std::int32_t> seen;
    std::optional<std::int32_t> at = c.Id;
    // The walk ends at a root, at a parent id that has no category, or at an id already seen. The
    // last case stops cycles: with 8 and 9 as each other's parent, 8 gives (8, 8) and (9, 8) and
    // then stops.
    while (at && parent.count(*at) && seen.insert(*at).second) {
      ins.Int(*at).Int(c.Id).Run();
      at = parent[*at];
    }
  }
}

}  // namespace

std::vector<std::uint8_t> SeforimDbBuilder::Dictionary(int index) { return DictionaryBytes(index); }

// Compresses a text into one zstd frame with dictionary 0, 1 or 2; decompressing it needs that
// same dictionary.
std::vector<std::uint8_t> SeforimDbBuilder::Compress(const std::string& text, int dictionary) {
  const Bytes& dict = DictionaryBytes(dictionary);
  // One context per thread, reused between calls, because a zstd context must not serve two
  // compressions at once.
  thread_local ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The bound is zstd's worst case, so the output fits; the buffer is then cut to the real size.
  Bytes out(ZSTD_compressBound(text.size()));
  const std::size_t n =
      ZSTD_compress_usingDict(cctx, out.data(), out.size(), text.data(), text.size(), dict.data(), dict.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("SeforimDbBuilder: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Standard base64 with padding. Three bytes form a 24-bit number that is read as four 6-bit
// indexes; bytes missing at the end count as zero bits and show as equals signs. The single byte
// 0x4D gives indexes 19 and 16, hence "TQ==". Empty input gives an empty string.
std::string SeforimDbBuilder::Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// A shortcut for tests: parent and level keep the FixtureCategory defaults. Ids are not checked
// for duplicates here; a repeated one fails in Write on the primary key.
void SeforimDbBuilder::AddCategory(std::int32_t id, std::string title, std::int32_t order) {
  FixtureCategory category;
  category.Id = id;
  category.Title = std::move(title);
  category.OrderIndex = order;
  Categories.push_back(std::move(category));
}

// The category is not checked, so a book may name one that does not exist. Remaining fields keep
// their defaults.
void SeforimDbBuilder::AddBook(std::int32_t id, std::int32_t category_id, std::string title, std::int32_t order) {
  FixtureBook book;
  book.Id = id;
  book.CategoryId = category_id;
  book.Title = std::move(title);
  book.OrderIndex = order;
  Books.push_back(std::move(book));
}

// Reference, encoding, dictionary and character count keep the FixtureLine defaults; set them on
// the last element of Lines if a test needs others.
void SeforimDbBuilder::AddLine(std::int32_t id, std::int32_t book_id, std::int32_t line_index, std::string content) {
  FixtureLine line;
  line.Id = id;
  line.BookId = book_id;
  line.LineIndex = line_index;
  line.Content = std::move(content);
  Lines.push_back(std::move(line));
}

// Replaces the file at path with a new database. The builder is not changed, so it can be written
// again, for example to a second path. Any failure closes the connection and is thrown on to the
// caller.
void SeforimDbBuilder::Write(const std::filesystem::path& path) const {
  std::error_code ec;
  // A file that does not exist is no error here, and the error code is not looked at.
  std::filesystem::remove(path, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // sqlite3_open normally hands back a connection even when it fails, and that must be closed
    // too.
    sqlite3_close(db);
    throw std::runtime_error("SeforimDbBuilder: cannot create " + path.string());
  }
  try {
    const bool modern = Variant == SeforimDbVariant::Modern;
    // One transaction spares a commit per row. With the journal off SQLite cannot roll back, so
    // after an exception the file may be half written and should not be used.
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
    CreateTables(db, *this);
    {
      // The block ends the statement's life early. The optional fifth placeholder must match the
      // extra bind below.
      Insert ins(db, modern ? "INSERT INTO category (id, parentId, title, level, orderIndex) VALUES (?, ?, ?, ?, ?)"
                            : "INSERT INTO category (id, parentId, title, level) VALUES (?, ?, ?, ?)");
      for (const auto& c : Categories) {
        ins.Int(c.Id).Int(c.ParentId).Text(c.Title).Int(c.Level);
        if (modern) ins.Int(c.OrderIndex);
        ins.Run();
      }
      FillClosure(db, Categories);
    }
    {
      Insert src(db, "INSERT INTO source (id, name) VALUES (?, ?)");
      for (const auto& [id, name] : Sources) src.Int(id).Text(name).Run();
      Insert ct(db, "INSERT INTO connection_type (id, name) VALUES (?, ?)");
      for (const auto& [id, name] : ConnectionTypes) ct.Int(id).Text(name).Run();
      Insert dc(db, "INSERT INTO default_commentator (bookId, commentatorBookId, position) VALUES (?, ?, ?)");
      for (const auto& [book, commentator, position] : DefaultCommentators) dc.Int(book).Int(commentator).Int(position).Run();
    }
    {
      // Counts the lines of each book as the default for totalLines. In the Standard data the
      // first book gets 7, and the orphan book, which has no lines, gets 0.
      std::map<std::int32_t, std::int32_t> line_counts;
      for (const auto& l : Lines) ++line_counts[l.BookId];
      Insert ins(db, std::string("INSERT INTO book (id, categoryId, title, orderIndex, totalLines, hasTeamim, "
                                 "hasTargumConnection, hasReferenceConnection, hasSourceConnection, "
                                 "hasCommentaryConnection, hasOtherConnection, heRef, heShortDesc, sourceId") +
                         (modern ? ", heDesc, collectiveTitleHe, isBaseBook, dependenceType) VALUES "
                                   "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                                 : ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
      NameTable authors(db, "author", "name");
      Insert book_author(db, "INSERT INTO book_author (bookId, authorId) VALUES (?, ?)");
      for (const auto& b : Books) {
        ins.Int(b.Id).Int(b.CategoryId).Text(b.Title).Int(b.OrderIndex).Int(b.TotalLines.value_or(line_counts[b.Id]))
            .Int(b.HasTeamim).Int(b.HasTargumConnection).Int(b.HasReferenceConnection).Int(b.HasSourceConnection)
            .Int(b.HasCommentaryConnection).Int(b.HasOtherConnection).Text(b.HeRef).Text(b.HeShortDesc).Int(b.SourceId);
        // dependenceType is written as NULL for each book, as the fixture has no field for it.
        if (modern) ins.Text(b.HeDesc).Text(b.CollectiveTitle).Int(b.IsBaseBook ? 1 : 0).Text(std::nullopt);
        ins.Run();
        // Authors are written as listed, so a name repeated within a book gives two book_author
        // rows with one author id, and a blank name gets an author row of its own.
        for (const auto& a : b.Authors) book_author.Int(b.Id).Int(authors.Id(a)).Run();
      }
      if (modern) {
        // These tables live outside the loop so that ids are shared between books.
        NameTable places(db, "pub_place", "name"), dates(db, "pub_date", "date"), topics(db, "topic", "name"),
            licenses(db, "license", "code"), editions(db, "edition", "sourceUrl");
        Insert bp(db, "INSERT INTO book_pub_place (bookId, pubPlaceId) VALUES (?, ?)");
        Insert bd(db, "INSERT INTO book_pub_date (bookId, pubDateId) VALUES (?, ?)");
        Insert bt(db, "INSERT INTO book_topic (bookId, topicId) VALUES (?, ?)");
        Insert be(db, "INSERT INTO book_edition (bookId, licenseId, editionId) VALUES (?, ?, ?)");
        for (const auto& b : Books) {
          for (const auto& p : b.PublicationPlaces) bp.Int(b.Id).Int(places.Id(p)).Run();
          for (const auto& d : b.PublicationDates) bd.Int(b.Id).Int(dates.Id(d)).Run();
          for (const auto& t : b.Topics) bt.Int(b.Id).Int(topics.Id(t)).Run();
          // An edition pairs a licence code with a source URL; each is stored once and referred to
          // by id.
          for (const auto& [code, url] : b.Editions) be.Int(b.Id).Int(licenses.Id(code)).Int(editions.Id(url)).Run();
        }
      }
    }
    if (modern) {
      Insert dict(db, "INSERT INTO zstd_dict (id, dict) VALUES (?, ?)");
      // Row ids are 1 to 3 for dictionary indexes 0 to 2. The ID that frames refer to is inside
      // the blob, so the two need not be confused when matching.
      for (int d = 0; d < 3; ++d) dict.Int(d + 1).Blob(DictionaryBytes(d)).Run();
      Insert line(db, "INSERT INTO line (id, bookId, lineIndex, heRef, charCount) VALUES (?, ?, ?, ?, ?)");
      Insert content(db, "INSERT INTO line_content (id, content) VALUES (?, ?)");
      for (const auto& l : Lines) {
        std::optional<std::int64_t> count;
        if (l.CharCount) {
          count = *l.CharCount;
        } else if (l.Content) {
          // Counts UTF-16 code units of the stored text, markup included. "מים ראשונים" gives 11,
          // though it takes 21 bytes in UTF-8. With neither a stated count nor a text the column
          // is NULL.
          count = static_cast<std::int64_t>(base::Utf8ToUtf16(*l.Content).size());
        }
        line.Int(l.Id).Int(l.BookId).Int(l.LineIndex).Text(l.HeRef).Int(count).Run();
        // A line without text still has its row in line but none in line_content, so readers need
        // an outer join to see it. Legacy shows the same case as a NULL content column.
        if (l.Content) {
          content.Int(l.Id);
          BindEncoded(content, l.Content, l.Encoding, l.Dictionary, Variant);
          content.Run();
        }
      }
      Insert ver(db, std::string("INSERT INTO book_version (id, bookId, versionTitle, heVersionTitle, versionSource, "
                                 "versionNotes, heVersionNotes, hasContent, priority") +
                         (VersionLicenseColumn ? ", license) VALUES (?,?,?,?,?,?,?,?,?,?)" : ") VALUES (?,?,?,?,?,?,?,?,?)"));
      Insert vl(db, "INSERT INTO version_line (versionId, lineId, content) VALUES (?, ?, ?)");
      for (const auto& v : Versions) {
        ver.Int(v.Id).Int(v.BookId).Text(v.VersionTitle).Text(v.HeVersionTitle).Text(v.VersionSource)
            .Text(v.VersionNotes).Text(v.HeVersionNotes).Int(v.HasContent).Int(v.Priority);
        // Has to follow the same flag as the column list, or the number of bound values would not
        // match.
        if (VersionLicenseColumn) ver.Text(v.License);
        ver.Run();
        // Unlike a base line, a version line with no text does get a row, with NULL content. A
        // reader can thus tell it from a line that the version lacks altogether.
        for (const auto& l : v.Lines) {
          vl.Int(v.Id).Int(l.LineId);
          BindEncoded(vl, l.Content, l.Encoding, l.Dictionary, Variant);
          vl.Run();
        }
      }
      // An unset version writes no schema_meta row, which differs from a row with NULL.
      if (DbVersion) {
        Insert meta(db, "INSERT INTO schema_meta (key, value) VALUES ('db_version', ?)");
        meta.Text(DbVersion).Run();
      }
      if (DbSchemaVersion) {
        Insert meta(db, "INSERT INTO schema_meta (key, value) VALUES ('db_schema_version', ?)");
        meta.Text(DbSchemaVersion).Run();
      }
    } else {
      Insert line(db, "INSERT INTO line (id, bookId, lineIndex, content, heRef) VALUES (?, ?, ?, ?, ?)");
      // Encodings, stated character counts, versions, topics, editions and publication data have
      // no place in Legacy and are dropped without an error.
      for (const auto& l : Lines) line.Int(l.Id).Int(l.BookId).Int(l.LineIndex).Text(l.Content).Text(l.HeRef).Run();
    }
    WriteTocAndLinks(db, *this);
    // Runs last inside the transaction, so it can change or delete anything written above; it is
    // also the way to add rows that the fixture types cannot express.
    for (const auto& sql : ExtraSql) Exec(db, sql);
    Exec(db, "COMMIT;");
  } catch (...) {
    // Unwinding has already finalized the Insert objects of the try block, so the connection can
    // close.
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

SeforimDbBuilder SeforimDbBuilder::Standard(SeforimDbVariant variant) {
  using namespace standard_fixture;
  SeforimDbBuilder b(variant);
  // Fields are id, parent, title, level and order. The set has two roots with ordinary ids, a root
  // with a negative id and order, and categories 8 and 9, which are each other's parent and so
  // lead to no root.
  b.Categories = {
      {1, std::nullopt, "מקרא", 0, 1},  {2, 1, "חומשים", 1, 1},        {3, 1, "ספרי ההרים", 1, 2},
      {4, std::nullopt, "דינים", 0, 2}, {-7, std::nullopt, "ספרים שלי", 0, -1},
      {8, 9, "מעגל א", 1, 5},           {9, 8, "מעגל ב", 1, 6},
  };
  // The most complete book: it has descriptions with spaces around them, a blank author and a
  // repeated one, and a repeated date, so that trimming and removal of duplicates can be tested on
  // the reading side.
  FixtureBook light;
  light.Id = kBookLight;
  light.CategoryId = 2;
  light.Title = "ספר האור";
  light.OrderIndex = 2;
  light.HasTeamim = 1;
  light.IsBaseBook = true;
  light.HasCommentaryConnection = 1;
  light.HeRef = "ספר האור";
  light.HeShortDesc = " תיאור קצר של ספר האור ";
  light.HeDesc = "  תיאור ארוך: ספר על האור הגדול  ";
  light.CollectiveTitle = "אוסף האור";
  light.Authors = {"רבי אורי", "   ", "רבי שמעון", "רבי אורי"};
  light.PublicationPlaces = {"ירושלים"};
  light.PublicationDates = {"תש״ך", "תש״ך"};
  light.Topics = {"אור", "בריאה"};
  light.Editions = {{"CC0", "https://example.org/editions/light"}};

  FixtureBook water;
  water.Id = kBookWater;
  water.CategoryId = 2;
  water.Title = "ספר המים";
  water.OrderIndex = 3;
  water.IsBaseBook = true;
  water.Authors = {"רבי מיכאל"};

  // Sits directly in category 1, which also has child categories, so books and subcategories occur
  // side by side. HasTeamim is an explicit 0 here, against 1 in the first book.
  FixtureBook commentary;
  commentary.Id = kCommentary;
  commentary.CategoryId = 1;
  commentary.Title = "פירוש על ספר האור";
  commentary.OrderIndex = 4;
  commentary.HasTeamim = 0;

  FixtureBook mountains;
  mountains.Id = kBookMountains;
  mountains.CategoryId = 3;
  mountains.Title = "ספר ההרים";
  mountains.OrderIndex = 5;
  mountains.IsBaseBook = true;

  FixtureBook dinim;
  dinim.Id = kDinim;
  dinim.CategoryId = 4;
  dinim.Title = "קיצור דינים";
  dinim.OrderIndex = 6;

  FixtureBook custom;
  custom.Id = kCustomBook;
  custom.CategoryId = -7;
  custom.Title = "הערות שלי";
  custom.OrderIndex = 7;

  // Category 99 is not in the list, so this book has no place in the tree and no closure rows lead
  // to it.
  FixtureBook orphan;
  orphan.Id = kOrphanBook;
  orphan.CategoryId = 99;
  orphan.Title = "ספר יתום";
  orphan.OrderIndex = 0;  // first by orderIndex, yet after every placed book in the tree

  // Placed in category 8, inside the cycle: a reader that climbs parents without remembering where
  // it has been would not finish.
  FixtureBook cycle;
  cycle.Id = kCycleBook;
  cycle.CategoryId = 8;
  cycle.Title = "ספר במעגל";
  cycle.OrderIndex = 1;

  b.Books = {light, water, commentary, mountains, dinim, custom, orphan, cycle};

  // Fields are id, book, index, text, reference, encoding, dictionary and character count. The
  // first book uses zstd with each of the three dictionaries, base64 and plain text, a line
  // without a reference (106) and one without text (107). The second book has no index 2, so
  // indexes cannot be taken for consecutive, and the negative id goes with the book in category
  // -7.
  b.Lines = {
      {101, kBookLight, 0, "<b>אור גדול</b> עלה על ההרים", "ספר האור א:א", LineEncoding::Plain, 0, std::nullopt},
      {102, kBookLight, 1, "המים זורמים אל הים בלילה", "ספר האור א:ב", LineEncoding::Zstd, 0, std::nullopt},
      {103, kBookLight, 2, "העץ נתן פרי ביום השלישי", "ספר האור א:ג", LineEncoding::Zstd, 1, std::nullopt},
      {104, kBookLight, 3, "האבן שוכבת בשדה הגדול", "ספר האור א:ד", LineEncoding::Zstd, 2, std::nullopt},
      {105, kBookLight, 4, "הרוח נושבת מן הצפון אל הדרך", "ספר האור א:ה", LineEncoding::Base64, 0, std::nullopt},
      {106, kBookLight, 5, "הקדמת המעתיק", std::nullopt, LineEncoding::Plain, 0, std::nullopt},
      {107, kBookLight, 6, std::nullopt, "ספר האור א:ו", LineEncoding::Plain, 0, 0},
      {201, kBookWater, 0, "מים ראשונים", "ספר המים א", LineEncoding::Zstd, 1, 11},
      {202, kBookWater, 1, "מים שניים", "ספר המים ב", LineEncoding::Plain, 0, 9},
      {204, kBookWater, 3, "מים רביעיים", "ספר המים ד", LineEncoding::Base64, 2, 12},
      {301, kCommentary, 0, "פירוש: האור הוא חכמה", "פירוש א", LineEncoding::Plain, 0, std::nullopt},
      {401, kBookMountains, 0, "ההרים עומדים לעד", "ספר ההרים א", LineEncoding::Plain, 0, std::nullopt},
      {501, kDinim, 0, "דין ראשון בקיצור", "קיצור דינים א", LineEncoding::Plain, 0, std::nullopt},
      {-201, kCustomBook, 0, "הערה שלי", std::nullopt, LineEncoding::Plain, 0, std::nullopt},
  };

  FixtureVersion second;
  second.Id = kVersionSecond;
  second.BookId = kBookLight;
  second.VersionTitle = "Second edition";
  second.HeVersionTitle = "מהדורה שנייה";
  second.VersionSource = "https://example.org/versions/second";
  second.License = "CC-BY";
  second.Priority = 5;
  second.Lines = {
      {101, "אור חדש עלה", LineEncoding::Plain, 0},              // the version's text
      {102, std::nullopt, LineEncoding::Plain, 0},               // NULL content: the base text
      {104, "טקסט הגרסה הדחוס", LineEncoding::Zstd, 2},          // compressed version text
      {106, "אין להציג שורה זו", LineEncoding::Plain, 0},        // NULL heRef: the base text
  };                                                           // 103, 105, 107 missing: ""
  // Has the highest priority of the four but is marked as having no content, so choosing by
  // priority alone would pick it.
  FixtureVersion draft;
  draft.Id = kVersionDraft;
  draft.BookId = kBookLight;
  draft.VersionTitle = "Draft";
  draft.HasContent = 0;
  draft.Priority = 9;
  // Shares priority 5 and the licence with the second edition. It is listed later but its title
  // sorts earlier, which makes the rule for ties visible.
  FixtureVersion alpha;
  alpha.Id = kVersionAlpha;
  alpha.BookId = kBookLight;
  alpha.VersionTitle = "Alpha edition";
  alpha.License = "CC-BY";
  alpha.VersionSource = "https://example.org/versions/alpha";
  alpha.Priority = 5;
  // Priority 8, above both editions with priority 5, and the only version with notes. It lists no
  // lines.
  FixtureVersion primary;
  primary.Id = kVersionPrimary;
  primary.BookId = kBookLight;
  primary.VersionTitle = "Primary";
  primary.VersionNotes = "notes";
  primary.License = "PD";
  primary.Priority = 8;
  b.Versions = {second, draft, alpha, primary};

  b.ConnectionTypes = {{1, "COMMENTARY"}, {2, "TARGUM"}, {3, "REFERENCE"}};
  // The position disagrees with the list order: the second entry has position 1, so a reader has
  // to sort.
  b.DefaultCommentators = {{kBookLight, kCommentary, 2}, {kBookLight, kBookMountains, 1}};
  b.Sources = {{1, "מקור הדוגמה"}};
  // No schema version, contents entries or links are set here; a test adds those it needs before
  // calling Write.
  b.DbVersion = "2026.03.01";
  return b;
}

// Generates a library of the requested size and writes it. The whole builder is held in memory
// until Write, so memory use grows with Books times LinesPerBook.
void SeforimDbBuilder::WriteLargeLibrary(const std::filesystem::path& path, const LargeLibraryOptions& options) {
  SeforimDbBuilder b(options.Variant);
  // The sequence of mt19937 is fixed by the C++ standard and only remainders are taken from it, so
  // equal options give equal texts on any platform.
  std::mt19937 rng(options.Seed);
  // One category for each 50 books, but at least one, as the count is used as a divisor below: 120
  // books give 2.
  const int categories = std::max(1, options.Books / 50);
  b.Categories.push_back({1, std::nullopt, "ספרייה", 0, 1});
  // Id 1 is the root, so the generated categories start at 2.
  for (int c = 0; c < categories; ++c) b.Categories.push_back({c + 2, 1, "מדור " + std::to_string(c + 1), 1, c + 1});
  std::int32_t line_id = 1;
  for (int i = 0; i < options.Books; ++i) {
    FixtureBook book;
    book.Id = i + 1;
    // Books are dealt out in turn: with 2 categories, books 1, 2 and 3 go to categories 2, 3 and
    // 2.
    book.CategoryId = 2 + i % categories;
    book.Title = "ספר " + std::to_string(i + 1);
    book.OrderIndex = i + 1;
    book.IsBaseBook = i % 3 == 0;
    book.Authors = {"מחבר " + std::to_string(i % 40)};
    b.Books.push_back(std::move(book));
    for (int k = 0; k < options.LinesPerBook; ++k) {
      FixtureLine line;
      // Line ids run on across books, because id is the primary key of the whole table, while
      // LineIndex starts at 0 in each book.
      line.Id = line_id++;
      line.BookId = i + 1;
      line.LineIndex = k;
      std::string text;
      // Between 8 and 23 words.
      const int words = 8 + static_cast<int>(rng() % 16);
      for (int w = 0; w < words; ++w) {
        if (w) text += ' ';
        text += kWords[rng() % kWords.size()];
      }
      line.Content = std::move(text);
      line.HeRef = "ספר " + std::to_string(i + 1) + " " + std::to_string(k + 1);
      // Each tenth line (k = 9, 19 and so on) stays plain and the rest are compressed, with the
      // dictionaries taken in turn. A reader therefore meets both forms and all three dictionaries
      // within the first ten lines of a book.
      line.Encoding = k % 10 == 9 ? LineEncoding::Plain : LineEncoding::Zstd;
      line.Dictionary = k % 3;
      b.Lines.push_back(std::move(line));
    }
  }
  b.ConnectionTypes = {{1, "COMMENTARY"}};
  b.DbVersion = "generated";
  b.Write(path);
}

}  // namespace orv::testing
