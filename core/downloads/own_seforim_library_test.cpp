/*
 * Runs the own-library functions against real files in a temporary user profile, so that settings,
 * path resolving and deletion work together as they do in use. The last test is independent of
 * that profile: it builds small SQLite files and checks how versions are read from them.
 */
#include "core/downloads/own_seforim_library.h"

#include <gtest/gtest.h>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "core/library/user_profile.h"
#include "testing/library_release_fixture.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using testing::WriteFileBytes;

// Points the user profile at folders inside a temporary directory for the length of one test. The
// destructor puts the process user's profile back before the members, and with them the directory,
// are destroyed.
class OwnLibraryTest : public ::testing::Test {
 protected:
  OwnLibraryTest() { library::UserProfile::Replace({dir_ / "registry", dir_ / "roaming", dir_ / "local", dir_ / "documents"}); }
  ~OwnLibraryTest() override { library::UserProfile::Replace(library::UserProfile::ForProcessUser()); }
  // Creates an own library with 1000 + 24 = 1024 bytes directly in the folder, plus one file in a
  // subfolder that neither the size nor the deletion may touch.
  void MakeOwn() {
    fs::create_directories(own_ / "sub");
    WriteFileBytes(own_ / "seforim.db", std::string(1000, 'd'));
    WriteFileBytes(own_ / "seforim.db.zst.part", std::string(24, 'p'));
    WriteFileBytes(own_ / "sub" / "kept", "k");
  }
  // Saves a database path as the user's choice, which the resolver then prefers to the default
  // location.
  static void Choose(const fs::path& db) { library::SeforimDbPathResolver::SavePath(db.string()); }

  testing::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  fs::path own_ = dir_ / "local" / "Tamrisk" / "books";
};

TEST_F(OwnLibraryTest, InUseComparesRealPaths) {
  EXPECT_FALSE(OwnSeforimLibrary::IsInUse());  // no library at all
  MakeOwn();
  EXPECT_TRUE(OwnSeforimLibrary::IsInUse());  // found at its default location
  // The same file spelled with "..": the texts differ, the real paths do not.
  Choose(own_ / ".." / "books" / "seforim.db");
  EXPECT_TRUE(OwnSeforimLibrary::IsInUse());
  // Reaching the own folder through a link must count as the own library too.
  fs::create_directory_symlink(own_, dir_ / "link");
  Choose(dir_ / "link" / "seforim.db");
  EXPECT_TRUE(OwnSeforimLibrary::IsInUse());
  fs::create_directories(dir_ / "other");
  WriteFileBytes(dir_ / "other" / "seforim.db", "x");
  // A file of the same name in another folder is a different library.
  Choose(dir_ / "other" / "seforim.db");
  EXPECT_FALSE(OwnSeforimLibrary::IsInUse());
  // Letter case counts: another folder of this file system.
  fs::create_directories(dir_ / "local" / "TAMRISK" / "books");
  WriteFileBytes(dir_ / "local" / "TAMRISK" / "books" / "seforim.db", "x");
  Choose(dir_ / "local" / "TAMRISK" / "books" / "seforim.db");
  EXPECT_FALSE(OwnSeforimLibrary::IsInUse());
}

TEST_F(OwnLibraryTest, DescribeEndsADeclineOnceTheOwnLibraryIsUsed) {
  auto info = OwnSeforimLibrary::Describe();
  // The path is reported even though nothing is installed yet.
  EXPECT_EQ(info, (schema::OwnSeforimLibraryInfo{(own_ / "seforim.db").string(), false, 0, false, false}));
  OwnSeforimLibrary::Decline();
  EXPECT_TRUE(OwnSeforimLibrary::Describe().Declined);  // not in use: the decline stays
  // Nothing was chosen, so the new database is found at its default location; that makes it the
  // one in use, and the next Describe ends the decline.
  MakeOwn();
  info = OwnSeforimLibrary::Describe();
  EXPECT_TRUE(info.Exists);
  EXPECT_TRUE(info.InUse);
  EXPECT_FALSE(info.Declined);
  EXPECT_EQ(info.SizeBytes, 1024);  // the files directly in the folder
  // The fallback "?" would show up if no value were stored; "" proves that Describe wrote the
  // cleared one.
  EXPECT_EQ(library::AppSettingsRegistry::Get("Orvanel", "OwnLibrary", "KeepChosen", "?"), "");
}

TEST_F(OwnLibraryTest, TryDeleteSparesALibraryInUse) {
  // With no folder there is nothing to delete, which counts as success.
  EXPECT_TRUE(OwnSeforimLibrary::TryDelete());  // no folder
  MakeOwn();
  EXPECT_FALSE(OwnSeforimLibrary::TryDelete());
  EXPECT_TRUE(fs::exists(own_ / "seforim.db"));
  // Choosing another database takes the own one out of use, and only then may it be deleted.
  fs::create_directories(dir_ / "other");
  WriteFileBytes(dir_ / "other" / "seforim.db", "x");
  Choose(dir_ / "other" / "seforim.db");
  EXPECT_TRUE(OwnSeforimLibrary::TryDelete());
  EXPECT_FALSE(fs::exists(own_ / "seforim.db") || fs::exists(own_ / "seforim.db.zst.part"));
  // The surviving subfolder file adds nothing to the size, because SizeOnDisk does not descend.
  EXPECT_TRUE(fs::exists(own_ / "sub" / "kept"));
  EXPECT_EQ(OwnSeforimLibrary::SizeOnDisk(), 0);
}

TEST(SeforimLibraryLocalVersion, ReadsTheVersionsTolerantly) {
  testing::TempDir dir;
  // Builds a database file from the given SQL and closes it before returning, so the reader opens
  // a finished file by itself.
  const auto make = [&](const std::string& name, const std::string& sql) {
    const auto path = dir / name;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    library::ExecSql(db, sql);
    sqlite3_close(db);
    return path;
  };
  // Without a schema_meta table there is no version at all.
  EXPECT_FALSE(SeforimLibraryLocalVersion::Read(make("none.db", "CREATE TABLE t (x)")));
  // A version stored as text with blanks around it still reads as 42; the absent schema version
  // stays empty and does not spoil the result.
  const auto only = make("only.db", "CREATE TABLE schema_meta (key TEXT, value); INSERT INTO schema_meta VALUES ('db_version', ' 42 ')");
  EXPECT_EQ(SeforimLibraryLocalVersion::Read(only), (SeforimLibraryLocalVersionInfo{42, std::nullopt}));
  const auto both = make("both.db", "CREATE TABLE schema_meta (key TEXT, value); INSERT INTO schema_meta VALUES "
                                    "('db_version', 12), ('db_schema_version', '6')");
  EXPECT_EQ(SeforimLibraryLocalVersion::Read(both), (SeforimLibraryLocalVersionInfo{12, 6}));
  // A file that is no database gives no version instead of an exception, and so does a missing
  // one.
  WriteFileBytes(dir / "text.db", std::string(5000, 't'));
  EXPECT_FALSE(SeforimLibraryLocalVersion::Read(dir / "text.db"));
  EXPECT_FALSE(SeforimLibraryLocalVersion::Read(dir / "missing.db"));

  // The value column has no declared type, so SQLite keeps each value as inserted: integer, real,
  // text, null or blob.
  const auto values = make("values.db", "CREATE TABLE schema_meta (key TEXT, value); INSERT INTO schema_meta VALUES "
                                        "('int', 7), ('real', 8.0), ('half', 8.5), ('plus', '+9'), ('minus', ' -3'), "
                                        "('word', 'x'), ('null', NULL), ('blob', x'01'), ('big', 3000000000), "
                                        "('bigtext', '3000000000')");
  auto connection = library::SqliteConnectionFactory::OpenCorpusProbe(values.string());
  struct Case {
    const char* key;
    std::pair<bool, std::int32_t> value;
  };
  // The pair tells whether a 32-bit integer was found, and its value, 0 if not. The real 8.0 is
  // whole and reads as 8, while 8.5 is refused; 3000000000 lies above 2147483647 and fails both as
  // number and as text.
  const Case cases[] = {{"int", {true, 7}},   {"real", {true, 8}},   {"half", {false, 0}},    {"plus", {true, 9}},
                        {"minus", {true, -3}}, {"word", {false, 0}},  {"null", {false, 0}},    {"blob", {false, 0}},
                        {"big", {false, 0}},  {"bigtext", {false, 0}}, {"absent", {false, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(SeforimLibraryLocalVersion::ReadInt(connection.Get(), c.key, "main"), c.value) << c.key;
  }
  // The last argument names the schema to read from; one that holds more than a plain name must
  // throw.
  EXPECT_THROW(SeforimLibraryLocalVersion::ReadInt(connection.Get(), "int", "main; DROP"), std::exception);
}

}  // namespace
}  // namespace orv::downloads
