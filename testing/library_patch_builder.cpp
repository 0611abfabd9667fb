/*
 * Makes library patches by comparing two library files, and the library builders to compare.
 * BuildLibraryPatch attaches both files to a new database, stores new or changed rows in "upsert_"
 * tables and the keys of vanished rows in "delete_" tables, then fills the manifest with hashes of
 * both libraries. Repack comes last: it reads the finished file back, compresses it and records
 * sizes and digests. The library files are only read, and the patch database has to be closed
 * before Repack runs.
 */
#include "testing/library_patch_builder.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/downloads/seforim_library_patch_tables.h"
#include "core/library/sqlite_statement.h"
#include "platform/sha256.h"
#include "testing/library_content_oracle.h"
#include "testing/library_release_fixture.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using downloads::SeforimLibraryPatchTables;

std::string Q(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Opening creates the file if it is missing, but not its folder.
struct Db {
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("patch builder: cannot open " + path.string());
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// Returns the names in table order, or an empty list when that schema has no such table, which
// BuildLibraryPatch uses to skip it.
std::vector<std::string> Columns(sqlite3* db, const std::string& schema, const std::string& table) {
  library::SqliteStatement st(db, "SELECT name FROM pragma_table_info(?1, ?2)");
  sqlite3_bind_text(st.Raw(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.Raw(), 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> names;
  while (st.Step()) names.push_back(st.TextOrEmpty(0));
  return names;
}

// The name goes into the SQL as it stands, so callers pass it already quoted and qualified.
bool HasRows(sqlite3* db, const std::string& table) {
  library::SqliteStatement st(db, "SELECT 1 FROM " + table + " LIMIT 1");
  return st.Step();
}

// The table is filled first and dropped again if it stayed empty, so a patch contains no table
// without changes. CREATE TABLE AS copies values but no keys, constraints or indexes.
void CreateIfRows(sqlite3* db, const std::string& name, const std::string& select) {
  library::ExecSql(db, "CREATE TABLE main." + Q(name) + " AS " + select);
  if (!HasRows(db, "main." + Q(name))) library::ExecSql(db, "DROP TABLE main." + Q(name));
}

}  // namespace

// The edits accumulate: 10 gives the base, 11 adds the first group and 12 has both. Two
// neighbouring versions therefore differ by one group, and 10 against 12 by the two together.
SeforimDbBuilder VersionedLibrary(std::int32_t version) {
  auto b = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  b.DbVersion = std::to_string(version);
  b.DbSchemaVersion = "6";
  // Keys that patches match rows by are unique, as in the published libraries.
  b.ExtraSql = {
      "CREATE UNIQUE INDEX ux_category_closure ON category_closure (ancestorId, descendantId)",
      "DELETE FROM book_author WHERE rowid NOT IN (SELECT min(rowid) FROM book_author GROUP BY bookId, authorId)",
      "CREATE UNIQUE INDEX ux_book_author ON book_author (bookId, authorId)",
      "CREATE UNIQUE INDEX ux_default_commentator ON default_commentator (bookId, commentatorBookId)",
      "CREATE UNIQUE INDEX ux_link_anchor ON link_anchor (linkId, side, charStart)",
      "CREATE UNIQUE INDEX ux_version_line ON version_line (versionId, lineId)",
      // Values of every storage class, the awkward numbers among them.
      "INSERT INTO line_content (id, content) VALUES (9001, -0.0), (9002, 1e23), (9003, 5e-324), (9004, ''), "
      "(9005, x''), (9006, 'שָׁלוֹם עֲלֵיכֶם'), (9007, NULL), (9008, 42), (9009, -5), (9010, x'00ff1f'), (9011, 0.1)",
  };
  // This group changes a value, adds an author with its link to book 1, and alters a title, so a
  // patch to 11 has both inserted and updated rows.
  if (version >= 11) {
    b.ExtraSql.push_back("UPDATE line_content SET content = 2.5 WHERE id = 9002");
    b.ExtraSql.push_back("INSERT INTO author (id, name) VALUES (900, 'מחבר חדש')");
    b.ExtraSql.push_back("INSERT INTO book_author (bookId, authorId) VALUES (1, 900)");
    b.ExtraSql.push_back("UPDATE book SET title = title || ' (מהדורה ב)' WHERE id = 2");
  }
  // This group brings in deletions, and a value whose storage class changes while its digits stay
  // the same.
  if (version >= 12) {
    b.ExtraSql.push_back("UPDATE line_content SET content = '42' WHERE id = 9008");  // the same digits, as text
    b.ExtraSql.push_back("DELETE FROM line_content WHERE id = 9005");
    b.ExtraSql.push_back("DELETE FROM category_closure WHERE rowid = (SELECT max(rowid) FROM category_closure)");
    b.ExtraSql.push_back("INSERT INTO line_content (id, content) VALUES (9012, 'ברוך')");
  }
  // Placed after all the edits in the list so that the statistics can describe the final rows.
  // ANALYZE creates sqlite_stat1, the table that BuildLibraryPatch looks for when a snapshot is
  // wanted.
  b.ExtraSql.push_back("ANALYZE");
  return b;
}

// The work folder must already exist. The built database stays there after the call, because
// Repack reads it again.
LibraryPatch BuildLibraryPatch(const fs::path& from, const fs::path& to, const fs::path& work_folder,
                               const LibraryPatchSpec& spec) {
  LibraryPatch patch;
  // Versions 10 and 11 give "patch-v10-v11.db.zst" by default; the manifest and the built database
  // add their endings to that full name.
  patch.AssetName = spec.AssetName.empty()
                        ? "patch-v" + std::to_string(spec.FromVersion) + "-v" + std::to_string(spec.ToVersion) + ".db.zst"
                        : spec.AssetName;
  patch.ManifestName = patch.AssetName + ".manifest.json";
  patch.DatabasePath = work_folder / (patch.AssetName + ".built.db");
  // A file left from an earlier run would already hold patch_meta, and creating that table again
  // would fail.
  fs::remove(patch.DatabasePath);
  {
    Db out(patch.DatabasePath);
    sqlite3* db = out.db;
    library::ExecSql(db, "ATTACH DATABASE '" + from.string() + "' AS old_lib");
    library::ExecSql(db, "ATTACH DATABASE '" + to.string() + "' AS new_lib");
    library::ExecSql(db, "BEGIN");
    library::ExecSql(db, "CREATE TABLE patch_meta (key TEXT PRIMARY KEY, value TEXT)");
    library::ExecSql(db, "INSERT INTO patch_meta VALUES ('schema_version', '" + std::to_string(spec.FormatVersion) +
                             "'), ('from_version', '" + std::to_string(spec.FromVersion) + "'), ('to_version', '" +
                             std::to_string(spec.ToVersion) + "')");
    for (const auto& table : SeforimLibraryPatchTables::All()) {
      const auto old_cols = Columns(db, "old_lib", table.Name);
      const auto new_cols = Columns(db, "new_lib", table.Name);
      // A table that either library lacks is left out of the patch altogether.
      if (old_cols.empty() || new_cols.empty()) continue;
      std::string key_match, same;
      // IS is used instead of = so that two NULLs count as equal. The pieces begin with AND
      // because the queries below start their condition with "WHERE 1".
      for (const auto& k : table.PrimaryKey) key_match += " AND o." + Q(k) + " IS n." + Q(k);
      for (const auto& c : new_cols) {
        if (std::find(old_cols.begin(), old_cols.end(), c) == old_cols.end()) {
          // A column the old library lacks makes the condition false for every pair, so all rows
          // of the new table are written to the upsert table. Columns found just in the old
          // library are not compared.
          same += " AND 0";
          continue;
        }
        // IS alone takes 1 and 1.0 as equal, so the types are compared too. COLLATE BINARY
        // overrides a looser collation of the column, under which 'a' and 'A' could count as the
        // same.
        same += " AND o." + Q(c) + " IS n." + Q(c) + " COLLATE BINARY AND typeof(o." + Q(c) + ") = typeof(n." + Q(c) + ")";
      }
      // Picks the new rows that have no old row with the same key and the same values. This covers
      // inserted and changed rows alike, and whole rows are stored, not just the changed columns.
      CreateIfRows(db, "upsert_" + table.Name,
                   "SELECT n.* FROM new_lib." + Q(table.Name) + " n WHERE NOT EXISTS (SELECT 1 FROM old_lib." +
                       Q(table.Name) + " o WHERE 1" + key_match + same + ")");
      std::string keys;
      for (const auto& k : table.PrimaryKey) keys += (keys.empty() ? "o." : ", o.") + Q(k);
      // Matches by key alone, so a row whose other values changed is not listed here. A row whose
      // key changed appears twice: its old key here and its new form in the upsert table. Every
      // table needs at least one key column, since SELECT would otherwise have nothing to list.
      CreateIfRows(db, "delete_" + table.Name,
                   "SELECT " + keys + " FROM old_lib." + Q(table.Name) + " o WHERE NOT EXISTS (SELECT 1 FROM new_lib." +
                       Q(table.Name) + " n WHERE 1" + key_match + ")");
    }
    if (!spec.Migrations.empty()) {
      library::ExecSql(db, "CREATE TABLE migrations (version INTEGER, sql TEXT)");
      library::SqliteStatement insert(db, "INSERT INTO migrations (version, sql) VALUES (?1, ?2)");
      for (std::size_t i = 0; i < spec.Migrations.size(); ++i) {
        // Migrations are numbered from 1 in the order of the spec.
        insert.Bind(1, static_cast<std::int64_t>(i + 1));
        sqlite3_bind_text(insert.Raw(), 2, spec.Migrations[i].c_str(), -1, SQLITE_TRANSIENT);
        insert.Run();
        insert.Reset();
      }
    }
    // sqlite_stat1 exists only in a library that has been analysed; copying it without this check
    // would fail on others.
    library::SqliteStatement stat(db, "SELECT 1 FROM new_lib.sqlite_master WHERE name = 'sqlite_stat1'");
    if (spec.Stat1Snapshot && stat.Step()) {
      library::ExecSql(db, "CREATE TABLE stat1_snapshot AS SELECT tbl, idx, stat FROM new_lib.sqlite_stat1");
    }
    library::ExecSql(db, "COMMIT");
  }

  auto& m = patch.Manifest;
  m.FromVersion = spec.FromVersion;
  m.ToVersion = spec.ToVersion;
  m.FromSchemaVersion = downloads::SeforimLibraryPatchManifest::kSchemaVersion;
  m.ToSchemaVersion = downloads::SeforimLibraryPatchManifest::kSchemaVersion;
  m.PatchFormatVersion = spec.FormatVersion;
  // The hashes come from the two library files, not from the patch, so they state what applying it
  // should start from and lead to.
  m.FromTableContentHashes = OracleTableHashes(from, SeforimLibraryPatchTables::HashedTables());
  m.ToTableContentHashes = OracleTableHashes(to, SeforimLibraryPatchTables::HashedTables());
  // Hashes lines of the form "name:hash", each ended by a line feed, in the order in which the
  // container yields the tables. A change in one table's hash thus changes the overall hash.
  const auto overall = [](const downloads::SeforimLibraryTableHashes& hashes) {
    std::string all;
    for (const auto& [name, hash] : hashes) all += name + ":" + hash + "\n";
    return platform::Sha256::Hex(all);
  };
  m.FromContentHash = overall(*m.FromTableContentHashes);
  m.ToContentHash = overall(*m.ToTableContentHashes);
  // The digests and sizes are blank for now. The entry itself must exist before Repack, which
  // fills in element 0 and throws when the list is empty.
  m.PatchFiles = {{patch.AssetName, "zstd", "", 0, "", 0}};
  patch.Repack();
  return patch;
}

// Can be called again after the file at DatabasePath was altered, bringing the bytes, digests and
// sizes back in step. The content hashes and versions in the manifest stay as they were.
void LibraryPatch::Repack() {
  Database = ReadFileBytes(DatabasePath);
  Compressed = ZstdCompress(Database, 3);
  auto& file = Manifest.PatchFiles.at(0);
  file.Sha256 = platform::Sha256::Hex(Compressed);
  file.Size = static_cast<std::int64_t>(Compressed.size());
  file.UncompressedSha256 = platform::Sha256::Hex(Database);
  file.UncompressedSize = static_cast<std::int64_t>(Database.size());
}

// The namespace is spelled out because the plain name would find this member first, which takes no
// argument.
std::string LibraryPatch::ManifestJson() const { return testing::ManifestJson(Manifest); }

// The ordered JSON type keeps the keys in the order they are assigned here. An optional field
// without a value is written as null, not left out.
std::string ManifestJson(const downloads::SeforimLibraryPatchManifest& m) {
  nlohmann::ordered_json doc;
  doc["fromVersion"] = m.FromVersion;
  doc["toVersion"] = m.ToVersion;
  doc["fromSchemaVersion"] = m.FromSchemaVersion;
  doc["toSchemaVersion"] = m.ToSchemaVersion;
  doc["patchFormatVersion"] = m.PatchFormatVersion ? nlohmann::ordered_json(*m.PatchFormatVersion) : nullptr;
  doc["fullRebase"] = m.FullRebase;
  doc["fromContentHash"] = m.FromContentHash;
  doc["toContentHash"] = m.ToContentHash;
  // No hashes give null, while an empty set gives an empty object.
  const auto hashes = [](const std::optional<downloads::SeforimLibraryTableHashes>& h) {
    if (!h) return nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [name, hash] : *h) o[name] = hash;
    return o;
  };
  doc["fromTableContentHashes"] = hashes(m.FromTableContentHashes);
  doc["toTableContentHashes"] = hashes(m.ToTableContentHashes);
  doc["patchFiles"] = nlohmann::ordered_json::array();
  for (const auto& f : m.PatchFiles) {
    // The JSON library reads a list made up of pairs that start with a string as an object, so
    // each file becomes an object with six keys.
    doc["patchFiles"].push_back({{"file", f.File},
                                 {"compression", f.Compression},
                                 {"sha256", f.Sha256},
                                 {"size", f.Size},
                                 {"uncompressedSha256", f.UncompressedSha256},
                                 {"uncompressedSize", f.UncompressedSize}});
  }
  return doc.dump(2);
}

}  // namespace orv::testing
