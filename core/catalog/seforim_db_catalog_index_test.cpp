/*
 * Exercises the catalog index against an in-memory feed in temporary folders: stamp reading,
 * reader and writer states, searches during builds, cancellation and the write lock.
 * NumberedLibrary supplies books whose ids match the numbers in their titles and entries, so a hit
 * can be checked by id. Hooks on the library let a test act at a chosen point inside a build. The
 * cross-process lock test runs this same binary again as a child, with pipes signalling when the
 * lock is held and when to release it.
 */
#include "core/catalog/seforim_db_catalog_index.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "base/cancel.h"
#include "base/utf.h"
#include "core/catalog/in_memory_catalog_index_feed.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace orv::catalog {
namespace {

namespace fs = std::filesystem;

// Runs the warm-up once before the first test, so no single test has to do it.
class WarmUpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SeforimDbCatalogIndex::WarmUp(); }
};
// GoogleTest takes ownership of the environment, so it must not be deleted here. Initialising a
// namespace-scope variable registers it before the tests run.
const auto* const kWarmUp = ::testing::AddGlobalTestEnvironment(new WarmUpEnvironment);

TocRow Entry(std::int32_t id, std::int32_t book, std::u16string text, std::int32_t line = 0) {
  TocRow r;
  r.Id = id;
  r.BookId = book;
  r.Text = std::move(text);
  r.LineIndex = line;
  return r;
}

// n books «ספר i» in one category, each with one entry «ערך i».
std::shared_ptr<InMemoryCatalogLibrary> NumberedLibrary(int n) {
  auto library = std::make_shared<InMemoryCatalogLibrary>();
  library->Categories = {{u"קבוצה", 1, false, 0}};
  for (int i = 1; i <= n; ++i) {
    const std::u16string number = base::Utf8ToUtf16(std::to_string(i));
    library->Books.push_back({u"ספר " + number, std::nullopt, i, 1});
    // Tree positions start at 0 while book ids start at 1, so book 1 gets position 0.
    library->TreeOrder[i] = i - 1;
    library->TocRows.push_back(Entry(i, i, u"ערך " + number));
  }
  return library;
}

std::vector<std::int32_t> BookIds(const std::vector<CatalogTocHit>& hits) {
  std::vector<std::int32_t> ids;
  for (const auto& h : hits) ids.push_back(h.BookId);
  return ids;
}

// Just the first line counts, with surrounding spaces and a UTF-8 byte order mark removed. A blank
// first line means no stamp, even when the second line has text.
TEST(CatalogIndexStorage, StampIsReadTrimmedAndAbsentWhenBlank) {
  orv::testing::TempDir dir;
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(1)));
  EXPECT_FALSE(index.ReadVer());
  const struct {
    std::string content;
    std::optional<std::string> stamp;
  } cases[] = {{"", std::nullopt},
               {"   \nv28|c1|x", std::nullopt},
               {"  v28|c1|/db  \nsecond", "v28|c1|/db"},
               {"\xEF\xBB\xBFv28", "v28"}};
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // ReadVer opens it. Each case truncates the previous one.
    std::ofstream(dir / SeforimDbCatalogIndex::kStampFileName, std::ios::binary) << c.content;
    EXPECT_EQ(index.ReadVer(), c.stamp) << c.content;
  }
}

TEST(CatalogIndexStorage, BuildWritesTheStampLastAndTheReaderFollowsTheIndex) {
  orv::testing::TempDir dir;
  const std::string folder = (dir / "CatalogTocIndex").string();
  SeforimDbCatalogIndex index(folder, "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(3)));
  EXPECT_FALSE(index.TryOpenActive());  // no folder yet
  // These subfolders stand for leftovers in the index folder; the build is expected to delete
  // them, nested content included.
  fs::create_directories(fs::path(folder) / "a" / "deep");
  fs::create_directories(fs::path(folder) / "b");
  EXPECT_FALSE(index.TryOpenActive());  // a folder without an index
  EXPECT_EQ(index.DescribeResidentState(), "reader=closed writer=none");

  std::vector<std::string> states;
  // Starts as true so that the later check fails if the progress callback never runs.
  bool released_during_build = true;
  const int count = index.BuildAndSwitch(
      "v28|c1|test",
      [&](int, int) {
        states.push_back(index.DescribeResidentState());
        released_during_build = index.ReleaseIdleReader();
        EXPECT_FALSE(index.ReadVer());  // the old stamp is gone while the build runs
      },
      {});
  EXPECT_EQ(count, 6);  // three books and three entries
  // Three books are fewer than a thousand, so a single report is expected, made while both reader
  // and writer are open.
  EXPECT_EQ(states, (std::vector<std::string>{"reader=open writer=open"}));
  EXPECT_FALSE(released_during_build);
  EXPECT_EQ(index.ReadVer(), "v28|c1|test");
  EXPECT_FALSE(fs::exists(fs::path(folder) / "a"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "b"));
  EXPECT_EQ(index.DescribeResidentState(), "reader=open writer=none");

  EXPECT_TRUE(index.ReleaseIdleReader());
  EXPECT_EQ(index.DescribeResidentState(), "reader=closed writer=none");
  // The reader is already closed, so a second release has nothing to do and returns false.
  EXPECT_FALSE(index.ReleaseIdleReader());
  // The next search opens the committed index again.
  EXPECT_EQ(BookIds(index.Search("ערך 2", std::nullopt, {})), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(index.DescribeResidentState(), "reader=open writer=none");

  // Another object on the same folder opens the committed index.
  SeforimDbCatalogIndex reopened(folder, "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(1)));
  EXPECT_TRUE(reopened.TryOpenActive());
  // The feed given to this object holds one book, so finding book 3 shows that the answer comes
  // from the index on disk.
  EXPECT_EQ(BookIds(reopened.Search("ערך 3", std::nullopt, {})), (std::vector<std::int32_t>{3}));
}

TEST(CatalogIndexBuild, ReportsProgressEveryThousandBooksAndAfterTheFirstCommit) {
  orv::testing::TempDir dir;
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(2500)));
  std::vector<std::pair<int, int>> reports;
  index.BuildAndSwitch("s", [&](int done, int total) { reports.emplace_back(done, total); }, {});
  // With 2500 books, reports fall at 1000 and 2000, and the last one carries the full total.
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1000, 2500}, {2000, 2500}, {2500, 2500}}));
}

TEST(CatalogIndexBuild, SearchesDuringABuildSeeTheGrowingIndex) {
  orv::testing::TempDir dir;
  auto library = NumberedLibrary(2500);
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(library));
  // A search thread answers while the build thread waits at chosen books.
  auto search_now = [&](const std::string& query) {
    // The get() call blocks the build thread inside its hook until the search returns, so a search
    // that waited for the build to finish would hang here.
    return std::async(std::launch::async, [&index, query] { return index.Search(query, std::nullopt, {}); }).get();
  };
  std::vector<std::vector<std::int32_t>> seen;
  library->BeforeTocGroup = [&](std::int32_t book) {
    if (book == 1) seen.push_back(BookIds(search_now("ספר 7")));     // empty: nothing refreshed yet
    // Before book 1001 the first thousand books are visible: entry 500 is found and entry 1500 is
    // not. Before book 2001 the second thousand is visible too, so entry 1500 is found.
    if (book == 1001) {
      seen.push_back(BookIds(search_now("ערך 500")));
      seen.push_back(BookIds(search_now("ערך 1500")));
    }
    if (book == 2001) seen.push_back(BookIds(search_now("ערך 1500")));
  };
  index.BuildAndSwitch("s", nullptr, {});
  // The hook captures locals by reference while the library is shared with the index, so it is
  // cleared before those locals go away.
  library->BeforeTocGroup = nullptr;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].empty());
  EXPECT_EQ(seen[1], (std::vector<std::int32_t>{500}));
  EXPECT_TRUE(seen[2].empty());
  EXPECT_EQ(seen[3], (std::vector<std::int32_t>{1500}));
}

TEST(CatalogIndexBuild, SearchHoldingTheOldReaderFinishesAfterASwap) {
  orv::testing::TempDir dir;
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(50)));
  index.BuildAndSwitch("s", nullptr, {});
  // Searches on other threads while a rebuild swaps readers under them.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, searches{0};
  std::thread searcher([&] {
    while (!stop) {
      // A superseded search is an accepted outcome during a swap. Other exceptions are counted,
      // since one escaping the thread function would terminate the process.
      try {
        index.Search("ערך 20", std::nullopt, {});
        index.SearchTitles("ספר 2");
        ++searches;
      } catch (const CatalogIndexSupersededException&) {
      } catch (...) {
        ++failures;
      }
    }
  });
  for (int i = 0; i < 3; ++i) index.BuildAndSwitch("s", nullptr, {});
  stop = true;
  searcher.join();
  EXPECT_EQ(failures, 0);
  // Without this check the test could pass even if no search had ever completed.
  EXPECT_GT(searches, 0);
}

// The stop is requested as book 1's lines are about to be read, so that book still gets its verses
// and book 2 does not. Contents entries of both books were added earlier and stay searchable.
TEST(CatalogIndexBuild, CancelledDuringVersesKeepsWhatWasAddedAndNoStamp) {
  orv::testing::TempDir dir;
  auto library = std::make_shared<InMemoryCatalogLibrary>();
  library->Books = {{u"בראשית", std::nullopt, 1, 0}, {u"שמות", std::nullopt, 2, 0}};
  library->TocRows = {Entry(1, 1, u"פרק א", 0), Entry(2, 2, u"פרק א", 0)};
  library->Lines = {{1, 0, u"(א) בראשית ברא"}, {2, 0, u"(א) ואלה שמות"}};
  std::stop_source stop;
  library->BeforeBookLines = [&](std::int32_t book) {
    if (book == 1) stop.request_stop();  // the check before the next Bible book throws
  };
  SeforimDbCatalogIndex index(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(library));
  // An earlier stamp is planted so that the check below proves the build removed it and did not
  // merely skip writing a new one.
  std::ofstream(dir / SeforimDbCatalogIndex::kStampFileName) << "old";
  EXPECT_THROW(index.BuildAndSwitch("new", nullptr, stop.get_token()), base::OperationCancelled);
  EXPECT_FALSE(index.ReadVer());
  EXPECT_EQ(index.DescribeResidentState(), "reader=open writer=none");
  SeforimDbCatalogIndex reopened(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(library));
  auto books = BookIds(reopened.Search("פרק א", std::nullopt, {}));
  // The order of hits with equal text is not under test, so the ids are sorted before comparing.
  std::sort(books.begin(), books.end());
  EXPECT_EQ(books, (std::vector<std::int32_t>{1, 2}));
  std::vector<std::string> verses;
  for (const auto& h : reopened.Search("פסוק א", std::nullopt, {})) verses.push_back(h.FullTocPath);
  EXPECT_EQ(verses, (std::vector<std::string>{"בראשית / פרק א / פסוק א"}));
}

TEST(CatalogIndexLock, SecondWriterInTheSameProcessGetsTheLockFailure) {
  orv::testing::TempDir dir;
  auto library = NumberedLibrary(2);
  SeforimDbCatalogIndex first(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(library));
  SeforimDbCatalogIndex second(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(library));
  first.BuildInPlace(nullptr, {});  // leaves its writer open
  EXPECT_THROW(second.BuildAndSwitch("s", nullptr, {}), CatalogIndexLockedException);
  first.Dispose();
  // Two books and two entries make 4, and the build succeeds once the first object has let go of
  // its writer.
  EXPECT_EQ(second.BuildAndSwitch("s", nullptr, {}), 4);
}

// Run only as the child of the next test: holds the folder's write lock until stdin closes.
TEST(CatalogIndexLockHolder, DISABLED_HoldsTheWriteLock) {
  // The parent passes the folder through the environment; a run without it fails here instead of
  // locking some other place.
  const char* folder = std::getenv("ORV_CATALOG_LOCK_FOLDER");
  ASSERT_NE(folder, nullptr);
  SeforimDbCatalogIndex holder(folder, "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(2)));
  holder.BuildInPlace(nullptr, {});
  // The leading newline separates the marker from GoogleTest's own output. The flush is essential:
  // output to a pipe is buffered, and the parent would otherwise wait for a marker that never
  // arrives.
  std::cout << "\nORV-LOCKED" << std::endl;
  char c;
  // The read returns 0 once the parent closes its end of the pipe, which is the signal to release
  // the lock.
  while (::read(0, &c, 1) > 0) {
  }
  holder.Dispose();
}

TEST(CatalogIndexLock, SecondWriterInAnotherProcessGetsTheLockFailure) {
  orv::testing::TempDir dir;
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // If the child kept its own copy of this write end, its stdin would never reach end of file and
  // it would hold the lock for ever.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=CatalogIndexLockHolder.DISABLED_HoldsTheWriteLock";
  // The DISABLED_ prefix keeps the holder out of ordinary runs, so the filter alone would not
  // start it.
  std::string also = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.push_back("ORV_CATALOG_LOCK_FOLDER=" + dir.path().string());
  std::vector<char*> envp;
  // Pointers are taken after the last push_back, because growing the vector may move the strings
  // and leave earlier pointers dangling.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);

  std::string output;
  char buffer[512];
  // The marker may be split between two reads, so the search covers all output gathered so far.
  // End of file ends the loop if the child exits early.
  while (output.find("ORV-LOCKED") == std::string::npos) {
    const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(output.find("ORV-LOCKED"), std::string::npos) << output;

  SeforimDbCatalogIndex second(dir.path().string(), "", InMemoryCatalogIndexFeed::Factory(NumberedLibrary(2)));
  EXPECT_THROW(second.BuildAndSwitch("s", nullptr, {}), CatalogIndexLockedException);

  ::close(to_child[1]);  // the child lets go
  // Draining the rest lets the child print its closing report without blocking on a full pipe or
  // writing to a closed one.
  while (::read(from_child[0], buffer, sizeof buffer) > 0) {
  }
  ::close(from_child[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit status 0 means the holder test itself passed, including its check of the environment
  // variable.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The object that was refused the lock earlier can build once the child has gone.
  EXPECT_EQ(second.BuildAndSwitch("s", nullptr, {}), 4);
}

}  // namespace
}  // namespace orv::catalog
