/*
 * Checks how library hits and local files are merged into one ranking, first through the static
 * ranking helpers and then through the whole search. Catalog hits are built by hand with equal
 * ranking keys, so an expectation turns on the few fields a test varies. Order() reduces results
 * to file paths and book ids, which lets a whole ranking be compared as one list. The later tests
 * put Script's lambdas in place of the two coordinators, to record what each side was asked and to
 * decide what it answers or throws.
 */
#include "core/userspace/user_space_search.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "base/cancel.h"
#include "core/localfiles/torat_emet_names.h"

namespace orv::userspace {
namespace {

using catalog::CatalogTocHit;
using localfiles::PathEntry;

// Built once, at the first call, and shared read-only by the tests. The F records give folder
// titles and the B record a book's title under its relative path. The records write that path with
// backslashes, while the file hits below use forward slashes.
const localfiles::ToratEmetNames& Names() {
  static const localfiles::ToratEmetNames names(
      "F\tTORA\tתורה\r\nF\tBERESHIT\tבראשית\r\nB\t001_tora\\01_bereshit\\a01_genesis.txt\tבראשית\tמנוקד\r\n");
  return names;
}

// A catalog hit whose title is the one query word (covered, nothing missing).
CatalogTocHit CatalogHit(std::int32_t book, std::vector<std::int32_t> categories, std::int64_t tree_order) {
  // The title keys are the same for each hit, so two hits differ only in categories and tree order
  // unless a test changes more.
  CatalogTocHit hit;
  hit.BookId = book;
  hit.LineIndex = book * 10;
  hit.TocPath = "entry " + std::to_string(book);
  hit.TreeOrder = tree_order;
  hit.CategoryAncestors = std::move(categories);
  hit.AllGroupsPresent = true;
  hit.TitleCovered = hit.LastSegmentCovered = true;
  hit.TitleWordsFound = 1;
  hit.MatchedCount = 1;
  return hit;
}

// Only the paths differ; the other two fields are constant, so they cannot influence an expected
// order.
std::vector<PathEntry> Files(const std::vector<std::string>& paths) {
  std::vector<PathEntry> files;
  for (const auto& path : paths) files.push_back({path, "0", ""});
  return files;
}

// What a hit stands for: its file path, or "#" and its book id.
std::vector<std::string> Order(const std::vector<schema::UserSpaceSearchHit>& hits) {
  std::vector<std::string> order;
  // An empty FilePath is what marks a library hit here.
  for (const auto& hit : hits) order.push_back(hit.FilePath.empty() ? "#" + std::to_string(hit.BookId) : hit.FilePath);
  return order;
}

// Root 0 is a category and roots 1 and 2 are folders, one written without and one with a trailing
// slash, so both spellings go through the prefix match.
const std::vector<UserSpaceRoot> kRoots = {{7, std::nullopt}, {std::nullopt, "/r/A"}, {std::nullopt, "/r/B/"}};

TEST(UserSpaceSearch, RootIndexes) {
  // The blank folder at index 0 must match nothing yet still keep its place in the numbering. The
  // nested folder stands before its parent, and the last root has both a category and a folder, so
  // either lookup can return index 4.
  const std::vector<UserSpaceRoot> roots = {
      {std::nullopt, "  "}, {3, std::nullopt}, {std::nullopt, "/r/A/sub"}, {std::nullopt, "/r/A"}, {9, "/x"}};
  // One string serves all the cases, so an expected "" after a match also shows that a miss clears
  // the previous prefix.
  std::string prefix;
  const struct {
    const char* path;
    std::int32_t root;
    const char* prefix;
  } cases[] = {
      {"/r/A/sub/f.txt", 2, "/r/A/sub/"},  // under two roots: the first counts
      {"/r/A/f.txt", 3, "/r/A/"},
      {"/r/A/subway/f.txt", 3, "/r/A/"},
      {"/r/a/f.txt", -1, ""},  // byte-exact
      {"/x/f.txt", 4, "/x/"},
      {"/elsewhere/f.txt", -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserSpaceSearch::FolderRootIndex(c.path, roots, prefix), c.root) << c.path;
    EXPECT_EQ(prefix, c.prefix) << c.path;
  }
  // The order of the roots decides, not the order of the hit's categories: 9 comes before 3 in the
  // hit, but root 1 (category 3) comes before root 4 (category 9).
  EXPECT_EQ(UserSpaceSearch::CatalogRootIndex(CatalogHit(1, {1, 9, 3}, 0), roots), 1);
  EXPECT_EQ(UserSpaceSearch::CatalogRootIndex(CatalogHit(1, {9}, 0), roots), 4);
  EXPECT_EQ(UserSpaceSearch::CatalogRootIndex(CatalogHit(1, {5}, 0), roots), INT32_MAX);
}

TEST(UserSpaceSearch, OneWordMergesEntriesAndFilesByFieldAccuracy) {
  // Book 2 has the lowest tree order and no category. It must still follow books 3 and 1, which
  // shows that the root is compared before the tree order.
  const std::vector<CatalogTocHit> catalog = {CatalogHit(1, {7}, 5), CatalogHit(2, {}, 0), CatalogHit(3, {2, 7}, 1)};
  const auto files = Files({
      "/r/A/בראשית/notes.txt",   // the word only in its folder
      "/r/B/Zeta/בראשית.txt",
      "/r/A/בראשית רבה.txt",     // the word and one more
      "/other/בראשית.txt",       // under no folder root
      "/r/B/alpha/בראשית.txt",
      "/r/A/בראשית.txt",
      "",
  });
  // Of the seven paths, the one under /other and the empty one are dropped. Five files and three
  // library hits leave eight results.
  const auto hits = UserSpaceSearch::Rank("בראשית", kRoots, &catalog, &files, Names(), {});
  // A plain byte comparison would put "Zeta" before "alpha", since capital letters have the lower
  // codes.
  EXPECT_EQ(Order(hits), (std::vector<std::string>{
                             "/r/A/בראשית.txt",         // the name is the query: ranks before the library's titles
                             "/r/B/alpha/בראשית.txt",   // equal keys under one root: by path, case ignored
                             "/r/B/Zeta/בראשית.txt",
                             "/r/A/בראשית רבה.txt",
                             "#3", "#1",                // one root: by tree order
                             "#2",                      // under no root: after the rooted ones
                             "/r/A/בראשית/notes.txt",
                         }));
  // File hits carry neutral values in the library fields: book 0, line -1 and no table of contents
  // path.
  EXPECT_EQ(hits[0].BookId, 0);
  EXPECT_EQ(hits[0].LineIndex, -1);
  EXPECT_TRUE(hits[0].TocPath.empty());
  // Index 4 is book 3, the first library hit in the order above.
  EXPECT_EQ(hits[4].LineIndex, 30);
  EXPECT_EQ(hits[4].TocPath, "entry 3");
  EXPECT_TRUE(hits[4].FilePath.empty() && hits[4].Title.empty() && hits[4].DisplayFolder.empty());
}

TEST(UserSpaceSearch, TwoWordsRankByProximityToo) {
  // This hit gets the worse tree order, 9 against 1, so it can come first only through its
  // proximity keys. With one query word those keys do not count and #2 leads; with two words #1
  // overtakes it.
  CatalogTocHit in_order = CatalogHit(1, {7}, 9);
  in_order.FoundDistinct = 2;
  in_order.InOrder = true;
  CatalogTocHit scattered = CatalogHit(2, {7}, 1);
  const std::vector<CatalogTocHit> catalog = {in_order, scattered};
  // The same words in both names; only their order differs.
  const auto files = Files({"/r/A/a/רבה בראשית.txt", "/r/A/b/בראשית רבה.txt"});

  EXPECT_EQ(Order(UserSpaceSearch::Rank("בראשית", kRoots, &catalog, nullptr, Names(), {})),
            (std::vector<std::string>{"#2", "#1"}));
  // Path order would put folder a before folder b, so the file in b can lead only because its name
  // has the words in the query's order.
  EXPECT_EQ(Order(UserSpaceSearch::Rank("בראשית רבה", kRoots, &catalog, &files, Names(), {})),
            (std::vector<std::string>{"/r/A/b/בראשית רבה.txt", "/r/A/a/רבה בראשית.txt", "#1", "#2"}));
}

TEST(UserSpaceSearch, FileHitsCarryTheirTorahEmetTitles) {
  const std::vector<UserSpaceRoot> roots = {{std::nullopt, "/d/ToratEmetInstall/Books"}};
  const auto files = Files({"/d/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt"});
  // The query is in Latin letters and matches the file's own name, while the title shown comes
  // from the names table.
  const auto hits = UserSpaceSearch::Rank("bereshit", roots, nullptr, &files, Names(), {});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Title, "בראשית");
  // The root's part of the path stays as it is; below it 001_tora and 01_bereshit are replaced by
  // their titles.
  EXPECT_EQ(hits[0].DisplayFolder, "/d/ToratEmetInstall/Books/תורה/בראשית");

  std::stop_source stop;
  // Stopped before the call, and a single file is enough for the cancellation to be noticed.
  stop.request_stop();
  EXPECT_THROW(UserSpaceSearch::Rank("bereshit", roots, nullptr, &files, Names(), stop.get_token()),
               base::OperationCancelled);
}

// Scripted sources: the catalog's answer, the files, or a failure of either.
struct Script {
  catalog::SeforimDbCatalogIndexCoordinator::CoreHits catalog;
  std::vector<PathEntry> files;
  bool files_fail = false;
  int catalog_calls = 0;
  std::vector<std::int32_t> asked_ids;
  std::vector<std::string> asked_folders;
  std::vector<std::string> logged;

  // The lambdas capture this, so the Script must outlive the sources it hands out. The catalog and
  // file lambdas write different members, which lets them run at the same time without a lock.
  UserSpaceSearchSources Sources() {
    UserSpaceSearchSources s;
    s.Catalog = [this](const std::string&, const std::vector<std::int32_t>& ids) {
      ++catalog_calls;
      asked_ids = ids;
      return catalog;
    };
    s.Files = [this](const std::string&, const std::vector<std::string>& folders, std::stop_token) {
      // Recorded before the scripted failure, so the folders are known even when the search
      // throws.
      asked_folders = folders;
      if (files_fail) throw std::runtime_error("LocalFileIndex: store locked");
      return files;
    };
    s.LogFileSearchFailure = [this](const std::string& text, const std::exception& e) {
      logged.push_back(text + ": " + e.what());
    };
    return s;
  }
};

TEST(UserSpaceSearch, SearchAsksEachSideAndCopiesTheCatalogState) {
  Script script;
  script.catalog.Result.Ready = true;
  script.catalog.Hits = {CatalogHit(1, {7}, 0)};
  script.files = Files({"/r/A/בראשית.txt"});
  auto result = UserSpaceSearch::SearchAsync("בראשית", kRoots, script.Sources(), Names(), {});
  EXPECT_EQ(script.asked_ids, std::vector<std::int32_t>{7});
  // Folders are passed on as the user's roots spell them, trailing slash included.
  EXPECT_EQ(script.asked_folders, (std::vector<std::string>{"/r/A", "/r/B/"}));
  EXPECT_TRUE(result.Ready);
  EXPECT_FALSE(result.Error);
  EXPECT_EQ(Order(result.Hits), (std::vector<std::string>{"/r/A/בראשית.txt", "#1"}));

  // A query of no words: the catalog's hits alone.
  result = UserSpaceSearch::SearchAsync("!!", kRoots, script.Sources(), Names(), {});
  // The script returns its file for any query, so its absence here is the search's doing.
  EXPECT_EQ(Order(result.Hits), std::vector<std::string>{"#1"});

  // Not ready: the build's state travels; superseded: no hits at all.
  script.catalog.Result = {};
  script.catalog.Result.Ready = false;
  script.catalog.Result.Waiting = true;
  script.catalog.Result.BuiltBooks = 3;
  script.catalog.Result.TotalBooks = 9;
  script.catalog.Result.BuildFailure = "disk full";
  script.catalog.Hits.clear();
  result = UserSpaceSearch::SearchAsync("בראשית", kRoots, script.Sources(), Names(), {});
  EXPECT_FALSE(result.Ready);
  EXPECT_TRUE(result.Waiting);
  EXPECT_EQ(result.BuiltBooks, 3);
  EXPECT_EQ(result.TotalBooks, 9);
  EXPECT_EQ(result.BuildFailure, "disk full");
  // A catalog that is not ready does not hold back the files.
  EXPECT_EQ(Order(result.Hits), std::vector<std::string>{"/r/A/בראשית.txt"});
  script.catalog.Result = {};
  script.catalog.Result.Superseded = true;
  script.catalog.Hits = {CatalogHit(1, {7}, 0)};
  result = UserSpaceSearch::SearchAsync("בראשית", kRoots, script.Sources(), Names(), {});
  EXPECT_TRUE(result.Superseded);
  EXPECT_TRUE(result.Hits.empty());

  // Folders only: the catalog is not asked and the result is ready.
  Script folders_only;
  folders_only.files = Files({"/r/A/בראשית.txt"});
  result = UserSpaceSearch::SearchAsync("בראשית", {{std::nullopt, "/r/A"}, {std::nullopt, " "}},
                                        folders_only.Sources(), Names(), {});
  EXPECT_EQ(folders_only.catalog_calls, 0);
  // The blank folder is filtered out before the file search is asked.
  EXPECT_EQ(folders_only.asked_folders, std::vector<std::string>{"/r/A"});
  EXPECT_TRUE(result.Ready);
  EXPECT_EQ(result.Hits.size(), 1u);
  schema::UserSpaceSearchResult expected;  // no catalog state of any kind
  expected.Hits = result.Hits;
  // Comparing whole records catches any stray catalog field. It also relies on Ready being true in
  // a default result.
  EXPECT_EQ(result, expected);
}

TEST(UserSpaceSearch, AFailedFileSearchIsReportedNotHidden) {
  Script script;
  script.catalog.Result.Ready = true;
  script.catalog.Hits = {CatalogHit(1, {7}, 0)};
  script.files_fail = true;
  auto result = UserSpaceSearch::SearchAsync("בראשית", kRoots, script.Sources(), Names(), {});
  // The text is kFileSearchFailed followed by the exception's own message.
  EXPECT_EQ(result.Error, "local files search failed: LocalFileIndex: store locked");
  EXPECT_EQ(Order(result.Hits), std::vector<std::string>{"#1"});
  EXPECT_EQ(script.logged.size(), 1u);

  // The catalog's own error is the one the answer carries.
  script.catalog.Result.Error = "catalog: bad query";
  result = UserSpaceSearch::SearchAsync("בראשית", kRoots, script.Sources(), Names(), {});
  EXPECT_EQ(result.Error, "catalog: bad query");

  // After cancellation the failure passes through.
  std::stop_source stop;
  stop.request_stop();
  // The type expected is the one the file lambda throws, so the failure arrives unwrapped and not
  // as a result with Error set.
  EXPECT_THROW(UserSpaceSearch::SearchAsync("בראשית", kRoots, script.Sources(), Names(), stop.get_token()),
               std::runtime_error);

  // The catalog's failures reach the caller.
  auto sources = script.Sources();
  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not convert to this std::function. The file search still fails here too, and the catalog's
  // exception is the one that arrives.
  sources.Catalog = [](const std::string&, const std::vector<std::int32_t>&)
      -> catalog::SeforimDbCatalogIndexCoordinator::CoreHits { throw std::logic_error("catalog broke"); };
  EXPECT_THROW(UserSpaceSearch::SearchAsync("בראשית", kRoots, sources, Names(), {}), std::logic_error);
}

}  // namespace
}  // namespace orv::userspace
