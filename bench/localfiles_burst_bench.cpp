// Local files index after a burst of changes: a generated tree (200,000 files by default) is indexed as a journal
// volume and kept open, live; then bursts of 2,000 and 20,000 changes are made as fast as the file system takes them
// (files created, renamed in place, moved to another folder and deleted, a folder renamed now and then, and a
// rename storm of one folder at the end), and the time from the last change to an exact index is measured: the
// first moment from which the index's count of every path and of the burst's paths both equal what a walk of the
// tree counts. Then a bulk copy: 80,000 files (by default) made as fast as they can be in a tree whose index holds
// three, more than the journal keeps, timed the same way. The references, in the same run, are a plain walk of the
// tree (openat/getdents64, as the index's own walk) and `updatedb` run again on the changed tree with its previous
// database. Prints the times and the ratios; the goals are under 2 seconds after the last change of 20,000, and
// under 60 seconds after the last file of the copy.
//
//   localfiles_burst_bench [files, default 200000] [burst sizes, default 2000,20000] [copied files, default 80000]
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

// What a walk of the tree finds: every indexable path, and those whose path holds the tag.
struct Expected {
  long all = 0;
  long tagged = 0;
};

Expected Walk(const localfiles::LocalFileVolume& volume, const std::string& tag) {
  Expected e;
  localfiles::LocalFileIndexDirectoryCrawler::WalkOptions options;
  localfiles::LocalFileIndexDirectoryCrawler::Walk(
      volume.Root, options,
      [&e, &tag](std::string&& path) {
        ++e.all;
        if (path.find(tag) != std::string::npos) ++e.tagged;
      },
      nullptr, {});
  return e;
}

// How long after the last change the index became exact: the first poll of the streak of exact answers that runs
// to the end, asked over and over while a walk finds what the index must hold (at most `limit`).
struct Exactness {
  double exact_ms = -1;  // -1: not exact within the limit
  Expected expected;
  Expected last;  // the index's last answer
  double walk_ms = 0;
};

Exactness MeasureExact(localfiles::LocalFileIndexCoordinator& index, const localfiles::LocalFileVolume& volume,
                       const std::string& tag, Clock::time_point last_change, std::chrono::seconds limit) {
  struct Poll {
    double ms;
    long all, tagged;
  };
  std::vector<Poll> polls;
  std::atomic<bool> walked{false};
  Exactness result;
  std::thread walker([&] {
    const auto t = Clock::now();
    result.expected = Walk(volume, tag);
    result.walk_ms = Ms(t);
    walked = true;
  });
  const auto deadline = last_change + limit;
  while (Clock::now() < deadline) {
    const long all = index.LocateAsync("/", 1, {}).Total;
    const long tagged = index.LocateAsync(tag, 1, {}).Total;
    polls.push_back({Ms(last_change), all, tagged});
    result.last = {all, tagged};
    if (walked) {
      std::size_t first = polls.size();
      const Expected& e = result.expected;
      while (first > 0 && polls[first - 1].all == e.all && polls[first - 1].tagged == e.tagged) --first;
      if (first < polls.size()) {
        result.exact_ms = polls[first].ms;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  walker.join();
  return result;
}

localfiles::LocalFileIndexCoordinatorOptions IndexOptions(const localfiles::LocalFileVolume& volume,
                                                          const fs::path& store) {
  localfiles::LocalFileIndexCoordinatorOptions options;
  options.Index = {};
  options.Index.StoreFolder = store;
  options.Index.Volumes = [volume] { return std::vector<localfiles::LocalFileVolume>{volume}; };
  options.Index.VolumeLayer = std::make_shared<platform::DirectoryLocalVolumeLayer>(
      store, localfiles::LocalFileIndexMftCrawler::VolumeRules());
  // The live threads' walks of a volume whose journal could not serve.
  options.Index.Notice = [](const std::string& text) { std::fprintf(stderr, "  %s\n", text.c_str()); };
  return options;
}

localfiles::LocalFileIndexLog WarningsToStandardError() {
  static std::mutex log_mu;
  return [](localfiles::LocalFileIndexLogLevel level, const std::string& text, const std::exception* e) {
    if (level < localfiles::LocalFileIndexLogLevel::Warning) return;
    std::lock_guard lock(log_mu);
    std::fprintf(stderr, "%s%s%s\n", text.c_str(), e ? ": " : "", e ? e->what() : "");
  };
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
  const int copied = argc > 3 ? std::atoi(argv[3]) : 80'000;
  localfiles::LocalFileIndex::WarmUp();
  testing::TempDir dir;
  std::mt19937 rng(86);

  const bool updatedb = HaveProgram("updatedb");
  if (!updatedb) std::printf("updatedb not installed (scripts/bench installs plocate): only the walk is a reference\n");
  const std::string db = (dir / "plocate.db").string();
  const auto updatedb_args = [&db](const fs::path& tree) {
    return std::vector<std::string>{"updatedb", "-U", tree.string(), "-o", db, "-l", "no", "--prunepaths",
                                    "",         "--prunenames", "", "--prunefs", ""};
  };
  const auto report_updatedb = [&](const fs::path& tree, double exact_ms) {
    if (!updatedb) return;
    const auto t = Clock::now();
    Run(updatedb_args(tree));
    const double updatedb_ms = Ms(t);
    std::printf("; updatedb again %.0f ms, ratio %.2f", updatedb_ms, exact_ms / updatedb_ms);
  };

  if (files > 0 && !sizes.empty()) {
    const fs::path tree = dir / "tree";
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
    localfiles::LocalFileIndexCoordinator index(WarningsToStandardError(), IndexOptions(volume, dir / "store"));
    started = Clock::now();
    index.EnsureIndexAsync({});
    std::printf("first build %.0f ms\n", Ms(started));
    if (updatedb) Run(updatedb_args(tree));

    int round = 0;
    for (const int size : sizes) {
      ++round;
      const auto burst_start = Clock::now();
      const auto last_change = Burst(round, size, paths, folders, rng);
      const double burst_ms = std::chrono::duration<double, std::milli>(last_change - burst_start).count();
      const Exactness x = MeasureExact(index, volume, "burst", last_change, std::chrono::seconds(180));
      std::printf("burst of %d changes (+10 renames of one folder) made in %.0f ms: index exact %.0f ms after the "
                  "last change (%ld paths, %ld of the bursts; goal under 2000 ms); walk %.0f ms, ratio %.2f",
                  size, burst_ms, x.exact_ms, x.expected.all, x.expected.tagged, x.walk_ms,
                  x.exact_ms >= 0 ? x.exact_ms / x.walk_ms : -1.0);
      report_updatedb(tree, x.exact_ms);
      std::printf("\n");
      if (x.exact_ms < 0) {
        std::printf("  not exact after 180 s: the index holds %ld paths, %ld of the bursts\n", x.last.all,
                    x.last.tagged);
      }
    }
  }

  if (copied > 0) {
    // A bulk copy into a tree whose index holds three files: more new files than the journal keeps.
    const fs::path tree = dir / "small tree";
    for (const char* name : {"one.pdf", "two.docx", "three.txt"}) {
      fs::create_directories(tree / "kept");
      std::ofstream{tree / "kept" / name};
    }
    localfiles::LocalFileVolume volume = localfiles::LocalFileVolumes::Make(tree.string());
    volume.Road = platform::VolumeRoad::Journal;
    localfiles::LocalFileIndexCoordinator index(WarningsToStandardError(), IndexOptions(volume, dir / "small store"));
    index.EnsureIndexAsync({});
    if (updatedb) Run(updatedb_args(tree));
    const auto copy_start = Clock::now();
    Generate(tree / "copied", copied, rng);
    const auto last_change = Clock::now();
    const double copy_ms = std::chrono::duration<double, std::milli>(last_change - copy_start).count();
    const Exactness x = MeasureExact(index, volume, "copied", last_change, std::chrono::seconds(900));
    std::printf("copy of %d files into an index of 3 made in %.0f ms: index exact %.0f ms after the last file "
                "(%ld paths; goal under 60000 ms); walk %.0f ms, ratio %.2f",
                copied, copy_ms, x.exact_ms, x.expected.all, x.walk_ms,
                x.exact_ms >= 0 ? x.exact_ms / x.walk_ms : -1.0);
    report_updatedb(tree, x.exact_ms);
    std::printf("\n");
    if (x.exact_ms < 0) {
      std::printf("  not exact after 900 s: the index holds %ld paths, %ld of the copy\n", x.last.all, x.last.tagged);
    }
  }
  return 0;
}
