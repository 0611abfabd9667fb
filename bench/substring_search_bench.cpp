// substring_search_bench: "linesSubstringSearch"'s scan of every line of a generated library
// (1,000,000 lines by default) for a two-word phrase, against `grep -c -F` over the same texts exported
// to a plain file in the same run. Both are timed by the wall clock; the ratio is lines per second,
// ours / grep's (higher is better). Our scan runs on every core, grep on one, so the ratio per core is printed beside
// it: lines per second of CPU time (ours the process's, grep's from its rusage), ours / grep's. The two line counts
// are printed too and should agree.
//
// ORV_BENCH_BOOKS (default 1000) books of ORV_BENCH_LINES (default 1000) lines; ORV_BENCH_PHRASE
// (default "אור גדול").
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "core/library/line_substring_search.h"
#include "core/library/seforim_db_queries.h"
#include "core/library/sqlite_connection_factory.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

extern char** environ;

using namespace orv;

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string g_db, g_text, g_phrase;
int g_books = 0, g_lines = 0;
long g_ours_lines = -1, g_grep_lines = -1;
// CPU and wall seconds over all iterations of each side.
double g_ours_cpu = 0, g_ours_wall = 0, g_grep_cpu = 0;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs grep with an argument vector (no shell) and answers what it printed.
std::string RunGrep() {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"grep", "-c", "-F", "--", g_phrase, g_text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string printed;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  g_grep_cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return printed;
}

void BM_SubstringSearchScan(benchmark::State& state) {
  library::SeforimDbQueries queries(g_db);
  std::vector<schema::FtsLineRange> ranges;
  for (int b = 1; b <= g_books; ++b) ranges.push_back({b, 0, g_lines - 1});
  for (auto _ : state) {
    const double cpu = ProcessCpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    const auto hits = library::SeforimDbLineSubstringSearch::Search(nullptr, queries, g_phrase, ranges, 0);
    g_ours_cpu += ProcessCpuSeconds() - cpu;
    g_ours_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    g_ours_lines = static_cast<long>(hits.size());
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_books) * g_lines);
}

void BM_GrepCountFixed(benchmark::State& state) {
  for (auto _ : state) g_grep_lines = std::atol(RunGrep().c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_books) * g_lines);
}

BENCHMARK(BM_SubstringSearchScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GrepCountFixed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  library::SqliteConnectionFactory::ConfigureProcess();  // as the service starts
  g_books = EnvInt("ORV_BENCH_BOOKS", 1000);
  g_lines = EnvInt("ORV_BENCH_LINES", 1000);
  const char* phrase = std::getenv("ORV_BENCH_PHRASE");
  g_phrase = phrase && *phrase ? phrase : "אור גדול";
  testing::TempDir dir;
  g_db = (dir / "seforim.db").string();
  g_text = (dir / "lines.txt").string();
  std::fprintf(stderr, "generating %d books of %d lines...\n", g_books, g_lines);
  testing::SeforimDbBuilder::WriteLargeLibrary(g_db, {g_books, g_lines, testing::SeforimDbVariant::Modern, 1});
  {
    // The same decoded texts, one line each, for grep.
    library::SeforimDbQueries queries(g_db);
    std::ofstream out(g_text, std::ios::binary);
    for (int b = 1; b <= g_books; ++b) {
      queries.ForEachLineInIndexRange(b, 0, g_lines - 1, 0,
                                      [&](std::int32_t, std::int32_t, const std::string& text) { out << text << '\n'; });
    }
  }
  const int rc = bench::RunAndPrintRatios(argc, argv, {{"BM_SubstringSearchScan", "BM_GrepCountFixed"}});
  if (g_ours_cpu > 0 && g_grep_cpu > 0) {
    std::printf("ratio per core (lines per CPU second, ours / grep's) = %.3f; our scan kept %.1f cores busy\n",
                g_grep_cpu / g_ours_cpu, g_ours_cpu / g_ours_wall);
  }
  std::printf("matching lines: ours %ld, grep %ld\n", g_ours_lines, g_grep_lines);
  return rc;
}
