// hebrewbooks_catalog_bench: the HebrewBooks catalogue in one run against outside references.
// - Search with one and two words over a generated catalogue of 200,000 books, against the sqlite3 shell running
//   the same statement on the same file (one process per query, as a caller of the shell would). Goal: within
//   1.2x of sqlite3.
// - A catalogue walk over 2,000 generated book pages with the pacing at 0, against one curl run fetching the same
//   URLs over the tests' TLS server. Goal: within 1.5x of curl.
// Rates are items per second; the ratio is ours / the reference's. sqlite3 and curl come from scripts/bench
// (scripts/bench-packages.txt).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_ratio.h"
#include "core/downloads/hebrewbooks/hebrew_books_catalog.h"
#include "core/downloads/hebrewbooks/hebrew_books_catalog_updater.h"
#include "testing/hebrew_books_catalog_fixture.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

// POSIX leaves this declaration to the program. Run hands it to the child so that it inherits the
// environment.
extern char** environ;

using namespace orv;
namespace fs = std::filesystem;

namespace {

constexpr int kBooks = 200000;
constexpr int kPages = 2000;
// The first id after the generated catalogue: the books have ids 1 to 200000, and the pages to
// walk 200001 to 202000.
constexpr std::int32_t kFirstPage = kBooks + 1;

// The benchmark functions reach their fixtures through these globals. main sets them before it
// starts the benchmarks, and the pointers refer to its own locals, so they are valid only while
// main runs.
testing::TlsFeedServer* g_feed = nullptr;
fs::path g_search_db, g_walk_db;
const testing::HebrewBooksCatalogFixture* g_walk_base = nullptr;

// A program with an argument vector (no shell), its output discarded; exits when it fails.
void Run(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which must stay unchanged until the program has
  // been started. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; the child's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number rather than -1, hence
  // the comparison with 0.
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s (scripts/bench installs it)\n", args[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status, so WIFEXITED is tested before WEXITSTATUS is
  // read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
}

// Builds one LIKE condition per word, joined by AND, so two words may match in different columns.
// The words go into the SQL as they are and must therefore hold no quote, percent sign or
// underscore.
std::string Statement(const std::vector<std::string>& words) {
  std::string sql = "SELECT id, title, author, placeOfPublication, year, pageCount, categories FROM hebrewBooks WHERE ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) sql += " AND ";
    // Without coalesce a single NULL column would turn the whole concatenation into NULL and the
    // book could never match. The spaces keep a word from matching across the end of one column
    // and the start of the next.
    sql += "lower(coalesce(title,'') || ' ' || coalesce(author,'') || ' ' || coalesce(categories,'')) LIKE '%" +
           words[i] + "%'";
  }
  return sql + " ORDER BY title LIMIT 200;";
}

void BM_OursSearch(benchmark::State& state, std::string query) {
  // Made outside the loop, so its construction is not timed, whereas the shell side pays for a new
  // process with every query.
  const downloads::HebrewBooksCatalogDbQueries queries(g_search_db.string());
  for (auto _ : state) benchmark::DoNotOptimize(queries.Search(query, std::nullopt, 0));
  state.SetItemsProcessed(state.iterations());
}

void BM_Sqlite3Search(benchmark::State& state, std::vector<std::string> words) {
  const std::string sql = Statement(words);
  for (auto _ : state) Run({"sqlite3", "-readonly", g_search_db.string(), sql});
  state.SetItemsProcessed(state.iterations());
}

void BM_OursWalk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A walk adds its books to this database, so each iteration gets the base catalogue written
    // anew. That happens with the timer paused, as does the setup of the updater.
    g_walk_base->Write(g_walk_db);
    downloads::HebrewBooksCatalogUpdaterOptions o;
    o.site_base_url = g_feed->BaseUrl();
    o.ca_file = g_feed->CaFile();
    o.pacing = std::chrono::milliseconds(0);
    o.misses_to_end = 1;
    downloads::HebrewBooksCatalogUpdater updater(std::make_shared<const platform::HttpClient>(),
                                                 std::make_shared<const downloads::HebrewBooksCatalogDbQueries>(g_walk_db.string()), o);
    state.ResumeTiming();
    // Despite the name, the result is at hand when the call returns, so the iteration measures the
    // whole walk.
    const auto r = updater.UpdateAsync({});
    // The rate below is computed from kPages, so a walk that added any other number of books would
    // give a false figure; the run is ended instead.
    if (r.BooksAdded != kPages) {
      std::fprintf(stderr, "walk added %d books: %s\n", r.BooksAdded, r.Error.value_or("").c_str());
      std::exit(1);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_CurlPages(benchmark::State& state) {
  // There is no shell, so the star reaches curl literally and switches off any proxy for all
  // hosts. The CA file lets curl verify the test server's certificate.
  std::vector<std::string> args = {"curl", "-s", "-S", "-f", "--noproxy", "*", "--cacert", g_feed->CaFile().string()};
  for (int i = 0; i < kPages; ++i) {
    // curl pairs each -o with one URL, so every page needs its own; a URL without one would go to
    // standard output.
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(g_feed->BaseUrl() + "/" + std::to_string(kFirstPage + i));
  }
  // A single curl process fetches all the pages, so the cost of starting it is spread over 2,000
  // items.
  for (auto _ : state) Run(args);
  state.SetItemsProcessed(state.iterations() * kPages);
}

}  // namespace

int main(int argc, char** argv) {
  testing::TempDir dir;
  // Declared after dir, so the server is destroyed before the directory it was given is removed.
  testing::TlsFeedServer feed(dir.path());
  g_feed = &feed;
  std::fprintf(stderr, "generating a catalogue of %d books...\n", kBooks);
  testing::HebrewBooksCatalogFixture big;
  const char* words[] = {"ספר", "שו״ת", "חידושים", "דרשות", "פירוש", "הלכות", "מוסר", "תשובות"};
  for (int i = 1; i <= kBooks; ++i) {
    schema::HebrewBook b;
    b.Id = i;
    // Different divisors mix the words: book 11 gets words 3 and 1 in its title and words 3 and 2
    // as categories. The search word is number 3, so the first title word alone gives 25,000
    // matches, far above the statement's limit of 200. The number at the end makes every title
    // unique, which leaves ORDER BY without ties.
    b.Title = fmt::format("{} {} {}", words[i % 8], words[(i / 8) % 8], i);
    b.Author = fmt::format("רבי {}", words[(i / 64) % 8]);
    b.Categories = fmt::format("{};{}", words[(i / 3) % 8], words[(i / 5) % 8]);
    b.Pages = i % 500;
    big.Books.push_back(std::move(b));
  }
  g_search_db = dir / "search" / "HebrewBooksCatalog.db";
  big.Write(g_search_db);

  testing::HebrewBooksCatalogFixture walk_base;
  // The walk's catalogue holds just the last book, id 200000, so the first page served below is
  // the id right after it.
  walk_base.Books = {big.Books.back()};
  g_walk_base = &walk_base;
  g_walk_db = dir / "walk" / "HebrewBooksCatalog.db";
  for (int i = 0; i < kPages; ++i) {
    testing::HebrewBookPage page;
    page.Title = fmt::format("ספר {}", i);
    page.Author = "מחבר";
    page.Pages = "100";
    page.Tags = {"הלכה", "מוסר"};
    testing::FeedResponse r;
    r.body = page.Html();
    r.content_type = "text/html; charset=utf-8";
    // Both sides fetch these same pages, which have to be routed before the benchmarks start.
    feed.Route("/" + std::to_string(kFirstPage + i), std::move(r));
  }

  // Wall time is needed here because the references work in child processes, whose CPU time is not
  // counted in this process.
  benchmark::RegisterBenchmark("BM_OursSearchOneWord", BM_OursSearch, std::string("דרשות"))->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Sqlite3SearchOneWord", BM_Sqlite3Search, std::vector<std::string>{"דרשות"})
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_OursSearchTwoWords", BM_OursSearch, std::string("דרשות מוסר"))
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Sqlite3SearchTwoWords", BM_Sqlite3Search, std::vector<std::string>{"דרשות", "מוסר"})
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  // The count is fixed at two because each iteration already covers 2,000 pages.
  benchmark::RegisterBenchmark("BM_OursWalk", BM_OursWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
  benchmark::RegisterBenchmark("BM_CurlPages", BM_CurlPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
  // In each pair our benchmark comes first and its reference second. The names must be the ones
  // registered above.
  return bench::RunAndPrintRatios(argc, argv,
                                  {{"BM_OursSearchOneWord", "BM_Sqlite3SearchOneWord"},
                                   {"BM_OursSearchTwoWords", "BM_Sqlite3SearchTwoWords"},
                                   {"BM_OursWalk", "BM_CurlPages"}});
}
