// Windows of a .doc whose index is already in the index cache, at its start, in its middle (50 %) and at its end:
// a reopen (the file and its index file in the page cache, the open in this process) and a restart (both dropped
// from the page cache first, as after a reboot, and the open in a new process: this program run again as a child),
// over generated files of 100 MB and 1 GB of text (bench/doc_bench_document.h; ORV_DOC_BENCH_MB replaces both by
// one size). A window is DocBinaryWindowedDocument::Open with the open-document set's policy, then
// RenderBlocks(at, 50): what a front end does when it opens the document at that place. Best of three each. It
// also prints the cold first window (an empty index cache) that builds and writes the index.
// Reference in the same run: `cat` reading the whole file to /dev/null, from the page cache and from the disk —
// the work a reopen must not do. The ratios our window / cat say how far below a whole read a reopen stays.
// Goal: every window under 300 ms after a restart and under 20 ms reopened, at any size and depth.
// ORV_DOC_BENCH_DIR: a folder that keeps the generated files for the next run (and for profiling a child run by
// hand: doc_reopen_bench --window FILE CACHE first|middle|last).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/doc_bench_document.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace {

using Clock = orv::bench::DocBenchClock;
using orv::viewer::DocBinaryWindowedDocument;
namespace fs = std::filesystem;

constexpr std::int32_t kWindow = 50;

double Seconds(Clock::time_point since) { return orv::bench::DocBenchSeconds(since); }

// Drops a file's pages from the page cache (written out first).
void Evict(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void EvictAll(const fs::path& file, const fs::path& cache) {
  Evict(file);
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(cache, ignored)) {
    if (entry.is_regular_file(ignored)) Evict(entry.path());
  }
}

orv::viewer::WordIndexPolicy PolicyFor(const fs::path& cache) {
  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  return policy;
}

// Where a window starts: "first", "middle" or "last".
std::int32_t WindowStart(const std::string& where, std::int32_t blocks) {
  if (where == "middle") return blocks / 2;
  if (where == "last") return std::max(0, blocks - kWindow);
  return 0;
}

struct Window {
  double Seconds = -1;
  bool Loaded = false;
};

// Open, then the window at `where`; in this process.
Window OpenAt(const fs::path& file, const fs::path& cache, const std::string& where) {
  const auto policy = PolicyFor(cache);
  const auto start = Clock::now();
  auto document = DocBinaryWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const auto blocks = document->RenderBlocks(WindowStart(where, document->BlockCount()), kWindow);
  Window w{Seconds(start), document->IndexWasLoaded()};
  if (blocks.size() != static_cast<std::size_t>(std::min(kWindow, document->BlockCount())))
    std::fprintf(stderr, "only %zu blocks rendered\n", blocks.size());
  return w;
}

// The same in a new process: this program as a child ("--window FILE CACHE WHERE"), which prints its seconds.
Window OpenAtInNewProcess(const std::string& self, const fs::path& file, const fs::path& cache,
                          const std::string& where) {
  const std::string command =
      "'" + self + "' --window '" + file.string() + "' '" + cache.string() + "' " + where;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return {};
  Window w;
  int loaded = 0;
  if (std::fscanf(child, "%lf %d", &w.Seconds, &loaded) != 2) w.Seconds = -1;
  w.Loaded = loaded != 0;
  if (::pclose(child) != 0) w.Seconds = -1;
  return w;
}

double Cat(const fs::path& file) {
  const auto start = Clock::now();
  const int rc = std::system(("cat '" + file.string() + "' >/dev/null").c_str());
  return rc == 0 ? Seconds(start) : -1;
}

template <typename F>
double BestOfThree(F&& run) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const double s = run();
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

void RunSize(const std::string& self, const fs::path& dir, long megabytes, bool keep) {
  const fs::path file = dir / ("reopen-" + std::to_string(megabytes) + ".doc");
  const fs::path cache = dir / ("cache-" + std::to_string(megabytes));
  std::error_code ignored;
  fs::remove_all(cache, ignored);
  orv::bench::DocBenchDocument generated;
  if (!keep || !fs::exists(file)) {
    generated = orv::bench::WriteDocBenchDocument(file, megabytes * 1000000);
  } else {
    generated.TextBytes = megabytes * 1000000;  // as it was generated
  }
  const double cold = OpenAt(file, cache, "first").Seconds;
  const double cat_warm = BestOfThree([&] { return Cat(file); });
  const double cat_cold = BestOfThree([&] {
    Evict(file);
    return Cat(file);
  });

  std::printf("generated .doc: %.0f MB of text, %s paragraphs, file %.0f MB\n",
              static_cast<double>(generated.TextBytes) / 1e6,
              generated.Paragraphs > 0 ? std::to_string(generated.Paragraphs).c_str() : "(kept file)",
              static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  cold first window (empty index cache, the index built and written): %.1f ms\n", cold * 1000);
  std::printf("  cat of the whole file: %.1f ms from the page cache, %.1f ms from the disk\n", cat_warm * 1000,
              cat_cold * 1000);
  bool all_loaded = true;
  for (const std::string where : {"first", "middle", "last"}) {
    const double reopen = BestOfThree([&] {
      const Window w = OpenAt(file, cache, where);
      all_loaded = all_loaded && w.Loaded;
      return w.Seconds;
    });
    const double restart = BestOfThree([&] {
      EvictAll(file, cache);
      const Window w = OpenAtInNewProcess(self, file, cache, where);
      all_loaded = all_loaded && w.Loaded;
      return w.Seconds;
    });
    std::printf("  %-6s window: reopen %.1f ms (ratio to cat %.3f), restart in a new process %.1f ms (ratio to cat "
                "from the disk %.3f)\n",
                where.c_str(), reopen * 1000, cat_warm > 0 ? reopen / cat_warm : 0, restart * 1000,
                cat_cold > 0 ? restart / cat_cold : 0);
  }
  if (!all_loaded) std::printf("  (the index was NOT always loaded from the cache)\n");
  if (keep) return;
  fs::remove(file, ignored);
  fs::remove_all(cache, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 5 && std::strcmp(argv[1], "--window") == 0) {
    const Window w = OpenAt(argv[2], argv[3], argv[4]);
    std::printf("%.6f %d\n", w.Seconds, w.Loaded ? 1 : 0);
    return 0;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<long> sizes = {100, 1000};
  if (const char* mb = std::getenv("ORV_DOC_BENCH_MB")) sizes = {std::atol(mb)};
  const char* kept = std::getenv("ORV_DOC_BENCH_DIR");
  const fs::path dir =
      kept ? fs::path(kept) : fs::temp_directory_path() / ("orv-doc-reopen-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const long megabytes : sizes) RunSize(self, dir, megabytes, kept != nullptr);
  if (!kept) fs::remove_all(dir);
  return 0;
}
