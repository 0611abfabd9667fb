/*
 * Checks the corpus against small libraries written to a temporary folder, with kLineOrder as the
 * one expected result order. The parameterised tests run on both database variants and compare
 * full reads, skips, positions, placements and snippet texts with that list and with the builder's
 * own lines. A separate test uses a generated library large enough to need several fetch
 * statements. The last one builds a real line index from the corpus and reads its tables back with
 * plain SQLite.
 */
#include "core/fulltext/seforim_db_fts_corpus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "base/cancel.h"
#include "search/fts5_seforim_index.h"
#include "search/fts_log.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::fulltext {
namespace {

namespace fs = std::filesystem;
using search::FtsDocument;
using testing::FixtureLine;
using testing::LineEncoding;
using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;

// Reads until Next reports the end, so a stopped sequence throws out of here instead of giving a
// short list.
template <class T>
std::vector<T> Drain(search::FtsSequence<T>& sequence) {
  std::vector<T> out;
  // One item is reused for all rows and push_back copies it, so T must be default constructible
  // and copyable.
  T item;
  while (sequence.Next(item)) out.push_back(item);
  return out;
}

std::vector<int32_t> Ids(const std::vector<FtsDocument>& lines) {
  std::vector<int32_t> ids;
  for (const auto& line : lines) ids.push_back(line.LineId);
  return ids;
}

// The standard library plus one line in the book without a category and one in the book under a category cycle,
// so that two books have no tree position.
SeforimDbBuilder Library(SeforimDbVariant variant) {
  SeforimDbBuilder b = SeforimDbBuilder::Standard(variant);
  b.Lines.push_back({701, testing::standard_fixture::kCycleBook, 0, "ספר במעגל שורה", std::nullopt,
                     LineEncoding::Plain, 0, std::nullopt});
  b.Lines.push_back({601, testing::standard_fixture::kOrphanBook, 0, "ספר יתום שורה", std::nullopt,
                     LineEncoding::Zstd, 1, std::nullopt});
  return b;
}

// Books in tree order (light, water, mountains under their sub-categories, then the commentary of the parent
// category, dinim, the custom book), then the unranked orphan (6) and cycle (7) books by id.
const std::vector<int32_t> kBookOrder = {1, 2, 4, 3, 5, -2, 6, 7};
// Lines grouped by book as in kBookOrder: seven of book 1, three of book 2, then one each. A
// line's position is its index here plus one, so 201 is at 8 and 401 at 11.
const std::vector<int32_t> kLineOrder = {101, 102, 103, 104, 105, 106, 107, 201, 202, 204,
                                         401, 301, 501, -201, 601, 701};

// Each test gets a freshly written database. dir_ must stay declared before db_path_, which is
// initialised from it.
class SeforimDbFtsCorpusTest : public ::testing::TestWithParam<SeforimDbVariant> {
 protected:
  void SetUp() override {
    builder_ = Library(GetParam());
    builder_.Write(db_path_);
  }
  // The text expected for a line, taken from the builder and not from the database. Missing
  // content counts as empty, while an id that is not in the library gives "?", which cannot pass
  // for an empty text.
  std::string TextOf(int32_t id) const {
    for (const auto& line : builder_.Lines)
      if (line.Id == id) return line.Content.value_or("");
    return "?";
  }

  testing::TempDir dir_;
  fs::path db_path_ = dir_ / "seforim.db";
  SeforimDbBuilder builder_;
};

TEST_P(SeforimDbFtsCorpusTest, ResultOrderFollowsTheTreeAndEverySkipStartsAtItsLine) {
  SeforimDbFtsCorpus corpus(db_path_.string());
  auto [books, counts] = corpus.BooksInResultOrder();
  EXPECT_EQ(books, kBookOrder);
  EXPECT_EQ(counts.at(1), 7);
  EXPECT_EQ(corpus.CountDocuments(), static_cast<int64_t>(kLineOrder.size()));

  auto all = Drain(*corpus.ReadDocumentsInResultOrder(0, {}));
  EXPECT_EQ(Ids(all), kLineOrder);
  for (const auto& line : all) EXPECT_EQ(line.Text, TextOf(line.LineId)) << line.LineId;

  // Every skip, including those that end exactly at a book's end and the whole count.
  for (size_t skip = 0; skip <= kLineOrder.size() + 1; ++skip) {
    // A skip of 7 uses up exactly book 1 and starts at 201, a skip of 10 starts at 401, and skips
    // of 16 and 17 leave nothing.
    const auto tail = Ids(Drain(*corpus.ReadDocumentsInResultOrder(static_cast<int64_t>(skip), {})));
    // Keeps the iterator below inside the list for the last skip, which is one more than the
    // number of lines.
    const size_t from = std::min(skip, kLineOrder.size());
    EXPECT_EQ(tail, std::vector<int32_t>(kLineOrder.begin() + static_cast<ptrdiff_t>(from), kLineOrder.end()))
        << "skip " << skip;
  }
}

TEST_P(SeforimDbFtsCorpusTest, IdOrderReadsDecodeEveryEncodingAndNullIsEmpty) {
  SeforimDbFtsCorpus corpus(db_path_.string());
  std::vector<int32_t> by_id = kLineOrder;
  // Sorting moves -201 to the front: negative ids of custom books are ordinary ids in this order.
  std::sort(by_id.begin(), by_id.end());
  const auto all = Drain(*corpus.ReadDocuments(0, {}));
  EXPECT_EQ(Ids(all), by_id);
  for (const auto& line : all) EXPECT_EQ(line.Text, TextOf(line.LineId)) << line.LineId;
  // Makes sure the library holds a line without text, or the loop above would not cover that case.
  EXPECT_EQ(TextOf(107), "");

  // A limit of 0 means no limit, as the full read above shows; 3 gives -201, 101 and 102.
  EXPECT_EQ(Ids(Drain(*corpus.ReadDocuments(3, {}))), std::vector<int32_t>(by_id.begin(), by_id.begin() + 3));
  // The start id itself is left out: reading after 105 begins at 106.
  EXPECT_EQ(Ids(Drain(*corpus.ReadDocumentsAfter(105, 0, {}))),
            std::vector<int32_t>(std::upper_bound(by_id.begin(), by_id.end(), 105), by_id.end()));
  EXPECT_EQ(Ids(Drain(*corpus.ReadDocumentsAfter(105, 2, {}))), (std::vector<int32_t>{106, 107}));
}

TEST_P(SeforimDbFtsCorpusTest, PositionsAndPlacementsAgreeWithResultOrder) {
  SeforimDbFtsCorpus corpus(db_path_.string());
  const auto ranges = corpus.BookPositionRanges();
  // Positions start at 1 and run on across books: book 1 has 1 to 7, book 2 has 8 to 10, so book 4
  // starts at 11.
  EXPECT_EQ(ranges.at(1), (SeforimDbFtsCorpus::PositionRange{1, 7}));
  EXPECT_EQ(ranges.at(4), (SeforimDbFtsCorpus::PositionRange{11, 1}));
  EXPECT_EQ(ranges.at(7), (SeforimDbFtsCorpus::PositionRange{16, 1}));
  for (size_t i = 0; i < kLineOrder.size(); ++i)
    EXPECT_EQ(corpus.PositionOfLine(kLineOrder[i], ranges), static_cast<int64_t>(i + 1)) << kLineOrder[i];
  EXPECT_EQ(corpus.PositionOfLine(999999, ranges), std::nullopt);
  SeforimDbFtsCorpus::PositionRanges without_water = ranges;
  without_water.erase(2);
  EXPECT_EQ(corpus.PositionOfLine(204, without_water), std::nullopt);

  const auto placements = corpus.FetchPlacements({204, -201, 999999});
  EXPECT_EQ(placements.size(), 2u);
  EXPECT_EQ(placements.at(204), (search::FtsDocumentPlacement{2, 3}));
  EXPECT_EQ(placements.at(-201), (search::FtsDocumentPlacement{-2, 0}));
  EXPECT_TRUE(corpus.FetchPlacements({}).empty());
}

TEST_P(SeforimDbFtsCorpusTest, SnippetTextsGiveShortLinesTheirNeighbours) {
  SeforimDbFtsCorpus corpus(db_path_.string());
  // 106 is given as both kinds and comes once, with context; 999999 does not exist. The plain lines come first.
  const auto texts = corpus.FetchSnippetTexts({501, 104, 106, 999999}, {202, 101, 106});
  ASSERT_EQ(texts.size(), 5u);
  std::map<int32_t, FtsSnippetText> by_id;
  for (const auto& text : texts) by_id[text.LineId] = text;
  // The two plain lines may come in either order; only their place before the short ones is
  // checked.
  EXPECT_EQ(std::min(texts[0].LineId, texts[1].LineId), 104);
  EXPECT_EQ(std::max(texts[0].LineId, texts[1].LineId), 501);
  EXPECT_EQ(by_id.at(104), (FtsSnippetText{104, TextOf(104), "", ""}));
  EXPECT_EQ(by_id.at(501), (FtsSnippetText{501, TextOf(501), "", ""}));
  // Neighbours are found across the gap in the line indexes: 204 follows 202 directly.
  EXPECT_EQ(by_id.at(202), (FtsSnippetText{202, TextOf(202), TextOf(201), TextOf(204)}));
  EXPECT_EQ(by_id.at(101), (FtsSnippetText{101, TextOf(101), "", TextOf(102) + " " + TextOf(103)}));
  // 107 after it has no text and is dropped.
  EXPECT_EQ(by_id.at(106), (FtsSnippetText{106, TextOf(106), TextOf(104) + " " + TextOf(105), ""}));
  EXPECT_TRUE(corpus.FetchSnippetTexts({}, {}).empty());
}

TEST_P(SeforimDbFtsCorpusTest, AStoppedTokenEndsAReadAtTheNextRow) {
  SeforimDbFtsCorpus corpus(db_path_.string());
  // The stop comes after one row was read, so the error must come from the running read and not
  // from opening it.
  std::stop_source stop;
  auto lines = corpus.ReadDocumentsInResultOrder(0, stop.get_token());
  FtsDocument line;
  ASSERT_TRUE(lines->Next(line));
  stop.request_stop();
  EXPECT_THROW(lines->Next(line), base::OperationCancelled);
  // Opening a read with a token that is already stopped succeeds; the first Next throws.
  auto by_id = corpus.ReadDocuments(0, stop.get_token());
  EXPECT_THROW(by_id->Next(line), base::OperationCancelled);
}

INSTANTIATE_TEST_SUITE_P(Variants, SeforimDbFtsCorpusTest,
                         ::testing::Values(SeforimDbVariant::Modern, SeforimDbVariant::Legacy),
                         [](const auto& info) { return info.param == SeforimDbVariant::Modern ? "Modern" : "Legacy"; });

TEST(SeforimDbFtsCorpusChunkTest, FetchesRunInChunksOf999AndSkipUnknownIds) {
  // The ids come backwards, some twice: each line comes once, in id order, across the chunks.
  testing::TempDir dir;
  const fs::path db = dir / "large.db";
  // 3 books of 400 lines give the 1200 lines expected below.
  SeforimDbBuilder::WriteLargeLibrary(db, {.Books = 3, .LinesPerBook = 400});
  SeforimDbFtsCorpus corpus(db.string());
  std::map<int32_t, std::string> expected;
  for (const auto& line : Drain(*corpus.ReadDocuments(0, {}))) expected[line.LineId] = line.Text;
  ASSERT_EQ(expected.size(), 1200u);

  std::vector<int32_t> ids;
  // An id beyond the 1200 lines, which the fetches must pass over in silence.
  ids.push_back(5000);
  for (int32_t id = 1100; id >= 1; --id) ids.push_back(id);
  // These 21 ids are repeats. With 5000 and the 1100 before them the list has 1122 entries, more
  // than one statement takes.
  for (int32_t id = 990; id <= 1010; ++id) ids.push_back(id);
  std::map<int32_t, std::string> fetched;
  int32_t last = 0;
  for (const auto& doc : Drain(*corpus.FetchDocuments(ids))) {
    EXPECT_TRUE(doc.Label.empty());
    // The strict comparison checks two things at once: ids rise across the chunks and none comes
    // twice.
    EXPECT_GT(doc.LineId, last);
    last = doc.LineId;
    fetched[doc.LineId] = doc.Text;
  }
  EXPECT_EQ(fetched.size(), 1100u);
  for (const auto& [id, text] : fetched) EXPECT_EQ(text, expected.at(id));

  const auto placements = corpus.FetchPlacements(ids);
  EXPECT_EQ(placements.size(), 1100u);
  const auto placed = Drain(*corpus.FetchPlacedDocuments(ids));
  EXPECT_EQ(placed.size(), 1100u);
  for (const auto& doc : placed) {
    EXPECT_EQ(doc.Text, expected.at(doc.LineId));
    EXPECT_EQ(doc.Placement, placements.at(doc.LineId));
  }
  EXPECT_EQ(placements.at(401), (search::FtsDocumentPlacement{2, 0}));
}

// The feed end to end: the line index of a seforim database holds its lines at their result-order positions.
TEST(SeforimDbFtsCorpusIndexTest, TheLineIndexStoresLinesAtTheirPositions) {
  testing::TempDir dir;
  search::FtsLog::SetFolder(dir.path());
  const fs::path db = dir / "seforim.db";
  Library(SeforimDbVariant::Modern).Write(db);
  const std::string path = db.string();
  // The factory owns a copy of the path and makes a new corpus at each call.
  search::Fts5SeforimIndex index(dir / "FtsIndex", [path] { return std::make_unique<SeforimDbFtsCorpus>(path); });
  EXPECT_FALSE(index.IsBuilt());
  EXPECT_EQ(index.CountLines(), static_cast<int64_t>(kLineOrder.size()));
  ASSERT_TRUE(index.BuildIndex(0, nullptr, nullptr, index.CountLines(), {}, true, nullptr));
  EXPECT_TRUE(index.IsBuilt());

  sqlite3* lines = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "FtsIndex" / "lines.fts5.db").c_str(), &lines, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(lines, "SELECT line_id FROM line_position ORDER BY position", -1, &stmt, nullptr),
            SQLITE_OK);
  std::vector<int32_t> stored;
  while (sqlite3_step(stmt) == SQLITE_ROW) stored.push_back(sqlite3_column_int(stmt, 0));
  // The statement is finalized before the handle is used again, and the second one before the
  // connection is closed.
  sqlite3_finalize(stmt);
  EXPECT_EQ(stored, kLineOrder);
  // "מים" is in lines 201, 202 and 204; a MATCH gives their positions 8, 9 and 10.
  ASSERT_EQ(sqlite3_prepare_v2(lines, "SELECT rowid FROM line_fts WHERE line_fts MATCH '\"מים\"' ORDER BY rowid", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  std::vector<int64_t> positions;
  while (sqlite3_step(stmt) == SQLITE_ROW) positions.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(lines);
  EXPECT_EQ(positions, (std::vector<int64_t>{8, 9, 10}));
}

}  // namespace
}  // namespace orv::fulltext
