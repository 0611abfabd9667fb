/*
 * Runs the table-of-contents queries against a small database built by a shared fixture and
 * compares the returned rows, so values, missing values and row order are pinned together. Each
 * database test makes its own TocLibrary, which writes the fixture into a temporary directory and
 * then opens it, so the tests share no state. The later tests give the same queries damaged parent
 * links and very long id lists, and expect the walk to end and the answer to match that of a short
 * list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/library/seforim_db_queries.h"
#include "testing/temp_dir.h"
#include "testing/toc_link_fixture.h"

namespace orv::library {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;
using testing::TocLinkFixture;
using namespace testing::toc_link_fixture;
using namespace orv::schema;

class TocLibrary {
 public:
  explicit TocLibrary(const SeforimDbBuilder& builder) {
    const std::string path = (dir_ / "seforim.db").string();
    builder.Write(path);
    queries_ = std::make_unique<SeforimDbQueries>(path);
  }
  explicit TocLibrary(SeforimDbVariant variant = SeforimDbVariant::Modern)
      : TocLibrary(TocLinkFixture::Build(variant)) {}
  SeforimDbQueries* operator->() { return queries_.get(); }

 private:
  // Declared before queries_ because members are destroyed in reverse order: the query object goes
  // first, while the directory object still exists.
  testing::TempDir dir_;
  std::unique_ptr<SeforimDbQueries> queries_;
};

// Keeps the order of the rows, so matching the result with ElementsAre checks the sort order as
// well as the ids.
std::vector<std::int32_t> Ids(const auto& rows) {
  std::vector<std::int32_t> ids;
  for (const auto& r : rows) ids.push_back(r.Id);
  return ids;
}

// A list of ids that no row has, with the given ids placed at the given positions; long enough to
// need three chunks.
std::vector<std::int32_t> Padded(const std::vector<std::pair<std::size_t, std::int32_t>>& placed) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < 2000; ++i) out.push_back(500000 + i);
  // A position counts in the list as it stands after the earlier insertions. Give positions in
  // ascending order, as in {0, a}, {1500, b}: no later insertion then shifts an earlier one, and
  // the ids end exactly at 0 and 1500.
  for (const auto& [at, id] : placed) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), id);
  return out;
}

TEST(SeforimDbTocQueries, WholeTablesAndAlternativeStructures) {
  TocLibrary lib;
  const auto entries = lib->GetAllTocEntries(kCreation);
  // The entry without a title row is left out.
  EXPECT_THAT(Ids(entries), ElementsAre(kRoot, kChapterOne, kFirstPart, kPercent, kUnderscore, kChapterTwo, kBackslash,
                                        kAb, kFiveHundred, kCyrillic, kNoLine, kCycleA, kCycleB));
  EXPECT_EQ(entries[2], (TocEntryRow{kFirstPart, kChapterOne, 2, 1001, 0, "חלק ראשון", 0}));
  // An entry with no line keeps its row, with nullopt and not 0 in the fourth and last values.
  EXPECT_EQ(entries[10], (TocEntryRow{kNoLine, kRoot, 0, std::nullopt, 0, "נספח", std::nullopt}));
  EXPECT_FALSE(entries[0].ParentId);

  const auto structures = lib->GetAltTocStructures(kCreation);
  ASSERT_EQ(structures.size(), 2u);
  EXPECT_EQ(structures[0], (AltTocStructureRow{1, "parashot", "Parashot", "פרשיות"}));
  // An empty string and a missing value stay distinct: the second value is "" while the third is
  // nullopt.
  EXPECT_EQ(structures[1], (AltTocStructureRow{2, "", std::nullopt, "ללא"}));
  const auto alt = lib->GetAllAltTocEntries(1);
  ASSERT_EQ(alt.size(), 2u);
  EXPECT_EQ(alt[1], (TocEntryRow{2, 1, 1, 1002, 0, "עלייה א", 1}));
  EXPECT_THAT(Ids(lib->GetAllAltTocEntries(2)), ElementsAre(3));
  EXPECT_TRUE(lib->GetAllTocEntries(999).empty());
}

TEST(SeforimDbTocQueries, FirstEntryMatchingAPattern) {
  TocLibrary lib;
  // The argument is a pattern with live wildcards, not a word to be escaped: below, "_" stands for
  // one letter, so "נספ_" finds "נספח".
  const auto first = lib->GetTocEntryByTextPrefix(kCreation, std::string("חלק%"));
  EXPECT_EQ(first, (std::vector<TocPrefixRow>{{kFirstPart, 0}}));
  EXPECT_TRUE(lib->GetTocEntryByTextPrefix(kCreation, std::string("")).empty());
  EXPECT_EQ(lib->GetTocEntryByTextPrefix(kCreation, std::string("נספ_")),
            (std::vector<TocPrefixRow>{{kNoLine, std::nullopt}}));
  EXPECT_THROW(lib->GetTocEntryByTextPrefix(kCreation, std::nullopt), std::invalid_argument);
}

TEST(SeforimDbTocQueries, TitlesFilteredByAWordWithTheirAncestors) {
  TocLibrary lib;
  const std::vector<std::int32_t> all = {kRoot,       kChapterOne, kFirstPart, kPercent,    kUnderscore,
                                         kChapterTwo, kBackslash,  kAb,        kFiveHundred, kCyrillic,
                                         kNoLine,     kCycleA,     kCycleB};
  // A word that cannot serve as a filter gives all rows, while a usable word that matches nothing
  // gives none. A match brings its ancestors along, so the ids include entries whose own titles
  // lack the word.
  const struct {
    std::optional<std::string> word;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {std::nullopt, all},
      {"", all},
      {"ראשון", {kRoot, kChapterOne, kFirstPart}},                   // three levels deep
      {"50%", {kRoot, kChapterOne, kPercent}},                        // not "חלק 500"
      {"5_0", {kRoot, kChapterOne, kUnderscore}},                     // not "חלק 500"
      {"a\\b", {kRoot, kChapterTwo, kBackslash}},                     // not "ab"
      {"AB", {kRoot, kChapterTwo, kAb}},                              // lower-cased first
      {"пролог", all},                                                // another script: no filter
      {"\xEF\xAC\xAA", all},                                          // U+FB2A, a Hebrew presentation form
      {"caf\xC3\xA9", all},                                           // U+00E9
      {"tab\there", all},                                             // a control character
      {"מעגל", {kCycleA, kCycleB}},                                   // each the other's ancestor
      {"אין כזה", {}},
  };
  for (const auto& c : cases) {
    const auto rows = lib->GetTocTitlesForBooks({kCreation}, c.word);
    EXPECT_THAT(Ids(rows), ElementsAreArray(c.ids)) << c.word.value_or("<nil>");
  }
  // Naming a book twice must not double its rows: the match and its two ancestors still make
  // three.
  const auto rows = lib->GetTocTitlesForBooks({kCreation, kCreation}, std::string("ראשון"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (TocTitleRow{kFirstPart, kChapterOne, kCreation, "חלק ראשון", 0}));
  EXPECT_TRUE(lib->GetTocTitlesForBooks({}, std::string("ראשון")).empty());
}

// The ranges are probed at their edges: U+0020 to U+007E and U+0590 to U+05FF pass, while U+007F
// and U+058F, one step outside, fail.
TEST(SeforimDbTocQueries, LikeSafetyAndEscaping) {
  EXPECT_FALSE(SeforimDbQueries::IsLikeSafe(u""));
  EXPECT_TRUE(SeforimDbQueries::IsLikeSafe(u" ~abc"));
  EXPECT_TRUE(SeforimDbQueries::IsLikeSafe(u"\u0590\u05FFשלום"));
  EXPECT_FALSE(SeforimDbQueries::IsLikeSafe(u"\u058F"));
  EXPECT_FALSE(SeforimDbQueries::IsLikeSafe(u"a\u007F"));
  // A backslash goes before each %, _ and backslash, so 5%_\x becomes 5\%\_\\x.
  EXPECT_EQ(SeforimDbQueries::EscapeLikeWord("5%_\\x"), "5\\%\\_\\\\x");
}

TEST(SeforimDbTocQueries, PathsOfLinesDropARootTitledLikeTheBook) {
  TocLibrary lib;
  // The ids are unsorted and 1001 comes twice. Rows come back by ascending line id with 1001 once,
  // and 1006 gives two rows because two entries belong to it.
  const auto result = lib->GetTocPathsForLines({1009, 1001, 1006, 1008, 1001});
  EXPECT_EQ(result.Lines, (std::vector<LineTocEntryRow>{{1001, kCreation, kFirstPart},
                                                         {1006, kCreation, kBackslash},
                                                         {1006, kCreation, kAb},
                                                         {1008, kCreation, kRoot},
                                                         {1009, kCreation, kCycleA}}));
  // The root itself has no path; the cycle ends where it would come back.
  EXPECT_EQ(result.Paths, (std::vector<TocEntryPathRow>{{kFirstPart, "פרק א חלק ראשון"},
                                                         {kBackslash, "פרק ב a\\b path"},
                                                         {kAb, "פרק ב ab"},
                                                         {kCycleA, "מעגל ב מעגל א"}}));
  EXPECT_EQ(lib->GetTocPathsForLines({}), TocPathsForLinesResult{});
  // A book without a root entry keeps its top title.
  EXPECT_EQ(lib->GetTocPathsForLines({1101}).Paths, (std::vector<TocEntryPathRow>{{80, "פרק א"}}));
}

TEST(SeforimDbTocQueries, EnclosingPathPerGroup) {
  TocLibrary lib;
  // The flat list is read in threes: a key, a first line and a last line. Rows carry the key back
  // and come in ascending key order, whatever the input order.
  const auto rows = lib->GetEnclosingTocPathForLineRanges({
      3, 1001, 1006,  // only the root encloses both: a row with an empty path
      1, 1001, 1002,  // the same innermost entry
      2, 1001, 1004,  // their common parent
      4, 1001, 1201,  // the last line has no entry
      5, 1009, 1009,  // inside the cycle
      6, 1001, 1101,  // different books
      7,              // a partial triple
  });
  // Keys 4, 6 and 7 have no row at all. Key 3 differs: an enclosing entry exists, but it is the
  // root, whose title is dropped, so its path is empty.
  EXPECT_EQ(rows, (std::vector<EnclosingTocPathRow>{{1, kCreation, "פרק א חלק ראשון"},
                                                     {2, kCreation, "פרק א"},
                                                     {3, kCreation, ""},
                                                     {5, kCreation, "מעגל ב מעגל א"}}));
  EXPECT_TRUE(lib->GetEnclosingTocPathForLineRanges({1, 1001}).empty());
  EXPECT_TRUE(lib->GetEnclosingTocPathForLineRanges({}).empty());
}

TEST(SeforimDbTocQueries, ASelfParentEndsTheWalk) {
  auto damaged = TocLinkFixture::Build(SeforimDbVariant::Modern);
  // Entry 52 becomes its own parent. Each query must stop after it: its title appears once, and
  // the chapter and root above it are no longer reached.
  damaged.ExtraSql = {"UPDATE tocEntry SET parentId = 52 WHERE id = 52"};
  TocLibrary lib(damaged);
  EXPECT_EQ(lib->GetTocPathsForLines({1001}).Paths, (std::vector<TocEntryPathRow>{{kFirstPart, "חלק ראשון"}}));
  EXPECT_EQ(lib->GetEnclosingTocPathForLineRanges({1, 1001, 1002}),
            (std::vector<EnclosingTocPathRow>{{1, kCreation, "חלק ראשון"}}));
  EXPECT_THAT(Ids(lib->GetTocTitlesForBooks({kCreation}, std::string("ראשון"))), ElementsAre(kFirstPart));
}

// Lists longer than one statement takes give the answer of the short list.
TEST(SeforimDbTocQueries, ChunkedListsAnswerAsOneStatement) {
  TocLibrary lib;
  const auto short_titles = lib->GetTocTitlesForBooks({kCreation, kCommentary}, std::string("פרק"));
  EXPECT_THAT(Ids(short_titles), ElementsAre(kRoot, kChapterOne, kChapterTwo, 80));
  // The two books stand far apart and in the opposite order to the short list, so rows from
  // separate statements must be merged back into one fixed order.
  EXPECT_EQ(lib->GetTocTitlesForBooks(Padded({{0, kCommentary}, {1500, kCreation}}), std::string("פרק")),
            short_titles);
  EXPECT_EQ(lib->GetTocTitlesForBooks(Padded({{0, kCommentary}, {1500, kCreation}}), std::nullopt),
            lib->GetTocTitlesForBooks({kCreation, kCommentary}, std::nullopt));

  EXPECT_EQ(lib->GetTocPathsForLines(Padded({{0, 1009}, {950, 1006}, {1900, 1001}, {1901, 1101}})),
            lib->GetTocPathsForLines({1001, 1006, 1009, 1101}));

  std::vector<std::int32_t> triples;
  // These 700 triples have keys 1000 to 1699 and lines that no row has; they add length but no
  // answer.
  for (std::int32_t i = 0; i < 700; ++i) triples.insert(triples.end(), {1000 + i, 600000 + i, 600000 + i});
  const std::vector<std::int32_t> real = {2, 1001, 1004, 1, 1001, 1002, 5, 1009, 1009};
  // The real triples go in from back to front, so no insertion shifts the place meant for the
  // next: key 5 at triple 650, key 2 at 320, key 1 at 0. The factor 3 turns a triple's place into
  // an index in the flat list.
  triples.insert(triples.begin() + 3 * 650, real.begin() + 6, real.end());
  triples.insert(triples.begin() + 3 * 320, real.begin(), real.begin() + 3);
  triples.insert(triples.begin(), real.begin() + 3, real.begin() + 6);
  // Two triples under one key stay in one statement, which answers the key once.
  triples.insert(triples.begin() + 3 * 600, {1, 1002, 1001});
  const auto short_rows = lib->GetEnclosingTocPathForLineRanges({2, 1001, 1004, 1, 1001, 1002, 5, 1009, 1009});
  // Keeps the comparison below from passing merely because both sides are empty.
  EXPECT_EQ(short_rows.size(), 3u);
  EXPECT_EQ(lib->GetEnclosingTocPathForLineRanges(triples), short_rows);
}

}  // namespace
}  // namespace orv::library
