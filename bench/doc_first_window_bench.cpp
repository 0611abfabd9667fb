// Time to the first window of large .doc files: DocBinaryWindowedDocument::Open with the open-document set's policy
// on an empty index cache, then RenderBlocks(0, 50), over generated files of 10 and 100 MB of text
// (bench/doc_bench_document.h; ORV_DOC_BENCH_MB replaces both by one size). It also prints the warm first window
// (the index file loaded), a middle window, a full search in batches and the peak RSS of the document's life.
// References in the same run: `antiword -w 0` and `catdoc -w` reading the whole text (best of three; catdoc reads
// a copy without fComplex, which it refuses), and LibreOffice converting the same file to HTML (a fresh profile,
// one warm-up on a small file, capped at 10 minutes; a capped run prints its ratio as a bound).
// Goals: the cold first window in at most antiword's whole-file time; the warm first window and any middle window
// under 100 ms; peak RSS under 200 MB.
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

void RunSize(const fs::path& dir, long megabytes) {
  const fs::path file = dir / ("bench-" + std::to_string(megabytes) + ".doc");
  const fs::path plain = dir / ("bench-" + std::to_string(megabytes) + "-plain.doc");
  const auto generated = orv::bench::WriteDocBenchDocument(file, megabytes * 1000000, 0, plain);
  const double mb = static_cast<double>(generated.TextBytes) / 1e6;
  const fs::path cache = dir / ("cache-" + std::to_string(megabytes));
  const auto policy = SetPolicy(cache);

  ResetPeakRss();
  std::unique_ptr<DocBinaryWindowedDocument> document;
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
  document.reset();
  const double peak = PeakRssMb();
  const double warm = FirstWindow(file, policy, &document);
  const bool loaded = document->IndexWasLoaded();
  document.reset();

  std::printf("generated .doc: %.0f MB of text, %lld paragraphs, %d blocks, file %.0f MB\n", mb,
              static_cast<long long>(generated.Paragraphs), blocks, static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  cold first window (open on an empty cache + RenderBlocks(0, 50)): %.1f ms (%s)\n", cold * 1000,
              decision.c_str());
  std::printf("  warm first window (index file %s): %.1f ms\n", loaded ? "loaded" : "NOT loaded", warm * 1000);
  std::printf("  middle window RenderBlocks(%d, 50): %.1f ms; window near the end: %.1f ms\n", blocks / 2,
              middle * 1000, late * 1000);
  std::printf("  full search \"Yitzchak\" in batches of 20,000 blocks: %.0f ms, %.0f MB/s (%lld hits)\n",
              search * 1000, mb / search, static_cast<long long>(hits));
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
      std::printf("  %s: failed on the file\n", tool.name);
      continue;
    }
    std::printf("  %s whole file: %.0f ms; ratio %s / cold first window = %.2f\n", tool.name, s * 1000, tool.name,
                s / cold);
  }
  const double lo = orv::bench::DocBenchSofficeHtml(dir, file);
  if (lo >= 0) {
    std::printf("  soffice --convert-to html: %.1f s%s; ratio soffice / cold first window %s %.0f\n", lo,
                lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / cold);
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
