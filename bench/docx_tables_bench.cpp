// Rendering every window of a generated .docx of tables and fields (20 MB of main-part XML, about 1.5 MB on disk:
// pandoc needs some 80 MB of memory per MB of such XML, so a package of 20 MB on disk would not fit the machine),
// in one run:
//   - ours: Open under the viewer's policy (on demand, an empty index cache), the scan to the end (so that the
//     fields that read the whole document are answered), then every window of 100 blocks rendered; time, HTML
//     bytes, tables and field results drawn, and the peak RSS of this process from the start of Open;
//   - the reference: `pandoc -f docx -t html5` on the same file (a benchmark-only package,
//     scripts/bench-packages.txt), limited to 15 minutes and 12 GiB of address space, with its time and peak RSS
//     from the rusage that wait4 reports;
// and the ratio of the two times (goal: ours at least 5 times faster).
// The package holds tables of 2 to 7 columns (a table style with conditional rows and columns, borders, shading,
// merged cells across columns and rows, fixed and automatic layouts, nested tables now and then) and fields in
// and between them: REF and NOTEREF to bookmarks, SEQ, STYLEREF, DOCPROPERTY, hyperlinks, formulas, form fields,
// PAGE, and a table of contents at the top.
// Usage: docx_tables_bench [xml bytes of the main part]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/child_process_run.h"
#include "testing/docx_package_builder.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::testing::DocxPackageBuilder;
using orv::bench::ResetPeakRss;
using orv::bench::StatusMb;
using orv::viewer::DocxWindowedDocument;
namespace fs = std::filesystem;

constexpr int kLimitSeconds = 15 * 60;
constexpr rlim_t kAddressSpaceLimit = rlim_t{12} << 30;
constexpr std::uint64_t kDefaultXmlBytes = 20'000'000;
constexpr int kBookmarks = 400;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}


using Child = orv::bench::ChildRun;

// Words of both scripts, so the text deflates about as a real document's does.
class Words {
 public:
  explicit Words(std::mt19937& rng) : rng_(rng) {}
  std::string Some(int count) {
    static const char* const kWords[] = {
        "בראשית", "ברא",    "אלהים",  "את",    "השמים",   "ואת",  "הארץ",   "והארץ",  "היתה",   "תהו",
        "ובהו",   "וחשך",   "על",     "פני",   "תהום",    "ורוח", "table",  "column", "amount", "total",
        "region", "north",  "quarter", "rate", "figure",  "sample", "report", "entry"};
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ' ';
      out += kWords[rng_() % (sizeof(kWords) / sizeof(kWords[0]))];
      if (rng_() % 7 == 0) out += std::to_string(rng_() % 10000);
    }
    return out;
  }

 private:
  std::mt19937& rng_;
};

std::string TextRun(std::string_view text, std::string_view properties = {}) {
  return "<w:r>" + (properties.empty() ? std::string() : "<w:rPr>" + std::string(properties) + "</w:rPr>") +
         "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

std::string Field(std::string_view instruction, std::string_view result, std::string_view begin_extra = {}) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\">" + std::string(begin_extra) +
         "</w:fldChar></w:r><w:r><w:instrText xml:space=\"preserve\"> " + std::string(instruction) +
         " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + TextRun(result) +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// One field of the mix, with its stored result.
std::string SomeField(std::mt19937& rng, Words& words) {
  switch (rng() % 10) {
    case 0: return Field("REF b" + std::to_string(rng() % kBookmarks) + " \\h", "stored");
    case 1: return Field("SEQ Table \\* ARABIC", "1");
    case 2: return Field("STYLEREF \"heading 1\"", "heading");
    case 3: return Field("DOCPROPERTY Title", "title");
    case 4:
      return "<w:hyperlink w:anchor=\"b" + std::to_string(rng() % kBookmarks) + "\">" + TextRun(words.Some(2)) +
             "</w:hyperlink>";
    case 5: return Field("= " + std::to_string(rng() % 900) + " * 1.5 \\# \"#,##0.00\"", "0");
    case 6:
      return Field("FORMTEXT", words.Some(1),
                   "<w:ffData><w:name w:val=\"Text" + std::to_string(rng() % 50) +
                       "\"/><w:enabled/><w:textInput/></w:ffData>");
    case 7:
      return Field("FORMCHECKBOX", "",
                   std::string("<w:ffData><w:name w:val=\"Check\"/><w:enabled/><w:checkBox><w:sizeAuto/>"
                               "<w:default w:val=\"") +
                       (rng() % 2 ? "1" : "0") + "\"/></w:checkBox></w:ffData>");
    case 8: return Field("PAGE", "1");
    default: return Field("HYPERLINK \"https://example.org/" + std::to_string(rng() % 100) + "\"", words.Some(2));
  }
}

std::string Paragraph(std::mt19937& rng, Words& words, bool fields) {
  std::string p = "<w:p>";
  if (rng() % 3 == 0) p += "<w:pPr><w:jc w:val=\"" + std::string(rng() % 2 ? "end" : "center") + "\"/></w:pPr>";
  p += TextRun(words.Some(2 + static_cast<int>(rng() % 6)), rng() % 4 == 0 ? "<w:b/>" : "");
  if (fields) p += SomeField(rng, words);
  if (rng() % 2) p += TextRun(" " + words.Some(1 + static_cast<int>(rng() % 4)));
  return p + "</w:p>";
}

std::string Table(std::mt19937& rng, Words& words, int depth) {
  const int columns = 2 + static_cast<int>(rng() % 6);
  const int rows = 2 + static_cast<int>(rng() % 9);
  std::string t = "<w:tbl><w:tblPr><w:tblStyle w:val=\"GridTable\"/>";
  t += rng() % 3 == 0 ? "<w:tblW w:w=\"5000\" w:type=\"pct\"/>" : "<w:tblW w:w=\"0\" w:type=\"auto\"/>";
  if (rng() % 4 == 0) t += "<w:tblLayout w:type=\"fixed\"/>";
  if (rng() % 5 == 0) t += "<w:bidiVisual/>";
  t += "<w:tblLook w:firstRow=\"1\" w:lastRow=\"" + std::string(rng() % 2 ? "1" : "0") +
       "\" w:firstColumn=\"1\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
  for (int c = 0; c < columns; ++c) t += "<w:gridCol w:w=\"" + std::to_string(1200 + rng() % 1500) + "\"/>";
  t += "</w:tblGrid>";
  // A column merged down the rows now and then.
  const int merged_column = rng() % 3 == 0 ? static_cast<int>(rng() % columns) : -1;
  for (int r = 0; r < rows; ++r) {
    t += "<w:tr>";
    if (r == 0) t += "<w:trPr><w:tblHeader/></w:trPr>";
    for (int c = 0; c < columns;) {
      const int span = c + 1 < columns && rng() % 8 == 0 ? 2 : 1;
      std::string properties = "<w:tcW w:w=\"0\" w:type=\"auto\"/>";
      if (span > 1) properties += "<w:gridSpan w:val=\"2\"/>";
      if (c == merged_column) properties += r == 0 ? "<w:vMerge w:val=\"restart\"/>" : "<w:vMerge/>";
      if (rng() % 6 == 0) properties += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"DDEEFF\"/>";
      if (rng() % 9 == 0) {
        properties += "<w:tcBorders><w:bottom w:val=\"double\" w:sz=\"6\" w:space=\"0\" w:color=\"990000\"/>"
                      "</w:tcBorders>";
      }
      if (rng() % 10 == 0) properties += "<w:vAlign w:val=\"center\"/>";
      std::string content;
      if (depth == 0 && rng() % 40 == 0) content += Table(rng, words, depth + 1);
      const int paragraphs = 1 + static_cast<int>(rng() % 2);
      for (int p = 0; p < paragraphs; ++p) content += Paragraph(rng, words, rng() % 3 == 0);
      if (r == rows - 1 && c == columns - 1 && rng() % 2) {
        content += "<w:p>" + Field("= SUM(ABOVE) \\# \"0.00\"", "0") + "</w:p>";
      }
      t += "<w:tc><w:tcPr>" + properties + "</w:tcPr>" + content + "</w:tc>";
      c += span;
    }
    t += "</w:tr>";
  }
  return t + "</w:tbl>";
}

std::string Styles() {
  std::string styles = DocxPackageBuilder::DefaultStyles();
  const std::string table_style =
      "<w:style w:type=\"table\" w:styleId=\"GridTable\"><w:name w:val=\"Grid Table\"/><w:tblPr><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
      "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
      "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
      "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/></w:tblBorders>"
      "<w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar>"
      "</w:tblPr><w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/></w:rPr><w:tcPr><w:shd w:val=\"clear\" "
      "w:color=\"auto\" w:fill=\"1F3864\"/></w:tcPr></w:tblStylePr><w:tblStylePr w:type=\"lastRow\"><w:rPr><w:i/>"
      "</w:rPr></w:tblStylePr><w:tblStylePr w:type=\"firstCol\"><w:rPr><w:b/></w:rPr></w:tblStylePr>"
      "<w:tblStylePr w:type=\"band1Horz\"><w:tcPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>"
      "</w:tcPr></w:tblStylePr></w:style>";
  styles.insert(styles.rfind("</w:styles>"), table_style);
  return styles;
}

fs::path WritePackage(const fs::path& path, std::uint64_t xml_bytes) {
  DocxPackageBuilder builder;
  builder.Styles(Styles()).Theme(DocxPackageBuilder::DefaultTheme()).DocProps("Generated tables");
  builder.WriteTo(path, [&](const std::function<void(std::string_view)>& sink) {
    std::mt19937 rng(42);
    Words words(rng);
    std::uint64_t written = 0;
    const auto put = [&](const std::string& block) {
      sink(block);
      written += block.size();
    };
    put("<w:p>" + Field("TOC \\o \"1-2\" \\h", "contents") + "</w:p>");
    int bookmark = 0;
    while (written < xml_bytes) {
      switch (rng() % 8) {
        case 0:
          put("<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::string(rng() % 2 ? "1" : "2") + "\"/></w:pPr>" +
              TextRun(words.Some(3)) + "</w:p>");
          break;
        case 1:
          if (bookmark < kBookmarks) {
            const std::string id = std::to_string(bookmark);
            put("<w:p><w:bookmarkStart w:id=\"" + id + "\" w:name=\"b" + id + "\"/>" + TextRun(words.Some(3)) +
                "<w:bookmarkEnd w:id=\"" + id + "\"/></w:p>");
            ++bookmark;
            break;
          }
          [[fallthrough]];
        case 2:
        case 3: put(Paragraph(rng, words, true)); break;
        default:
          put("<w:p><w:pPr><w:pStyle w:val=\"Caption\"/></w:pPr>" + TextRun("Table ") + SomeField(rng, words) +
              "</w:p>");
          put(Table(rng, words, 0));
      }
    }
  });
  return path;
}

void Report(const Child& c, bool produced, double ours, double our_peak) {
  if (c.HitTimeLimit) {
    std::printf("pandoc -f docx -t html5: hit the 15-minute limit (peak RSS not known); ratio at least %.1f\n",
                c.Seconds / ours);
    return;
  }
  if (c.Failed || !produced) {
    std::printf("pandoc -f docx -t html5: failed after %.1f s (%s; peak RSS %.0f MB; 12 GiB address-space limit)\n",
                c.Seconds, c.Failed ? c.How.c_str() : "no output", c.PeakRssMb);
    return;
  }
  std::printf("pandoc -f docx -t html5: %.2f s, peak RSS %.0f MB\n", c.Seconds, c.PeakRssMb);
  std::printf("ratio of times (pandoc / ours): %.1f (goal: at least 5); peak RSS: ours %.0f MB, pandoc %.0f MB\n",
              c.Seconds / ours, our_peak, c.PeakRssMb);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::uint64_t xml_bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultXmlBytes;
  const fs::path dir = fs::temp_directory_path() / ("orv-docx-tables-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = WritePackage(dir / "tables.docx", xml_bytes);
  std::printf("package: %.1f MB (%.0f MB of main-part XML)\n", static_cast<double>(fs::file_size(file)) / 1e6,
              static_cast<double>(xml_bytes) / 1e6);

  orv::viewer::WordIndexPolicy policy;
  policy.IndexOnDemand = true;
  policy.IndexFolder = (dir / "cache").string();
  ResetPeakRss();
  const double rss_before = StatusMb("VmRSS:");
  const auto start = Clock::now();
  auto document = DocxWindowedDocument::Open(file.string(), &policy, nullptr, {});
  while (!document->IsIndexComplete()) document->ScanAhead(1 << 20);
  const double scan = Seconds(start);
  const std::int32_t blocks = document->BlockCount();
  std::int64_t html_bytes = 0, tables = 0, provisional = 0;
  for (std::int32_t at = 0; at < blocks; at += 100) {
    for (const auto& block : document->RenderBlocks(at, 100)) {
      html_bytes += static_cast<std::int64_t>(block.Html.size());
      if (block.Html.rfind("<table", 0) == 0) ++tables;
      if (block.IsProvisional) ++provisional;
    }
  }
  const double ours = Seconds(start);
  const double our_peak = StatusMb("VmHWM:");
  std::printf("ours: %.2f s (open and scan %.2f s, %d blocks, %lld tables, %lld provisional), %.0f MB of HTML, "
              "peak RSS %.0f MB (%.0f MB above the RSS before Open)\n",
              ours, scan, blocks, static_cast<long long>(tables), static_cast<long long>(provisional),
              static_cast<double>(html_bytes) / 1e6, our_peak, our_peak - rss_before);
  document.reset();

  if (!Installed("pandoc")) {
    std::printf("pandoc -f docx -t html5: skipped (not installed; scripts/bench installs pandoc)\n");
  } else {
    const fs::path out = dir / "pandoc.html";
    const Child pandoc = orv::bench::RunChild(
        {"pandoc", "-f", "docx", "-t", "html5", "-o", out.string(), file.string()}, kLimitSeconds, kAddressSpaceLimit);
    Report(pandoc, fs::exists(out) && fs::file_size(out) > 0, ours, our_peak);
  }
  fs::remove_all(dir);
  return 0;
}
