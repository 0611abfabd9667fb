// Opening the generated 200 MB text-heavy .docx (target docx_bench_data, about 1.9 GB of main-part XML) in the
// viewer, in one run:
//   - Open to the first rendered window (50 blocks) under the viewer's policy (8 MiB threshold, on demand) on an
//     empty index cache: time and growth of the peak RSS (goal: within 300 ms and 50 MB);
//   - the whole document: the scan to the end (which writes the index file) and every window of 100 blocks
//     rendered: time, rate and peak RSS;
//   - a reopen with the cached index and a window at 10, 50 and 90 % of the document (goal: any window within
//     100 ms), with the product's own index-cache limits, after the trim that the save scheduled has run;
//   - as the service runs (index writes on a thread of their own): the scan to the end again on an empty cache,
//     the document closed, and reopened at once to its first window while the completed index is still being
//     compressed and written, beside how long that write still ran (what a reopen once waited for; goal: the
//     window within 20 ms).
// References in the same run, on the same file: `soffice --headless --convert-to html` (a fresh profile, after a
// warm-up on a small file) and `pandoc -f docx -t html5`, each limited to 15 minutes and 12 GiB of address
// space (a run that hits a limit is printed as such), with their time and peak RSS from the rusage that wait4
// reports, and the ratio of their time to the HTML of the whole document against ours to the same (a reference
// that wrote no output gives no ratio). Both are benchmark-only packages (scripts/bench-packages.txt): one that is
// missing is reported as skipped.
// Usage: docx_open_bench [package.docx]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process_run.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::bench::ResetPeakRss;
using orv::bench::StatusMb;
using orv::viewer::DocxWindowedDocument;
namespace fs = std::filesystem;

constexpr int kLimitSeconds = 15 * 60;
constexpr rlim_t kAddressSpaceLimit = rlim_t{12} << 30;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

orv::viewer::WordIndexPolicy ViewerPolicy(const fs::path& cache) {
  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  return policy;
}

using Child = orv::bench::ChildRun;

// The address space a reference gets: 12 GiB, or less when this process runs under a lower hard limit.
rlim_t AddressSpaceLimit() {
  rlimit own{};
  if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_max != RLIM_INFINITY) return std::min(kAddressSpaceLimit, own.rlim_max);
  return kAddressSpaceLimit;
}

Child Run(const std::vector<std::string>& args, int limit_seconds = kLimitSeconds) {
  return orv::bench::RunChild(args, limit_seconds, AddressSpaceLimit());
}

void Report(const char* name, const Child& c, bool produced, double whole) {
  if (c.HitTimeLimit) {
    // Killed with its group, the child's own children are never waited for: their usage is not in its rusage.
    std::printf("%s: hit the 15-minute limit (peak RSS not known: killed before its processes were waited for); "
                "whole document at least %.1fx ours\n",
                name, c.Seconds / whole);
    return;
  }
  if (c.Failed || !produced) {
    std::printf("%s: failed after %.1f s (%s; peak RSS %.0f MB; %.1f GiB address-space limit), no ratio\n", name,
                c.Seconds, c.Failed ? c.How.c_str() : "no output", c.PeakRssMb,
                static_cast<double>(AddressSpaceLimit()) / static_cast<double>(rlim_t{1} << 30));
    return;
  }
  std::printf("%s: %.1f s, peak RSS %.0f MB; whole document %.2fx ours\n", name, c.Seconds, c.PeakRssMb,
              c.Seconds / whole);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const fs::path given = argc > 1 ? argv[1] : ORV_BENCH_DATA_DIR "/docx-text-200mb.docx";
  if (!fs::exists(given)) {
    std::printf("%s is missing: build the target docx_bench_data first (cmake --build --preset <preset> --target "
                "docx_bench_data)\n",
                given.c_str());
    return 1;
  }
  const fs::path file = fs::canonical(given);
  // An index file that cannot be written is said, with why.
  orv::viewer::WordDocumentIndexCache::SetLogCallback(
      [](orv::base::LogLevel, const std::string& text, const std::exception* error) {
        std::printf("index cache: %s%s%s\n", text.c_str(), error ? ": " : "", error ? error->what() : "");
      });
  const fs::path dir = fs::temp_directory_path() / ("orv-docx-open-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path cache = dir / "cache";
  const auto policy = ViewerPolicy(cache);
  std::printf("package: %s, %.0f MB\n", file.c_str(), static_cast<double>(fs::file_size(file)) / 1e6);

  // Open to the first window on an empty cache.
  ResetPeakRss();
  const double rss_before = StatusMb("VmRSS:");
  auto start = Clock::now();
  auto document = DocxWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const auto first = document->RenderBlocks(0, 50);
  const double first_window = Seconds(start);
  const double growth = StatusMb("VmHWM:") - rss_before;
  std::printf("first window (Open + RenderBlocks(0, 50), %zu blocks, %s): %.1f ms, peak RSS growth %.1f MB (goals: "
              "300 ms, 50 MB)\n",
              first.size(), document->Decision().Reason.c_str(), first_window * 1000, growth);

  // The whole document: scan to the end, then every window.
  start = Clock::now();
  while (!document->IsIndexComplete()) document->ScanAhead(1 << 20);
  const double scan = Seconds(start);
  const std::int32_t blocks = document->BlockCount();
  const auto render_start = Clock::now();
  std::int64_t html_bytes = 0, notes = 0;
  double slowest = 0;
  for (std::int32_t at = 0; at < blocks; at += 100) {
    const auto window_start = Clock::now();
    for (const auto& block : document->RenderBlocks(at, 100)) {
      html_bytes += static_cast<std::int64_t>(block.Html.size());
      notes += static_cast<std::int64_t>(block.Notes.size());
    }
    slowest = std::max(slowest, Seconds(window_start));
  }
  const double render = Seconds(render_start);
  const double whole = first_window + scan + render;
  // The trim that the save scheduled, with the product's limits, runs before the index is looked for.
  orv::viewer::WordDocumentIndexCache::WaitForTrims();
  std::int64_t index_bytes = -1;
  if (fs::exists(cache)) {
    for (const auto& entry : fs::directory_iterator(cache)) {
      if (entry.path().extension() == ".wordindex") index_bytes = static_cast<std::int64_t>(entry.file_size());
    }
  }
  std::printf("scan to the end: %.2f s, %d blocks\n", scan, blocks);
  if (index_bytes < 0) {
    std::printf("index file: not in the cache after its trim\n");
  } else {
    std::printf("index file: %.1f MB, kept by the cache's trim\n", static_cast<double>(index_bytes) / 1e6);
  }
  std::printf("every window of 100 blocks: %.2f s (%.0f blocks/s, slowest window %.1f ms), %.0f MB of HTML, %lld "
              "notes with their blocks\n",
              render, blocks / render, slowest * 1000, static_cast<double>(html_bytes) / 1e6,
              static_cast<long long>(notes));
  std::printf("whole document: %.2f s, peak RSS %.0f MB\n", whole, StatusMb("VmHWM:"));
  document.reset();

  // A reopen with the cached index and windows across the document.
  start = Clock::now();
  document = DocxWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const double reopen = Seconds(start);
  std::printf("cached reopen: %.1f ms (cached index used: %s)\n", reopen * 1000,
              document->Decision().HasCachedIndex ? "yes" : "no");
  double slowest_cached = 0;
  for (const int percent : {10, 50, 90}) {
    const std::int32_t at = static_cast<std::int32_t>(static_cast<std::int64_t>(blocks) * percent / 100);
    start = Clock::now();
    const auto window = document->RenderBlocks(at, 50);
    const double s = Seconds(start);
    slowest_cached = std::max(slowest_cached, s);
    std::printf("  window at %d %% (block %d, %zu blocks): %.1f ms\n", percent, at, window.size(), s * 1000);
  }
  std::printf("slowest window after the cached reopen: %.1f ms (goal: 100 ms)\n", slowest_cached * 1000);
  document.reset();

  // A reopen right after Close, as the service runs: the index that the scan completed is still being written.
  orv::viewer::WordDocumentIndexCache::SetBackgroundWrites(true);
  fs::remove_all(cache);
  document = DocxWindowedDocument::Open(file.string(), &policy, nullptr, {});
  while (!document->IsIndexComplete()) document->ScanAhead(1 << 20);
  document.reset();
  const auto closed = Clock::now();
  document = DocxWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const auto reopened_window = document->RenderBlocks(0, 50);
  const double soon = Seconds(closed);
  const bool complete = document->IsIndexComplete();
  orv::viewer::WordDocumentIndexCache::WaitForWrites();
  const double write = Seconds(closed);
  std::printf("reopen right after Close (the completed index still being written): first window %.1f ms, index %s; "
              "the write ended %.1f ms after the Close (ratio window / write %.3f; goal: 20 ms)\n",
              soon * 1000, complete ? "complete at once" : "NOT complete", write * 1000, write > 0 ? soon / write : 0);
  document.reset();
  orv::viewer::WordDocumentIndexCache::SetBackgroundWrites(false);

  // The references.
  if (!Installed("soffice")) {
    std::printf("soffice --convert-to html: skipped (not installed; scripts/bench installs libreoffice-writer-nogui)\n");
  } else {
    const fs::path profile = dir / "lo-profile";
    const fs::path small = dir / "warm-up.txt";
    std::ofstream(small) << "warm-up\n";
    const std::string user = "-env:UserInstallation=file://" + profile.string();
    Run({"soffice", user, "--headless", "--convert-to", "html", "--outdir", (dir / "lo-warm-up").string(),
         small.string()},
        300);
    const Child lo = Run({"soffice", user, "--headless", "--convert-to", "html", "--outdir", (dir / "lo").string(),
                          file.string()});
    bool produced = false;
    if (fs::exists(dir / "lo")) produced = !fs::is_empty(dir / "lo");
    Report("soffice --headless --convert-to html", lo, produced, whole);
  }
  if (!Installed("pandoc")) {
    std::printf("pandoc -f docx -t html5: skipped (not installed; scripts/bench installs pandoc)\n");
  } else {
    const fs::path out = dir / "pandoc.html";
    const Child pandoc = Run({"pandoc", "-f", "docx", "-t", "html5", "-o", out.string(), file.string()});
    Report("pandoc -f docx -t html5", pandoc, fs::exists(out) && fs::file_size(out) > 0, whole);
  }
  fs::remove_all(dir);
  return 0;
}
