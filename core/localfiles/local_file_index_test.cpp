// The local files index over a real store: documents, the store's version and lock, recovery from a damaged
// store, the build over volumes, both searches with the folder ranking, and the add-in pages.
#include "core/localfiles/local_file_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/cancel.h"
#include "core/localfiles/local_file_document.h"
#include "core/localfiles/torat_emet_names.h"
#include "testing/local_files_tree.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;

class WarmUpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { LocalFileIndex::WarmUp(); }
};
const auto* const kWarmUp = ::testing::AddGlobalTestEnvironment(new WarmUpEnvironment);

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class LocalFileIndexTest : public ::testing::Test {
 protected:
  LocalFileIndexSetup MakeSetup(std::vector<LocalFileVolume> volumes = {}) {
    LocalFileIndexSetup setup;
    setup.StoreFolder = dir_ / "store";
    setup.Volumes = [volumes] { return volumes; };
    setup.Notice = [this](const std::string& line) { notices_.push_back(line); };
    return setup;
  }
  // Paths need not exist: a missing file is indexed with date 0.
  static void Fill(LocalFileIndex& index, const LocalFileVolume& volume, const std::vector<std::string>& paths) {
    index.RebuildDrive(volume, paths);
    index.Count();  // a refresh: every batch becomes a segment of its own
  }
  static std::vector<std::string> Paths(const std::vector<PathEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Path);
    return out;
  }

  testing::TempDir dir_;
  std::vector<std::string> notices_;
};

TEST_F(LocalFileIndexTest, DocumentValues) {
  LocalFileIndex index(MakeSetup());
  const LocalFileDocument d = index.MakeDocument("/home/me/a a b.pdf", "k", "");
  EXPECT_EQ(d.NameShape, 3 + 2 * 65536);  // three words, two of them distinct; the path key flag clear
  EXPECT_FALSE(d.PathKeyFlag());
  EXPECT_EQ(d.FolderWords, (std::vector<std::u16string>{u"home", u"me"}));
  EXPECT_EQ(d.PathKey, "/HOME/ME/A A B.PDF");
  EXPECT_EQ(d.Date, "0");  // no such file
  EXPECT_EQ(d.DateValue, 0);
  EXPECT_TRUE(index.MakeDocument("/a.pdf", "k", "").FolderWords.empty());  // no folder words at the root
  EXPECT_TRUE(index.MakeDocument("a.pdf", "k", "").FolderWords.empty());
  // A path with capitals keeps them, and folder searches read it from the stored field.
  const LocalFileDocument upper = index.MakeDocument("/Home/Me.PDF", "k", "");
  EXPECT_EQ(upper.Path, "/Home/Me.PDF");
  EXPECT_EQ(upper.PathLower, "/home/me.pdf");
  EXPECT_TRUE(upper.PathKeyFlag());
  const LocalFileDocument addin = index.MakeDocument("/p/index.html", "k", "My Add-in");
  EXPECT_TRUE(addin.PathKeyFlag());
  EXPECT_EQ(addin.AddinName, "my add-in");
  EXPECT_EQ(addin.AddinNameDisplay, "My Add-in");
  const LocalFileDocument torat = index.MakeDocument("/x/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt", "k", "");
  EXPECT_EQ(torat.AliasTerms, (std::vector<std::string>{"תורת אמת", "תורה", "בראשית", "מנוקד"}));

  testing::LocalFilesTree tree(dir_ / "tree");
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  const std::string file = tree.AddFile("dated.txt", when);
  EXPECT_EQ(LocalFileIndex::GetLastWriteUnixMs(file), "1700000000123");
  EXPECT_EQ(index.MakeDocument(file, "k", "").DateValue, 1'700'000'000'123);
}

TEST_F(LocalFileIndexTest, VersionFileDecidesWhetherTheStoreIsReused) {
  const auto volume = LocalFileVolumes::Make("/v");
  {
    LocalFileIndex index(MakeSetup());
    EXPECT_EQ(ReadAll(dir_ / "store" / "format-version.txt"), "3");
    Fill(index, volume, {"/v/a.pdf", "/v/b.pdf"});
    EXPECT_EQ(index.Count(), 2);
  }
  WriteAll(dir_ / "store" / "format-version.txt", "3 \r\n");
  WriteAll(dir_ / "store" / "usn_cursor_0011223344556677.bin", "cursor");
  {
    LocalFileIndex index(MakeSetup());
    EXPECT_EQ(index.Count(), 2);  // reused: its documents and cursors stay
    EXPECT_FALSE(index.RecoveryReason());
  }
  EXPECT_TRUE(fs::exists(dir_ / "store" / "usn_cursor_0011223344556677.bin"));
  WriteAll(dir_ / "store" / "format-version.txt", "2");
  {
    LocalFileIndex index(MakeSetup());
    EXPECT_EQ(index.Count(), 0);  // replaced by an empty index, and its cursors are gone
    EXPECT_EQ(ReadAll(dir_ / "store" / "format-version.txt"), "3");
  }
  EXPECT_FALSE(fs::exists(dir_ / "store" / "usn_cursor_0011223344556677.bin"));
}

TEST_F(LocalFileIndexTest, AHeldStoreFailsAndADamagedOneIsRebuiltOnce) {
  {
    LocalFileIndex first(MakeSetup());
    EXPECT_THROW(LocalFileIndex second(MakeSetup()), LocalFileIndexLockedError);
    Fill(first, LocalFileVolumes::Make("/v"), {"/v/a.pdf"});
  }
  // Every segments file damaged: the index cannot be opened, so it is discarded and started empty.
  for (const auto& e : fs::directory_iterator(dir_ / "store")) {
    if (e.path().filename().string().rfind("segments", 0) == 0) WriteAll(e.path(), "damaged beyond reading");
  }
  WriteAll(dir_ / "store" / "excluded_folders.json", "[\"/kept\"]");  // an older place of the user's list
  LocalFileIndex index(MakeSetup());
  ASSERT_TRUE(index.RecoveryReason());
  EXPECT_EQ(index.RecoveryReason()->rfind("index unreadable, rebuilt: ", 0), 0u) << *index.RecoveryReason();
  EXPECT_EQ(index.Count(), 0);
  EXPECT_EQ(ReadAll(dir_ / "store" / "format-version.txt"), "3");
  EXPECT_EQ(ReadAll(dir_ / "store" / "excluded_folders.json"), "[\"/kept\"]");
}

TEST_F(LocalFileIndexTest, SearchFindsSubstringsOfEveryWordInPathsAddinNamesAndAliases) {
  LocalFileIndex index(MakeSetup());
  const auto volume = LocalFileVolumes::Make("/v");
  Fill(index, volume,
       {"/v/Docs/Annual Report 2023.PDF", "/v/Docs/report-draft.txt", "/v/Other/annual.doc",
        "/v/x/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt", "/v/a*b?.txt"});
  std::int32_t total = -1;
  EXPECT_EQ(Paths(index.Search("PORT annu", std::nullopt, nullptr, 0, total)),
            std::vector<std::string>{"/v/Docs/Annual Report 2023.PDF"});  // the path in its own case
  EXPECT_EQ(total, 1);
  index.Search("report", std::nullopt, nullptr, 1, total);
  EXPECT_EQ(total, 2);  // every match counted, one returned
  EXPECT_EQ(index.Search("report", std::nullopt, nullptr, 1, total).size(), 1u);
  EXPECT_EQ(Paths(index.Search("בראשית", std::nullopt, nullptr, 0, total)),
            std::vector<std::string>{"/v/x/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt"});
  EXPECT_EQ(Paths(index.Search("a*b?", std::nullopt, nullptr, 0, total)), std::vector<std::string>{"/v/a*b?.txt"});
  EXPECT_TRUE(index.Search("a*c", std::nullopt, nullptr, 0, total).empty());  // "*" is a character here
  EXPECT_TRUE(index.Search("  \t ", std::nullopt, nullptr, 0, total).empty());
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(index.Search("docs", LocalFileVolumes::KeyOf("/w"), nullptr, 0, total).empty());
  EXPECT_EQ(index.Search("docs", volume.Key, nullptr, 0, total).size(), 2u);
  const auto hit = index.Search("draft", std::nullopt, nullptr, 0, total);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0].Date, "0");
  EXPECT_EQ(hit[0].AddinName, "");
}

TEST_F(LocalFileIndexTest, RebuildingAVolumeReplacesOnlyItsOwnDocuments) {
  LocalFileIndex index(MakeSetup());
  const auto root = LocalFileVolumes::Make("/");
  const auto home = LocalFileVolumes::Make("/home");
  Fill(index, root, {"/srv/a.pdf", "/b.pdf"});
  Fill(index, home, {"/home/me/c.pdf"});
  Fill(index, root, {"/srv/d.pdf"});
  std::int32_t total = 0;
  EXPECT_EQ(Paths(index.Search(".pdf", std::nullopt, nullptr, 0, total)),
            (std::vector<std::string>{"/home/me/c.pdf", "/srv/d.pdf"}));
}

TEST_F(LocalFileIndexTest, FolderRankingOrdersNameExactnessThenFolderThenPath) {
  LocalFileIndex index(MakeSetup());
  const auto v1 = LocalFileVolumes::Make("/r/one");
  const auto v2 = LocalFileVolumes::Make("/r/two");
  // Two segments, so that the merge across segments decides too.
  Fill(index, v1, {"/r/one/alpha beta gamma.pdf", "/r/one/x/alpha beta.pdf", "/r/one/alpha/beta.pdf",
                   "/r/one/alpha beta.pdf", "/r/one/beta.pdf"});
  Fill(index, v2, {"/r/two/alpha beta.pdf", "/r/two/Alpha Beta.txt"});
  std::int32_t total = 0;
  const auto hits = index.SearchUnderFolders("alpha beta", std::nullopt, {"/r/one", "/r/two"}, nullptr, 0, total);
  EXPECT_EQ(Paths(hits), (std::vector<std::string>{
                             "/r/one/alpha beta.pdf",    // the name is the words, in the first folder
                             "/r/one/x/alpha beta.pdf",  // the same rank: by path
                             "/r/two/alpha beta.pdf",    // the same rank in the second folder
                             "/r/two/Alpha Beta.txt",    // by path key, which ignores case
                             "/r/one/alpha beta gamma.pdf",  // the words and more in the name
                             "/r/one/alpha/beta.pdf",        // the words spread over folder and name
                         }));
  EXPECT_EQ(total, 6);
  // The second folder named first puts its files first among equals.
  const auto swapped = index.SearchUnderFolders("alpha beta", std::nullopt, {"/r/two", "/r/one"}, nullptr, 0, total);
  EXPECT_EQ(swapped[0].Path, "/r/two/alpha beta.pdf");
  // Without a chosen folder holding it, a file is not found; a blank query or no folder finds nothing.
  EXPECT_TRUE(index.SearchUnderFolders("alpha", std::nullopt, {"/r/three"}, nullptr, 0, total).empty());
  EXPECT_TRUE(index.SearchUnderFolders(" ", std::nullopt, {"/r/one"}, nullptr, 0, total).empty());
  EXPECT_TRUE(index.SearchUnderFolders("alpha", std::nullopt, {}, nullptr, 0, total).empty());
  EXPECT_EQ(total, 0);
  // The folder is matched exactly: /r/One is another folder.
  EXPECT_TRUE(index.SearchUnderFolders("alpha", std::nullopt, {"/r/One"}, nullptr, 0, total).empty());
  // Search with folders is the folder search.
  const std::vector<std::string> folders = {"/r/two"};
  EXPECT_EQ(index.Search("alpha", std::nullopt, &folders, 0, total).size(), 2u);
}

TEST_F(LocalFileIndexTest, FolderSearchFindsTheWordsBelowTheFolderInEverySegment) {
  // Three segments, one of them with every document deleted and written again; folders of the same letters in
  // another case, and one whose name begins with the folder's.
  LocalFileIndex index(MakeSetup());
  const auto lib = LocalFileVolumes::Make("/Lib");
  const std::vector<std::string> paths = {"/Lib/Books/alpha.pdf", "/Lib/books/alpha.pdf", "/Lib/Booksx/alpha.pdf",
                                          "/Lib/Books/sub/Beta Alpha.txt"};
  Fill(index, lib, {paths[0], paths[1]});
  Fill(index, LocalFileVolumes::Make("/Other"), {"/Other/Books/alpha.pdf",
                                                 "/Other/x/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt"});
  Fill(index, lib, paths);
  struct Case {
    const char* query;
    std::vector<std::string> folders;
    std::set<std::string> found;
  } cases[] = {
      {"alpha", {"/Lib/Books"}, {"/Lib/Books/alpha.pdf", "/Lib/Books/sub/Beta Alpha.txt"}},
      {"alpha", {"/Lib/books/"}, {"/Lib/books/alpha.pdf"}},
      {"ALPHA beta", {"/Lib/Books", "/Lib/books"}, {"/Lib/Books/sub/Beta Alpha.txt"}},
      {"sub", {"/Lib/Books"}, {"/Lib/Books/sub/Beta Alpha.txt"}},
      // A word only in the folder's own part of the path is not below it.
      {"books", {"/Lib/Books"}, {}},
      {"lib", {"/Lib"}, {}},
      {"alpha", {"/Lib/Book"}, {}},
      {"alpha", {"/Other", "/Lib/Booksx"}, {"/Other/Books/alpha.pdf", "/Lib/Booksx/alpha.pdf"}},
      // A Torat Emet title is found as the file's alias.
      {"בראשית", {"/Other/x"}, {"/Other/x/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt"}},
      {"בראשית", {"/Lib"}, {}},
  };
  for (const Case& c : cases) {
    std::int32_t total = 0;
    const auto hits = Paths(index.SearchUnderFolders(c.query, std::nullopt, c.folders, nullptr, 0, total));
    EXPECT_EQ(std::set<std::string>(hits.begin(), hits.end()), c.found) << c.query << " under " << c.folders[0];
    EXPECT_EQ(total, static_cast<std::int32_t>(c.found.size())) << c.query;
  }
}

TEST_F(LocalFileIndexTest, FolderSearchLimitsExclusionsAndTheFirst64Words) {
  LocalFileIndex index(MakeSetup());
  std::vector<std::string> many;
  for (int i = 0; i < 1200; ++i) many.push_back("/m/file " + std::to_string(i) + ".pdf");
  Fill(index, LocalFileVolumes::Make("/m"), many);
  std::int32_t total = 0;
  for (const auto& [max, expected] : std::map<std::int32_t, std::size_t>{{0, 1000}, {-5, 1000}, {5000, 1000}, {999, 999}}) {
    EXPECT_EQ(index.SearchUnderFolders("file", std::nullopt, {"/m"}, nullptr, max, total).size(), expected) << max;
    EXPECT_EQ(total, 1200);
  }

  Fill(index, LocalFileVolumes::Make("/d"), {"/d/old", "/d/old/a.pdf", "/d/older/x.pdf"});
  const std::vector<std::string> excluded = {"/d/old/"};
  EXPECT_EQ(Paths(index.SearchUnderFolders("old", std::nullopt, {"/d"}, &excluded, 0, total)),
            std::vector<std::string>{"/d/older/x.pdf"});

  // 70 words: the file whose name holds all of them is not "exact" on the first 64, the one named with exactly
  // those 64 (the rest in its folder) is.
  std::string all, first64, rest;
  for (int i = 0; i < 70; ++i) {
    const std::string w = "w" + std::to_string(i);
    all += (i ? " " : "") + w;
    if (i < 64) first64 += (i ? " " : "") + w;
    else rest += (i > 64 ? " " : "") + w;
  }
  Fill(index, LocalFileVolumes::Make("/q"), {"/q/" + all + ".pdf", "/q/" + rest + "/" + first64 + ".pdf"});
  EXPECT_EQ(Paths(index.SearchUnderFolders(all, std::nullopt, {"/q"}, nullptr, 0, total)),
            (std::vector<std::string>{"/q/" + rest + "/" + first64 + ".pdf", "/q/" + all + ".pdf"}));
}

TEST_F(LocalFileIndexTest, BuildWalksEveryVolumeOnceWithItsLinesAndAddinPages) {
  testing::LocalFilesTree tree(dir_ / "tree");
  tree.AddStandardTree();
  testing::LocalFilesTree other(dir_ / "tree" / "Docs" / "nested");  // a volume inside the other
  other.AddFile("inner.pdf");
  const auto outer = LocalFileVolumes::Make(tree.Root().string());
  const auto inner = LocalFileVolumes::Make(other.Root().string());
  LocalFileIndex index(MakeSetup({outer, inner}));
  std::vector<std::string> status, reasons;
  std::vector<std::int32_t> progress;
  index.Build([&](const std::string& l) { status.push_back(l); }, {},
              [&](const std::string& l) { reasons.push_back(l); }, [&](std::int32_t p) { progress.push_back(p); });
  const std::string no_cursor = ": no saved journal cursor (first build, or an earlier run had no journal access)";
  EXPECT_EQ(reasons, (std::vector<std::string>{outer.Root + no_cursor, inner.Root + no_cursor}));
  const std::size_t outer_paths = testing::LocalFilesTree::StandardIndexed().size() + 2 +
                                  (testing::LocalFilesTree::UnreadableIsEnforced() ? 0 : 1);
  const std::vector<std::string> expected_status = {
      "Crawling " + outer.Root + ":… " + std::to_string(outer_paths) + " entries",
      "Writing " + std::to_string(outer_paths) + " paths for " + outer.Root + ":…",
      "✓ " + outer.Root + ": full rebuild done (" + std::to_string(outer_paths) + " paths)",
      "Crawling " + inner.Root + ":… 1 entries",
      "Writing 1 paths for " + inner.Root + ":…",
      "✓ " + inner.Root + ": full rebuild done (1 paths)",
      "Index ready — " + std::to_string(outer_paths - 2 + 1) + " total paths",
      "Zodizar addins enriched: 2",
  };
  EXPECT_EQ(status, expected_status);
  EXPECT_EQ(notices_, std::vector<std::string>{"Left out 2 paths whose names are not valid text"});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_LE(progress[progress.size() - 2], 99);

  std::int32_t total = 0;
  const auto inner_hits = index.Search("inner", std::nullopt, nullptr, 0, total);
  ASSERT_EQ(inner_hits.size(), 1u);  // indexed once, by its own volume
  // Add-ins: named by their manifest ("main" serves when there is no "entrypoint"); one without a name and one
  // whose entry leaves its folder stay plain files.
  const auto calendar = index.Search("לוח", std::nullopt, nullptr, 0, total);
  ASSERT_EQ(calendar.size(), 1u);
  EXPECT_EQ(calendar[0].Path, tree.PathOf("zodizar/plugins/calendar/app/index.html"));
  EXPECT_EQ(calendar[0].AddinName, "תוסף אוצריא: לוח שנה");
  const auto notes = index.Search("plus", std::nullopt, nullptr, 0, total);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Path, tree.PathOf("zodizar/plugins/notes/main.html"));
  EXPECT_EQ(notes[0].AddinName, "תוסף אוצריא: Notes \"plus\"");
  EXPECT_TRUE(index.Search("hostile", std::nullopt, nullptr, 0, total).size() == 1 &&
              index.Search("hostile", std::nullopt, nullptr, 0, total)[0].AddinName.empty());
  const auto docs_notes = index.Search("Docs/notes.txt", std::nullopt, nullptr, 0, total);
  ASSERT_EQ(docs_notes.size(), 1u);
  EXPECT_EQ(docs_notes[0].AddinName, "");
  EXPECT_EQ(index.Search("nameless", std::nullopt, nullptr, 0, total)[0].AddinName, "");
}

TEST_F(LocalFileIndexTest, BuildWithoutVolumesFailsAndTestModeIndexesTheTestFolder) {
  {
    LocalFileIndex index(MakeSetup());
    EXPECT_THROW(index.Build(nullptr, {}, nullptr, nullptr), base::InvalidOperationError);
  }
  {
    LocalFileIndex index(MakeSetup({LocalFileVolumes::Make("/nowhere")}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(index.Build(nullptr, stop.get_token(), nullptr, nullptr), base::OperationCancelled);
  }
  testing::LocalFilesTree tree(dir_ / "tree");
  tree.AddStandardTree();
  auto setup = MakeSetup();
  setup.TestFolder = tree.Root().string();
  LocalFileIndex index(setup);
  Fill(index, LocalFileVolumes::Make("/elsewhere"), {"/elsewhere/gone.pdf"});
  std::vector<std::string> status;
  index.Build([&](const std::string& l) { status.push_back(l); }, {}, nullptr, nullptr);
  ASSERT_FALSE(status.empty());
  const std::size_t paths = testing::LocalFilesTree::StandardIndexed().size() +
                            (testing::LocalFilesTree::UnreadableIsEnforced() ? 0 : 1);
  EXPECT_EQ(status.back(), "Index ready - " + std::to_string(paths) + " total paths (test folder)");
  std::int32_t total = 0;
  EXPECT_TRUE(index.Search("gone", std::nullopt, nullptr, 0, total).empty());  // the test folder replaces all
  EXPECT_EQ(index.Search("calendar", std::nullopt, nullptr, 0, total)[0].AddinName, "");  // no add-in pages
}

}  // namespace
}  // namespace orv::localfiles
