// Resolves the paragraph and run formatting at every paragraph start of a generated .doc (100 MB of text by
// default; ORV_DOC_BENCH_MB changes it) with styles, lists and direct formatting on most runs, labelling the list
// paragraphs through the list counter, and in the same run times `antiword -w 0` on the same file, which also walks
// the bin tables, styles and lists. Prints paragraphs per second and the ratio of whole-file times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "testing/doc/doc_formatting_writer.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_formatting.h"
#include "viewer/doc/doc_binary_list_counter.h"
#include "viewer/doc/doc_binary_piece_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::testing::DocBytes;
using orv::testing::DocSprm;
using orv::testing::Le16;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// `command -v` is a shell built-in that exits with 0 only when the name resolves, so this works
// through the shell std::system starts and never runs the program itself.
bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Best wall time of three runs, shell start included. One non-zero exit gives -1 at once, even
// after good runs, so callers must test for a negative result before dividing by it.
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

void Write(const std::filesystem::path& path, long megabytes) {
  orv::testing::DocWriter w;
  // The cast comes before the shift because 1 << 31 does not fit a 32-bit int. The result lies
  // above every std::int32_t character position.
  w.piece_chars = static_cast<std::size_t>(1) << 31;
  orv::testing::DocFormattingWriter f;
  f.fonts = {u"Times New Roman", u"David", u"Arial"};
  orv::testing::DocStyle normal;
  normal.sti = 0;
  normal.character_sprms = DocSprm(0x4A43, Le16(24));
  orv::testing::DocStyle heading;
  heading.sti = 1;
  heading.base = 0;
  heading.paragraph_sprms = DocSprm(0x2640, {0});
  heading.character_sprms = DocSprm(0x0835, {1});
  orv::testing::DocStyle quote;
  quote.base = 0;
  quote.paragraph_sprms = DocSprm(0x845E, Le16(720));
  quote.character_sprms = DocSprm(0x4A4F, Le16(1));
  // The order matters: the loop below passes n % 3, so 0 to 2, as each paragraph's style, and the
  // two derived styles name base 0.
  f.styles = {normal, heading, quote};
  orv::testing::DocList list{17, false, {}};
  for (int k = 0; k < 9; ++k) {
    orv::testing::DocListLevel level;
    level.nfc = k % 2 ? 4 : 0;
    level.placeholders = {1};
    // The first character is the code unit k itself, not a digit: level 2 holds U+0002 and then a
    // dot.
    level.text = {static_cast<char16_t>(k), u'.'};
    list.levels.push_back(level);
  }
  f.lists = {list};
  // 17 repeats the id given to the list above; the two must change together.
  f.overrides = {{17, {}}};
  const std::u16string text = u"Words of a paragraph with direct formatting on most of its runs, and more words.";
  std::int64_t n = 0;
  while (static_cast<std::int64_t>(w.MainLength()) < megabytes * 1000000) {
    // Taken before AddParagraph makes the text longer, so the formatting positions below point at
    // the paragraph about to be added.
    const std::int32_t start = w.MainLength();
    DocBytes sprms;
    // Every third paragraph is a list paragraph, always with style 0. As 3 and 4 share no factor,
    // n % 4 takes all four values: n = 0, 3, 6, 9 gives 0, 3, 2, 1.
    if (n % 3 == 0) {
      sprms = DocSprm(0x460B, Le16(1));
      orv::testing::Append(sprms, DocSprm(0x260A, {static_cast<std::uint8_t>(n % 4)}));
    } else {
      sprms = DocSprm(0xA413, Le16(120));
    }
    f.AddParagraph(start, static_cast<std::uint16_t>(n % 3), sprms);
    // The text has 80 characters, so the offsets 0, 20 and 50 fall inside it; a shorter text would
    // push run starts into the next paragraph.
    f.AddRun(start, DocSprm(0x0836, {1}));
    f.AddRun(start + 20, DocSprm(0x0835, {0x81}));
    f.AddRun(start + 50, {});
    w.AddParagraph(text);
    ++n;
  }
  f.InstallInto(w);
  w.WriteFile(path);
}

}  // namespace

int main() {
  const long megabytes = std::getenv("ORV_DOC_BENCH_MB") ? std::atol(std::getenv("ORV_DOC_BENCH_MB")) : 100;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orv-doc-formatting-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "bench.doc";
  Write(path, megabytes);
  std::printf("doc_formatting_bench: %ld MB of text in %s\n", megabytes, path.c_str());

  double ours = -1;
  std::int64_t paragraphs = 0, labels = 0;
  for (int i = 0; i < 3; ++i) {
    // The clock covers opening the file and building every table as well as the scan, since
    // antiword also starts from the bare path.
    const auto start = Clock::now();
    orv::viewer::WordDocumentFileStream file(path.string());
    orv::viewer::DocBinaryContainer container(file);
    const auto& fib = container.Fib();
    orv::viewer::DocBinaryPieceTable pieces(container.WordDocumentStream(), container.TableStream(), fib);
    orv::viewer::DocBinaryFormatting formatting(container, pieces, nullptr);
    orv::viewer::DocBinaryListCounter counter(
        orv::viewer::DocBinaryListDefinitions::Read(container.TableStream(), fib.PlfLst(), fib.PlfLfo()));
    // Reset in each pass, so the printed counts are those of one pass and not the sum of three.
    paragraphs = labels = 0;
    // Kept outside the callback so that a paragraph start survives from one chunk of characters to
    // the next.
    std::int32_t next_start = 0;
    std::size_t css = 0;
    pieces.ScanCharacters(0, fib.CcpText(), [&](const char16_t* c, std::size_t count, std::int32_t first) {
      for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t cp = first + static_cast<std::int32_t>(k);
        // Tested before the paragraph mark below: in an empty paragraph the mark is itself the
        // start, and moving next_start first would skip it.
        if (cp == next_start) {
          const auto paragraph = formatting.ParagraphAt(cp);
          const auto run = formatting.RunAt(cp, paragraph);
          css += run.ToCss(&paragraph.MarkFormatting, 0).size();
          // Called for every paragraph in document order, because the counter carries its state
          // forward; only those that get a label are counted.
          labels += counter.Next(paragraph.NumberingId, paragraph.NumberingLevel).has_value();
          ++paragraphs;
        }
        if (c[k] == u'\r') next_start = cp + 1;
      }
    });
    const double s = Seconds(start);
    if (ours < 0 || s < ours) ours = s;
    if (css == 0) std::printf("(no CSS)\n");
  }
  std::printf("ours: %.3f s, %.0f paragraphs/s (%lld paragraphs, %lld labels)\n", ours,
              static_cast<double>(paragraphs) / ours, static_cast<long long>(paragraphs),
              static_cast<long long>(labels));
  if (!Installed("antiword")) {
    // s stays in scope in the final else, which is reached only with a valid time.
    std::printf("antiword: not installed (scripts/bench installs it)\n");
  } else if (const double s = TimeCommand("antiword -w 0 '" + path.string() + "'"); s < 0) {
    std::printf("antiword: failed on the file\n");
  } else {
    std::printf("antiword: %.3f s\nratio ours / antiword = %.2f (goal: at most 2)\n", s, ours / s);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
