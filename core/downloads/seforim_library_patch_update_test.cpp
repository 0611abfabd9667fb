/*
 * Plays the patch update through against a fixture world with an own library, a release feed and
 * the patches between versions. A test shapes that world, publishes it, runs the update, then
 * checks the outcome together with the library's content, the files left behind or the requests
 * made. Network trouble surfaces as an exception and keeps the part file, while an unusable patch
 * yields NeedsFullDownload and leaves the library as it was.
 */
#include "core/downloads/seforim_library_patch_update.h"

#include <gtest/gtest.h>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/library/sqlite_statement.h"
#include "testing/instant_clock.h"
#include "testing/library_update_fixture.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = SeforimLibraryUpdateOutcome;
using Locations = SeforimLibraryDownloadLocations;

class PatchUpdateTest : public ::testing::Test {
 protected:
  // Later attempts reuse the last backoff entry, so a single 0ms covers every retry and no wait
  // slows the tests.
  SeforimLibraryPatchUpdate Make() {
    SeforimLibraryResumableDownloadOptions download;
    download.backoff = {0ms};
    download.clock = std::make_shared<testing::InstantClock>();
    return SeforimLibraryPatchUpdate(world_.release.http, download);
  }
  // Builds a new updater for each call, so a second Run in a test can resume only from the files
  // the first one left.
  Outcome Run() { return Make().RunAsync(world_.Own(), reporter_, {}); }
  std::int32_t OwnVersion() const { return SeforimLibraryLocalVersion::Read(world_.Own())->Version; }
  // Only the own library is left in the own folder.
  std::vector<std::string> OwnFolderFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(world_.release.OwnFolder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::LibraryUpdateWorld world_;
  SeforimLibraryDownloadProgressReporter reporter_;
};

TEST_F(PatchUpdateTest, AppliesTheShortestChainWithResume) {
  testing::FeedResponse cut;
  cut.ranges = true;
  // An odd size takes three requests: of 1001 bytes, the answers bring 500, 500 and 1. An even
  // size takes two, hence the check below for at least two heads.
  cut.cut_after = world_.Patch(10, 12).Compressed.size() / 2;  // every answer breaks off after half of it
  world_.serving["patch-v10-v12.db.zst"] = cut;
  world_.Publish();
  EXPECT_EQ(Run(), Outcome::Patched);
  EXPECT_EQ(OwnVersion(), 12);
  EXPECT_EQ(world_.OwnHashes(), world_.HashesOf(12));
  EXPECT_EQ(OwnFolderFiles(), std::vector<std::string>{"seforim.db"});
  const auto heads = world_.HeadsOf(world_.AssetPath("v12", "patch-v10-v12.db.zst"));
  ASSERT_GE(heads.size(), 2u);
  // The resumable download sends Range only with a non-empty part and a stored strong ETag, so
  // this also shows that the first answer's ETag was recorded.
  EXPECT_NE(heads[1].find("Range: bytes=" + std::to_string(*cut.cut_after) + "-"), std::string::npos) << heads[1];
  EXPECT_EQ(world_.release.feed.Hits(world_.AssetPath("v11", "patch-v10-v11.db.zst")), 0);
  EXPECT_EQ(reporter_.Snapshot().ReleaseTag, "v12");
}

TEST_F(PatchUpdateTest, AnUnversionedLibraryAsksNothing) {
  sqlite3* db = nullptr;
  sqlite3_open(world_.Own().c_str(), &db);
  library::ExecSql(db, "DELETE FROM schema_meta WHERE key = 'db_version'");
  sqlite3_close(db);
  world_.Publish();
  EXPECT_EQ(Run(), Outcome::Unversioned);
  EXPECT_TRUE(world_.release.feed.RequestHeads().empty());
}

TEST_F(PatchUpdateTest, UpToDateAndNoChain) {
  world_.InstallOwn(12);
  world_.Publish();
  EXPECT_EQ(Run(), Outcome::UpToDate);
  world_.InstallOwn(10);
  world_.Publish({{11, 12}});  // nothing starts at 10
  EXPECT_EQ(Run(), Outcome::NeedsFullDownload);
  EXPECT_EQ(OwnVersion(), 10);
}

TEST_F(PatchUpdateTest, ANetworkFailureOnTheSecondStepKeepsTheFirstAndThePart) {
  testing::FeedResponse broken;  // ignores ranges and breaks off: every attempt fails
  broken.cut_after = world_.Patch(11, 12).Compressed.size() / 2;
  world_.serving["patch-v11-v12.db.zst"] = broken;
  world_.Publish({{10, 11}, {11, 12}});
  EXPECT_THROW(Run(), platform::HttpError);
  // The steps take effect one at a time: 10 to 11 is already in place when 11 to 12 fails.
  EXPECT_EQ(OwnVersion(), 11);
  EXPECT_EQ(world_.OwnHashes(), world_.HashesOf(11));
  const fs::path part = Locations::PatchPartPath("patch-v11-v12.db.zst");
  // Each retry is answered from the start, and a full answer truncates the part. The halves
  // therefore do not add up: one half remains, however many attempts were made.
  EXPECT_EQ(fs::file_size(part), *broken.cut_after);
  // On failure the record is dropped only when its part is gone. Here the part exists, and the
  // next run needs the record's ETag to resume it.
  EXPECT_TRUE(fs::exists(Locations::PatchResumeRecordPath("patch-v11-v12.db.zst")));
  EXPECT_FALSE(fs::exists(Locations::PatchDatabasePath("patch-v11-v12.db.zst")));

  // The next run plans from 11 and resumes the part.
  world_.serving.clear();
  world_.Publish({{10, 11}, {11, 12}});
  EXPECT_EQ(Run(), Outcome::Patched);
  EXPECT_EQ(OwnVersion(), 12);
  const auto heads = world_.HeadsOf(world_.AssetPath("v12", "patch-v11-v12.db.zst"));
  EXPECT_NE(heads.back().find("Range: bytes=" + std::to_string(*broken.cut_after) + "-"), std::string::npos)
      << heads.back();
  EXPECT_EQ(OwnFolderFiles(), std::vector<std::string>{"seforim.db"});
}

// The patch's database gets migrations of its own.
void Migrate(testing::LibraryPatch& p, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(p.DatabasePath.c_str(), &db);
  library::ExecSql(db, "CREATE TABLE migrations (version INTEGER, sql TEXT)");
  {
    // The inner block ends the statement's life before sqlite3_close, which refuses to close a
    // connection that still has unfinalized statements.
    library::SqliteStatement insert(db, "INSERT INTO migrations VALUES (1, $sql)");
    insert.Bind("$sql", sql);
    insert.Step();
  }
  sqlite3_close(db);
  // Runs after the close, when the edits are in the file. The cases that use this expect migration
  // messages, so the repacked archive must get past the hash checks first.
  p.Repack();
}

TEST_F(PatchUpdateTest, AnUnusablePatchIsDeletedAndAsksForAFullDownload) {
  // The size case lowers the declared size by one, so a single excess byte is enough to refuse the
  // archive. The view case is valid SQL and is caught only by the objects it leaves behind.
  const struct {
    const char* name;
    std::function<void(testing::LibraryPatch&)> spoil;
    std::string why;  // what the listeners are told after the patch's name
  } cases[] = {
      {"compressed hash", [](auto& p) { p.Manifest.PatchFiles[0].Sha256 = std::string(64, '0'); },
       "its SHA-256 is "},
      {"decompressed hash", [](auto& p) { p.Manifest.PatchFiles[0].UncompressedSha256 = std::string(64, '0'); },
       "the patch database's SHA-256 is "},
      {"larger than declared", [](auto& p) { --p.Manifest.PatchFiles[0].UncompressedSize; },
       "the archive expands beyond its declared size of "},
      {"a table differs", [](auto& p) { (*p.Manifest.ToTableContentHashes)["line_content"] = std::string(64, '0'); },
       "tables differ from the release after patching: line_content"},
      {"a hostile migration", [](auto& p) { Migrate(p, "PRAGMA synchronous = OFF"); },
       "the patch may not run PRAGMA synchronous"},
      {"a migration that fails", [](auto& p) { Migrate(p, "ALTER TABLE book ADD COLUMN title TEXT"); },
       "the patch fails in its migrations: duplicate column name: title"},
      {"an object no release has", [](auto& p) { Migrate(p, "CREATE VIEW v AS SELECT 1"); },
       "the patch leaves objects that no release has: view v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LibraryUpdateWorld world;
    c.spoil(world.Patch(10, 12));
    world.Publish();
    SeforimLibraryResumableDownloadOptions download;
    download.backoff = {0ms};
    SeforimLibraryDownloadProgressReporter reporter;
    EXPECT_EQ(SeforimLibraryPatchUpdate(world.release.http, download).RunAsync(world.Own(), reporter, {}),
              Outcome::NeedsFullDownload);
    const auto told = reporter.Snapshot();
    EXPECT_EQ(told.Phase, SeforimLibraryDownloadPhase::Failed);
    EXPECT_EQ(told.Failure, SeforimLibraryDownloadFailure::PatchUnusable);
    // rfind from position 0 tests for a prefix, so the digest or size that follows the reason may
    // vary.
    EXPECT_EQ(told.Detail.value_or("").rfind("patch-v10-v12.db.zst: " + c.why, 0), 0u) << told.Detail.value_or("");
    // Holds for late failures too: a differing table shows only after patching, yet the library
    // still has the content of version 10.
    EXPECT_EQ(world.OwnHashes(), world.HashesOf(10));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(world.release.OwnFolder())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"seforim.db"});
  }
}

TEST_F(PatchUpdateTest, HashesCompareWithoutLetterCase) {
  auto& file = world_.Patch(10, 12).Manifest.PatchFiles[0];
  for (char& c : file.Sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : file.UncompressedSha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  world_.Publish();
  EXPECT_EQ(Run(), Outcome::Patched);
}

TEST_F(PatchUpdateTest, AnAssetNameThatLeavesTheFolderIsUnusable) {
  // Two dots are refused even inside a name such as "a..b", and the backslash is refused like the
  // slash.
  for (const char* name : {"../x", "a/b", ".hidden", "", "a..b", "x\\y"}) {
    EXPECT_FALSE(SeforimLibraryPatchUpdate::IsPlainFileName(name)) << name;
  }
  for (const char* name : {"patch-v10-v12.db.zst", "A_b.c-9"}) EXPECT_TRUE(SeforimLibraryPatchUpdate::IsPlainFileName(name));

  for (const char* name : {"../x", "a/b"}) {
    SCOPED_TRACE(name);
    auto& p = world_.Patch(10, 12);
    p.AssetName = name;
    p.Manifest.PatchFiles[0].File = name;
    world_.Publish();
    EXPECT_EQ(Run(), Outcome::NeedsFullDownload);
    EXPECT_EQ(OwnFolderFiles(), std::vector<std::string>{"seforim.db"});
    // "../x" joined to the own folder would put its part file one level up.
    EXPECT_FALSE(fs::exists(world_.release.OwnFolder().parent_path() / "x.part"));
    EXPECT_EQ(world_.release.feed.Hits(world_.AssetPath("v12", name)), 0);
  }
}

}  // namespace
}  // namespace orv::downloads
