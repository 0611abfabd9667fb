// Renders every paragraph and table row of a generated .doc (100 MB of text by default, ORV_DOC_BENCH_MB changes
// it; Hebrew and Latin runs, headings, lists, table rows, footnotes, fields and pictures, bench/doc_bench_document.h)
// to HTML through DocBinaryWindowedDocument, 50 blocks a window, and in the same run times LibreOffice converting
// the same file to HTML (a fresh profile, one warm-up on a small file, capped at 10 minutes; a capped run prints its
// ratio as a bound). Prints MB/s and the ratio of whole-file times (goal: at least 10). A second case renders a
// document whose first field's instruction spans 10,000 paragraphs, one block at a time, and prints that time beside
// the time of the 10,000 plain paragraphs after it: every block inside the instruction restores the field state
// from the field's start.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/doc_bench_document.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace {

using Clock = orv::bench::DocBenchClock;
using orv::viewer::DocBinaryWindowedDocument;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return orv::bench::DocBenchSeconds(since); }

std::unique_ptr<DocBinaryWindowedDocument> Open(const fs::path& file, const fs::path& cache) {
  orv::viewer::WordIndexPolicy policy;
  policy.IndexFolder = cache.string();
  return DocBinaryWindowedDocument::Open(file.string(), &policy, nullptr, {});
}

// Seconds to render blocks [from, to) in windows of `window`; html_bytes gets the HTML's size.
double Render(DocBinaryWindowedDocument& document, std::int32_t from, std::int32_t to, std::int32_t window,
              std::int64_t& html_bytes) {
  const auto start = Clock::now();
  for (std::int32_t at = from; at < to; at += window) {
    for (const auto& block : document.RenderBlocks(at, std::min(window, to - at))) {
      html_bytes += static_cast<std::int64_t>(block.Html.size());
    }
  }
  return Seconds(start);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const long megabytes = std::getenv("ORV_DOC_BENCH_MB") ? std::atol(std::getenv("ORV_DOC_BENCH_MB")) : 100;
  const fs::path dir = fs::temp_directory_path() / ("orv-doc-render-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "bench.doc";
  const auto generated = orv::bench::WriteDocBenchDocument(file, megabytes * 1000000);
  const double mb = static_cast<double>(generated.TextBytes) / 1e6;

  const auto open_start = Clock::now();
  auto document = Open(file, dir / "cache");
  const double open = Seconds(open_start);
  const std::int32_t blocks = document->BlockCount();
  std::int64_t html = 0;
  const double ours = Render(*document, 0, blocks, 50, html);
  document.reset();
  std::printf("doc_render_bench: %.0f MB of text, %lld paragraphs, %d blocks\n", mb,
              static_cast<long long>(generated.Paragraphs), blocks);
  std::printf("  open (index built): %.2f s; every block rendered: %.2f s, %.1f MB/s, %.0f blocks/s, %.0f MB of HTML\n",
              open, ours, mb / ours, blocks / ours, static_cast<double>(html) / 1e6);
  std::printf("  open and render together: %.2f s\n", open + ours);

  // The long instruction: the field's paragraphs, then as many plain ones.
  constexpr std::int32_t kInstructionParagraphs = 10000;
  const fs::path long_file = dir / "long-instruction.doc";
  orv::bench::WriteDocBenchDocument(long_file, 0, kInstructionParagraphs);
  auto long_document = Open(long_file, dir / "cache");
  const std::int32_t long_blocks = long_document->BlockCount();
  std::int64_t ignored = 0;
  const double inside = Render(*long_document, 0, kInstructionParagraphs + 1, 1, ignored);
  const double after = Render(*long_document, kInstructionParagraphs + 1, long_blocks, 1, ignored);
  std::printf("  one field whose instruction spans %d paragraphs (%d blocks), one block a window: the field's "
              "blocks %.2f s, as many plain blocks after it %.2f s (ratio %.1f)\n",
              kInstructionParagraphs, long_blocks, inside, after, after > 0 ? inside / after : 0.0);
  long_document.reset();

  const double lo = orv::bench::DocBenchSofficeHtml(dir, file);
  if (lo >= 0) {
    std::printf("  soffice --convert-to html: %.1f s%s; ratio soffice / ours (open and render) %s %.1f\n", lo,
                lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / (open + ours));
  }
  fs::remove_all(dir);
  return 0;
}
