/*
 * Runs installs of the library end to end against a fixture feed: a test publishes an archive,
 * runs the download with a chosen amount of free space, then checks the result, the reported
 * snapshot and the files left on disk. The space calculations are also tested directly. The runs
 * within one test share a reporter, a clock and a recorded list of phases, so a test that compares
 * phases after earlier runs has to clear the list first. Failures show up in two ways, as a false
 * return with a reported reason or as an exception, and the tests keep the two apart.
 */
#include "core/downloads/seforim_library_full_download.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/downloads/seforim_library_download_locations.h"
#include "testing/instant_clock.h"
#include "testing/library_release_fixture.h"
#include "core/library/sqlite_statement.h"
#include "testing/seforim_db_builder.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using Phase = SeforimLibraryDownloadPhase;
using Failure = SeforimLibraryDownloadFailure;
using Locations = SeforimLibraryDownloadLocations;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

constexpr std::int64_t kMiB = 1024 * 1024;

TEST(SeforimLibraryFullDownload, FreeSpaceCoversTheRestTheLibraryAndAMargin) {
  testing::TempDir dir;
  const fs::path part = dir / "seforim.db.zst.part";
  const std::int64_t size = 100 * kMiB;
  // A 100 MiB archive needs room for itself, for a library of 2.5 times its size (250 MiB) and for
  // the margin of 512 MiB: 862 MiB while nothing has been downloaded yet.
  const std::int64_t required = size + 250 * kMiB + 512 * kMiB;
  // Builds a probe that ignores the folder and answers a fixed figure, so that the expected
  // shortfall can be worked out to the byte.
  const auto with_free = [](std::optional<std::int64_t> free) { return [free](const fs::path&) { return free; }; };
  EXPECT_EQ(SeforimLibraryFullDownload::FreeSpaceShortfall(size, part, with_free(required)), std::nullopt);
  EXPECT_EQ(SeforimLibraryFullDownload::FreeSpaceShortfall(size, part, with_free(required - 1)), 1);
  // An unknown free space does not count as a lack of room: no shortfall is given.
  EXPECT_EQ(SeforimLibraryFullDownload::FreeSpaceShortfall(size, part, with_free(std::nullopt)), std::nullopt);
  // What the part already holds is not needed again.
  WriteFileBytes(part, std::string(1000, 'p'));
  EXPECT_EQ(SeforimLibraryFullDownload::FreeSpaceShortfall(size, part, with_free(required - 1000)), std::nullopt);
  EXPECT_EQ(SeforimLibraryFullDownload::FreeSpaceShortfall(size, part, with_free(required - 1001)), 1);
  // Sizes near the limits saturate instead of wrapping into "enough room".
  EXPECT_EQ(SeforimLibraryFullDownload::FreeSpaceShortfall(INT64_MAX, part, with_free(0)), INT64_MAX);
  // The machine's own figure is some number for an existing folder.
  EXPECT_TRUE(SeforimLibraryFullDownload::SystemFreeSpace(dir.path()));
  // A missing folder gives no figure at all rather than 0, which would read as a full disk.
  EXPECT_FALSE(SeforimLibraryFullDownload::SystemFreeSpace(dir / "missing"));
}

class FullDownloadTest : public ::testing::Test {
 protected:
  // Records the phases in the order they are reported; several notifications within one phase
  // count once. The callback writes to phases_, which is declared after reporter_, so it is
  // registered in the body, when both members exist.
  FullDownloadTest() {
    reporter_.OnChanged([this] {
      const auto phase = reporter_.Snapshot().Phase;
      if (phases_.empty() || phases_.back() != phase) phases_.push_back(phase);
    });
  }
  // Runs an install into the own "seforim.db" with the given free space (plenty by default).
  bool Run(std::optional<std::int64_t> free = INT64_MAX / 2) {
    SeforimLibraryFullDownloadOptions options;
    options.download.clock = clock_;
    // The probe gives the same figure at each call, so the check before the download, the one
    // before the extraction and the limit during it work from one number.
    options.free_space = [free](const fs::path&) { return free; };
    SeforimLibraryFullDownload full(world_.http, options);
    // A default stop token can never be stopped, so no run here ends by cancellation.
    return full.RunAsync(Locations::OwnDatabase(), reporter_, {});
  }
  bool Exists(const fs::path& p) const { return fs::exists(p); }
  // The archive and its resume record count as kept only together.
  bool PartKept() const { return Exists(Locations::ArchivePart()) && Exists(Locations::ArchiveResumeRecord()); }

  testing::LibraryReleaseWorld world_;
  // Declared before reporter_, which takes this clock when it is constructed; Run hands the same
  // clock to the download.
  std::shared_ptr<testing::InstantClock> clock_ = std::make_shared<testing::InstantClock>();
  SeforimLibraryDownloadProgressReporter reporter_{clock_};
  std::vector<Phase> phases_;
  // Built inside the world's folder, so it has to stay declared after world_: members are
  // initialised in the order of their declaration.
  testing::LibraryArchive library_ = testing::MakeLibraryArchive(world_.dir.path());
};

TEST_F(FullDownloadTest, InstallsAVerifiedArchive) {
  world_.Publish("v3", library_.archive);
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), library_.database);
  // The list ends with Extracting: a successful run reports no further phase for its end.
  EXPECT_EQ(phases_, (std::vector<Phase>{Phase::FindingRelease, Phase::Downloading, Phase::Verifying, Phase::Extracting}));
  EXPECT_EQ(reporter_.Snapshot().ReleaseTag, "v3");
  EXPECT_FALSE(Exists(Locations::ArchivePart()) || Exists(Locations::ArchiveResumeRecord()) ||
               Exists(Locations::Extracting()));
}

TEST_F(FullDownloadTest, AnUnpublishedDigestSkipsVerifyingButTheLibraryMustBeUsable) {
  world_.Publish("v3", library_.archive, "");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), library_.database);
  // Without a published digest there is nothing to compare, so Verifying is missing from the list
  // and the check of the database itself is what remains.
  EXPECT_EQ(phases_, (std::vector<Phase>{Phase::FindingRelease, Phase::Downloading, Phase::Extracting}));
  // The usability check opens the extracted file as immutable, so SQLite leaves no write-ahead log
  // beside it.
  EXPECT_FALSE(Exists(fs::path(Locations::Extracting().string() + "-wal")));

  // A damaged database, a library of another schema: refused, and the part is fetched anew next time.
  std::string damaged = library_.database.substr(0, 4096) + std::string(library_.database.size() - 4096, 'U');
  auto other_schema = testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern);
  other_schema.DbVersion = "1";
  // A readable database that declares schema 5 where 6 is required: it is refused for its version,
  // not for damage.
  other_schema.ExtraSql.push_back("INSERT INTO schema_meta (key, value) VALUES ('db_schema_version', 5)");
  other_schema.Write(world_.dir / "other.db");
  const std::string cases[] = {damaged, ReadFileBytes(world_.dir / "other.db")};
  for (const auto& database : cases) {
    fs::remove(Locations::OwnDatabase());
    // A marker instead of a database, so that a write to the target would show in the comparison
    // below.
    WriteFileBytes(Locations::OwnDatabase(), "untouched");
    world_.Publish("v4", testing::ZstdCompress(database), "");
    try {
      Run();
      FAIL() << "no error";
    } catch (const base::InvalidDataError& e) {
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix and leaves the reason after it open.
      EXPECT_EQ(std::string(e.what()).rfind("the archive does not hold a usable library: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), "untouched");
    EXPECT_FALSE(Exists(Locations::Extracting()));
    EXPECT_FALSE(Exists(Locations::ArchivePart()) || Exists(Locations::ArchiveResumeRecord()));
  }
}

TEST_F(FullDownloadTest, ReportedFailures) {
  // No usable release.
  world_.ServeReleases({{"v1", {{"seforim-schema5.db.zst", 10, world_.feed.BaseUrl() + "/x", std::nullopt}}}});
  // The only asset on offer is named for schema 5, so the run ends without a release to download.
  EXPECT_FALSE(Run());
  auto failed = reporter_.Snapshot();
  EXPECT_EQ(failed.Failure, Failure::NoCompatibleRelease);
  EXPECT_FALSE(failed.Detail);

  // Room for exactly the requirement passes; one byte less does not.
  world_.Publish("v2", library_.archive);
  const std::int64_t size = static_cast<std::int64_t>(library_.archive.size());
  // The cast drops the half byte of an odd size: an archive of 101 bytes needs 101 + 252 bytes and
  // the margin.
  const std::int64_t required = size + static_cast<std::int64_t>(size * 2.5) + 512 * kMiB;
  EXPECT_FALSE(Run(required - 1));
  failed = reporter_.Snapshot();
  EXPECT_EQ(failed.Failure, Failure::NotEnoughDiskSpace);
  EXPECT_EQ(failed.Detail, "1 more bytes needed");
  EXPECT_FALSE(Exists(Locations::OwnDatabase()));
  // The library is more than 2.5 times its archive: once downloaded, the size its archive declares is what must
  // fit, before anything is extracted.
  const std::int64_t database = static_cast<std::int64_t>(library_.database.size());
  // Guards the fixture: the library and the margin must exceed the first requirement by at least
  // one byte. The run below, given one byte less than their sum, then still passes the check
  // before the download and fails at the second one.
  ASSERT_GT(database + 512 * kMiB, required);
  // The runs above have left their phases in the list.
  phases_.clear();
  EXPECT_FALSE(Run(database + 512 * kMiB - 1));
  failed = reporter_.Snapshot();
  EXPECT_EQ(failed.Failure, Failure::NotEnoughDiskSpace);
  EXPECT_EQ(failed.Detail, "1 more bytes needed");
  EXPECT_EQ(phases_, (std::vector<Phase>{Phase::FindingRelease, Phase::Downloading, Phase::Verifying, Phase::Failed}));
  EXPECT_TRUE(PartKept());
  // Room for exactly the library and the margin is enough. The part kept by the failed run is
  // still in place when this one starts.
  EXPECT_TRUE(Run(database + 512 * kMiB));

  // A digest that does not match: part and record are thrown away.
  fs::remove(Locations::OwnDatabase());
  // As long as a real SHA-256 in hex, so the digest is well formed and only its value is wrong.
  const std::string wrong(64, 'a');
  world_.Publish("v3", library_.archive, "sha256:" + wrong);
  EXPECT_FALSE(Run());
  failed = reporter_.Snapshot();
  EXPECT_EQ(failed.Failure, Failure::ChecksumMismatch);
  EXPECT_EQ(failed.Detail, "expected " + wrong + ", got " + library_.sha256);
  EXPECT_FALSE(Exists(Locations::ArchivePart()) || Exists(Locations::ArchiveResumeRecord()));
  EXPECT_FALSE(Exists(Locations::OwnDatabase()));
}

TEST_F(FullDownloadTest, AVerifiedArchiveWithoutADatabaseKeepsItsPart) {
  // The comma operator creates the folder first and then yields the path to write to.
  WriteFileBytes((fs::create_directories(Locations::OwnFolder()), Locations::OwnDatabase()), "untouched");
  // A valid compressed stream published with its digest: its 5000 letters arrive intact, but they
  // are not an SQLite database.
  world_.Publish("v5", testing::ZstdCompress(std::string(5000, 'n')));
  EXPECT_THROW(Run(), base::InvalidDataError);
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), "untouched");
  EXPECT_FALSE(Exists(Locations::Extracting()));
  EXPECT_TRUE(PartKept());  // the published archive itself is damaged: downloading it again would not help
}

TEST_F(FullDownloadTest, AVerifiedArchiveMustHoldAUsableLibraryToo) {
  // The digest vouches for the bytes the feed published, not for the library they hold.
  fs::create_directories(Locations::OwnFolder());
  // The first 4096 bytes stay as they are, SQLite's file header among them, so the damage lies in
  // the content behind a header that still looks right.
  const std::string damaged = library_.database.substr(0, 4096) + std::string(library_.database.size() - 4096, 'U');
  auto other_schema = testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern);
  other_schema.ExtraSql.push_back("INSERT INTO schema_meta (key, value) VALUES ('db_schema_version', 5)");
  other_schema.Write(world_.dir / "other.db");
  // Both databases are published with a matching digest, so the refusal comes from the check of
  // the library and not from the checksum.
  for (const auto& database : {damaged, ReadFileBytes(world_.dir / "other.db")}) {
    WriteFileBytes(Locations::OwnDatabase(), "the library in use");
    world_.Publish("v7", testing::ZstdCompress(database));  // with its digest
    try {
      Run();
      FAIL() << "installed";
    } catch (const base::InvalidDataError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("the archive does not hold a usable library: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), "the library in use");
    EXPECT_FALSE(Exists(Locations::Extracting()));
    EXPECT_TRUE(PartKept());  // the published archive is what it is: it is not downloaded again
    // The next round publishes other bytes under the same tag and must not start from the part of
    // this one.
    fs::remove(Locations::ArchivePart());
    fs::remove(Locations::ArchiveResumeRecord());
  }
}

TEST_F(FullDownloadTest, AnIntegrityCheckThatFailsIsToldByItsFirstProblemAndACount) {
  // A database whose pages the check finds wrong in several places: SQLite answers a multi-line dump.
  const fs::path made = world_.dir / "damaged.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &db), SQLITE_OK);
    // The page size has to be set before the first table is created, and the byte offsets below
    // rely on it.
    library::ExecSql(db, "PRAGMA page_size = 4096; CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT); "
                         "CREATE INDEX ib ON t (b)");
    // Each of the 3000 texts is 51 to 54 characters long and is stored twice, in the table and in
    // its index, which makes the file long enough for the damage below.
    library::ExecSql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO t (b) SELECT printf('%.50c%d', 'x', i) FROM n");
    sqlite3_close(db);
  }
  std::string database = ReadFileBytes(made);
  // Pages 30 and 31 must exist, because the loop below writes into them without a bounds check.
  ASSERT_GT(database.size(), 40u * 4096);
  // SQLite counts pages from 1, so page 30 fills the bytes 118784 to 122879. The damage starts 100
  // bytes into each page, behind the page's own header.
  for (const std::size_t page : {30u, 31u}) {
    for (std::size_t at = (page - 1) * 4096 + 100; at < page * 4096; ++at) database[at] = '\x07';
  }
  world_.Publish("v9", testing::ZstdCompress(database));
  try {
    Run();
    FAIL() << "installed";
  } catch (const base::InvalidDataError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("the archive does not hold a usable library: ", 0), 0u) << message;
    // The message has to stay on one line, without the heading of SQLite's report, and gives a
    // count in place of the other problems.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find("*** in database"), std::string::npos) << message;
    EXPECT_NE(message.find(" problems in all)"), std::string::npos) << message;
  }
}

TEST_F(FullDownloadTest, AnArchiveThatExpandsBeyondTheFreeRoomStopsThere) {
  // Its first frame declares the library, more frames follow: what they hold would fill the disk.
  const std::string archive = library_.archive + testing::ZstdCompress(std::string(8 * kMiB, '\0'));
  world_.Publish("v8", archive);
  fs::create_directories(Locations::OwnFolder());
  WriteFileBytes(Locations::OwnDatabase(), "the library in use");
  // Margin aside, there is room for the library and 1 MiB more. The declared size passes the check
  // before the extraction, and the 8 MiB of the second frame then cross the limit.
  const std::int64_t free = static_cast<std::int64_t>(library_.database.size()) + 512 * kMiB + kMiB;
  EXPECT_FALSE(Run(free));
  const auto failed = reporter_.Snapshot();
  EXPECT_EQ(failed.Failure, Failure::NotEnoughDiskSpace);
  EXPECT_EQ(failed.Detail, "the archive expands beyond the " + std::to_string(free - 512 * kMiB) +
                               " bytes of free room it may take");
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), "the library in use");
  EXPECT_FALSE(Exists(Locations::Extracting()));
  EXPECT_TRUE(PartKept());
}

TEST_F(FullDownloadTest, OnlyHttpsIsFetchedRedirectsIncluded) {
  const std::string size = std::to_string(library_.archive.size());
  testing::FeedResponse to_http;
  to_http.status = 302;
  to_http.location = "http://127.0.0.1:1/seforim-schema6.db.zst";
  world_.feed.Route("/redirect", to_http);
  // Plain http, a local file, and an address on the feed that redirects to plain http: the last
  // case shows that the rule holds for the target of a redirect too.
  for (const std::string& url : {std::string("http://127.0.0.1:1/a.zst"), std::string("file:///etc/passwd"),
                                world_.feed.BaseUrl() + "/redirect"}) {
    world_.ServeReleases({{"v6", {{"seforim-schema6.db.zst", static_cast<long long>(library_.archive.size()), url, std::nullopt}}}});
    // A refused address is raised as an exception and not reported through a false return.
    EXPECT_THROW(Run(), platform::HttpError) << url;
    EXPECT_FALSE(Exists(Locations::OwnDatabase()));
  }
}

}  // namespace
}  // namespace orv::downloads
