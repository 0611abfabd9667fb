// Local files index after a burst of changes: a generated tree (200,000 files by default) is indexed as a journal
// volume and kept open, live; then bursts of 2,000 and 20,000 changes are made as fast as the file system takes them
// (files created, renamed in place, moved to another folder and deleted, a folder renamed now and then, and a
// rename storm of one folder at the end), and the time from the last change to an exact index is measured: the
// first moment from which the index's count of every path and of the burst's paths both equal what a walk of the
// tree counts. The references, in the same run, are a plain walk of the tree (openat/getdents64, as the index's
// own walk) and `updatedb` run again on the changed tree with its previous database. Prints the times and the
// ratios; the goal is under 2 seconds after the last change of 20,000.
//
//   localfiles_burst_bench [files, default 200000] [burst sizes, default 2000,20000]
// updatedb comes from the Debian package plocate (scripts/bench installs it).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/localfiles_bench_tree.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "core/localfiles/local_file_index_directory_crawler.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_volumes.h"
#include "platform/directory_local_volume.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace orv::bench;

namespace {

bool HaveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// What a walk of the tree finds: every indexable path, and those of the bursts.
struct Expected {
  long all = 0;
  long burst = 0;
};

Expected Walk(const localfiles::LocalFileVolume& volume) {
  Expected e;
  localfiles::LocalFileIndexDirectoryCrawler::WalkOptions options;
  localfiles::LocalFileIndexDirectoryCrawler::Walk(
      volume.Root, options,
      [&e](std::string&& path) {
        ++e.all;
        if (path.find("burst") != std::string::npos) ++e.burst;
      },
      nullptr, {});
  return e;
}

// Makes `count` changes among the files of `paths` (which it keeps current), as fast as it can; answers the moment
// of the last one.
Clock::time_point Burst(int round, int count, std::vector<std::string>& paths, std::vector<fs::path>& folders,
                        std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int i = 0; i < count; ++i) {
    const std::string tag = "burst " + std::to_string(round) + "-" + std::to_string(i);
    if (i % 500 == 499) {
      // A whole folder renamed: its files all change their paths.
      const std::size_t f = pick(folders.size());
      const fs::path to = folders[f].parent_path() / (tag + " folder");
      fs::rename(folders[f], to);
      const std::string from = folders[f].string() + "/";
      for (auto& p : paths) {
        if (p.compare(0, from.size(), from) == 0) p = to.string() + "/" + p.substr(from.size());
      }
      folders[f] = to;
      continue;
    }
    const std::size_t k = pick(paths.size());
    switch (i % 4) {
      case 0: {  // created beside a file
        const fs::path made = fs::path(paths[k]).parent_path() / (tag + " created.pdf");
        std::ofstream{made};
        paths.push_back(made.string());
        break;
      }
      case 1: {  // renamed in place
        const fs::path to = fs::path(paths[k]).parent_path() / (tag + " renamed.docx");
        fs::rename(paths[k], to);
        paths[k] = to.string();
        break;
      }
      case 2: {  // moved to another folder
        const fs::path to = folders[pick(folders.size())] / (tag + " moved.txt");
        fs::rename(paths[k], to);
        paths[k] = to.string();
        break;
      }
      default:  // deleted
        fs::remove(paths[k]);
        paths[k] = paths.back();
        paths.pop_back();
    }
  }
  // A rename storm of one folder: ten names in a row, the last one stays.
  const std::size_t f = pick(folders.size());
  const std::string from = folders[f].string() + "/";
  fs::path at = folders[f];
  for (int s = 0; s < 10; ++s) {
    const fs::path to = at.parent_path() / ("burst " + std::to_string(round) + " storm " + std::to_string(s));
    fs::rename(at, to);
    at = to;
  }
  for (auto& p : paths) {
    if (p.compare(0, from.size(), from) == 0) p = at.string() + "/" + p.substr(from.size());
  }
  folders[f] = at;
  return Clock::now();
}

std::vector<int> Sizes(const char* text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) sizes.push_back(std::atoi(part.c_str()));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const int files = argc > 1 ? std::atoi(argv[1]) : 200'000;
  const std::vector<int> sizes = Sizes(argc > 2 ? argv[2] : "2000,20000");
  localfiles::LocalFileIndex::WarmUp();
  testing::TempDir dir;
  const fs::path tree = dir / "tree";
  const fs::path store = dir / "store";
  std::mt19937 rng(86);
  auto started = Clock::now();
  std::vector<std::string> paths = Generate(tree, files, rng);
  std::vector<fs::path> folders;
  for (const auto& p : paths) {
    const fs::path parent = fs::path(p).parent_path();
    if (folders.empty() || folders.back() != parent) folders.push_back(parent);
  }
  std::printf("generated %d files in %zu folders in %.0f ms\n", files, folders.size(), Ms(started));

  localfiles::LocalFileVolume volume = localfiles::LocalFileVolumes::Make(tree.string());
  volume.Road = platform::VolumeRoad::Journal;
  localfiles::LocalFileIndexCoordinatorOptions options;
  options.Index = {};
  options.Index.StoreFolder = store;
  options.Index.Volumes = [volume] { return std::vector<localfiles::LocalFileVolume>{volume}; };
  options.Index.VolumeLayer = std::make_shared<platform::DirectoryLocalVolumeLayer>(
      store, localfiles::LocalFileIndexMftCrawler::VolumeRules());
  std::mutex log_mu;
  localfiles::LocalFileIndexCoordinator index(
      [&log_mu](localfiles::LocalFileIndexLogLevel level, const std::string& text, const std::exception* e) {
        if (level < localfiles::LocalFileIndexLogLevel::Warning) return;
        std::lock_guard lock(log_mu);
        std::fprintf(stderr, "%s%s%s\n", text.c_str(), e ? ": " : "", e ? e->what() : "");
      },
      std::move(options));
  started = Clock::now();
  index.EnsureIndexAsync({});
  std::printf("first build %.0f ms\n", Ms(started));

  const bool updatedb = HaveProgram("updatedb");
  const std::string db = (dir / "plocate.db").string();
  const std::vector<std::string> updatedb_args = {"updatedb", "-U", tree.string(), "-o", db, "-l", "no", "--prunepaths",
                                                  "",         "--prunenames", "", "--prunefs", ""};
  if (updatedb) {
    Run(updatedb_args);
  } else {
    std::printf("updatedb not installed (scripts/bench installs plocate): only the walk is a reference\n");
  }

  int round = 0;
  for (const int size : sizes) {
    ++round;
    const auto burst_start = Clock::now();
    const auto last_change = Burst(round, size, paths, folders, rng);
    const double burst_ms = std::chrono::duration<double, std::milli>(last_change - burst_start).count();

    // The index is asked over and over while the walk finds what it must hold.
    struct Poll {
      double ms;
      long all, burst;
    };
    std::vector<Poll> polls;
    std::atomic<bool> walked{false};
    Expected expected;
    double walk_ms = 0;
    std::thread walker([&] {
      const auto t = Clock::now();
      expected = Walk(volume);
      walk_ms = Ms(t);
      walked = true;
    });
    const auto deadline = last_change + std::chrono::seconds(180);
    double exact_ms = -1;
    while (Clock::now() < deadline) {
      const long all = index.LocateAsync("/", 1, {}).Total;
      const long burst = index.LocateAsync("burst", 1, {}).Total;
      polls.push_back({Ms(last_change), all, burst});
      if (walked) {
        // The first poll of the streak of exact answers that runs to now.
        std::size_t first = polls.size();
        while (first > 0 && polls[first - 1].all == expected.all && polls[first - 1].burst == expected.burst) --first;
        if (first < polls.size()) {
          exact_ms = polls[first].ms;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    walker.join();

    double updatedb_ms = -1;
    if (updatedb) {
      const auto t = Clock::now();
      Run(updatedb_args);
      updatedb_ms = Ms(t);
    }
    std::printf("burst of %d changes (+10 renames of one folder) made in %.0f ms: index exact %.0f ms after the last "
                "change (%ld paths, %ld of the bursts; goal under 2000 ms); walk %.0f ms, ratio %.2f",
                size, burst_ms, exact_ms, expected.all, expected.burst, walk_ms,
                exact_ms >= 0 ? exact_ms / walk_ms : -1.0);
    if (updatedb) std::printf("; updatedb again %.0f ms, ratio %.2f", updatedb_ms, exact_ms / updatedb_ms);
    std::printf("\n");
    if (exact_ms < 0 && !polls.empty()) {
      std::printf("  not exact after 180 s: the index holds %ld paths, %ld of the bursts\n", polls.back().all,
                  polls.back().burst);
    }
  }
  return 0;
}
