// Reads the whole main text of a generated .doc (Hebrew and Latin paragraphs, 100 MB of text by default;
// ORV_DOC_BENCH_MB changes it) through ScanCharacters, and in the same run times `antiword -w 0` and `catdoc -w` on
// the same file, printing MB/s and both ratios. catdoc refuses fast-saved files, so it reads a copy whose only
// difference is the cleared fComplex bit. The text is one 16-bit piece, the form that antiword reads here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "testing/doc/doc_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_piece_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Best of three runs of a command whose output is discarded; negative when it fails.
double TimeCommand(const std::string& command) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    const double s = Seconds(start);
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  const long megabytes = std::getenv("ORV_DOC_BENCH_MB") ? std::atol(std::getenv("ORV_DOC_BENCH_MB")) : 100;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orv-doc-text-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "bench.doc", plain = dir / "bench-plain.doc";

  std::int64_t text_bytes = 0;
  {
    orv::testing::DocWriter w;
    w.piece_mode = orv::testing::DocWriter::PieceMode::AllUnicode;
    w.piece_chars = static_cast<std::size_t>(1) << 31;
    const std::u16string latin = u"Latin words of a plain paragraph, with names such as Avraham and Yitzchak in it.";
    const std::u16string hebrew =
        u"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA \u05D1\u05E8\u05D0 \u05D0\u05DC\u05D4\u05D9\u05DD \u05D0\u05EA "
        u"\u05D4\u05E9\u05DE\u05D9\u05DD \u05D5\u05D0\u05EA \u05D4\u05D0\u05E8\u05E5";
    while (static_cast<std::int64_t>(w.MainLength()) * 2 < megabytes * 1000000) {
      w.AddParagraph(latin);
      w.AddParagraph(hebrew);
    }
    text_bytes = static_cast<std::int64_t>(w.MainLength()) * 2;
    w.WriteFile(path);
    w.complex = false;
    w.WriteFile(plain);
  }
  const double mb = static_cast<double>(text_bytes) / 1e6;
  std::printf("doc_text_bench: %.1f MB of text in %s\n", mb, path.c_str());

  double ours = -1;
  std::int64_t marks = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    orv::viewer::WordDocumentFileStream file(path.string());
    orv::viewer::DocBinaryContainer container(file);
    orv::viewer::DocBinaryPieceTable pieces(container.WordDocumentStream(), container.TableStream(),
                                            container.Fib());
    marks = 0;
    pieces.ScanCharacters(0, container.Fib().CcpText(), [&](const char16_t* c, std::size_t n, std::int32_t) {
      for (std::size_t k = 0; k < n; ++k) marks += c[k] == u'\r';
    });
    const double s = Seconds(start);
    if (ours < 0 || s < ours) ours = s;
  }
  std::printf("ours ScanCharacters: %.3f s, %.1f MB/s (%lld paragraphs)\n", ours, mb / ours,
              static_cast<long long>(marks));

  const struct {
    const char* name;
    std::string command;
  } references[] = {{"antiword", "antiword -w 0 '" + path.string() + "'"},
                    {"catdoc", "catdoc -w '" + plain.string() + "'"}};
  for (const auto& r : references) {
    if (!Installed(r.name)) {
      std::printf("%s: not installed (scripts/bench installs it)\n", r.name);
      continue;
    }
    const double s = TimeCommand(r.command);
    if (s < 0) {
      std::printf("%s: failed on the file\n", r.name);
      continue;
    }
    std::printf("%s: %.3f s, %.1f MB/s\n", r.name, s, mb / s);
    std::printf("ratio ours / %s = %.2f\n", r.name, s / ours);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
