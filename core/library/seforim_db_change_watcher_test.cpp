/*
 * Tests how changes to the library file and to the saved choice of library lead to callbacks,
 * index rebuilds and restarts. The folder watcher runs on real files and real time, while the
 * detector runs on a manual clock, so its deadlines can be checked to the millisecond. The
 * settings tests share a fixture that moves the user profile into a temporary folder. Callbacks
 * may arrive on other threads, so the recorders lock their lists or count in atomics, and the
 * tests wait for an expected event but sleep a fixed time to show that nothing more happens.
 */
#include "core/library/seforim_db_change_watcher.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/library/app_settings_registry.h"
#include "core/library/db_file_fingerprint.h"
#include "core/library/registry_value_watcher.h"
#include "core/library/seforim_db_content_fingerprint.h"
#include "core/library/seforim_db_index_refresh_watcher.h"
#include "core/library/seforim_db_library_switcher.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/user_profile.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the settle callbacks with their time.
struct Settled {
  // Guards the list, which the timer thread fills while the test reads it. A mutex cannot be
  // copied, so the recorder is handed over with std::ref and must outlive the watcher.
  std::mutex mu;
  std::vector<std::pair<bool, Clock::time_point>> calls;
  void operator()(bool forced) {
    std::lock_guard lock(mu);
    calls.emplace_back(forced, Clock::now());
  }
  std::vector<std::pair<bool, Clock::time_point>> Snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
};

void Append(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::app) << text; }

TEST(DbChangeWatcher, ABurstOfWritesGivesOneCallbackAfterTheFileSettles) {
  testing::TempDir dir;
  const auto db = dir / "seforim.db";
  Append(db, "start");
  Settled settled;
  DbChangeWatcher watcher(db.string(), std::ref(settled), 300ms, 10s);
  std::string error;
  ASSERT_TRUE(watcher.TryStart(&error)) << error;
  // Even rounds write the database and odd ones its -wal companion. Both names start with
  // seforim.db, so the whole burst falls into one episode.
  for (int i = 0; i < 10; ++i) Append(i % 2 ? fs::path(db.string() + "-wal") : db, "x");
  const auto last = Clock::now();
  // A neighbour whose name lacks the prefix, so it must not push the timer back.
  Append(dir / "other.db", "not ours");
  ASSERT_TRUE(testing::Eventually([&] { return !settled.Snapshot().empty(); }, "the settle callback"));
  // A further episode would need two looks 300 ms apart, 600 ms in all, so a second callback would
  // show up within this wait.
  std::this_thread::sleep_for(700ms);  // longer than a whole further episode: none follows
  const auto calls = settled.Snapshot();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].first);
  // The first check finds the fingerprint changed since the first event; the second finds it still.
  EXPECT_GE(calls[0].second - last, 300ms);
}

TEST(DbChangeWatcher, RejectsABlankPathAndAMissingCallback) {
  EXPECT_THROW(DbChangeWatcher(" ", [](bool) {}), std::invalid_argument);
  EXPECT_THROW(DbChangeWatcher("/x/seforim.db", nullptr), std::invalid_argument);
  // Construction does not touch the folder; only TryStart looks for it. It returns before opening
  // a descriptor, so the error text stays empty and a missing folder can be told from a failed
  // watch.
  DbChangeWatcher no_folder("/no/such/folder/seforim.db", [](bool) {});
  std::string error;
  EXPECT_FALSE(no_folder.TryStart(&error));
  EXPECT_EQ(error, "");
}

// The detector alone, poked as the folder watcher would poke it, with a fingerprint the test changes.
struct FakeFile {
  std::atomic<int> version{0};
  std::function<std::string(const std::string&)> Fingerprint() {
    // The function keeps a pointer to this object, so the fake must be declared before the
    // detector that uses it. The version is atomic because the timer thread reads it while the
    // test writes.
    return [this](const std::string&) { return "v" + std::to_string(version.load()); };
  }
  // The event comes as the write begins, before the content has changed.
  void Write(SettleDetector& d) {
    // The poke must come first: the detector then notes v0 and finds v1 at its first look. The
    // other way round it would note v1, find v1 again and settle one look too early.
    d.Poke();
    ++version;
  }
};

// Settle callbacks with the manual clock's time at each.
struct SettledOnClock {
  explicit SettledOnClock(std::shared_ptr<testing::ManualClock> c) : clock(std::move(c)) {}
  std::shared_ptr<testing::ManualClock> clock;
  std::mutex mu;
  std::vector<std::pair<bool, Clock::duration>> calls;
  void operator()(bool forced) {
    std::lock_guard lock(mu);
    calls.emplace_back(forced, clock->Now().time_since_epoch());
  }
  std::vector<std::pair<bool, Clock::duration>> Snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Waits until the timer thread has reported the call.
  std::vector<std::pair<bool, Clock::duration>> WaitForCall() {
    EXPECT_TRUE(testing::Eventually([&] { return !Snapshot().empty(); }, "the settle callback"));
    return Snapshot();
  }
};

// The detector with time moved by hand: each step goes to a moment, writes or lets the timer look, and then
// checks the deadline the timer waits for next.
struct ManualDetector {
  ManualDetector(Clock::duration settle, Clock::duration longest, std::function<std::string(const std::string&)> fp)
      : settled(clock), detector("db", std::ref(settled), settle, longest, std::move(fp), clock) {}
  // Advance takes a step, so the target is turned into a distance: going to 250 ms from 150 ms
  // advances by 100 ms.
  void AdvanceTo(Clock::duration at) { clock->Advance(at - clock->Now().time_since_epoch()); }

  // The order of these members matters. The clock must exist before the two that receive it, and
  // the detector comes last so that it is destroyed first, while the recorder it calls is still
  // alive.
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  SettledOnClock settled;
  SettleDetector detector;
};

TEST(SettleDetector, WritesSpacedWiderThanTheSettleTimeAreForcedThroughAfterTheLongestDeferral) {
  FakeFile file;
  ManualDetector m(100ms, 600ms, file.Fingerprint());
  // A write every 150 ms: each look finds a change and re-arms, until the episode is 600 ms old.
  struct Step {
    Clock::duration at;
    bool write;
    Clock::duration next_deadline;
  };
  // Writes at 0, 150, 300, 450 and 600 ms each set the deadline to 100 ms later, and so do the
  // looks between them. The look at 550 ms finds a change but the episode is only 550 ms old, so
  // it re-arms for 650 ms, which the write at 600 ms moves to 700 ms.
  const Step steps[] = {{0ms, true, 100ms},   {100ms, false, 200ms}, {150ms, true, 250ms},
                        {250ms, false, 350ms}, {300ms, true, 400ms},  {400ms, false, 500ms},
                        {450ms, true, 550ms},  {550ms, false, 650ms}, {600ms, true, 700ms}};
  for (const Step& step : steps) {
    m.AdvanceTo(step.at);
    if (step.write) file.Write(m.detector);
    // Waiting until the timer thread sleeps towards the new deadline proves that it has finished
    // the step. Moving the clock earlier could let two steps run into one.
    ASSERT_TRUE(m.clock->WaitForSleeper(step.next_deadline)) << "at " << step.at.count() << " ns";
    EXPECT_TRUE(m.settled.Snapshot().empty());
  }
  // The version has changed since the look at 550 ms and the age is 700 ms, past the limit of 600
  // ms, so this look ends the episode as forced.
  m.AdvanceTo(700ms);
  const auto calls = m.settled.WaitForCall();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].first);
  EXPECT_EQ(calls[0].second, 700ms);
  EXPECT_FALSE(m.detector.InEpisode());
}

TEST(SettleDetector, WritesCloserThanTheSettleTimePostponeTheCheckUntilTheyStop) {
  FakeFile file;
  // The settle time is longer than the longest deferral here, which shows that the age is tested
  // only when the timer fires and not on a poke.
  ManualDetector m(400ms, 300ms, file.Fingerprint());
  Clock::duration last{};
  // Twenty-five writes, the last at 960 ms. Each comes 40 ms after the one before and moves the
  // 400 ms deadline on, so the first look happens at 1360 ms.
  for (auto at = 0ms; at < 1000ms; at += 40ms) {
    m.AdvanceTo(at);
    file.Write(m.detector);
    last = at;
  }
  ASSERT_TRUE(m.clock->WaitForSleeper(last + 400ms));
  EXPECT_TRUE(m.settled.Snapshot().empty());  // well past the longest deferral, but never looked at
  m.AdvanceTo(last + 400ms);
  const auto calls = m.settled.WaitForCall();
  ASSERT_EQ(calls.size(), 1u);
  // The first look after the writes finds a change in an episode older than the longest deferral.
  EXPECT_TRUE(calls[0].first);
  EXPECT_EQ(calls[0].second, last + 400ms);
}

TEST(SettleDetector, AFailingFingerprintNeverCountsAsSettled) {
  // The failure at the first poke stores an empty fingerprint and each later look gets an empty
  // one too. Two empty ones must not pass as equal, or a vanished file would be reported as
  // settled.
  ManualDetector m(50ms, 300ms, [](const std::string&) -> std::string { throw std::runtime_error("gone"); });
  m.detector.Poke();
  // Looks at 50, 100, 150, 200 and 250 ms re-arm for 50 ms later. The one at 300 ms reaches the
  // longest deferral exactly, and that already counts as expired.
  for (auto at = 0ms; at < 300ms; at += 50ms) {
    m.AdvanceTo(at);
    ASSERT_TRUE(m.clock->WaitForSleeper(at + 50ms));
    EXPECT_TRUE(m.settled.Snapshot().empty());
  }
  m.AdvanceTo(300ms);
  const auto calls = m.settled.WaitForCall();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].first);
  EXPECT_EQ(calls[0].second, 300ms);
}

TEST(DbFileFingerprint, ChangesWithTheFileAndItsWal) {
  testing::TempDir dir;
  const auto db = dir / "Seforim.db";
  // The file name has a capital letter on purpose, so the expected strings show that the path is
  // lower-cased in the fingerprint.
  const std::string lower = SeforimDbContentFingerprint::LowerInvariant(db.string());
  EXPECT_EQ(DbFileFingerprint::Compute(db.string(), "p"), "p|" + lower + "|missing");
  Append(db, "abc");
  const auto one = DbFileFingerprint::Compute(db.string(), "");
  // The 3 is the size of the file after "abc" was written. Without a -wal file the fingerprint
  // ends in wal=0, and five bytes in it give wal=5 followed by a colon.
  EXPECT_THAT(one, ::testing::StartsWith(lower + "|3|"));
  EXPECT_THAT(one, ::testing::EndsWith("|wal=0"));
  Append(db.string() + "-wal", "12345");
  const auto two = DbFileFingerprint::Compute(db.string(), "");
  EXPECT_NE(one, two);
  EXPECT_THAT(two, ::testing::HasSubstr("|wal=5:"));
}

// Runs each test against a profile whose settings, data and documents lie in a temporary folder.
// TearDown must put the process user's profile back, or later tests would go on using folders that
// are gone.
class SettingsTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserProfileValues v;
    v.RoamingAppData = dir_ / "config";
    v.LocalAppData = dir_ / "data";
    v.Documents = dir_ / "docs";
    v.SettingsRoot = v.RoamingAppData / "orvanel" / "registry";
    UserProfile::Replace(v);
  }
  void TearDown() override { UserProfile::Replace(UserProfile::ForProcessUser()); }
  // Waits for the counter to reach n.
  static ::testing::AssertionResult WaitFor(const std::atomic<int>& counter, int n) {
    // A count past n passes as well, since one write may be reported more than once. Tests that
    // need an exact number compare it themselves after a pause.
    return testing::Eventually([&] { return counter.load() >= n; }, std::to_string(n) + " callbacks");
  }
  testing::TempDir dir_;
};

TEST_F(SettingsTreeTest, RegistryWatcherSeesTheKeyAppearAndThenItsValuesChange) {
  std::atomic<int> changes{0};
  RegistryValueWatcher watcher(AppSettingsRegistry::KeyPath("Orvanel", "Database"), [&] { ++changes; }, "test-watch");
  watcher.Start();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(changes.load(), 0);
  // Neither the key nor the settings root exists yet: the nearest existing ancestor is watched.
  AppSettingsRegistry::Set("Orvanel", "Database", "Path", "/a.db");
  ASSERT_TRUE(WaitFor(changes, 1));
  std::this_thread::sleep_for(200ms);  // the next rounds watch the key itself
  // The count is read afresh rather than taken as 1, because creating the key may have caused
  // several callbacks.
  const int before = changes.load();
  AppSettingsRegistry::Set("Orvanel", "Database", "Path", "/b.db");
  EXPECT_TRUE(WaitFor(changes, before + 1));
  std::this_thread::sleep_for(100ms);
  const int settled = changes.load();
  // Nothing can be waited for here, so the test pauses and then compares with the count taken
  // before this write.
  AppSettingsRegistry::Set("Orvanel", "Other", "Path", "/c.db");  // another key: not ours
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(changes.load(), settled);
  watcher.Dispose();
  EXPECT_THROW(RegistryValueWatcher(" ", [] {}, "x"), std::invalid_argument);
}

struct Logged {
  std::mutex mu;
  std::vector<std::pair<base::LogLevel, std::string>> lines;
  // The callback keeps a pointer to this object, so the log is declared before the watcher in each
  // test and outlives it.
  base::LogCallback Callback() {
    return [this](base::LogLevel level, const std::string& text, const std::exception*) {
      std::lock_guard lock(mu);
      lines.emplace_back(level, text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.second);
    return out;
  }
};

TEST_F(SettingsTreeTest, RefreshWatcherRebuildsAfterASettledChange) {
  const auto db = dir_ / "lib" / "seforim.db";
  fs::create_directories(db.parent_path());
  std::string header(4096, '\0');
  // Fifteen characters and the closing zero make the 16 bytes with which an SQLite database file
  // starts. The rest of the 4096 bytes stays zero, as the header is what the readiness test needs
  // to accept.
  std::memcpy(header.data(), "SQLite format 3", 16);
  std::ofstream(db, std::ios::binary) << header;
  std::atomic<int> fts{0}, catalog{0}, restarts{0};
  Logged log;
  // The two rebuild callbacks return different values so that the log line checked below, with
  // fts=True and catalog=False, proves which result goes where.
  SeforimDbIndexRefreshWatcher w(db.string(), [&] { ++fts; return true; }, [&] { ++catalog; return false; },
                                 [&] { ++restarts; }, log.Callback(), 100ms, 2s);
  w.Start();
  EXPECT_THAT(log.Texts(), ::testing::Contains("DB change watcher started on " + db.string()));
  Append(db, "more");
  // Written just now: the readiness test fails and a retry is scheduled; a forced check skips it.
  const auto not_ready = ::testing::Contains(::testing::HasSubstr(
      "seforim DB settled but not ready to index (the database file was written in the last few seconds)"));
  ASSERT_TRUE(testing::Eventually([&] { return ::testing::Value(log.Texts(), not_ready); }, "the settled check"));
  EXPECT_EQ(fts.load(), 0);
  // Called directly, the handler does its work before it returns, so the counters can be compared
  // without waiting. Forced, it skips the test of the last write time, which would still fail
  // here.
  w.OnSettled(true);
  EXPECT_EQ(fts.load(), 1);
  EXPECT_EQ(catalog.load(), 1);
  EXPECT_THAT(log.Texts(), ::testing::Contains("seforim DB settled after changing \u2014 rebuilding indexes "
                                               "(fts=True, catalog=False)"));
  // A change of content in the same library rebuilds the indexes but does not restart the process.
  EXPECT_EQ(restarts.load(), 0);
  w.Dispose();
}

TEST_F(SettingsTreeTest, RefreshWatcherRetriesWhenNotReadyAndStopsRetryingWhenDisposed) {
  const auto db = dir_ / "seforim.db";
  std::ofstream(db) << std::string(200, 'x');  // not (yet) a database
  std::atomic<int> rebuilds{0};
  Logged log;
  {
    // The watcher is not started, so no file event can reach the handler and each logged check
    // comes from the call below or from a retry.
    SeforimDbIndexRefreshWatcher w(db.string(), [&] { ++rebuilds; return false; }, nullptr, nullptr,
                                   log.Callback(), 10s, 20s);
    // Must be set before the first check, since that check schedules the first retry.
    w.retry_delay = 100ms;
    w.OnSettled(true);  // skip: the header test still fails
    ASSERT_TRUE(testing::Eventually(
        [&] {
          const auto texts = log.Texts();
          return std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
                   return t.find("not ready to index (the database file is not (yet) a SQLite database)") !=
                          std::string::npos;
                 }) >= 3;
        },
        "two retries"));
    w.Dispose();
  }
  const auto texts = log.Texts();
  const auto retries = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("not ready to index (the database file is not (yet) a SQLite database)") != std::string::npos;
  });
  EXPECT_GE(retries, 3);  // the first check and at least two retries a "minute" apart, all forced
  // Each check that is forced logs this line once as well. Equal counts show that a retry keeps
  // the forced flag of the check that scheduled it.
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "seforim DB still changing after the maximum deferral \u2014 rebuilding anyway"),
            retries);
  EXPECT_EQ(rebuilds.load(), 0);
  const auto after = log.Texts().size();
  // More than two retry delays of 100 ms, so a retry that survived Dispose would have added a
  // line.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(log.Texts().size(), after);
}

TEST_F(SettingsTreeTest, ASwitchIsToldAndRestartedOnceHoweverManyChangesFollowIt) {
  const auto a = dir_ / "a" / "seforim.db";
  const auto b = dir_ / "b" / "seforim.db";
  for (const auto& p : {a, b}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  SeforimDbPathResolver::SavePath(a.string());
  std::atomic<int> restarts{0};
  Logged log;
  // Not started: the test calls the handler as the settings watcher would, once per write under the key.
  SeforimDbIndexRefreshWatcher w(a.string(), nullptr, nullptr, [&] { ++restarts; }, log.Callback(), 10s, 20s);
  SeforimDbPathResolver::SavePath(b.string());
  // The saved choice differs from the watcher's library on all seven calls, so only the watcher's
  // own memory of the switch keeps the restart count at one.
  for (int i = 0; i < 7; ++i) w.OnPossibleDbSwitch();
  EXPECT_EQ(restarts.load(), 1);
  const auto texts = log.Texts();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.rfind("seforim DB switched outside the service", 0) == 0; }),
            1);
}

TEST_F(SettingsTreeTest, ChangingTheChoiceToAnotherLibraryRestarts) {
  const auto a = dir_ / "a" / "seforim.db";
  const auto b = dir_ / "b" / "seforim.db";
  for (const auto& p : {a, b}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  SeforimDbPathResolver::SavePath(a.string());
  std::atomic<int> restarts{0};
  Logged log;
  SeforimDbIndexRefreshWatcher w(a.string(), nullptr, nullptr, [&] { ++restarts; }, log.Callback(), 10s, 20s);
  w.Start();
  std::this_thread::sleep_for(100ms);
  // Saving the same path still writes to the settings, so this shows that the watcher compares
  // paths and does not restart on a mere write.
  SeforimDbPathResolver::SavePath(a.string());  // the same library: nothing happens
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(restarts.load(), 0);
  SeforimDbPathResolver::SavePath(b.string());
  ASSERT_TRUE(WaitFor(restarts, 1));
  EXPECT_THAT(log.Texts(), ::testing::Contains("seforim DB switched outside the service (" + a.string() + " \u2192 " +
                                               b.string() +
                                               ") \u2014 restarting so the fresh process re-resolves everything; "
                                               "both index stamps include the path, so both reindex"));
  // The first watcher must be gone before the choice is cleared and saved again below, or it could
  // react to those writes too.
  w.Dispose();

  // Without a library only the choice is watched; one appearing restarts.
  std::atomic<int> second{0};
  SeforimDbPathResolver::ClearSavedPath();
  SeforimDbIndexRefreshWatcher none(std::nullopt, nullptr, nullptr, [&] { ++second; }, log.Callback(), 10s, 20s);
  none.Start();
  EXPECT_THAT(log.Texts(),
              ::testing::Contains("no seforim DB configured - watching only the DB-choice setting for one to appear"));
  std::this_thread::sleep_for(100ms);
  SeforimDbPathResolver::SavePath(b.string());
  EXPECT_TRUE(WaitFor(second, 1));
}

TEST_F(SettingsTreeTest, LibrarySwitcher) {
  // Outer blanks and quotes are removed, even a lone opening quote, while a blank inside the path
  // stays. No value, or nothing but quotes, gives an empty path.
  struct Norm {
    std::optional<std::string> in;
    std::string out;
  } norms[] = {{std::nullopt, ""}, {"  \"/lib/seforim.db\" ", "/lib/seforim.db"}, {"\"\"", ""}, {"/a b.db", "/a b.db"},
               {"\"/x.db", "/x.db"}};
  for (const auto& n : norms) EXPECT_EQ(SeforimDbLibrarySwitcher::NormalizePath(n.in), n.out);

  const auto current = dir_ / "old" / "seforim.db";
  const auto next = dir_ / "new" / "seforim.db";
  for (const auto& p : {current, next}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  SeforimDbPathResolver::SavePath(current.string());
  int carried = 0, failed = 0;
  std::string from, to;
  SeforimDbLibrarySwitcher failing([](const std::string&, const std::string&)
                                       -> std::optional<std::pair<std::string, std::string>> {
    throw std::runtime_error("disk full");
  });
  EXPECT_EQ(failing.SwitchTo("  ", nullptr, nullptr), SwitchOutcome::EmptyPath);
  EXPECT_EQ(failing.SwitchTo((dir_ / "none.db").string(), nullptr, nullptr), SwitchOutcome::FileNotFound);
  // Neither an empty path nor a missing file may touch the saved choice, so the old library is
  // still in use.
  EXPECT_EQ(SeforimDbPathResolver::GetSavedPath(), current.string());
  // A failing copy is reported once and the choice is saved all the same.
  EXPECT_EQ(failing.SwitchTo(next.string(), [&](auto&, auto&) { ++carried; }, [&](const std::exception&) { ++failed; }),
            SwitchOutcome::Switched);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(carried, 0);
  EXPECT_EQ(SeforimDbPathResolver::GetSavedPath(), next.string());

  SeforimDbLibrarySwitcher copying([](const std::string& a, const std::string& b) {
    return std::optional(std::pair(a + ".ann", b + ".ann"));
  });
  // The saved choice is the new library at this point, so switching back copies from new to old.
  // The callback receives the pair that the copy function returned.
  EXPECT_EQ(copying.SwitchTo(current.string(), [&](const std::string& s, const std::string& t) { from = s; to = t; },
                             nullptr),
            SwitchOutcome::Switched);
  EXPECT_EQ(from, next.string() + ".ann");  // from the library in use to the chosen one
  EXPECT_EQ(to, current.string() + ".ann");

  // Interrupted updates: a stale journal or patch marker.
  const std::string db = current.string();
  EXPECT_FALSE(SeforimDbLibrarySwitcher::IsUpdateInterrupted(std::nullopt));
  EXPECT_FALSE(SeforimDbLibrarySwitcher::IsUpdateInterrupted(db));
  std::ofstream(db + "-journal") << "j";
  const auto set_age = [](const std::string& p, int seconds) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  // Age decides: a journal 30 s old may belong to an update still running, while one 120 s old
  // counts as left behind. The limit lies somewhere between the two.
  set_age(db + "-journal", 30);
  EXPECT_FALSE(SeforimDbLibrarySwitcher::IsUpdateInterrupted(db));
  set_age(db + "-journal", 120);
  EXPECT_TRUE(SeforimDbLibrarySwitcher::IsUpdateInterrupted(db));
  // The journal goes first, so that the marker alone must give the result below.
  fs::remove(db + "-journal");
  std::ofstream(db + ".applying") << "a";
  set_age(db + ".applying", 120);
  EXPECT_TRUE(SeforimDbLibrarySwitcher::IsUpdateInterrupted(db));
}

}  // namespace
}  // namespace orv::library
