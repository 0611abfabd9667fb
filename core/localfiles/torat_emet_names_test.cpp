/*
 * Checks the title table with a small table of its own, so the expected titles don't depend on the
 * rows the program carries; only the counts and one title of the built-in table are tested. The
 * cases go from row parsing through path splitting to the lookups that combine both. The paths are
 * plain text and need no installed copy on disk.
 */
#include "core/localfiles/torat_emet_names.h"

#include <gtest/gtest.h>

namespace orv::localfiles {
namespace {

// The rows the examples need, in the table's own format.
const ToratEmetNames& TestNames() {
  // Built on the first call and shared by the tests, which is possible because the table never
  // changes. The last four rows are there for the parser: an unknown kind, two rows with too few
  // columns and a repeated key.
  static const ToratEmetNames names(
      "F\tTORA\tתורה\r\n"
      "F\tBERESHIT\tבראשית\r\n"
      "F\tMISHNA\tמשנה\r\n"
      "B\t001_tora\\01_bereshit\\a01_genesis.txt\tבראשית\tמנוקד\r\n"
      "B\t002_mishna\\b01.txt\tברכות\tרע''ב\r\n"
      "X\tignored\trow\r\n"
      "F\tshort\r\n"
      "F\r\n"
      "F\tTORA\tתורה\r\n");
  return names;
}

constexpr const char* kGenesis = "/home/me/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt";

TEST(ToratEmetNames, ParsesRowsAndSkipsOthers) {
  // Three tokens remain, TORA, BERESHIT and MISHNA: the second TORA row replaces the first instead
  // of adding a fourth.
  EXPECT_EQ(TestNames().FolderCount(), 3u);
  EXPECT_EQ(TestNames().BookCount(), 2u);
  const auto built_in = ToratEmetNames::BuiltIn();
  // These counts follow the carried table, so adding or removing a row there means changing them
  // here.
  EXPECT_EQ(built_in->FolderCount(), 6u);
  EXPECT_EQ(built_in->BookCount(), 3u);
  EXPECT_EQ(built_in->FileTitle("/x/ToratEmetInstall/Books/000_accesories/0012_daily.txt"), "הלימוד היומי");
}

TEST(ToratEmetNames, SegmentsAndTokens) {
  EXPECT_EQ(ToratEmetNames::FolderToken("001_tora"), "tora");
  EXPECT_EQ(ToratEmetNames::FolderToken("tora"), "tora");
  // Without an underscore after the digits nothing is cut off.
  EXPECT_EQ(ToratEmetNames::FolderToken("001tora"), "001tora");
  EXPECT_EQ(ToratEmetNames::FolderToken("001_"), "");
  EXPECT_EQ(ToratEmetNames::SegmentsUnderInstallBooks(kGenesis),
            (std::vector<std::string>{"001_tora", "01_bereshit", "a01_genesis.txt"}));
  // The Books folder itself gives an empty list, which differs from the missing result of the
  // paths below.
  EXPECT_EQ(ToratEmetNames::SegmentsUnderInstallBooks("/x/toratemetinstall/BOOKS"), std::vector<std::string>{});
  EXPECT_FALSE(ToratEmetNames::SegmentsUnderInstallBooks("/x/Books/a.txt"));                 // no install
  EXPECT_FALSE(ToratEmetNames::SegmentsUnderInstallBooks("/x/ToratEmetUserData/Books/a.txt"));  // the user's data
  EXPECT_FALSE(ToratEmetNames::SegmentsUnderInstallBooks("/x/ToratEmetInstall/Other/a.txt"));
}

TEST(ToratEmetNames, TitlesDisplayFoldersAndSearchTerms) {
  const ToratEmetNames& names = TestNames();
  EXPECT_EQ(names.FileTitle(kGenesis), "בראשית");
  EXPECT_EQ(names.FileTitle("/home/me/ToratEmetInstall/Books/001_TORA/01_BERESHIT/A01_GENESIS.TXT"), "בראשית");
  EXPECT_FALSE(names.FileTitle("/home/me/ToratEmetInstall/Books/001_tora/01_bereshit/x.txt"));
  EXPECT_EQ(names.FolderTitle("/home/me/ToratEmetInstall/Books/001_TORA"), "תורה");  // tokens ignore case
  EXPECT_EQ(names.DisplayFolder("/home/me/ToratEmetInstall/Books/001_tora/01_bereshit"),
            "/home/me/ToratEmetInstall/Books/תורה/בראשית");
  EXPECT_EQ(names.DisplayFolder("/home/me/ToratEmetInstall/Books/003_unknown"), "");
  EXPECT_EQ(names.DisplayFolder("/home/me/ToratEmetInstall/Books"), "");
  EXPECT_EQ(names.DisplayFolder("/home/me/Documents"), "");

  // The folder 01_bereshit and the book share one title, so it appears once, before the book's
  // alternative title.
  EXPECT_EQ(names.SearchTerms(kGenesis), (std::vector<std::string>{"תורת אמת", "תורה", "בראשית", "מנוקד"}));
  // A book the table does not list takes the title of its last segment's token when there is one.
  EXPECT_EQ(names.SearchTerms("/h/ToratEmetInstall/Books/001_tora/002_mishna"),
            (std::vector<std::string>{"תורת אמת", "תורה", "משנה"}));
  EXPECT_EQ(names.SearchTerms("/h/ToratEmetInstall/Books/001_tora/x.txt"),
            (std::vector<std::string>{"תורת אמת", "תורה"}));
  // Two apostrophes are also searchable as a double quote.
  EXPECT_EQ(names.SearchTerms("/h/ToratEmetInstall/Books/002_mishna/b01.txt"),
            (std::vector<std::string>{"תורת אמת", "משנה", "ברכות", "רע''ב", "רע\"ב"}));
  // Naming Torat Emet anywhere in the path is enough for the general term, even outside an
  // install's Books folder.
  EXPECT_EQ(names.SearchTerms("/h/ToratEmet/readme.txt"), std::vector<std::string>{"תורת אמת"});
  EXPECT_TRUE(names.SearchTerms("/home/me/a.txt").empty());
}

}  // namespace
}  // namespace orv::localfiles
