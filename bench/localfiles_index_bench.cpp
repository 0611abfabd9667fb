// Local files index: the test-mode build over a generated tree (1,000,000 files by default) against updatedb
// over the same tree and against `find TREE -type f` (the walk alone), then one-, two- and three-word locate
// queries (median and 95th percentile) against `plocate -c -i` on updatedb's database and against
// `grep -c -i -F` (one grep per word, piped) over the same paths written to a file, all in one run. Prints the
// times and the ratios; the goals are a build within 5x of updatedb and a query within 2x of grep.
//
//   localfiles_index_bench [files, default 1000000] [queries per kind, default 20]
// updatedb and plocate come from the Debian package plocate (scripts/bench installs it).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = {
      "report", "annual",  "letter", "invoice", "draft",  "minutes", "budget", "summary", "chapter", "notes",
      "review", "project", "plan",   "thesis",  "shiur",  "sefer",   "torah",  "halacha", "responsa", "derech",
      "אגרת",   "סיכום",   "שיעור",  "מאמר",    "תשובה",  "הלכה",    "פרק",    "חידושים", "מכתב",    "דרשה"};
  return words;
}

const char* kExtensions[] = {".pdf", ".docx", ".txt", ".odt", ".rtf", ".html", ".doc"};

// Folders of 100 files, 100 folders to a parent, names of two or three words and a number.
std::vector<std::string> Generate(const fs::path& root, int files, std::mt19937& rng) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(files));
  const auto& words = Words();
  auto word = [&] { return words[rng() % words.size()]; };
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / ("area " + std::to_string(i / 10000)) /
                            (words[static_cast<std::size_t>(i / 100) % words.size()] + " " + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::string name = word() + " " + word();
    if (rng() % 2) name += "_" + word();
    name += " " + std::to_string(i) + kExtensions[rng() % 7];
    const fs::path file = folder / name;
    std::ofstream{file};  // empty: no data blocks
    paths.push_back(file.string());
  }
  return paths;
}

// Runs a program with an argument vector and answers its standard output.
std::string Run(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string printed;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return printed;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Stats {
  double median = 0, p95 = 0;
};

Stats Measure(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Stats s;
  s.median = ms[ms.size() / 2];
  s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const int files = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const int queries = argc > 2 ? std::atoi(argv[2]) : 20;
  localfiles::LocalFileIndex::WarmUp();
  testing::TempDir dir;
  const fs::path tree = dir / "tree";
  std::mt19937 rng(25);
  auto started = Clock::now();
  const std::vector<std::string> paths = Generate(tree, files, rng);
  std::printf("generated %d files in %.0f ms\n", files, Ms(started));
  {
    std::ofstream list(dir / "paths.txt");
    for (const auto& p : paths) list << p << '\n';
  }
  // Warm the page cache for every contender alike.
  Run({"find", tree.string(), "-type", "f", "-name", "nothing"});

  started = Clock::now();
  const std::string found = Run({"find", tree.string(), "-type", "f"});
  const double find_ms = Ms(started);
  const auto found_count = std::count(found.begin(), found.end(), '\n');

  const std::string db = (dir / "plocate.db").string();
  started = Clock::now();
  Run({"updatedb", "-U", tree.string(), "-o", db, "-l", "no", "--prunepaths", "", "--prunenames", "", "--prunefs", ""});
  const double updatedb_ms = Ms(started);

  localfiles::LocalFileIndexCoordinatorOptions options;
  options.Index.StoreFolder = dir / "store";
  options.Index.TestFolder = tree.string();
  localfiles::LocalFileIndexCoordinator coordinator([](auto, const std::string&, const std::exception*) {}, options);
  started = Clock::now();
  const std::clock_t cpu0 = std::clock();
  coordinator.EnsureIndexAsync({});
  const double build_ms = Ms(started);
  std::printf("build cpu %.0f ms\n", 1000.0 * (std::clock() - cpu0) / CLOCKS_PER_SEC);
  std::printf("build: ours %.0f ms, updatedb %.0f ms, find %.0f ms (%ld files); ratio ours/updatedb = %.2f, "
              "ours/find = %.2f\n",
              build_ms, updatedb_ms, find_ms, static_cast<long>(found_count), build_ms / updatedb_ms, build_ms / find_ms);

  const auto& words = Words();
  for (int kind = 1; kind <= 3; ++kind) {
    std::vector<double> ours, plocate, grep;
    long our_total = 0, plocate_total = 0, grep_total = 0;
    for (int q = 0; q < queries; ++q) {
      std::vector<std::string> typed;
      for (int k = 0; k < kind; ++k) {
        const std::string& w = words[rng() % words.size()];
        typed.push_back(kind == 1 ? w : w.substr(0, std::max<std::size_t>(3, w.size() - 2)));  // substrings too
      }
      std::string query;
      for (const auto& t : typed) query += (query.empty() ? "" : " ") + t;
      auto t0 = Clock::now();
      our_total += coordinator.LocateAsync(query, 200, {}).Total;
      ours.push_back(Ms(t0));

      std::vector<std::string> args = {"plocate", "-d", db, "-c", "-i"};
      args.insert(args.end(), typed.begin(), typed.end());
      t0 = Clock::now();
      plocate_total += std::atol(Run(args).c_str());
      plocate.push_back(Ms(t0));

      std::string pipeline = "grep -i -F -- " + Quote(typed[0]) + " " + Quote((dir / "paths.txt").string());
      for (std::size_t k = 1; k < typed.size(); ++k) pipeline += " | grep -i -F -- " + Quote(typed[k]);
      pipeline += " | wc -l";
      t0 = Clock::now();
      grep_total += std::atol(Run({"sh", "-c", pipeline}).c_str());
      grep.push_back(Ms(t0));
    }
    const Stats o = Measure(ours), p = Measure(plocate), g = Measure(grep);
    std::printf("%d-word queries: ours median %.2f ms p95 %.2f ms; plocate %.2f / %.2f; grep %.2f / %.2f; "
                "ratio ours/grep = %.2f (median), ours/plocate = %.2f; hits ours %ld plocate %ld grep %ld\n",
                kind, o.median, o.p95, p.median, p.p95, g.median, g.p95, o.median / g.median, o.median / p.median,
                our_total, plocate_total, grep_total);
  }
  return 0;
}
