/*
 * Runs whole searches against one small library, written and indexed once for the suite, and
 * checks the batches that come out: their sizes, order, books, marks and snippet texts. The Search
 * helper pulls a sequence to its end and collects what each batch added, so a test can compare the
 * resulting Run with counts worked out from the layout in ContentOf. Where the moment of a failure
 * or of stopping matters, the sequence is driven by hand instead. The last two tests need no
 * library and check the term table and the static helpers alone.
 */
#include "core/fulltext/fts_batched_searcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "search/fts5_seforim_index.h"
#include "search/fts5_seforim_index_search.h"
#include "search/fts_log.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::fulltext {
namespace {

using schema::FtsHit;
using Searcher = SeforimDbFtsSearcher;

constexpr std::int32_t kBook = 10;
constexpr std::int32_t kSecondBook = 11;
constexpr std::int32_t kFirstLine = 1000;  // line i of kBook has id kFirstLine + i
constexpr std::int32_t kShortLineId = kFirstLine + 5;
constexpr const char* kFiller = " אחד שנים שלשה ארבעה חמשה ששה שבעה שמונה תשעה עשרה אחד שנים שלשה ארבעה חמשה ששה";

// Book 10: 600 lines with "מים"; lines 0..299 have "חושך אור" (out of order), 300..349 "אור גדול חושך" (one word
// between), 350..599 "אור חושך"; line 5 is the single word "מים". Book 11: two more lines with "מים".
std::string ContentOf(int i) {
  // Tested first, since 5 is also below 300 and would otherwise get the out-of-order text.
  if (i == 5) return "מים";
  std::string text = i < 300 ? "מים חושך אור" : i < 350 ? "מים אור גדול חושך" : "מים אור חושך";
  return text + kFiller;
}

class FtsBatchedSearcherTest : public ::testing::Test {
 protected:
  // The order counts: the lines must be in the database file before the index build reads them
  // through the factory.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    search::FtsLog::SetFolder(dir_->path());
    testing::SeforimDbBuilder b(testing::SeforimDbVariant::Modern);
    b.AddCategory(1, "כללי", 1);
    b.AddBook(kBook, 1, "ספר 1", 1);
    b.AddBook(kSecondBook, 1, "ספר 2", 2);
    for (int i = 0; i < 600; ++i) b.AddLine(kFirstLine + i, kBook, i, ContentOf(i));
    b.AddLine(2000, kSecondBook, 0, std::string("מים רבים") + kFiller);
    b.AddLine(2001, kSecondBook, 1, std::string("מים עמוקים") + kFiller);
    db_ = new std::string((dir_->path() / "seforim.db").string());
    b.Write(*db_);
    // The factory captures this copy by value, so it holds no reference to db_, which is deleted
    // separately.
    const std::string path = *db_;
    search::FtsCorpusFactory factory = [path] { return std::make_unique<SeforimDbFtsCorpus>(path); };
    search::Fts5SeforimIndex build(dir_->path() / "FtsIndex", factory);
    ASSERT_TRUE(build.BuildIndex(0, nullptr, nullptr, build.CountLines(), {}, false, nullptr));
    index_ = new std::shared_ptr<const search::Fts5SeforimIndexSearch>(
        std::make_shared<search::Fts5SeforimIndexSearch>(dir_->path() / "FtsIndex", factory));
  }
  // Drops the index before the folder that its files lie in.
  static void TearDownTestSuite() {
    delete index_;
    delete db_;
    delete dir_;
  }

  // newTerms[i] belongs to batches[i], while hits joins the results of all batches into one list.
  struct Run {
    std::vector<SeforimDbFtsHitBatch> batches;
    std::vector<FtsHit> hits;
    std::vector<std::vector<std::string>> newTerms;  // TakeNewTerms after each batch
    std::vector<std::string> stages;
  };

  // The default term table is made anew for each call, so numbering starts at 0 unless a test
  // hands in a table that is already in use.
  static Run Search(const std::string& query, std::int32_t max_distance, bool ordered, std::int64_t resume = 0,
                    std::shared_ptr<FtsTermTable> terms = std::make_shared<FtsTermTable>()) {
    Run run;
    auto sequence = Searcher::SearchInBatches(
        *index_, *db_, query, max_distance, ordered, 8, terms, {},
        [&run](std::string_view stage) { run.stages.emplace_back(stage); }, resume);
    SeforimDbFtsHitBatch batch;
    while (sequence->Next(batch)) {
      // Copied, not moved, because the whole batch is moved into the run two lines further down.
      run.hits.insert(run.hits.end(), batch.Results.begin(), batch.Results.end());
      run.newTerms.push_back(terms->TakeNewTerms());
      run.batches.push_back(std::move(batch));
    }
    return run;
  }

  static std::vector<std::int32_t> LineIds(const std::vector<FtsHit>& hits) {
    std::vector<std::int32_t> ids;
    for (const auto& hit : hits) ids.push_back(hit.LineId);
    return ids;
  }

  static testing::TempDir* dir_;
  static std::string* db_;
  static std::shared_ptr<const search::Fts5SeforimIndexSearch>* index_;
};

testing::TempDir* FtsBatchedSearcherTest::dir_ = nullptr;
std::string* FtsBatchedSearcherTest::db_ = nullptr;
std::shared_ptr<const search::Fts5SeforimIndexSearch>* FtsBatchedSearcherTest::index_ = nullptr;

TEST_F(FtsBatchedSearcherTest, BatchesInLibraryOrderWithBooksMarksAndTheFirstHundredTexts) {
  const Run run = Search("מים", INT_MAX, true);
  // 602 lines hold the word, 600 in the first book and 2 in the second: 256 + 256 + 90. The last
  // batch therefore spans both books.
  ASSERT_EQ(run.batches.size(), 3u);
  EXPECT_EQ(run.batches[0].Results.size(), 256u);
  EXPECT_EQ(run.batches[1].Results.size(), 256u);
  EXPECT_EQ(run.batches[2].Results.size(), 90u);

  std::vector<std::int32_t> expected_ids;
  for (int i = 0; i < 600; ++i) expected_ids.push_back(kFirstLine + i);
  expected_ids.push_back(2000);
  expected_ids.push_back(2001);
  EXPECT_EQ(LineIds(run.hits), expected_ids);
  for (const auto& hit : run.hits) {
    EXPECT_EQ(hit.BookId, hit.LineId >= 2000 ? kSecondBook : kBook) << hit.LineId;
    // One term, numbered 0, marked at the line's first word.
    ASSERT_EQ(hit.SnippetMarks.size(), 3u) << hit.LineId;
    EXPECT_EQ(hit.SnippetMarks[0], 0);
    // The word has three letters and opens the line.
    EXPECT_EQ(hit.SnippetMarks[1], 3);
    EXPECT_EQ(hit.SnippetMarks[2], 0);
    // With a single term there are no words in between to count.
    EXPECT_EQ(hit.WordDistance, 0);
    EXPECT_EQ((hit.SnippetFlags & FtsHit::kShortLine) != 0, hit.LineId == kShortLineId) << hit.LineId;
    EXPECT_LE(hit.SnippetStart, hit.SnippetEnd);
  }

  // The first 100 hits get texts: the plain ones in hit order, then the short line with its neighbours.
  const auto& texts = run.batches[0].SnippetTexts;
  ASSERT_EQ(texts.size(), 100u);
  std::vector<std::int32_t> text_ids;
  for (const auto& text : texts) text_ids.push_back(text.LineId);
  std::vector<std::int32_t> expected_text_ids;
  // Gives the 99 ids from 1000 to 1099 without 1005; the short line's id after the loop makes 100.
  for (int i = 0; i < 100; ++i) {
    if (kFirstLine + i != kShortLineId) expected_text_ids.push_back(kFirstLine + i);
  }
  expected_text_ids.push_back(kShortLineId);
  EXPECT_EQ(text_ids, expected_text_ids);
  EXPECT_EQ(texts[0].Text, ContentOf(0));
  EXPECT_TRUE(texts[0].Before.empty());
  EXPECT_TRUE(texts[0].After.empty());
  EXPECT_EQ(texts.back().Text, "מים");
  EXPECT_FALSE(texts.back().Before.empty());
  EXPECT_FALSE(texts.back().After.empty());
  EXPECT_TRUE(run.batches[1].SnippetTexts.empty());
  EXPECT_TRUE(run.batches[2].SnippetTexts.empty());

  // The term's text goes out with the first chunk only.
  EXPECT_EQ(run.newTerms, (std::vector<std::vector<std::string>>{{"מים"}, {}, {}}));

  // Stages pass on only when they change.
  for (std::size_t i = 1; i < run.stages.size(); ++i) EXPECT_NE(run.stages[i], run.stages[i - 1]);
  // Looks only for the presence of each name, not for an order among them.
  for (const char* stage : {"snippets", "enrich", "fetch"}) {
    EXPECT_NE(std::find(run.stages.begin(), run.stages.end(), stage), run.stages.end()) << stage;
  }
}

TEST_F(FtsBatchedSearcherTest, ResumedSearchStartsAfterThePositionWithoutTexts) {
  SeforimDbFtsCorpus corpus(*db_);
  const auto position = corpus.PositionOfLine(kFirstLine + 299, corpus.BookPositionRanges());
  corpus.Dispose();
  ASSERT_TRUE(position);
  const Run run = Search("מים", INT_MAX, false, *position);
  ASSERT_EQ(run.hits.size(), 302u);
  EXPECT_EQ(run.hits.front().LineId, kFirstLine + 300);
  EXPECT_EQ(run.hits.back().LineId, 2001);
  for (const auto& batch : run.batches) EXPECT_TRUE(batch.SnippetTexts.empty());
}

TEST_F(FtsBatchedSearcherTest, WordDistanceAndOrderDropHits) {
  struct Case {
    std::int32_t maxDistance;
    bool ordered;
    std::size_t hits;
    std::int32_t firstLine;
  };
  // Lines 0..299 out of order, 300..349 with one word between, 350..599 adjacent; line 5 lacks both words.
  const std::vector<Case> cases = {
      {INT_MAX, false, 599, kFirstLine},
      {INT_MAX, true, 300, kFirstLine + 300},
      {1, true, 300, kFirstLine + 300},
      {0, true, 250, kFirstLine + 350},
  };
  for (const auto& c : cases) {
    const Run run = Search("אור חושך", c.maxDistance, c.ordered);
    // Leaves the test on a wrong count, so front() is not called on an empty list.
    ASSERT_EQ(run.hits.size(), c.hits) << c.maxDistance << " " << c.ordered;
    EXPECT_EQ(run.hits.front().LineId, c.firstLine);
    for (const auto& hit : run.hits) EXPECT_LE(hit.WordDistance, c.maxDistance);
    if (c.ordered) {
      // The first raw batch holds only out-of-order lines: it is not handed out, and it spends no snippet text.
      EXPECT_EQ(run.batches[0].SnippetTexts.size(), 100u);
      EXPECT_EQ(run.newTerms[0].size(), 2u);
    }
  }
}

TEST_F(FtsBatchedSearcherTest, ArgumentsBlankQueriesAndCancellation) {
  auto terms = std::make_shared<FtsTermTable>();
  SeforimDbFtsHitBatch batch;
  // Checked on the first batch, not when the sequence is made.
  auto no_engine = Searcher::SearchInBatches(nullptr, *db_, "מים", 0, false, 8, terms, {}, nullptr, 0);
  try {
    no_engine->Next(batch);
    ADD_FAILURE() << "no engine accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("engine"));
  }
  auto no_terms = Searcher::SearchInBatches(*index_, *db_, "מים", 0, false, 8, nullptr, {}, nullptr, 0);
  try {
    no_terms->Next(batch);
    ADD_FAILURE() << "no term table accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("terms"));
  }

  EXPECT_FALSE(Searcher::SearchInBatches(*index_, *db_, "  ", 0, false, 8, terms, {}, nullptr, 0)->Next(batch));
  // A word that no line holds gives no batch at all, not one empty batch.
  EXPECT_TRUE(Search("ירח", INT_MAX, false).batches.empty());

  std::stop_source stop;
  // Requested before the first Next, so the search has to notice it without handing out a batch.
  stop.request_stop();
  auto cancelled = Searcher::SearchInBatches(*index_, *db_, "מים", INT_MAX, false, 8, terms, stop.get_token(),
                                             nullptr, 0);
  EXPECT_THROW(cancelled->Next(batch), base::OperationCancelled);
  // After the throw the sequence counts as finished: asking again neither throws a second time nor
  // starts over.
  EXPECT_FALSE(cancelled->Next(batch));

  // Stopping early (a capped search) releases everything; the term table keeps its numbers for the next search.
  auto early = Searcher::SearchInBatches(*index_, *db_, "מים", INT_MAX, false, 8, terms, {}, nullptr, 0);
  ASSERT_TRUE(early->Next(batch));
  EXPECT_EQ(terms->TakeNewTerms(), std::vector<std::string>{"מים"});
  early.reset();
  // Uses the table of the search stopped above. The word shared by both queries keeps number 0
  // although it comes second here, and its text was already taken, so only the other word is new.
  const Run again = Search("חושך מים", INT_MAX, false, 0, terms);
  ASSERT_FALSE(again.hits.empty());
  EXPECT_EQ(terms->All().front(), "מים");
  EXPECT_EQ(again.newTerms[0], std::vector<std::string>{"חושך"});
}

TEST(FtsTermTable, NumbersTermsOnceAcrossThreads) {
  FtsTermTable table;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread asks for the same 20 letters ten times over, so the threads compete to number
    // the same terms. Which letter gets which number depends on timing, and the checks below allow
    // for that.
    threads.emplace_back([&table] {
      for (int i = 0; i < 200; ++i) table.IdOf(std::u16string(1, static_cast<char16_t>(u'a' + i % 20)));
    });
  }
  // Joins the threads, since the destructor of a jthread waits for its thread. The table is
  // complete before it is read.
  threads.clear();
  const auto all = table.All();
  ASSERT_EQ(all.size(), 20u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Asking for a known text returns its place in the list and numbers nothing new, as the count
    // of 20 after the loop confirms.
    EXPECT_EQ(table.IdOf(std::u16string(1, static_cast<char16_t>(all[i][0]))), static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(table.TakeNewTerms().size(), 20u);
  EXPECT_TRUE(table.TakeNewTerms().empty());
  // Numbers 0 to 19 are taken, and collecting the new terms does not restart the count.
  EXPECT_EQ(table.IdOf(u"new"), 20);
  EXPECT_EQ(table.TakeNewTerms(), std::vector<std::string>{"new"});
}

TEST(FtsBatchedSearcher, BatchSizesAndDescriptorCopy) {
  // Batch numbers start at 0, so 15 is the sixteenth batch and the last of 256, and 18 is the
  // nineteenth. The entry for 40 shows that the size stops growing.
  const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {{0, 256}, {15, 256}, {16, 512},
                                                                    {17, 1024}, {18, 2048}, {40, 2048}};
  for (const auto& [n, size] : sizes) EXPECT_EQ(Searcher::BatchSizeFor(n), size) << n;

  FtsTermTable terms;
  // Numbers a term that the descriptor has no mark for. The empty SnippetMarks below show that
  // marks come from the descriptor and not from the table.
  terms.IdOf(u"x");
  search::SnippetDescriptor descriptor;
  descriptor.Start = 4;
  descriptor.End = 40;
  descriptor.ClippedEnd = true;
  FtsHit hit;
  Searcher::CopySnippetDescriptor(hit, descriptor, terms);
  EXPECT_TRUE(hit.SnippetMarks.empty());
  // Compared as a whole, so any further flag would fail the check too.
  EXPECT_EQ(hit.SnippetFlags, FtsHit::kClippedEnd);
  EXPECT_EQ(hit.SnippetStart, 4);
  EXPECT_EQ(hit.SnippetEnd, 40);
}

}  // namespace
}  // namespace orv::fulltext
