/*
 * Drives the library download service against a fake release server, covering a full install,
 * cancellation by deletion, failure logging, progress streaming and the update schedule. Most
 * tests send requests through a dispatcher, so the operation table, the service and the downloader
 * are exercised together, and they then watch the host's stop request, the captured log or the
 * files on disk. Jobs run on the service's own threads, so state shared with callbacks sits behind
 * a mutex and tests wait for a condition before they assert. The last two tests build the service
 * themselves: one runs its schedule on a manual clock, the other calls the update check directly.
 */
#include "service/seforim_library_download_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_download_pending_flag.h"
#include "base/utc_stamp.h"
#include "core/library/app_settings_registry.h"
#include "schema/hebrew_books_records.h"
#include "service/dispatcher.h"
#include "service/library_download_ops.h"
#include "testing/eventually.h"
#include "testing/library_release_fixture.h"
#include "testing/library_update_fixture.h"
#include "testing/manual_clock.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::SeforimLibraryDownloadLocations;
using schema::SeforimLibraryDownloadPhase;
using schema::SeforimLibraryDownloadProgress;

// Members are destroyed in reverse order, so the dispatcher and the service go before the
// lifetime, to which the service holds a plain reference. Keep the service declared after whatever
// its jobs use.
class DownloadServiceTest : public ::testing::Test {
 protected:
  DownloadServiceTest() {
    SeforimLibraryDownloadServiceOptions options;
    // Called from pool threads as well as from the test's thread, hence the lock around the push.
    options.log = [this](base::LogLevel, const std::string& text, const std::exception*) {
      std::lock_guard lock(mu_);
      log_.push_back(text);
    };
    // A completed install asks the host to stop only after this delay, so the default of a second
    // would be added to a test that waits for the stop.
    options.restart_delay = 10ms;
    options.downloader.throttle = 0ms;  // every byte count reaches the listeners
    service_ = std::make_shared<SeforimLibraryDownloadService>(world_.http, lifetime_, options);
    auto ops = std::make_shared<OperationTable>();
    RegisterLibraryDownloadOps(*ops, service_);
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }
  // Sends an operation without an argument and unpacks twice: first the envelope, then the result
  // inside it. The envelope's Ok only says that the operation was carried out; a refusal such as
  // cancelling when nothing runs comes back as Ok false in the inner result, which callers check
  // themselves.
  template <class Result>
  Result Call(const std::string& op) {
    const auto envelope = schema::MsgPack::De<schema::RpcEnvelope>(
        dispatcher_->DispatchAsync(schema::MsgPack::Ser(schema::RpcRequest{op, std::nullopt}), {}));
    EXPECT_TRUE(envelope.Ok) << op << ": " << envelope.Error.value_or("");
    return schema::MsgPack::De<Result>(envelope.Result);
  }
  // Compares whole lines, not parts of them, so an expected text must match to the last space.
  bool Logged(const std::string& text) {
    std::lock_guard lock(mu_);
    return std::find(log_.begin(), log_.end(), text) != log_.end();
  }

  testing::LibraryReleaseWorld world_;
  ApplicationLifetime lifetime_;
  // Before the service: its destructor waits for jobs that still log.
  std::mutex mu_;  // guards log_
  std::vector<std::string> log_;
  std::shared_ptr<SeforimLibraryDownloadService> service_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DownloadServiceTest, ACompletedInstallStopsTheHostForTheNextStart) {
  const auto library = testing::MakeLibraryArchive(world_.dir.path());
  world_.Publish("v2", library.archive);
  const auto first = Call<SeforimLibraryDownloadProgress>("startSeforimLibraryDownload");
  // Answered at once: the install may already have begun looking for the release.
  EXPECT_TRUE(first.Phase == SeforimLibraryDownloadPhase::Idle ||
              first.Phase == SeforimLibraryDownloadPhase::FindingRelease)
      << static_cast<int>(first.Phase);
  // The stop is requested after the install has completed, so the log, the database file and the
  // status below are settled once this returns.
  ASSERT_TRUE(lifetime_.WaitForStop(testing::HangBound()));
  EXPECT_TRUE(Logged("Library download requested"));
  EXPECT_TRUE(Logged("New library downloaded; restarting to open it"));
  EXPECT_EQ(testing::ReadFileBytes(SeforimLibraryDownloadLocations::OwnDatabase()), library.database);
  const auto status = Call<SeforimLibraryDownloadProgress>("seforimLibraryDownloadStatus");
  EXPECT_EQ(status.Phase, SeforimLibraryDownloadPhase::Completed);
  EXPECT_FALSE(status.Running || status.Pending);

  // The own library is in use now: it cannot be deleted, and a decline of it ends.
  downloads::SeforimLibraryDownloadPendingFlag::Clear();
  EXPECT_TRUE(Call<schema::HbDeleteLocalResult>("declineOwnSeforimLibraryDeletion").Ok);
  const auto info = Call<schema::OwnSeforimLibraryInfo>("ownSeforimLibraryInfo");
  EXPECT_TRUE(info.InUse && info.Exists);
  EXPECT_FALSE(info.Declined);
  EXPECT_FALSE(Call<schema::HbDeleteLocalResult>("deleteOwnSeforimLibrary").Ok);
  EXPECT_TRUE(fs::exists(SeforimLibraryDownloadLocations::OwnDatabase()));
}

TEST_F(DownloadServiceTest, DeletingTheOwnLibraryFirstStopsARunningDownload) {
  const auto library = testing::MakeLibraryArchive(world_.dir.path(), 2 << 20);
  testing::FeedResponse stalling;
  // The response stalls halfway through the archive, so the install cannot complete and is still
  // running when the deletion arrives.
  stalling.stall_after = library.archive.size() / 2;
  world_.Publish("v2", library.archive, std::nullopt, stalling);
  EXPECT_FALSE(Call<schema::HbDeleteLocalResult>("cancelSeforimLibraryDownload").Ok);  // nothing runs
  EXPECT_TRUE(Call<schema::HbDeleteLocalResult>("deleteOwnSeforimLibrary").Ok);  // nothing to stop, no folder
  std::mutex mu;
  std::condition_variable cv;
  bool receiving = false;
  // Registered before the start, so that no early progress is missed. The flag is sticky: a later
  // change of phase does not reset it before the waiting thread has looked.
  service_->Downloader().OnChanged([&](const SeforimLibraryDownloadProgress& p) {
    std::lock_guard lock(mu);
    receiving = receiving || (p.Phase == SeforimLibraryDownloadPhase::Downloading && p.Received > 0);
    cv.notify_all();
  });
  Call<SeforimLibraryDownloadProgress>("startSeforimLibraryDownload");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::HangBound(), [&] { return receiving; }));
  }
  ASSERT_TRUE(service_->IsBusy());
  // The deletion cancels the job and waits for its end before it answers, which is why the busy
  // state and the partial archive can be checked right after it without polling.
  EXPECT_TRUE(Call<schema::HbDeleteLocalResult>("deleteOwnSeforimLibrary").Ok);
  EXPECT_FALSE(service_->IsBusy());
  EXPECT_FALSE(fs::exists(SeforimLibraryDownloadLocations::ArchivePart()));
  const auto status = Call<SeforimLibraryDownloadProgress>("seforimLibraryDownloadStatus");
  EXPECT_EQ(status.Failure, schema::SeforimLibraryDownloadFailure::Cancelled);
  EXPECT_FALSE(status.Pending);
  EXPECT_TRUE(Logged("Library download failed: Cancelled "));
}

// A failure is one line in the log, however often the progress changes after it (running, pending, the release).
TEST_F(DownloadServiceTest, AFailureIsLoggedOnce) {
  world_.ServeReleases({});  // no release to install
  Call<SeforimLibraryDownloadProgress>("startSeforimLibraryDownload");
  SeforimLibraryDownloadProgress status;
  ASSERT_TRUE(testing::Eventually(
      [&] {
        status = Call<SeforimLibraryDownloadProgress>("seforimLibraryDownloadStatus");
        return status.Phase == SeforimLibraryDownloadPhase::Failed && !status.Running;
      },
      "the failure", 10ms));
  ASSERT_EQ(status.Phase, SeforimLibraryDownloadPhase::Failed);
  // The change listener writes the line just after the status says so, and the job ends after that.
  const auto failures = [this] {
    std::lock_guard lock(mu_);
    return std::count_if(log_.begin(), log_.end(),
                         [](const std::string& line) { return line.starts_with("Library download failed: "); });
  };
  // Waiting for the line alone would be too early: changes announced before the job ends could
  // still add a second one.
  ASSERT_TRUE(testing::Eventually([&] { return failures() > 0 && !service_->IsBusy(); }, "the job's end", 10ms));
  std::lock_guard lock(mu_);
  // Counted in place because the lambda above locks the same mutex, which this thread already
  // holds and which is not recursive.
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& line) { return line.starts_with("Library download failed: "); }),
            1)
      << ::testing::PrintToString(log_);
}

TEST_F(DownloadServiceTest, AStreamSendsTheNowAtOnceAndCoalescesChanges) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SeforimLibraryDownloadProgress> frames;
  bool release = false;
  std::stop_source cancel;
  std::thread listener([&] {
    service_->StreamProgressAsync(
        [&](const SeforimLibraryDownloadProgress& p) {
          std::unique_lock lock(mu);
          frames.push_back(p);
          cv.notify_all();
          // The wait gives up the mutex, so the test can read the frames while the listener is
          // held inside its callback. Once set, the release flag stays set and the next frame
          // passes straight through.
          cv.wait(lock, [&] { return release; });  // a slow client
        },
        cancel.get_token());
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::HangBound(), [&] { return frames.size() == 1; }));
    EXPECT_EQ(frames[0].Phase, SeforimLibraryDownloadPhase::Idle);
  }
  auto& reporter = service_->Downloader().Reporter();
  // All ten reports arrive while the listener is blocked in its first frame. They collapse into
  // one pending signal, so the second frame shows 10 received and the values 1 to 9 are never
  // sent.
  for (int i = 1; i <= 10; ++i) reporter.Report(SeforimLibraryDownloadPhase::Downloading, i, 10, true);
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, testing::HangBound(), [&] { return frames.size() == 2; }));
  }
  cancel.request_stop();
  // After the join nothing else touches the frames, so they are read without the lock.
  listener.join();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].Received, 10);  // the newest snapshot, once
  EXPECT_TRUE(service_->CancelAndWaitAsync({}));  // nothing runs: true at once
}

TEST(LibraryUpdateSchedule, TwoMinutesAfterTheStartThenEverySixHoursOnceADayHasPassed) {
  testing::LibraryUpdateWorld world;
  world.InstallOwn(12);  // up to date: each check only reads the release list
  world.Publish();
  // Counts the requests whose first line begins with a GET of the release list; other downloads do
  // not count.
  const auto checks = [&] {
    int n = 0;
    for (const auto& head : world.release.feed.RequestHeads()) {
      n += head.rfind(std::string("GET ") + testing::LibraryReleaseWorld::kReleasesPath, 0) == 0;
    }
    return n;
  };
  auto clock = std::make_shared<testing::ManualClock>();
  SeforimLibraryDownloadServiceOptions options;
  options.log = [](base::LogLevel, const std::string&, const std::exception*) {};
  options.downloader.clock = clock;
  ApplicationLifetime lifetime;
  SeforimLibraryDownloadService service(world.release.http, lifetime, options);
  // Declared after the service, so even when an assertion returns early the thread is stopped and
  // joined before the service is destroyed.
  std::jthread run([&](std::stop_token stop) { service.Execute(stop); });

  // Sleep deadlines are measured from the clock's start. Waiting for the next sleeper before
  // counting matters: the schedule sleeps again only when its check is over.
  ASSERT_TRUE(clock->WaitForSleeper(2min)) << clock->Sleeper();
  EXPECT_EQ(checks(), 0);
  clock->Advance(2min);
  ASSERT_TRUE(clock->WaitForSleeper(2min + 6h)) << clock->Sleeper();
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(library::AppSettingsRegistry::Get("Orvanel", "Database", "LibraryUpdateCheckedUtc", ""),
            base::FormatUtcStamp(clock->UtcNow()));
  // Every six hours the check looks, and runs again once the last one is a day old.
  for (int k = 1; k <= 4; ++k) {
    // The first check ran at 0:02. The looks at 6:02, 12:02 and 18:02 find it less than a day old
    // and leave the count at 1; the one at 24:02 is exactly 24 hours later and raises it to 2.
    clock->Advance(6h);
    ASSERT_TRUE(clock->WaitForSleeper(2min + 6h * (k + 1))) << k << " " << clock->Sleeper();
    EXPECT_EQ(checks(), k < 4 ? 1 : 2) << k;
  }
  EXPECT_FALSE(lifetime.StopRequested());  // nothing new: no restart
  run.request_stop();
  run.join();
}

// The patch from 10 to 12 is given a content hash for the table "book" that its result does not
// match, so the update has to fall back to the whole library.
TEST(LibraryUpdateLog, ADiscardedPatchIsAWarningThatNamesItAndWhy) {
  testing::LibraryUpdateWorld world;
  (*world.Patch(10, 12).Manifest.ToTableContentHashes)["book"] = std::string(64, '0');
  world.Publish();
  std::mutex mu;
  std::vector<std::pair<base::LogLevel, std::string>> log;
  SeforimLibraryDownloadServiceOptions options;
  options.log = [&](base::LogLevel level, const std::string& text, const std::exception*) {
    std::lock_guard lock(mu);
    log.emplace_back(level, text);
  };
  options.restart_delay = 10ms;
  ApplicationLifetime lifetime;
  SeforimLibraryDownloadService service(world.release.http, lifetime, options);
  // Runs on this thread and returns when the update is over, despite its name, so the log can be
  // searched without waiting.
  service.Downloader().UpdateIfDueAsync({});
  std::lock_guard lock(mu);
  const std::pair<base::LogLevel, std::string> warning = {
      base::LogLevel::Warning, "Library patch discarded, downloading the whole library instead: patch-v10-v12.db.zst: "
                               "tables differ from the release after patching: book"};
  // Compares the level together with the text: the same words logged as an error or as information
  // would not match.
  EXPECT_NE(std::find(log.begin(), log.end(), warning), log.end());
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const auto& l) { return l.second.find("failed") != std::string::npos; }));
}

}  // namespace
}  // namespace orv::service
