// User-space search: one query over two folder roots of a generated tree (100,000 files by default) through the
// local files index, ranked and merged as "userSpaceSearch" answers it, against `grep -i -F` of the same words
// (one grep per word, piped) over the path list of the same two folders, in the same run; then the same queries
// with a library category root added, over a generated catalog library. Prints the median and 95th percentile of
// each and the ratio to grep (the goal: within 3x).
//
//   user_space_bench [files, default 100000] [queries, default 30]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/catalog/in_memory_catalog_index_feed.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "core/localfiles/torat_emet_names.h"
#include "core/userspace/user_space_search.h"
#include "testing/temp_dir.h"

// Builds a random file tree, indexes it, lists the paths under the two searched folders, then
// times each random query four ways: the merged search over the folders, the index's folder search
// alone, the merged search with the catalog root added, and a shell pipeline over the list. The
// merged search reaches both indexes through callbacks in one sources object, so both are built
// before the first query. One seeded generator feeds the tree, the library and the queries in
// turn, so an extra draw in one shifts all that follows.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

const std::vector<std::string>& Words() {
  // The first 15 words are Hebrew and the last 5 Latin. Library draws with % 15, so a new word
  // must keep that split.
  static const std::vector<std::string> words = {
      "חידושי", "שאלות", "תשובות", "באור", "פירוש", "הלכות", "דרשות", "מאמרי", "אגרות", "לקוטי",
      "תורת",   "חיים",  "שיעור",  "סיכום", "מכתב", "report", "notes", "draft", "summary", "letter"};
  return words;
}

// Generate picks with % 6, so this list and that number must change together.
const char* kExtensions[] = {".pdf", ".docx", ".txt", ".odt", ".rtf", ".doc"};

// Three top folders (two are the roots), folders of 100 files, names of two or three words and a number.
std::vector<std::string> Generate(const fs::path& root, int files, std::mt19937& rng) {
  // Holds just the files under the two searched tops: 66,667 of the default 100,000.
  std::vector<std::string> in_roots;
  const auto& words = Words();
  auto word = [&] { return words[rng() % words.size()]; };
  const char* tops[] = {"shelf one", "shelf two", "other"};
  for (int i = 0; i < files; ++i) {
    const std::string top = tops[i % 3];
    // Each run of 300 numbers shares a folder name, and i % 3 deals its files out to the three
    // tops, 100 to each. File 301 lands in "shelf two", in the folder named words[1] and 1.
    const fs::path folder = root / top / (words[static_cast<std::size_t>(i / 300) % words.size()] + " " +
                                          std::to_string(i / 300));
    // The first three numbers of a run meet each top once, so a folder exists before the first
    // file is opened in it.
    if (i % 300 < 3) fs::create_directories(folder);
    std::string name = word() + " " + word();
    if (rng() % 2) name += " " + word();
    // The number i keeps names unique when the random words repeat.
    const fs::path file = folder / (name + " " + std::to_string(i) + kExtensions[rng() % 6]);
    std::ofstream{file};
    if (top != "other") in_roots.push_back(file.string());
  }
  return in_roots;
}

// Returns the command's standard output. The exit status is collected but not looked at, so a
// failed command shows only in what it printed.
std::string RunShell(const std::string& command) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // argv needs pointers to writable characters, so the three arguments live in local strings that
  // outlast the spawn.
  std::string sh = "sh", c = "-c", cmd = command;
  char* argv[] = {sh.data(), c.data(), cmd.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", &actions, nullptr, argv, environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop would never see the end of the
  // output.
  close(out[1]);
  std::string printed;
  char buf[65536];
  // Reading to the end before waitpid matters: a child with much output would block on a full pipe
  // while the parent waited for it.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return printed;
}

// Within single quotes the shell takes all but the single quote literally, so that one closes the
// quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

struct Stats {
  double median = 0, p95 = 0;
};

// Works on a copy, since sorting reorders the samples, and needs at least one. With 30 samples the
// median is index 15, the upper of the two middle ones, and p95 is index 30 * 95 / 100 = 28, the
// second largest.
Stats Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// A small library: one category of 400 books of three generated words, each with 50 entries.
std::shared_ptr<catalog::InMemoryCatalogLibrary> Library(std::mt19937& rng) {
  auto lib = std::make_shared<catalog::InMemoryCatalogLibrary>();
  const auto& words = Words();
  lib->Categories.push_back({u"ספרים", 1, false, 0});
  for (int b = 1; b <= 400; ++b) {
    lib->Books.push_back({base::Utf8ToUtf16(words[rng() % 15] + " " + words[rng() % 15] + " " + words[rng() % 15]),
                          std::nullopt, b, 1});
    lib->TreeOrder[b] = b - 1;
  }
  std::int32_t next = 1;
  for (const auto& book : lib->Books) {
    for (int e = 0; e < 50; ++e) {
      // next runs on across books while e restarts at 0, so the second book's rows are numbered 51
      // to 100.
      lib->TocRows.push_back({base::Utf8ToUtf16(words[rng() % 15] + " " + std::to_string(e)), next++, book.Id, e,
                              false, false, 0});
    }
  }
  return lib;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const int files = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int queries = argc > 2 ? std::atoi(argv[2]) : 30;
  localfiles::LocalFileIndex::WarmUp();
  catalog::SeforimDbCatalogIndex::WarmUp();
  // Declared before the indexes that store their data under it, so it is destroyed after them.
  testing::TempDir dir;
  const fs::path tree = dir / "tree";
  std::mt19937 rng(68);
  auto started = Clock::now();
  const std::vector<std::string> in_roots = Generate(tree, files, rng);
  {
    // The inner scope closes the stream, so the whole list is on disk before a pipeline reads it.
    std::ofstream list(dir / "paths.txt");
    for (const auto& p : in_roots) list << p << '\n';
  }
  std::printf("generated %d files (%zu under the two roots) in %.0f ms\n", files, in_roots.size(), Ms(started));

  localfiles::LocalFileIndexCoordinatorOptions options;
  // The store lies beside the tree, not in it, so the index's own files stay out of the folders
  // being searched.
  options.Index.StoreFolder = dir / "store";
  options.Index.TestFolder = tree.string();
  localfiles::LocalFileIndexCoordinator files_index([](auto, const std::string&, const std::exception*) {}, options);
  started = Clock::now();
  files_index.EnsureIndexAsync({});
  std::printf("local files index built in %.0f ms\n", Ms(started));

  catalog::SeforimDbCatalogIndex catalog_index((dir / "catalog").string(), "",
                                               catalog::InMemoryCatalogIndexFeed::Factory(Library(rng)));
  catalog_index.BuildAndSwitch("bench", nullptr, {});

  userspace::UserSpaceSearchSources sources;
  sources.Files = [&](const std::string& q, const std::vector<std::string>& folders, std::stop_token token) {
    return files_index.SearchUnderFoldersAsync(q, folders, std::move(token));
  };
  sources.Catalog = [&](const std::string& q, const std::vector<std::int32_t>& ids) {
    catalog::SeforimDbCatalogIndexCoordinator::CoreHits hits;
    // This callback asks the index directly, with no coordinator to report its state, so it marks
    // the result ready itself; the build above has already run.
    hits.Result.Ready = true;
    hits.Hits = catalog_index.Search(q, ids, {});
    return hits;
  };
  const auto& names = *localfiles::ToratEmetNames::BuiltIn();
  const std::vector<userspace::UserSpaceRoot> folder_roots = {{std::nullopt, (tree / "shelf one").string()},
                                                              {std::nullopt, (tree / "shelf two").string()}};
  std::vector<userspace::UserSpaceRoot> with_catalog = folder_roots;
  // Category 1 is the single one that Library creates. A root carries either a category or a
  // folder, and the other stays empty.
  with_catalog.insert(with_catalog.begin(), userspace::UserSpaceRoot{1, std::nullopt});

  const auto& words = Words();
  for (int kind = 1; kind <= 2; ++kind) {
    std::vector<double> ours, ours_catalog, grep, folder_search;
    std::size_t our_hits = 0, grep_hits = 0;
    for (int q = 0; q < queries; ++q) {
      std::vector<std::string> typed;
      for (int k = 0; k < kind; ++k) typed.push_back(words[rng() % words.size()]);
      std::string query;
      std::string pipeline = "cat " + Quote((dir / "paths.txt").string());
      for (const auto& t : typed) {
        query += (query.empty() ? "" : " ") + t;
        // Each grep filters what the one before let through, so a path must hold all the words, in
        // any order. The whole path is matched, folder names included.
        pipeline += " | grep -i -F -- " + Quote(t);
      }
      pipeline += " | wc -l";
      auto t0 = Clock::now();
      our_hits += userspace::UserSpaceSearch::SearchAsync(query, folder_roots, sources, names, {}).Hits.size();
      ours.push_back(Ms(t0));
      t0 = Clock::now();
      sources.Files(query, {folder_roots[0].Folder.value(), folder_roots[1].Folder.value()}, {});
      folder_search.push_back(Ms(t0));
      t0 = Clock::now();
      userspace::UserSpaceSearch::SearchAsync(query, with_catalog, sources, names, {});
      ours_catalog.push_back(Ms(t0));
      t0 = Clock::now();
      // The time includes starting the shell and every process in the pipeline. atol skips any
      // padding that wc puts before its number.
      grep_hits += static_cast<std::size_t>(std::atol(RunShell(pipeline).c_str()));
      grep.push_back(Ms(t0));
    }
    // The ratios divide times, so lower is better: 6 ms against 3 ms prints 2.00. The hit and line
    // counts are sums over all queries of this word count.
    const Stats a = Of(ours), b = Of(ours_catalog), g = Of(grep), f = Of(folder_search);
    std::printf("%d-word queries: ours median %.2f ms p95 %.2f ms (%zu hits; the index's folder search alone "
                "median %.2f ms); with a catalog root median %.2f ms p95 %.2f ms; grep -i -F median %.2f ms p95 "
                "%.2f ms (%zu lines); ratio ours/grep = %.2f (with catalog %.2f)\n",
                kind, a.median, a.p95, our_hits, f.median, b.median, b.p95, g.median, g.p95, grep_hits,
                a.median / g.median, b.median / g.median);
  }
  return 0;
}
