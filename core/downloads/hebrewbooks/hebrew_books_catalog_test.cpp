/*
 * Checks both catalogue classes against real SQLite files that fixtures write into temporary
 * folders. The first group shares one standard catalogue, written anew for each test, and covers
 * search, limits, local files and metadata. The last test builds two libraries, with and without
 * the version table, and follows the path from locating the catalogue to reading its editions.
 * Results are mostly compared as lists of ids, so the order of rows is checked along with their
 * presence.
 */
#include "core/downloads/hebrewbooks/hebrew_books_catalog.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/errors.h"
#include "testing/hebrew_books_catalog_fixture.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

using namespace testing::hb_catalog_fixture;

std::vector<std::int32_t> Ids(const std::vector<schema::HebrewBook>& books) {
  std::vector<std::int32_t> ids;
  for (const auto& b : books) ids.push_back(b.Id);
  return ids;
}

// Members are initialized in declaration order: the path needs the folder, and the queries need
// the path. The queries object exists before SetUp writes the file, which works because its
// constructor tests the path for blankness only and each call opens the file afresh.
class HebrewBooksCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::HebrewBooksCatalogFixture::Standard().Write(path_); }
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "HebrewBooks" / "HebrewBooksCatalog.db";
  HebrewBooksCatalogDbQueries queries_{path_.string()};
};

TEST_F(HebrewBooksCatalogTest, NiqqudAndCaseDoNotMatterAndEveryWordMustOccur) {
  // The maqaf disappears without leaving a space, while the space before "SEFER" stays, as
  // trimming touches the ends only.
  EXPECT_EQ(HebrewBooksCatalogDbQueries::NormalizeForSearch("  מַסֶּכֶת־בְּרָכוֹת SEFER "), "מסכתברכות sefer");
  // The points are removed from the query but not from the stored columns, so the pointed title is
  // not among the results even for a pointed query.
  EXPECT_EQ(Ids(queries_.Search("מַסֶּכֶת בְּרָכוֹת", std::nullopt, 0)), std::vector<std::int32_t>{kBerachotPlain});
  EXPECT_EQ(Ids(queries_.Search("מסכת ברכות", std::nullopt, 0)), std::vector<std::int32_t>{kBerachotPlain});
  // The words may sit in different columns: one in the author, one in the categories.
  EXPECT_EQ(Ids(queries_.Search("משה תלמוד", std::nullopt, 0)), std::vector<std::int32_t>{kBerachotPlain});
  // By title, byte for byte: a point sorts before a letter.
  EXPECT_EQ(Ids(queries_.Search("תלמוד", std::nullopt, 0)), (std::vector<std::int32_t>{kBerachotPointed, kBerachotPlain}));
  // Upper case in the query is lowered by the code and upper case in the stored text by lower() in
  // the statement.
  EXPECT_EQ(Ids(queries_.Search("sefer ONLY", std::nullopt, 0)), std::vector<std::int32_t>{kNullTexts});
  EXPECT_TRUE(queries_.Search("משה ווילנא", std::nullopt, 0).empty());  // the place is not searched
  // A LIKE wildcard in a word is the word's own business: it matches, but never changes the statement.
  EXPECT_TRUE(queries_.Search("x' OR 1=1 --", std::nullopt, 0).empty());
  // The last of the three is not white space but two points, which leave no words after
  // normalizing.
  for (const char* nothing : {"", "   ", "\u05b0\u05b4"}) EXPECT_TRUE(queries_.Search(nothing, std::nullopt, 0).empty());
}

TEST_F(HebrewBooksCatalogTest, LimitOrderAndTheStoredValues) {
  // A limit of 0 falls back to 200, so the size shows the default cutting off the list.
  const auto all = queries_.Search("ספר", std::nullopt, 0);
  ASSERT_EQ(all.size(), 200u);
  // Comparing std::string goes by unsigned bytes, as SQLite's default collation does, so both
  // agree on Hebrew text. The strict comparison also demands that no title repeats.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(*all[i - 1].Title, *all[i].Title);
  EXPECT_EQ(*all.front().Title, "ספר 000");
  EXPECT_EQ(queries_.Search("ספר", std::nullopt, 3).size(), 3u);
  EXPECT_EQ(queries_.Search("ספר", std::nullopt, -1).size(), 200u);

  const auto nulls = queries_.Search("sefer", std::nullopt, 0);
  ASSERT_EQ(nulls.size(), 1u);
  // Missing text is reported as a present but empty string, whereas a missing page count, checked
  // further down, stays without a value instead of becoming 0.
  EXPECT_EQ(nulls[0].Author, std::optional<std::string>(""));
  EXPECT_EQ(nulls[0].Categories, std::optional<std::string>(""));
  EXPECT_EQ(nulls[0].Pages, 12);
  const auto responsa = queries_.Search("חתם", std::nullopt, 0);
  ASSERT_EQ(responsa.size(), 1u);
  EXPECT_FALSE(responsa[0].Pages.has_value());
  EXPECT_EQ(responsa[0].PrintingYear, std::optional<std::string>("1855"));
}

TEST_F(HebrewBooksCatalogTest, LocalFileOnlyWithAFolder) {
  const auto folder = dir_ / "scans";
  std::filesystem::create_directories(folder);
  // Just one of the two matching books gets a PDF, named by its id, so the flag has to differ
  // between rows of the same search.
  std::ofstream(folder / (std::to_string(kBerachotPlain) + ".pdf")) << "%PDF-";
  // No folder and a blank folder must behave alike.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    for (const auto& b : queries_.Search("תלמוד", none, 0)) EXPECT_FALSE(b.HasLocalFile);
  }
  const auto found = queries_.Search("תלמוד", folder.string(), 0);
  ASSERT_EQ(Ids(found), (std::vector<std::int32_t>{kBerachotPointed, kBerachotPlain}));
  EXPECT_FALSE(found[0].HasLocalFile);
  EXPECT_TRUE(found[1].HasLocalFile);
}

TEST_F(HebrewBooksCatalogTest, MaxIdMetadataAndAMissingFile) {
  EXPECT_EQ(queries_.MaxBookId(), kMaxId);
  EXPECT_FALSE(queries_.ReadMetadata("last_scrape_date").has_value());
  // Rewrites the file under the existing queries object; the new stamp is visible because no
  // connection is kept between calls.
  auto stamped = testing::HebrewBooksCatalogFixture::Standard();
  stamped.LastScrapeDate = "2026-12-15T00:40:00.0000000Z";
  stamped.Write(path_);
  EXPECT_EQ(queries_.ReadMetadata("last_scrape_date"), "2026-12-15T00:40:00.0000000Z");

  const HebrewBooksCatalogDbQueries missing((dir_ / "none.db").string());
  EXPECT_TRUE(missing.Search("ספר", std::nullopt, 0).empty());
  EXPECT_EQ(missing.MaxBookId(), 0);
  EXPECT_FALSE(missing.ReadMetadata("last_scrape_date").has_value());
  EXPECT_THROW(HebrewBooksCatalogDbQueries(" "), base::ArgumentError);
}

TEST(ZodizarCatalog, EditionsBesideALibraryWithVersionLines) {
  testing::TempDir dir;
  // The catalogue's file name is fixed, so each library needs a folder of its own.
  const auto modern = dir / "modern" / "seforim.db";
  const auto legacy = dir / "legacy" / "seforim.db";
  std::filesystem::create_directories(modern.parent_path());
  std::filesystem::create_directories(legacy.parent_path());
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(modern);
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Legacy).Write(legacy);
  // Has to run before the catalogues are written, as it checks the case where only the library
  // exists.
  EXPECT_FALSE(ZodizarHebrewBooksCatalogDbQueries::LocateBeside(modern.string()).has_value());  // no catalogue yet
  testing::ZodizarCatalogFixture::Standard().Write(modern.parent_path() / "otzar-HB_catalog.db");
  testing::ZodizarCatalogFixture::Standard().Write(legacy.parent_path() / "otzar-HB_catalog.db");

  // The catalogue is present here, so the refusal comes from the library's missing version table.
  EXPECT_FALSE(ZodizarHebrewBooksCatalogDbQueries::LocateBeside(legacy.string()).has_value());
  // Two blank paths, and a bare name that gives no folder to look in.
  for (const char* none : {"", "  ", "seforim.db"}) {
    EXPECT_FALSE(ZodizarHebrewBooksCatalogDbQueries::LocateBeside(none).has_value()) << none;
  }
  const auto map = ZodizarHebrewBooksCatalogDbQueries::LocateBeside(modern.string());
  ASSERT_TRUE(map.has_value());

  const auto editions = map->EditionsOf(1);
  ASSERT_EQ(editions.size(), 4u);
  // Best and certain, best, certain, the rest.
  EXPECT_EQ(editions[0].Id, 11);
  EXPECT_TRUE(editions[0].IsBest && editions[0].IsCertain);
  EXPECT_EQ(editions[0].PrintingYear, std::optional<std::string>("1850"));
  EXPECT_EQ(editions[0].Pages, 300);
  EXPECT_EQ(editions[1].Id, 12);
  EXPECT_TRUE(editions[1].IsBest);
  EXPECT_FALSE(editions[1].IsCertain);
  // A year held as a real is formatted in its shortest form, without trailing zeros.
  EXPECT_EQ(editions[1].PrintingYear, std::optional<std::string>("1901.5"));
  EXPECT_EQ(editions[1].Author, std::optional<std::string>(""));
  EXPECT_FALSE(editions[1].Pages.has_value());
  EXPECT_EQ(editions[2].Id, 13);
  EXPECT_TRUE(editions[2].IsCertain);
  EXPECT_EQ(editions[2].PrintingYear, std::optional<std::string>("תרמ״ו"));
  EXPECT_EQ(editions[3].Id, 14);
  EXPECT_FALSE(editions[3].IsBest);
  EXPECT_FALSE(editions[3].IsCertain);  // "Certain"
  EXPECT_EQ(editions[3].PrintingYear, std::optional<std::string>(""));
  // The match is exact to the last character, so a trailing space is enough to lose certainty.
  const auto other = map->EditionsOf(2);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_FALSE(other[0].IsCertain);  // "certain "
  // A book without matches gives an empty list, not an error.
  EXPECT_TRUE(map->EditionsOf(99).empty());
}

}  // namespace
}  // namespace orv::downloads
