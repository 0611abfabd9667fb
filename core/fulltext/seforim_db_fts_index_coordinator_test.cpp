/*
 * Runs the coordinator against a real SQLite library of 25,002 lines and checks statuses, log
 * lines, hits and files on disk. One index is built for the whole suite. Tests that search alone
 * open it as an external folder, while tests that build, damage or delete an index work in a
 * temporary folder of their own. Background work is held at a known point by a latch inside the
 * build step or the stream's emit callback, and its outcome is awaited by polling snapshots and
 * captured log text.
 */
#include "core/fulltext/seforim_db_fts_index_coordinator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "core/fulltext/fts_batched_searcher.h"
#include "core/fulltext/related_form_expansion.h"
#include "core/library/line_substring_search.h"
#include "core/library/seforim_db_queries.h"
#include "search/fts_log.h"
#include "search/index_write_lock.h"
#include "testing/eventually.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::fulltext {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Coordinator = SeforimDbFtsIndexCoordinator;
using schema::FtsIndexStatus;
using schema::FtsStreamChunk;

constexpr std::int32_t kBook = 10;
constexpr std::int32_t kSecondBook = 11;
constexpr std::int32_t kLines = 25000;  // more than one commit of the line index (20,000 lines)
constexpr std::int32_t kFirstLine = 100000;  // line i of kBook has id kFirstLine + i
constexpr const char* kFiller = " אחד שנים שלשה ארבעה חמשה ששה שבעה";

// Every line has "מים"; lines i % 100 == 3 have "אור", lines i % 100 == 7 "אורה". Book 11 has two more lines with
// "מים".
std::string ContentOf(int i) {
  // The two residues never meet in one line, so each word marks 25,000 / 100 = 250 lines and the
  // two together 500. The hit counts in the tests rest on this: i = 107 gives 107 % 100 = 7 and so
  // carries the longer word, i = 103 the shorter one.
  std::string text = "מים";
  if (i % 100 == 3) text += " אור";
  if (i % 100 == 7) text += " אורה";
  return text + kFiller;
}

void WriteLibrary(const fs::path& path) {
  testing::SeforimDbBuilder b(testing::SeforimDbVariant::Modern);
  b.AddCategory(1, "כללי", 1);
  b.AddBook(kBook, 1, "ספר 1", 1);
  b.AddBook(kSecondBook, 1, "ספר 2", 2);
  for (int i = 0; i < kLines; ++i) b.AddLine(kFirstLine + i, kBook, i, ContentOf(i));
  // The second book's lines get the lowest ids although the book sorts last. A search that
  // returned hits in id order instead of library order would put 1 and 2 first and fail the order
  // checks.
  b.AddLine(1, kSecondBook, 0, std::string("מים רבים") + kFiller);
  b.AddLine(2, kSecondBook, 1, std::string("מים עמוקים") + kFiller);
  b.Write(path);
}

// Opening creates the file when it does not exist, which the expansion test uses to make its
// database. A failed assertion returns from this helper and is recorded as a test failure; it does
// not by itself stop the calling test.
void Exec(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.string().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before its buffer is freed, and the pointer stays null when the
  // statement succeeds. The result code is checked after the close, so a failing statement does
  // not leave the connection open.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The coordinator's log lines, safe to read while background jobs write.
class LogSink {
 public:
  // The callback keeps a pointer to this sink, so the sink must outlive the coordinator it is
  // given to. Tests ensure this by declaring the sink first or by using the fixture's member. The
  // exception argument is dropped; checks go by the text.
  FtsIndexLog Callback() {
    return [this](FtsIndexLogLevel level, const std::string& text, const std::exception*) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(level, text);
    };
  }
  // Counts log lines that contain the text, not occurrences: a line holding it twice adds one.
  // Tests use exact counts to prove that a build ran once or a warning was not repeated.
  int Count(const std::string& part) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [level, text] : lines_) n += text.find(part) != std::string::npos;
    return n;
  }
  bool Has(const std::string& part) const { return Count(part) > 0; }
  // Gives the level of the earliest matching line, or nothing when no line matches, so comparing
  // with an expected level also fails if the line was never logged.
  std::optional<FtsIndexLogLevel> LevelOf(const std::string& part) const {
    std::lock_guard lock(mu_);
    for (const auto& [level, text] : lines_) {
      if (text.find(part) != std::string::npos) return level;
    }
    return std::nullopt;
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& [level, text] : lines_) all += text + "\n";
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<FtsIndexLogLevel, std::string>> lines_;
};

// The predicate is evaluated again on each look, so it can hold a whole search or a locked read.
// The returned assertion result lets callers stream the collected log into the failure message.
template <class Predicate>
::testing::AssertionResult WaitFor(Predicate done) {
  return testing::Eventually(done, "the coordinator's state", 10ms);
}

// Both halves are needed: a running build already reports ready once its first commit is
// searchable, and a waiting or failed one reports no indexing. A partial index left by a failed
// build also counts as settled, so tests that mean a finished build check the log as well.
bool Settled(const Coordinator& c) {
  const FtsIndexStatus s = c.Snapshot();
  return s.IsReady && !s.IsIndexing;
}

// A gate a build or a stream waits at until the test opens it.
class Latch {
 public:
  // Signals the test, then blocks the calling thread with no time limit until the latch opens.
  // Called after the opening, it returns at once, so a callback may come through here for many
  // chunks or steps.
  void Arrive() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Bounded, so a build or stream that never reaches the latch fails the test instead of hanging
  // it. An arrival before this call is seen too, because the flag is tested before waiting.
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::HangBound(), [this] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Neither flag is ever cleared: a latch serves one hold, and a second hold needs a new latch.
  bool arrived_ = false;
  bool open_ = false;
};

// Shortens the waits so that retries and resets happen within a test. The readiness check is
// replaced by a constant yes, which keeps the start decision independent of the real one, and the
// data root is a temporary folder so that the removal of the trial index touches nothing outside
// it.
FtsCoordinatorOptions QuickOptions(const fs::path& data_root) {
  FtsCoordinatorOptions o;
  o.retry_delay = 100ms;
  o.lock_retry_pause = 1ms;
  // A test that blocks a stream inside its send makes the reset use up this whole wait, so it also
  // sets how soon the folder is deleted in spite of the stream.
  o.session_unwind_wait = 300ms;
  o.background_priority = false;
  o.is_ready_to_index = [](const std::string&, std::string&) { return true; };
  o.data_root = data_root;
  return o;
}

// Uses the same distance, order and context settings as the one-shot searches in these tests, so
// their hits can be compared. The stop token is empty, so the stream ends by completing or by
// being superseded; the chunks are complete when the call returns.
std::vector<FtsStreamChunk> Stream(Coordinator& c, const std::string& query, std::int32_t resume_after = 0) {
  std::vector<FtsStreamChunk> chunks;
  c.StreamSearch(query, 10, false, 8, [&](const FtsStreamChunk& chunk) { chunks.push_back(chunk); }, {},
                 resume_after);
  return chunks;
}

// Keeps the sending order, which is what the order and resume tests compare. Stage chunks and the
// last chunk carry no hits and add nothing.
std::vector<std::int32_t> HitIds(const std::vector<FtsStreamChunk>& chunks) {
  std::vector<std::int32_t> ids;
  for (const auto& chunk : chunks) {
    for (const auto& hit : chunk.Results) ids.push_back(hit.LineId);
  }
  return ids;
}

class FtsIndexCoordinatorTest : public ::testing::Test {
 protected:
  // One library and one completed index for the tests that only search (they open it as an external folder).
  static void SetUpTestSuite() {
    // Held by a static pointer because the library and its index must outlive the fixture objects,
    // one of which is created for each test.
    suite_ = new testing::TempDir();
    search::FtsLog::SetFolder(suite_->path());
    WriteLibrary(SuiteDb());
    LogSink log;
    // This coordinator is not external, so it may build. It is local, and its destructor waits for
    // the background jobs, so nothing is still writing the shared index when the first test opens
    // it.
    Coordinator builder(SuiteDb().string(), SuiteIndex(), false, log.Callback(), nullptr, QuickOptions(suite_->path()));
    builder.EnsureIndexing();
    ASSERT_TRUE(WaitFor([&] { return Settled(builder); })) << log.All();
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static fs::path SuiteDb() { return suite_->path() / "seforim.db"; }
  static fs::path SuiteIndex() { return suite_->path() / "FtsIndex"; }

  // The suite's index, served as it is.
  std::unique_ptr<Coordinator> Served(std::shared_ptr<SeforimDbFtsRelatedFormExpander> expander = nullptr) {
    // The external flag protects the shared index: a reset or rebuild through this coordinator is
    // refused, so one test cannot take the index away from the next.
    return std::make_unique<Coordinator>(SuiteDb().string(), SuiteIndex(), true, log_.Callback(), std::move(expander),
                                         QuickOptions(dir_.path()));
  }
  // A coordinator that builds its own index of the suite's library.
  std::unique_ptr<Coordinator> Building(FtsCoordinatorOptions options) {
    // Reads the shared library but writes to the test's own folder, so a build can be held, failed
    // or reset without affecting other tests.
    return std::make_unique<Coordinator>(SuiteDb().string(), Folder(), false, log_.Callback(), nullptr,
                                         std::move(options));
  }
  fs::path Folder() const { return dir_.path() / "FtsIndex"; }

  static testing::TempDir* suite_;
  // The folder and the sink belong to the fixture, so they outlive the coordinators that tests
  // keep in local variables and whose background jobs still use both until they are destroyed.
  testing::TempDir dir_;
  LogSink log_;
};

testing::TempDir* FtsIndexCoordinatorTest::suite_ = nullptr;

TEST(FtsIndexCoordinatorStatus, RoundsThePercentageToOneDecimalWithHalvesToEven) {
  // 12.25 is the case that tells the rules apart: scaled by ten it is 122.5, which goes to the
  // even 122 and gives 12.2, where rounding halves up would give 12.3. 12.35 and 0.15 go to 12.4
  // and 0.2 under either rule.
  const std::vector<std::pair<double, double>> cases = {
      {12.25, 12.2}, {12.35, 12.4}, {0.15, 0.2}, {44.44, 44.4}, {99.9, 99.9}, {100, 100}, {0, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Coordinator::RoundPercentage(in), out) << in;
}

TEST_F(FtsIndexCoordinatorTest, BuildsInTheBackgroundWhileSearchesUseThePartialIndex) {
  Latch first_commit;
  std::atomic<bool> held{false};
  auto options = QuickOptions(dir_.path());
  options.build_step = [&](std::string_view step) {
    // The exchange lets the first commit alone stop the build; later segment steps pass straight
    // through. The step runs on the build thread outside the coordinator's locks, so snapshots and
    // searches work while it is held.
    if (step == "segment" && !held.exchange(true)) first_commit.Arrive();
  };
  // An abandoned trial folder is planted here and must be gone by the time the build is held at
  // its first commit.
  fs::create_directories(dir_.path() / Coordinator::kTrialFolderName);
  auto c = Building(options);

  std::vector<FtsIndexStatus> streamed;
  // Nothing in this test calls EnsureIndexing; subscribing to progress is what starts the build.
  // The vector is filled on this thread and read after the join, so it needs no lock.
  std::thread progress([&] { c->StreamIndexingProgress([&](const FtsIndexStatus& s) { streamed.push_back(s); }, {}); });
  ASSERT_TRUE(first_commit.WaitArrived());

  // The first 20,000 lines are committed: the index is searchable while the build goes on.
  const FtsIndexStatus mid = c->Snapshot();
  EXPECT_TRUE(mid.IsReady);
  EXPECT_TRUE(mid.IsIndexing);
  EXPECT_FALSE(mid.Failed);
  EXPECT_EQ(mid.TotalChunks, kLines + 2);
  EXPECT_GT(mid.ProcessedChunks, 0);
  // The percentage must follow from the two counts in the same snapshot. For example, 5,000 of
  // 25,002 lines is 19.998 percent, sent as 20.
  EXPECT_EQ(mid.Percentage, Coordinator::RoundPercentage(mid.ProcessedChunks * 100.0 / mid.TotalChunks));
  ASSERT_TRUE(mid.BuildReason);
  EXPECT_EQ(mid.BuildReason->Reason, "no index yet");
  EXPECT_TRUE(c->IsBusy());
  // A busy coordinator refuses to release its resources, so the idle trimmer cannot pull the
  // engine from under a running build.
  EXPECT_FALSE(c->ReleaseIdleResources());
  EXPECT_FALSE(fs::exists(dir_.path() / Coordinator::kTrialFolderName));
  schema::FtsSearchResult partial;
  EXPECT_TRUE(WaitFor([&] {
    partial = c->Search("אורה", 0, 10, false, 8);
    return !partial.Results.empty();
  })) << partial.Error.value_or("");
  EXPECT_TRUE(partial.Ready);
  // Of the 250 matching lines, the last 50 lie at positions 20,007 to 24,907 and are not committed
  // yet, so none of them may appear.
  for (const auto& hit : partial.Results) EXPECT_LT(hit.LineId, kFirstLine + 20000);

  first_commit.Open();
  ASSERT_TRUE(WaitFor([&] { return Settled(*c); })) << log_.All();
  // Returns because a ready and idle index is a terminal status; a progress stream that missed the
  // end of the build would block here.
  progress.join();

  const FtsIndexStatus done = c->Snapshot();
  EXPECT_EQ(done.Percentage, 100);
  EXPECT_EQ(done.ProcessedChunks, done.TotalChunks);
  EXPECT_FALSE(done.IsMerging);
  EXPECT_EQ(done.MergePassesDone, 2);
  EXPECT_EQ(done.MergePassesExpected, 2);
  EXPECT_TRUE(fs::exists(Folder() / SeforimDbFtsIndexer::kVersionStamp));
  EXPECT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u);

  // The stream began with the running build and ended with the settled index, in order of progress.
  ASSERT_GE(streamed.size(), 2u);
  EXPECT_TRUE(streamed.front().IsIndexing);
  EXPECT_TRUE(streamed.back().IsReady);
  EXPECT_FALSE(streamed.back().IsIndexing);
  // Progress must never step back, not even when the merge passes follow the line counting.
  for (std::size_t i = 1; i < streamed.size(); ++i) EXPECT_GE(streamed[i].Percentage, streamed[i - 1].Percentage);

  EXPECT_TRUE(log_.Has("FTS index building: no index yet"));
  EXPECT_TRUE(log_.Has("FTS build starting — index=" + Folder().string()));
  EXPECT_TRUE(log_.Has("% — 5,000/25,002 lines, 00:00:")) << log_.All();
  EXPECT_TRUE(log_.Has("FTS merge pass 2/2 — "));
  EXPECT_TRUE(log_.Has("FTS build complete — " + Folder().string()));
  EXPECT_EQ(c->DescribeResidentState(), "engine=created sessions=0");
  EXPECT_FALSE(c->IsBusy());
  // The first call has an engine's resources to release and says so; the second finds nothing left
  // and returns false.
  EXPECT_TRUE(c->ReleaseIdleResources());
  EXPECT_FALSE(c->ReleaseIdleResources());
}

TEST_F(FtsIndexCoordinatorTest, OneShotSearchesCapTheirHitsAndAnswerBlankQueries) {
  auto c = Served();
  // The cap cuts the hits to three but not the snippet texts, which were made for the whole first
  // batch. The first hit is the first line of the first book, although the second book's lines
  // have lower ids.
  const auto capped = c->Search("מים", 3, 10, false, 8);
  EXPECT_TRUE(capped.Ready);
  EXPECT_FALSE(capped.Error);
  ASSERT_EQ(capped.Results.size(), 3u);
  EXPECT_EQ(capped.Results[0].LineId, kFirstLine);
  EXPECT_EQ(capped.Results[0].BookId, kBook);
  // The first batch's texts stay: the snippet budget of the first hundred hits.
  EXPECT_EQ(capped.SnippetTexts.size(), static_cast<std::size_t>(SeforimDbFtsSearcher::kSnippetBudget));
  EXPECT_EQ(capped.Terms, std::vector<std::string>{"מים"});

  const auto all = c->Search("אורה", 0, 10, false, 8);
  ASSERT_EQ(all.Results.size(), kLines / 100u);
  EXPECT_EQ(all.Results[0].LineId, kFirstLine + 7);

  // A blank query is an answered search with no hits, not an error and not the not-ready form that
  // a client would take for a missing index.
  for (const char* blank : {"", "   "}) {
    const auto r = c->Search(blank, 0, 10, false, 8);
    EXPECT_TRUE(r.Ready);
    EXPECT_TRUE(r.Results.empty());
    EXPECT_FALSE(r.Error);
  }
  const auto texts = c->SnippetTexts({kFirstLine + 7}, {});
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, ContentOf(7));
  EXPECT_TRUE(c->SnippetTexts({}, {}).empty());
  EXPECT_FALSE(c->IsBusy());
}

TEST_F(FtsIndexCoordinatorTest, WithoutADatabaseNothingIsReadyAndNothingIsBuilt) {
  // Covers both ways to have no database: no path configured, and a path with no file behind it.
  // The two must look the same to clients.
  for (const std::string& db : {std::string(), (dir_.path() / "missing.db").string()}) {
    Coordinator c(db, Folder(), false, log_.Callback(), nullptr, QuickOptions(dir_.path()));
    c.EnsureIndexing();
    std::vector<FtsIndexStatus> statuses;
    // A missing database is a terminal status, so the stream sends it once and returns by itself,
    // without a stop token.
    c.StreamIndexingProgress([&](const FtsIndexStatus& s) { statuses.push_back(s); }, {});
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].DbMissing);
    EXPECT_FALSE(statuses[0].IsIndexing);
    EXPECT_FALSE(c.Search("מים", 0, 10, false, 8).Ready);
    // Not answered differs from answered with no lines: it tells the caller that the index has
    // ruled nothing out.
    EXPECT_FALSE(c.LinesSearch("מים", {{kBook, 0, 10}}).Answered);
    EXPECT_TRUE(c.SnippetTexts({kFirstLine}, {}).empty());
    // Even when nothing can be searched, the stream closes with a last chunk, so a client is not
    // left waiting for one.
    const auto chunks = Stream(c, "מים");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_FALSE(chunks[0].Ready);
    EXPECT_TRUE(chunks[0].Done);
    EXPECT_FALSE(c.IsBusy());
    EXPECT_FALSE(fs::exists(Folder()));
  }
}

TEST_F(FtsIndexCoordinatorTest, StreamsGrowingBatchesWithTermsNumberedAcrossChunks) {
  auto c = Served();
  const auto chunks = Stream(*c, "מים");
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().Stage, "validate");
  EXPECT_FALSE(chunks.front().Restarted);
  EXPECT_TRUE(chunks.back().Done);
  EXPECT_FALSE(chunks.back().Error);
  EXPECT_TRUE(chunks.back().Results.empty());

  std::vector<std::size_t> sizes;
  std::size_t terms_sent = 0;
  std::size_t texts = 0;
  bool first_batch = true;
  for (const auto& chunk : chunks) {
    EXPECT_TRUE(chunk.Ready);
    // Added before the marks below are checked, because a chunk may refer to terms that it
    // introduces itself.
    terms_sent += chunk.NewTerms.size();
    if (chunk.Results.empty()) {
      EXPECT_TRUE(chunk.NewTerms.empty());
      continue;
    }
    sizes.push_back(chunk.Results.size());
    // Only the first hundred hits of a search from the start carry texts.
    EXPECT_EQ(chunk.SnippetTexts.size(), first_batch ? 100u : 0u);
    texts += chunk.SnippetTexts.size();
    first_batch = false;
    for (const auto& hit : chunk.Results) {
      // Marks come in groups of three whose third number, at index 2, 5, 8 and so on, is a term
      // number. It counts across the whole stream, so it must be below the number of terms sent up
      // to and including this chunk.
      ASSERT_EQ(hit.SnippetMarks.size() % 3, 0u);
      for (std::size_t i = 2; i < hit.SnippetMarks.size(); i += 3) {
        EXPECT_LT(static_cast<std::size_t>(hit.SnippetMarks[i]), terms_sent);
      }
    }
  }
  // The one query term is announced once, although many chunks refer to it.
  EXPECT_EQ(terms_sent, 1u);
  EXPECT_EQ(texts, static_cast<std::size_t>(SeforimDbFtsSearcher::kSnippetBudget));
  std::vector<std::size_t> expected;
  std::size_t left = kLines + 2;
  for (std::int32_t n = 0; left > 0; ++n) {
    // Each batch is as large as its number allows, and the last one takes what is left. Together
    // the sizes must use up exactly the 25,002 matching lines.
    const std::size_t size = std::min<std::size_t>(left, SeforimDbFtsSearcher::BatchSizeFor(n));
    expected.push_back(size);
    left -= size;
  }
  EXPECT_EQ(sizes, expected);
  // Fixed values, because the list above comes from the searcher's own size function and would
  // follow any change to it: batch 16, counted from zero, has 512 hits and batch 18 has 2,048.
  EXPECT_EQ(expected[16], 512u);
  EXPECT_EQ(expected[18], 2048u);

  // Library order: book 10 then book 11.
  const auto ids = HitIds(chunks);
  ASSERT_EQ(ids.size(), kLines + 2u);
  EXPECT_EQ(ids.front(), kFirstLine);
  EXPECT_EQ(ids[kLines - 1], kFirstLine + kLines - 1);
  EXPECT_EQ(ids.back(), 2);

  const auto blank = Stream(*c, "  ");
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_TRUE(blank[0].Done);
  EXPECT_TRUE(blank[0].Ready);
  EXPECT_FALSE(c->IsBusy());
}

TEST_F(FtsIndexCoordinatorTest, StreamsResumeAfterALineOrRestartWhenTheLineIsUnknown) {
  auto c = Served();
  const auto all = HitIds(Stream(*c, "אורה"));
  ASSERT_EQ(all.size(), kLines / 100u);
  struct Case {
    std::int32_t resume_after;
    bool restarted;
    std::vector<std::int32_t> expected;
  };
  // Hits lie at positions 7, 107, 207 and so on. Resuming after the hundredth hit leaves 150 of
  // 250; resuming after position 150, which is no hit, skips two and goes on at 207. An unknown
  // line gives all hits with the restarted mark, while 0 asks for no resume and must not set that
  // mark.
  const std::vector<Case> cases = {
      {all[99], false, std::vector<std::int32_t>(all.begin() + 100, all.end())},
      // A line that is no hit resumes after its position too.
      {kFirstLine + 150, false, std::vector<std::int32_t>(all.begin() + 2, all.end())},
      {99999999, true, all},
      {0, false, all},
  };
  for (const auto& k : cases) {
    const auto chunks = Stream(*c, "אורה", k.resume_after);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].Stage, "validate") << k.resume_after;
    EXPECT_EQ(chunks[0].Restarted, k.restarted) << k.resume_after;
    EXPECT_EQ(HitIds(chunks), k.expected) << k.resume_after;
    EXPECT_TRUE(chunks.back().Done);
  }
}

TEST_F(FtsIndexCoordinatorTest, ANewerStreamSupersedesTheOlderOne) {
  auto c = Served();
  Latch first_batch;
  std::vector<FtsStreamChunk> older;
  std::thread first([&] {
    c->StreamSearch(
        "מים", 10, false, 8,
        [&](const FtsStreamChunk& chunk) {
          older.push_back(chunk);
          // Holds the older stream inside its own send at its first batch with hits. Once the
          // latch is open, later chunks would pass through it.
          if (!chunk.Results.empty() && older.size() < 100) first_batch.Arrive();
        },
        {}, 0);
  });
  ASSERT_TRUE(first_batch.WaitArrived());
  EXPECT_TRUE(c->IsBusy());
  EXPECT_EQ(c->DescribeResidentState(), "engine=created sessions=1");
  EXPECT_FALSE(c->ReleaseIdleResources());

  // Runs to its end while the older stream is still blocked, which shows that a new search does
  // not wait for the one it replaces to unwind.
  const auto newer = Stream(*c, "אורה");
  first_batch.Open();
  first.join();
  ASSERT_FALSE(newer.empty());
  EXPECT_TRUE(newer.back().Done);
  EXPECT_EQ(HitIds(newer).size(), kLines / 100u);
  // The older stream stopped after the chunk it was sending, without a last chunk.
  for (const auto& chunk : older) EXPECT_FALSE(chunk.Done);
  EXPECT_LT(HitIds(older).size(), kLines + 2u);
  EXPECT_EQ(c->DescribeResidentState(), "engine=created sessions=0");
  EXPECT_FALSE(c->IsBusy());

  // The caller's own token ends a stream the same way.
  std::stop_source caller;
  std::vector<FtsStreamChunk> cancelled;
  c->StreamSearch(
      "מים", 10, false, 8,
      [&](const FtsStreamChunk& chunk) {
        cancelled.push_back(chunk);
        // Stopping during the first batch with hits must end the stream before another is sent, so
        // exactly that batch's 256 hits arrive.
        if (!chunk.Results.empty()) caller.request_stop();
      },
      caller.get_token(), 0);
  EXPECT_EQ(HitIds(cancelled).size(), 256u);
  EXPECT_FALSE(cancelled.back().Done);

  // A reader that went away ends it quietly as well.
  int sent = 0;
  c->StreamSearch(
      "מים", 10, false, 8,
      [&](const FtsStreamChunk&) {
        // Thrown on the second chunk, the count must stay at 2: no further send is tried, and the
        // loss of the reader is not logged as a failed search.
        if (++sent == 2) throw base::StreamClosed("gone");
      },
      {}, 0);
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(log_.Has("FTS streaming search failed"));
}

TEST_F(FtsIndexCoordinatorTest, AResetEndsTheStreamDeletesTheIndexAndRebuildsIt) {
  auto c = Building(QuickOptions(dir_.path()));
  c->EnsureIndexing();
  ASSERT_TRUE(WaitFor([&] { return Settled(*c); })) << log_.All();
  // A foreign file in the index folder shows whether the reset deletes the whole folder or merely
  // builds over the old index.
  fs::path leftover = Folder() / "leftover.txt";
  { std::ofstream(leftover) << "x"; }

  Latch streaming;
  std::vector<FtsStreamChunk> chunks;
  std::thread stream([&] {
    c->StreamSearch(
        "מים", 10, false, 8,
        [&](const FtsStreamChunk& chunk) {
          chunks.push_back(chunk);
          if (!chunk.Results.empty() && chunks.size() < 100) streaming.Arrive();
        },
        {}, 0);
  });
  ASSERT_TRUE(streaming.WaitArrived());
  c->ResetIndex("reset requested");
  // The first reset is still pending, since it waits for the held stream's session to close, so
  // this one must be refused and not queued.
  c->ResetIndex("reset requested");
  EXPECT_TRUE(log_.Has("FTS reset already in progress — ignoring the duplicate request"));
  // Taken right after the call returns: the status must already show an unready index being
  // rebuilt from 0, before the folder is deleted, so that no client is told the old index still
  // stands.
  const FtsIndexStatus resetting = c->Snapshot();
  EXPECT_FALSE(resetting.IsReady);
  EXPECT_TRUE(resetting.IsIndexing);
  EXPECT_EQ(resetting.Percentage, 0);
  // The stream is still inside its send: the reset deletes the folder without it after its wait.
  ASSERT_TRUE(WaitFor([&] { return log_.Has("search session(s) still unwinding"); }));
  streaming.Open();
  stream.join();
  for (const auto& chunk : chunks) EXPECT_FALSE(chunk.Done);

  // The count of two covers the first build and the rebuild, so an index that merely looks settled
  // is not taken for the rebuilt one.
  ASSERT_TRUE(WaitFor([&] { return Settled(*c) && log_.Count("FTS build complete") == 2; })) << log_.All();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(log_.Has("FTS index reset — rebuilding from scratch"));
  const auto status = c->Snapshot();
  ASSERT_TRUE(status.BuildReason);
  EXPECT_EQ(status.BuildReason->Reason, "reset requested");
  EXPECT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u);
}

TEST_F(FtsIndexCoordinatorTest, AResetDuringABuildDiscardsTheOldBuildsEnd) {
  Latch held_build;
  std::atomic<int> steps{0};
  auto options = QuickOptions(dir_.path());
  options.build_step = [&](std::string_view step) {
    // Counts across builds, so the first progress step of the first build is held and the rebuild
    // after the reset runs freely.
    if (step == "progress" && steps.fetch_add(1) == 0) held_build.Arrive();
  };
  auto c = Building(options);
  c->EnsureIndexing();
  ASSERT_TRUE(held_build.WaitArrived());
  // Returns although the old build is still stuck in its step; the reset's job waits for that
  // build to unwind before the rebuild takes its place.
  c->ResetIndex("reset requested");
  held_build.Open();
  // The cancelled build unwinds; the rebuild that replaced it is the only one that ends the indexing.
  ASSERT_TRUE(WaitFor([&] { return Settled(*c); })) << log_.All();
  EXPECT_TRUE(log_.Has("FTS build cancelled (reset)"));
  // Both builds ran, but the cancelled one must not report completion or leave its state behind:
  // one completion is logged, and the reason is the reset's.
  EXPECT_EQ(log_.Count("FTS build complete"), 1);
  EXPECT_EQ(c->Snapshot().BuildReason->Reason, "reset requested");
  EXPECT_FALSE(c->Snapshot().Failed);
}

TEST_F(FtsIndexCoordinatorTest, AHeldWriteLockIsRetriedOnTheTimerWithoutAnyRequest) {
  // Takes the lock before the coordinator exists, so its first build meets it. With a pause of 1
  // ms between the indexer's retries, the build gives up quickly and leaves the rest to the retry
  // timer.
  auto lock = std::make_unique<search::IndexWriteLock>(Folder());
  auto c = Building(QuickOptions(dir_.path()));
  c->EnsureIndexing();
  ASSERT_TRUE(WaitFor([&] { return log_.Has("FTS index write-lock still held after retries — will resume later"); }));
  EXPECT_EQ(log_.LevelOf("write-lock still held"), FtsIndexLogLevel::Warning);
  ASSERT_TRUE(WaitFor([&] { return !c->Snapshot().IsIndexing; }));
  // A held lock is a wait, not a failure, so clients see neither a running build nor a failed one.
  EXPECT_FALSE(c->Snapshot().Failed);
  lock.reset();
  // Nothing asks the coordinator again: the timer resumes the build.
  ASSERT_TRUE(WaitFor([&] { return Settled(*c); })) << log_.All();
  EXPECT_TRUE(fs::exists(Folder() / SeforimDbFtsIndexer::kVersionStamp));
}

TEST_F(FtsIndexCoordinatorTest, AFailedBuildIsReportedAndResumedFromItsLastCommit) {
  std::atomic<int> segments{0};
  auto options = QuickOptions(dir_.path());
  options.build_step = [&](std::string_view step) {
    // Throwing from the step fails the build on its own thread, just after its first commit, so
    // there is a partial index to resume from. The counter lets the second attempt through.
    if (step == "segment" && segments.fetch_add(1) == 0) throw std::runtime_error("disk trouble");
  };
  auto c = Building(options);
  c->EnsureIndexing();
  ASSERT_TRUE(WaitFor([&] { return log_.Has("FTS index build failed"); }));
  // The first commit stays searchable, and the client is told the build failed.
  ASSERT_TRUE(WaitFor([&] { return Settled(*c) || c->Snapshot().Failed; }));
  // Settled alone would already hold for the partial index after the failure; the completion line
  // proves that the resumed build ended.
  ASSERT_TRUE(WaitFor([&] { return Settled(*c) && log_.Has("FTS build complete"); })) << log_.All();
  EXPECT_EQ(log_.Count("FTS build starting"), 2);
  EXPECT_TRUE(log_.Has("FTS index building: resuming an interrupted build"));
  EXPECT_FALSE(c->Snapshot().Failed);
  EXPECT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u);
}

TEST_F(FtsIndexCoordinatorTest, AFailedBuildWhileThePartialIndexIsServedSaysFailedUntilItsRetry) {
  std::atomic<int> segments{0};
  auto options = QuickOptions(dir_.path());
  options.retry_delay = 60s;  // the timed resume stays out of the way
  options.build_step = [&](std::string_view step) {
    if (step == "segment" && segments.fetch_add(1) == 0) throw std::runtime_error("disk trouble");
  };
  auto c = Building(options);
  c->EnsureIndexing();
  ASSERT_TRUE(WaitFor([&] { return !c->Snapshot().IsIndexing && log_.Has("FTS index build failed"); }));
  // Status queries and searches do not spend the retries: only the timer resumes a failed build.
  for (int i = 0; i < 3; ++i) c->EnsureIndexing();
  // A failed build does not close the index: what its first commit wrote is still searched, and
  // the status reports failed and ready together.
  EXPECT_TRUE(c->Search("אורה", 0, 10, false, 8).Ready);
  const FtsIndexStatus s = c->Snapshot();
  EXPECT_TRUE(s.Failed);
  EXPECT_TRUE(s.IsReady);
  EXPECT_FALSE(s.IsIndexing);
  EXPECT_EQ(log_.Count("FTS build starting"), 1);

  // With a retry pending the progress stream waits on; here a reset ends the wait with a rebuild.
  std::mutex mu;
  std::vector<FtsIndexStatus> statuses;
  std::thread progress([&] {
    c->StreamIndexingProgress(
        [&](const FtsIndexStatus& st) {
          std::lock_guard lock(mu);
          statuses.push_back(st);
        },
        {});
  });
  // Waits for the first status before the reset, so that the stream is sure to open with the
  // failed one. The lock is needed because the progress thread is still adding to the list.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return !statuses.empty();
  }));
  c->ResetIndex("reset requested");
  progress.join();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_TRUE(statuses.front().Failed);
  EXPECT_TRUE(statuses.back().IsReady);
  EXPECT_FALSE(statuses.back().IsIndexing);
  EXPECT_FALSE(statuses.back().Failed);
}

TEST_F(FtsIndexCoordinatorTest, RepeatedFailuresStopAfterTheBound) {
  auto options = QuickOptions(dir_.path());
  options.retry_delay = 20ms;
  options.build_step = [](std::string_view step) {
    // Fails each attempt at its first progress step, before the first commit, so no partial index
    // exists and the final status is failed without being ready.
    if (step == "progress") throw std::runtime_error("disk trouble");
  };
  auto c = Building(options);
  c->EnsureIndexing();
  ASSERT_TRUE(WaitFor([&] { return log_.Has("times in a row"); })) << log_.All();
  // Ten retry delays long, which gives a retry beyond the bound time to show up in the count
  // below.
  std::this_thread::sleep_for(200ms);
  c->EnsureIndexing();
  EXPECT_EQ(log_.Count("FTS build starting"), options.max_failed_builds);
  EXPECT_TRUE(c->Snapshot().Failed);
  EXPECT_FALSE(c->Snapshot().IsIndexing);
  // The progress stream ends on the failed status.
  std::vector<FtsIndexStatus> statuses;
  // No retry is pending any more, so the failed status is terminal and the stream returns after
  // sending it once.
  c->StreamIndexingProgress([&](const FtsIndexStatus& status) { statuses.push_back(status); }, {});
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].Failed);
  // A reset starts over.
  c->ResetIndex("reset requested");
  ASSERT_TRUE(WaitFor([&] { return log_.Count("FTS build starting") == options.max_failed_builds + 1; }));
}

TEST_F(FtsIndexCoordinatorTest, WaitsForABusyDatabase) {
  std::atomic<int> asked{0};
  std::atomic<bool> quiet{false};
  auto options = QuickOptions(dir_.path());
  options.is_ready_to_index = [&](const std::string&, std::string& reason) {
    ++asked;
    // A fixed reason, so that the tests below can check that the same wait is logged once and not
    // on each look.
    reason = "the file was written 2 s ago";
    return quiet.load();
  };

  {
    // A completed index is served unverified at once, and nothing is retried.
    fs::copy(SuiteIndex(), Folder(), fs::copy_options::recursive);
    auto c = Building(options);
    for (int i = 0; i < 3; ++i) c->EnsureIndexing();
    EXPECT_TRUE(Settled(*c));
    EXPECT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u);
    std::this_thread::sleep_for(300ms);
    // Three calls and three retry delays later, the database was asked about once: the first
    // decision to serve the index stands, and no timer was armed.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(log_.Count("FTS: waiting for the seforim DB — the file was written 2 s ago"), 1);
    EXPECT_FALSE(c->Snapshot().BuildReason);
  }

  // Without an index the timer looks again until the database is quiet.
  fs::remove_all(Folder());
  asked = 0;
  auto c = Building(options);
  c->EnsureIndexing();
  // One question comes from the call above, the others from the retry timer alone.
  ASSERT_TRUE(WaitFor([&] { return asked.load() >= 3; }));
  EXPECT_FALSE(c->Snapshot().IsReady);
  EXPECT_FALSE(c->Snapshot().IsIndexing);
  EXPECT_EQ(c->Snapshot().WaitReason, "the file was written 2 s ago");  // the status says why nothing is built
  EXPECT_EQ(log_.Count("FTS: waiting for the seforim DB — "), 2);  // one per coordinator
  // Nothing else asks for a build from here on; the next look by the timer finds the database
  // ready and starts it.
  quiet = true;
  ASSERT_TRUE(WaitFor([&] { return Settled(*c); })) << log_.All();
  EXPECT_EQ(c->Snapshot().BuildReason->Reason, "no index yet");
  EXPECT_FALSE(c->Snapshot().WaitReason);
}

// Cuts a file to the given fraction of its length; a negative fraction overwrites its second quarter instead
// (damage inside pages, which only reading them shows).
void CutTo(const fs::path& file, double fraction) {
  const auto size = fs::file_size(file);
  // A fraction of 0 leaves an empty file and 0.5 the first half, so both show in the file's
  // length.
  if (fraction >= 0) return fs::resize_file(file, static_cast<std::uintmax_t>(static_cast<double>(size) * fraction));
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  // Keeps the length unchanged: a file of 4,096 bytes has bytes 1,024 to 2,047 overwritten, and
  // its start stays intact, so a look at the size or the header finds nothing wrong.
  out.seekp(static_cast<std::streamoff>(size / 4));
  for (std::uintmax_t i = size / 4; i < size / 2; ++i) out.put(static_cast<char>(0xA5 ^ i));
}

TEST_F(FtsIndexCoordinatorTest, ADamagedIndexIsRebuiltFromScratchAndAnswersExactlyAgain) {
  const struct {
    const char* file;
    double fraction;
    bool while_running;  // damaged under a running service (its engine released, as the idle trimmer does)
  } cases[] = {
      {"lines.fts5.db", 0, false}, {"lines.fts5.db", 0.5, false}, {"terms.db", 0, false},
      {"terms.db", 0.5, false},    {"lines.fts5.db", 0.5, true},  {"lines.fts5.db", -1, true},
  };
  // The sound index passes every look.
  EXPECT_EQ(SeforimDbFtsIndexer(SuiteIndex(), SuiteDb().string()).FindDamage(true), std::nullopt);
  for (const auto& k : cases) {
    const std::string name = std::string(k.file) + " cut to " + std::to_string(k.fraction) +
                             (k.while_running ? " while running" : " while stopped");
    // Starts each case from a sound copy. The previous coordinator went out of scope at the end of
    // its round, so nothing is using the folder.
    fs::remove_all(Folder());
    fs::copy(SuiteIndex(), Folder(), fs::copy_options::recursive);
    LogSink log;
    auto c = std::make_unique<Coordinator>(SuiteDb().string(), Folder(), false, log.Callback(), nullptr,
                                           QuickOptions(dir_.path()));
    if (k.while_running) {
      c->EnsureIndexing();
      ASSERT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u) << name;
      // Releasing the engine first makes the next search open the damaged files afresh instead of
      // answering from what it already holds.
      ASSERT_TRUE(c->ReleaseIdleResources());
    }
    CutTo(Folder() / k.file, k.fraction);
    // Damage found at the start decision or by the first search: never a failed search, never a silent empty one.
    c->EnsureIndexing();
    const auto first = c->Search("אורה", 0, 10, false, 8);
    EXPECT_FALSE(first.Error) << name << ": " << first.Error.value_or("");
    // Two answers are allowed: not ready, or the full 250 hits. A ready answer with fewer hits
    // would hide the damage from the user.
    EXPECT_TRUE(!first.Ready || first.Results.size() == kLines / 100u) << name;
    // The build reason is required as well, since it is set when a build starts: without it, the
    // damaged index could pass as settled before the rebuild has begun.
    ASSERT_TRUE(WaitFor([&] { return Settled(*c) && c->Snapshot().BuildReason; })) << name << "\n" << log.All();
    EXPECT_TRUE(c->Snapshot().BuildReason->Reason.starts_with("index damaged (")) << c->Snapshot().BuildReason->Reason;
    EXPECT_EQ(log.Count("FTS index is damaged"), 1) << name << "\n" << log.All();
    EXPECT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u) << name;
  }
}

TEST_F(FtsIndexCoordinatorTest, AnIndexFolderDeletedUnderTheServiceIsRebuilt) {
  fs::copy(SuiteIndex(), Folder(), fs::copy_options::recursive);
  auto c = Building(QuickOptions(dir_.path()));
  c->EnsureIndexing();
  // Checked without waiting: a complete index is accepted within the call itself, with no
  // background build.
  ASSERT_TRUE(Settled(*c)) << log_.All();
  ASSERT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u);

  // The engine has just been used, so the next search must notice by itself that the files behind
  // it are gone.
  fs::remove_all(Folder());
  const auto meanwhile = c->Search("אורה", 0, 10, false, 8);
  EXPECT_FALSE(meanwhile.Ready);  // the not-ready form, not an empty list of hits
  ASSERT_TRUE(WaitFor([&] { return Settled(*c); })) << log_.All();
  EXPECT_EQ(c->Snapshot().BuildReason->Reason, "index damaged (the index files are missing)");
  EXPECT_EQ(log_.Count("FTS index is damaged (the index files are missing)"), 1);
  EXPECT_EQ(c->Search("אורה", 0, 10, false, 8).Results.size(), kLines / 100u);
  EXPECT_EQ(HitIds(Stream(*c, "אורה")).size(), kLines / 100u);
}

TEST_F(FtsIndexCoordinatorTest, AnExternalFolderIsServedButNeverBuiltOrReset) {
  // The folder exists but holds no index. An ordinary coordinator would build one here; an
  // external one must leave the folder exactly as it is.
  fs::create_directories(Folder());
  { std::ofstream(Folder() / "keep.txt") << "x"; }
  Coordinator empty(SuiteDb().string(), Folder(), true, log_.Callback(), nullptr, QuickOptions(dir_.path()));
  empty.EnsureIndexing();
  empty.ResetIndex("reset requested");
  EXPECT_FALSE(empty.Snapshot().IsReady);
  EXPECT_FALSE(empty.Snapshot().IsIndexing);
  EXPECT_FALSE(empty.Search("מים", 0, 10, false, 8).Ready);
  EXPECT_FALSE(empty.RebuildIfDbChanged());
  EXPECT_TRUE(fs::exists(Folder() / "keep.txt"));
  EXPECT_FALSE(fs::exists(Folder() / "lines.fts5.db"));

  auto served = Served();
  served->EnsureIndexing();
  // This points at the suite's shared index, so a reset that got through would destroy it for the
  // other tests.
  served->ResetIndex("reset requested");
  EXPECT_TRUE(Settled(*served));
  EXPECT_TRUE(fs::exists(SuiteIndex() / SeforimDbFtsIndexer::kVersionStamp));
  EXPECT_FALSE(log_.Has("FTS index reset"));
}

TEST_F(FtsIndexCoordinatorTest, RebuildsWhenTheDatabaseChangedUnderneath) {
  const fs::path db = dir_.path() / "seforim.db";
  // The test changes its database, so it works on a copy; altering the shared one would make the
  // suite's index stale.
  fs::copy_file(SuiteDb(), db);
  Coordinator c(db.string(), Folder(), false, log_.Callback(), nullptr, QuickOptions(dir_.path()));
  c.EnsureIndexing();
  ASSERT_TRUE(WaitFor([&] { return Settled(c); })) << log_.All();
  EXPECT_FALSE(c.RebuildIfDbChanged());
  // Searched before the change, so that an engine of the old index is kept when the rebuild starts.
  EXPECT_TRUE(c.Search("חדשים", 0, 10, false, 8).Results.empty());
  EXPECT_EQ(c.Search("מים", 1, 10, false, 8).Results.size(), 1u);

  // A new last line: the database's fingerprint follows its highest line id.
  Exec(db, "INSERT INTO line (id, bookId, lineIndex) VALUES (900000, 11, 2)");
  Exec(db, "INSERT INTO line_content (id, content) VALUES (900000, 'מים חדשים')");
  // A single call must both detect the change and start the rebuild, and say so by returning true.
  ASSERT_TRUE(c.RebuildIfDbChanged()) << log_.All();
  ASSERT_TRUE(WaitFor([&] { return Settled(c) && log_.Count("FTS build complete") == 2; })) << log_.All();
  ASSERT_TRUE(c.Snapshot().BuildReason);
  EXPECT_THAT(c.Snapshot().BuildReason->Reason, ::testing::StartsWith("changed while running: "));
  EXPECT_EQ(c.Search("חדשים", 0, 10, false, 8).Results.size(), 1u);
  // The rebuilt index has taken on the changed database's fingerprint; otherwise each check would
  // start another rebuild.
  EXPECT_FALSE(c.RebuildIfDbChanged());
}

// The substring search's source of candidates, as the service wires it.
class CoordinatorLines : public library::FtsLinesSearchSource {
 public:
  explicit CoordinatorLines(Coordinator& c) : c_(c) {}
  schema::FtsLinesSearchResult LinesSearch(const std::string& query,
                                           const std::vector<schema::FtsLineRange>& ranges) override {
    return c_.LinesSearch(query, ranges);
  }

 private:
  // Held by reference, so the coordinator must outlive this adapter.
  Coordinator& c_;
};

TEST_F(FtsIndexCoordinatorTest, LineRangeCandidatesAgreeWithTheScan) {
  auto c = Served();
  // The first two ranges overlap at positions 500 to 999, so a line there falls into both, and the
  // third reaches past the end of a book that has two lines.
  const std::vector<schema::FtsLineRange> ranges = {{kBook, 0, 999}, {kBook, 500, 1499}, {kSecondBook, 0, 5}};
  const auto candidates = c->LinesSearch("ורה", ranges);
  ASSERT_TRUE(candidates.Answered);
  ASSERT_EQ(candidates.LineIds.size(), candidates.BookIds.size());
  ASSERT_EQ(candidates.LineIds.size(), candidates.LineIndexes.size());
  std::set<std::int32_t> expected;
  // Matching lines lie at positions 7, 107 and on to 1,407, which is 15 in all. The index may
  // return more candidates than that, but it must not miss one of these; std::includes also needs
  // both lists in ascending order.
  for (int i = 7; i < 1500; i += 100) expected.insert(kFirstLine + i);
  EXPECT_TRUE(std::includes(candidates.LineIds.begin(), candidates.LineIds.end(), expected.begin(), expected.end()))
      << ::testing::PrintToString(candidates.LineIds);
  for (std::size_t i = 0; i < candidates.LineIds.size(); ++i) {
    EXPECT_EQ(candidates.BookIds[i], kBook);
    EXPECT_LE(candidates.LineIndexes[i], 1499);
  }
  EXPECT_FALSE(c->LinesSearch("  ", ranges).Answered);

  library::SeforimDbQueries queries(SuiteDb().string());
  CoordinatorLines lines(*c);
  // The three queries are the inner part of a word, a word that also begins a longer one, and a
  // piece that runs across a space and occurs only in the second book's last line.
  for (const std::string query : {"ורה", "אור", "מים ע"}) {
    const auto from_index = library::SeforimDbLineSubstringSearch::Search(&lines, queries, query, ranges, 0);
    // Without a source of candidates the search scans the lines itself, which gives the reference
    // that the index-backed result must equal in lines and counts.
    const auto scanned = library::SeforimDbLineSubstringSearch::Search(nullptr, queries, query, ranges, 0);
    ASSERT_EQ(from_index.size(), scanned.size()) << query;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
      EXPECT_EQ(from_index[i].LineId, scanned[i].LineId) << query;
      EXPECT_EQ(from_index[i].Count, scanned[i].Count) << query;
    }
    // Guards the comparison: two empty lists would agree without proving anything.
    EXPECT_FALSE(scanned.empty()) << query;
  }
}

TEST_F(FtsIndexCoordinatorTest, RelatedFormsWidenTheQueryOnlyWithTheExpansionDatabase) {
  const fs::path expansion = dir_.path() / SeforimDbFtsRelatedFormExpander::kArtifactRelativePath;
  fs::create_directories(expansion.parent_path());
  Exec(expansion, "CREATE TABLE fold(surface TEXT, lemma TEXT, weight REAL)");
  Exec(expansion, "CREATE TABLE exp(lemma TEXT, form TEXT, channel TEXT, source TEXT, rank INTEGER)");
  // The row has no lemma, yet the form listed under the word itself must still be found through
  // it.
  Exec(expansion, "INSERT INTO fold VALUES ('אור', NULL, NULL)");
  Exec(expansion, "INSERT INTO exp VALUES ('אור', 'אורה', 'infl', NULL, 1)");

  auto expanded = Served(std::make_shared<SeforimDbFtsRelatedFormExpander>(expansion));
  // The plus sign asks for related forms: 250 lines with the word and 250 others with its listed
  // form make 500.
  EXPECT_EQ(expanded->Search("+אור", 0, 10, false, 8).Results.size(), 2 * kLines / 100u);
  const auto chunks = Stream(*expanded, "+אור");
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].Stage, "rewrite");
  EXPECT_EQ(chunks[1].Stage, "validate");
  EXPECT_EQ(HitIds(chunks).size(), 2 * kLines / 100u);

  // With no expansion database the same query still works and finds just the word itself, 250
  // lines. The rewrite stage is announced even so, so clients see the same order of stages either
  // way.
  auto plain = Served(std::make_shared<SeforimDbFtsRelatedFormExpander>(std::nullopt));
  EXPECT_EQ(plain->Search("+אור", 0, 10, false, 8).Results.size(), kLines / 100u);
  const auto unexpanded = Stream(*plain, "+אור");
  ASSERT_FALSE(unexpanded.empty());
  EXPECT_EQ(unexpanded[0].Stage, "rewrite");
  EXPECT_EQ(HitIds(unexpanded).size(), kLines / 100u);
}

}  // namespace
}  // namespace orv::fulltext
