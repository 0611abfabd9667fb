/*
 * Exercises SeforimDbQueries end to end against small databases that SeforimDbBuilder writes into
 * a temporary directory, so every assertion passes through real SQL and text decoding. Library
 * ties a database file to a query object for one test, and the parameterised tests repeat the same
 * calls on a Modern and a Legacy schema, branching only where the answers differ. The remaining
 * tests build a special database, often through ExtraSql, to reach caching, chunking, version text
 * and failures. Expected ids and texts come from the standard fixture, so a change to that fixture
 * shifts the numbers here.
 */
#include "core/library/seforim_db_queries.h"

#include <climits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;
using namespace testing::standard_fixture;

// The largest 32-bit value, so a book without a place in the tree sorts after every placed one.
constexpr std::int32_t kUnplaced = SeforimDbQueries::kUnplacedTreeOrder;

// Owns one database file and the queries that read it. Each test builds its own, so rows written
// or caches filled by one test cannot reach another.
class Library {
 public:
  // The file is written before the query object exists, and the path is handed over explicitly, so
  // the path resolver of the default constructor plays no part.
  explicit Library(const SeforimDbBuilder& builder) : path_((dir_ / "seforim.db").string()) {
    builder.Write(path_);
    queries_ = std::make_unique<SeforimDbQueries>(path_);
  }
  explicit Library(SeforimDbVariant variant) : Library(SeforimDbBuilder::Standard(variant)) {}
  SeforimDbQueries& operator*() { return *queries_; }
  SeforimDbQueries* operator->() { return queries_.get(); }
  const std::string& Path() const { return path_; }

 private:
  // Member order matters: path_ is computed from dir_, so dir_ must be initialised first.
  // Destruction runs in reverse, so the queries go before the directory that holds their database.
  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<SeforimDbQueries> queries_;
};

// Keeps the order of the rows, so ElementsAre on the result checks the sort order as well as the
// contents; UnorderedElementsAre is used where the order is not promised.
std::vector<std::int32_t> Ids(const auto& rows) {
  std::vector<std::int32_t> ids;
  for (const auto& r : rows) ids.push_back(r.Id);
  return ids;
}

class BothVariants : public ::testing::TestWithParam<SeforimDbVariant> {};
// The lambda puts the schema name in the test name, so a failure shows which of the two variants
// broke.
INSTANTIATE_TEST_SUITE_P(Schema, BothVariants, ::testing::Values(SeforimDbVariant::Modern, SeforimDbVariant::Legacy),
                         [](const auto& info) { return info.param == SeforimDbVariant::Modern ? "Modern" : "Legacy"; });

TEST_P(BothVariants, BooksInTreeOrderAndCategoriesByLevel) {
  Library lib(GetParam());
  const auto books = lib->GetAllBooks();
  EXPECT_THAT(Ids(books), ElementsAre(kBookLight, kBookWater, kBookMountains, kCommentary, kDinim, kCustomBook,
                                      kOrphanBook, kCycleBook));
  // The eight books give positions 0 to 6 for the first seven; the last, kCycleBook, is left out
  // here because it carries the unplaced value. Writing i + 1 < size avoids the unsigned wrap that
  // size - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < books.size(); ++i) EXPECT_EQ(books[i].TreeOrder, static_cast<std::int32_t>(i));
  EXPECT_EQ(books.back().TreeOrder, kUnplaced);
  EXPECT_TRUE(books[0].Authors->find("רבי שמעון") != std::string::npos);
  EXPECT_FALSE(books[3].Authors);  // the commentary has no author
  EXPECT_EQ(books[0].HasTeamim, 1);
  EXPECT_FALSE(books[1].HasTeamim);

  const auto categories = lib->GetAllCategories();
  if (GetParam() == SeforimDbVariant::Modern) {
    EXPECT_THAT(Ids(categories), ElementsAre(1, 4, -7, 2, 3, 8, 9));  // negative orderIndex after the others
  } else {
    // For Legacy only the set of ids and a level that never decreases are checked; the order
    // inside a level is left open.
    EXPECT_THAT(Ids(categories), UnorderedElementsAre(1, 4, -7, 2, 3, 8, 9));
    for (std::size_t i = 0; i + 1 < categories.size(); ++i) EXPECT_LE(categories[i].Level, categories[i + 1].Level);
  }
  // Looked up by id rather than by position, because the two variants may place categories
  // differently.
  const auto first = std::find_if(categories.begin(), categories.end(), [](const auto& c) { return c.Id == 1; });
  ASSERT_NE(first, categories.end());
  EXPECT_FALSE(first->ParentId);
  EXPECT_EQ(first->Title, "מקרא");
  EXPECT_EQ(std::find_if(categories.begin(), categories.end(), [](const auto& c) { return c.Id == 2; })->ParentId, 1);
}

TEST_P(BothVariants, BookInformationTitlesAndLibraryFacts) {
  Library lib(GetParam());
  const auto info = lib->GetBookById(kBookLight);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->TotalLines, 7);
  EXPECT_EQ(info->HasTeamim, 1);
  EXPECT_EQ(info->HasCommentaryConnection, 1);
  EXPECT_FALSE(lib->GetBookById(0));

  EXPECT_EQ(lib->GetBookSourceName(kBookLight).at(0).SourceName, "מקור הדוגמה");
  EXPECT_TRUE(lib->GetBookSourceName(404).empty());
  // The pattern is a LIKE pattern, so a lone percent sign matches all eight titles, the unplaced
  // book included.
  EXPECT_EQ(lib->GetBookIdsByTitlePattern(std::string("%")).size(), 8u);
  EXPECT_THAT(Ids(lib->GetBookIdsByTitlePattern(std::string("ספר ה%"))),
              UnorderedElementsAre(kBookLight, kBookWater, kBookMountains));
  EXPECT_TRUE(lib->GetBookIdsByTitlePattern(std::string("")).empty());
  EXPECT_THROW(lib->GetBookIdsByTitlePattern(std::nullopt), std::invalid_argument);
  EXPECT_THAT(Ids(lib->GetBookIdByExactTitle(std::string("ספר המים"))), ElementsAre(kBookWater));
  // An exact title is not a prefix: three titles begin with this word, yet none is returned.
  EXPECT_TRUE(lib->GetBookIdByExactTitle(std::string("ספר")).empty());
  EXPECT_THROW(lib->GetBookIdByExactTitle(std::nullopt), std::invalid_argument);

  const auto types = lib->GetAllConnectionTypes();
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].Name, "COMMENTARY");
  const auto commentators = lib->GetDefaultCommentators(kBookLight);
  ASSERT_EQ(commentators.size(), 2u);
  EXPECT_EQ(commentators[0].CommentatorBookId, kBookMountains);  // by position
  EXPECT_EQ(commentators[1].CommentatorBookId, kCommentary);

  const auto version = lib->GetLibraryDbVersion();
  const auto versions = lib->GetBookVersions(kBookLight);
  if (GetParam() == SeforimDbVariant::Modern) {
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].Value, "2026.03.01");
    // Highest priority first, equal priorities by title, versions without content never.
    EXPECT_THAT(Ids(versions), ElementsAre(kVersionPrimary, kVersionAlpha, kVersionSecond));
    EXPECT_EQ(versions[2].HeVersionTitle, "מהדורה שנייה");
    EXPECT_FALSE(versions[0].HeVersionTitle);
  } else {
    // Legacy answers with empty lists, not an exception, so callers need no schema check of their
    // own.
    EXPECT_TRUE(version.empty());
    EXPECT_TRUE(versions.empty());
  }
}

TEST_P(BothVariants, MetadataWithAndWithoutTheOptionalTables) {
  Library lib(GetParam());
  EXPECT_FALSE(lib->GetBookMetadata(404));
  const auto m = lib->GetBookMetadata(kBookLight);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Title, "ספר האור");
  EXPECT_EQ(m->HeRef, "ספר האור");
  EXPECT_EQ(m->ShortDescription, "תיאור קצר של ספר האור");  // trimmed
  EXPECT_EQ(m->CategoryTitle, "חומשים");
  EXPECT_EQ(m->SourceName, "מקור הדוגמה");
  EXPECT_THAT(*m->Authors, ElementsAre("רבי אורי", "רבי שמעון"));  // blank left out, each once
  if (GetParam() == SeforimDbVariant::Modern) {
    EXPECT_EQ(m->Description, "תיאור ארוך: ספר על האור הגדול");
    EXPECT_EQ(m->CollectiveTitle, "אוסף האור");
    EXPECT_THAT(*m->PublicationPlaces, ElementsAre("ירושלים"));
    EXPECT_THAT(*m->PublicationDates, ElementsAre("תש״ך"));
    EXPECT_THAT(*m->Topics, ElementsAre("אור", "בריאה"));
    EXPECT_THAT(*m->Licenses, UnorderedElementsAre("CC-BY", "PD"));
    EXPECT_THAT(*m->EditionSources,
                UnorderedElementsAre("https://example.org/versions/second", "https://example.org/versions/alpha"));
  } else {
    EXPECT_FALSE(m->Description);
    EXPECT_FALSE(m->CollectiveTitle);
    // The lists are present but empty, hence the dereference, while the single texts above are
    // absent altogether.
    EXPECT_TRUE(m->PublicationPlaces->empty());
    EXPECT_TRUE(m->Topics->empty());
    EXPECT_TRUE(m->Licenses->empty());
    EXPECT_TRUE(m->EditionSources->empty());
  }
  const auto water = lib->GetBookMetadata(kBookWater);
  ASSERT_TRUE(water);
  EXPECT_FALSE(water->HeRef);
  EXPECT_FALSE(water->Description);
}

// With the licence column dropped from the versions, both the licences and the sources come from
// the editions: CC0 takes the place of the CC-BY and PD seen in the full Modern schema.
TEST(SeforimDbQueries, LicencesFromEditionsWithoutAVersionLicenceColumn) {
  auto b = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  b.VersionLicenseColumn = false;
  // Stores an integer literal where the fixture has a dotted text, to check the conversion at the
  // end of this test.
  b.ExtraSql = {"UPDATE schema_meta SET value = 20260301"};
  Library lib(b);
  const auto m = lib->GetBookMetadata(kBookLight);
  ASSERT_TRUE(m);
  EXPECT_THAT(*m->Licenses, ElementsAre("CC0"));
  EXPECT_THAT(*m->EditionSources, ElementsAre("https://example.org/editions/light"));
  EXPECT_EQ(lib->GetLibraryDbVersion().at(0).Value, "20260301");  // a number as its decimal text
}

TEST_P(BothVariants, LinesPagedDecodeEveryStoredForm) {
  Library lib(GetParam());
  // A limit of -1 means no limit, as in SQLite itself, whereas a limit of 0 further down returns
  // no rows.
  const auto lines = lib->GetLinesPaged(kBookLight, -1, 0, 0);
  ASSERT_EQ(lines.size(), 7u);
  const std::vector<std::string> expected = {"<b>אור גדול</b> עלה על ההרים", "המים זורמים אל הים בלילה",
                                             "העץ נתן פרי ביום השלישי",       "האבן שוכבת בשדה הגדול",
                                             "הרוח נושבת מן הצפון אל הדרך",   "הקדמת המעתיק",
                                             ""};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Content, expected[i]) << i;
    EXPECT_EQ(lines[i].LineIndex, static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(lines[0].Id, 101);
  // Limit 2 after skipping 3 rows gives the lines at indexes 3 and 4, ids 104 and 105.
  const auto page = lib->GetLinesPaged(kBookLight, 2, 3, 0);
  EXPECT_THAT(Ids(page), ElementsAre(104, 105));
  EXPECT_TRUE(lib->GetLinesPaged(kBookLight, 0, 0, 0).empty());
  // Paging walks stored rows and does not fill gaps: this book has no line at index 2, so its
  // third row is id 204 at index 3.
  EXPECT_THAT(Ids(lib->GetLinesPaged(kBookWater, -1, 0, 0)), ElementsAre(201, 202, 204));
  EXPECT_EQ(lib->GetLinesPaged(kBookWater, -1, 0, 0)[2].Content, "מים רביעיים");
}

TEST(SeforimDbQueries, VersionTextRules) {
  Library lib(SeforimDbVariant::Modern);
  // Reading through a version still returns one row for each of the seven base lines; a line the
  // version lacks becomes an empty text instead of being dropped, which keeps line indexes
  // aligned.
  const auto lines = lib->GetLinesPaged(kBookLight, -1, 0, kVersionSecond);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].Content, "אור חדש עלה");               // the version's text
  EXPECT_EQ(lines[1].Content, "המים זורמים אל הים בלילה");  // NULL version content: base text
  EXPECT_EQ(lines[2].Content, "");                          // the version lacks the line
  EXPECT_EQ(lines[3].Content, "טקסט הגרסה הדחוס");          // compressed version text
  EXPECT_EQ(lines[4].Content, "");
  EXPECT_EQ(lines[5].Content, "הקדמת המעתיק");              // NULL heRef: always the base text
  EXPECT_EQ(lines[6].Content, "");
  // A version id of 0 or less reads the base text.
  EXPECT_EQ(lib->GetLinesPaged(kBookLight, 1, 0, -3).at(0).Content, "<b>אור גדול</b> עלה על ההרים");
}

TEST_P(BothVariants, LineIdsCountsContentsAndPlaces) {
  Library lib(GetParam());
  // The range is half open: from is included and to is not, so the answer has to - from entries,
  // or none when to is not above from.
  struct Case {
    std::int32_t from, to;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {0, 4, {201, 202, 0, 204}},  // a gap stays 0
      {1, 3, {202, 0}},            // inside the book: the exact length
      {10, 10, {}},
      {5, 2, {}},
      {2, 7, {0, 204, 0, 0, 0}},     // past the book: still one entry per index asked, 0 where no line is
      {-3, 2, {0, 0, 0, 201, 202}},  // before the book: entry i still means index from + i
  };
  for (const auto& c : cases) EXPECT_EQ(lib->GetLineIds(kBookWater, c.from, c.to), c.ids) << c.from << ".." << c.to;
  // A book without any lines still answers with one 0 per index asked.
  EXPECT_EQ(lib->GetLineIds(kCycleBook, 0, 3), (std::vector<std::int32_t>{0, 0, 0}));
  // A range whose answer would not fit one frame is refused, naming the limit, before anything is read.
  for (const auto& [from, to] : {std::pair{INT_MIN, INT_MAX}, std::pair{0, 16'777'217}}) {
    try {
      lib->GetLineIds(kBookWater, from, to);
      ADD_FAILURE() << from << ".." << to;
    } catch (const base::ArgumentOutOfRangeError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("at most 16777216")) << e.what();
    }
  }
  // From -8 to 16777208 is exactly 16777216 entries, the largest range allowed. Calling only the
  // check avoids building an answer of that size.
  EXPECT_NO_THROW(SeforimDbQueries::CheckLineIdsRange(-8, 16'777'208));

  const auto counts = lib->GetLineCharCounts(kBookWater);
  if (GetParam() == SeforimDbVariant::Modern) {
    ASSERT_TRUE(counts);
    // Position is the line index, so the gap at index 2 holds 0 and the later counts stay in
    // place.
    EXPECT_EQ(*counts, (std::vector<std::int32_t>{11, 9, 0, 12}));
    ASSERT_TRUE(lib->GetLineCharCounts(kCycleBook));
    EXPECT_TRUE(lib->GetLineCharCounts(kCycleBook)->empty());  // no lines: an empty array, not none
  } else {
    // Nothing at all means the schema has no counts, which a caller can tell from the empty array
    // of a book without lines.
    EXPECT_FALSE(counts);
  }

  // The repeated id 105 gives one row and the unknown 999 gives none, so four ids yield two rows.
  // The loop matches on Id because the order of the answer is not promised.
  const auto contents = lib->GetLineContents({105, 999, 105, 202});
  ASSERT_EQ(contents.size(), 2u);
  for (const auto& c : contents) {
    EXPECT_EQ(c.Content, c.Id == 105 ? "הרוח נושבת מן הצפון אל הדרך" : "מים שניים");
  }
  EXPECT_TRUE(lib->GetLineContents({}).empty());

  // Beyond one statement's list: every existing line once, whatever the list's length.
  std::vector<std::int32_t> many;
  // Ids 100 to 599, each six times. The first 900 values already cover all 500 ids, so simply
  // joining the answers of the chunks would return lines more than once; 13 is the number of
  // stored lines in that span.
  for (int i = 0; i < 3000; ++i) many.push_back(100 + i % 500);
  EXPECT_EQ(lib->GetLineContents(many).size(), 13u);
  EXPECT_EQ(lib->GetBookIdsForLines(many).size(), 13u);
  const auto books = lib->GetBookIdsForLines({204, 404});
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].BookId, kBookWater);

  const auto raw = lib->GetLineByBookAndLineIndex(kBookLight, 4);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].Id, 105);
  EXPECT_EQ(raw[0].Content, "הרוח נושבת מן הצפון אל הדרך");
  EXPECT_TRUE(lib->GetLineByBookAndLineIndex(kBookWater, 2).empty());
  EXPECT_EQ(lib->GetLineRefAndContent(kBookLight, 0).at(0).HeRef, "ספר האור א:א");
  // The line exists, so there is a row, but its reference is absent; a missing line would give an
  // empty list instead.
  EXPECT_FALSE(lib->GetLineRefAndContent(kBookLight, 5).at(0).HeRef);
  // The reverse lookup: id 204 leads back to index 3 of its book, the last entry of the first
  // range case above.
  const auto place = lib->GetLineIndexFromLineId(204);
  ASSERT_EQ(place.size(), 1u);
  EXPECT_EQ(place[0].LineIndex, 3);
  EXPECT_EQ(place[0].BookId, kBookWater);
  EXPECT_TRUE(lib->GetLineIndexFromLineId(9999).empty());
}

TEST(SeforimDbQueries, LineIteratorsWalkChunks) {
  Library lib(SeforimDbVariant::Modern);
  std::vector<std::int32_t> indexes;
  // Descending order makes the chunk boundaries visible in the result: lines are sorted within a
  // chunk but the chunks follow the list, so index 0, alone in the last chunk, arrives after index
  // 6.
  for (int i = 0; i < 1801; ++i) indexes.push_back(1800 - i);  // 900 + 900 + 1 indexes
  std::vector<std::pair<std::int32_t, std::string>> seen;
  lib->ForEachLineByIndexes(kBookLight, indexes, 0,
                            [&](std::int32_t id, std::int32_t, const std::string& text) { seen.emplace_back(id, text); });
  ASSERT_EQ(seen.size(), 7u);
  // Chunks in list order: 1800..901 (no lines), 900..1 (lines 1..6 in line order), then 0 alone.
  EXPECT_EQ(seen[0].first, 102);
  EXPECT_EQ(seen[2].second, "האבן שוכבת בשדה הגדול");
  EXPECT_EQ(seen[6].first, 101);
  int calls = 0;
  lib->ForEachLineByIndexes(kBookLight, {}, 0, [&](auto, auto, const auto&) { ++calls; });
  EXPECT_EQ(calls, 0);

  std::vector<std::string> texts;
  // Both ends are included here, unlike GetLineIds: 1 to 3 calls back for three lines, and the
  // version rules apply to each as they do in paged reads.
  lib->ForEachLineInIndexRange(kBookLight, 1, 3, kVersionSecond,
                               [&](std::int32_t, std::int32_t, const std::string& t) { texts.push_back(t); });
  EXPECT_THAT(texts, ElementsAre("המים זורמים אל הים בלילה", "", "טקסט הגרסה הדחוס"));
}

TEST(SeforimDbQueries, CatalogCacheHoldsOnlyNonEmptyLists) {
  auto empty = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  empty.Categories.clear();
  Library lib(empty);
  EXPECT_TRUE(lib->GetAllCategories().empty());
  {
    // The inner block ends the write connection's scope before the next read. The write goes
    // around the query object, which therefore has no sign that the table changed.
    auto w = SqliteConnectionFactory::OpenBundledWrite(lib.Path());
    ExecSql(w.Get(), "INSERT INTO category (id, parentId, title, level, orderIndex) VALUES (1, NULL, 'א', 0, 1)");
  }
  EXPECT_EQ(lib->GetAllCategories().size(), 1u);  // the empty answer was not cached
  {
    auto w = SqliteConnectionFactory::OpenBundledWrite(lib.Path());
    ExecSql(w.Get(), "INSERT INTO category (id, parentId, title, level, orderIndex) VALUES (2, NULL, 'ב', 0, 2)");
  }
  EXPECT_EQ(lib->GetAllCategories().size(), 1u);  // served from the cache
  lib->ClearCatalogCache();
  EXPECT_EQ(lib->GetAllCategories().size(), 2u);
}

TEST(SeforimDbQueries, UnavailableDatabasesAndFailingReads) {
  SeforimDbQueries unset(std::nullopt);
  EXPECT_FALSE(unset.IsAvailable());
  unset.Warmup();  // nothing to do
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too;
  // ADD_FAILURE is reached only if nothing was thrown.
  try {
    unset.GetAllBooks();
    ADD_FAILURE();
  } catch (const SeforimDbUnavailableException& e) {
    EXPECT_STREQ(e.what(), "no seforim database is configured");
  }
  EXPECT_TRUE(unset.GetLineContents({}).empty());  // empty inputs never open the database
  EXPECT_TRUE(unset.GetLineIds(1, 5, 5).empty());

  // A path that is set but has no file behind it is reported differently from no path at all, and
  // the exception carries the path.
  SeforimDbQueries gone(std::string("/nonexistent/seforim.db"));
  EXPECT_FALSE(gone.IsAvailable());
  try {
    gone.GetLinesPaged(1, 10, 0, 0);
    ADD_FAILURE();
  } catch (const SeforimDbUnavailableException& e) {
    EXPECT_STREQ(e.what(), "the configured seforim database is not on disk: /nonexistent/seforim.db");
    EXPECT_EQ(e.Path(), "/nonexistent/seforim.db");
  }

  auto damaged = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  // Puts a number in the third line's content. A full read must fail on it rather than return a
  // converted value, while a read limited to the first line never reaches it.
  damaged.ExtraSql = {"UPDATE line_content SET content = 42 WHERE id = 103"};
  Library lib(damaged);
  try {
    lib->GetLinesPaged(kBookLight, -1, 0, 0);
    ADD_FAILURE();
  } catch (const SeforimDbContentCodecException& e) {
    EXPECT_STREQ(e.what(), "A line's content column holds Int64, which is neither text nor a compressed frame.");
  }
  EXPECT_EQ(lib->GetLinesPaged(kBookLight, 1, 0, 0).size(), 1u);  // the connection went back clean
}

TEST(SeforimDbQueries, TextInLineWinsOverLineContentWhenBothExist) {
  auto b = SeforimDbBuilder::Standard(SeforimDbVariant::Legacy);
  b.ExtraSql = {"CREATE TABLE line_content (id INTEGER PRIMARY KEY, content)",
                "INSERT INTO line_content VALUES (202, 'wrong')"};
  Library lib(b);
  EXPECT_EQ(lib->GetLineContents({202}).at(0).Content, "מים שניים");
  auto conn = SqliteConnectionFactory::OpenCorpusProbe(lib.Path());
  // The probe must report the same choice as the read above: the table exists, yet it is not where
  // content is taken from.
  EXPECT_FALSE(SeforimDbSchema::Probe(conn.Get()).ContentInLineContentTable);
  EXPECT_FALSE(SeforimDbSchema::ColumnExists(conn.Get(), "line", "Content"));  // names compare case-sensitively
}

}  // namespace
}  // namespace orv::library
