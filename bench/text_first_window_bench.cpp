// Time to the first window of a large plain-text file: open with the open-document set's on-demand policy on an
// empty index cache, then RenderBlocks(0, 50). Two generated files of 100 MB (ORV_TEXT_BENCH_MB changes it): a
// windows-1255 text of 80-byte lines and a single line without a line end. For each it also prints the reopen
// time with the cached index, ScanAhead to the end in MB/s beside `wc -l` of the same file (no rate for a file the
// open indexed whole, which leaves ScanAhead nothing to do), the peak RSS of the whole document's life, and the
// whole document (the first window, the scan, then every window of 100 blocks rendered). Reference in the same
// run, against our whole document: LibreOffice converting the same file to HTML (soffice --headless --convert-to
// html, a fresh profile, one warm-up on a small file, capped at 10 minutes; a capped run prints its ratio as a
// bound; one that writes nothing gives no ratio). Goals: first window under 50 ms for the line file and under
// 500 ms for the single line; scanning at least 300 MB/s; peak RSS under 64 MB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/office_suite_reference.h"
#include "viewer/text/markup_windowed_document.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::viewer::MarkupWindowedDocument;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's peak resident set since the last reset, in MB.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Hebrew words in windows-1255 with punctuation and verse numbers: 80-byte lines (79 bytes and LF), or one line
// when lines is false.
void Generate(const fs::path& path, std::int64_t bytes, bool lines) {
  static const char* const kWords[] = {
      "\xE1\xF8\xE0\xF9\xE9\xFA", "\xE1\xF8\xE0", "\xE0\xEC\xE4\xE9\xED", "\xE0\xFA",
      "\xE4\xF9\xEE\xE9\xED", "\xE5\xE0\xFA", "\xE4\xE0\xF8\xF5", "\xE5\xE4\xE0\xF8\xF5",
      "\xE4\xE9\xFA\xE4", "\xFA\xE4\xE5", "\xE5\xE1\xE4\xE5", "\xE5\xE7\xF9\xE5\xEA",
      "\xF2\xEC", "\xF4\xF0\xE9", "\xFA\xE4\xE5\xED", "\xE5\xF8\xE5\xE7", "\xEE\xF8\xE7\xF4\xFA",
      "\xE4\xEE\xE9\xED", "\xE5\xE9\xE0\xEE\xF8", "\xE9\xE4\xE9", "\xE0\xE5\xF8,", "\xE8\xE5\xE1."};
  std::ofstream out(path, std::ios::binary);
  std::string text;
  std::uint32_t seed = 12345;
  std::int64_t written = 0, verse = 1;
  while (written < bytes) {
    std::string line = "(" + std::to_string(verse++) + ")";
    while (true) {
      seed = seed * 1103515245 + 12345;
      const std::string word = kWords[(seed >> 16) % std::size(kWords)];
      if (line.size() + 1 + word.size() > 79) break;
      line += " " + word;
    }
    line.resize(79, ' ');
    line.push_back(lines ? '\n' : ' ');
    out << line;
    written += static_cast<std::int64_t>(line.size());
  }
}

orv::viewer::WordIndexPolicy OnDemandPolicy(const fs::path& cache) {
  orv::viewer::WordIndexPolicy policy;  // as the open-document set makes it when no policy is given
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  return policy;
}

// Open and the first window, in seconds.
double FirstWindow(const fs::path& file, const orv::viewer::WordIndexPolicy& policy,
                   std::unique_ptr<MarkupWindowedDocument>* document) {
  const auto start = Clock::now();
  *document = MarkupWindowedDocument::Open(file.string(), false, &policy, nullptr, {});
  const auto blocks = (*document)->RenderBlocks(0, 50);
  const double s = Seconds(start);
  if (blocks.empty()) std::fprintf(stderr, "no blocks rendered\n");
  return s;
}

// A command's time in seconds; negative when it fails, the cap when it was stopped there.
double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  const double s = Seconds(start);
  if (rc != 0 && (WEXITSTATUS(rc) == 124 || WEXITSTATUS(rc) == 137)) return 600;
  return rc == 0 ? s : -1;
}

void Run(const char* label, const char* key, const fs::path& dir, const fs::path& file, double mb,
         const fs::path& warm_up) {
  const fs::path cache = dir / ("cache-" + std::string(key));
  fs::remove_all(cache);
  const auto policy = OnDemandPolicy(cache);
  ResetPeakRss();
  std::unique_ptr<MarkupWindowedDocument> document;
  const double first = FirstWindow(file, policy, &document);
  // A file the open indexed whole (the single line) leaves ScanAhead nothing to do.
  const bool indexed_at_open = document->IsIndexComplete();
  const auto scan_start = Clock::now();
  while (!document->IsIndexComplete()) document->ScanAhead(1 << 20);
  const double scan = Seconds(scan_start);
  const std::int32_t blocks = document->BlockCount();
  const auto render_start = Clock::now();
  std::int64_t html_bytes = 0;
  for (std::int32_t at = 0; at < blocks; at += 100)
    for (const auto& block : document->RenderBlocks(at, 100)) html_bytes += static_cast<std::int64_t>(block.Html.size());
  const double whole = first + scan + Seconds(render_start);
  document.reset();
  const double peak = PeakRssMb();
  const double reopen = FirstWindow(file, policy, &document);
  document.reset();
  const double wc = TimeCommand("wc -l '" + file.string() + "'");

  std::printf("%s: %.0f MB, %d blocks\n", label, mb, blocks);
  std::printf("  first window (open + RenderBlocks(0, 50)): %.1f ms\n", first * 1000);
  std::printf("  reopen with the cached index: %.1f ms\n", reopen * 1000);
  if (indexed_at_open) {
    std::printf("  ScanAhead: nothing to scan, the open indexed the whole file (its time is the first window's); "
                "wc -l: %.0f MB/s; no ratio\n",
                mb / wc);
  } else {
    std::printf("  ScanAhead to the end: %.0f MB/s; wc -l: %.0f MB/s; ratio %.2f\n", mb / scan, mb / wc,
                wc / scan);
  }
  std::printf("  peak RSS: %.1f MB\n", peak);
  std::printf("  whole document (first window, scan, every window of 100 blocks): %.2f s, %.0f MB of HTML\n", whole,
              static_cast<double>(html_bytes) / 1e6);
  const double lo = orv::bench::OfficeSuiteSeconds(dir, warm_up, file, "html", "  ");
  if (lo >= 0) {
    std::printf("  soffice --convert-to html: %.1f s%s; ratio soffice / our whole document %s %.2f\n", lo,
                lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / whole);
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // the reference runs take minutes: show each line at once
  const long megabytes = std::getenv("ORV_TEXT_BENCH_MB") ? std::atol(std::getenv("ORV_TEXT_BENCH_MB")) : 100;
  const fs::path dir = fs::temp_directory_path() / ("orv-text-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path lines = dir / "lines.txt", single = dir / "single-line.txt";
  Generate(lines, megabytes * 1000000, true);
  Generate(single, megabytes * 1000000, false);

  const fs::path small = dir / "warm-up.txt";
  Generate(small, 10000, true);
  const double mb = static_cast<double>(fs::file_size(lines)) / 1e6;
  Run("80-byte lines, windows-1255", "lines", dir, lines, mb, small);
  Run("single line", "single", dir, single, static_cast<double>(fs::file_size(single)) / 1e6, small);
  fs::remove_all(dir);
  return 0;
}
