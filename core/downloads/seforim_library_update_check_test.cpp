// The downloader's periodic update: when it is due, what it runs, and what it records and reports.
#include <gtest/gtest.h>

#include <thread>

#include "base/utc_stamp.h"
#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_downloader.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/sqlite_statement.h"
#include "testing/eventually.h"
#include "testing/library_update_fixture.h"
#include "testing/manual_clock.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = SeforimLibraryDownloadPhase;
using Failure = SeforimLibraryDownloadFailure;
using Locations = SeforimLibraryDownloadLocations;

// Drives the downloader through UpdateIfDueAsync with a hand-moved clock and a local feed. A test
// checks three kinds of result: the files on disk, the stored time of the last check, and the
// progress that listeners saw. The stamp matters most, since a wrongly written one would put off
// the next attempt by a day.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    SeforimLibraryDownloaderOptions options;
    options.clock = clock_;
    options.throttle = 0ms;
    // One retry wait of zero length, so a failing download does not slow the tests.
    options.full.download.backoff = {0ms};
    downloader_ = std::make_unique<SeforimLibraryDownloader>(world_.release.http, options);
    downloader_->OnChanged([this](const SeforimLibraryDownloadProgress& p) {
      std::lock_guard lock(mu_);
      // Drops repeats of the phase before, so many snapshots of one phase leave a single entry in
      // phases_.
      if (phases_.empty() || phases_.back() != p.Phase) phases_.push_back(p.Phase);
      last_ = p;
    });
    downloader_->OnCompleted([this] { ++completed_; });
  }
  // Empty when no check was ever recorded, which the tests use to show that a run left no stamp.
  static std::string Stamp() {
    return library::AppSettingsRegistry::Get("Orvanel", "Database", "LibraryUpdateCheckedUtc", "");
  }
  static void SetStamp(const std::string& text) {
    library::AppSettingsRegistry::Set("Orvanel", "Database", "LibraryUpdateCheckedUtc", text);
  }
  std::string Now() const { return base::FormatUtcStamp(clock_->UtcNow()); }
  // Counts a request to whatever path, so false means that the feed was not contacted at all.
  bool AskedTheFeed() const { return !world_.release.feed.RequestHeads().empty(); }
  std::vector<Phase> Phases() {
    std::lock_guard lock(mu_);
    return phases_;
  }
  SeforimLibraryDownloadProgress Last() {
    std::lock_guard lock(mu_);
    return last_;
  }
  // Needs a library with a readable version, as the result is dereferenced unchecked.
  std::int32_t OwnVersion() const { return SeforimLibraryLocalVersion::Read(world_.Own())->Version; }

  testing::LibraryUpdateWorld world_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::mutex mu_;  // guards phases_ and last_
  std::vector<Phase> phases_;
  SeforimLibraryDownloadProgress last_;
  std::atomic<int> completed_{0};
  // Last: the listeners write the members above until the downloader is gone.
  std::unique_ptr<SeforimLibraryDownloader> downloader_;
};

// The installed version 12 is also the published one, so a check that runs asks the feed and
// changes nothing. That lets one test repeat it with many stamps.
TEST_F(UpdateCheckTest, DueOnceADayOrWithoutAReadableStampOrAfterTheClockMovedBack) {
  world_.InstallOwn(12);
  world_.Publish();
  // One minute short of a day, so not yet due. In the list below, a stamp exactly 24 hours old is.
  const std::string recent = base::FormatUtcStamp(clock_->UtcNow() - 23h - 59min);
  SetStamp(recent);
  downloader_->UpdateIfDueAsync({});
  EXPECT_FALSE(AskedTheFeed());
  EXPECT_EQ(Stamp(), recent);
  // A check later than now is a clock that moved (back a day, or a stamp from a clock far ahead): checked now.
  for (const std::string& stamp : {std::string(""), std::string("not a time"), base::FormatUtcStamp(clock_->UtcNow() - 24h),
                                   std::string("2020-01-01T00:00:00"), base::FormatUtcStamp(clock_->UtcNow() + 24h),
                                   base::FormatUtcStamp(clock_->UtcNow() + 30 * 24h), std::string("2100-01-01T00:00:00Z")}) {
    SCOPED_TRACE(stamp);
    SetStamp(stamp);
    // The feed keeps earlier requests, so a round is judged by the growth of the list.
    const auto hits = world_.release.feed.RequestHeads().size();
    downloader_->UpdateIfDueAsync({});
    EXPECT_GT(world_.release.feed.RequestHeads().size(), hits);
    EXPECT_EQ(Stamp(), Now());
    // Moves the time on so that the next round must write a new stamp; the one just written would
    // no longer equal Now().
    clock_->Advance(1s);
  }
  // Up to date: Idle, recorded, and no Completed.
  EXPECT_EQ(Last().Phase, Phase::Idle);
  EXPECT_FALSE(Last().Running);
  EXPECT_EQ(completed_, 0);
}

TEST_F(UpdateCheckTest, OnlyTheOwnLibraryAndNothingWhileOneIsStaged) {
  world_.Publish();
  // Another library in use: never updated.
  const fs::path other = world_.release.dir / "elsewhere" / "seforim.db";
  // A copy of version 10 outside the own folder: it would have an update waiting, so its place is
  // the reason it is skipped.
  fs::create_directories(other.parent_path());
  fs::copy_file(world_.Library(10), other);
  library::SeforimDbPathResolver::SavePath(other.string());
  downloader_->UpdateIfDueAsync({});
  EXPECT_FALSE(AskedTheFeed());
  // The own library given with relative parts still is the own one; but a staged update waits for the start.
  library::SeforimDbPathResolver::SavePath((world_.release.OwnFolder() / ".." / "books" / "seforim.db").string());
  testing::WriteFileBytes(Locations::StagedDatabase(), "staged");
  downloader_->UpdateIfDueAsync({});
  EXPECT_FALSE(AskedTheFeed());
  // A skipped check is not recorded, so the update is still due as soon as the obstacle is gone.
  EXPECT_EQ(Stamp(), "");
  // With the staged file gone and the same path with ".." in it still saved, the library goes from
  // 10 to 12, so the path is compared by the place it leads to and not by its text.
  fs::remove(Locations::StagedDatabase());
  downloader_->UpdateIfDueAsync({});
  EXPECT_TRUE(AskedTheFeed());
  EXPECT_EQ(OwnVersion(), 12);
}

// Without a version there is nothing to compare with a release, so the feed is not asked. The
// stamp is written all the same, and the next look at this library comes a day later.
TEST_F(UpdateCheckTest, AnUnversionedLibraryIsRecordedAsChecked) {
  sqlite3* db = nullptr;
  sqlite3_open(world_.Own().c_str(), &db);
  library::ExecSql(db, "DELETE FROM schema_meta WHERE key = 'db_version'");
  sqlite3_close(db);
  world_.Publish();
  downloader_->UpdateIfDueAsync({});
  EXPECT_FALSE(AskedTheFeed());
  EXPECT_EQ(Stamp(), Now());
  EXPECT_EQ(Last().Phase, Phase::Idle);
  EXPECT_EQ(completed_, 0);
}

// The normal course, from version 10 to 12 by one patch. The content hashes are compared as well
// as the version number, because a patch could set the number and still leave wrong rows.
TEST_F(UpdateCheckTest, APatchedLibraryCompletes) {
  world_.Publish();
  downloader_->UpdateIfDueAsync({});
  EXPECT_EQ(OwnVersion(), 12);
  EXPECT_EQ(world_.OwnHashes(), world_.HashesOf(12));
  EXPECT_EQ(Phases(), (std::vector<Phase>{Phase::FindingRelease, Phase::Downloading, Phase::Verifying, Phase::Extracting,
                                          Phase::Patching, Phase::Completed}));
  EXPECT_EQ(Last().ReleaseTag, "v12");
  EXPECT_EQ(Stamp(), Now());
  EXPECT_EQ(completed_, 1);
}

// The manifest promises a content hash for the table "book" that the patched table does not have.
// The patch must be undone, leaving version 10 in use, and the full version 12 is staged beside
// it.
TEST_F(UpdateCheckTest, AnUnusablePatchStagesTheWholeLibrary) {
  (*world_.Patch(10, 12).Manifest.ToTableContentHashes)["book"] = std::string(64, '0');
  // Publishing comes after the manifest was changed, so the feed offers the altered one.
  world_.Publish();
  downloader_->UpdateIfDueAsync({});
  EXPECT_EQ(OwnVersion(), 10);
  EXPECT_EQ(world_.OwnHashes(), world_.HashesOf(10));
  EXPECT_EQ(testing::ReadFileBytes(Locations::StagedDatabase()), testing::ReadFileBytes(world_.Library(12)));
  EXPECT_EQ(Last().Phase, Phase::Completed);
  // A staged library counts as completed although the one in use is still the old one.
  EXPECT_EQ(completed_, 1);
  EXPECT_EQ(Stamp(), Now());
  // The next check waits for the start that promotes it.
  clock_->Advance(25h);
  const auto asked = world_.release.feed.RequestHeads().size();
  downloader_->UpdateIfDueAsync({});
  EXPECT_EQ(world_.release.feed.RequestHeads().size(), asked);
}

TEST_F(UpdateCheckTest, APatchWhoseStatementsFailIsDiscardedForTheWholeLibrary) {
  // It would fail the same way at every check: the daily update must not stall on it.
  auto& patch = world_.Patch(10, 12);
  sqlite3* db = nullptr;
  sqlite3_open(patch.DatabasePath.c_str(), &db);
  // The table "book" already has a column "title", so SQLite refuses the statement, and would do
  // so again with the same patch and library.
  library::ExecSql(db, "CREATE TABLE migrations (version INTEGER, sql TEXT); "
                       "INSERT INTO migrations VALUES (1, 'ALTER TABLE book ADD COLUMN title TEXT')");
  sqlite3_close(db);
  // The change was made in the unpacked database, so the patch is packed again before it is
  // published.
  patch.Repack();
  world_.Publish();
  // The second list starts with the failure itself and goes on to the last snapshot of the job.
  std::vector<SeforimLibraryDownloadProgress> failures, after;
  // Added beside the fixture's listener and not in its place, so Last() and completed_ go on
  // working.
  downloader_->OnChanged([&](const SeforimLibraryDownloadProgress& p) {
    if (p.Phase == Phase::Failed) failures.push_back(p);
    if (!failures.empty()) after.push_back(p);
  });
  downloader_->UpdateIfDueAsync({});
  ASSERT_EQ(failures.size(), 1u);
  const std::string why = "patch-v10-v12.db.zst: the patch fails in its migrations: duplicate column name: title";
  EXPECT_EQ(failures[0].Failure, Failure::PatchUnusable);
  EXPECT_EQ(failures[0].Detail, why);
  EXPECT_TRUE(failures[0].Running);  // the whole library follows in the same job
  // The reason stays in every later snapshot of the job, its final status included, for a listener that missed
  // the one above.
  ASSERT_GT(after.size(), 2u);
  for (const auto& p : after) EXPECT_EQ(p.Notice, why) << schema::ToString(p.Phase);
  EXPECT_EQ(after.back().Phase, Phase::Completed);
  EXPECT_FALSE(after.back().Running);
  EXPECT_EQ(downloader_->Progress().Notice, why);
  EXPECT_EQ(OwnVersion(), 10);
  EXPECT_EQ(testing::ReadFileBytes(Locations::StagedDatabase()), testing::ReadFileBytes(world_.Library(12)));
  EXPECT_EQ(Last().Phase, Phase::Completed);
  EXPECT_EQ(Stamp(), Now());
  EXPECT_EQ(completed_, 1);
  // Part and resume record go together, so a later check cannot pick up the discarded download.
  EXPECT_FALSE(fs::exists(Locations::PatchPartPath("patch-v10-v12.db.zst")));
  EXPECT_FALSE(fs::exists(Locations::PatchResumeRecordPath("patch-v10-v12.db.zst")));
}

// With no patch on offer the job goes straight to the whole library, and the served archive has
// the wrong content. No stamp may be written, or the next attempt would wait a day.
TEST_F(UpdateCheckTest, AFailedFullDownloadLeavesTheCheckUnrecorded) {
  world_.Publish({});  // no patches at all
  const std::string path = world_.AssetPath("v12", testing::LibraryReleaseWorld::kArchiveName);
  // As long as the real archive, so the size check passes and the checksum is what fails.
  testing::FeedResponse other{200, std::string(world_.archives.at(12).size(), 'x')};
  other.ranges = true;
  world_.release.feed.Route(path, other);
  std::vector<SeforimLibraryDownloadProgress> failures;
  downloader_->OnChanged([&](const SeforimLibraryDownloadProgress& p) {
    if (p.Phase == Phase::Failed) failures.push_back(p);
  });
  downloader_->UpdateIfDueAsync({});
  EXPECT_EQ(Last().Phase, Phase::Failed);
  EXPECT_EQ(Last().Failure, Failure::ChecksumMismatch);
  // A failure that ends the job is never told with Running true: that means a discarded patch only.
  ASSERT_FALSE(failures.empty());
  for (const auto& p : failures) EXPECT_FALSE(p.Running);
  // The notice is for a discarded patch, and in this job there was none.
  EXPECT_FALSE(Last().Notice);
  EXPECT_EQ(Stamp(), "");
  EXPECT_FALSE(fs::exists(Locations::StagedDatabase()));
  EXPECT_EQ(completed_, 0);
}

// Cancels from another thread while the patch is being applied. The first migration rewrites rows,
// so there is something to roll back, and the second is a recursion without an end, so the job
// cannot finish before the cancel.
TEST_F(UpdateCheckTest, ACancelStopsALongApplicationAndRollsItBack) {
  auto& p = world_.Patch(10, 12);
  sqlite3* db = nullptr;
  sqlite3_open(p.DatabasePath.c_str(), &db);
  library::ExecSql(db, "CREATE TABLE migrations (version INTEGER, sql TEXT); INSERT INTO migrations VALUES "
                       "(1, 'UPDATE line_content SET content = 1'), "
                       "(2, 'WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n')");
  sqlite3_close(db);
  p.Repack();
  world_.Publish();
  std::mutex mu;
  std::condition_variable cv;
  bool patching = false;
  downloader_->OnChanged([&](const SeforimLibraryDownloadProgress& s) {
    std::lock_guard lock(mu);
    // Stays true once set, so the waiting thread cannot miss the phase if another snapshot follows
    // quickly.
    patching = patching || s.Phase == Phase::Patching;
    cv.notify_all();
  });
  // The call returns when the job is over, so it needs a thread of its own for the test to cancel
  // it meanwhile.
  std::thread job([&] { downloader_->UpdateIfDueAsync({}); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::HangBound(), [&] { return patching; }));
  }
  EXPECT_TRUE(downloader_->Cancel());
  job.join();
  EXPECT_EQ(Last().Failure, Failure::Cancelled);
  EXPECT_FALSE(downloader_->IsBusy());
  // The hashes of version 10 show that the first migration's changes were undone, and the absent
  // journal that the rollback ran to its end.
  EXPECT_EQ(world_.OwnHashes(), world_.HashesOf(10));
  EXPECT_FALSE(fs::exists(world_.Own().string() + "-journal"));
  // A cancelled check is not recorded, so the update is due again at the next call.
  EXPECT_EQ(Stamp(), "");
  // The downloaded part stays for the next check; the decompressed patch is gone.
  EXPECT_TRUE(fs::exists(Locations::PatchPartPath("patch-v10-v12.db.zst")));
  EXPECT_FALSE(fs::exists(Locations::PatchDatabasePath("patch-v10-v12.db.zst")));
}

}  // namespace
}  // namespace orv::downloads
