/*
 * Checks folder listing against real files, links and permissions in a temporary folder. The
 * fixture's helpers create entries below that folder and call the listing with a small fixed title
 * table, so the expected titles do not depend on the built-in one. Together the tests cover
 * filtering and order, links, titles and failures.
 */
#include "core/localfiles/local_folder_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// 000_other and 0_notes.txt have no line in this table, which is why their titles are expected to
// be empty.
const ToratEmetNames& TestNames() {
  static const ToratEmetNames names(
      "F\tTORA\tתורה\r\n"
      "F\tMISHNA\tמשנה\r\n"
      "F\tBERESHIT\tבראשית\r\n"
      "B\t001_tora\\01_bereshit\\a01_genesis.txt\tבראשית\r\n");
  return names;
}

class LocalFolderListingTest : public ::testing::Test {
 protected:
  fs::path File(const fs::path& relative) {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  fs::path Folder(const fs::path& relative) {
    fs::create_directories(dir_ / relative);
    return dir_ / relative;
  }
  LocalFolderListing::Listing List(const fs::path& folder) {
    return LocalFolderListing::List(folder.string(), TestNames());
  }

  testing::TempDir dir_;
};

TEST_F(LocalFolderListingTest, VisibleFoldersAndOpenableFilesSortedIgnoringCase) {
  for (const char* name : {"ex/b.pdf", "ex/A.txt", "ex/c.exe", "ex/.x.pdf", "ex/.hidden/a.pdf", "ex/page.MHT",
                           "ex/saved.mhtml"})
    File(name);
  Folder("ex/Z");
  Folder("ex/y");
  const auto listing = List(dir_ / "ex");
  EXPECT_EQ(listing.Folders, (Names{"y", "Z"}));
  EXPECT_EQ(listing.Files, (Names{"A.txt", "b.pdf", "page.MHT", "saved.mhtml"}));
  EXPECT_EQ(listing.FolderTitles, (Names{"", ""}));
  EXPECT_EQ(listing.FileTitles, (Names{"", "", "", ""}));
  EXPECT_EQ(listing.Error, std::nullopt);

  // Ordinal order of the upper-case forms: "É" comes after every Latin letter and before Hebrew.
  for (const char* name : {"sort/éa.txt", "sort/Eb.txt", "sort/ב.pdf", "sort/a_.pdf", "sort/A.pdf", "sort/a.pdf"})
    File(name);
  // "A.pdf" and "a.pdf" share the key "A.PDF", so their own bytes decide, 0x41 before 0x61;
  // "a_.pdf" follows because "_" (0x5F) is above "." (0x2E).
  EXPECT_EQ(List(dir_ / "sort").Files, (Names{"A.pdf", "a.pdf", "a_.pdf", "Eb.txt", "éa.txt", "ב.pdf"}));
}

TEST_F(LocalFolderListingTest, LinksAreFollowedAndOtherEntriesLeftOut) {
  File("target/doc.pdf");
  Folder("links");
  fs::create_directory_symlink(dir_ / "target", dir_ / "links" / "to-folder");
  fs::create_symlink(dir_ / "target" / "doc.pdf", dir_ / "links" / "to-file.pdf");
  fs::create_symlink(dir_ / "target" / "gone.pdf", dir_ / "links" / "dangling.pdf");
  fs::create_symlink(dir_ / "target", dir_ / "links" / "folder-named.pdf");  // a folder, whatever its name
  // Only the entry type can exclude the pipe, since its name ends in a supported extension.
  ASSERT_EQ(::mkfifo((dir_ / "links" / "pipe.pdf").c_str(), 0600), 0);
  const auto listing = List(dir_ / "links");
  EXPECT_EQ(listing.Folders, (Names{"folder-named.pdf", "to-folder"}));
  EXPECT_EQ(listing.Files, (Names{"to-file.pdf"}));
  // A link to the folder lists as the folder.
  EXPECT_EQ(List(dir_ / "links" / "to-folder").Files, (Names{"doc.pdf"}));
}

TEST_F(LocalFolderListingTest, TitlesUnderAToratEmetInstallKeepTheirPositions) {
  const fs::path books = dir_ / "ToratEmetInstall" / "Books";
  Folder("ToratEmetInstall/Books/002_mishna");
  Folder("ToratEmetInstall/Books/001_tora/01_bereshit");
  Folder("ToratEmetInstall/Books/000_other");
  File("ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt");
  File("ToratEmetInstall/Books/001_tora/01_bereshit/0_notes.txt");

  const auto top = List(books);
  EXPECT_EQ(top.Folders, (Names{"000_other", "001_tora", "002_mishna"}));
  // A title that did not move with its name in the sort would show here at the wrong position.
  EXPECT_EQ(top.FolderTitles, (Names{"", "תורה", "משנה"}));
  const auto book = List(books / "001_tora" / "01_bereshit");
  EXPECT_EQ(book.Files, (Names{"0_notes.txt", "a01_genesis.txt"}));
  EXPECT_EQ(book.FileTitles, (Names{"", "בראשית"}));
  // A trailing "/" on the folder gives the same titles.
  EXPECT_EQ(List(books.string() + "/").FolderTitles, top.FolderTitles);
}

TEST_F(LocalFolderListingTest, MissingFoldersAreNotFoundAndUnreadableOnesTheirMessage) {
  const LocalFolderListing::Listing not_found{{}, {}, {}, {}, "notFound"};
  // Building this list creates file.pdf, so the last entry asks for a path below a regular file,
  // which stat refuses with ENOTDIR.
  for (const std::string& missing : {(dir_ / "none").string(), std::string(), File("file.pdf").string(),
                                     (dir_ / "file.pdf" / "below").string()}) {
    EXPECT_EQ(LocalFolderListing::List(missing, TestNames()), not_found) << missing;
  }

  const fs::path closed = Folder("closed");
  File("closed/a.pdf");
  LocalFolderListing::Listing listing;
  if (::geteuid() == 0) {
    // Root reads every folder: look as an ordinary user, who may not enter the test's private folder.
    ASSERT_EQ(::seteuid(65534), 0);
    listing = List(closed);
    // Only the effective user was changed, so root can be restored here, before later steps need
    // it.
    ASSERT_EQ(::seteuid(0), 0);
  } else {
    ::chmod(closed.c_str(), 0);
    listing = List(closed);
    ::chmod(closed.c_str(), 0700);
  }
  // Both branches give the same text by different steps: the ordinary user's stat fails in the
  // private parent, while with mode 0 stat succeeds and opendir fails, both with EACCES.
  EXPECT_EQ(listing.Error, "LocalFolderListing: cannot read " + closed.string() + ": Permission denied");
  EXPECT_TRUE(listing.Folders.empty() && listing.Files.empty());
}

}  // namespace
}  // namespace orv::localfiles
