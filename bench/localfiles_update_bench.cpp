// Local files index kept current: a generated tree (1,000,000 files by default) is indexed as a journal volume
// and the index closed; 1 % of the files are then changed (a third deleted, a third renamed, a third added beside
// them) and the time from the next start to "updated incrementally" is measured against `updatedb` run again on
// the changed tree with its previous database (it lists again only the folders whose times changed) and against a
// full walk with `find`, in the same run. Then the median and 95th percentile time from creating a file to
// finding it through LocateAsync, over 200 files. Prints the times and the ratios; the goals are the catch-up
// within 2x of updatedb's second run and a live latency under one second.
//
//   localfiles_update_bench [files, default 1000000] [live samples, default 200]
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
#include <string>
#include <thread>
#include <vector>

#include "bench/localfiles_bench_tree.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_volumes.h"
#include "platform/directory_local_volume.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace orv::bench;

namespace {

// A coordinator over one journal volume, with its own volume layer (as a new process would have), that notes
// whether the build caught up incrementally.
class JournalIndex {
 public:
  JournalIndex(const fs::path& store, const localfiles::LocalFileVolume& volume)
      : done_line_("✓ " + volume.Root + ": updated incrementally") {
    localfiles::LocalFileIndexCoordinatorOptions options;
    options.Index = {};
    options.Index.StoreFolder = store;
    options.Index.Volumes = [volume] { return std::vector<localfiles::LocalFileVolume>{volume}; };
    options.Index.VolumeLayer = std::make_shared<platform::DirectoryLocalVolumeLayer>(
        store, localfiles::LocalFileIndexMftCrawler::VolumeRules());
    coordinator_ = std::make_unique<localfiles::LocalFileIndexCoordinator>(
        [this](localfiles::LocalFileIndexLogLevel level, const std::string& text, const std::exception* e) {
          if (text.find(done_line_) != std::string::npos) incremental_ = true;
          if (level >= localfiles::LocalFileIndexLogLevel::Warning) {
            std::lock_guard lock(mu_);
            std::fprintf(stderr, "%s%s%s\n", text.c_str(), e ? ": " : "", e ? e->what() : "");
          }
        },
        std::move(options));
  }
  localfiles::LocalFileIndexCoordinator& Coordinator() { return *coordinator_; }
  bool Incremental() const { return incremental_; }

 private:
  const std::string done_line_;
  std::atomic<bool> incremental_{false};
  std::mutex mu_;
  std::unique_ptr<localfiles::LocalFileIndexCoordinator> coordinator_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const int files = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  localfiles::LocalFileIndex::WarmUp();
  testing::TempDir dir;
  const fs::path tree = dir / "tree";
  const fs::path store = dir / "store";
  std::mt19937 rng(66);
  auto started = Clock::now();
  std::vector<std::string> paths = Generate(tree, files, rng);
  std::printf("generated %d files in %.0f ms\n", files, Ms(started));
  localfiles::LocalFileVolume volume = localfiles::LocalFileVolumes::Make(tree.string());
  volume.Road = platform::VolumeRoad::Journal;

  // The first build and updatedb's first database, over the unchanged tree.
  const std::string db = (dir / "plocate.db").string();
  const std::vector<std::string> updatedb = {"updatedb",      "-U", tree.string(), "-o", db, "-l", "no", "--prunepaths",
                                             "",              "--prunenames", "", "--prunefs", ""};
  Run(updatedb);
  started = Clock::now();
  {
    JournalIndex first(store, volume);
    first.Coordinator().EnsureIndexAsync({});
  }
  std::printf("first build %.0f ms\n", Ms(started));

  // One per cent of the files, spread over the tree: deleted, renamed in place, or joined by a new file.
  std::shuffle(paths.begin(), paths.end(), rng);
  const int changes = std::max(1, files / 100);
  long expected = files;
  for (int i = 0; i < changes; ++i) {
    const fs::path file = paths[static_cast<std::size_t>(i)];
    switch (i % 3) {
      case 0:
        fs::remove(file);
        --expected;
        break;
      case 1: fs::rename(file, file.parent_path() / ("renamed " + std::to_string(i) + ".pdf")); break;
      default:
        std::ofstream{file.parent_path() / ("added " + std::to_string(i) + ".txt")};
        ++expected;
    }
  }
  std::printf("changed %d files\n", changes);
  Run({"find", tree.string(), "-type", "f", "-name", "nothing"});  // the page cache warm for every contender

  started = Clock::now();
  JournalIndex second(store, volume);
  second.Coordinator().EnsureIndexAsync({});
  const double ours_ms = Ms(started);

  started = Clock::now();
  Run(updatedb);
  const double updatedb_ms = Ms(started);

  started = Clock::now();
  const std::string found = Run({"find", tree.string(), "-type", "f"});
  const double find_ms = Ms(started);

  const long renamed = second.Coordinator().LocateAsync("renamed ", 1, {}).Total;
  const long added = second.Coordinator().LocateAsync("added ", 1, {}).Total;
  std::printf("catch-up: ours %.0f ms (%s), updatedb again %.0f ms, find %.0f ms (%ld files, %ld expected); "
              "ratio ours/updatedb = %.2f, ours/find = %.2f; renamed found %ld, added found %ld\n",
              ours_ms, second.Incremental() ? "updated incrementally" : "NOT incremental", updatedb_ms, find_ms,
              static_cast<long>(std::count(found.begin(), found.end(), '\n')), expected, ours_ms / updatedb_ms,
              ours_ms / find_ms, renamed, added);

  // Live: a file made in a random folder, then searched for until it is found.
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    const fs::path folder = fs::path(paths[static_cast<std::size_t>(changes + i) % paths.size()]).parent_path();
    const std::string name = "live probe " + std::to_string(i) + ".pdf";
    const auto t0 = Clock::now();
    std::ofstream{folder / name};
    const auto deadline = t0 + std::chrono::seconds(30);
    while (second.Coordinator().LocateAsync(name, 1, {}).Total != 1 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    latencies.push_back(Ms(t0));
  }
  const Stats live = Measure(latencies);
  std::printf("live: create to found over %d files, median %.1f ms, p95 %.1f ms (goal under 1000 ms)\n", samples,
              live.median, live.p95);
  return 0;
}
