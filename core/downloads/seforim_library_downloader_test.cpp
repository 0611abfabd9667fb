#include "core/downloads/seforim_library_downloader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "core/downloads/seforim_library_download_locations.h"
#include "core/downloads/seforim_library_download_pending_flag.h"
#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_path_resolver.h"
#include "testing/eventually.h"
#include "testing/instant_clock.h"
#include "testing/library_release_fixture.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = SeforimLibraryDownloadPhase;
using Failure = SeforimLibraryDownloadFailure;
using Locations = SeforimLibraryDownloadLocations;
using PendingFlag = SeforimLibraryDownloadPendingFlag;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Every snapshot the downloader raised, with a wait for one that matches.
class Snapshots {
 public:
  void Add(const SeforimLibraryDownloadProgress& p) {
    std::lock_guard lock(mu_);
    all_.push_back(p);
    cv_.notify_all();
  }
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::HangBound(), [&] {
      for (const auto& p : all_) {
        if (pred(p)) return true;
      }
      return false;
    });
  }
  std::vector<SeforimLibraryDownloadProgress> All() const {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  mutable std::mutex mu_;  // guards all_
  std::condition_variable cv_;
  std::vector<SeforimLibraryDownloadProgress> all_;
};

class DownloaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<SeforimLibraryDownloader> Make() {
    SeforimLibraryDownloaderOptions options;
    options.clock = clock_;
    options.throttle = 0ms;  // the test clock does not move by itself: every byte count is raised
    options.full.download.stall = 60s;
    auto d = std::make_unique<SeforimLibraryDownloader>(world_.http, options);
    d->OnChanged([this](const SeforimLibraryDownloadProgress& p) { snapshots_.Add(p); });
    d->OnCompleted([this] { ++completed_; });
    return d;
  }
  static auto IsPhase(Phase phase) {
    return [phase](const SeforimLibraryDownloadProgress& p) { return p.Phase == phase; };
  }
  // Serves the archive so that it stops after half of it, the connection held open.
  void PublishStalling() {
    testing::FeedResponse stalling;
    stalling.stall_after = library_.archive.size() / 2;
    world_.Publish("v1", library_.archive, std::nullopt, stalling);
  }

  testing::LibraryReleaseWorld world_;
  std::shared_ptr<testing::InstantClock> clock_ = std::make_shared<testing::InstantClock>();
  testing::LibraryArchive library_ = testing::MakeLibraryArchive(world_.dir.path(), 3 << 20);
  Snapshots snapshots_;
  std::atomic<int> completed_{0};
};

TEST_F(DownloaderTest, InstallsWhenNoLibraryIsFoundAnywhere) {
  world_.Publish("v1", library_.archive);
  auto downloader = Make();
  EXPECT_FALSE(downloader->IsBusy());
  downloader->StartAsync({});
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), library_.database);
  EXPECT_EQ(completed_, 1);
  const auto finding = snapshots_.All().front();
  EXPECT_EQ(finding.Phase, Phase::FindingRelease);
  EXPECT_TRUE(finding.Running && finding.Pending);
  const auto last = downloader->Progress();
  EXPECT_EQ(last.Phase, Phase::Completed);
  EXPECT_EQ(last.ReleaseTag, "v1");
  EXPECT_FALSE(last.Running || last.Pending);
  EXPECT_FALSE(snapshots_.All().back().Running);  // the end of the job is raised too

  // Now a library is found: nothing runs, and a pending flag is cleared.
  PendingFlag::Set();
  const int requests = world_.feed.Hits(std::string(testing::LibraryReleaseWorld::kReleasesPath) + "?per_page=30");
  downloader->StartAsync({});
  EXPECT_FALSE(PendingFlag::IsSet());
  EXPECT_EQ(world_.feed.Hits(std::string(testing::LibraryReleaseWorld::kReleasesPath) + "?per_page=30"), requests);
  EXPECT_EQ(completed_, 1);
}

TEST_F(DownloaderTest, AResumeAndARequestThatMeetRunOneInstall) {
  // The resume looked (no library yet) before a request's install ended, and comes to the job slot after it:
  // the slot decides again.
  world_.Publish("v1", library_.archive);
  std::promise<void> looked, installed;
  std::thread::id resumer;
  bool stalled = false;
  SeforimLibraryDownloaderOptions options;
  options.clock = clock_;
  options.throttle = 0ms;
  options.library_found = [&] {
    const bool found = fs::exists(Locations::OwnDatabase());
    if (std::this_thread::get_id() == resumer && !stalled) {
      stalled = true;
      looked.set_value();
      installed.get_future().wait();
    }
    return found;
  };
  SeforimLibraryDownloader downloader(world_.http, options);
  downloader.OnCompleted([this] { ++completed_; });
  PendingFlag::Set();
  std::thread resume([&] {
    resumer = std::this_thread::get_id();
    downloader.ResumeIfPendingAsync({});
  });
  looked.get_future().wait();
  downloader.StartAsync({});
  installed.set_value();
  resume.join();
  EXPECT_EQ(world_.feed.Hits(world_.ArchivePath("v1")), 1);
  EXPECT_EQ(completed_, 1);
  EXPECT_FALSE(PendingFlag::IsSet());
}

TEST_F(DownloaderTest, CancelStopsTheJobAndItsResume) {
  auto downloader = Make();
  PendingFlag::Set();
  EXPECT_FALSE(downloader->Cancel());  // idle: false, and still no resume
  EXPECT_FALSE(PendingFlag::IsSet());

  PublishStalling();
  std::thread job([&] { downloader->StartAsync({}); });
  ASSERT_TRUE(snapshots_.WaitFor([](const auto& p) { return p.Phase == Phase::Downloading && p.Received > 0; }));
  downloader->StartAsync({});  // a second request while one runs is dropped at once
  EXPECT_TRUE(downloader->IsBusy());
  EXPECT_TRUE(downloader->Cancel());
  job.join();
  const auto last = downloader->Progress();
  EXPECT_EQ(last.Phase, Phase::Failed);
  EXPECT_EQ(last.Failure, Failure::Cancelled);
  EXPECT_FALSE(last.Detail);
  EXPECT_FALSE(last.Pending || last.Running);
  EXPECT_TRUE(fs::exists(Locations::ArchivePart()));
  EXPECT_TRUE(downloader->WaitUntilIdle(0ms, {}));
}

TEST_F(DownloaderTest, AHostStopReportsNothingAndTheNextStartResumes) {
  PublishStalling();
  std::stop_source host;
  {
    auto downloader = Make();
    std::thread job([&] { downloader->StartAsync(host.get_token()); });
    ASSERT_TRUE(snapshots_.WaitFor([](const auto& p) { return p.Phase == Phase::Downloading && p.Received > 0; }));
    host.request_stop();
    job.join();
    EXPECT_EQ(downloader->Progress().Phase, Phase::Downloading);
    EXPECT_TRUE(PendingFlag::IsSet());
  }
  const auto part = ReadFileBytes(Locations::ArchivePart());
  ASSERT_FALSE(part.empty());
  world_.Publish("v1", library_.archive);  // served whole this time
  auto next = Make();
  next->ResumeIfPendingAsync({});
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), library_.database);
  const auto heads = world_.feed.RequestHeads();
  EXPECT_NE(heads.back().find("Range: bytes=" + std::to_string(part.size()) + "-"), std::string::npos) << heads.back();
  EXPECT_FALSE(PendingFlag::IsSet());
}

TEST_F(DownloaderTest, FailuresReachTheSnapshotWithTheirCodes) {
  auto downloader = Make();
  const auto run = [&] {
    downloader->StartAsync({});
    return downloader->Progress();
  };
  const std::string releases = std::string(testing::LibraryReleaseWorld::kReleasesPath) + "?per_page=30";
  world_.feed.Route(releases, {500, "down"});
  auto p = run();
  EXPECT_EQ(p.Failure, Failure::Network);
  EXPECT_EQ(p.Detail, "Http: response status code does not indicate success: 500");
  EXPECT_TRUE(p.Pending);  // a raised failure keeps the install pending

  world_.feed.Route(releases, {200, "<html>", "text/html"});
  p = run();
  EXPECT_EQ(p.Failure, Failure::Unexpected);
  EXPECT_EQ(p.Detail, "Release feed: the response is not JSON");

  world_.Publish("v1", testing::ZstdCompress("not a library"));
  p = run();
  EXPECT_EQ(p.Failure, Failure::CorruptArchive);
  EXPECT_EQ(p.Detail, "the archive does not hold a SQLite database");

  world_.Publish("v1", library_.archive);
  fs::remove_all(Locations::OwnFolder());
  WriteFileBytes(Locations::OwnFolder(), "a file where the folder goes");
  p = run();
  EXPECT_EQ(p.Failure, Failure::DiskError);
  EXPECT_FALSE(p.Running);

  fs::remove(Locations::OwnFolder());
  world_.ServeReleases({});
  p = run();
  EXPECT_EQ(p.Failure, Failure::NoCompatibleRelease);
  EXPECT_FALSE(p.Pending);  // a reported failure ends the pending install
  EXPECT_EQ(completed_, 0);
  // Every failure here ended its job: none was told with Running true, which means a discarded patch only.
  for (const auto& s : snapshots_.All()) {
    if (s.Phase == Phase::Failed) EXPECT_FALSE(s.Running) << schema::ToString(s.Failure);
  }
}

TEST_F(DownloaderTest, OneRequestRunsOneJobOnTheFailurePathsToo) {
  // The watcher looks at every change under the key; a pass that began after the marker was written has seen
  // whatever the request's own writes could start.
  std::atomic<int> marker_seen{0};
  SeforimLibraryDownloaderOptions options;
  options.clock = clock_;
  options.throttle = 0ms;
  options.after_watched_change = [&] {
    marker_seen = std::atoi(library::AppSettingsRegistry::Get("Orvanel", "Database", "TestMarker", "0").c_str());
  };
  SeforimLibraryDownloader downloader(world_.http, options);
  std::stop_source host;
  downloader.WatchPendingFlagAsync(host.get_token());
  int marker = 0;
  const auto settle = [&] {
    library::AppSettingsRegistry::Set("Orvanel", "Database", "TestMarker", std::to_string(++marker));
    return testing::Eventually([&] { return marker_seen >= marker; }, "the settings watcher to see the marker");
  };
  const std::string releases = std::string(testing::LibraryReleaseWorld::kReleasesPath) + "?per_page=30";

  // The release list answers 404: the job fails at once and its flag stays, but the watcher starts nothing.
  world_.feed.Route(releases, {404, "Not Found"});
  downloader.StartAsync({});
  EXPECT_EQ(downloader.Progress().Failure, Failure::Network);
  EXPECT_TRUE(downloader.Progress().Pending);
  ASSERT_TRUE(settle());
  EXPECT_EQ(world_.feed.Hits(releases), 1);

  // An unverified archive that holds no library: each request downloads it once.
  world_.Publish("v1", testing::ZstdCompress("not a library"), "");
  downloader.StartAsync({});
  EXPECT_EQ(downloader.Progress().Failure, Failure::CorruptArchive);
  ASSERT_TRUE(settle());
  EXPECT_EQ(world_.feed.Hits(world_.ArchivePath("v1")), 1);
  downloader.StartAsync({});  // a request runs again
  ASSERT_TRUE(settle());
  EXPECT_EQ(world_.feed.Hits(world_.ArchivePath("v1")), 2);

  // Another program that sets the flag asks for an install: that runs.
  world_.Publish("v1", library_.archive);
  PendingFlag::Clear();
  ASSERT_TRUE(settle());
  library::AppSettingsRegistry::Set("Orvanel", "Database", "DownloadPending", "1");
  EXPECT_TRUE(testing::Eventually([&] { return fs::exists(Locations::OwnDatabase()); }, "the installed library"));
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), library_.database);
  host.request_stop();
  downloader.Dispose();
}

TEST_F(DownloaderTest, ThePendingFlagIsWatched) {
  world_.Publish("v1", library_.archive);
  std::stop_source host;
  auto downloader = Make();
  downloader->WatchPendingFlagAsync(host.get_token());  // nothing pending: returns at once
  EXPECT_FALSE(downloader->IsBusy());
  // Another program marks an install as pending.
  library::AppSettingsRegistry::Set("Orvanel", "Database", "DownloadPending", "1");
  ASSERT_TRUE(snapshots_.WaitFor(IsPhase(Phase::Completed)));
  EXPECT_EQ(ReadFileBytes(Locations::OwnDatabase()), library_.database);
  host.request_stop();
  downloader->Dispose();
}

}  // namespace
}  // namespace orv::downloads
