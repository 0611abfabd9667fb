// Parse throughput of the RTF reader over a generated RTF file of about 100 MB (ORV_RTF_BENCH_MB changes it):
// Hebrew runs as \'xx, \u text, tables, fields, notes and pictures, parsed once with a counting sink (no
// decoding, as the index pass does) and once with a decoding sink; in the same run `unrtf --text` converts the same
// file. Prints MB/s of each and the ratios to unrtf. Goals: counting at least 100 MB/s, decoding at least 50 MB/s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/rtf/rtf_test_writer.h"
#include "viewer/core/shared_read_file_stream.h"
#include "viewer/rtf/rtf_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orv;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The decode flag is what WantsText answers, and both text callbacks add to the same count, so one
// sink class serves both measurements. Nothing is stored and the other callbacks are empty, which
// leaves the parser's own work as nearly all of the time measured.
class CountingSink : public viewer::RtfSink {
 public:
  explicit CountingSink(bool decode) : decode_(decode) {}
  std::int64_t characters = 0;
  bool WantsText() const override { return decode_; }
  void Text(std::u16string_view text, const viewer::RtfGroupState&) override {
    characters += static_cast<std::int64_t>(text.size());
  }
  void TextLength(std::int32_t count, const viewer::RtfGroupState&) override { characters += count; }
  void ParagraphEnd(const viewer::RtfGroupState&, bool) override {}
  void CellEnd(const viewer::RtfGroupState&, bool) override {}
  void RowEnd(const viewer::RtfGroupState&, bool) override {}
  void Break(viewer::RtfWord, const viewer::RtfGroupState&) override {}
  void FootnoteEnd(bool) override {}
  void FootnoteMark(const viewer::RtfGroupState&) override {}
  void ShapeEnd(viewer::RtfShapePlacement&, const viewer::RtfGroupState&) override {}
  void GroupClosed(std::int32_t) override {}
  void FieldInstruction(const std::string&) override {}
  void FieldResultStart() override {}

 private:
  bool decode_;
};

// The shortest wall time of three runs, or -1 as soon as one run exits with anything but zero. The
// time takes in starting the shell and the program; the output goes to /dev/null so that no
// terminal or disk slows it.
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
  const long megabytes = std::getenv("ORV_RTF_BENCH_MB") ? std::atol(std::getenv("ORV_RTF_BENCH_MB")) : 100;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orv-rtf-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "bench.rtf";
  {
    testing::RtfTestWriter w;
    w.Header({{0, "David", 177}, {1, "Arial", 0}}, {{255, 0, 0}});
    w.StyleSheet(3);
    std::string body;
    // Closes at the end of this block, which flushes the last bytes before file_size and the
    // parser look at the file.
    std::ofstream out(path, std::ios::binary);
    std::int64_t written = 0;
    const std::u16string hebrew = u"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA \u05D1\u05E8\u05D0 \u05D0\u05DC\u05D4\u05D9\u05DD";
    bool first = true;
    // The size is checked between chunks only, so the file passes the target by at most the last
    // chunk and the closing brace.
    while (written < megabytes * 1000000) {
      testing::RtfTestWriter chunk;
      for (int i = 0; i < 50; ++i) {
        chunk.Raw("\\pard\\rtlpar\\rtlch\\f0 ").HebrewHex(hebrew).Raw(" ").HebrewHex(hebrew).Raw(" ");
        chunk.Unicode(hebrew).Raw("\\ltrch\\f1 Latin words of a plain paragraph.\\par\n");
      }
      chunk.TableRow({"cell one", "cell two", "cell three"});
      chunk.Field("HYPERLINK \"http://example.org\"", "a link").Footnote("A note text.").Raw("\\par\n");
      chunk.Picture().Raw("\\par\n");
      std::string text = chunk.Finish();
      text.pop_back();  // the chunk's closing brace
      if (first) {
        // The header loses its last character as the chunks do, so that nothing closes the
        // document before the single brace written after the loop.
        std::string header = w.Finish();
        header.pop_back();
        text = header + text;
        first = false;
      }
      out << text;
      written += static_cast<std::int64_t>(text.size());
    }
    out << "}";
  }
  const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  double rates[2] = {0, 0};
  for (int decode = 0; decode < 2; ++decode) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
      // Sink, tables, parser and stream are new for each pass, so no parser state carries over to
      // the next. They are built before the clock starts, and only Run is timed.
      CountingSink sink(decode != 0);
      viewer::RtfDocumentTables tables;
      viewer::RtfParser parser(sink, tables, true);
      viewer::SharedReadFileStream stream(path.string());
      const auto start = Clock::now();
      parser.Run(stream, 0, stream.Length());
      const double s = Seconds(start);
      if (best < 0 || s < best) best = s;
    }
    rates[decode] = mb / best;
    std::printf("%s: %.1f MB/s\n", decode ? "decoding" : "counting", rates[decode]);
  }
  // The single quotes keep a temporary path with spaces in it one argument for the shell.
  const double unrtf = TimeCommand("unrtf --text '" + path.string() + "'");
  if (unrtf > 0) {
    // All rates share one file size, so each ratio is really unrtf's time over ours: for 100 MB,
    // 0.5 s of counting is 200 MB/s, 4 s of unrtf is 25 MB/s, and the ratio is 8.
    const double rate = mb / unrtf;
    std::printf("unrtf --text: %.1f MB/s\n", rate);
    std::printf("ratio counting / unrtf = %.2f\nratio decoding / unrtf = %.2f\n", rates[0] / rate, rates[1] / rate);
  } else {
    std::printf("unrtf --text: not installed (scripts/bench installs it)\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
