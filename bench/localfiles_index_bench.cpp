// Local files index: the test-mode build over a generated tree (1,000,000 files by default) against updatedb
// over the same tree and against `find TREE -type f` (the walk alone), then one-, two- and three-word locate
// queries (median and 95th percentile) against `plocate -c -i` on updatedb's database and against
// `grep -c -i -F` (one grep per word, piped) over the same paths written to a file, all in one run. Prints the
// times and the ratios; the goals are a build within 5x of updatedb and a query within 2x of grep.
//
//   localfiles_index_bench [files, default 1000000] [queries per kind, default 20]
// updatedb and plocate come from the Debian package plocate (scripts/bench installs it).
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/localfiles_bench_tree.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace orv::bench;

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
