/*
 * Runs the engine and the indexer on a real 30-line library and an index folder that share one
 * temporary directory. The folder tests plant hand-made files and stamps, call Prepare and check
 * both the plan it returns and what is left on disk. The build test then runs a true build and
 * queries it by line id, by word and by substring through the same engine. The remaining tests
 * cover a write lock that stays held and the span arithmetic, which needs no files.
 */
#include "core/fulltext/fts_engine_holder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <optional>

#include "core/fulltext/fts_batched_searcher.h"
#include "core/library/seforim_db_content_fingerprint.h"
#include "search/fts5_seforim_index.h"
#include "search/fts_log.h"
#include "search/index_write_lock.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::fulltext {
namespace {

namespace fs = std::filesystem;
constexpr std::int32_t kBook = 10;
constexpr std::int32_t kFirstLine = 500;  // line i has id kFirstLine + i

// One book of 30 lines; lines 1, 20 and 27 hold "ירושלים".
void WriteLibrary(const fs::path& path, const std::string& extra_word = "") {
  // The extra word goes into the 27 ordinary lines, so writing the same path again with another
  // word changes the content while the ids and the line count stay the same.
  testing::SeforimDbBuilder b(testing::SeforimDbVariant::Modern);
  b.AddCategory(1, "כללי", 0);
  b.AddBook(kBook, 1, "ספר", 0);
  for (int i = 0; i < 30; ++i) {
    b.AddLine(kFirstLine + i, kBook, i, (i == 1 || i == 20 || i == 27) ? "בעיר ירושלים" : "שורה רגילה " + extra_word);
  }
  b.Write(path);
}

// Creates the folder each time because Prepare may just have removed it. The stream is a
// temporary, so the text is flushed and the file closed before the function returns.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An SQLite file with the tables of a line index ("lines.fts5.db") or of a term dictionary ("terms.db").
void WriteIndexFile(const fs::path& path) {
  // The tables stay empty, which is enough for the checks on headers and table names. The path
  // must not hold these tables yet: CREATE TABLE would fail on a second call, so callers start
  // from a wiped folder or a new file name.
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql = path.filename() == "terms.db"
                        ? "CREATE TABLE term_index (term, lines)"
                        : "CREATE TABLE line_fts (t); CREATE TABLE line_position (position, line_id); "
                          "CREATE TABLE build_state (x)";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Gives each test its own library and an index path whose folder does not exist yet.
class FtsEngineHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search::FtsLog::SetFolder(dir_.path());
    WriteLibrary(db_);
  }
  // Computed anew on each call, so after WriteLibrary has rewritten the database it returns the
  // stamp of the new content.
  std::string Current() const {
    return library::SeforimDbContentFingerprint::Compute(db_.string(), SeforimDbFtsIndexer::kFormatVersion);
  }

  // Must stay above the two paths: members are initialized in declaration order and both are built
  // from it.
  testing::TempDir dir_;
  fs::path db_ = dir_ / "seforim.db";
  fs::path index_ = dir_ / "FtsIndex";
};

// Opening is lazy: IsOpen stays false until Index() is called, which returns an object although
// nothing has been built in the folder. Invalidate only closes the engine, while use after Dispose
// throws.
TEST_F(FtsEngineHolderTest, RequiredPathsAndDisposal) {
  EXPECT_THROW(SeforimDbFtsEngine("", db_.string()), std::invalid_argument);
  EXPECT_THROW(SeforimDbFtsEngine(index_, " "), std::invalid_argument);
  EXPECT_THROW(SeforimDbFtsIndexer(index_, ""), std::invalid_argument);
  SeforimDbFtsEngine engine(index_, db_.string());
  EXPECT_FALSE(engine.IsOpen());
  EXPECT_NE(engine.Index(), nullptr);
  EXPECT_TRUE(engine.IsOpen());
  engine.Invalidate();
  EXPECT_FALSE(engine.IsOpen());
  engine.Dispose();
  EXPECT_THROW(engine.Index(), std::logic_error);
}

// The steps share one folder and run in order, each starting from the files and stamps the step
// before left behind. Moving or removing one changes what the later ones test.
TEST_F(FtsEngineHolderTest, PrepareDecidesWhatTheFolderNeeds) {
  SeforimDbFtsIndexer indexer(index_, db_.string());
  // Nothing there yet.
  auto plan = indexer.Prepare();
  EXPECT_FALSE(plan.IsReady);
  EXPECT_FALSE(plan.Wiped);
  EXPECT_EQ(plan.Reason, "no index yet");

  // An older engine's files: wiped whatever else is there.
  WriteFile(index_ / "seg_0001.dat", "x");
  // The stamp matches the database, so only the old segment file can be the cause of the wipe.
  WriteFile(index_ / "fts.ver", Current());
  plan = indexer.Prepare();
  EXPECT_TRUE(plan.Wiped);
  EXPECT_EQ(plan.Reason, "an index from the old FtsLib engine was found");
  EXPECT_FALSE(fs::exists(index_));

  // An interrupted build of the same database resumes.
  WriteIndexFile(index_ / "lines.fts5.db");
  // With fts.src alone the build counts as started but not completed. The trailing newline must
  // not keep the stamp from matching.
  WriteFile(index_ / "fts.src", Current() + "\n");
  plan = indexer.Prepare();
  EXPECT_FALSE(plan.Wiped);
  EXPECT_EQ(plan.Reason, "resuming an interrupted build");
  EXPECT_TRUE(fs::exists(index_ / "lines.fts5.db"));

  // Complete and current: ready.
  WriteIndexFile(index_ / "terms.db");
  WriteFile(index_ / "fts.ver", Current());
  plan = indexer.Prepare();
  EXPECT_TRUE(plan.IsReady);
  EXPECT_FALSE(plan.Reason);
  EXPECT_FALSE(indexer.WhyIndexIsStale());

  // An older-format stamp on a complete index is accepted.
  WriteFile(index_ / "fts.ver", "legacy-stamp");
  plan = indexer.Prepare();
  EXPECT_TRUE(plan.IsReady);
  EXPECT_TRUE(plan.LegacyStampKept);
  EXPECT_FALSE(indexer.WhyIndexIsStale());

  // The database changed: the stamp differs, the folder goes, the reason says why.
  WriteFile(index_ / "fts.ver", Current());
  // The stamp just written was computed before this rewrite, so it describes the old content. It
  // also replaced the legacy stamp, which would have been accepted as it stands.
  WriteLibrary(db_, "נוסף");
  // Has to be read before Prepare, which deletes the folder and the stamp the reason depends on.
  const auto stale = indexer.WhyIndexIsStale();
  ASSERT_TRUE(stale);
  plan = indexer.Prepare();
  EXPECT_TRUE(plan.Wiped);
  EXPECT_FALSE(plan.IsReady);
  EXPECT_EQ(plan.Reason, stale);
  EXPECT_FALSE(fs::exists(index_));

  // Index files without any stamp are wiped.
  WriteIndexFile(index_ / "lines.fts5.db");
  plan = indexer.Prepare();
  EXPECT_TRUE(plan.Wiped);
  EXPECT_EQ(plan.Reason, "the existing index has no provenance stamp");

  // Damaged files are wiped whatever their stamps say: not a database, a table missing, the dictionary of a
  // complete index missing.
  const struct {
    std::function<void()> damage;
    const char* reason;
  } damaged[] = {
      {[&] { WriteFile(index_ / "lines.fts5.db", "x"); }, "index damaged (lines.fts5.db is truncated or not a database)"},
      {[&] {
         WriteIndexFile(index_ / "lines.fts5.db");
         WriteIndexFile(index_ / "terms.db");
         sqlite3* db = nullptr;
         // A failed ASSERT leaves only this lambda; the loop below would still go on to its own
         // checks.
         ASSERT_EQ(sqlite3_open((index_ / "terms.db").c_str(), &db), SQLITE_OK);
         sqlite3_exec(db, "DROP TABLE term_index", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "index damaged (terms.db: no table term_index)"},
      {[&] { WriteIndexFile(index_ / "lines.fts5.db"); }, "index damaged (terms.db is missing)"},
  };
  // Each case starts from an empty folder, and the stamp is written after the damage. As the stamp
  // is current, the damage alone explains the wipe. It also makes the last case a complete index
  // without its dictionary; with only fts.src the same files would be resumed, as shown above.
  for (const auto& d : damaged) {
    fs::remove_all(index_);
    d.damage();
    WriteFile(index_ / "fts.ver", Current());
    plan = indexer.Prepare();
    EXPECT_TRUE(plan.Wiped && plan.Damaged) << d.reason;
    EXPECT_EQ(plan.Reason, d.reason);
    EXPECT_FALSE(fs::exists(index_));
  }
}

TEST_F(FtsEngineHolderTest, BuildStampsPositionsAndSubstringCandidates) {
  SeforimDbFtsEngine engine(index_, db_.string());
  SeforimDbFtsIndexer indexer(index_, db_.string());
  std::int64_t total = -1;
  // Only the total callback is given; the build has to accept empty functions for all the others.
  ASSERT_TRUE(indexer.Build(&engine, nullptr, nullptr, nullptr, [&](std::int64_t t) { total = t; }, nullptr, {}));
  EXPECT_EQ(total, 30);
  EXPECT_EQ(SeforimDbFtsIndexer::ReadStamp(index_ / "fts.src"), Current());
  EXPECT_EQ(SeforimDbFtsIndexer::ReadStamp(index_ / "fts.ver"), Current());
  EXPECT_TRUE(indexer.HasCompletedIndex());
  EXPECT_TRUE(indexer.Prepare().IsReady);

  // Positions are compared relative to the first line, so the test does not depend on where the
  // corpus order starts: ids 500 and 520 must lie 20 apart. An unknown id gives false with
  // position 0.
  const auto first = engine.PositionOfLine(kFirstLine);
  const auto later = engine.PositionOfLine(kFirstLine + 20);
  ASSERT_TRUE(first.first);
  EXPECT_EQ(later, std::make_pair(true, first.second + 20));
  EXPECT_EQ(engine.PositionOfLine(99999), std::make_pair(false, std::int64_t{0}));

  // The batched searcher reads through the engine.
  auto terms = std::make_shared<FtsTermTable>();
  auto batches = SeforimDbFtsSearcher::SearchInBatches(&engine, "ירושלים", 0, true, 8, terms, {}, nullptr, 0);
  SeforimDbFtsHitBatch batch;
  ASSERT_TRUE(batches->Next(batch));
  ASSERT_EQ(batch.Results.size(), 3u);
  EXPECT_EQ(batch.Results[1].LineId, kFirstLine + 20);
  EXPECT_EQ(batch.Results[1].BookId, kBook);
  EXPECT_FALSE(batches->Next(batch));
  // The whole chain stands inside the macro, so the exception may come from SearchInBatches or
  // from Next.
  EXPECT_THROW(SeforimDbFtsSearcher::SearchInBatches(nullptr, "x", 0, true, 8, terms, {}, nullptr, 0)->Next(batch),
               std::invalid_argument);

  using Ranges = std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>;
  using Candidates = std::vector<SeforimDbFtsEngine::Candidate>;
  struct Case {
    Ranges ranges;
    Candidates expected;
  };
  const std::vector<Case> cases = {
      // A line between two spans of the book is dropped; out-of-book ends are clamped.
      {{{kBook, -5, 2}, {kBook, 25, 99}}, {{kBook, 1, kFirstLine + 1}, {kBook, 27, kFirstLine + 27}}},
      // One wide range and many small ones inside it: every line of the wide range still counts.
      {{{kBook, 0, 29}, {kBook, 2, 2}, {kBook, 3, 3}, {kBook, 4, 4}, {kBook, 5, 5}, {kBook, 6, 6}, {kBook, 7, 7}},
       {{kBook, 1, kFirstLine + 1}, {kBook, 20, kFirstLine + 20}, {kBook, 27, kFirstLine + 27}}},
      // Unknown books and reversed ranges contribute nothing.
      {{{77, 0, 10}, {kBook, 9, 3}}, {}},
  };
  for (const auto& c : cases) {
    const auto got = engine.SubstringCandidates("רושל", c.ranges, {});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(FtsEngineHolderTest, HeldWriteLockGivesUpAfterEightRetries) {
  SeforimDbFtsEngine engine(index_, db_.string());
  // The 1 ms pause replaces the default of 500 ms, which would make eight retries take about four
  // seconds.
  SeforimDbFtsIndexer indexer(index_, db_.string(), std::chrono::milliseconds(1));
  search::IndexWriteLock held(index_);
  // Caught by hand because the message and the inner exception are checked as well as the type.
  try {
    indexer.Build(&engine, nullptr, nullptr, nullptr, nullptr, nullptr, {});
    ADD_FAILURE() << "built under a held lock";
  } catch (const SeforimDbFtsIndexLockedException& e) {
    EXPECT_STREQ(e.what(), "The full-text index write lock is still held after 8 retries.");
    EXPECT_NE(e.Inner(), nullptr);
  }
  // The lock is still held here, so getting std::invalid_argument shows that the engine is checked
  // before the lock is tried.
  EXPECT_THROW(indexer.Build(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}), std::invalid_argument);
}

TEST(FtsEngineSpans, MergedSpansAndMembership) {
  using Spans = std::vector<SeforimDbFtsEngine::Span>;
  // Sorted, {1,3} and {2,5} overlap and give {1,5}; {6,6} starts right after 5 and extends it to
  // {1,6}. {21,22} lies inside {20,30} and must not shorten it.
  EXPECT_EQ(SeforimDbFtsEngine::MergeSpans({{10, 12}, {1, 3}, {2, 5}, {6, 6}, {20, 30}, {21, 22}}),
            (Spans{{1, 6}, {10, 12}, {20, 30}}));
  const Spans spans{{1, 6}, {10, 12}, {20, 30}};
  // Probes both sides of the edges: 6 and 12 are last positions and count as inside, 7 and 19 fall
  // in gaps, 0 and 31 lie beyond the ends.
  for (const auto& [position, inside] : std::vector<std::pair<std::int64_t, bool>>{
           {0, false}, {1, true}, {6, true}, {7, false}, {12, true}, {19, false}, {25, true}, {31, false}}) {
    EXPECT_EQ(SeforimDbFtsEngine::InsideAny(spans, position), inside) << position;
  }
}

}  // namespace
}  // namespace orv::fulltext
