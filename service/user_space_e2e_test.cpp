// End-to-end: the user-space operations of the real executable over the real socket — the default Torat Emet
// folders found under a generated Documents folder (and, without one, in a generated Wine prefix), their titles,
// the display forms of local paths, the folder check's reasons, and one search over a library category and two
// folders of the test volume.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/settings_tree.h"
#include "schema/catalog_records.h"
#include "schema/host_control_records.h"
#include "schema/host_records.h"
#include "schema/local_file_records.h"
#include "schema/user_data_records.h"
#include "schema/user_space_records.h"
#include "testing/catalog_fixture.h"
#include "testing/eventually.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
namespace cf = testing::catalog_fixture;
using namespace std::chrono_literals;
using namespace orv::schema;
using testing::RpcClient;

// The display titles the service is expected to give an install's Books folder and the personal
// MyBooks folder; they also replace the root part of displayed paths.
constexpr const char* kInstall = "תורת אמת";
constexpr const char* kPersonal = "תורת אמת - ספרים אישיים";

// Makes the missing parent folders and replaces an existing file. Binary mode keeps the "\r\n" of
// the names table as written.
void Write(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// One running copy of the executable with its own configuration folder, and a client connected to
// it. Everything the process reads at start is written before it is launched, so a test prepares
// its folders first and then constructs this.
class UserSpaceService {
 public:
  explicit UserSpaceService(std::map<std::string, std::string> env, bool with_library = false) {
    const auto config = dir_ / "config";
    if (with_library) {
      testing::CatalogFixture::Build().Write(dir_ / "seforim.db");
      // A minute old, so the readiness test finds the library quiet.
      const time_t past = time(nullptr) - 60;
      const utimbuf times{past, past};
      ::utime((dir_ / "seforim.db").c_str(), &times);
      // The setting lies under the same config folder that is passed as XDG_CONFIG_HOME below; the
      // two must agree or the service would not find the library path.
      platform::SettingsTree(config / "orvanel" / "registry")
          .Write("Software\\VB and VBA Program Settings\\Orvanel\\Database", "Path",
                 platform::SettingValue::String((dir_ / "seforim.db").string()));
      // Keeps the catalog index in this run's temporary folder, so that runs do not share one.
      env["CATALOG_TOC_INDEX_PATH"] = (dir_ / "catalog-index").string();
    }
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env = std::move(env);
    // Set after the caller's variables are moved in, so it replaces any XDG_CONFIG_HOME among
    // them.
    o.env["XDG_CONFIG_HOME"] = config.string();
    service_ = std::make_unique<testing::ServiceProcess>(o);
    client_ = std::make_unique<RpcClient>(service_->PipeName());
  }
  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    return RpcClient::ResultOf<Result>(client_->Call(op, args));
  }
  template <class Result>
  Result Call(const std::string& op) {
    return RpcClient::ResultOf<Result>(client_->Call(op));
  }
  // Folds the answer into one word for comparison: "covered" or the reason. On the way it checks
  // that a reason is given exactly when the folder is not covered.
  std::string Check(const std::string& folder) {
    const auto r = Call<UserSpaceFolderCheckResult>("checkUserSpaceFolder", StringArg{folder});
    EXPECT_EQ(r.Covered, r.Reason.empty()) << folder;
    return r.Covered ? "covered" : r.Reason;
  }
  // Starts the file index, asks for a catalog rebuild if wanted, then polls every 20 ms until both
  // are ready. A failed ASSERT returns from this method alone, so after a timeout the calling test
  // still runs on, already marked as failed.
  void AwaitIndexes(bool catalog) {
    const auto deadline = std::chrono::steady_clock::now() + testing::HangBound();
    EXPECT_TRUE(Call<StartedResult>("locateDocumentsWarmup").Started);
    if (catalog) {
      EXPECT_TRUE(Call<ResetResult>("catalogTocResetIndex").Reset);
    }
    for (;;) {
      const auto files = Call<LocalFileIndexStatusResult>("localFileIndexStatus");
      // Not building is not enough, since that could also hold before a build has begun; a
      // recorded build reason is required too.
      const bool files_open = !files.IsBuilding && files.BuildReason;
      bool catalog_ready = true;
      if (catalog) {
        // The build that the reset asked for, not the state from before it.
        const auto status = Call<CatalogTocStatus>("catalogTocStatus");
        catalog_ready = status.Ready && !status.Indexing && status.BuildReason &&
                        status.BuildReason->Reason == "reset requested";
      }
      if (files_open && catalog_ready) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "hung: the indexes were not ready";
      std::this_thread::sleep_for(20ms);
    }
  }
  const testing::TempDir& Dir() const { return dir_; }

 private:
  // Members are destroyed in reverse order: the client goes first, then the process, and last the
  // folder they use.
  testing::TempDir dir_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<RpcClient> client_;
};

// A prefix whose registry would name a copy: it must not be read while the Documents folder is the test one.
void WritePrefix(const fs::path& prefix) {
  fs::create_directories(prefix / "dosdevices");
  // The link target is relative to dosdevices, so C: leads to this prefix's own drive_c wherever
  // the temporary folder lies.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directories(prefix / "drive_c" / "TE" / "Books");
  fs::create_directories(prefix / "drive_c" / "TEQ" / "Books");
  fs::create_directories(prefix / "drive_c" / "Apps" / "Books");
  // Backslashes are doubled once by the registry format and again by the C++ literal. The ",0"
  // after the program is an icon index, which has to be dropped to arrive at C:\TE.
  Write(prefix / "user.reg",
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
        "#arch=win64\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\ToratEmet] 1700000000\n"
        "#time=1da2b3c4d5e6f70\n"
        "\"DisplayIcon\"=\"C:\\\\TE\\\\bh3.exe,0\"\n"
        "\"DisplayName\"=\"Torat Emet\"\n\n");
  // Covers other spellings of an entry: an icon path in its own quotes, a Hebrew name in \x
  // escapes, and a default value written as @. The 32-bit key stands first here although its
  // folder is expected last, so the expected order cannot come from the order in the file.
  Write(prefix / "system.reg",
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to \\\\Machine\n\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\{A1B2}] 1700000000\n"
        "\"DisplayIcon\"=\"\\\"C:\\\\TEQ\\\\bh3.exe\\\",0\"\n"
        "\"DisplayName\"=\"\\x5ea\\x5d5\\x5e8\\x5ea \\x5d0\\x5de\\x5ea\"\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\bh3.exe] 1700000000\n"
        "@=\"C:\\\\Apps\\\\bh3.exe\"\n");
}

TEST(UserSpaceEndToEnd, DefaultFoldersTitlesDisplayPathsAndFolderChecks) {
  testing::TempDir dir;
  const fs::path documents = dir / "Documents";
  const fs::path books = documents / "ToratEmetInstall" / "Books";
  const fs::path my_books = documents / "ToratEmetUserData" / "MyBooks";
  fs::create_directories(books);
  // MyBooks starts with folders but no file, which keeps it out of the first answer.
  fs::create_directories(my_books / "Mine" / "empty");
  const fs::path volume = dir / "volume";
  // One folder for each kind of check: ordinary, below node_modules, below Windows, and one to be
  // excluded later.
  for (const char* folder : {"shelf/deep", "proj/node_modules/lib", "Windows/System", "private/notes"}) {
    fs::create_directories(volume / folder);
  }
  fs::create_directories(dir / "elsewhere");
  WritePrefix(dir / "prefix");
  // Tab-separated lines: F gives a folder name and its title, B a file path below Books and its
  // title. The folder 01_bereshit is expected to match BERESHIT, so the leading number and the
  // letter case do not count.
  Write(dir / "names.txt",
        "F\tTORA\tתורה\r\nF\tBERESHIT\tבראשית\r\nB\t001_tora\\01_bereshit\\a01_genesis.txt\tבראשית\tמנוקד\r\n");
  UserSpaceService s({{"ORV_TEST_DOCUMENTS_DIR", documents.string()},
                      {"ORV_TEST_INDEX_FOLDER", volume.string()},
                      {"ORV_TEST_TORAT_EMET_NAMES", (dir / "names.txt").string()},
                      {"WINEPREFIX", (dir / "prefix").string()}});

  // MyBooks counts only once a .txt lies somewhere below it; the prefix is never read.
  EXPECT_EQ(s.Call<DefaultUserSpaceFolders>("claimDefaultUserSpaceFolders").Folders,
            std::vector<std::string>{books.string()});
  // The service keeps running between the two claims, so the second must look at the disk again to
  // see this file.
  Write(my_books / "Mine" / "empty" / "a.txt");
  EXPECT_EQ(s.Call<DefaultUserSpaceFolders>("claimDefaultUserSpaceFolders").Folders,
            (std::vector<std::string>{books.string(), my_books.string()}));
  // Titles answer by position, with an empty text for a folder that is not a known root. A
  // trailing slash makes no difference.
  EXPECT_EQ(s.Call<UserSpaceRootTitles>(
                    "userSpaceRootTitles",
                    StringListArg{{books.string(), my_books.string() + "/", documents.string(), "", "relative/Books"}})
                .Titles,
            (std::vector<std::string>{kInstall, kPersonal, "", "", ""}));
  EXPECT_TRUE(s.Call<UserSpaceRootTitles>("userSpaceRootTitles").Titles.empty());

  // The test does not create these paths, so their display forms cannot depend on the files being
  // there.
  const std::string b = "/home/me/ToratEmetInstall/Books";
  const auto shown = s.Call<LocalPathDisplayResult>(
      "displayLocalPaths",
      DisplayLocalPathsArgs{{b + "/001_tora/01_bereshit/a01_genesis.txt", b + "/001_tora/01_bereshit/x.txt",
                             "/home/me/ToratEmetUserData/MyBooks/Mine/a.txt", "/home/me/ToratEmet/other/a.txt", b},
                            {false, false, false}});
  EXPECT_EQ(shown.Titles, (std::vector<std::string>{"בראשית", "", "", "", ""}));
  // A file without a B line keeps its name under translated folders, as x.txt does. The root alone
  // shows just its title, and the ToratEmet/other path, under neither root, gives an empty text.
  EXPECT_EQ(shown.Paths, (std::vector<std::string>{std::string(kInstall) + "/תורה/בראשית/בראשית",
                                                   std::string(kInstall) + "/תורה/בראשית/x.txt",
                                                   std::string(kPersonal) + "/Mine/a.txt", "", kInstall}));

  // A relative name is not found, even though the volume has a folder called shelf.
  EXPECT_EQ(s.Check("shelf"), "notFound");
  EXPECT_EQ(s.Check(""), "notFound");
  EXPECT_EQ(s.Check((volume / "missing").string()), "notFound");
  EXPECT_EQ(s.Check((dir / "elsewhere").string()), "notIndexedDrive");
  // The last folder has an ordinary name; the node_modules above it decides.
  EXPECT_EQ(s.Check((volume / "proj" / "node_modules" / "lib").string()), "systemFolder");
  EXPECT_EQ(s.Check((volume / "Windows" / "System").string()), "systemFolder");
  EXPECT_EQ(s.Check(volume.string()), "covered");
  EXPECT_EQ(s.Check((volume / "shelf" / "deep").string() + "/"), "covered");
  // The same folder is checked before and after its parent is excluded, so the changed answer can
  // come from nothing but the setting.
  EXPECT_EQ(s.Check((volume / "private" / "notes").string()), "covered");
  s.Call<ExcludedFoldersResult>("setExcludedFolders", ExcludedFoldersArgs{std::vector<std::string>{
                                                          (volume / "private").string()}});
  EXPECT_EQ(s.Check((volume / "private" / "notes").string()), "excluded");
}

// Leaves ORV_TEST_DOCUMENTS_DIR out, so the registry of the prefix is read. The Documents folder
// given instead is empty and adds nothing to the answer.
TEST(UserSpaceEndToEnd, RegisteredCopiesOfAWinePrefixWithoutTheTestDocumentsFolder) {
  testing::TempDir dir;
  fs::create_directories(dir / "docs");
  WritePrefix(dir / "prefix");
  // This folder lies beside all three install roots, so it could be found three times but must be
  // listed once.
  fs::create_directories(dir / "prefix" / "drive_c" / "ToratEmetUserData" / "MyBooks");
  Write(dir / "prefix" / "drive_c" / "ToratEmetUserData" / "MyBooks" / "mine.txt");
  UserSpaceService s({{"WINEPREFIX", (dir / "prefix").string()}, {"XDG_DOCUMENTS_DIR", (dir / "docs").string()}});
  // Paths are compared as text, so the expected ones start from drive_c with its symbolic links
  // resolved.
  const std::string c = fs::canonical(dir / "prefix" / "drive_c").string();
  // Each install root's Books in the order read (the user's hive, then the machine's 64-bit view before its
  // 32-bit one), then the MyBooks beside the roots (once).
  EXPECT_EQ(s.Call<DefaultUserSpaceFolders>("claimDefaultUserSpaceFolders").Folders,
            (std::vector<std::string>{c + "/TE/Books", c + "/Apps/Books", c + "/TEQ/Books",
                                      c + "/ToratEmetUserData/MyBooks"}));
  // Nothing in the folder name TEQ tells of an install, yet it gets the install title.
  EXPECT_EQ(s.Call<UserSpaceRootTitles>("userSpaceRootTitles", StringListArg{{c + "/TEQ/Books"}}).Titles,
            std::vector<std::string>{kInstall});
}

TEST(UserSpaceEndToEnd, OneSearchOverACategoryAndTwoFolders) {
  testing::TempDir dir;
  const fs::path volume = dir / "volume";
  Write(volume / "A" / "בראשית.txt");
  Write(volume / "A" / "notes" / "שמות.docx");
  Write(volume / "B" / "Zeta" / "בראשית.pdf");
  // In plain byte order "Zeta" would come before "alpha", so this pair shows whether case is
  // ignored in the sorting.
  Write(volume / "B" / "alpha" / "בראשית.rtf");
  Write(volume / "C" / "בראשית.txt");  // under no root
  UserSpaceService s({{"ORV_TEST_INDEX_FOLDER", volume.string()}}, true);
  // Both indexes must be complete first, or the search could give a partial answer.
  s.AwaitIndexes(true);

  // A root is given either as a library category or as a folder path, with the other field left
  // empty.
  const std::vector<UserSpaceRootArg> roots = {{cf::kCategoryTanach, std::nullopt},
                                               {std::nullopt, (volume / "A").string()},
                                               {std::nullopt, (volume / "B").string()}};
  auto r = s.Call<UserSpaceSearchResult>("userSpaceSearch", UserSpaceSearchArgs{"בראשית", roots});
  EXPECT_TRUE(r.Ready);
  EXPECT_FALSE(r.Superseded);
  EXPECT_FALSE(r.Error);
  std::vector<std::string> files;
  bool library_hit = false;
  for (const auto& hit : r.Hits) {
    // An empty path marks a library hit. There may be several of them, but one must be the
    // expected book. File hits carry book 0 and line -1 instead.
    if (hit.FilePath.empty()) {
      library_hit = library_hit || hit.BookId == cf::kBereshit;
      EXPECT_EQ(hit.Title, "");
    } else {
      EXPECT_EQ(hit.BookId, 0);
      EXPECT_EQ(hit.LineIndex, -1);
      // Cuts off the volume's path but keeps the slash after it, giving "/A/…".
      files.push_back(hit.FilePath.substr(volume.string().size()));
    }
  }
  EXPECT_TRUE(library_hit);
  // Equal keys: the roots' order, then the paths with case ignored; the file under no root is dropped.
  EXPECT_EQ(files, (std::vector<std::string>{"/A/בראשית.txt", "/B/alpha/בראשית.rtf", "/B/Zeta/בראשית.pdf"}));

  // Folders alone: the catalog is not asked, the answer is ready and carries only files.
  r = s.Call<UserSpaceSearchResult>("userSpaceSearch",
                                    UserSpaceSearchArgs{"שמות", {{std::nullopt, (volume / "A").string()}}});
  EXPECT_TRUE(r.Ready);
  // Stops the test here if the count is wrong, because the next line reads the first hit.
  ASSERT_EQ(r.Hits.size(), 1u);
  EXPECT_EQ(r.Hits[0].FilePath, (volume / "A" / "notes" / "שמות.docx").string());
  // No roots, no query: an empty ready answer.
  r = s.Call<UserSpaceSearchResult>("userSpaceSearch");
  EXPECT_TRUE(r.Ready);
  EXPECT_TRUE(r.Hits.empty());
}

}  // namespace
}  // namespace orv::service
