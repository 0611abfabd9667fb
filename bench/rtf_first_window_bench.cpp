// Time to the first window of a large RTF file: open with the open-document set's on-demand policy on an empty
// index cache, then RenderBlocks(0, 50), over a generated 100 MB RTF (ORV_RTF_BENCH_MB changes it) of Hebrew runs
// in \'xx and \u form, headings, list paragraphs, table rows, footnotes, fields and small pictures. It also prints
// ScanAhead to the end in MB/s, the whole document (the first window, the scan, then every window of 100 blocks
// rendered), the reopen time with the cached index, and the peak RSS of the document's life.
// Reference in the same run, against our whole document: LibreOffice converting the same file to HTML (soffice
// --headless --convert-to html, a fresh profile, one warm-up on a small file, capped at 10 minutes; a capped run
// prints its ratio as a bound; one that writes nothing gives no ratio).
// Goals: first window under 100 ms; a cached reopen under 10 ms; peak RSS under 200 MB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/office_suite_reference.h"
#include "viewer/rtf/rtf_windowed_document.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::viewer::RtfWindowedDocument;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr const char* kPng =
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415478da63f8cfc000000301010018dd8d"
    "b00000000049454e44ae426082";

void Generate(const fs::path& path, std::int64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "{\\rtf1\\ansi\\ansicpg1255\\deff0{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset177 David;}}"
         "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0 heading 1;}}"
         "{\\*\\listtable{\\list\\listid1{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}"
         "{\\levelnumbers\\'01;}}}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\n";
  static const char* const kWords[] = {"\\'e1\\'f8\\'e0\\'f9\\'e9\\'fa", "\\'e1\\'f8\\'e0", "\\'e0\\'ec\\'e4\\'e9\\'ed",
                                       "\\'e0\\'fa", "\\'e4\\'f9\\'ee\\'e9\\'ed", "\\u1493?\\u1488?\\u1514?",
                                       "\\'e4\\'e0\\'f8\\'f5", "{\\b \\'e5\\'e4\\'e0\\'f8\\'f5}"};
  std::uint32_t seed = 12345;
  std::int64_t written = 0;
  for (std::int64_t i = 0; written < bytes; ++i) {
    std::string p;
    if (i % 1000 == 0) {
      p = "\\pard\\plain\\s1\\outlinelevel0 Part " + std::to_string(i / 1000) + "\\par\n";
    } else if (i % 17 == 0) {
      p = "\\trowd\\cellx3000\\cellx6000\\pard\\intbl\\rtlpar{\\rtlch\\f1 \\'e0}\\cell{\\rtlch\\f1 \\'e1}\\cell\\row\n";
    } else {
      p = "\\pard\\plain\\rtlpar";
      if (i % 13 == 0) p += "\\ls1\\ilvl0";
      p += "{\\rtlch\\f1 ";
      for (int w = 0; w < 40; ++w) {
        seed = seed * 1103515245 + 12345;
        p += kWords[(seed >> 16) % std::size(kWords)];
        p += ' ';
      }
      if (i % 29 == 0) p += "{\\super\\chftn}{\\footnote\\pard\\plain {\\super\\chftn} \\'e4\\'f2\\'f8\\'e4}";
      if (i % 31 == 0) p += "{\\field{\\*\\fldinst SEQ p}{\\fldrslt 1}}";
      if (i % 211 == 0) p += std::string("{\\*\\shppict{\\pict\\pngblip\\picwgoal200\\pichgoal200 ") + kPng + "}}";
      p += "}\\par\n";
    }
    out << p;
    written += static_cast<std::int64_t>(p.size());
  }
  out << "}";
}

orv::viewer::WordIndexPolicy OnDemandPolicy(const fs::path& cache) {
  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = cache.string();
  return policy;
}

double FirstWindow(const fs::path& file, const orv::viewer::WordIndexPolicy& policy,
                   std::unique_ptr<RtfWindowedDocument>* document) {
  const auto start = Clock::now();
  *document = RtfWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const auto blocks = (*document)->RenderBlocks(0, 50);
  const double s = Seconds(start);
  if (blocks.empty()) std::fprintf(stderr, "no blocks rendered\n");
  return s;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const long megabytes = std::getenv("ORV_RTF_BENCH_MB") ? std::atol(std::getenv("ORV_RTF_BENCH_MB")) : 100;
  const fs::path dir = fs::temp_directory_path() / ("orv-rtf-window-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "large.rtf";
  Generate(file, megabytes * 1000000);
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;

  const fs::path cache = dir / "cache";
  const auto policy = OnDemandPolicy(cache);
  ResetPeakRss();
  std::unique_ptr<RtfWindowedDocument> document;
  const double first = FirstWindow(file, policy, &document);
  const bool complete_at_open = document->IsIndexComplete();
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
  const auto reopen_start = Clock::now();
  document = RtfWindowedDocument::Open(file.string(), &policy, nullptr, {});
  const double reopen_only = Seconds(reopen_start);
  document.reset();

  std::printf("generated RTF: %.0f MB, %d blocks\n", mb, blocks);
  std::printf("  first window (on-demand open + RenderBlocks(0, 50)): %.1f ms (index complete at open: %s)\n",
              first * 1000, complete_at_open ? "yes" : "no");
  std::printf("  ScanAhead to the end: %.0f MB/s\n", mb / scan);
  std::printf("  reopen with the cached index: %.1f ms (with the first window %.1f ms)\n", reopen_only * 1000,
              reopen * 1000);
  std::printf("  peak RSS: %.1f MB\n", peak);
  std::printf("  whole document (first window, scan, every window of 100 blocks): %.2f s, %.0f MB of HTML\n", whole,
              static_cast<double>(html_bytes) / 1e6);
  const fs::path small = dir / "warm-up.rtf";
  Generate(small, 10000);
  const double lo = orv::bench::OfficeSuiteSeconds(dir, small, file, "html", "  ");
  if (lo >= 0) {
    std::printf("  soffice --convert-to html: %.1f s%s; ratio soffice / our whole document %s %.2f\n", lo,
                lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / whole);
  }
  fs::remove_all(dir);
  return 0;
}
