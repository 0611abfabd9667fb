// Time to the first window of a .doc whose index is already in the index cache: a reopen (the file and its index
// file in the page cache) and a restart (both dropped from the page cache first, as after a reboot), over generated
// files of 100 MB and 1 GB of text (bench/doc_bench_document.h; ORV_DOC_BENCH_MB replaces both by one size). The
// first window is DocBinaryWindowedDocument::Open with the open-document set's policy, then RenderBlocks(0, 50),
// best of three. It also prints the cold first window (an empty index cache) that writes the index.
// Reference in the same run: `cat` reading the whole file to /dev/null, from the page cache and from the disk —
// the work a reopen must not do. The ratios our first window / cat say how far below a whole read a reopen stays.
// Goal: a reopen and a restart read only what their first window needs, far below a whole read at any size.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/doc_bench_document.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace {

using Clock = orv::bench::DocBenchClock;
using orv::viewer::DocBinaryWindowedDocument;
namespace fs = std::filesystem;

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

double FirstWindow(const fs::path& file, const orv::viewer::WordIndexPolicy& policy, bool* loaded) {
  const auto start = Clock::now();
  auto document = DocBinaryWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const auto blocks = document->RenderBlocks(0, 50);
  const double s = Seconds(start);
  if (blocks.size() != 50) std::fprintf(stderr, "only %zu blocks rendered\n", blocks.size());
  if (loaded) *loaded = document->IndexWasLoaded();
  return s;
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

void RunSize(const fs::path& dir, long megabytes) {
  const fs::path file = dir / ("reopen-" + std::to_string(megabytes) + ".doc");
  const auto generated = orv::bench::WriteDocBenchDocument(file, megabytes * 1000000);
  const fs::path cache = dir / ("cache-" + std::to_string(megabytes));
  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();

  const double cold = FirstWindow(file, policy, nullptr);
  bool all_loaded = true;
  const double reopen = BestOfThree([&] {
    bool loaded = false;
    const double s = FirstWindow(file, policy, &loaded);
    all_loaded = all_loaded && loaded;
    return s;
  });
  const double restart = BestOfThree([&] {
    EvictAll(file, cache);
    bool loaded = false;
    const double s = FirstWindow(file, policy, &loaded);
    all_loaded = all_loaded && loaded;
    return s;
  });
  const double cat_warm = BestOfThree([&] { return Cat(file); });
  const double cat_cold = BestOfThree([&] {
    Evict(file);
    return Cat(file);
  });

  std::printf("generated .doc: %.0f MB of text, %lld paragraphs, file %.0f MB\n",
              static_cast<double>(generated.TextBytes) / 1e6, static_cast<long long>(generated.Paragraphs),
              static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  cold first window (empty index cache, the index built and written): %.1f ms\n", cold * 1000);
  std::printf("  reopen first window (index %s, file cached): %.1f ms; cat of the whole file %.1f ms; ratio %.3f\n",
              all_loaded ? "loaded" : "NOT always loaded", reopen * 1000, cat_warm * 1000,
              cat_warm > 0 ? reopen / cat_warm : 0);
  std::printf("  restart first window (file and index read from the disk): %.1f ms; cat from the disk %.1f ms; "
              "ratio %.3f\n",
              restart * 1000, cat_cold * 1000, cat_cold > 0 ? restart / cat_cold : 0);
  std::error_code ignored;
  fs::remove(file, ignored);
  fs::remove_all(cache, ignored);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<long> sizes = {100, 1000};
  if (const char* mb = std::getenv("ORV_DOC_BENCH_MB")) sizes = {std::atol(mb)};
  const fs::path dir = fs::temp_directory_path() / ("orv-doc-reopen-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const long megabytes : sizes) RunSize(dir, megabytes);
  fs::remove_all(dir);
  return 0;
}
