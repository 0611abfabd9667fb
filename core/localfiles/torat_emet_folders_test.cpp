/*
 * Tests the folder search, the registry parser it reads from and the display of local paths.
 * Parser and command cases feed in literal text, while the folder cases build real trees and links
 * in a temporary directory. Probes with fixed callbacks take the place of the user's profile and
 * registry, so the results do not depend on the machine. Some tests change their tree between
 * checks, so the order of statements matters.
 */
#include "core/localfiles/torat_emet_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cancel.h"
#include "core/localfiles/local_path_display.h"
#include "core/localfiles/torat_emet_names.h"
#include "core/localfiles/wine_registry_file.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next check. Binary mode keeps line ends as given.
  std::ofstream(file, std::ios::binary) << text;
}

// The lambdas capture copies, so the probe stays valid after the arguments are gone.
ToratEmetFolders::Probe DocumentsProbe(const fs::path& documents, std::vector<std::string> roots = {}) {
  ToratEmetFolders::Probe probe;
  probe.Documents = [documents] { return std::optional<std::string>(documents.string()); };
  probe.InstallRoots = [roots] { return roots; };
  return probe;
}

TEST(WineRegistryFile, ReadsKeysValuesAndEscapes) {
  // Two layers of escaping apply: four backslashes in the literal are two in the registry text and
  // one in the parsed key or value.
  const auto file = WineRegistryFile::Parse(
      "WINE REGISTRY Version 2\r\n"
      ";; All keys relative to \\\\User\\\\S-1-5-21\r\n"
      "\r\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\ToratEmet] 1700000000\r\n"
      "#time=1da0000\r\n"
      "\"DisplayIcon\"=\"\\\"C:\\\\TE\\\\bh3.exe\\\",0\"\r\n"
      "\"DisplayName\"=\"\\x5ea\\x5d5\\x5e8\\x5ea \\x5d0\\x5de\\x5ea\"\r\n"
      "\"Utf8\"=\"תורה\\ttab\"\r\n"
      "\"Count\"=dword:00000001\r\n"
      "\"Expand\"=str(2):\"%ProgramFiles%\\\\TE\"\r\n"
      "\"Hex\"=hex(2):43,00,3a,00,5c,00,\\\r\n"
      "  54,00,00,00\r\n"
      "@=\"default\"\r\n"
      "\"Open\"=\"never closed\r\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Other\\\\Deep]\r\n"
      "[Broken\r\n"
      "\"Orphan\"=\"after a broken key\"\r\n");
  // Spelled in a different case from the section header, since key lookup must ignore case;
  // "displayicon" below does the same for value names.
  const std::string key = "software\\MICROSOFT\\Windows\\CurrentVersion\\Uninstall\\toratemet";
  ASSERT_TRUE(file.HasKey(key));
  EXPECT_EQ(file.Find(key, "displayicon")->Text, "\"C:\\TE\\bh3.exe\",0");
  EXPECT_EQ(file.Find(key, "DisplayName")->Text, "תורת אמת");
  EXPECT_EQ(file.Find(key, "Utf8")->Text, "תורה\ttab");
  // A dword is stored, so Find returns it, but it is not marked as text and TextValue would pass
  // it over.
  EXPECT_FALSE(file.Find(key, "Count")->IsText);
  // The str(2) form counts as text and its environment variable is left unexpanded.
  EXPECT_EQ(file.Find(key, "Expand")->Text, "%ProgramFiles%\\TE");
  // The trailing backslash continues the data on the next line; both pieces form one value, and
  // the closing zero is not part of its text.
  EXPECT_EQ(file.Find(key, "Hex")->Text, "C:\\T");
  EXPECT_EQ(file.Find(key, "")->Text, "default");
  // An unclosed string leaves a value that is not text; Find must still return it, or the
  // dereference here would fail.
  EXPECT_FALSE(file.Find(key, "Open")->IsText);
  // Lines after a malformed key header belong to no key; they must not fall to the section before
  // it.
  EXPECT_EQ(file.Find(key, "Orphan"), nullptr);
  // "Other" has no section of its own but is a sub-key all the same.
  EXPECT_EQ(file.SubKeyNames("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
            (std::vector<std::string>{"Other", "ToratEmet"}));
  EXPECT_TRUE(file.SubKeyNames("Software\\Nothing").empty());
  // Octal 101 and hex 41 are both 65, the letter "A". An "\x" without digits gives "x", an unknown
  // escape gives its letter, and a lone backslash at the end vanishes.
  EXPECT_EQ(WineRegistryFile::DecodeString("a\\101\\x41\\x\\q\\"), "aAAxq");
}

TEST(ToratEmetFolders, FolderOfCommand) {
  const struct {
    const char* command;
    std::optional<std::string> folder;
  } cases[] = {
      {"C:\\TE\\bh3.exe,0", "C:\\TE"},
      {"\"C:\\TE\\bh3.exe\",0", "C:\\TE"},
      {"  \"C:\\Program Files\\TE\\bh3.exe\" /uninstall", "C:\\Program Files\\TE"},
      {"\"C:\\TE\\bh3.exe", "C:\\TE"},
      {"C:\\TE\\bh3.exe , -12 ", "C:\\TE"},
      {"C:\\a,b\\bh3.exe", "C:\\a,b"},
      {"C:\\TE\\bh3.exe,99999999999", "C:\\TE"},  // too large for an icon index: the whole text is the path
      {"C:\\bh3.exe", "C:\\"},
      {"C:/TE/bh3.exe", "C:/TE"},
      {"bh3.exe", std::nullopt},
      {"C:\\", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  // In the ", -12 " row the index is trimmed before it is read, and the space left before the
  // comma disappears with the file name. In the eleven-digit row the index is refused, yet the
  // folder is the same because the comma lies after the last backslash.
  for (const auto& c : cases) {
    EXPECT_EQ(ToratEmetFolders::FolderOfCommand(c.command), c.folder) << c.command;
  }
}

TEST(ToratEmetFolders, LocatesBooksAndMyBooksUnderDocuments) {
  testing::TempDir dir;
  const fs::path documents = dir / "Documents";
  fs::create_directories(documents / "ToratEmetInstall" / "Books");
  fs::create_directories(documents / "ToratEmetUserData" / "MyBooks" / "empty" / "deeper");
  // A link back up must not make the scan endless.
  fs::create_directory_symlink(documents / "ToratEmetUserData", documents / "ToratEmetUserData" / "MyBooks" / "up");
  auto probe = DocumentsProbe(documents);
  const std::string books = (documents / "ToratEmetInstall" / "Books").string();
  const std::string mine = (documents / "ToratEmetUserData" / "MyBooks").string();
  // MyBooks exists but holds just folders and a link, so it does not count yet and RootTitle has
  // no title for it either.
  EXPECT_EQ(ToratEmetFolders::Locate(&probe, {}), std::vector<std::string>{books});
  EXPECT_EQ(ToratEmetFolders::RootTitle(mine, &probe, {}), "");

  // Two levels down and in upper case, so the scan has to descend and compare the extension
  // without regard to case.
  Write(documents / "ToratEmetUserData" / "MyBooks" / "empty" / "deeper" / "A.TXT", "x");
  EXPECT_EQ(ToratEmetFolders::Locate(&probe, {}), (std::vector<std::string>{books, mine}));
  // The added slash is removed by Normalize before the folder is compared with what Locate found.
  EXPECT_EQ(ToratEmetFolders::RootTitle(books + "/", &probe, {}), ToratEmetFolders::kInstallLabel);
  EXPECT_EQ(ToratEmetFolders::RootTitle(mine, &probe, {}), ToratEmetFolders::kPersonalLabel);
  EXPECT_EQ(ToratEmetFolders::RootTitle(documents.string(), &probe, {}), "");
  EXPECT_EQ(ToratEmetFolders::RootTitle("", &probe, {}), "");

  // An install root given twice, and one that throws: each folder once, and what was found stays.
  auto twice = DocumentsProbe(documents, {(documents / "ToratEmetInstall").string(),
                                          (documents / "ToratEmetInstall").string() + "/", "  "});
  // Both spellings of the root join to the same Books path, and the blank root is dropped. The
  // MyBooks beside the root is also the one under Documents, so its second appearance is dropped
  // too.
  EXPECT_EQ(ToratEmetFolders::Locate(&twice, {}), (std::vector<std::string>{books, mine}));
  ToratEmetFolders::Probe throwing;
  throwing.InstallRoots = []() -> std::vector<std::string> { throw std::runtime_error("registry"); };
  throwing.Documents = []() -> std::optional<std::string> { throw std::runtime_error("profile"); };
  // With both callbacks failing there is nothing to consider, and neither exception may reach the
  // caller.
  EXPECT_TRUE(ToratEmetFolders::Locate(&throwing, {}).empty());

  std::stop_source stop;
  stop.request_stop();
  // Removing A.TXT leaves no text file, so the later scan with a plain token must go through the
  // tree and answer false; b.doc shows that another extension does not count.
  fs::remove(documents / "ToratEmetUserData" / "MyBooks" / "empty" / "deeper" / "A.TXT");
  Write(documents / "ToratEmetUserData" / "MyBooks" / "b.doc", "x");
  // The stopped token throws at the first entry read, before any name is compared.
  EXPECT_THROW(ToratEmetFolders::ContainsTxtFile(mine, stop.get_token()), base::OperationCancelled);
  EXPECT_FALSE(ToratEmetFolders::ContainsTxtFile(mine, {}));
  EXPECT_FALSE(ToratEmetFolders::ContainsTxtFile((dir / "missing").string(), {}));
}

TEST(ToratEmetFolders, RegisteredRootsOfAWinePrefix) {
  testing::TempDir dir;
  const fs::path prefix = dir / "prefix";
  fs::create_directories(prefix / "drive_c" / "TE" / "Books");
  fs::create_directories(prefix / "dosdevices");
  // A relative link is resolved from the folder that holds it, so "../drive_c" read from
  // dosdevices leads to the prefix's drive_c.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  // The first entry is recognized by its display name and gives "C:\TE" from its icon. The second
  // is unrelated and gives nothing. The third is recognized by its key name and gives "C:\TE2",
  // then "C:\TE"; its "D:" path is lost because the prefix has no link for that drive.
  Write(prefix / "user.reg",
        "WINE REGISTRY Version 2\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\{1234}]\n"
        "\"DisplayName\"=\"ToratEmet 3.1\"\n"
        "\"DisplayIcon\"=\"C:\\\\TE\\\\bh3.exe,0\"\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Unrelated]\n"
        "\"DisplayName\"=\"Other program\"\n"
        "\"InstallLocation\"=\"C:\\\\Other\"\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\ToratEmet_is1]\n"
        "\"InstallLocation\"=\"  \\\"C:\\\\TE2\\\\\\\"  \"\n"
        "\"DisplayIcon\"=\"\\\"C:\\\\TE\\\\bh3.exe\\\",0\"\n"
        "\"UninstallString\"=\"D:\\\\nowhere\\\\unins000.exe\"\n");
  // The App Paths entry gives "C:\Apps". The entry "x" is recognized by its Hebrew display name,
  // but its location is a network share and cannot be mapped.
  Write(prefix / "system.reg",
        "WINE REGISTRY Version 2\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\bh3_unicode.exe]\n"
        "@=\"C:\\\\Apps\\\\bh3_unicode.exe\"\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\x]\n"
        "\"DisplayName\"=\"\\x5ea\\x5d5\\x5e8\\x5ea \\x5d0\\x5de\\x5ea 3\"\n"
        "\"InstallLocation\"=\"\\\\\\\\server\\\\share\"\n");
  // Resolved in the same way as MapWindowsPath resolves the drive link, so the strings agree even
  // if the temporary folder is itself reached through a link.
  const std::string drive_c = fs::canonical(prefix / "drive_c").string();
  // The repeated "/TE" is expected at this level. "/TE2" and "/Apps" do not exist on disk, which
  // shows that mapping does not test for existence.
  EXPECT_EQ(ToratEmetFolders::ReadRegisteredInstallRoots(prefix),
            (std::vector<std::string>{drive_c + "/TE", drive_c + "/TE2", drive_c + "/TE", drive_c + "/Apps"}));
  EXPECT_TRUE(ToratEmetFolders::ReadRegisteredInstallRoots(dir / "no-prefix").empty());
  // Any ".." part refuses the whole path; it is not shortened to what would remain.
  EXPECT_EQ(ToratEmetFolders::MapWindowsPath(prefix, "C:\\TE\\..\\..\\etc"), std::nullopt);
  EXPECT_EQ(ToratEmetFolders::MapWindowsPath(prefix, "c:/"), drive_c);

  // Locate takes the registered Books and the MyBooks beside the install root.
  Write(prefix / "drive_c" / "ToratEmetUserData" / "MyBooks" / "a.txt", "x");
  // Documents stays an empty function, which Locate tests for before calling, so the result comes
  // from the install roots alone.
  ToratEmetFolders::Probe probe;
  probe.InstallRoots = [&] { return ToratEmetFolders::ReadRegisteredInstallRoots(prefix); };
  // "/TE2" and "/Apps" have no Books folder, and as they lie beside "/TE" they lead to the same
  // MyBooks, which is listed once.
  EXPECT_EQ(ToratEmetFolders::Locate(&probe, {}),
            (std::vector<std::string>{drive_c + "/TE/Books", drive_c + "/ToratEmetUserData/MyBooks"}));
}

TEST(LocalPathDisplay, TitlesAndDisplayPaths) {
  // Two folder rows and one book row. The book's key is its path below Books, number prefixes
  // included, with backslashes between the parts.
  const ToratEmetNames names(
      "F\tTORA\tתורה\r\nF\tBERESHIT\tבראשית\r\nB\t001_tora\\01_bereshit\\a01_genesis.txt\tבראשית\tמנוקד\r\n");
  const std::string books = "/home/me/ToratEmetInstall/Books";
  const struct {
    std::string path;
    bool folder;
    std::string title, display;
  } cases[] = {
      {books + "/001_tora/01_bereshit/a01_genesis.txt", false, "בראשית", "תורת אמת/תורה/בראשית/בראשית"},
      {books + "/001_tora/01_bereshit/x.txt", false, "", "תורת אמת/תורה/בראשית/x.txt"},
      {books + "/001_TORA", true, "תורה", "תורת אמת/תורה"},
      {books + "/001_tora/9_unknown", true, "", "תורת אמת/תורה/9_unknown"},
      {books, true, "תורת אמת", "תורת אמת"},
      {books, false, "", "תורת אמת"},
      {"/home/me/ToratEmetUserData/MyBooks/Mine/a.txt", false, "", "תורת אמת - ספרים אישיים/Mine/a.txt"},
      {"/home/me/ToratEmetUserData/MyBooks/001_tora", true, "", "תורת אמת - ספרים אישיים/001_tora"},
      {"/home/me/ToratEmet/other/file.txt", false, "", ""},
      {"/home/me/books/a.txt", false, "", ""},
  };
  std::vector<std::string> paths;
  std::vector<bool> flags;
  for (const auto& c : cases) {
    // "001_TORA" finds its title through the token after the number, in any case, while
    // "9_unknown" keeps its own name. Below MyBooks nothing is translated, so "001_tora" stays as
    // it is.
    const auto [title, display] = LocalPathDisplay::One(c.path, c.folder, names);
    EXPECT_EQ(title, c.title) << c.path;
    EXPECT_EQ(display, c.display) << c.path;
    paths.push_back(c.path);
    flags.push_back(c.folder);
  }
  // Three flags remain for ten paths: index 2 is still a folder and keeps its title, while index 4
  // was one and now loses it.
  flags.resize(3);  // missing flags count as files
  const auto result = LocalPathDisplay::Resolve(paths, flags, names);
  ASSERT_EQ(result.Titles.size(), paths.size());
  ASSERT_EQ(result.Paths.size(), paths.size());
  EXPECT_EQ(result.Titles[2], "תורה");
  EXPECT_EQ(result.Titles[4], "");  // the Books folder, taken as a file
  EXPECT_EQ(result.Paths[0], "תורת אמת/תורה/בראשית/בראשית");
}

}  // namespace
}  // namespace orv::localfiles
