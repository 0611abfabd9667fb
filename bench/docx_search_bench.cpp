// Over the main part of the generated 200 MB package (target docx_bench_data): a whole-document search for a Hebrew
// word on a complete index, in the viewer's batches of 2,000 blocks with notes, against
// `unzip -p <file> word/document.xml | tr ' >' '\n\n' | grep -c -F <word>` on the same file, printed as a ratio of
// times (goal: at most twice grep's time), with the peak RSS of the search and the search buffers' size afterwards.
// The index is built first and not timed. tr cuts the XML into a line per word and tag, so grep counts the words
// that hold the search word, which is our hit count (both are printed), and its time no longer depends on how long
// the part's lines are (word processors write the whole part as one line, on which grep's count takes minutes a
// gigabyte).
// unzip is a benchmark-only package (scripts/bench-packages.txt): without it the reference is reported as skipped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/child_process_run.h"
#include "testing/temp_dir.h"
#include "viewer/docx/docx_windowed_document.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::viewer;
  namespace fs = std::filesystem;
  const fs::path path = argc > 1 ? argv[1] : ORV_BENCH_DATA_DIR "/docx-text-200mb.docx";
  const std::string word = argc > 2 ? argv[2] : "תהום";
  if (!fs::exists(path)) {
    std::printf("%s is missing: build the target docx_bench_data first (cmake --build --preset <preset> --target "
                "docx_bench_data)\n",
                path.c_str());
    return 1;
  }
  orv::testing::TempDir cache;
  WordIndexPolicy policy;
  policy.IndexFolder = cache.path().string();
  policy.ForcedMode = WordIndexMode::Sidecar;
  auto start = Clock::now();
  auto document = DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});
  std::printf("index: %d blocks in %.1f s (not timed below)\n", document->BlockCount(), Seconds(start));

  orv::bench::ResetPeakRss();
  const double rss_before = orv::bench::StatusMb("VmRSS:");
  start = Clock::now();
  std::int64_t hits = 0, hit_blocks = 0, batches = 0;
  for (std::int32_t next = 0; next >= 0;) {
    const WordDocumentSearchBatch batch = document->Search(word, {}, next, 2000);
    for (const std::int32_t n : batch.HitCounts) hits += n;
    hit_blocks += static_cast<std::int64_t>(batch.HitBlocks.size());
    ++batches;
    next = batch.NextBlock;
  }
  const double ours = Seconds(start);
  std::printf("search \"%s\": %lld hits in %lld blocks, %lld batches, %.2f s; peak RSS %.0f MB (%.0f MB before); "
              "search buffers afterwards %zu bytes\n",
              word.c_str(), static_cast<long long>(hits), static_cast<long long>(hit_blocks),
              static_cast<long long>(batches), ours, orv::bench::StatusMb("VmHWM:"), rss_before,
              document->SearchBufferBytes());

  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    std::printf("unzip: skipped (not installed; scripts/bench installs it)\n");
    return 0;
  }
  const std::string command =
      "unzip -p '" + path.string() + "' word/document.xml | tr ' >' '\\n\\n' | grep -c -F '" + word + "'";
  start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  long long counted = -1;
  if (pipe == nullptr || std::fscanf(pipe, "%lld", &counted) != 1) counted = -1;
  const int status = pipe == nullptr ? -1 : ::pclose(pipe);
  const double reference = Seconds(start);
  if (status != 0 || counted < 0) {
    std::printf("unzip -p | tr | grep -c -F: failed\n");
    return 1;
  }
  std::printf("unzip -p | tr ' >' '\\n\\n' | grep -c -F: %lld words hold \"%s\" (ours: %lld hits), %.2f s\n"
              "ratio search / grep = %.2f (goal: at most 2)\n",
              counted, word.c_str(), static_cast<long long>(hits), reference, ours / reference);
  return 0;
}
