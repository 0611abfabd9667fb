/*
 * Exercises the annotations store and the carry-over of its database on real SQLite files in
 * temporary folders. The store fixture creates the database before each test and turns the outcome
 * of a statement into a string, so admitted, refused and failed statements can be compared. The
 * carry-over fixture places several libraries side by side under one folder. The tests pin down
 * returned ids and value types, the wording of refusals, path errors, and when a copy is made or
 * declined.
 */
#include "core/library/user_annotation_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "core/library/sql_statement_guard.h"
#include "core/library/user_annotation_db_carry_over.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

using schema::Value;
using ::testing::HasSubstr;

class UserAnnotationStoreTest : public ::testing::Test {
 protected:
  // Creates "lib/Settings" and the database in it. No "seforim.db" is needed, as the store's path
  // is derived from the name alone.
  void SetUp() override { store_.EnsureCreated(); }

  // Passes no values, so the SQL must be free of placeholders. Other exceptions get a prefix,
  // which lets a test tell a deliberate refusal from a statement that merely failed.
  std::string RefusalOf(const std::string& sql, bool write) {
    try {
      if (write) {
        store_.Execute(sql, {});
      } else {
        store_.Query(sql, {});
      }
    } catch (const UserAnnotationStatementRefused& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("other error: ") + e.what();
    }
    return "admitted";
  }

  // Must stay above store_, whose initializer builds its path from this folder; members are
  // initialized in the order they are declared.
  testing::TempDir dir_;
  UserAnnotationStore store_{UserAnnotationStore::DeriveDatabasePath((dir_ / "lib" / "seforim.db").string())};
};

TEST_F(UserAnnotationStoreTest, InsertAnswersTheNewIdAndQueryBindsPositionalParameters) {
  const std::string insert =
      "INSERT INTO user_notes (bookId, lineId, startOffset, endOffset, note, quote, createdAt, updatedAt) "
      "VALUES (?, ?, 0, 4, ?, ?, 1, 1)";
  // The four values fill the "?" marks from left to right. Ids start at 1 in the fresh database.
  EXPECT_EQ(store_.Execute(insert, {Value(7), Value(70), Value("הערה"), Value("ציטוט")}), 1);
  EXPECT_EQ(store_.Execute(insert, {Value(8), Value(80), Value("n"), Value("q")}), 2);
  // The update runs on a connection of its own that has inserted nothing, so the answer is 0 and
  // not the 2 of the insert before it.
  EXPECT_EQ(store_.Execute("UPDATE user_notes SET note = ? WHERE id = ?", {Value("x"), Value(1)}), 0);

  const auto rows = store_.Query("SELECT id, note FROM user_notes WHERE bookId = ?", {Value(7)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (schema::ValueTable{{"id", Value(1)}, {"note", Value("x")}}));
  // Extra values are ignored.
  EXPECT_EQ(store_.Query("SELECT id FROM user_notes WHERE bookId = ?", {Value(8), Value(1), Value("z")}).size(), 1u);
  EXPECT_EQ(store_.Execute("DELETE FROM user_notes WHERE bookId = ?", {Value(8)}), 0);
  EXPECT_EQ(store_.Query("SELECT id FROM user_notes", {}).size(), 1u);
  // The file sits in "Settings" beside the library.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "lib" / "Settings" / "user_settings.db"));
}

TEST_F(UserAnnotationStoreTest, RowsKeepSqliteTypesAndTheLastValueOfARepeatedName) {
  // The first arm gives no row, since 0 = 1 is false, but it names the columns of the whole
  // result. The one row comes from the second arm.
  const auto rows = store_.Query(
      "SELECT 1 AS i, 2.5 AS r, 'ט' AS t, x'00ff' AS b, NULL AS n, 1 AS d, 2 AS d FROM user_notes WHERE 0 = ? "
      "UNION ALL SELECT 1, 2.5, 'ט', x'00ff', NULL, 1, 2",
      {Value(1)});
  ASSERT_EQ(rows.size(), 1u);
  // Seven columns become six entries: both d columns share one, which holds the later value 2.
  EXPECT_EQ(rows[0], (schema::ValueTable{{"i", Value(1)},
                                         {"r", Value(2.5)},
                                         {"t", Value("ט")},
                                         {"b", Value(schema::Bytes{0x00, 0xff})},
                                         {"n", Value()},
                                         {"d", Value(2)}}));
}

TEST_F(UserAnnotationStoreTest, PlaceholdersWithoutAValueFailBeforeTheStatementRuns) {
  try {
    // The second "?" becomes "@p1", while one value fills only position 0.
    store_.Query("SELECT * FROM user_notes WHERE bookId = ? AND lineId = ?", {Value(1)});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("@p1"));
  }
  try {
    // The "?" turns into "@p0" and the digits stay behind it, giving "@p012". Its leading zero
    // keeps it from being read as index 12 or 0.
    store_.Query("SELECT * FROM user_notes WHERE bookId = ?12", {Value(1)});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("@p012"));
  }
  // A "?" inside a literal is text, not a placeholder.
  EXPECT_TRUE(store_.Query("SELECT * FROM user_notes WHERE note = '?'", {}).empty());
}

TEST_F(UserAnnotationStoreTest, TheAuthorizerRefusesWhatTheWordGuardLetsThrough) {
  const std::string not_table = "table 'sqlite_master' is not an annotation table";
  const std::pair<const char*, std::string> cases[] = {
      {"SELECT (SELECT group_concat(sql) FROM \"sqlite_master\")", not_table},
      {"SELECT name FROM user_notes, \"sqlite_master\"", not_table},
      {"SELECT * FROM user_notes WHERE 1 UNION SELECT 1,2,3,4,5,6,7,8,sql FROM [sqlite_master]", not_table},
      {"SELECT fts3_tokenizer('simple') FROM user_notes", "'fts3_tokenizer' is not allowed in an annotation statement"},
      {"SELECT * FROM user_notes, pragma_table_info('user_notes')", ""},
      {"SELECT * FROM user_notes, pragma_database_list", ""},
      {"SELECT sqlite_version() FROM user_notes", "'sqlite_version' is not allowed in an annotation statement"},
  };
  for (const auto& [sql, message] : cases) {
    const std::string got = RefusalOf(sql, false);
    EXPECT_NE(got, "admitted") << sql;
    // A syntax error or a missing table would also keep the statement from running, but would not
    // show that it was refused.
    EXPECT_THAT(got, ::testing::Not(HasSubstr("other error"))) << sql;
    if (!message.empty()) {
      EXPECT_EQ(got, message) << sql;
    }
  }
  // A write may read the annotation tables only, and write only them.
  EXPECT_EQ(RefusalOf("INSERT INTO user_notes (note) SELECT sql FROM \"sqlite_master\"", true), not_table);
  // Deleting from user_notes is admitted on the write path; it is the read in the subquery that
  // gets the whole statement refused.
  EXPECT_EQ(RefusalOf("DELETE FROM user_notes WHERE id IN (SELECT rowid FROM \"sqlite_master\")", true), not_table);
}

TEST_F(UserAnnotationStoreTest, OneStatementPerCallAndTheGuardSpeaksFirst) {
  EXPECT_EQ(RefusalOf("SELECT * FROM user_notes; DELETE FROM user_notes", false), "only one statement is allowed");
  // This wording is the guard's. Had the statement reached the authorizer, the reason would be
  // that a read statement may not change the database.
  EXPECT_EQ(RefusalOf("DELETE FROM user_notes", false), "statement type 'delete' is not allowed here");
  // A semicolon and a comment after the statement compile to nothing, so they do not count as a
  // second statement.
  EXPECT_EQ(RefusalOf("SELECT * FROM user_notes;  -- done\n", false), "admitted");
  EXPECT_EQ(RefusalOf("-- nothing", true), "empty statement");
  // The plain functions front ends use pass, as does the autoincrement bookkeeping of an insert.
  EXPECT_EQ(RefusalOf("SELECT count(*), max(id), coalesce(note, ''), lower(quote) FROM user_notes WHERE note LIKE "
                      "'%a%' GROUP BY note",
                      false),
            "admitted");
  EXPECT_EQ(RefusalOf("INSERT INTO user_highlights (bookId, lineId, startOffset, endOffset, colorArgb, createdAt) "
                      "VALUES (1, 2, 3, 4, -16777216, strftime('%s','now'))",
                      true),
            "admitted");
}

TEST(UserAnnotationStore, PathsAndArguments) {
  EXPECT_EQ(UserAnnotationStore::DeriveDatabasePath("/data/lib/seforim.db"), "/data/lib/Settings/user_settings.db");
  // Without a folder in the input the result is relative too, and so depends on the working
  // directory.
  EXPECT_EQ(UserAnnotationStore::DeriveDatabasePath("seforim.db"), "Settings/user_settings.db");
  // Blank paths and a bare root fail for different reasons, so each message is compared in full.
  const std::pair<std::string, std::string> refused[] = {
      {"  ", "seforimDbPath is required"}, {"", "seforimDbPath is required"}, {"/", "seforimDbPath has no directory"}};
  for (const auto& [path, message] : refused) {
    try {
      UserAnnotationStore::DeriveDatabasePath(path);
      FAIL() << path;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_THROW(UserAnnotationStore(" \t"), std::invalid_argument);
}

class CarryOverTest : public ::testing::Test {
 protected:
  // The file named here is never created; the carry-over uses only its folder to find the
  // annotations.
  std::string Lib(const char* name) { return (dir_ / name / "seforim.db").string(); }
  testing::TempDir dir_;
};

TEST_F(CarryOverTest, CopiesOnlyWhenTheNewPlaceHasNone) {
  UserAnnotationStore old_store(UserAnnotationStore::DeriveDatabasePath(Lib("old")));
  old_store.EnsureCreated();
  old_store.Execute("INSERT INTO user_notes (bookId, lineId, startOffset, endOffset, note, quote, createdAt, "
                    "updatedAt) VALUES (1, 1, 0, 1, 'kept', '', 0, 0)",
                    {});

  // The same place, a blank path and a missing source all decline. None of them may leave a target
  // behind, or the real copy below would be declined as well.
  EXPECT_FALSE(UserAnnotationDbCarryOver::CopyIfDestinationMissing(Lib("old"), Lib("old")).Copied);
  EXPECT_FALSE(UserAnnotationDbCarryOver::CopyIfDestinationMissing("", Lib("new")).Copied);
  EXPECT_FALSE(UserAnnotationDbCarryOver::CopyIfDestinationMissing(Lib("none"), Lib("new")).Copied);

  const auto r = UserAnnotationDbCarryOver::CopyIfDestinationMissing(Lib("old"), Lib("new"));
  ASSERT_TRUE(r.Copied);
  EXPECT_EQ(r.SourcePath, old_store.DatabasePath());
  EXPECT_EQ(r.TargetPath, (dir_ / "new" / "Settings" / "user_settings.db").string());
  UserAnnotationStore new_store(*r.TargetPath);
  // EnsureCreated is not called on the new store: its tables came with the snapshot.
  EXPECT_EQ(new_store.Query("SELECT note FROM user_notes", {}).at(0), (schema::ValueTable{{"note", Value("kept")}}));

  // A target that exists is never overwritten.
  new_store.Execute("DELETE FROM user_notes", {});
  // The new database has just been emptied, so a second copy would show up as the row "kept"
  // coming back.
  const auto again = UserAnnotationDbCarryOver::CopyIfDestinationMissing(Lib("old"), Lib("new"));
  EXPECT_FALSE(again.Copied);
  EXPECT_FALSE(again.SourcePath);
  EXPECT_TRUE(new_store.Query("SELECT note FROM user_notes", {}).empty());
}

TEST_F(CarryOverTest, ChangesStillInTheWriteAheadLogComeAlong) {
  UserAnnotationStore old_store(UserAnnotationStore::DeriveDatabasePath(Lib("old")));
  old_store.EnsureCreated();
  // A connection that stays open with checkpoints off keeps its commit in the "-wal" file only.
  sqlite3* db = nullptr;
  // A raw connection is used because the store closes its own after each call, and closing the
  // last one empties the log into the database file.
  ASSERT_EQ(sqlite3_open(old_store.DatabasePath().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db,
               "PRAGMA wal_autocheckpoint=0; INSERT INTO user_highlights (bookId, lineId, startOffset, endOffset, "
               "colorArgb, createdAt) VALUES (5, 6, 0, 1, 255, 0);",
               nullptr, nullptr, nullptr);
  // Makes sure that the log really holds something; otherwise the test would prove nothing about
  // it.
  ASSERT_TRUE(std::filesystem::file_size(old_store.DatabasePath() + "-wal") > 0);

  const auto r = UserAnnotationDbCarryOver::CopyIfDestinationMissing(Lib("old"), Lib("new"));
  // Closed only after the copy. Closing earlier would move the commit into the main file, and then
  // even a plain file copy would carry it along.
  sqlite3_close(db);
  ASSERT_TRUE(r.Copied);
  UserAnnotationStore new_store(*r.TargetPath);
  EXPECT_EQ(new_store.Query("SELECT bookId FROM user_highlights", {}).size(), 1u);
}

}  // namespace
}  // namespace orv::library
