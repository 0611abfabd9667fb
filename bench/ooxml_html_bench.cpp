// Converts a generated .docx whose word/document.xml is 50 MB (ORV_OOXML_BENCH_MB changes it) with styles, lists,
// tables, notes and pictures through the Word-free converter, and in the same run times pandoc converting it to
// standalone HTML (a benchmark-only package, scripts/bench-packages.txt). Each side runs in a child process of its
// own, so the peak resident sizes compare as well; prints both times and the time and memory ratios. A pandoc run
// that fails or writes a page far smaller than the document gives no ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "testing/docx_package_builder.h"
#include "testing/zip_writer.h"
#include "word/ooxml/ooxml_html_converter.h"
#include "word/ooxml/ooxml_test_package.h"

// Measures two converters on one generated document, each conversion in its own child process.
// main writes the package, then Best calls Measure three times per side and keeps the fastest run.
// Measure either forks and converts in the child or spawns an outside command, then waits for it
// and reads that child's resource usage. A negative time is the failure signal carried from
// Measure through Best to main, which then prints no ratio. The temporary folder holds both the
// input and pandoc's page.
extern char** environ;

namespace {

namespace t = orv::word::ooxml::testing;

// A negative time means that the run failed, and peak_kb then means nothing. On Linux ru_maxrss is
// in KiB, which is the unit printed.
struct Result {
  double seconds = -1;
  long peak_kb = 0;
};

// Runs `child` in a forked process (argv: exec it; empty: call convert) and measures it.
Result Measure(const std::vector<std::string>& argv, const std::filesystem::path& docx) {
  // The clock starts before the child exists, so process creation counts for both sides, and
  // program loading for the spawned one.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (argv.empty()) {
    pid = fork();
    if (pid == 0) {
      try {
        std::string page = orv::word::ooxml::OoxmlHtmlConverter::ConvertToHtml(docx, std::nullopt);
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // copied from the parent. An empty page counts as a failure.
        _exit(page.size() > 0 ? 0 : 1);
      } catch (...) {
        // An exception must not leave this block, or the child would unwind into its copy of the
        // parent's code.
        _exit(1);
      }
    }
  } else {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to /dev/null, so the command's own messages do not mix with the
    // printed results.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number and may leave pid unspecified, so pid is set back to -1
    // for the check below.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Result result;
  if (pid < 0) return result;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
  // of all children so far. Death by a signal and a nonzero exit code both return the failed
  // result.
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kb = usage.ru_maxrss;
  return result;
}

// Time and peak come from the same run: with 2.0, 1.8 and 1.9 s the second run's pair is returned,
// even if another run had a lower peak. One failed run fails the whole side at once.
Result Best(const std::vector<std::string>& argv, const std::filesystem::path& docx) {
  Result best;
  for (int i = 0; i < 3; ++i) {
    Result r = Measure(argv, docx);
    if (r.seconds < 0) return r;
    if (best.seconds < 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

// A 1x1 PNG, so that both converters can read the picture they embed.
const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                              0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
                              0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
                              0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// A package as word processors write it: content types, the package's relationship to the main part and the main
// part's to its styles, numbering, notes and picture (the reference reads the parts through them).
void WriteDocx(const std::filesystem::path& path, std::size_t target_bytes) {
  orv::testing::ZipWriter zip(path);
  zip.Add({.Name = "[Content_Types].xml"},
          orv::testing::DocxPackageBuilder::ContentTypes(
              {"word/document.xml", "word/styles.xml", "word/numbering.xml", "word/footnotes.xml"},
              {{"png", "image/png"}}));
  const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  zip.Add({.Name = "_rels/.rels"},
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"" + relationships + "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  // w:sz counts half-points, so 24 means 12-point text. The body's headings refer to the style by
  // its id, Heading1.
  zip.Add({.Name = "word/styles.xml"},
          t::Part("styles",
                  "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                  "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                  "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/></w:rPr></w:style>"));
  zip.Add({.Name = "word/numbering.xml"},
          t::Part("numbering",
                  "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"hebrew1\"/></w:lvl>"
                  "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"));
  std::string notes;
  // The ids run from 1 to 1000, and the references in the body must stay inside that range.
  for (int i = 1; i <= 1000; ++i)
    notes += "<w:footnote w:id=\"" + std::to_string(i) + "\"><w:p><w:r><w:t>הערה " + std::to_string(i) +
             "</w:t></w:r></w:p></w:footnote>";
  zip.Add({.Name = "word/footnotes.xml"}, t::Part("footnotes", notes));
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : {std::tuple{"i1", "image", "media/image1.png"}, {"r1", "styles", "styles.xml"},
                                         {"r2", "numbering", "numbering.xml"}, {"r3", "footnotes", "footnotes.xml"}})
    rels += std::string("<Relationship Id=\"") + id + "\" Type=\"" + relationships + type + "\" Target=\"" + target +
            "\"/>";
  zip.Add({.Name = "word/_rels/document.xml.rels"}, rels + "</Relationships>");
  // The length is passed explicitly because the picture holds zero bytes, at which a plain C
  // string would end.
  zip.Add({.Name = "word/media/image1.png"}, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  zip.Begin({.Name = "word/document.xml"});
  // An empty document is cut before its closing body tag, which keeps the root element and leaves
  // the body open for the blocks. The closing tags are written after the loop.
  std::string head = t::Document("");
  head.resize(head.find("</w:body>"));
  zip.Write(head);
  std::size_t written = head.size();
  // The size counted is uncompressed XML, and the loop may pass the target by part of one block.
  // Each group of 50 blocks holds one heading, one table and 48 paragraphs.
  for (int i = 0; written < target_bytes; ++i) {
    std::string block;
    if (i % 50 == 0) {
      block = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>פרק " + std::to_string(i / 50) +
              "</w:t></w:r></w:p>";
    } else if (i % 50 == 25) {
      block = "<w:tbl><w:tblPr><w:bidiVisual/></w:tblPr>";
      for (int r = 0; r < 3; ++r) {
        block += "<w:tr>";
        for (int c = 0; c < 3; ++c)
          block += "<w:tc><w:p><w:r><w:t>תא " + std::to_string(r * 3 + c) + "</w:t></w:r></w:p></w:tc>";
        block += "</w:tr>";
      }
      block += "</w:tbl>";
    } else {
      block = "<w:p>";
      if (i % 7 == 0) block += "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>";
      block += "<w:r><w:t xml:space=\"preserve\">בראשית ברא אלהים את השמים ואת הארץ. </w:t></w:r>"
               "<w:r><w:rPr><w:b/><w:color w:val=\"884400\"/></w:rPr><w:t>והארץ היתה תהו ובהו</w:t></w:r>";
      // The remainder wraps the note ids: block 11 refers to note 12 and block 1001 to note 2.
      if (i % 11 == 0) block += "<w:r><w:footnoteReference w:id=\"" + std::to_string(i % 1000 + 1) + "\"/></w:r>";
      // The first picture comes at block 997, since block 0 is a heading. 952500 EMU is 100 pixels
      // at 96 per inch.
      if (i % 997 == 0)
        block += "<w:r><w:drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/><a:graphic><a:graphicData>"
                 "<a:blip r:embed=\"i1\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
      block += "</w:p>";
    }
    zip.Write(block);
    written += block.size();
  }
  zip.Write("</w:body></w:document>");
  zip.End();
  zip.Finish();
}

}  // namespace

int main() {
  const char* mb_env = std::getenv("ORV_OOXML_BENCH_MB");
  // Text that is not a number gives 0, and the body then gets no blocks.
  const std::size_t mb = mb_env != nullptr ? std::strtoul(mb_env, nullptr, 10) : 50;
  // The process id in the name keeps runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("orv-ooxml-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto docx = dir / "bench.docx";
  WriteDocx(docx, mb << 20);
  Result ours = Best({}, docx);
  if (ours.seconds < 0) {
    std::printf("ours: conversion failed\n");
    return 1;
  }
  std::printf("ours OoxmlHtmlConverter: %.3f s, peak %ld KiB (%zu MB document.xml)\n", ours.seconds, ours.peak_kb, mb);
  // --self-contained: Debian's pandoc 2.17 has no --embed-resources (2.19 renamed it, keeping the old name).
  const std::filesystem::path out = dir / "pandoc.html";
  Result pandoc = Best({"pandoc", "-f", "docx", "-t", "html", "--standalone", "--self-contained", "--metadata",
                        "title=bench", "-o", out.string(), docx.string()},
                       docx);
  std::error_code ignored;
  // With an error code, file_size returns the largest value instead of throwing when the page is
  // missing.
  const auto written = std::filesystem::file_size(out, ignored);
  // The page must reach a twentieth of the document's size: for 50 MB that is 2,621,440 bytes.
  if (pandoc.seconds < 0) {
    std::printf("pandoc: not installed or failed (scripts/bench installs it), no ratio\n");
  } else if (written == static_cast<std::uintmax_t>(-1) || written < (mb << 20) / 20) {
    std::printf("pandoc: wrote no page of the document's size (%lld bytes), no ratio\n",
                static_cast<long long>(written == static_cast<std::uintmax_t>(-1) ? 0 : written));
  } else {
    std::printf("pandoc: %.3f s, peak %ld KiB\n", pandoc.seconds, pandoc.peak_kb);
    // The two ratios are turned opposite ways: a higher time ratio favours our converter, and so
    // does a lower memory ratio.
    std::printf("ratio time pandoc / ours = %.2f (goal: at least 5)\n", pandoc.seconds / ours.seconds);
    std::printf("ratio peak memory ours / pandoc = %.2f (goal: below 1)\n",
                static_cast<double>(ours.peak_kb) / static_cast<double>(pandoc.peak_kb));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
