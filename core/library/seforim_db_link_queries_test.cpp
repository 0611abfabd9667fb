/*
 * Checks the link queries of SeforimDbQueries against a small library written by TocLinkFixture:
 * commentary links, link groups in both directions, word anchors, base texts of a commentary,
 * filter books and navigation. A test builds a LinkLibrary, which writes the database to a
 * temporary folder, and calls the queries through it. Tests on BothShapes run on the Modern and
 * the Legacy schema and add the rows that differ to their expected lists. Several queries are also
 * asked with lists of about 2000 ids, whose answer must match that of the short list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/library/seforim_db_queries.h"
#include "testing/temp_dir.h"
#include "testing/toc_link_fixture.h"

namespace orv::library {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;
using testing::TocLinkFixture;
using namespace testing::toc_link_fixture;
using namespace orv::schema;

// A fixture database on disk with the queries set on it. Members are destroyed in reverse order,
// so queries_ goes before the folder that holds its file; keep dir_ declared first.
class LinkLibrary {
 public:
  // Creating the queries object stores just the path, so nothing is read from the file until a
  // test makes its first call.
  explicit LinkLibrary(SeforimDbVariant variant = SeforimDbVariant::Modern) {
    const std::string path = (dir_ / "seforim.db").string();
    TocLinkFixture::Build(variant).Write(path);
    queries_ = std::make_unique<SeforimDbQueries>(path);
  }
  SeforimDbQueries* operator->() { return queries_.get(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<SeforimDbQueries> queries_;
};

// Builds a long id list: 2000 filler ids, 500000 to 501999, with the given ids inserted among
// them. Inserts run in the order given, so ascending positions end up exactly where asked: {{0,
// 1005}, {1950, 1001}} gives 2002 values with 1005 first and 1001 at 1950. A position must not
// exceed the size the list has by then, and the filler must match no line of the fixture, or the
// comparisons with short lists fail.
std::vector<std::int32_t> Padded(const std::vector<std::pair<std::size_t, std::int32_t>>& placed) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < 2000; ++i) out.push_back(500000 + i);
  for (const auto& [at, id] : placed) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), id);
  return out;
}

class BothShapes : public ::testing::TestWithParam<SeforimDbVariant> {
 protected:
  bool Modern() const { return GetParam() == SeforimDbVariant::Modern; }
};
// The lambda turns the parameter into the test name's suffix, so a failure shows which schema it
// came from.
INSTANTIATE_TEST_SUITE_P(Schema, BothShapes, ::testing::Values(SeforimDbVariant::Modern, SeforimDbVariant::Legacy),
                         [](const auto& info) { return info.param == SeforimDbVariant::Modern ? "Modern" : "Legacy"; });

TEST_P(BothShapes, CommentaryLinksOfSourceLines) {
  LinkLibrary lib(GetParam());
  // Two equal links are both listed; the link hidden on its source side only where sides are kept.
  std::vector<CommentaryLinkRow> expected = {
      {kCommentary, 1101, 1, 0}, {kCommentary, 1102, 1, 1}, {kCommentary, 1102, 1, 1}, {kCommentary, 1102, 1, 1}};
  // The legacy schema keeps no sides, so nothing marks this link as hidden and it is listed with
  // the rest.
  if (!Modern()) expected.push_back({kSermons, 1401, kQuotationType, 0});
  // 1002 is asked twice, yet its links must not be doubled. The matcher ignores order but counts
  // equal rows, so the three 1102 rows have to be there exactly three times.
  EXPECT_THAT(lib->GetCommentaryLinksForSourceLineRange({1001, 1002, 1002}), UnorderedElementsAreArray(expected));
  // With targetLineIndex the index comes from the link, so a link to a missing line stays.
  std::vector<CommentaryLinkRow> six = {{kCommentary, 1101, 3, 0}, {kCommentary, 1104, 1, 3}};
  if (Modern()) six.push_back({kCommentary, 9999, 1, 7});
  EXPECT_THAT(lib->GetCommentaryLinksForSourceLineRange({1006}), UnorderedElementsAreArray(six));
  EXPECT_TRUE(lib->GetCommentaryLinksForSourceLineRange({}).empty());
}

TEST_P(BothShapes, LinkGroupsInBothDirectionsWithCatalogueCommentaries) {
  LinkLibrary lib(GetParam());
  const auto groups = lib->GetCommentaryLinkGroupsForSourceLineRange({1001, 1002, 1003}, kCreation);
  // A group holds its target lines and their indexes side by side: 1101 has index 0 and 1102 index
  // 1. 1102 is linked from two of the asked lines but stands in the group once.
  std::vector<CommentaryLinkGroupRow> outgoing = {{kCreation, 3, {1001}, {0}},
                                                  {kCommentary, 1, {1101, 1102}, {0, 1}},
                                                  {kSuperCommentary, kSuperCommentaryType, {1201}, {0}},
                                                  {kNotes, 3, {1301}, {0}}};
  if (!Modern()) outgoing.push_back({kSermons, kQuotationType, {1401}, {0}});
  // Comparing whole vectors also fixes the order of the groups, which is why the extra legacy row
  // is appended at the end.
  EXPECT_EQ(groups.Rows, outgoing);
  // MIDRASH, DIBUR_HAMATCHIL and same-book links never come in; the side-1 hidden link only where
  // sides are kept.
  std::vector<IncomingLinkGroupRow> incoming = {{kSermons, kQuotationType, {1401}, {0}}};
  // The legacy row goes in front because the notes group comes before the sermons group in the
  // answer.
  if (!Modern()) incoming.insert(incoming.begin(), {kNotes, 3, {1301}, {0}});
  EXPECT_EQ(groups.Incoming, incoming);
  EXPECT_THAT(groups.CatalogCommentaryBookIds, UnorderedElementsAre(kCommentary, kSuperCommentary));

  // The quotation hidden on its source side still comes in at its target.
  const auto at_target = lib->GetCommentaryLinkGroupsForSourceLineRange({1401}, 0);
  // Asked from the target line, the group names the source book and source line of the link. Both
  // schemas must give this same answer.
  EXPECT_EQ(at_target.Incoming, (std::vector<IncomingLinkGroupRow>{{kCreation, kQuotationType, {1001}, {0}}}));
  EXPECT_TRUE(at_target.CatalogCommentaryBookIds.empty());  // book id 0

  // No group, no catalogue commentaries.
  EXPECT_EQ(lib->GetCommentaryLinkGroupsForSourceLineRange({1008}, kCreation), CommentaryLinkGroups{});
  // An empty line list gives the wholly empty result even though the book has catalogue
  // commentaries.
  EXPECT_EQ(lib->GetCommentaryLinkGroupsForSourceLineRange({}, kCreation), CommentaryLinkGroups{});
  EXPECT_TRUE(lib->GetCommentaryLinkGroupsForSourceLineRange({1001}, -1).CatalogCommentaryBookIds.empty());
}

TEST(SeforimDbLinkQueries, WordAnchorsAndTheirTargets) {
  {
    LinkLibrary lib;
    EXPECT_TRUE(lib->GetWordLinkAnchorsForLines({}).Supported);
    const auto anchors = lib->GetWordLinkAnchorsForLines({1005, 1001});
    EXPECT_TRUE(anchors.Supported);
    // Rows come by line id and then by position in the line, not in the order of the request,
    // which named 1005 first. The anchor without a word is a row too.
    EXPECT_EQ(anchors.Rows, (std::vector<WordLinkAnchorRow>{
                                {1001, 0, std::nullopt, std::nullopt, kCommentary, 1102, 1, kCreation},
                                {1001, 1, 2, "ראש", kCommentary, 1101, 0, kCreation},
                                {1001, 5, 9, "אור", kCommentary, 1101, 0, kCreation},
                                {1005, 3, 3, "נקודה", kCommentary, 1103, 2, kCreation},
                            }));
    // With chunks of 900 values, 1005 falls in the first statement and 1001 in the third. Rows
    // merely appended chunk by chunk would begin with 1005, so this holds the order over the whole
    // answer.
    EXPECT_EQ(lib->GetWordLinkAnchorsForLines(Padded({{0, 1005}, {1950, 1001}})).Rows, anchors.Rows);
    const auto targets = lib->GetWordLinkAnchorTargetsForBook(kCreation);
    EXPECT_TRUE(targets.Supported);
    EXPECT_THAT(targets.Rows, UnorderedElementsAre(WordLinkTargetRow{kCommentary, std::nullopt},
                                                   WordLinkTargetRow{kCommentary, "נקודה"}));
  }
  LinkLibrary legacy(SeforimDbVariant::Legacy);
  EXPECT_TRUE(legacy->GetWordLinkAnchorsForLines({}).Supported);  // nothing probed yet
  EXPECT_EQ(legacy->GetWordLinkAnchorsForLines({1001}), (WordLinkAnchorsResult{false, {}}));
  // The call above has probed the schema and the outcome is remembered, so the same empty request
  // that was supported at first is now reported as unsupported.
  EXPECT_FALSE(legacy->GetWordLinkAnchorsForLines({}).Supported);
  EXPECT_EQ(legacy->GetWordLinkAnchorTargetsForBook(kCreation), (WordLinkTargetsResult{false, {}}));
}

TEST(SeforimDbLinkQueries, BaseTextsOfCommentaryLinesAndBooks) {
  LinkLibrary lib;
  // A quotation from another corpus and an undeclared link into a base text do not count.
  const std::vector<ReverseLineRow> expected = {
      {kCreation, 1001, 0, "שורת הבריאה 0"}, {kCompanion, 1501, 0, "לוויה"},      {kNotes, 1301, 0, "הערה"},
      {kCreation, 1005, 4, "שורת הבריאה 4"}, {kCreation, 1007, 6, "שורת הבריאה 6"},
      {kCreation, 1006, 5, "שורת הבריאה 5"}, {testing::standard_fixture::kBookMountains, 401, 0, "ההרים עומדים לעד"}};
  EXPECT_THAT(lib->GetReverseLineData({1101, 1103, 1104}, {1}), UnorderedElementsAreArray(expected));
  // The three lines stand at 3, 1200 and 1999 and so fall in three chunks of 900. The repeated
  // type 1 and the added type 42 must change nothing.
  EXPECT_THAT(lib->GetReverseLineData(Padded({{3, 1104}, {1200, 1101}, {1999, 1103}}), {1, 1, 42}),
              UnorderedElementsAreArray(expected));
  // 1005 is itself a line of the base text, so asking for what lies beneath it gives nothing.
  EXPECT_TRUE(lib->GetReverseLineData({1005}, {1}).empty());
  EXPECT_TRUE(lib->GetReverseLineData({1101}, {}).empty());
  EXPECT_TRUE(lib->GetReverseLineData({}, {1}).empty());

  // Declared first, then base books, then library order; the number of lines linked comes last.
  std::vector<std::int32_t> books;
  for (const auto& r : lib->GetReverseBooks(kCommentary, {1})) books.push_back(r.SourceBookId);
  // ElementsAre checks the order as well as the members, since the ranking of the books is the
  // point here.
  EXPECT_THAT(books, ElementsAre(kCompanion, testing::standard_fixture::kBookMountains, kCreation, kNotes));
  EXPECT_TRUE(lib->GetReverseBooks(kCommentary, {}).empty());

  // Without book.isBaseBook the base-text rule cannot be read.
  LinkLibrary legacy(SeforimDbVariant::Legacy);
  EXPECT_ANY_THROW(legacy->GetReverseBooks(kCommentary, {1}));
}

TEST(SeforimDbLinkQueries, StaticFilterListsLinkedPairsThenCatalogueCommentaries) {
  LinkLibrary lib;
  // The pair linked with the asked type has to lead; the rows after it may come in any order.
  EXPECT_EQ(lib->GetStaticFilterBooks(kCreation, {2}).front(), (StaticFilterRow{kSuperCommentary, 2}));
  // Just type 2 was asked, yet both catalogue commentaries are added with type 1. The
  // super-commentary therefore appears twice, once for each type.
  EXPECT_THAT(lib->GetStaticFilterBooks(kCreation, {2}),
              UnorderedElementsAre(StaticFilterRow{kSuperCommentary, 2}, StaticFilterRow{kCommentary, 1},
                                   StaticFilterRow{kSuperCommentary, 1}));
  EXPECT_TRUE(lib->GetStaticFilterBooks(kCreation, {}).empty());
  // Other rows are allowed here; the test is that several types in one request all bring their
  // linked books.
  EXPECT_THAT(lib->GetStaticFilterBooks(kCreation, {kQuotationType, 3}),
              ::testing::IsSupersetOf({StaticFilterRow{kSermons, kQuotationType}, StaticFilterRow{kNotes, 3}}));
}

TEST(SeforimDbLinkQueries, NavigationToPlacesACommentaryCovers) {
  LinkLibrary lib;
  // The starting index is itself left out: from 4, backward finds index 1 and forward finds index
  // 5. A start before the book, such as -5, finds its first covered line, and a search past the
  // last covered line gives no row.
  const struct {
    std::int32_t index;
    bool forward;
    std::vector<SectionNavRow> expected;
  } lines[] = {
      {1, true, {{1005, 4}}},  {4, false, {{1002, 1}}}, {4, true, {{1006, 5}}},
      {6, true, {}},           {0, false, {}},          {-5, true, {{1001, 0}}},
  };
  for (const auto& c : lines) {
    EXPECT_EQ(lib->GetSectionWithCommentary(kCreation, kCommentary, c.index, c.forward), c.expected)
        << c.index << (c.forward ? " forward" : " backward");
  }

  // The list is read as pairs of a first index and an end that is not included: 2 to 4, 4 to 6, 6
  // to 8. Forward gives the lowest section that has commentary, backward the highest, each named
  // by its first index.
  EXPECT_EQ(lib->GetTocSectionWithCommentary(kCreation, kCommentary, {2, 4, 4, 6, 6, 8}, true),
            (std::vector<TocSectionRow>{{4}}));
  EXPECT_EQ(lib->GetTocSectionWithCommentary(kCreation, kCommentary, {2, 4, 4, 6, 6, 8}, false),
            (std::vector<TocSectionRow>{{6}}));
  EXPECT_TRUE(lib->GetTocSectionWithCommentary(kCreation, kCommentary, {2, 4}, true).empty());  // index 4 excluded
  // The last value, 30, has no partner and is ignored; of the two full pairs just 0 to 10 has
  // commentary. A list with a single value therefore holds no section at all.
  EXPECT_EQ(lib->GetTocSectionWithCommentary(kCreation, kCommentary, {0, 10, 10, 20, 30}, false),
            (std::vector<TocSectionRow>{{0}}));
  EXPECT_TRUE(lib->GetTocSectionWithCommentary(kCreation, kCommentary, {0}, true).empty());
  // Sections spread over several statements: the best of all of them.
  std::vector<std::int32_t> pairs;
  for (std::int32_t i = 0; i < 1000; ++i) pairs.insert(pairs.end(), {100 + i, 101 + i});
  // Multiplying by 2 keeps the inserts on pair borders. The insert below moves this pair from
  // place 700 to 701.
  pairs.insert(pairs.begin() + 2 * 700, {6, 8});
  pairs.insert(pairs.begin() + 2 * 10, {4, 5});
  // The forward answer lies near the start of the list and the backward answer far behind it, so
  // stopping at the first statement with a hit would fail one of the two.
  EXPECT_EQ(lib->GetTocSectionWithCommentary(kCreation, kCommentary, pairs, true), (std::vector<TocSectionRow>{{4}}));
  EXPECT_EQ(lib->GetTocSectionWithCommentary(kCreation, kCommentary, pairs, false), (std::vector<TocSectionRow>{{6}}));

  // A COMMENTARY link beats a lower index of another type; a missing target line never answers.
  EXPECT_EQ(lib->GetLinkTargetForSourceLineAndBook(1006, kCommentary), (std::vector<LinkTargetRow>{{1104, 3}}));
  EXPECT_EQ(lib->GetLinkTargetForSourceLineAndBook(1001, kCommentary), (std::vector<LinkTargetRow>{{1101, 0}}));
  EXPECT_TRUE(lib->GetLinkTargetForSourceLineAndBook(1008, kCommentary).empty());
}

// Lists longer than one statement takes give the answer of the short list.
TEST_P(BothShapes, ChunkedLinkListsAnswerAsOneStatement) {
  LinkLibrary lib(GetParam());
  // 1102 is linked from 1001 and 1002, which land in different statements.
  const auto long_list = Padded({{0, 1003}, {950, 1002}, {1900, 1001}});
  // The two statements both report 1102, and the joined groups must still hold it once and in the
  // same order as the short list.
  EXPECT_EQ(lib->GetCommentaryLinkGroupsForSourceLineRange(long_list, kCreation),
            lib->GetCommentaryLinkGroupsForSourceLineRange({1001, 1002, 1003}, kCreation));
  EXPECT_THAT(lib->GetCommentaryLinksForSourceLineRange(long_list),
              UnorderedElementsAreArray(lib->GetCommentaryLinksForSourceLineRange({1001, 1002, 1003})));
}

}  // namespace
}  // namespace orv::library
