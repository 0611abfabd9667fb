// Time to the first window of large .doc files: DocBinaryWindowedDocument::Open with the open-document set's policy
// on an empty index cache, then RenderBlocks(0, 50), over generated files of 10 and 100 MB of text
// (bench/doc_bench_document.h; ORV_DOC_BENCH_MB replaces both by one size), with the file's pages dropped from the
// page cache first (as after a reboot) and with them cached. It also prints the warm first window (the index file
// loaded), a middle window, a full search in batches, the whole document (every window of 100 blocks rendered) and
// the peak RSS of the document's life.
// References in the same run, each against our whole document: `antiword -w 0` and `catdoc -w` writing the whole
// text (best of three; catdoc reads a copy without fComplex, which it refuses), and LibreOffice converting the same
// file to HTML (a fresh profile, one warm-up on a small file, capped at 10 minutes; a capped run prints its ratio as
// a bound). A reference that fails or writes nothing gives no ratio.
// Goals: the cold first window of the 100 MB file under 300 ms; the warm first window and any middle window under
// 100 ms; peak RSS under 200 MB.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/doc_bench_document.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace {

using Clock = orv::bench::DocBenchClock;
using orv::viewer::DocBinaryWindowedDocument;
namespace fs = std::filesystem;

using orv::bench::DocBenchInstalled;
using orv::bench::DocBenchTimeOnce;
double Seconds(Clock::time_point since) { return orv::bench::DocBenchSeconds(since); }

double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double BestOfThree(const std::string& command) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const double s = DocBenchTimeOnce(command);
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

orv::viewer::WordIndexPolicy SetPolicy(const fs::path& cache) {
  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  return policy;
}

double FirstWindow(const fs::path& file, const orv::viewer::WordIndexPolicy& policy,
                   std::unique_ptr<DocBinaryWindowedDocument>* document) {
  const auto start = Clock::now();
  *document = DocBinaryWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const auto blocks = (*document)->RenderBlocks(0, 50);
  const double s = Seconds(start);
  if (blocks.size() != 50) std::fprintf(stderr, "only %zu blocks rendered\n", blocks.size());
  return s;
}

// Drops the file's pages from the page cache (written out first), so that the next open reads it from the disk.
void Evict(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void RunSize(const fs::path& dir, long megabytes) {
  const fs::path file = dir / ("bench-" + std::to_string(megabytes) + ".doc");
  const fs::path plain = dir / ("bench-" + std::to_string(megabytes) + "-plain.doc");
  const auto generated = orv::bench::WriteDocBenchDocument(file, megabytes * 1000000, 0, plain);
  const double mb = static_cast<double>(generated.TextBytes) / 1e6;
  const fs::path cache = dir / ("cache-" + std::to_string(megabytes));
  const auto policy = SetPolicy(cache);

  std::unique_ptr<DocBinaryWindowedDocument> document;
  Evict(file);
  const double from_disk = FirstWindow(file, policy, &document);
  document.reset();
  fs::remove_all(cache);
  ResetPeakRss();
  const double cold = FirstWindow(file, policy, &document);
  const std::string decision = document->Decision().Reason;
  const std::int32_t blocks = document->BlockCount();
  const auto middle_start = Clock::now();
  (void)document->RenderBlocks(blocks / 2, 50);
  const double middle = Seconds(middle_start);
  const auto late_start = Clock::now();
  (void)document->RenderBlocks(blocks - 60, 50);
  const double late = Seconds(late_start);
  const auto search_start = Clock::now();
  std::int64_t hits = 0;
  for (std::int32_t at = 0; at < blocks;) {
    const auto batch = document->Search("Yitzchak", {}, at, 20000);
    for (const std::int32_t count : batch.HitCounts) hits += count;
    if (batch.NextBlock <= at) break;
    at = batch.NextBlock;
  }
  const double search = Seconds(search_start);
  const auto whole_start = Clock::now();
  std::int64_t html_bytes = 0;
  for (std::int32_t at = 0; at < blocks; at += 100)
    for (const auto& block : document->RenderBlocks(at, 100)) html_bytes += static_cast<std::int64_t>(block.Html.size());
  const double whole = cold + Seconds(whole_start);
  document.reset();
  const double peak = PeakRssMb();
  const double warm = FirstWindow(file, policy, &document);
  const bool loaded = document->IndexWasLoaded();
  document.reset();

  std::printf("generated .doc: %.0f MB of text, %lld paragraphs, %d blocks, file %.0f MB\n", mb,
              static_cast<long long>(generated.Paragraphs), blocks, static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  cold first window (open on an empty cache + RenderBlocks(0, 50)): %.1f ms with the file in the page "
              "cache, %.1f ms read from the disk (%s)\n",
              cold * 1000, from_disk * 1000, decision.c_str());
  std::printf("  warm first window (index file %s): %.1f ms\n", loaded ? "loaded" : "NOT loaded", warm * 1000);
  std::printf("  middle window RenderBlocks(%d, 50): %.1f ms; window near the end: %.1f ms\n", blocks / 2,
              middle * 1000, late * 1000);
  std::printf("  full search \"Yitzchak\" in batches of 20,000 blocks: %.0f ms, %.0f MB/s (%lld hits)\n",
              search * 1000, mb / search, static_cast<long long>(hits));
  std::printf("  whole document (the cold first window, then every window of 100 blocks): %.2f s, %.0f MB of HTML\n",
              whole, static_cast<double>(html_bytes) / 1e6);
  std::printf("  peak RSS: %.1f MB\n", peak);

  const struct {
    const char* name;
    std::string command;
  } tools[] = {{"antiword", "antiword -w 0 '" + file.string() + "'"}, {"catdoc", "catdoc -w '" + plain.string() + "'"}};
  for (const auto& tool : tools) {
    if (!DocBenchInstalled(tool.name)) {
      std::printf("  %s: not installed (scripts/bench installs it)\n", tool.name);
      continue;
    }
    const double s = BestOfThree(tool.command);
    if (s < 0) {
      std::printf("  %s: failed on the file or wrote nothing, no ratio\n", tool.name);
      continue;
    }
    std::printf("  %s whole text: %.0f ms; ratio %s / our whole document = %.2f\n", tool.name, s * 1000, tool.name,
                s / whole);
  }
  const double lo = orv::bench::DocBenchSofficeHtml(dir, file);
  if (lo >= 0) {
    std::printf("  soffice --convert-to html: %.1f s%s; ratio soffice / our whole document %s %.2f\n", lo,
                lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / whole);
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<long> sizes = {10, 100};
  if (const char* mb = std::getenv("ORV_DOC_BENCH_MB")) sizes = {std::atol(mb)};
  const fs::path dir = fs::temp_directory_path() / ("orv-doc-window-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const long megabytes : sizes) RunSize(dir, megabytes);
  fs::remove_all(dir);
  return 0;
}
