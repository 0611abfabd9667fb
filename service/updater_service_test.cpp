#include "service/updater_service.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/utc_stamp.h"
#include "service/update_test_fixture.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"

namespace orv::service {
namespace {

using namespace update_test;
namespace fs = std::filesystem;
using namespace std::chrono;

using FakeClock = testing::ManualClock;

struct Schedule {
  explicit Schedule(UpdateWorld& world, bool service_mode = true) : stamp(world.Updates() / "last-check.txt") {
    updater = std::make_shared<Updater>(UpdaterOptions{log.Callback()});
    service = std::make_unique<UpdaterService>(updater, UpdaterServiceOptions{clock, service_mode, log.Callback()});
  }
  void Start() {
    thread = std::jthread([this](std::stop_token stop) { service->Execute(stop); });
  }
  std::string Stamp() const {
    std::ifstream in(stamp, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void WriteStamp(const std::string& text) const {
    fs::create_directories(stamp.parent_path());
    std::ofstream(stamp, std::ios::binary) << text;
  }

  LogLines log;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Updater> updater;
  std::unique_ptr<UpdaterService> service;
  fs::path stamp;
  std::jthread thread;
};

TEST(UpdaterServiceSchedule, ConsoleModeEndsAtOnce) {
  UpdateWorld world;
  world.SetInstalled("1.0");
  Schedule s(world, false);
  s.updater->RequestCheck();
  s.service->Execute({});  // returns without waiting
  EXPECT_EQ(world.feed.Hits(kReleasePath), 0);
  EXPECT_FALSE(fs::exists(s.stamp));
}

TEST(UpdaterServiceSchedule, FirstWakeRequestsAndTheWeeklyStamp) {
  UpdateWorld world;
  world.SetInstalled("1.4");
  world.feed.Route(kReleasePath, {200, ReleaseJson("1.4", {}), "application/json"});
  const std::string done = "Update check: 1.4 is not newer than installed 1.4";
  Schedule s(world);
  // A fresh stamp: no pass is due by age.
  s.WriteStamp(base::FormatUtcStamp(s.clock->UtcNow() - hours(24)));
  s.Start();

  // An owner registers 30 s after start: the pass still waits for the 2-minute mark.
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2)));
  s.clock->Advance(seconds(30));
  s.updater->RequestCheck();
  s.clock->Advance(seconds(89));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 0);
  s.clock->Advance(seconds(1));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2) + hours(6)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 1);
  EXPECT_EQ(s.Stamp(), base::FormatUtcStamp(s.clock->UtcNow()));

  // Six hours without a request: the stamp is fresh, no pass.
  s.clock->Advance(hours(6));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2) + hours(12)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 1);

  // Requests during a running pass collapse into exactly one more pass.
  world.feed.Route(kReleasePath, {200, ReleaseJson("1.4", {}), "application/json", 8, milliseconds(40)});
  s.updater->RequestCheck();
  ASSERT_TRUE(testing::Eventually([&] { return world.feed.Hits(kReleasePath) >= 2; }, "the second pass"));
  ASSERT_EQ(world.feed.Hits(kReleasePath), 2);
  for (int i = 0; i < 3; ++i) s.updater->RequestCheck();
  ASSERT_TRUE(s.log.WaitForCount(done, 3));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 3);
  EXPECT_EQ(s.log.Count(done), 3);

  // From the last stamp on, the 6-hourly tests find a pass due exactly when it is 7 days old.
  world.feed.Route(kReleasePath, {200, ReleaseJson("1.4", {}), "application/json"});
  const auto stamped = minutes(2) + hours(6);
  for (int k = 1; k <= 28; ++k) {
    s.clock->Advance(hours(6));
    ASSERT_TRUE(s.clock->WaitForSleeper(stamped + hours(6) * (k + 1))) << k << " " << s.clock->Sleeper();
    EXPECT_EQ(world.feed.Hits(kReleasePath), k < 28 ? 3 : 4) << k;
  }
}

TEST(UpdaterServiceSchedule, FailedOrTurnedOffPassesLeaveTheStamp) {
  UpdateWorld world;
  world.SetInstalled("1.4");
  world.feed.Route(kReleasePath, {500, "down", "text/plain"});
  Schedule s(world);
  const std::string old = "2026-01-01T00:00:00.0000000Z";  // long due
  s.WriteStamp(old);
  s.Start();
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2)));
  s.clock->Advance(minutes(2));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2) + hours(6)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 1);
  EXPECT_EQ(s.log.Count("Update check failed"), 1);
  EXPECT_EQ(s.Stamp(), old);

  // Still due: the next test tries again.
  s.clock->Advance(hours(6));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2) + hours(12)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 2);

  // Turned off: one line per test that would pass, no traffic, the stamp kept.
  library::AppSettingsRegistry::SetTurnOffUpdates(true);
  s.clock->Advance(hours(6));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2) + hours(18)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 2);
  EXPECT_EQ(s.log.Count("Update check skipped: automatic updates are turned off"), 1);
  EXPECT_EQ(s.Stamp(), old);

  // A broken stamp counts as due.
  library::AppSettingsRegistry::SetTurnOffUpdates(false);
  world.feed.Route(kReleasePath, {200, ReleaseJson("1.4", {}), "application/json"});
  s.WriteStamp("not a time");
  s.clock->Advance(hours(6));
  ASSERT_TRUE(s.clock->WaitForSleeper(minutes(2) + hours(24)));
  EXPECT_EQ(world.feed.Hits(kReleasePath), 3);
  EXPECT_EQ(s.Stamp(), base::FormatUtcStamp(s.clock->UtcNow()));

  // So does a stamp later than now: the clock moved back, or the stamp came from one that ran ahead.
  for (const auto ahead : {hours(24), hours(24 * 365 * 70)}) {
    s.WriteStamp(base::FormatUtcStamp(s.clock->UtcNow() + ahead));
    const int hits = world.feed.Hits(kReleasePath);
    const auto next = s.clock->Now().time_since_epoch() + hours(6);
    s.clock->Advance(hours(6));
    ASSERT_TRUE(s.clock->WaitForSleeper(next + hours(6)));
    EXPECT_EQ(world.feed.Hits(kReleasePath), hits + 1);
    EXPECT_EQ(s.Stamp(), base::FormatUtcStamp(s.clock->UtcNow()));
  }

  // A stop ends the schedule promptly.
  s.thread.request_stop();
  s.thread.join();
}

}  // namespace
}  // namespace orv::service
