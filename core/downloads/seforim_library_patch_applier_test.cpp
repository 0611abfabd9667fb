#include "core/downloads/seforim_library_patch_applier.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "testing/library_content_oracle.h"
#include "testing/library_patch_builder.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using Applier = SeforimLibraryPatchApplier;
using library::ExecSql;

// Libraries 10 and 11, the patch between them, and a fresh copy of 10 to patch in every test.
class PatchApplierTest : public ::testing::Test {
public:  // the case tables below reach in
  PatchApplierTest() {
    testing::VersionedLibrary(10).Write(v10_);
    testing::VersionedLibrary(11).Write(v11_);
    fs::copy_file(v10_, library_);
    patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path());
  }
  static std::map<std::string, std::string> Hashes(const fs::path& db) {
    return testing::OracleTableHashes(db, SeforimLibraryPatchTables::HashedTables());
  }
  std::int32_t LibraryVersion() const { return SeforimLibraryLocalVersion::Read(library_)->Version; }
  void OnPatch(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(patch_.DatabasePath.c_str(), &db);
    ExecSql(db, sql);
    sqlite3_close(db);
  }
  void OnLibrary(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open(library_.c_str(), &db);
    ExecSql(db, sql);
    sqlite3_close(db);
  }
  // A patch 10 → 11 of the test's own: `patch_sql` adds its tables to a patch that only bumps the version, and
  // the manifest's target hashes are those of library 10 with the version bumped and `expected_sql` run.
  void Custom(const std::string& patch_sql, const std::string& expected_sql) {
    const fs::path bumped = dir_ / "bumped.db", expected = dir_ / "expected.db";
    fs::remove(bumped);
    fs::remove(expected);
    fs::copy_file(v10_, bumped);
    sqlite3* db = nullptr;
    sqlite3_open(bumped.c_str(), &db);
    ExecSql(db, "UPDATE schema_meta SET value = '11' WHERE key = 'db_version'");
    sqlite3_close(db);
    fs::copy_file(bumped, expected);
    sqlite3_open(expected.c_str(), &db);
    if (!expected_sql.empty()) ExecSql(db, expected_sql);
    sqlite3_close(db);
    testing::LibraryPatchSpec spec;
    spec.Stat1Snapshot = false;
    patch_ = testing::BuildLibraryPatch(v10_, bumped, dir_.path(), spec);
    if (!patch_sql.empty()) OnPatch(patch_sql);
    patch_.Repack();
    patch_.Manifest.ToTableContentHashes = Hashes(expected);
  }
  void Apply() const { Applier::Apply(library_, patch_.DatabasePath, patch_.Manifest); }
  // Applies on a connection of the test's, which must come back without the patch attached.
  std::string FailureOf() const {
    auto connection = library::SqliteConnectionFactory::OpenBundledWrite(library_.string());
    std::string message;
    try {
      Applier::ApplyOn(connection.Get(), patch_.DatabasePath, patch_.Manifest);
      message = "(applied)";
    } catch (const base::InvalidDataError& e) {
      message = e.what();
    }
    library::SqliteStatement list(connection.Get(), "SELECT name FROM pragma_database_list WHERE name = 'patch'");
    EXPECT_FALSE(list.Step()) << "patch still attached after: " << message;
    EXPECT_TRUE(sqlite3_get_autocommit(connection.Get()));
    return message;
  }

  testing::TempDir dir_;
  fs::path v10_ = dir_ / "v10.db", v11_ = dir_ / "v11.db", library_ = dir_ / "library.db";
  testing::LibraryPatch patch_;
};

TEST_F(PatchApplierTest, AppliesThePatchAndProvesEveryTable) {
  Apply();
  EXPECT_EQ(LibraryVersion(), 11);
  EXPECT_EQ(Hashes(library_), Hashes(v11_));
  // The statistics are the new release's.
  sqlite3* db = nullptr;
  sqlite3_open(library_.c_str(), &db);
  library::SqliteStatement stat(db, "SELECT count(*) FROM sqlite_stat1");
  ASSERT_TRUE(stat.Step());
  EXPECT_GT(stat.Int64(0), 0);
  sqlite3_close(db);
  EXPECT_FALSE(fs::exists(library_.string() + "-journal"));
}

TEST_F(PatchApplierTest, LenientReadsStillApply) {
  // A format number with blanks around it, a manifest without a format, a library without a schema version, and
  // one without statistics, which gets the release's.
  OnPatch("UPDATE patch_meta SET value = ' 1 ' WHERE key = 'schema_version'");
  OnLibrary("DELETE FROM schema_meta WHERE key = 'db_schema_version'; DROP TABLE sqlite_stat1");
  patch_.Manifest.PatchFormatVersion.reset();
  // The library's own schema_meta now lacks the row; so must the target.
  auto target = dir_ / "v11-unschema.db";
  fs::copy_file(v11_, target);
  sqlite3* db = nullptr;
  sqlite3_open(target.c_str(), &db);
  ExecSql(db, "DELETE FROM schema_meta WHERE key = 'db_schema_version'");
  sqlite3_close(db);
  patch_.Manifest.ToTableContentHashes = Hashes(target);
  EXPECT_EQ(FailureOf(), "(applied)");
  EXPECT_EQ(LibraryVersion(), 11);
  sqlite3_open(library_.c_str(), &db);
  {
    library::SqliteStatement stat(db, "SELECT count(*) FROM sqlite_stat1");
    ASSERT_TRUE(stat.Step());
    EXPECT_GT(stat.Int64(0), 0);
  }
  sqlite3_close(db);
}

TEST_F(PatchApplierTest, EachCheckFailsWithItsTextAndLeavesTheLibraryAsItWas) {
  const auto before = Hashes(library_);
  const struct {
    const char* name;
    std::function<void(PatchApplierTest&)> change;
    std::string message;
  } cases[] = {
      {"no library version", [](auto& t) { t.OnLibrary("DELETE FROM schema_meta WHERE key = 'db_version'"); },
       "library is v, the patch starts at v10"},
      {"another schema", [](auto& t) { t.OnLibrary("UPDATE schema_meta SET value = 5 WHERE key = 'db_schema_version'"); },
       "library schema 5, the patch expects 6"},
      {"no patch_meta", [](auto& t) { t.OnPatch("DROP TABLE patch_meta"); }, "patch format  is not supported"},
      {"format 5", [](auto& t) { t.OnPatch("UPDATE patch_meta SET value = '5' WHERE key = 'schema_version'"); },
       "patch format 5 is not supported"},
      {"format differs", [](auto& t) { t.patch_.Manifest.PatchFormatVersion = 2; }, "patch format 1, manifest says 2"},
      {"versions differ", [](auto& t) { t.OnPatch("UPDATE patch_meta SET value = '12' WHERE key = 'to_version'"); },
       "patch is v10->v12, manifest says v10->v11"},
      {"no to_version", [](auto& t) { t.OnPatch("DELETE FROM patch_meta WHERE key = 'to_version'"); },
       "patch is v10->v, manifest says v10->v11"},
      {"an extra table hash", [](auto& t) { (*t.patch_.Manifest.ToTableContentHashes)["banner"] = "00"; },
       "the manifest has no per-table hashes for this schema"},
      {"a missing table hash", [](auto& t) { t.patch_.Manifest.ToTableContentHashes->erase("line"); },
       "the manifest has no per-table hashes for this schema"},
      {"no source hashes", [](auto& t) { t.patch_.Manifest.FromTableContentHashes.reset(); },
       "the manifest has no per-table hashes for this schema"},
      {"a changed row", [](auto& t) { t.OnPatch("UPDATE upsert_line_content SET content = 3.5 WHERE id = 9002"); },
       "tables differ from the release after patching: line_content"},
      {"two wrong hashes",
       [](auto& t) {
         (*t.patch_.Manifest.ToTableContentHashes)["book"] = std::string(64, 'a');
         (*t.patch_.Manifest.ToTableContentHashes)["author"] = std::string(64, 'A');
       },
       "tables differ from the release after patching: author, book"},
      {"a conflict",
       [](auto& t) {
         testing::LibraryPatchSpec spec;
         spec.Migrations = {"CREATE UNIQUE INDEX ux_book_title ON book (title)"};
         t.patch_ = testing::BuildLibraryPatch(t.v10_, t.v11_, t.dir_.path(), spec);
         t.OnPatch("INSERT INTO upsert_book (id, title) SELECT 500, title FROM upsert_book LIMIT 1");
         t.OnPatch("INSERT INTO upsert_book (id, title) VALUES (501, 'same'), (502, 'same')");
       },
       "patch conflicts with table book: UNIQUE constraint failed: book.title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(library_);
    fs::copy_file(v10_, library_);
    patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path());
    c.change(*this);
    const std::string message = FailureOf();
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    if (std::string(c.name) == "no library version" || std::string(c.name) == "another schema") continue;
    EXPECT_EQ(LibraryVersion(), 10);
    EXPECT_EQ(Hashes(library_), before);
  }
}

TEST_F(PatchApplierTest, AConflictCarriesTheSqliteErrorWithin) {
  Custom("CREATE TABLE upsert_book AS SELECT 600 AS id, 'x' AS title UNION ALL SELECT 601, 'x'", "");
  OnLibrary("CREATE UNIQUE INDEX ux_title ON book (title)");
  try {
    Apply();
    FAIL() << "applied";
  } catch (const base::InvalidDataError& e) {
    EXPECT_EQ(std::string(e.what()), "patch conflicts with table book: UNIQUE constraint failed: book.title");
    try {
      std::rethrow_if_nested(e);
      FAIL() << "no inner error";
    } catch (const library::SqliteError& inner) {
      EXPECT_EQ(inner.PrimaryCode(), SQLITE_CONSTRAINT);
    }
  }
}

TEST_F(PatchApplierTest, HostileMigrationsAreRefused) {
  const std::string outside = (dir_ / "outside").string();
  fs::create_directories(outside);
  const struct {
    std::string sql;
    std::string message;
  } cases[] = {
      {"ATTACH DATABASE '" + outside + "/evil.db' AS evil", "the patch may not attach a database"},
      {"VACUUM INTO '" + outside + "/copy.db'", "the patch may not"},
      {"VACUUM", "the patch may not"},
      {"PRAGMA synchronous = OFF", "the patch may not run PRAGMA synchronous"},
      {"PRAGMA main.journal_mode = OFF", "the patch may not run PRAGMA journal_mode"},
      {"PRAGMA writable_schema = ON", "the patch may not run PRAGMA writable_schema"},
      {"CREATE TEMP TABLE line (id INTEGER PRIMARY KEY, bookId)", "the patch may not create or use temporary objects"},
      {"CREATE TABLE temp.shadow (x)", "the patch may not create or use temporary objects"},
      {"SELECT load_extension('" + outside + "/evil')", "the patch may not call load_extension"},
      {"COMMIT", "the patch may not begin or end a transaction"},
      {"DETACH DATABASE patch", "the patch may not detach a database"},
      {"SAVEPOINT s; RELEASE s", "the patch may not use savepoints"},
      {"INSERT INTO patch.patch_meta VALUES ('x', 'y')", "the patch may not change rows outside the library"},
  };
  const auto before = Hashes(library_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    testing::LibraryPatchSpec spec;
    spec.Migrations = {"CREATE TABLE harmless (x)", c.sql};
    patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path(), spec);
    const std::string message = FailureOf();
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    EXPECT_EQ(LibraryVersion(), 10);
    EXPECT_EQ(Hashes(library_), before);
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(PatchApplierTest, SchemaChangesInTheLibraryAreAllowed) {
  testing::LibraryPatchSpec spec;
  spec.Migrations = {"CREATE TABLE main.banner (id INTEGER PRIMARY KEY, text TEXT)",
                     "CREATE INDEX ix_book_title ON book (title); CREATE INDEX ix_banner_text ON banner (text)",
                     "ALTER TABLE banner ADD COLUMN until TEXT; ALTER TABLE license ADD COLUMN note TEXT",
                     "PRAGMA defer_foreign_keys = ON; SELECT count(*) FROM pragma_table_info('book')",
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5) "
                     "INSERT INTO banner (id, text) SELECT x, printf('b%d', x) FROM n"};
  patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path(), spec);
  EXPECT_EQ(FailureOf(), "(applied)");
  EXPECT_EQ(LibraryVersion(), 11);
}

TEST_F(PatchApplierTest, ObjectsThatNoReleaseHasMakeThePatchUnusable) {
  // The library's own view and trigger stay as they are; what a patch adds beside the tables that patches fill
  // and their indexes is refused.
  OnLibrary("CREATE VIEW kept AS SELECT id FROM book; "
            "CREATE TRIGGER kept_tr AFTER DELETE ON author BEGIN SELECT 1; END");
  v10_ = dir_ / "v10-with-view.db";
  fs::copy_file(library_, v10_);
  const auto before = Hashes(library_);
  const struct {
    std::string sql;
    std::string message;
  } cases[] = {
      {"CREATE VIEW v AS SELECT id FROM book", "the patch leaves objects that no release has: view v"},
      {"CREATE TRIGGER tr AFTER INSERT ON book BEGIN DELETE FROM author; END",
       "the patch leaves objects that no release has: trigger tr"},
      {"CREATE TABLE harmless (x); CREATE INDEX ix_harmless ON harmless (x)",
       "the patch leaves objects that no release has: index ix_harmless, table harmless"},
      {"DROP VIEW kept; CREATE VIEW kept AS SELECT id, title FROM book",
       "the patch leaves objects that no release has: view kept"},
      {"CREATE TABLE banner (id INTEGER PRIMARY KEY); "
       "CREATE TRIGGER banner_tr AFTER INSERT ON banner BEGIN SELECT 1; END",
       "the patch leaves objects that no release has: trigger banner_tr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    fs::remove(library_);
    fs::copy_file(v10_, library_);
    testing::LibraryPatchSpec spec;
    spec.Migrations = {c.sql};
    patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path(), spec);
    EXPECT_EQ(FailureOf(), c.message);
    EXPECT_EQ(LibraryVersion(), 10);
    EXPECT_EQ(Hashes(library_), before);
  }
  // Untouched, they pass.
  fs::remove(library_);
  fs::copy_file(v10_, library_);
  patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path());
  EXPECT_EQ(FailureOf(), "(applied)");
}

TEST_F(PatchApplierTest, EveryFailureOfThePatchsOwnStatementsIsThePatchsFault) {
  // Such a patch fails the same way at every attempt: never a failure of the disk that a later check might get
  // past.
  const struct {
    const char* name;
    std::vector<std::string> migrations;
    std::string patch_sql;
    std::string message;
  } cases[] = {
      {"a duplicate column", {"ALTER TABLE book ADD COLUMN title TEXT"}, "",
       "the patch fails in its migrations: duplicate column name: title"},
      {"a syntax error", {"CREATE TABLEX banner (id)"}, "", "the patch fails in its migrations: near \"TABLEX\": syntax error"},
      {"a constraint", {"INSERT INTO book (id) SELECT id FROM book LIMIT 1"}, "",
       "the patch fails in its migrations: UNIQUE constraint failed: book.id"},
      {"a missing table", {"DELETE FROM nosuch"}, "", "the patch fails in its migrations: no such table: nosuch"},
      {"an unknown column", {}, "ALTER TABLE upsert_author ADD COLUMN nosuch",
       "the patch fails in its upserts: table author has no column named nosuch"},
      {"a foreign key at the commit",
       {"CREATE TABLE banner (id INTEGER PRIMARY KEY, bookId INTEGER REFERENCES book (id))",
        "INSERT INTO banner VALUES (1, 987654)"},
       "", "the patch fails at its commit: FOREIGN KEY constraint failed"},
  };
  const auto before = Hashes(library_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(library_);
    fs::copy_file(v10_, library_);
    testing::LibraryPatchSpec spec;
    spec.Migrations = c.migrations;
    patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path(), spec);
    if (!c.patch_sql.empty()) OnPatch(c.patch_sql);
    EXPECT_EQ(FailureOf(), c.message);
    EXPECT_EQ(LibraryVersion(), 10);
    EXPECT_EQ(Hashes(library_), before);
  }
}

TEST_F(PatchApplierTest, UpsertsRewriteOnlyRowsThatChange) {
  // Counts the rows that are rewritten.
  OnLibrary("CREATE TABLE rewritten (id); CREATE TRIGGER count_rewrites AFTER UPDATE ON line_content "
            "BEGIN INSERT INTO rewritten VALUES (new.id); END");
  Custom("CREATE TABLE upsert_line_content AS SELECT 9004 AS id, '' AS content UNION ALL SELECT 9008, '42' "
         "UNION ALL SELECT 9009, -5; "
         // Key-only rows of an updatable table: new keys are inserted, existing rows left alone.
         "CREATE TABLE upsert_book AS SELECT 1 AS id UNION ALL SELECT 77",
         "CREATE TABLE rewritten (id); UPDATE line_content SET content = '42' WHERE id = 9008; "
         "INSERT INTO book (id) VALUES (77)");
  Apply();
  sqlite3* db = nullptr;
  sqlite3_open(library_.c_str(), &db);
  {
    library::SqliteStatement rows(db, "SELECT group_concat(id) FROM rewritten");
    ASSERT_TRUE(rows.Step());
    EXPECT_EQ(rows.TextOrEmpty(0), "9008");  // the integer 42 became the text 42; the others were equal
    library::SqliteStatement type(db, "SELECT typeof(content) FROM line_content WHERE id = 9008");
    ASSERT_TRUE(type.Step());
    EXPECT_EQ(type.TextOrEmpty(0), "text");
    library::SqliteStatement title(db, "SELECT title IS NOT NULL FROM book WHERE id = 1");
    ASSERT_TRUE(title.Step());
    EXPECT_EQ(title.Int64(0), 1);
  }
  sqlite3_close(db);
}

TEST_F(PatchApplierTest, CompositeKeysAreDeletedAsRowValues) {
  std::int64_t book = 0, author = 0;
  {
    sqlite3* db = nullptr;
    sqlite3_open(v10_.c_str(), &db);
    library::SqliteStatement first(db, "SELECT bookId, authorId FROM book_author ORDER BY rowid LIMIT 1");
    ASSERT_TRUE(first.Step());
    book = first.Int64(0);
    author = first.Int64(1);
    sqlite3_close(db);
  }
  const std::string row = std::to_string(book) + " AS bookId, " + std::to_string(author) + " AS authorId";
  // The other rows of the same book, and of the same author, stay.
  Custom("CREATE TABLE delete_book_author AS SELECT " + row,
         "DELETE FROM book_author WHERE bookId = " + std::to_string(book) + " AND authorId = " + std::to_string(author));
  Apply();
  EXPECT_EQ(Hashes(library_).at("book_author"), patch_.Manifest.ToTableContentHashes->at("book_author"));

  EXPECT_EQ(Applier::DeleteStatement({"link_range", {"linkId", "side"}, true}),
            "DELETE FROM \"link_range\" WHERE (\"linkId\",\"side\") IN (SELECT \"linkId\",\"side\" FROM "
            "patch.\"delete_link_range\")");
  EXPECT_EQ(Applier::DeleteStatement({"book", {"id"}, true}),
            "DELETE FROM \"book\" WHERE \"id\" IN (SELECT \"id\" FROM patch.\"delete_book\")");
}

TEST(SeforimLibraryPatchApplier, StatementTexts) {
  EXPECT_EQ(Applier::UpsertStatement({"book", {"id"}, true}, {"id", "title", "x\"y"}),
            "INSERT INTO \"book\" (\"id\",\"title\",\"x\"\"y\") SELECT \"id\",\"title\",\"x\"\"y\" FROM "
            "patch.\"upsert_book\" WHERE true ON CONFLICT(\"id\") DO UPDATE SET \"title\" = excluded.\"title\","
            "\"x\"\"y\" = excluded.\"x\"\"y\" WHERE \"book\".\"title\" IS NOT excluded.\"title\" COLLATE BINARY OR "
            "typeof(\"book\".\"title\") IS NOT typeof(excluded.\"title\") OR \"book\".\"x\"\"y\" IS NOT "
            "excluded.\"x\"\"y\" COLLATE BINARY OR typeof(\"book\".\"x\"\"y\") IS NOT typeof(excluded.\"x\"\"y\")");
  // Key columns only, or a table whose rows are never overwritten: DO NOTHING.
  EXPECT_EQ(Applier::UpsertStatement({"book", {"id"}, true}, {"id"}),
            "INSERT INTO \"book\" (\"id\") SELECT \"id\" FROM patch.\"upsert_book\" WHERE true ON CONFLICT(\"id\") DO NOTHING");
  EXPECT_EQ(Applier::UpsertStatement({"category_closure", {"ancestorId", "descendantId"}, false},
                                     {"ancestorId", "descendantId", "depth"}),
            "INSERT INTO \"category_closure\" (\"ancestorId\",\"descendantId\",\"depth\") SELECT \"ancestorId\","
            "\"descendantId\",\"depth\" FROM patch.\"upsert_category_closure\" WHERE true ON "
            "CONFLICT(\"ancestorId\",\"descendantId\") DO NOTHING");
  EXPECT_TRUE(Applier::SameKeys({{"a", ""}, {"b", ""}}, {"b", "a"}));
  EXPECT_FALSE(Applier::SameKeys({{"a", ""}, {"b", ""}}, {"a"}));
  EXPECT_FALSE(Applier::SameKeys({{"a", ""}, {"c", ""}}, {"a", "b"}));
  EXPECT_FALSE(Applier::SameKeys({{"A", ""}}, {"a"}));
}

TEST_F(PatchApplierTest, ACancelInterruptsALongApplicationAndRollsItBack) {
  const auto before = Hashes(library_);
  testing::LibraryPatchSpec spec;
  // The endless statement starts once the first migration has written.
  spec.Migrations = {"UPDATE line_content SET content = 'changed ' || id", "SELECT written()",
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n"};
  patch_ = testing::BuildLibraryPatch(v10_, v11_, dir_.path(), spec);
  auto connection = library::SqliteConnectionFactory::OpenBundledWrite(library_.string());
  std::promise<void> written;
  sqlite3_create_function(
      connection.Get(), "written", 0, SQLITE_UTF8, &written,
      [](sqlite3_context* context, int, sqlite3_value**) {
        static_cast<std::promise<void>*>(sqlite3_user_data(context))->set_value();
        sqlite3_result_null(context);
      },
      nullptr, nullptr);
  std::stop_source cancel;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      Applier::ApplyOn(connection.Get(), patch_.DatabasePath, patch_.Manifest, cancel.get_token());
    } catch (...) {
      error = std::current_exception();
    }
    try {
      written.set_value();  // an application that ended early must not leave the test waiting
    } catch (const std::future_error&) {
    }
  });
  written.get_future().wait();
  EXPECT_TRUE(fs::exists(library_.string() + "-journal"));
  cancel.request_stop();
  worker.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), base::OperationCancelled);
  EXPECT_TRUE(sqlite3_get_autocommit(connection.Get()));
  connection.Close();
  EXPECT_EQ(LibraryVersion(), 10);
  EXPECT_EQ(Hashes(library_), before);
  EXPECT_FALSE(fs::exists(library_.string() + "-journal"));
}

}  // namespace
}  // namespace orv::downloads
