/*
 * Exercises the staged build of a line index against an in-memory corpus and real SQLite files in
 * temporary folders. Tests either call Fts5Index::BuildLines alone, which leaves a partial index,
 * or go through Fts5SeforimIndex::BuildIndex, which resumes what is there and finishes the
 * dictionary, the maps and the completion mark. The corpus objects share one line list, so a test
 * can change the lines between runs and see from the open counter whether a run read them.
 * Resumed, cancelled or damaged builds are mostly judged by comparing a snapshot of their tables
 * with one of an undisturbed build, and the log shows which path was taken.
 */
#include "search/fts5_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

#include "base/cancel.h"
#include "base/utf.h"
#include "search/fts5_seforim_index.h"
#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/index_write_lock.h"
#include "search/line_map.h"
#include "search/pair_map.h"
#include "search/test_temp_folder.h"
#include "search/tokenizer.h"
#include "search/word_pairs.h"

namespace orv::search {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempFolder;

// An in-memory corpus in result order; it counts how often it is opened and how many lines it hands out.
class MemoryCorpus final : public IFtsCorpus, public IFtsOrderedCorpus {
 public:
  // The factory makes a new MemoryCorpus per open, so the lines and the counter live here and
  // outlast each of them.
  struct Shared {
    std::vector<FtsDocument> Lines;  // result order
    int Opens = 0;
  };
  explicit MemoryCorpus(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Owns its copy of the lines, so a test that changes the shared list does not disturb a sequence
  // already handed out.
  class Lines final : public FtsSequence<FtsDocument> {
   public:
    Lines(std::vector<FtsDocument> lines, std::stop_token token) : lines_(std::move(lines)), token_(token) {}
    bool Next(FtsDocument& item) override {
      // The end is tested before the cancellation, so a stop requested after the last line was
      // handed out still ends the sequence normally instead of throwing.
      if (next_ >= lines_.size()) return false;
      base::ThrowIfCancelled(token_);
      item = lines_[next_++];
      return true;
    }

   private:
    std::vector<FtsDocument> lines_;
    std::stop_token token_;
    size_t next_ = 0;
  };
  class Fetched final : public FtsSequence<FtsFetchedDocument> {
   public:
    explicit Fetched(std::vector<FtsFetchedDocument> lines) : lines_(std::move(lines)) {}
    bool Next(FtsFetchedDocument& item) override {
      if (next_ >= lines_.size()) return false;
      item = lines_[next_++];
      return true;
    }

   private:
    std::vector<FtsFetchedDocument> lines_;
    size_t next_ = 0;
  };

  int64_t CountDocuments() override { return static_cast<int64_t>(shared_->Lines.size()); }
  std::unique_ptr<FtsSequence<FtsDocument>> ReadDocuments(int32_t limit, std::stop_token token) override {
    auto by_id = shared_->Lines;
    // Sorts a copy, because the shared list must stay in result order: positions are indexes into
    // it plus one.
    std::sort(by_id.begin(), by_id.end(), [](auto& a, auto& b) { return a.LineId < b.LineId; });
    return std::make_unique<Lines>(std::move(by_id), token);
  }
  // The bound is exclusive: after = 3 starts with the lowest id above 3, whatever position that
  // line has.
  std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsAfter(int32_t after, int32_t limit,
                                                               std::stop_token token) override {
    std::vector<FtsDocument> by_id;
    for (auto& line : shared_->Lines)
      if (line.LineId > after) by_id.push_back(line);
    std::sort(by_id.begin(), by_id.end(), [](auto& a, auto& b) { return a.LineId < b.LineId; });
    return std::make_unique<Lines>(std::move(by_id), token);
  }
  // Answers in the order of the requested ids and leaves out ids the corpus does not have, so the
  // result can be shorter than the request.
  std::unique_ptr<FtsSequence<FtsFetchedDocument>> FetchDocuments(std::vector<int32_t> ids) override {
    std::map<int32_t, std::string> text;
    for (auto& line : shared_->Lines) text[line.LineId] = line.Text;
    std::vector<FtsFetchedDocument> out;
    for (int32_t id : ids)
      if (auto it = text.find(id); it != text.end()) out.push_back({id, it->second, ""});
    return std::make_unique<Fetched>(std::move(out));
  }
  std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsInResultOrder(int64_t skip, std::stop_token token) override {
    const auto& all = shared_->Lines;
    // skip is the number of positions already done, so skip = 3 starts at position 4. Clamping it
    // to the line count keeps the begin iterator in range: skip = 3 over 2 lines gives an empty
    // sequence, which is how a shortened corpus appears to a resuming build.
    const size_t from = static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(all.size())));
    return std::make_unique<Lines>(std::vector<FtsDocument>(all.begin() + static_cast<ptrdiff_t>(from), all.end()),
                                   token);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The last two words carry vowel points and bold tags. The tests look them up as plain words, so
// the tokenizer has to reduce them before they reach the dictionary.
const std::vector<std::string> kWords = {"בראשית", "ברא",  "אלהים", "את",   "השמים", "ואת",   "הארץ",
                                         "והארץ",  "היתה", "תהו",   "ובהו", "וחשך",  "על",    "פני",
                                         "תהום",   "ורוח", "מרחפת", "המים", "שָׁלוֹם", "<b>אור</b>"};

// Lines with ids that do not follow result order, a few empty lines and repeated words.
std::vector<FtsDocument> MakeLines(int count, uint32_t seed) {
  // A std::mt19937 gives the same numbers for the same seed, so the same count and seed repeat the
  // same lines.
  std::mt19937 random(seed);
  std::vector<FtsDocument> lines;
  for (int i = 0; i < count; ++i) {
    FtsDocument line;
    // Indexes 0, 1, 2, 3 get the ids 100000, 2, 3, 100003. The two ranges cannot collide while
    // count stays below 100,000, and position 3 always has id 3, which the mismatch test relies
    // on.
    line.LineId = (i % 3 == 0) ? 100000 + i : 1 + i;
    // Indexes 5, 22, 39 and so on keep an empty text. Such a line has no terms but still takes up
    // a position.
    if (i % 17 != 5) {
      const int words = 1 + static_cast<int>(random() % 8);
      for (int w = 0; w < words; ++w) {
        if (w) line.Text += ' ';
        line.Text += kWords[random() % kWords.size()];
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// What a build leaves: each row's terms, the position map, the dictionary and the state.
struct Snapshot {
  // The FTS5 table is contentless and cannot give its text back, so the rows are compared through
  // the vocabulary instead.
  std::vector<std::pair<std::string, int64_t>> Rows;  // (term, position), from the FTS5 instance vocabulary
  std::vector<std::pair<int64_t, int64_t>> Positions;
  std::vector<std::string> Hashes;  // each position's word hashes
  std::vector<std::tuple<int64_t, std::string, int64_t>> Terms;  // (rowid, term, count)
  bool operator==(const Snapshot&) const = default;
};

// Reads a finished or a partial index into plain values. Everything is read in a fixed order, so
// two indexes built with different batches or segments compare equal when their content is equal.
Snapshot TakeSnapshot(const fs::path& folder) {
  Snapshot snapshot;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2((folder / "lines.fts5.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // The vocabulary table lives in the temp schema, so it vanishes with the connection and leaves
  // the index file as it was. From there it has to name the schema of line_fts, hence the extra
  // "main" argument.
  sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.v USING fts5vocab(main, line_fts, instance)", nullptr, nullptr,
               nullptr);
  auto rows = [&](const char* sql, auto each) {
    sqlite3_stmt* stmt = nullptr;
    // If the statement does not compile, stmt stays null; sqlite3_step then returns an error code
    // rather than a row and finalizing null does nothing, so the test reports the failure without
    // crashing.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) each(stmt);
    sqlite3_finalize(stmt);
  };
  auto text = [](sqlite3_stmt* s, int c) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c))); };
  rows("SELECT term, doc FROM temp.v ORDER BY doc, term",
       [&](sqlite3_stmt* s) { snapshot.Rows.emplace_back(text(s, 0), sqlite3_column_int64(s, 1)); });
  rows("SELECT position, line_id, word_hashes FROM line_position ORDER BY position", [&](sqlite3_stmt* s) {
    snapshot.Positions.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1));
    // SQLite returns a null pointer for a zero-length blob as well as for NULL. The string is then
    // built from "" with length 0, since a null pointer must not reach the std::string
    // constructor.
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, 2));
    snapshot.Hashes.emplace_back(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(s, 2)));
  });
  sqlite3_close(db);
  // A build that stopped early has no dictionary yet; Terms then stays empty and the line tables
  // can still be checked.
  if (fs::exists(folder / "terms.db")) {
    EXPECT_EQ(sqlite3_open_v2((folder / "terms.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    rows("SELECT rowid, term, count FROM term_index ORDER BY rowid", [&](sqlite3_stmt* s) {
      snapshot.Terms.emplace_back(sqlite3_column_int64(s, 0), text(s, 1), sqlite3_column_int64(s, 2));
    });
    sqlite3_close(db);
  }
  return snapshot;
}

class Fts5IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder is static state, so each test sets its own before building, apart from the
    // index folders. Log() then returns the text written during this test, added up over all its
    // builds.
    FtsLog::SetFolder(log_dir_.path());
    corpus_ = std::make_shared<MemoryCorpus::Shared>();
  }
  // Captures the shared state by value rather than the fixture, and counts at the moment a corpus
  // is opened. An unchanged counter across a build proves that the build did not touch the corpus.
  FtsCorpusFactory Factory() {
    auto shared = corpus_;
    return [shared] {
      ++shared->Opens;
      return std::make_unique<MemoryCorpus>(shared);
    };
  }
  std::string Log() { return ReadText(log_dir_ / "FtsLib.log"); }
  // Runs the whole build up to the completion mark, unlike a direct BuildLines call, and starts
  // over by itself when the stored positions no longer fit the corpus.
  bool Build(const fs::path& folder, int32_t max_lines = 0, Fts5Index::CommitCallback on_commit = nullptr,
             std::stop_token token = {}) {
    return Fts5SeforimIndex(folder, Factory()).BuildIndex(max_lines, nullptr, on_commit, 0, token, false, nullptr);
  }

  TempFolder log_dir_;
  TempFolder dir_;
  std::shared_ptr<MemoryCorpus::Shared> corpus_;
};

// Recomputes the dictionary, the rows and the word hashes straight from the corpus text and
// compares them with what a full build stored.
TEST_F(Fts5IndexTest, TermCountsEqualABruteForceCountOfLinesPerTerm) {
  corpus_->Lines = MakeLines(3000, 7);
  // Three times the same word in one line must add 1 to its count, not 3, because the dictionary
  // counts lines and not occurrences.
  corpus_->Lines[10].Text = "שלום שלום שלום";
  std::vector<std::pair<int, int>> phases;
  const fs::path folder = dir_ / "idx";
  ASSERT_TRUE(Fts5SeforimIndex(folder, Factory())
                  .BuildIndex(0, nullptr, nullptr, 3000, {}, false, [&](int a, int b) { phases.emplace_back(a, b); }));
  EXPECT_EQ(phases, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));

  std::map<std::string, int64_t> expected;
  std::vector<std::set<std::string>> per_line;
  Tokenizer tokenizer;
  for (const auto& line : corpus_->Lines) {
    tokenizer.Clear();
    tokenizer.Scan(base::Utf8ToUtf16(line.Text));
    std::set<std::string> terms;
    // The set drops repeats within the line, so the loop below adds at most 1 per term and line.
    for (const auto& w : tokenizer.Words()) terms.insert(base::Utf16ToUtf8(w));
    for (const auto& t : terms) ++expected[t];
    per_line.push_back(terms);
  }
  const Snapshot snapshot = TakeSnapshot(folder);
  std::map<std::string, int64_t> counted;
  int64_t previous_rowid = 0;
  for (const auto& [rowid, term, count] : snapshot.Terms) {
    // Rowids run from 1 without gaps; together with the sort check below, a term's rowid is its
    // rank in byte order.
    EXPECT_EQ(rowid, previous_rowid + 1);
    previous_rowid = rowid;
    counted[term] = count;
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(counted.at("שלום"), expected.at("שלום"));
  EXPECT_TRUE(counted.count("אור"));
  // Terms arrive in byte order, so rowids follow it.
  EXPECT_TRUE(std::is_sorted(snapshot.Terms.begin(), snapshot.Terms.end(),
                             [](auto& a, auto& b) { return std::get<1>(a) < std::get<1>(b); }));

  // Every line has its row at its position, empty lines included.
  ASSERT_EQ(snapshot.Positions.size(), corpus_->Lines.size());
  std::vector<std::set<std::string>> stored(corpus_->Lines.size());
  // Positions start at 1 and the vector at 0, so the terms of position 1 go to stored[0].
  for (const auto& [term, position] : snapshot.Rows) stored[static_cast<size_t>(position - 1)].insert(term);
  Tokenizer hashing(true);
  for (size_t i = 0; i < corpus_->Lines.size(); ++i) {
    EXPECT_EQ(snapshot.Positions[i], std::make_pair(static_cast<int64_t>(i + 1), int64_t{corpus_->Lines[i].LineId}));
    hashing.Clear();
    hashing.Scan(base::Utf8ToUtf16(corpus_->Lines[i].Text));
    // Compares the raw bytes of the stored column with those of a tokenizer constructed to produce
    // hashes, so a change in their layout or order shows here too.
    EXPECT_EQ(snapshot.Hashes[i], hashing.Hashes()) << "position " << i + 1;
    EXPECT_EQ(stored[i], per_line[i]) << "position " << i + 1;
  }

  const auto state = Fts5Index::ReadBuildState(folder);
  EXPECT_TRUE(state.Exists && state.Complete);
  EXPECT_EQ(state.LinesDone, 3000);
  EXPECT_EQ(state.TotalLines, 3000);
  EXPECT_EQ(state.LastLineId, corpus_->Lines.back().LineId);
  for (const char* name : {"terms.db", "terms.dat", "terms.tgm", "terms.fmi"}) EXPECT_TRUE(fs::exists(folder / name)) << name;
  // The build leaves terms.dat in place with a size of zero, so its presence is checked separately
  // from its content.
  EXPECT_EQ(fs::file_size(folder / "terms.dat"), 0u);
  // The work folder and the manifest of the batch dictionaries belong to an unfinished build and
  // must be gone once the dictionary is complete.
  EXPECT_FALSE(fs::exists(folder / "building"));
  EXPECT_FALSE(fs::exists(folder / Fts5TermDictionaries::kManifestName));
  const std::string log = Log();
  EXPECT_NE(log.find("[Fts5Index] inserted 3,000 lines (3,000 total) in "), std::string::npos) << log;
  EXPECT_NE(log.find("[Fts5Index] optimize "), std::string::npos);
  EXPECT_NE(log.find("[Fts5Index] vacuum "), std::string::npos);
  EXPECT_NE(log.find("[Fts5Index] term dictionary + trigram + FM sidecars "), std::string::npos);
}

// The cut at 25,000 falls between the usual commits at 20,000 and 40,000, so the resumed run
// batches the remaining lines differently from the full build. The content must not depend on
// that.
TEST_F(Fts5IndexTest, ACutBuildResumedEqualsAFullBuild) {
  corpus_->Lines = MakeLines(45000, 11);
  const fs::path full = dir_ / "full", cut = dir_ / "cut";
  ASSERT_TRUE(Build(full));

  Fts5Index::BuildLines(Factory(), cut, 25000, 0, nullptr, nullptr, {}, false);
  // The limit caps the lines done in total, not those of one run: with 25,000 already stored, the
  // second call inserts nothing.
  Fts5Index::BuildLines(Factory(), cut, 25000, 0, nullptr, nullptr, {}, false);  // nothing more to take
  auto state = Fts5Index::ReadBuildState(cut);
  EXPECT_EQ(state.LinesDone, 25000);
  // Position 25,000 is index 24,999. The state keeps this line's id so that a resume can recognize
  // the line again.
  EXPECT_EQ(state.LastLineId, corpus_->Lines[24999].LineId);
  EXPECT_FALSE(state.Complete);
  EXPECT_EQ(Fts5TermDictionaries::Read(cut).Covered, 25000);
  ASSERT_TRUE(Build(cut));
  EXPECT_EQ(TakeSnapshot(cut), TakeSnapshot(full));
  EXPECT_EQ(Fts5Index::ReadBuildState(cut), Fts5Index::ReadBuildState(full));
}

TEST_F(Fts5IndexTest, CancellationAfterACommitResumesFromThatCommit) {
  corpus_->Lines = MakeLines(45000, 5);
  const fs::path full = dir_ / "full", cut = dir_ / "cut";
  ASSERT_TRUE(Build(full));

  std::stop_source stop;
  std::vector<int64_t> commits;
  // The stop is requested from inside the commit callback, so the batch is already stored when the
  // cancellation is raised. Exactly one commit is reported, and the state below stands at 20,000.
  EXPECT_THROW(Build(cut, 0, [&](int64_t p) { commits.push_back(p); stop.request_stop(); }, stop.get_token()),
               base::OperationCancelled);
  EXPECT_EQ(commits, std::vector<int64_t>{20000});
  auto state = Fts5Index::ReadBuildState(cut);
  EXPECT_TRUE(state.Exists);
  EXPECT_FALSE(state.Complete);
  EXPECT_EQ(state.LinesDone, 20000);
  EXPECT_EQ(state.LastLineId, corpus_->Lines[19999].LineId);
  EXPECT_FALSE(fs::exists(cut / "terms.db"));
  int32_t last = 0;
  int64_t total = 0, done = 0;
  Fts5SeforimIndex(cut, Factory()).GetResumeState(last, total, done);
  EXPECT_EQ(last, corpus_->Lines[19999].LineId);
  EXPECT_EQ(done, 20000);

  commits.clear();
  ASSERT_TRUE(Build(cut, 0, [&](int64_t p) { commits.push_back(p); }));
  // Counting goes on from the stored 20,000: a full batch ends at 40,000, and the remaining 5,000
  // lines are committed when the corpus ends.
  EXPECT_EQ(commits, (std::vector<int64_t>{40000, 45000}));
  EXPECT_EQ(TakeSnapshot(cut), TakeSnapshot(full));
  // The variables still hold the values of the cut build, so the zeros prove that a complete index
  // actively reports nothing to resume.
  Fts5SeforimIndex(cut, Factory()).GetResumeState(last, total, done);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(done, 0);
}

TEST_F(Fts5IndexTest, LostBatchDictionariesAreCaughtUpFromTheCorpus) {
  corpus_->Lines = MakeLines(500, 9);
  const fs::path folder = dir_ / "idx";
  Fts5Index::BuildLines(Factory(), folder, 300, 0, nullptr, nullptr, {}, false);
  Fts5TermDictionaries::Clear(folder);  // as if the dictionary thread had died before writing
  const int opens = corpus_->Opens;
  // The limit of 300 is already reached, so this run inserts no line. It still has to notice that
  // the batch dictionaries cover fewer positions than the line index and make up for the
  // difference.
  Fts5Index::BuildLines(Factory(), folder, 300, 0, nullptr, nullptr, {}, false);
  EXPECT_EQ(corpus_->Opens, opens + 1);  // the catch-up fetch only
  EXPECT_EQ(Fts5TermDictionaries::Read(folder).Covered, 300);
  EXPECT_NE(Log().find("[Fts5Index] dictionary catch-up: positions after 0 up to 300"), std::string::npos);
}

// BuildLines itself only reports the mismatch and leaves the index alone; the rebuild is done by
// the caller, BuildIndex. Both halves are checked for each case.
TEST_F(Fts5IndexTest, AMismatchedResumeIsReportedAndRebuiltFromScratchOnce) {
  struct Case {
    const char* name;
    std::function<void(std::vector<FtsDocument>&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"other line at the position", [](auto& lines) { lines[2].LineId = 777777; },
       "position 3 was line 3, now line 777777"},
      {"corpus shorter", [](auto& lines) { lines.resize(2); }, "the corpus has fewer than 3 lines now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corpus_->Lines = MakeLines(10, 2);
    ASSERT_EQ(corpus_->Lines[2].LineId, 3);
    const fs::path folder = dir_ / c.name;
    Fts5Index::BuildLines(Factory(), folder, 3, 0, nullptr, nullptr, {}, false);
    c.change(corpus_->Lines);

    try {
      Fts5Index::BuildLines(Factory(), folder, 0, 0, nullptr, nullptr, {}, false);
      ADD_FAILURE() << "no mismatch raised";
    } catch (const Fts5Index::IndexNoLongerMatchesCorpusException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(Fts5Index::ReadBuildState(folder).LinesDone, 3);  // nothing was inserted

    ASSERT_TRUE(Build(folder));
    EXPECT_NE(Log().find("[Fts5SeforimIndex] rebuilding from scratch: " + c.message), std::string::npos) << Log();
    // The rebuilt folder is compared with a new index of the changed corpus, so rows left over
    // from the old lines would show up.
    const fs::path fresh = dir_ / (std::string(c.name) + " fresh");
    ASSERT_TRUE(Build(fresh));
    EXPECT_EQ(TakeSnapshot(folder), TakeSnapshot(fresh));
  }
}

// Turns a current partial index into an older layout with one SQL statement. Neither layout can be
// continued, so BuildLines refuses and the full build starts again.
TEST_F(Fts5IndexTest, ALineIndexWithoutPositionsOrWordHashesIsRebuilt) {
  corpus_->Lines = MakeLines(50, 4);
  struct Case {
    const char* name;
    const char* make_older;
    const char* message;
  } cases[] = {
      {"no positions", "DELETE FROM line_position", "line table predates line_position"},
      {"no word hashes", "ALTER TABLE line_position DROP COLUMN word_hashes", "line table predates word hashes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    Fts5Index::BuildLines(Factory(), folder, 20, 0, nullptr, nullptr, {}, false);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "lines.fts5.db").c_str(), &db), SQLITE_OK);
    EXPECT_TRUE(Fts5Index::HasWordHashes(db));
    ASSERT_EQ(sqlite3_exec(db, c.make_older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and its type. Without the rethrow the macro would report that nothing was thrown.
    EXPECT_THROW(
        {
          try {
            Fts5Index::BuildLines(Factory(), folder, 0, 0, nullptr, nullptr, {}, false);
          } catch (const Fts5Index::IndexNoLongerMatchesCorpusException& e) {
            EXPECT_STREQ(e.what(), c.message);
            throw;
          }
        },
        Fts5Index::IndexNoLongerMatchesCorpusException);
    ASSERT_TRUE(Build(folder));
    EXPECT_EQ(Fts5Index::ReadBuildState(folder).LinesDone, 50);
    EXPECT_EQ(TakeSnapshot(folder).Positions.size(), 50u);
    const fs::path fresh = dir_ / (std::string(c.name) + " fresh");
    ASSERT_TRUE(Build(fresh));
    EXPECT_EQ(TakeSnapshot(folder), TakeSnapshot(fresh));
  }
}

TEST_F(Fts5IndexTest, ADictionaryWithoutTheMarkIsCompletedWithoutRebuilding) {
  corpus_->Lines = MakeLines(200, 1);
  const fs::path folder = dir_ / "idx";
  ASSERT_TRUE(Build(folder));
  const Snapshot before = TakeSnapshot(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "lines.fts5.db").c_str(), &db), SQLITE_OK);
  // Leaves the folder as if the process had ended after the dictionary was written but before the
  // index was marked complete.
  sqlite3_exec(db, "UPDATE build_state SET complete = 0", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto terms_time = fs::last_write_time(folder / "terms.db");
  corpus_->Lines = MakeLines(300, 99);  // a changed corpus must not be read
  const int opens = corpus_->Opens;

  ASSERT_TRUE(Build(folder));
  EXPECT_EQ(corpus_->Opens, opens);
  EXPECT_TRUE(Fts5Index::ReadBuildState(folder).Complete);
  // An unchanged write time shows that the dictionary was kept, not merely written again with
  // equal content.
  EXPECT_EQ(fs::last_write_time(folder / "terms.db"), terms_time);
  EXPECT_EQ(TakeSnapshot(folder), before);
}

// A complete index maps every position to its line and word hashes through "lines.map"; a partial one has none, and
// a file that does not match line_position is not used.
TEST_F(Fts5IndexTest, TheLineMapHoldsEveryPositionAndOneThatDoesNotMatchIsNotUsed) {
  corpus_->Lines = MakeLines(200, 3);
  const fs::path folder = dir_ / "idx";
  const fs::path ids = folder / Fts5Index::kLineMapFileName;
  // Inserts all lines without finishing the index. No map may exist at this point, since it is
  // made from the final line_position table.
  Fts5Index::BuildLines(Factory(), folder, 0, 0, nullptr, nullptr, {}, false);
  EXPECT_FALSE(fs::exists(ids));
  ASSERT_TRUE(Build(folder));
  const Snapshot snapshot = TakeSnapshot(folder);

  sqlite3* db = Fts5Index::Open(folder / Fts5Index::kLinesFileName, Fts5Index::OpenMode::ReadOnly);
  {
    // The enclosing block ends the life of the map before the cases below overwrite the file it
    // was opened from.
    const auto map = LineMap::Open(ids, db);
    ASSERT_NE(map, nullptr);
    std::vector<std::pair<int64_t, int64_t>> mapped;
    std::vector<std::string> hashes;
    for (int64_t p = 1; p <= map->Count(); ++p) {
      mapped.emplace_back(p, map->LineId(p));
      hashes.emplace_back(map->Hashes(p));
    }
    EXPECT_EQ(mapped, snapshot.Positions);
    EXPECT_EQ(hashes, snapshot.Hashes);
    // Valid positions are 1 to Count(); the one just past the end throws instead of returning an
    // id.
    EXPECT_THROW(map->LineId(map->Count() + 1), std::runtime_error);
  }

  const std::string good = ReadText(ids);
  std::string other = good;
  other[16] ^= 1;  // the first line id of another index
  // Each case damages a copy of the good file in one way. The replaced text is 15 bytes long and
  // the rest is taken from byte 15, so that case keeps the original size and differs only at the
  // start.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"cut short", good.substr(0, good.size() - 4)},
               {"another index", other},
               {"not a line id file", "SQLite format 3" + good.substr(15)},
               {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteText(ids, c.bytes);
    // An unusable map is reported as null and not as an exception, with a log entry as the trace
    // of why it was passed over.
    EXPECT_EQ(LineMap::Open(ids, db), nullptr);
    EXPECT_NE(Log().find("[LineMap] not using lines.map"), std::string::npos);
  }
  sqlite3_close(db);

  // Lost between the dictionary and the completion mark: written when the build completes the index.
  fs::remove(ids);
  db = Fts5Index::Open(folder / Fts5Index::kLinesFileName, Fts5Index::OpenMode::ReadWrite);
  Fts5Index::Execute(db, "UPDATE build_state SET complete = 0");
  sqlite3_close(db);
  ASSERT_TRUE(Build(folder));
  // The map written again is equal byte for byte, so it depends only on the line index.
  EXPECT_EQ(ReadText(ids), good);
}

// The pair lists a build leaves, as the tokenizer finds the pairs of the index's pair words in each line.
std::map<uint16_t, std::vector<int64_t>> BruteForcePairs(const std::vector<FtsDocument>& lines, const WordPairs& words) {
  // Lines are visited in order, so each list of positions ascends. A code that occurs in no line
  // gets no key at all.
  std::map<uint16_t, std::vector<int64_t>> pairs;
  Tokenizer tokenizer(true);
  tokenizer.SetPairWords(&words);
  for (size_t i = 0; i < lines.size(); ++i) {
    tokenizer.Clear();
    tokenizer.Scan(base::Utf8ToUtf16(lines[i].Text));
    for (uint16_t code : tokenizer.Pairs()) pairs[code].push_back(static_cast<int64_t>(i + 1));
  }
  return pairs;
}

std::map<uint16_t, std::vector<int64_t>> ListedPairs(const PairMap& map) {
  std::map<uint16_t, std::vector<int64_t>> pairs;
  // The counter is wider than the code type, so the loop also ends if there are 65,536 codes,
  // where a uint16_t would wrap to 0. A code whose cursor yields nothing leaves no key, which
  // matches the brute-force map.
  for (size_t code = 0; code < map.Words().CodeCount(); ++code) {
    auto cursor = map.Positions(static_cast<uint16_t>(code));
    for (int64_t p = 0; cursor.Next(p);) pairs[static_cast<uint16_t>(code)].push_back(p);
  }
  return pairs;
}

// The build's stamp and the number of pair rows still in its line index.
std::pair<uint64_t, int64_t> PairState(const fs::path& folder) {
  sqlite3* db = Fts5Index::Open(folder / Fts5Index::kLinesFileName, Fts5Index::OpenMode::ReadOnly);
  // A row count of -1 means the query failed, for example because the pair tables do not exist; 0
  // means that they exist and the rows were used up.
  std::pair<uint64_t, int64_t> state{0, -1};
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT (SELECT stamp FROM pair_set), (SELECT count(*) FROM pair_batch)", -1, &stmt,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    state = {static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)), sqlite3_column_int64(stmt, 1)};
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return state;
}

// A complete index lists the positions of every pair of its pair words, chosen from the lines its first run read,
// whether the build ran at once or in several runs; the rows it was made from are gone.
TEST_F(Fts5IndexTest, ThePairMapListsEveryPairOfItsWordsAsABruteForceFindsThem) {
  corpus_->Lines = MakeLines(3000, 7);
  for (size_t i = 0; i < corpus_->Lines.size(); i += 7) corpus_->Lines[i].Text += " (אלהים) [את] הארץ";
  // With 700 the build takes three runs: up to 700, up to 1,400, then the rest up to 3,000. With 0
  // a single run reads all the lines.
  for (const int first_run : {0, 700}) {
    SCOPED_TRACE(first_run == 0 ? "one run" : "three runs");
    const fs::path folder = dir_ / ("idx" + std::to_string(first_run));
    if (first_run > 0) {
      Fts5Index::BuildLines(Factory(), folder, first_run, 0, nullptr, nullptr, {}, false);
      Fts5Index::BuildLines(Factory(), folder, 2 * first_run, 0, nullptr, nullptr, {}, false);
      // Both runs are far below the batch size of 20,000, so each commits once and leaves one row
      // of pairs.
      EXPECT_EQ(PairState(folder).second, 2);
    }
    ASSERT_TRUE(Build(folder));
    const auto [stamp, rows] = PairState(folder);
    EXPECT_EQ(rows, 0);
    const auto map = PairMap::Open(folder / Fts5Index::kPairMapFileName, stamp, 3000);
    ASSERT_NE(map, nullptr);

    std::unordered_map<std::u16string, int64_t> counts;
    Tokenizer tokenizer;
    // The pair words are settled by the first run, so the expected choice may count only the lines
    // that run read: the first 700 here, or all 3,000 in the single run.
    const size_t sampled = first_run > 0 ? static_cast<size_t>(first_run) : corpus_->Lines.size();
    for (size_t i = 0; i < sampled; ++i) {
      tokenizer.Clear();
      tokenizer.Scan(base::Utf8ToUtf16(corpus_->Lines[i].Text));
      for (const auto& w : tokenizer.Words()) ++counts[w];
    }
    EXPECT_EQ(map->Words(), WordPairs::Choose(counts));
    EXPECT_EQ(ListedPairs(*map), BruteForcePairs(corpus_->Lines, map->Words()));
    // Guards against an empty agreement: two maps without pairs would also be equal.
    EXPECT_GT(ListedPairs(*map).size(), 100u);
  }
}

// The map belongs to its build: one written before a lost completion mark stays, one of another build is not read,
// an index begun before pair words and rows that do not cover the lines leave none, and the index answers the same.
TEST_F(Fts5IndexTest, APairMapIsOnlyEverTheOneItsOwnBuildWrote) {
  corpus_->Lines = MakeLines(400, 3);
  const fs::path folder = dir_ / "idx", other = dir_ / "other";
  const fs::path file = folder / Fts5Index::kPairMapFileName;
  ASSERT_TRUE(Build(folder));
  ASSERT_TRUE(Build(other));
  const std::string written = ReadText(file);
  const uint64_t stamp = PairState(folder).first;
  // The corpus is the same for both folders, so the stamp identifies the build and not its
  // content.
  EXPECT_NE(stamp, PairState(other).first);

  sqlite3* db = Fts5Index::Open(folder / Fts5Index::kLinesFileName, Fts5Index::OpenMode::ReadWrite);
  Fts5Index::Execute(db, "UPDATE build_state SET complete = 0");
  sqlite3_close(db);
  const int opens = corpus_->Opens;
  // The pair rows were dropped when the map was written, so it cannot be made from them a second
  // time. The build must recognize the file as its own and keep it.
  ASSERT_TRUE(Build(folder));
  EXPECT_EQ(corpus_->Opens, opens);
  EXPECT_EQ(ReadText(file), written);

  // Both maps cover the same 400 lines, which leaves the stamp as the reason to refuse the copied
  // one.
  fs::copy_file(other / Fts5Index::kPairMapFileName, file, fs::copy_options::overwrite_existing);
  EXPECT_EQ(PairMap::Open(file, stamp, 400), nullptr);
  EXPECT_NE(Log().find("[PairMap] not using pairs.map: it belongs to another build of the line index"),
            std::string::npos);

  const struct {
    const char* name;
    const char* change;
    const char* logged;
  } cases[] = {
      {"begun before pair words", "DROP TABLE pair_set; DROP TABLE pair_batch", nullptr},
      {"a row lost", "DELETE FROM pair_batch WHERE first_position = 1",
       "[Fts5Index] no word pairs: the pair batches do not cover the lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path partial = dir_ / c.name;
    Fts5Index::BuildLines(Factory(), partial, 100, 0, nullptr, nullptr, {}, false);
    Fts5Index::BuildLines(Factory(), partial, 200, 0, nullptr, nullptr, {}, false);
    db = Fts5Index::Open(partial / Fts5Index::kLinesFileName, Fts5Index::OpenMode::ReadWrite);
    Fts5Index::Execute(db, c.change);
    sqlite3_close(db);
    ASSERT_TRUE(Build(partial));
    // The build still completes without the file; only the map is left out.
    EXPECT_FALSE(fs::exists(partial / Fts5Index::kPairMapFileName));
    if (c.logged) EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    Fts5Index::BuildState state = Fts5Index::ReadBuildState(partial);
    EXPECT_TRUE(state.Complete);
    EXPECT_EQ(state.LinesDone, 400);
  }
}

TEST_F(Fts5IndexTest, ACompleteIndexOnlyLosesLeftoverBatchDictionaries) {
  corpus_->Lines = MakeLines(100, 1);
  const fs::path folder = dir_ / "idx";
  ASSERT_TRUE(Build(folder));
  // Plants a batch dictionary and its manifest in a finished folder, as if the cleanup after the
  // dictionary had been interrupted.
  Fts5TermDictionaries::AddBatch(folder, {{"שלום", 1}}, 5);
  ASSERT_TRUE(fs::exists(folder / Fts5TermDictionaries::kManifestName));
  const int opens = corpus_->Opens;
  ASSERT_TRUE(Build(folder));
  EXPECT_EQ(corpus_->Opens, opens);
  EXPECT_FALSE(fs::exists(folder / Fts5TermDictionaries::kManifestName));
  // BuildLines itself leaves a complete index alone.
  Fts5Index::BuildLines(Factory(), folder, 0, 0, nullptr, nullptr, {}, false);
  EXPECT_EQ(corpus_->Opens, opens);
}

TEST_F(Fts5IndexTest, AReachedLimitOpensNoCorpusAndLogsZeroLines) {
  corpus_->Lines = MakeLines(30, 1);
  const fs::path folder = dir_ / "idx";
  Fts5Index::BuildLines(Factory(), folder, 10, 0, nullptr, nullptr, {}, false);
  const int opens = corpus_->Opens;
  std::vector<int64_t> commits;
  // Ten lines are stored and the cap is 10, so the run ends before a corpus is opened or a batch
  // is committed. The negative limit below inserts nothing either.
  Fts5Index::BuildLines(Factory(), folder, 10, 0, nullptr, [&](int64_t p) { commits.push_back(p); }, {}, false);
  Fts5Index::BuildLines(Factory(), folder, -1, 0, nullptr, nullptr, {}, false);
  EXPECT_EQ(corpus_->Opens, opens);
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(Fts5Index::ReadBuildState(folder).LinesDone, 10);
  EXPECT_NE(Log().find("[Fts5Index] inserted 0 lines (10 total) in "), std::string::npos) << Log();
}

TEST_F(Fts5IndexTest, ProgressCountsTheLinesOfThisRun) {
  corpus_->Lines = MakeLines(30, 1);
  const fs::path folder = dir_ / "idx";
  Fts5Index::BuildLines(Factory(), folder, 10, 0, nullptr, nullptr, {}, false);
  std::vector<int64_t> progress;
  Fts5Index::BuildLines(Factory(), folder, 0, 0, [&](int64_t n) { progress.push_back(n); }, nullptr, {}, false);
  // The callback runs once per inserted line and starts again at 1 in a resumed run: 30 lines less
  // the 10 stored gives the values 1 to 20.
  ASSERT_EQ(progress.size(), 20u);
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 20);
}

TEST_F(Fts5IndexTest, AFolderWithAnApostropheAttachesAndDeleteLeavesTheLock) {
  corpus_->Lines = MakeLines(50, 1);
  // In SQL text an apostrophe ends a string literal, so a path placed there has to be escaped. A
  // filled dictionary shows that the build got through with this folder name.
  const fs::path folder = dir_ / "it's here";
  ASSERT_TRUE(Build(folder));
  EXPECT_FALSE(TakeSnapshot(folder).Terms.empty());
  Fts5Index::DeleteIndexFiles(folder);
  EXPECT_FALSE(Fts5SeforimIndex(folder, Factory()).IsBuilt());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"write.lock"});
  EXPECT_FALSE(Fts5Index::ReadBuildState(folder).Exists);
}

// SetUp leaves the line list empty, so the build goes through all its steps with no input and must
// still end with the completion mark.
TEST_F(Fts5IndexTest, AnEmptyCorpusBuildsAnEmptyCompleteIndex) {
  const fs::path folder = dir_ / "idx";
  ASSERT_TRUE(Build(folder));
  EXPECT_TRUE(Fts5Index::ReadBuildState(folder).Complete);
  EXPECT_TRUE(TakeSnapshot(folder).Terms.empty());
  sqlite3* db = Fts5Index::Open(folder / Fts5Index::kLinesFileName, Fts5Index::OpenMode::ReadOnly);
  EXPECT_EQ(LineMap::Open(folder / Fts5Index::kLineMapFileName, db), nullptr);  // nothing to map, nothing logged
  sqlite3_close(db);
  EXPECT_EQ(Log().find("LineMap"), std::string::npos);
}

TEST_F(Fts5IndexTest, ABuildWhileAnotherWriterHoldsTheLockFailsAtOnce) {
  corpus_->Lines = MakeLines(10, 1);
  const fs::path folder = dir_ / "idx";
  IndexWriteLock held(folder);
  EXPECT_THROW(Build(folder), IndexWriteLockException);
  // The lock is taken before the corpus is opened, so a refused build costs no read of it.
  EXPECT_EQ(corpus_->Opens, 0);
}

TEST_F(Fts5IndexTest, ReadBuildStateOfABrokenFileIsAbsent) {
  const fs::path folder = dir_ / "idx";
  fs::create_directories(folder);
  // SQLite accepts an empty file as an empty database, so the file needs some content to be
  // recognized as broken. The state is then reported as absent without an exception.
  test::WriteText(folder / "lines.fts5.db", "this is not a database file at all, but long enough to look like one....");
  EXPECT_FALSE(Fts5Index::ReadBuildState(folder).Exists);
  EXPECT_FALSE(Fts5Index::ReadBuildState(dir_ / "missing").Exists);
  EXPECT_EQ(Fts5Index::WithThousands(1234567), "1,234,567");
  EXPECT_EQ(Fts5Index::WithThousands(999), "999");
}

TEST_F(Fts5IndexTest, ACorpusFailureKeepsTheCommittedBatches) {
  corpus_->Lines = MakeLines(30000, 1);
  corpus_->Lines[25000].Text = "x";
  const fs::path folder = dir_ / "idx";
  // A corpus that fails after 25,000 lines: the first batch (20,000) stays, the rest is rolled back.
  struct Failing final : FtsSequence<FtsDocument> {
    std::unique_ptr<FtsSequence<FtsDocument>> inner;
    int left = 25000;
    bool Next(FtsDocument& item) override {
      // The comparison uses the value before the decrement, so 25,000 calls succeed and the next
      // one throws. Each opened sequence has its own count.
      if (left-- == 0) throw std::runtime_error("Corpus: broken line");
      return inner->Next(item);
    }
  };
  struct FailingCorpus final : IFtsCorpus, IFtsOrderedCorpus {
    MemoryCorpus inner;
    explicit FailingCorpus(std::shared_ptr<MemoryCorpus::Shared> s) : inner(std::move(s)) {}
    int64_t CountDocuments() override { return inner.CountDocuments(); }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocuments(int32_t l, std::stop_token t) override {
      return inner.ReadDocuments(l, t);
    }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsAfter(int32_t a, int32_t l, std::stop_token t) override {
      return inner.ReadDocumentsAfter(a, l, t);
    }
    std::unique_ptr<FtsSequence<FtsFetchedDocument>> FetchDocuments(std::vector<int32_t> ids) override {
      return inner.FetchDocuments(std::move(ids));
    }
    std::unique_ptr<FtsSequence<FtsDocument>> ReadDocumentsInResultOrder(int64_t s, std::stop_token t) override {
      auto failing = std::make_unique<Failing>();
      failing->inner = inner.ReadDocumentsInResultOrder(s, t);
      return failing;
    }
  };
  auto shared = corpus_;
  EXPECT_THROW(Fts5Index::BuildLines([shared] { return std::make_unique<FailingCorpus>(shared); }, folder, 0, 0,
                                     nullptr, nullptr, {}, false),
               std::runtime_error);
  // The failure comes 5,000 lines into the second batch. That transaction is undone, so the state,
  // the positions and the dictionaries all stand at 20,000.
  EXPECT_EQ(Fts5Index::ReadBuildState(folder).LinesDone, 20000);
  EXPECT_EQ(TakeSnapshot(folder).Positions.size(), 20000u);
  EXPECT_EQ(Fts5TermDictionaries::Read(folder).Covered, 20000);
  // The summary is logged only by a run that reached its end, so a failed one must leave no such
  // entry.
  EXPECT_EQ(Log().find("inserted "), std::string::npos);
}

TEST_F(Fts5IndexTest, ADictionaryFailureStopsTheBuildAndTheNextRunCatchesUp) {
  corpus_->Lines = MakeLines(45000, 8);
  const fs::path folder = dir_ / "idx", full = dir_ / "full";
  ASSERT_TRUE(Build(full));
  // A non-empty folder where the first batch dictionary would go makes its write fail.
  fs::create_directories(folder / "dict_000001.db" / "blocker");
  EXPECT_ANY_THROW(Fts5Index::BuildLines(Factory(), folder, 0, 0, nullptr, nullptr, {}, false));
  const int64_t done = Fts5Index::ReadBuildState(folder).LinesDone;
  // The dictionaries are written beside the line inserts, so further batches may be committed
  // before the failure stops the run. The exact position depends on timing, and only the lower
  // bound is fixed.
  EXPECT_GE(done, 20000);  // the lines committed before the failure was seen stay
  EXPECT_EQ(Fts5TermDictionaries::Read(folder).Covered, 0);
  fs::remove_all(folder / "dict_000001.db");

  ASSERT_TRUE(Build(folder));
  // No batch dictionary was written, so the catch-up starts at 0 and runs to whatever position the
  // failed run had committed.
  EXPECT_NE(Log().find("[Fts5Index] dictionary catch-up: positions after 0 up to " + std::to_string(done)),
            std::string::npos);
  EXPECT_EQ(TakeSnapshot(folder), TakeSnapshot(full));
}

TEST_F(Fts5IndexTest, ADamagedManifestIsMadeAgainFromTheLineIndex) {
  corpus_->Lines = MakeLines(300, 8);
  const fs::path folder = dir_ / "idx";
  Fts5Index::BuildLines(Factory(), folder, 100, 0, nullptr, nullptr, {}, false);
  test::WriteText(folder / Fts5TermDictionaries::kManifestName, "not a manifest\n");
  Fts5Index::BuildLines(Factory(), folder, 200, 0, nullptr, nullptr, {}, false);
  // The unreadable manifest counts as covering nothing: positions 1 to 100 are read again from the
  // corpus, and the 100 new lines bring the coverage to 200.
  EXPECT_EQ(Fts5TermDictionaries::Read(folder).Covered, 200);
  EXPECT_NE(Log().find("batch dictionaries unreadable"), std::string::npos);
  EXPECT_NE(Log().find("dictionary catch-up: positions after 0 up to 100"), std::string::npos);
}

// 600,000 one-word lines: the small batches up to 100,000, then one batch of 500,000.
TEST_F(Fts5IndexTest, SlowCommitPositionsFollowTheBatchSizes) {
  corpus_->Lines.reserve(600000);
  for (int i = 0; i < 600000; ++i) corpus_->Lines.push_back({i + 1, "אור"});
  std::vector<int64_t> commits;
  Fts5Index::BuildLines(Factory(), dir_ / "idx", 0, 0, nullptr, [&](int64_t p) { commits.push_back(p); }, {}, false);
  // The threshold follows the current position, not the start of the batch. After the commit at
  // 80,000 the position reaches 100,000 just as 20,000 lines are pending, but there the threshold
  // becomes 500,000. The batch therefore runs on to 80,000 + 500,000 = 580,000, and the last
  // 20,000 lines are committed at the end.
  EXPECT_EQ(commits, (std::vector<int64_t>{20000, 40000, 60000, 80000, 580000, 600000}));
  EXPECT_EQ(Fts5TermDictionaries::Read(dir_ / "idx").Covered, 600000);
}

}  // namespace
}  // namespace orv::search
