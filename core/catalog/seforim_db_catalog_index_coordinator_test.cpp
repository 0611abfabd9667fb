/*
 * Drives the coordinator over a scripted index with settable build outcomes, then over a real
 * Lucene index fed from an in-memory library. The fixture's Make joins the current Script, a
 * settable stamp and a settable readiness reason into one coordinator, with its retry delays cut
 * to 30 ms. Builds run on the coordinator's own thread, so a test holds them at a Gate, waits for
 * a log line and then for Indexing to fall before it checks the outcome. Script callbacks and
 * build steps have to be in place before the call that may use them. The fixture's log runs
 * through a whole test, so later waits count the earlier lines too, unless the test clears it.
 */
#include "core/catalog/seforim_db_catalog_index_coordinator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/cancel.h"
#include "base/utf.h"
#include "core/catalog/in_memory_catalog_index_feed.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace orv::catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a scripted index does for one build: returns the document count or throws.
using BuildStep = std::function<int(const std::stop_token&)>;

// The shared script of a scripted index; the test and the index read and change it under mu.
struct Script {
  std::mutex mu;
  // The _any variant accepts a lock of any kind and a stop token, which std::condition_variable
  // does not.
  std::condition_variable_any cv;
  // Empty means the index carries no stamp. A build clears it at its start and sets it at its end,
  // so a build that throws leaves none.
  std::optional<std::string> stamp;  // what ReadVer answers
  bool committed = false;            // TryOpenActive finds an index
  std::deque<BuildStep> builds;      // one per build; none left: succeed
  // One entry for each build begun, failed ones included, so Builds() counts attempts and not
  // successes.
  std::vector<std::string> build_stamps;
  int disposed = 0;
  // The index calls search and titles without holding mu: a held search would otherwise block the
  // other calls, and a callback that locks mu itself would deadlock. Set them before a search can
  // run.
  std::function<std::vector<CatalogTocHit>(const std::string&, const std::stop_token&)> search;
  std::function<std::vector<std::int32_t>(const std::string&)> titles;

  int Builds() {
    std::lock_guard lock(mu);
    return static_cast<int>(build_stamps.size());
  }
};

// Keeps no state of its own. Index objects that the factory makes one after another share the
// Script, much as real ones would share the files of a folder, so a stamp or commit survives a
// replaced object.
class ScriptedIndex : public CatalogIndexHandle {
 public:
  explicit ScriptedIndex(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::optional<std::string> ReadVer() const override {
    std::lock_guard lock(s_->mu);
    return s_->stamp;
  }
  // Records the attempt, reports progress, then runs the scripted step. A step that throws skips
  // the last lines, so the stamp stays empty and committed keeps its earlier value, as with a
  // failed rebuild beside an older index.
  int BuildAndSwitch(const std::string& stamp, const std::function<void(int, int)>& progress,
                     const std::stop_token& cancel) override {
    // Taken out under the lock but run after it is released: a gated step may block for long, and
    // meanwhile Builds(), ReadVer and TryOpenActive need the same lock.
    BuildStep step;
    {
      std::lock_guard lock(s_->mu);
      s_->build_stamps.push_back(stamp);
      s_->stamp.reset();
      if (!s_->builds.empty()) {
        step = std::move(s_->builds.front());
        s_->builds.pop_front();
      }
      s_->cv.notify_all();
    }
    // Reported before the step runs, so a build held at a gate already shows 1 of 4 books, and
    // those numbers are still there after it ends.
    progress(1, 4);
    // The 7 of an unscripted build reappears in the completion line as "7 docs"; a gated build
    // gives 3.
    const int count = step ? step(cancel) : 7;
    std::lock_guard lock(s_->mu);
    s_->stamp = stamp;
    s_->committed = true;
    return count;
  }
  bool TryOpenActive() override {
    std::lock_guard lock(s_->mu);
    return s_->committed;
  }
  std::string DescribeResidentState() override { return "scripted"; }
  bool ReleaseIdleReader() override { return false; }
  void Dispose() override {
    std::lock_guard lock(s_->mu);
    ++s_->disposed;
  }
  std::vector<CatalogTocHit> Search(const std::string& query, const std::optional<std::vector<std::int32_t>>&,
                                    const std::stop_token& cancel) override {
    return s_->search ? s_->search(query, cancel) : std::vector<CatalogTocHit>{};
  }
  std::vector<std::int32_t> SearchTitles(const std::string& query) override {
    return s_->titles ? s_->titles(query) : std::vector<std::int32_t>{};
  }

 private:
  std::shared_ptr<Script> s_;
};

// Blocks a build until released; a cancellation ends it the way the real build does.
struct Gate {
  std::mutex mu;
  // Pass waits with a stop token, so a cancellation wakes it without a notify from the test.
  std::condition_variable_any cv;
  bool open = false;
  bool entered = false;

  // The gate stays open afterwards, so an Open that comes before Pass is not lost and later passes
  // go straight through.
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Waits until released (true) or cancelled (false).
  bool Pass(const std::stop_token& cancel) {
    std::unique_lock lock(mu);
    // Set before the wait, so once WaitEntered returns normally the build thread is known to be
    // inside its step.
    entered = true;
    cv.notify_all();
    // The result is the predicate's last value: an open gate gives true even when a cancellation
    // has also been requested.
    return cv.wait(lock, cancel, [this] { return open; });
  }
  void WaitEntered() {
    std::unique_lock lock(mu);
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test runs
    // on.
    ASSERT_TRUE(cv.wait_for(lock, testing::HangBound(), [this] { return entered; }));
  }
};

// The message is captured by value because the step runs later on the build thread. The same text
// is expected back as the status's BuildFailure once the coordinator gives up.
BuildStep Fails(std::string message = "catalog: index build failed: disk full") {
  return [message](const std::stop_token&) -> int { throw std::runtime_error(message); };
}
// Ends the build with a write-lock conflict, which is retried after lock_busy_delay and does not
// add to the failed-build count.
BuildStep Locked() {
  return [](const std::stop_token&) -> int { throw CatalogIndexLockedException("/idx"); };
}
// An opened gate gives 3 documents. On cancellation the step throws either the cancellation itself
// or, with fail_on_cancel, an ordinary error, the harder case in which only the coordinator knows
// that the build was being stopped.
BuildStep Gated(std::shared_ptr<Gate> gate, bool fail_on_cancel = false) {
  return [gate, fail_on_cancel](const std::stop_token& cancel) -> int {
    if (gate->Pass(cancel)) return 3;
    if (fail_on_cancel) throw std::runtime_error("catalog: index build failed: writer closed");
    throw base::OperationCancelled();
  };
}

struct LogLine {
  CatalogIndexLogLevel level;
  std::string text;
  // Only whether an exception came with the line; the pointer itself is not kept, since it need
  // not outlive the log call.
  bool with_error;
};

// A coordinator over a scripted index, a database file that exists, and a readiness and stamp the
// test sets.
class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_ / "seforim.db").string();
    // The file has to exist, because the coordinator treats a path without a file as no database.
    // Its content does not matter here: readiness and stamp come from the fixture.
    std::ofstream(db_) << "x";
    folder_ = (dir_ / "CatalogTocIndex").string();
  }

  // Overrides most options for speed and control. The callbacks capture the fixture and lock mu_,
  // so the coordinator must be destroyed before the fixture, which holds for one local to a test
  // body, and a test must not hold mu_ while it calls into the coordinator.
  std::unique_ptr<SeforimDbCatalogIndexCoordinator> Make(CatalogCoordinatorOptions o = {}) {
    o.db_not_ready_delay = 30ms;
    o.stamp_failure_delay = 30ms;
    // Replaced only while it still has the header's default, so a test may choose its own delay.
    // The same holds for reset_unwind_wait below.
    if (o.failed_build_delay == 30'000ms) o.failed_build_delay = 30ms;
    o.lock_busy_delay = 30ms;
    if (o.reset_unwind_wait == 30'000ms) o.reset_unwind_wait = 5s;
    // Captures the Script current at this moment. Assigning script_ later affects only
    // coordinators made afterwards; an existing one keeps its own.
    o.index_factory = [s = script_](const std::string&, const std::string&) {
      return std::make_unique<ScriptedIndex>(s);
    };
    o.is_ready_to_index = [this](const std::string&, std::string& reason) {
      std::lock_guard lock(mu_);
      reason = not_ready_;
      // An empty reason means ready, so SetNotReady("") is how a test lets the build go ahead.
      return not_ready_.empty();
    };
    // A test's own stamp function is kept; otherwise the stamp is read anew at each call, so
    // SetStamp takes effect at the next comparison.
    if (!o.compute_stamp) {
      o.compute_stamp = [this](const std::string&) {
        std::lock_guard lock(mu_);
        return stamp_;
      };
    }
    return std::make_unique<SeforimDbCatalogIndexCoordinator>(
        [this]() -> std::optional<std::string> { return db_path_override_ ? *db_path_override_ : db_; }, folder_,
        [this](CatalogIndexLogLevel level, const std::string& text, const std::exception* error) {
          std::lock_guard lock(mu_);
          log_.push_back({level, text, error != nullptr});
          cv_.notify_all();
        },
        std::move(o));
  }

  void SetNotReady(std::string reason) {
    std::lock_guard lock(mu_);
    not_ready_ = std::move(reason);
  }
  void SetStamp(std::string stamp) {
    std::lock_guard lock(mu_);
    stamp_ = std::move(stamp);
  }
  // Waits for a log line that contains the text; returns how many such lines there are.
  int WaitForLog(const std::string& text, int count = 1) {
    std::unique_lock lock(mu_);
    // A timeout does not fail here: the smaller count is returned for the caller to check. A count
    // of 2 is needed when an earlier build of the same test has already logged the line.
    cv_.wait_for(lock, testing::HangBound(), [&] { return CountLocked(text) >= count; });
    return CountLocked(text);
  }
  // For tests that run several rounds in one fixture: without it a wait could be satisfied by a
  // line from the round before.
  void ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
  }
  int CountLog(const std::string& text) {
    std::lock_guard lock(mu_);
    return CountLocked(text);
  }
  std::vector<std::string> BuildReasonsLogged() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // Takes the lines that start with the 28-character prefix "catalog TOC index building: " and
    // keeps what follows it, so "catalog TOC index building: no index yet" gives "no index yet".
    // The order is that of the builds.
    for (const auto& l : log_)
      if (l.text.rfind("catalog TOC index building: ", 0) == 0) out.push_back(l.text.substr(28));
    return out;
  }
  // Returns a copy of the oldest match, which stays valid after the lock is released while other
  // threads add lines.
  std::optional<LogLine> FindLog(const std::string& text) {
    std::lock_guard lock(mu_);
    for (const auto& l : log_)
      if (l.text.find(text) != std::string::npos) return l;
    return std::nullopt;
  }
  // Indexing is also false before a build begins and between a failure and its retry, so tests
  // first wait for a log line or a gate that shows how far the builds have come.
  static void WaitIdle(SeforimDbCatalogIndexCoordinator& c) {
    ASSERT_TRUE(testing::Eventually([&] { return !c.Indexing(); }, "the build to end"));
  }

  orv::testing::TempDir dir_;
  std::string db_;
  std::string folder_;
  // The outer optional says whether the path is overridden, the inner one is what the path
  // function then returns. An outer value holding an empty inner one therefore means "no database
  // path set", not "use db_".
  std::optional<std::optional<std::string>> db_path_override_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();

 private:
  int CountLocked(const std::string& text) {
    int n = 0;
    for (const auto& l : log_) n += l.text.find(text) != std::string::npos;
    return n;
  }
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::string not_ready_;
  // Tests that start with a current index give the Script this same stamp; a database change is
  // played by altering the last field.
  std::string stamp_ = "v28|c1|/db|1";
  std::vector<LogLine> log_;
};

TEST_F(CoordinatorTest, RejectsMissingArguments) {
  auto log = [](CatalogIndexLogLevel, const std::string&, const std::exception*) {};
  auto path = []() -> std::optional<std::string> { return std::nullopt; };
  EXPECT_THROW(SeforimDbCatalogIndexCoordinator(nullptr, folder_, log), std::invalid_argument);
  EXPECT_THROW(SeforimDbCatalogIndexCoordinator(path, "  ", log), std::invalid_argument);
  EXPECT_THROW(SeforimDbCatalogIndexCoordinator(path, folder_, nullptr), std::invalid_argument);
}

// No path, a blank path and a path whose file is gone must all look the same: missing, not waiting
// for a build, and with no build started by any of the calls.
TEST_F(CoordinatorTest, WithoutADatabaseNothingIsBuiltAndEverythingSaysMissing) {
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>("  "), std::optional<std::string>(db_ + ".gone")}) {
    db_path_override_ = path;
    auto c = Make();
    const auto status = c->Status();
    EXPECT_FALSE(status.Ready);
    EXPECT_TRUE(status.DbMissing);
    EXPECT_FALSE(status.Indexing);
    const auto search = c->SearchCore("בראשית", std::nullopt, CatalogSearchSlot::Toc);
    EXPECT_FALSE(search.Ready);
    EXPECT_TRUE(search.DbMissing);
    EXPECT_TRUE(c->SearchTitles("בראשית").DbMissing);
    EXPECT_FALSE(c->RebuildIfDbChanged());
    EXPECT_EQ(script_->Builds(), 0);
  }
}

// After EnsureIndex no further call is needed: the retry timer alone must notice the changed
// reason and, later, that the database is ready.
TEST_F(CoordinatorTest, WaitsForTheDatabaseLoggingEachReasonOnceThenBuilds) {
  SetNotReady("a write transaction is open on the database (-journal present)");
  auto c = Make();
  c->EnsureIndex();
  auto status = c->Status();
  EXPECT_FALSE(status.Ready);
  EXPECT_TRUE(status.Waiting);
  EXPECT_EQ(status.WaitReason, "a write transaction is open on the database (-journal present)");
  EXPECT_FALSE(status.Indexing);
  EXPECT_FALSE(status.BuildReason);
  // Room for about six retries at 30 ms. They all meet the same reason, which may be logged only
  // once.
  std::this_thread::sleep_for(200ms);  // several 30 ms retries
  EXPECT_EQ(CountLog("waiting for the seforim DB — a write transaction is open"), 1);
  // A different reason is news and gets a line of its own, still without a build.
  SetNotReady("the database file was written in the last few seconds");
  EXPECT_EQ(WaitForLog("waiting for the seforim DB — the database file was written"), 1);
  EXPECT_EQ(script_->Builds(), 0);

  SetNotReady("");
  WaitForLog("catalog TOC index build complete — 7 docs in ");
  WaitIdle(*c);
  status = c->Status();
  EXPECT_TRUE(status.Ready);
  EXPECT_FALSE(status.Waiting);
  EXPECT_FALSE(status.WaitReason);
  ASSERT_TRUE(status.BuildReason);
  EXPECT_EQ(status.BuildReason->Reason, "no index yet");
  // Left from the scripted progress report of 1 of 4; the 7 documents of the completion line are a
  // separate number.
  EXPECT_EQ(status.BuiltBooks, 1);
  EXPECT_EQ(status.TotalBooks, 4);
  EXPECT_EQ(c->LastBuildReason(), status.BuildReason);
  EXPECT_EQ(script_->Builds(), 1);
}

// A stale index is better than none: while the database is busy it is opened and answers searches,
// and its rebuild waits.
TEST_F(CoordinatorTest, AnOlderIndexStaysSearchableWhileTheDatabaseIsBusy) {
  script_->committed = true;
  script_->stamp = "v28|c1|/db|0";
  SetNotReady("the database is being written (its -wal changed in the last few seconds)");
  auto c = Make();
  // EnsureIndex is not called in this test, so this search alone must set off the examination
  // whose retry later rebuilds. A blank query is answered as ready with no results.
  const auto search = c->SearchCore("   ", std::nullopt, CatalogSearchSlot::Toc);
  EXPECT_TRUE(search.Ready);
  EXPECT_TRUE(search.Results.empty());
  EXPECT_EQ(script_->Builds(), 0);
  // The stamp differs: once the database is quiet the old index is rebuilt and served meanwhile.
  SetNotReady("");
  WaitForLog("build complete");
  // The stamps "v28|c1|/db|1" and "v28|c1|/db|0" differ only in the last field, so the reason
  // names just that pair, the database's value first and the index's second.
  EXPECT_EQ(BuildReasonsLogged(), (std::vector<std::string>{
                                      "seforim DB content changed (1, 0) (serving the old index meanwhile)"}));
}

// The index a first build writes is open to searches as it grows, but holds only the books reached so far: the
// answers say "not ready" with the progress instead of "ready, nothing found". A rebuild serves the older index.
TEST_F(CoordinatorTest, NothingIsSearchableWhileTheFirstBuildRuns) {
  for (const bool older_index : {false, true}) {
    script_ = std::make_shared<Script>();
    script_->committed = older_index;
    script_->stamp = older_index ? std::optional<std::string>("v28|c1|/db|0") : std::nullopt;
    script_->titles = [](const std::string&) { return std::vector<std::int32_t>{1}; };
    auto gate = std::make_shared<Gate>();
    // The step holds a pointer to the Script that holds the step. The cycle ends when
    // BuildAndSwitch moves the step out of the queue and it has run.
    script_->builds = {[s = script_, gate](const std::stop_token& cancel) -> int {
      {
        std::lock_guard lock(s->mu);
        s->committed = true;  // the writer's reader: searchable, but partial
      }
      return gate->Pass(cancel) ? 3 : throw base::OperationCancelled();
    }};
    auto c = Make();
    c->EnsureIndex();
    gate->WaitEntered();
    const auto status = c->Status();
    EXPECT_TRUE(status.Indexing) << older_index;
    // TryOpenActive finds an index in both rounds by now, so readiness cannot rest on that alone:
    // it must depend on whether a complete index existed before the build.
    EXPECT_EQ(status.Ready, older_index);
    const auto toc = c->SearchCore("בראשית", std::nullopt, CatalogSearchSlot::Toc);
    EXPECT_EQ(toc.Ready, older_index);
    const auto titles = c->SearchTitles("בראשית");
    EXPECT_EQ(titles.Ready, older_index);
    // The scripted title search would return a book in both rounds; zero in the first shows that
    // its hit does not reach the caller.
    EXPECT_EQ(titles.BookIds.size(), older_index ? 1u : 0u);
    if (!older_index) {
      EXPECT_EQ(toc.BuiltBooks, 1);
      EXPECT_EQ(toc.TotalBooks, 4);
      EXPECT_EQ(titles.TotalBooks, 4);
    }
    gate->Open();
    // The log is not cleared between rounds, so the second round has to wait for the second
    // completion line.
    WaitForLog("build complete", older_index ? 2 : 1);
    WaitIdle(*c);
    EXPECT_TRUE(c->SearchTitles("בראשית").Ready);
  }
}

// Stamps are compared without regard to case; a difference of case alone must not cost a full
// rebuild.
TEST_F(CoordinatorTest, ACurrentIndexIsNotRebuilt) {
  script_->committed = true;
  script_->stamp = "V28|C1|/DB|1";  // the same stamp in other case
  auto c = Make();
  EXPECT_TRUE(c->Status().Ready);
  EXPECT_FALSE(c->RebuildIfDbChanged());
  EXPECT_EQ(script_->Builds(), 0);
  EXPECT_FALSE(c->LastBuildReason());
}

TEST_F(CoordinatorTest, AStampThatCannotBeComputedIsLoggedAndRetried) {
  // Declared before the coordinator because the stamp function refers to it, and atomic because
  // retries may call that function on another thread.
  std::atomic<int> attempts{0};
  CatalogCoordinatorOptions o;
  o.compute_stamp = [&](const std::string& path) -> std::string {
    if (++attempts < 3) throw std::runtime_error("seforim DB could not be read right now (locked or busy): " + path);
    return "v28|c1|/db|1";
  };
  auto c = Make(std::move(o));
  c->EnsureIndex();
  EXPECT_FALSE(c->LastBuildReason());
  WaitForLog("build complete");
  // Attempts one and two throw and are logged; the third returns a stamp and builds.
  EXPECT_EQ(CountLog("catalog TOC index: could not hash seforim DB"), 2);
  const auto line = FindLog("could not hash");
  EXPECT_EQ(line->level, CatalogIndexLogLevel::Error);
  EXPECT_TRUE(line->with_error);
  EXPECT_EQ(script_->Builds(), 1);
  // A stamp that could not be computed is no failed build, so the reason is still that of a first
  // build and not a "retrying after a failed build".
  EXPECT_EQ(c->LastBuildReason()->Reason, "no index yet");
}

TEST_F(CoordinatorTest, FailedBuildsRetryTwiceThenGiveUpUntilTheDatabaseChanges) {
  auto gate = std::make_shared<Gate>();
  // The first coordinator uses only the first two steps: a failure, then the gated build that
  // succeeds. The others stay in the queue and go away with this Script.
  script_->builds = {Fails(), Gated(gate), Fails(), Fails("catalog: index build failed: the last one")};
  auto c = Make();
  c->EnsureIndex();
  gate->WaitEntered();
  // The second build runs after one failure: the failure is reported as being retried.
  auto status = c->Status();
  EXPECT_TRUE(status.Indexing);
  EXPECT_TRUE(status.RetryingAfterBuildFailure);
  EXPECT_FALSE(status.Waiting);
  EXPECT_FALSE(status.BuildFailure);
  EXPECT_FALSE(c->RebuildIfDbChanged());  // never while building
  // A success sets the failure count back, so earlier failures do not count towards the bound of
  // three.
  gate->Open();  // this one succeeds and clears the count
  WaitForLog("build complete");
  WaitIdle(*c);
  EXPECT_TRUE(c->Status().Ready);

  // Three failures in a row from a fresh start (a new process).
  script_ = std::make_shared<Script>();
  script_->builds = {Fails(), Fails(), Fails("catalog: index build failed: the last one")};
  // The new coordinator is made before the assignment destroys the old one. They do not disturb
  // each other, since each factory holds its own Script.
  c = Make();
  c->EnsureIndex();
  EXPECT_EQ(WaitForLog("catalog TOC index: giving up after 3 failed build attempts"), 1);
  WaitIdle(*c);
  const auto warning = FindLog("giving up after 3");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, CatalogIndexLogLevel::Warning);
  const auto failure = FindLog("catalog TOC index build failed");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->level, CatalogIndexLogLevel::Error);
  EXPECT_TRUE(failure->with_error);
  const auto reasons = BuildReasonsLogged();
  ASSERT_GE(reasons.size(), 3u);
  // The log still has the first coordinator's two reasons, so only the last three of the five
  // belong to this run.
  EXPECT_EQ(std::vector<std::string>(reasons.end() - 3, reasons.end()),
            (std::vector<std::string>{"no index yet", "retrying after a failed build (1 of 3)",
                                      "retrying after a failed build (2 of 3)"}));
  // Five times the retry delay, enough for an unwanted fourth build to show itself.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(script_->Builds(), 3);  // no fourth build
  status = c->Status();
  EXPECT_FALSE(status.Ready);
  EXPECT_EQ(status.BuildFailure, "catalog: index build failed: the last one");
  EXPECT_FALSE(status.RetryingAfterBuildFailure);
  EXPECT_FALSE(status.Waiting);
  const auto search = c->SearchCore("בראשית", std::nullopt, CatalogSearchSlot::Toc);
  EXPECT_FALSE(search.Ready);
  EXPECT_EQ(search.BuildFailure, "catalog: index build failed: the last one");
  // After giving up, neither Status nor a search may start a build again; otherwise polling
  // clients would get round the bound.
  EXPECT_EQ(script_->Builds(), 3);

  // A changed database is built even after the bound.
  SetStamp("v28|c1|/db|2");
  EXPECT_TRUE(c->RebuildIfDbChanged());
  // The first completion line came from the gated build of the first coordinator.
  WaitForLog("build complete", 2);
  WaitIdle(*c);
  EXPECT_EQ(script_->Builds(), 4);
  EXPECT_EQ(c->LastBuildReason()->Reason.rfind("changed while running: ", 0), 0u);
  status = c->Status();
  EXPECT_TRUE(status.Ready);
  EXPECT_FALSE(status.BuildFailure);
}

TEST_F(CoordinatorTest, LockContentionIsRetriedWithoutCountingAsAFailure) {
  // Three real failures reach the bound although six builds run, because the lock conflicts
  // between them do not count.
  script_->builds = {Locked(), Fails(), Locked(), Fails(), Locked(), Fails()};
  auto c = Make();
  c->EnsureIndex();
  WaitForLog("giving up after 3 failed build attempts");
  WaitIdle(*c);
  EXPECT_EQ(script_->Builds(), 6);
  // Each reason tells how the build before it ended. After a conflict it names the busy lock even
  // when one or two failures are already counted, and the next failure continues the count at 2
  // instead of starting over.
  EXPECT_EQ(BuildReasonsLogged(), (std::vector<std::string>{
                                      "no index yet", "retrying after the index lock was busy",
                                      "retrying after a failed build (1 of 3)", "retrying after the index lock was busy",
                                      "retrying after a failed build (2 of 3)", "retrying after the index lock was busy"}));
  // The delay is shown in whole seconds, so the fixture's 30 ms appears as 0s.
  const auto locked = FindLog("catalog TOC index: index is locked by another writer — retrying in 0s");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->level, CatalogIndexLogLevel::Information);
}

TEST_F(CoordinatorTest, LockContentionIsRecognisedThroughNestedErrors) {
  using C = SeforimDbCatalogIndexCoordinator;
  const auto of = [](auto e) { return std::make_exception_ptr(e); };
  EXPECT_TRUE(C::IsIndexLockContention(of(CatalogIndexLockedException("/x"))));
  // Here the message text is the only sign of the conflict; on the next line it is the error code.
  EXPECT_TRUE(C::IsIndexLockContention(of(std::runtime_error("catalog: Lock obtain timed out: write.lock"))));
  EXPECT_TRUE(C::IsIndexLockContention(of(std::system_error(EWOULDBLOCK, std::generic_category()))));
  EXPECT_FALSE(C::IsIndexLockContention(of(std::runtime_error("catalog: disk full"))));
  // No exception at all is not a conflict, and asking must not crash.
  EXPECT_FALSE(C::IsIndexLockContention(nullptr));
  try {
    try {
      throw CatalogIndexLockedException("/x");
    } catch (...) {
      // Attaches the lock exception in flight to a new error whose own text says nothing of a
      // lock, so the check has to look inside to find it.
      std::throw_with_nested(std::runtime_error("catalog: build failed"));
    }
  } catch (...) {
    EXPECT_TRUE(C::IsIndexLockContention(std::current_exception()));
  }
}

// Runs once with a build that ends as cancelled and once with one that ends in an ordinary error.
// In both, the reset must win and its rebuild must follow.
TEST_F(CoordinatorTest, AResetWhileBuildingCancelsDeletesAndRebuilds) {
  for (const bool fail_on_cancel : {false, true}) {
    SCOPED_TRACE(fail_on_cancel);
    ClearLog();
    script_ = std::make_shared<Script>();
    auto gate = std::make_shared<Gate>();
    // Only the build to be cancelled is scripted; the reset's rebuild finds the queue empty and
    // succeeds.
    script_->builds = {Gated(gate, fail_on_cancel)};
    fs::create_directories(folder_);
    // The scripted index writes nothing to disk, so a real file is put in the folder to show that
    // the reset deletes it.
    std::ofstream(fs::path(folder_) / "segments.gen") << "old";
    auto c = Make();
    c->EnsureIndex();
    gate->WaitEntered();
    EXPECT_TRUE(c->Indexing());
    // The future completes when the rebuild has been started, not finished, hence the waits that
    // follow.
    c->ResetIndex().wait();
    EXPECT_EQ(WaitForLog(fail_on_cancel ? "build failed during a reset — the reset will rebuild"
                                        : "catalog TOC index build cancelled"),
              1);
    EXPECT_EQ(CountLog("catalog TOC index reset — rebuilding"), 1);
    WaitForLog("build complete");
    WaitIdle(*c);
    EXPECT_FALSE(fs::exists(fs::path(folder_) / "segments.gen"));
    EXPECT_EQ(script_->disposed, 1);
    EXPECT_EQ(script_->Builds(), 2);
    EXPECT_EQ(c->LastBuildReason()->Reason, "reset requested");
    const auto status = c->Status();
    EXPECT_TRUE(status.Ready);
    EXPECT_FALSE(status.RetryingAfterBuildFailure);  // the reset forgets the failure
    // The build stopped by the reset threw in the second round, yet it must not be counted as a
    // first failure.
    EXPECT_EQ(CountLog("(1 of 3)"), 0);
  }
}

TEST_F(CoordinatorTest, ADatabaseChangeDuringABuildIsBuiltWhenThatBuildEnds) {
  auto gate = std::make_shared<Gate>();
  script_->builds = {Gated(gate)};
  auto c = Make();
  c->EnsureIndex();
  gate->WaitEntered();
  // The running build was given the stamp ending in 1, so by the time it ends its index is already
  // out of date.
  SetStamp("v28|c1|/db|2");
  // False means only that nothing was started now. The change has to be remembered, since no later
  // call announces it.
  EXPECT_FALSE(c->RebuildIfDbChanged());  // a build runs: nothing starts now
  gate->Open();
  WaitForLog("build complete", 2);
  WaitIdle(*c);
  // Declared after the coordinator and so released before it is destroyed; shutting down may call
  // the scripted index, which needs this lock.
  std::lock_guard lock(script_->mu);
  EXPECT_EQ(script_->build_stamps, (std::vector<std::string>{"v28|c1|/db|1", "v28|c1|/db|2"}));
  EXPECT_EQ(script_->stamp, "v28|c1|/db|2");
  EXPECT_EQ(c->LastBuildReason()->Reason.rfind("changed while running: seforim DB content changed", 0), 0u);
}

// The counterpart of the test above: a change notice with an unchanged stamp must not leave a
// second build behind.
TEST_F(CoordinatorTest, ACallDuringABuildWithoutAChangeStartsNoSecondBuild) {
  auto gate = std::make_shared<Gate>();
  script_->builds = {Gated(gate)};
  auto c = Make();
  c->EnsureIndex();
  gate->WaitEntered();
  EXPECT_FALSE(c->RebuildIfDbChanged());  // the watcher fired, but the stamp is the one being built
  gate->Open();
  WaitForLog("build complete");
  WaitIdle(*c);
  // Over three retry delays, in which an unwanted second build would begin; the second WaitIdle
  // lets such a build end before the count is read.
  std::this_thread::sleep_for(100ms);
  WaitIdle(*c);
  EXPECT_EQ(script_->Builds(), 1);
  EXPECT_TRUE(c->Status().Ready);
}

// A search that waits until it is cancelled or released.
struct HeldSearch {
  std::mutex mu;
  std::condition_variable_any cv;
  // Keyed by query text, so that several searches can be held and released independently of each
  // other.
  std::map<std::string, bool> entered;
  std::map<std::string, bool> released;

  std::vector<CatalogTocHit> Run(const std::string& query, const std::stop_token& cancel) {
    std::unique_lock lock(mu);
    entered[query] = true;
    cv.notify_all();
    // Released is checked before waiting, so a query released beforehand returns at once. A
    // cancelled one that was not released ends by throwing, as a stopped search does.
    if (!cv.wait(lock, cancel, [&] { return released[query]; })) throw base::OperationCancelled();
    CatalogTocHit h;
    // The query's length in bytes marks whose hit this is: "user" gives 4.
    h.BookId = static_cast<std::int32_t>(query.size());
    h.TocPath = query;
    return {h};
  }
  void WaitEntered(const std::string& q) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::HangBound(), [&] { return entered[q]; }));
  }
  void Release(const std::string& q) {
    std::lock_guard lock(mu);
    released[q] = true;
    cv.notify_all();
  }
};

TEST_F(CoordinatorTest, ANewSearchSupersedesOnlyTheOlderSearchOfItsOwnSlot) {
  script_->committed = true;
  script_->stamp = "v28|c1|/db|1";
  auto held = std::make_shared<HeldSearch>();
  script_->search = [held](const std::string& q, const std::stop_token& t) { return held->Run(q, t); };
  auto c = Make();

  // Runs on a thread of its own because SearchCore returns only when the held search ends; "user"
  // needs the same.
  auto first = std::async(std::launch::async, [&] { return c->SearchCore("first", std::nullopt, CatalogSearchSlot::Toc); });
  held->WaitEntered("first");
  auto user = std::async(std::launch::async,
                         [&] { return c->SearchCore("user", std::nullopt, CatalogSearchSlot::UserSpace); });
  held->WaitEntered("user");
  // Released before it starts, so the search made on the test's own thread does not block.
  held->Release("second");
  const auto second = c->SearchCore("second", std::nullopt, CatalogSearchSlot::Toc);
  // Nobody released "first", so it can end only because "second" cancelled it. It reports
  // Superseded with no error and no results, which a caller can tell from "nothing found".
  const auto superseded = first.get();
  EXPECT_TRUE(superseded.Ready);
  EXPECT_TRUE(superseded.Superseded);
  EXPECT_FALSE(superseded.Error);
  EXPECT_TRUE(superseded.Results.empty());
  ASSERT_EQ(second.Results.size(), 1u);
  EXPECT_EQ(second.Results[0].TocPath, "second");
  EXPECT_FALSE(second.Superseded);

  // The user-folder search was not touched by the TOC searches.
  EXPECT_EQ(user.wait_for(50ms), std::future_status::timeout);
  held->Release("user");
  const auto user_result = user.get();
  EXPECT_FALSE(user_result.Superseded);
  ASSERT_EQ(user_result.Results.size(), 1u);
  EXPECT_EQ(user_result.Results[0].BookId, 4);
  // Being superseded is normal and must not be logged as a failed search.
  EXPECT_EQ(CountLog("search failed"), 0);
}

// A search must not throw at its caller. An index replaced under it and a file that has vanished
// count as superseded; any other error comes back as text in the result, with Ready still true.
TEST_F(CoordinatorTest, SearchFailuresBecomeSupersededOrErrorInsideTheResult) {
  script_->committed = true;
  script_->stamp = "v28|c1|/db|1";
  // Both callbacks capture this by reference, so setting it chooses the exception that the next
  // search of either kind throws.
  std::exception_ptr next;
  script_->search = [&](const std::string&, const std::stop_token&) -> std::vector<CatalogTocHit> {
    std::rethrow_exception(next);
  };
  script_->titles = [&](const std::string&) -> std::vector<std::int32_t> { std::rethrow_exception(next); };
  auto c = Make();
  const struct {
    std::exception_ptr error;
    bool superseded;
    std::optional<std::string> message;
  } cases[] = {
      {std::make_exception_ptr(CatalogIndexSupersededException()), true, std::nullopt},
      {std::make_exception_ptr(fs::filesystem_error("gone", std::make_error_code(std::errc::no_such_file_or_directory))),
       true, std::nullopt},
      {std::make_exception_ptr(std::runtime_error("catalog: search failed: broken")), false,
       "catalog: search failed: broken"},
  };
  for (const auto& k : cases) {
    next = k.error;
    const auto toc = c->SearchCore("בראשית", std::nullopt, CatalogSearchSlot::Toc);
    EXPECT_TRUE(toc.Ready);
    EXPECT_EQ(toc.Superseded, k.superseded);
    EXPECT_EQ(toc.Error, k.message);
    const auto titles = c->SearchTitles("בראשית");
    EXPECT_TRUE(titles.Ready);
    EXPECT_EQ(titles.Superseded, k.superseded);
    EXPECT_EQ(titles.Error, k.message);
  }
  // Of the three cases only the last is a real failure, so there is one line for each kind of
  // search.
  EXPECT_EQ(CountLog("catalog TOC search failed"), 1);
  EXPECT_EQ(CountLog("catalog title search failed"), 1);
}

TEST_F(CoordinatorTest, ShutdownStopsRetriesAndCancelsTheBuild) {
  auto gate = std::make_shared<Gate>();
  // Ends its cancelled build with an ordinary error, which without a shutdown would count as a
  // failure and arm a retry.
  script_->builds = {Gated(gate, true)};
  auto c = Make();
  c->EnsureIndex();
  gate->WaitEntered();
  c->Shutdown(5s);
  EXPECT_FALSE(c->Indexing());
  std::this_thread::sleep_for(100ms);  // a failure below the bound would retry after 30 ms
  // More than three retry delays have passed, so a retry that survived the shutdown would have
  // begun a second build.
  EXPECT_EQ(script_->Builds(), 1);
  EXPECT_EQ(CountLog("(1 of 3)"), 0);
}

// A library of three books with one table-of-contents entry each, as an in-memory feed.
std::shared_ptr<InMemoryCatalogLibrary> ThreeBooks() {
  auto library = std::make_shared<InMemoryCatalogLibrary>();
  library->Categories = {{u"קבוצה", 1, false, 0}};
  for (int i = 1; i <= 3; ++i) {
    // The library's texts are UTF-16, while std::to_string gives narrow characters.
    const std::u16string n = base::Utf8ToUtf16(std::to_string(i));
    library->Books.push_back({u"ספר " + n, std::nullopt, i, 1});
    library->TreeOrder[i] = i - 1;
    TocRow r;
    r.Id = i;
    r.BookId = i;
    r.Text = u"ערך " + n;
    library->TocRows.push_back(r);
  }
  return library;
}

// The Lucene index over an in-memory library, as the coordinator's index.
CatalogIndexFactory LuceneOver(std::shared_ptr<InMemoryCatalogLibrary> library) {
  return [library](const std::string& folder, const std::string& db_path) -> std::unique_ptr<CatalogIndexHandle> {
    struct Adapter : CatalogIndexHandle {
      Adapter(const std::string& f, const std::string& d, CatalogIndexFeedFactory feed) : index(f, d, std::move(feed)) {}
      std::optional<std::string> ReadVer() const override { return index.ReadVer(); }
      int BuildAndSwitch(const std::string& s, const std::function<void(int, int)>& p,
                         const std::stop_token& t) override {
        return index.BuildAndSwitch(s, p, t);
      }
      bool TryOpenActive() override { return index.TryOpenActive(); }
      std::string DescribeResidentState() override { return index.DescribeResidentState(); }
      bool ReleaseIdleReader() override { return index.ReleaseIdleReader(); }
      void Dispose() override { index.Dispose(); }
      std::vector<CatalogTocHit> Search(const std::string& q, const std::optional<std::vector<std::int32_t>>& s,
                                        const std::stop_token& t) override {
        return index.Search(q, s, t);
      }
      std::vector<std::int32_t> SearchTitles(const std::string& q) override { return index.SearchTitles(q); }
      SeforimDbCatalogIndex index;
    };
    return std::make_unique<Adapter>(folder, db_path, InMemoryCatalogIndexFeed::Factory(library));
  };
}

// The real index behind the coordinator: a build from a library feed, then ranked hits.
TEST(CoordinatorOverTheIndex, BuildsAndSearchesTheLuceneIndex) {
  SeforimDbCatalogIndex::WarmUp();
  orv::testing::TempDir dir;
  const std::string db = (dir / "seforim.db").string();
  std::ofstream(db) << "x";
  CatalogCoordinatorOptions o;
  o.index_factory = LuceneOver(ThreeBooks());
  o.is_ready_to_index = [](const std::string&, std::string&) { return true; };
  o.compute_stamp = [](const std::string&) { return std::string("v28|c1|/db|1"); };
  SeforimDbCatalogIndexCoordinator c([db]() -> std::optional<std::string> { return db; },
                                     (dir / "CatalogTocIndex").string(),
                                     [](CatalogIndexLogLevel, const std::string&, const std::exception*) {}, o);
  EXPECT_EQ(c.DescribeResidentState(), "no index open");
  c.EnsureIndex();
  // Both conditions are needed: Indexing is also false before a build has begun, and Ready alone
  // may leave the build thread at its last steps.
  ASSERT_TRUE(testing::Eventually([&] { return !c.Indexing() && c.Status().Ready; }, "the build"));
  const auto r = c.SearchCore("ערך 2", std::nullopt, CatalogSearchSlot::Toc);
  ASSERT_TRUE(r.Ready);
  ASSERT_FALSE(r.Results.empty());
  EXPECT_EQ(r.Results[0].BookId, 2);
  EXPECT_EQ(c.SearchTitles("ספר 3").BookIds.front(), 3);
  // The build's writer is closed when it ends, while the reader used by the searches stays open
  // until it is released.
  EXPECT_EQ(c.DescribeResidentState(), "reader=open writer=none");
  EXPECT_TRUE(c.ReleaseIdleReader());
  // A disposed reader under a search: the index object is closed, the next search reopens it.
  c.Dispose();
  EXPECT_EQ(c.DescribeResidentState(), "no index open");
}

// Bytes [from, to) of the index's compound segment file, each a fraction of its length, overwritten.
void DamageSegment(const fs::path& folder, double from, double to) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".cfs") continue;
    const auto size = fs::file_size(entry.path());
    // Opened for both reading and writing because a plain output stream would empty the file
    // first.
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    for (auto at = static_cast<std::uintmax_t>(size * from); at < size * to; ++at) {
      file.seekp(static_cast<std::streamoff>(at));
      file.put(static_cast<char>(0xA5 ^ at));
    }
  }
}

// Damage can show itself at two moments, when the segment is opened or in the middle of a search.
// Both must lead to one rebuild, after which the answers are again complete.
TEST(CoordinatorOverTheIndex, ADamagedIndexIsRebuiltFromTheLibraryAndAnswersExactlyAgain) {
  SeforimDbCatalogIndex::WarmUp();
  const struct {
    const char* name;
    double from, to;
  } cases[] = {
      {"the segment no longer opens", 0.0, 0.05},
      {"a search reads past the end of a field", 0.3, 0.35},
  };
  for (const auto& k : cases) {
    orv::testing::TempDir dir;
    const std::string db = (dir / "seforim.db").string();
    std::ofstream(db) << "x";
    CatalogCoordinatorOptions o;
    o.index_factory = LuceneOver(ThreeBooks());
    o.is_ready_to_index = [](const std::string&, std::string&) { return true; };
    o.compute_stamp = [](const std::string&) { return std::string("v28|c1|/db|1"); };
    // Declared before the coordinator, as is the log, because its log callback uses both, also
    // from the build thread and during destruction.
    std::mutex mu;
    std::vector<std::string> log;
    SeforimDbCatalogIndexCoordinator c([db]() -> std::optional<std::string> { return db; },
                                       (dir / "CatalogTocIndex").string(),
                                       [&](CatalogIndexLogLevel, const std::string& text, const std::exception*) {
                                         std::lock_guard lock(mu);
                                         log.push_back(text);
                                       },
                                       o);
    // Status first: it may start the build that Indexing then reports.
    auto settle = [&] {
      EXPECT_TRUE(testing::Eventually([&] { return c.Status().Ready && !c.Indexing(); }, "the build"));
    };
    c.EnsureIndex();
    settle();
    // Shows that the index answered correctly before the damage; at() throws on an empty list
    // instead of reading beyond it.
    ASSERT_EQ(c.SearchCore("ערך 2", std::nullopt, CatalogSearchSlot::Toc).Results.at(0).BookId, 2) << k.name;

    // Damaged on disk; the idle trimmer's release makes the next search read the files again.
    c.ReleaseIdleReader();
    DamageSegment(dir / "CatalogTocIndex", k.from, k.to);
    const auto damaged = c.SearchCore("ערך 2", std::nullopt, CatalogSearchSlot::Toc);
    EXPECT_FALSE(damaged.Ready) << k.name;  // not ready while it is rebuilt: neither an error nor an empty list
    EXPECT_FALSE(damaged.Error) << k.name;
    settle();
    ASSERT_TRUE(c.LastBuildReason()) << k.name;
    // The text in the brackets depends on how the damage was found, so only the start is compared.
    EXPECT_TRUE(c.LastBuildReason()->Reason.starts_with("index damaged (")) << c.LastBuildReason()->Reason;
    const auto again = c.SearchCore("ערך 2", std::nullopt, CatalogSearchSlot::Toc);
    ASSERT_TRUE(again.Ready) << k.name;
    ASSERT_EQ(again.Results.size(), 1u) << k.name;
    EXPECT_EQ(again.Results[0].BookId, 2);
    EXPECT_EQ(c.SearchTitles("ספר 3").BookIds, std::vector<std::int32_t>{3}) << k.name;
    // Released before the coordinator is destroyed, since its log callback takes the same lock.
    std::lock_guard lock(mu);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& t) { return t.find("catalog TOC index is damaged") != std::string::npos; }),
              1)
        << k.name;
  }
}

TEST_F(CoordinatorTest, ADamagedIndexIsLoggedOnceAndRebuiltWhileSearchesAnswerNotReady) {
  script_->committed = true;
  script_->stamp = "v28|c1|/db|1";
  SetStamp("v28|c1|/db|1");
  std::atomic<bool> damaged{true};
  script_->search = [&](const std::string&, const std::stop_token&) -> std::vector<CatalogTocHit> {
    if (!damaged) return {CatalogTocHit{}};
    {
      // The reset that follows deletes the folder, which a scripted index does not see.
      std::lock_guard lock(script_->mu);
      // Plays the deleted folder: with the index and its stamp gone, the script offers no old
      // index to open while the rebuild is held.
      script_->committed = false;
      script_->stamp.reset();
    }
    throw CatalogIndexDamagedException("field data are in wrong format [1]");
  };
  auto gate = std::make_shared<Gate>();
  // Holds the rebuild so that it cannot finish during the three searches below, which must all
  // answer not ready.
  script_->builds = {Gated(gate)};
  auto c = Make();
  c->EnsureIndex();
  EXPECT_EQ(script_->Builds(), 0);  // current: nothing to build
  // The first search meets the damage and sets off the reset. The other two must neither log it
  // again nor start another one.
  for (int i = 0; i < 3; ++i) {
    const auto r = c->SearchCore("בראשית", std::nullopt, CatalogSearchSlot::Toc);
    EXPECT_FALSE(r.Ready);
    EXPECT_FALSE(r.Error);
  }
  gate->WaitEntered();
  // Cleared before the gate opens, so a search after the rebuild returns a hit and does not report
  // damage anew.
  damaged = false;
  gate->Open();
  WaitForLog("catalog TOC index build complete");
  WaitIdle(*c);
  EXPECT_EQ(CountLog("catalog TOC index is damaged (field data are in wrong format [1])"), 1);
  ASSERT_TRUE(c->LastBuildReason());
  EXPECT_EQ(c->LastBuildReason()->Reason, "index damaged (field data are in wrong format [1])");
  EXPECT_EQ(script_->Builds(), 1);
  EXPECT_EQ(c->SearchCore("בראשית", std::nullopt, CatalogSearchSlot::Toc).Results.size(), 1u);

  // At the next start, a stamped index that no longer opens is rebuilt as damaged.
  {
    std::lock_guard lock(script_->mu);
    // The finished build's stamp stays and still matches the database, so the index looks current
    // and only opening it fails. That is why the reason is damage and not "no index yet".
    script_->committed = false;
  }
  // The first coordinator lets go of the index before the next one examines it, as at a restart.
  c->Dispose(1s);
  auto next = Make();
  next->EnsureIndex();
  WaitForLog("catalog TOC index build complete", 2);
  WaitIdle(*next);
  EXPECT_EQ(next->LastBuildReason()->Reason, "index damaged (the committed index cannot be opened)");
  // The wording found at start is "index damaged", that found by a search "index is damaged", so
  // neither count takes in the other's line.
  EXPECT_EQ(CountLog("catalog TOC index damaged (the committed index cannot be opened) — rebuilding"), 1);
}

}  // namespace
}  // namespace orv::catalog
