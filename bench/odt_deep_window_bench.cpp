// Windows deep in the generated 1 GB .odt (odt-1gb.odt of the odt_bench_data target; a path argument replaces it),
// as the service serves them: OdtWindowedDocument::Open under the viewer's on-demand policy on an empty index
// cache, the first window, the scan to the end (a front end's ScanAhead), then windows of 50 blocks at 10, 50 and
// 90 % of the blocks and at the end, each timed, with the process's resident and peak memory after them; then a
// reopen with the cached index and the same windows. The scan runs as the service runs it (index writes on a thread
// of their own) in calls of 65,536 blocks: the slowest call and the one that completes the index are printed beside
// how long the index's compression and write took after it, which that call no longer waits for. Then, for each position, the cold jump: Open on an empty
// index cache, ScanAhead until the window's blocks are known, and the window, timed together.
// Reference in the same run, for each position: a bare libxml2 xmlTextReader walk of the same content.xml, inflated
// by the same cursor, from its start to the same share of its bytes, which is the least a reader without an index
// does to reach the window (it must have walked nodes there; the count is printed). Neither has an index, and the
// file is in the page cache for both; the ratio sets that walk against our cold jump. Goals: any window under
// 300 ms; the process under 500 MB.
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/odt_cursor_input.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_windowed_document.h"

#ifndef ORV_BENCH_DATA_DIR
#define ORV_BENCH_DATA_DIR "bench/data"
#endif

namespace {

using namespace orv::viewer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double StatusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0;
}

struct Walk {
  double Ms = 0;
  long long Nodes = 0;
};

// libxml2's reader over content.xml until it has consumed `share` of its bytes.
Walk WalkTo(const std::string& path, double share) {
  const auto start = Clock::now();
  WordDocumentFileStream stream(path);
  const ZipEntryLocation entry = OdtPackage::LocateContentEntry(stream);
  DocxEntryInflationCursor cursor(stream, entry, DocxEntryInflationCursor::kNoCheckpoints);
  orv::bench::OdtCursorInput input{&cursor};
  xmlTextReaderPtr reader = xmlReaderForIO(orv::bench::OdtCursorInput::Read, nullptr, &input, nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_HUGE);
  const auto target = static_cast<long>(share * static_cast<double>(entry.UncompressedSize));
  Walk walk;
  while (xmlTextReaderRead(reader) == 1) {
    ++walk.Nodes;
    if ((walk.Nodes & 1023) == 0 && xmlTextReaderByteConsumed(reader) >= target) break;
  }
  xmlFreeTextReader(reader);
  walk.Ms = Ms(start);
  return walk;
}

struct Position {
  const char* Name;
  double Share;
};
constexpr Position kPositions[] = {{"10 %", 0.1}, {"50 %", 0.5}, {"90 %", 0.9}, {"the end", 1.0}};

std::int32_t FirstBlockAt(const Position& p, std::int32_t blocks) {
  const auto at = static_cast<std::int32_t>(p.Share * blocks);
  return std::max(0, std::min(at, blocks - 50));
}

// Each position's window; the slowest time.
double Windows(IWordWindowedDocument& document, const char* when) {
  double slowest = 0;
  for (const Position& p : kPositions) {
    const std::int32_t first = FirstBlockAt(p, document.BlockCount());
    const auto start = Clock::now();
    const auto window = document.RenderBlocks(first, 50);
    const double ms = Ms(start);
    slowest = std::max(slowest, ms);
    std::printf("  %s, window at %s (block %d, %zu blocks): %.1f ms\n", when, p.Name, first, window.size(), ms);
  }
  std::printf("  resident %.0f MB, peak %.0f MB\n", StatusMb("VmRSS:"), StatusMb("VmHWM:"));
  return slowest;
}

// Open on an empty index cache, scan until the window at `first` is known, and render it: a jump to a position
// with no index, as a front end makes it after opening a document at a deep link.
double ColdJump(const std::string& file, const fs::path& cache, std::int32_t first) {
  fs::remove_all(cache);
  WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  const auto start = Clock::now();
  auto document = OdtWindowedDocument::Open(file, false, &policy, nullptr, {});
  for (std::int32_t known = document->KnownBlockCount(); known < first + 50 && !document->IsIndexComplete();)
    known = document->ScanAhead(first + 50 - known);
  const auto window = document->RenderBlocks(first, 50);
  const double ms = Ms(start);
  if (window.empty()) std::fprintf(stderr, "cold jump to block %d: no blocks\n", first);
  document.reset();
  WordDocumentIndexCache::WaitForTrims();
  fs::remove_all(cache);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const fs::path given = argc > 1 ? argv[1] : ORV_BENCH_DATA_DIR "/odt-1gb.odt";
  if (!fs::exists(given)) {
    std::printf("%s is missing: build the target odt_bench_data first\n", given.c_str());
    return 1;
  }
  const std::string file = fs::canonical(given).string();
  const fs::path cache = fs::temp_directory_path() / ("orv-odt-deep-window-bench-" + std::to_string(::getpid()));
  WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();

  auto start = Clock::now();
  auto document = OdtWindowedDocument::Open(file, false, &policy, nullptr, {});
  (void)document->RenderBlocks(0, 50);
  std::printf("%s: first window on an empty cache %.1f ms\n", file.c_str(), Ms(start));
  WordDocumentIndexCache::SetBackgroundWrites(true);
  start = Clock::now();
  double slowest_call = 0, completing_call = 0;
  while (!document->IsIndexComplete()) {
    const auto call = Clock::now();
    document->ScanAhead(1 << 16);
    const double ms = Ms(call);
    slowest_call = std::max(slowest_call, ms);
    if (document->IsIndexComplete()) completing_call = ms;
  }
  const auto completed = Clock::now();
  const std::int32_t blocks = document->BlockCount();
  std::printf("  scan to the end: %.2f s, %d blocks; resident %.0f MB, peak %.0f MB\n", Ms(start) / 1000, blocks,
              StatusMb("VmRSS:"), StatusMb("VmHWM:"));
  WordDocumentIndexCache::WaitForWrites();
  const double write = Ms(completed);
  WordDocumentIndexCache::SetBackgroundWrites(false);
  std::printf("  calls of 65,536 blocks: the slowest %.1f ms, the one that completes the index %.1f ms; the index's "
              "compression and write, off that call, took %.1f ms more (ratio call / write %.3f)\n",
              slowest_call, completing_call, write, write > 0 ? completing_call / write : 0);
  const double after_scan = Windows(*document, "after the scan");
  document.reset();
  WordDocumentIndexCache::WaitForTrims();

  start = Clock::now();
  document = OdtWindowedDocument::Open(file, false, &policy, nullptr, {});
  std::printf("  reopen with the cached index (%s): %.1f ms\n", document->Decision().HasCachedIndex ? "used" : "NOT used",
              Ms(start));
  const double after_reopen = Windows(*document, "after the reopen");
  const double peak = StatusMb("VmHWM:");
  document.reset();
  fs::remove_all(cache);

  for (const Position& p : kPositions) {
    const std::int32_t first = FirstBlockAt(p, blocks);
    const double jump = ColdJump(file, cache, first);
    const Walk walk = WalkTo(file, p.Share);
    std::printf("  cold jump to %s (open on an empty cache, scan to block %d, window): %.0f ms; libxml2 reader to %s "
                "of content.xml: %.0f ms (%lld nodes); ratio reader / our cold jump = %.2f\n",
                p.Name, first + 50, jump, p.Name, walk.Ms, walk.Nodes, walk.Ms / jump);
  }
  const double slowest = std::max(after_scan, after_reopen);
  std::printf("slowest window %.1f ms (goal: 300 ms), peak %.0f MB (goal: 500 MB): %s\n", slowest, peak,
              slowest < 300 && peak < 500 ? "met" : "not met");
  return 0;
}
