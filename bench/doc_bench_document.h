#pragma once
// The generated .doc of the .doc benchmarks: one 16-bit piece of Hebrew and Latin paragraphs with direct run
// formatting (bold, right-to-left runs), a heading every 1,000 paragraphs, a list paragraph every 13th, a table row
// of two cells every 17th, a footnote every 29th, a SEQ field every 31st and an inline picture every 211th, until the
// text holds the given number of bytes. With long_instruction, the document is instead one field whose instruction
// spans that many paragraphs, followed by as many plain ones. A plain_path also gets the same file without fComplex.
// Also the timing helpers both .doc benchmarks share, LibreOffice's conversion among them.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/doc/doc_structures.h"
#include "testing/doc/doc_writer.h"

namespace orv::bench {

struct DocBenchDocument {
  std::int64_t TextBytes = 0;
  std::int64_t Paragraphs = 0;
};

inline DocBenchDocument WriteDocBenchDocument(const std::filesystem::path& path, std::int64_t bytes,
                                              std::int32_t long_instruction = 0,
                                              const std::filesystem::path& plain_path = {}) {
  using testing::DocBytes;
  using testing::DocSprm;
  using testing::Le16;
  testing::DocWriter w;
  w.piece_mode = testing::DocWriter::PieceMode::AllUnicode;
  w.piece_chars = static_cast<std::size_t>(1) << 31;
  testing::DocFormattingWriter f;
  f.runs_per_page = 100;
  f.fonts = {u"Times New Roman", u"David", u"Arial"};
  testing::DocStyle normal{0x0000, true, -1, u"Normal", {}, DocSprm(0x4A43, Le16(24))};
  testing::DocStyle heading{0x0001, true, 0, u"heading 1", DocSprm(0x2640, {0}), DocSprm(0x0835, {1})};
  f.styles = {normal, heading};
  testing::DocList list{17, false, {}};
  for (int k = 0; k < 9; ++k) {
    testing::DocListLevel level;
    level.nfc = k % 2 ? 4 : 0;
    level.placeholders = {1};
    level.text = {static_cast<char16_t>(k), u'.'};
    list.levels.push_back(level);
  }
  f.lists = {list};
  f.overrides = {{17, {}}};

  static const std::u16string kHebrew[] = {u"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", u"\u05D1\u05E8\u05D0",
                                           u"\u05D0\u05DC\u05D4\u05D9\u05DD", u"\u05D0\u05EA",
                                           u"\u05D4\u05E9\u05DE\u05D9\u05DD", u"\u05D5\u05D0\u05EA",
                                           u"\u05D4\u05D0\u05E8\u05E5"};
  static const std::u16string kLatin[] = {u"words", u"of", u"a", u"plain", u"paragraph", u"with", u"names",
                                          u"Avraham", u"Yitzchak"};
  const DocBytes bidi = DocSprm(0x085A, {1});
  const DocBytes bold = DocSprm(0x0835, {1});
  DocBytes in_table = DocSprm(0x2416, {1});
  DocBytes row_end = in_table;
  testing::Append(row_end, DocSprm(0x2417, {1}));
  testing::Append(row_end, DocSprm(0xD608, {8, 0, 2, 0x94, 0xFF, 0x40, 0x0B, 0xD4, 0x17}));
  DocBytes numbered = DocSprm(0x460B, Le16(1));
  testing::Append(numbered, DocSprm(0x260A, {0}));
  DocBytes picture = DocSprm(0x0855, {1});
  testing::Append(picture, DocSprm(0x6A03, {0, 0, 0, 0}));
  const DocBytes special = DocSprm(0x0855, {1});

  std::uint32_t seed = 12345;
  auto words = [&](std::u16string& out, int count, bool hebrew) {
    for (int k = 0; k < count; ++k) {
      seed = seed * 1103515245 + 12345;
      const std::uint32_t r = seed >> 16;
      out += hebrew ? kHebrew[r % std::size(kHebrew)] : kLatin[r % std::size(kLatin)];
      out += u' ';
    }
  };
  DocBenchDocument result;
  if (long_instruction > 0) {
    f.AddParagraph(0, 0);
    f.AddRun(0, {});
    w.AddText(u"\x13 HYPERLINK \"https://example.org/\" ");
    for (std::int32_t i = 0; i < long_instruction; ++i) {
      std::u16string p;
      words(p, 30, i % 2 == 0);
      w.AddText(p + u"\r");
      f.AddParagraph(w.MainLength(), 0);
    }
    w.AddText(u"\x14link\x15\r");
    for (std::int32_t i = 0; i < long_instruction; ++i) {
      f.AddParagraph(w.MainLength(), 0);
      std::u16string p;
      words(p, 30, i % 2 == 0);
      w.AddText(p + u"\r");
    }
    result.Paragraphs = 2 * static_cast<std::int64_t>(long_instruction) + 1;
  } else {
    for (std::int64_t i = 0; static_cast<std::int64_t>(w.MainLength()) * 2 < bytes; ++i) {
      const std::int32_t start = w.MainLength();
      ++result.Paragraphs;
      if (i % 1000 == 0) {
        f.AddParagraph(start, 1);
        f.AddRun(start, {});
        w.AddText(u"Part " + std::u16string(1, static_cast<char16_t>(u'A' + (i / 1000) % 26)) + u"\r");
        continue;
      }
      if (i % 17 == 0) {
        f.AddParagraph(start, 0, in_table);
        f.AddRun(start, bidi);
        std::u16string cell;
        words(cell, 6, true);
        w.AddText(cell + u"\x07");
        f.AddParagraph(w.MainLength(), 0, in_table);
        cell.clear();
        words(cell, 6, false);
        f.AddRun(w.MainLength(), {});
        w.AddText(cell + u"\x07");
        f.AddParagraph(w.MainLength(), 0, row_end);
        w.AddText(u"\x07");
        continue;
      }
      f.AddParagraph(start, 0, i % 13 == 0 ? numbered : DocBytes{});
      std::u16string latin, hebrew;
      words(latin, 12, false);
      words(hebrew, 28, true);
      f.AddRun(start, bold);
      w.AddText(latin.substr(0, 20));
      f.AddRun(w.MainLength(), {});
      w.AddText(latin.substr(20));
      f.AddRun(w.MainLength(), bidi);
      w.AddText(hebrew);
      f.AddRun(w.MainLength(), {});
      if (i % 29 == 0) {
        const std::int32_t note = w.MainLength();
        w.AddFootnote(u"\u05D4\u05E2\u05E8\u05D4 note\r");
        f.AddRun(note, special);
        f.AddRun(note + 1, {});
      }
      if (i % 31 == 0) w.AddText(u"\x13 SEQ p \x14" u"1\x15 ");
      if (i % 211 == 0) {
        const std::int32_t at = w.MainLength();
        w.AddText(u"\x01");
        f.AddRun(at, picture);
        f.AddRun(at + 1, {});
      }
      w.AddText(u"\r");
    }
  }
  static const testing::DocBytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                                         0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                         0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
                                         0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
                                         0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00,
                                         0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  w.extra_streams["Data"] = testing::BuildInlinePicture({}, 0x6E0, kPng);
  if (auto plc = testing::BuildFieldPlcOfMarks(w.MainText(), w.MainLength()); !plc.empty()) {
    w.table_extras[testing::kFibPlcfFldMom] = std::move(plc);
  }
  f.InstallInto(w);
  w.WriteFile(path);
  if (!plain_path.empty()) {
    w.complex = false;
    w.WriteFile(plain_path);
  }
  result.TextBytes = static_cast<std::int64_t>(w.MainLength()) * 2;
  return result;
}

using DocBenchClock = std::chrono::steady_clock;

inline double DocBenchSeconds(DocBenchClock::time_point since) {
  return std::chrono::duration<double>(DocBenchClock::now() - since).count();
}

inline bool DocBenchInstalled(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds of one run of a command whose standard output goes to a scratch file; 600 when the cap stopped it,
// negative when it failed or wrote nothing (a reference that produced no output has not done the work).
inline double DocBenchTimeOnce(const std::string& command) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("orv-doc-bench-output-" + std::to_string(::getpid()));
  const auto start = DocBenchClock::now();
  const int rc = std::system((command + " >'" + out.string() + "' 2>/dev/null").c_str());
  const double s = DocBenchSeconds(start);
  std::error_code ignored;
  const auto written = std::filesystem::file_size(out, ignored);
  std::filesystem::remove(out, ignored);
  if (rc != 0 && (WEXITSTATUS(rc) == 124 || WEXITSTATUS(rc) == 137)) return 600;
  return rc == 0 && written != static_cast<std::uintmax_t>(-1) && written > 0 ? s : -1;
}

// LibreOffice converting file to HTML in a fresh profile under dir, after one warm-up on a small generated file,
// capped at 10 minutes: its seconds (600 when capped, negative when it failed, or not installed: a line says so).
inline double DocBenchSofficeHtml(const std::filesystem::path& dir, const std::filesystem::path& file) {
  if (!DocBenchInstalled("soffice")) {
    std::printf("  soffice: not installed (scripts/bench installs libreoffice-writer-nogui)\n");
    return -1;
  }
  const std::filesystem::path profile = dir / "lo-profile";
  const std::filesystem::path small = dir / "warm-up.doc";
  WriteDocBenchDocument(small, 20000);
  auto convert = [&](const std::filesystem::path& input, const std::filesystem::path& out) {
    return DocBenchTimeOnce("timeout -k 10 600 soffice -env:UserInstallation=file://" + profile.string() +
                            " --headless --convert-to html --outdir '" + out.string() + "' '" + input.string() + "'");
  };
  convert(small, dir / "lo-warm-up");
  double s = convert(file, dir / "lo");
  // It says nothing when it cannot convert a file: the HTML it wrote is what shows it did the work.
  std::uintmax_t html = 0;
  std::error_code ignored;
  if (std::filesystem::exists(dir / "lo"))
    for (const auto& entry : std::filesystem::directory_iterator(dir / "lo"))
      if (entry.path().extension() == ".html") html += entry.file_size(ignored);
  std::filesystem::remove_all(dir / "lo");
  if (s >= 0 && s < 600 && html == 0) {
    std::printf("  soffice: wrote no HTML for the file\n");
    s = -1;
  } else if (s < 0) {
    std::printf("  soffice: failed on the file\n");
  }
  return s;
}

}  // namespace orv::bench
