// The searches on a seforim database built at test time (the standard library plus the catalog
// fixture), and the pass rules on generated in-memory libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/utf.h"
#include "core/catalog/in_memory_catalog_index_feed.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "testing/catalog_fixture.h"
#include "testing/temp_dir.h"

namespace orv::catalog {
namespace {

namespace cf = orv::testing::catalog_fixture;

// Runs the warm-up once, before the first test of the program, rather than in every fixture.
class WarmUpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SeforimDbCatalogIndex::WarmUp(); }
};
// Initialised before main, hence in time for the run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kWarmUp = ::testing::AddGlobalTestEnvironment(new WarmUpEnvironment);

std::vector<std::string> Paths(const std::vector<CatalogTocHit>& hits) {
  std::vector<std::string> paths;
  for (const auto& h : hits) paths.push_back(h.FullTocPath);
  return paths;
}

// Builds the fixture database and its index once for the whole suite. The tests share them and
// only search, so their order does not matter; a test that changed the index would affect the
// others.
class CatalogFixtureSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orv::testing::TempDir();
    const auto db = (*dir_ / "seforim.db").string();
    orv::testing::CatalogFixture::Build().Write(db);
    index_ = new SeforimDbCatalogIndex((*dir_ / "CatalogTocIndex").string(), db);
    documents_ = index_->BuildAndSwitch("v28|c1|fixture", nullptr, {});
  }
  static void TearDownTestSuite() {
    // The index goes first because its files lie inside the temporary directory.
    delete index_;
    delete dir_;
  }
  // Leaving scope out means no restriction, which is different from passing an empty list of
  // categories.
  static std::vector<CatalogTocHit> Search(const std::string& q,
                                           const std::optional<std::vector<std::int32_t>>& scope = std::nullopt) {
    return index_->Search(q, scope, {});
  }

  static inline orv::testing::TempDir* dir_ = nullptr;
  static inline SeforimDbCatalogIndex* index_ = nullptr;
  static inline int documents_ = 0;
};

TEST_F(CatalogFixtureSearch, BibleBooksGetOneDocumentPerVerseMarker) {
  auto hits = Search("בראשית פסוק");
  std::vector<std::pair<std::string, std::int32_t>> verses;
  for (const auto& h : hits) verses.emplace_back(h.TocPath, h.LineIndex);
  // Ranking is not the subject here, so the verses are sorted by path to give a fixed order for
  // the comparison.
  std::sort(verses.begin(), verses.end());
  // Markers inside a tag, out of sequence or beyond the expected number give nothing.
  EXPECT_EQ(verses, (std::vector<std::pair<std::string, std::int32_t>>{{"פרק א / פסוק א", 1},
                                                                        {"פרק א / פסוק ב", 2},
                                                                        {"פרק א / פסוק ג", 3},
                                                                        {"פרק ב / פסוק א", 4},
                                                                        {"פרק ב / פסוק ב", 4}}));
  // Two segments below the book, chapter and verse, make level 2.
  for (const auto& h : hits) EXPECT_EQ(h.Level, 2);
  auto exact = Search("בראשית פרק א פסוק ב");
  ASSERT_FALSE(exact.empty());
  EXPECT_EQ(exact[0].FullTocPath, "בראשית / פרק א / פסוק ב");
  EXPECT_EQ(exact[0].BookId, cf::kBereshit);
  EXPECT_TRUE(exact[0].ExactMatch);
}

TEST_F(CatalogFixtureSearch, ARootRepeatingTheTitleIsLeftOut) {
  auto hits = Search("שמות פרק א");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].FullTocPath, "שמות / פרק א");
  // The path goes straight from the book to the chapter and the chapter is at level 1, as if the
  // repeated root did not exist.
  EXPECT_EQ(hits[0].TocPath, "פרק א");
  EXPECT_EQ(hits[0].Level, 1);
  // Looks at every hit for the title, since a doubled segment could also turn up further down the
  // list.
  for (const auto& p : Paths(Search("שמות"))) EXPECT_EQ(p.find("שמות / שמות"), std::string::npos) << p;
  // Its verses hang below the former child.
  auto verses = Paths(Search("שמות פסוק ב"));
  EXPECT_NE(std::find(verses.begin(), verses.end(), "שמות / פרק א / פסוק ב"), verses.end());
}

TEST_F(CatalogFixtureSearch, DafReferencesFindTheirAmud) {
  // Combines an abbreviated title with the dot after the daf, and the dot has to lead to amud א
  // rather than to the daf entry.
  auto hits = Search("ב״ק דף ב.");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].FullTocPath, "בבא קמא / פרק ראשון / דף ב / עמוד א");
  EXPECT_EQ(hits[0].LineIndex, 1);
  EXPECT_EQ(hits[0].BookId, cf::kBavaKamma);
  auto lone = Search("בבא קמא דף ג");
  ASSERT_FALSE(lone.empty());
  // Without an amud in the query the daf entry itself comes first.
  EXPECT_EQ(lone[0].FullTocPath, "בבא קמא / פרק ראשון / דף ג");
  EXPECT_EQ(lone[0].LineIndex, 3);  // the line of its only amud
  // The chapter without a line takes the line of its first child.
  auto chapter = Search("בבא קמא פרק ראשון");
  ASSERT_FALSE(chapter.empty());
  EXPECT_EQ(chapter[0].TocPath, "פרק ראשון");
  EXPECT_EQ(chapter[0].LineIndex, 1);
}

TEST_F(CatalogFixtureSearch, CodeSectionsAndParagraphs) {
  auto hits = Search("שו״ע אורח חיים סימן א סעיף ב");
  ASSERT_FALSE(hits.empty());
  // The abbreviation in the query must reach a path that spells the title out in full.
  EXPECT_EQ(hits[0].FullTocPath, "שולחן ערוך / אורח חיים / סימן א / סעיף ב");
  EXPECT_EQ(hits[0].LineIndex, 2);
  EXPECT_EQ(hits[0].Level, 3);
}

TEST_F(CatalogFixtureSearch, ScopeKeepsBooksInOrBelowTheCategories) {
  auto all = Search("פרק א");
  std::set<std::int32_t> books;
  for (const auto& h : all) books.insert(h.BookId);
  // Both books must appear without a scope; otherwise the narrower results below would prove
  // nothing about filtering.
  EXPECT_TRUE(books.count(cf::kBereshit) && books.count(cf::kBavaKamma)) << all.size();
  // The ancestors are given only for a scoped search; here they stay empty.
  for (const auto& h : all) EXPECT_TRUE(h.CategoryAncestors.empty());

  auto torah = Search("פרק א", std::vector<std::int32_t>{cf::kCategoryTanach});
  ASSERT_FALSE(torah.empty());
  for (const auto& h : torah) {
    EXPECT_TRUE(h.BookId == cf::kBereshit || h.BookId == cf::kShemot) << h.FullTocPath;
    // The nearest category comes first. The scope names only the outer one, so the books are found
    // through a category above their own.
    EXPECT_EQ(h.CategoryAncestors, (std::vector<std::int32_t>{cf::kCategoryTorah, cf::kCategoryTanach}));
  }
  auto bavli = Search("פרק א", std::vector<std::int32_t>{cf::kCategoryNezikin});
  ASSERT_FALSE(bavli.empty());
  for (const auto& h : bavli) EXPECT_EQ(h.BookId, cf::kBavaKamma);
  // An empty scope admits no book at all, while the missing scope above admits all of them.
  EXPECT_TRUE(Search("פרק א", std::vector<std::int32_t>{}).empty());
  EXPECT_TRUE(Search("   ").empty());
}

TEST_F(CatalogFixtureSearch, AlternativeEntriesCarryTheirStructureButNotItsTitle) {
  auto hits = Search("פרשת בראשית");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].FullTocPath, "בראשית / פרשת בראשית");
  EXPECT_EQ(hits[0].TocStructureId, cf::kAltStructure);
  // Both queries also name places in the book that has the alternative structure, but the hits
  // must be entries of the main table of contents, whose structure id is 0.
  for (const char* q : {"בראשית פרק א", "בראשית פרק ב"})
    for (const auto& h : Search(q)) EXPECT_EQ(h.TocStructureId, 0) << "duplicate kept: " << h.FullTocPath;
  auto lineless = Search("פרשת נח");
  ASSERT_EQ(lineless.size(), 1u);
  EXPECT_EQ(lineless[0].TocStructureId, cf::kAltStructure);
  // This entry has no line, which is reported as -1 and does not keep it from being found.
  EXPECT_EQ(lineless[0].LineIndex, -1);
  EXPECT_TRUE(Search("פרשת יתומה").empty());  // its structure's book does not exist
}

TEST_F(CatalogFixtureSearch, TypingErrorsInCategoriesAreFoundByTheFuzzyPass) {
  // The last letter differs from the category name הלכה, so the plain words match nothing and the
  // hits come from the tolerant pass.
  auto hits = Search("הלכא");
  ASSERT_FALSE(hits.empty());
  for (const auto& h : hits) {
    EXPECT_TRUE(h.BookId == cf::kShulchanAruch || h.BookId == cf::kMishnaBerura) << h.FullTocPath;
    // Found through a near spelling, so a hit must not claim to be exact.
    EXPECT_FALSE(h.ExactMatch);
  }
}

TEST_F(CatalogFixtureSearch, TitleSearch) {
  const struct {
    const char* query;
    std::int32_t first;
  } cases[] = {{"משנה ברורה", cf::kMishnaBerura},
               {"משנה ברו", cf::kMishnaBerura},  // no document for the plain words: the last one is a prefix
               {"מסורת ה", cf::kMasoretHashas},  // completed to the key «מסורת השס»
               {"שולחן ערוך", cf::kShulchanAruch},
               {"שו״ע", cf::kShulchanAruch},
               {"בבא", cf::kBavaKamma}};
  for (const auto& c : cases) {
    auto ids = index_->SearchTitles(c.query);
    ASSERT_FALSE(ids.empty()) << c.query;
    // Only the first id is fixed; further titles may follow it.
    EXPECT_EQ(ids[0], c.first) << c.query;
  }
  EXPECT_TRUE(index_->SearchTitles("").empty());
  EXPECT_TRUE(index_->SearchTitles("אין כזה ספר").empty());
}

// A generated library: `exact` books under «הלכה», one under «הלכא», and `many` books under «קבוצה».
std::shared_ptr<InMemoryCatalogLibrary> PassLibrary(int exact, int many) {
  auto library = std::make_shared<InMemoryCatalogLibrary>();
  library->Categories = {{u"הלכה", 1, false, 0}, {u"הלכא", 2, false, 0}, {u"קבוצה", 3, false, 0}};
  // Ids run on across the three groups: the exact books take 1 to exact, the misspelled one exact
  // + 1, and the rest follow. The tests derive their expected ids from this.
  int id = 1;
  for (int i = 0; i < exact; ++i, ++id) library->Books.push_back({u"ספר " + base::Utf8ToUtf16(std::to_string(id)), {}, id, 1});
  library->Books.push_back({u"ספר הטעות", {}, id++, 2});
  for (int i = 0; i < many; ++i, ++id) library->Books.push_back({u"חיבור " + base::Utf8ToUtf16(std::to_string(id)), {}, id, 3});
  // Tree order equals id order, so "the first books of the tree" are simply the lowest ids.
  for (const auto& b : library->Books) library->TreeOrder[b.Id] = b.Id;
  return library;
}

TEST(CatalogSearchPasses, FuzzyPassOnlyUnderTenHits) {
  // The two sides of the limit: nine first-pass hits still allow the fuzzy pass, ten do not.
  for (int exact : {9, 10}) {
    orv::testing::TempDir dir;
    SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(PassLibrary(exact, 0)));
    index.BuildAndSwitch("s", nullptr, {});
    auto hits = index.Search("הלכה", std::nullopt, {});
    const bool fuzzy_found = std::any_of(hits.begin(), hits.end(), [](const CatalogTocHit& h) {
      return h.FullTocPath == "ספר הטעות";
    });
    EXPECT_EQ(fuzzy_found, exact == 9) << exact;
    // The size is 10 in both cases for different reasons, nine exact hits plus the misspelled one
    // or ten exact hits alone, so only the check above tells them apart.
    EXPECT_EQ(hits.size(), static_cast<std::size_t>(exact == 9 ? 10 : 10));
    // The first-pass hits keep their places ahead of the fuzzy ones.
    for (int i = 0; i < exact; ++i) EXPECT_TRUE(hits[i].ExactMatch) << i;
  }
  // One- and two-letter words never run the fuzzy pass.
  orv::testing::TempDir dir;
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(PassLibrary(1, 0)));
  index.BuildAndSwitch("s", nullptr, {});
  EXPECT_TRUE(index.Search("הל", std::nullopt, {}).empty());
}

// Of more entries than a pass keeps, those of books whose every title word the query holds are kept before earlier
// ones of books with a word more: here the last two books of the tree (one repeats a word) beside 998 others.
TEST(CatalogSearchPasses, BooksCoveredByTheQueryWordsAreKeptFirst) {
  auto library = std::make_shared<InMemoryCatalogLibrary>();
  library->Categories = {{u"קבוצה", 1, false, 0}};
  int id = 1;
  // The running number is a title word the query lacks, so none of these 1200 books is covered by
  // it.
  for (; id <= 1200; ++id) library->Books.push_back({u"אור חיים " + base::Utf8ToUtf16(std::to_string(id)), {}, id, 1});
  library->Books.push_back({u"ספר אחר", {}, id++, 1});
  library->Books.push_back({u"אור חיים", {}, id++, 1});
  // A repeated word does not spoil coverage: each word of the title is still in the query.
  library->Books.push_back({u"חיים אור חיים", {}, id++, 1});
  for (const auto& b : library->Books) library->TreeOrder[b.Id] = b.Id;
  orv::testing::TempDir dir;
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(library));
  index.BuildAndSwitch("s", nullptr, {});
  std::set<std::int32_t> ids;
  // Collected in a set because only which books were kept matters, not their rank.
  for (const auto& h : index.Search("אור חיים", std::nullopt, {})) ids.insert(h.BookId);
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(ids.contains(1202));
  EXPECT_TRUE(ids.contains(1203));
  EXPECT_FALSE(ids.contains(1201));
  // The two covered books take 2 of the 1000 places, leaving 998 for the earliest others, so the
  // cut falls between 998 and 999.
  EXPECT_TRUE(ids.contains(998));
  EXPECT_FALSE(ids.contains(999));
}

TEST(CatalogSearchPasses, AtMostAThousandEntriesPerPassInTreeOrder) {
  orv::testing::TempDir dir;
  // With no exact books the misspelled one gets id 1, so the 1200 books of the searched category
  // have the ids 2 to 1201.
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(PassLibrary(0, 1200)));
  index.BuildAndSwitch("s", nullptr, {});
  auto hits = index.Search("קבוצה", std::nullopt, {});
  ASSERT_EQ(hits.size(), 1000u);
  std::vector<std::int32_t> ids;
  for (const auto& h : hits) ids.push_back(h.BookId);
  // The hits arrive in ranking order; sorted ids make the two ends of the kept range easy to
  // check.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 1001);  // the first thousand books of the tree
  // Title search returns every matching book, not a fixed top count.
  EXPECT_EQ(index.SearchTitles("חיבור").size(), 1200u);
}

}  // namespace
}  // namespace orv::catalog
