// The office suite's own .doc files (testing/doc/fixtures, made by scripts/make-doc-fixtures): every story reads,
// and the main text equals the suite's text export of the same source; where antiword is installed, also its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/doc/doc_binary_bookmarks.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_formatting.h"
#include "viewer/doc/doc_binary_list_counter.h"
#include "viewer/doc/doc_binary_note_references.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/doc/doc_golden_render.h"

namespace orv::viewer {
namespace {

// Checks the readers against documents that another program wrote. The first test rebuilds each
// main text with its list labels and note numbers, and compares it with the .txt file beside the
// .doc after both have passed through Normalize; it then checks the note and text-box stories. The
// other two tests run the doc-dump program in its structure and render modes and look for expected
// fragments in what it prints.
const std::filesystem::path kFixtures = std::filesystem::path(ORV_SOURCE_DIR) / "testing/doc/fixtures";

// A file that cannot be opened gives an empty string, so a missing .txt shows up as a text
// mismatch.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// White space runs become one space; the byte-order mark and the object and field marks go.
std::u16string Normalize(std::u16string_view text) {
  std::u16string out;
  bool space = false;
  for (char16_t c : text) {
    // Skipped without touching the pending space, so a mark between two blanks still leaves a
    // single space.
    if (c == 0xFEFF || c == 0x0001 || c == 0x0008 || (c >= 0x13 && c <= 0x15)) continue;
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C || c == 0x07 || c == 0xA0) {
      // The space is only noted here and written before the next kept character, which drops white
      // space at both ends: " a \r b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(u' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Takes the largest value that still fits, with 9 and 4 as entries of their own: 14 gives "x",
// then "iv". Zero gives an empty string.
std::u16string Roman(int n) {
  static const std::pair<int, const char16_t*> digits[] = {{10, u"x"}, {9, u"ix"}, {5, u"v"}, {4, u"iv"}, {1, u"i"}};
  std::u16string out;
  for (const auto& [v, s] : digits) {
    for (; n >= v; n -= v) out += s;
  }
  return out;
}

std::string Utf8(const std::u16string& s) { return base::Utf16ToUtf8(s); }

TEST(DocFixturesTest, MainTextsEqualTheSuitesTextExport) {
  int fixtures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".doc") continue;
    ++fixtures;
    SCOPED_TRACE(entry.path().filename().string());
    WordDocumentFileStream file(entry.path().string());
    DocBinaryContainer c(file);
    DocBinaryPieceTable pieces(c.WordDocumentStream(), c.TableStream(), c.Fib());
    DocBinaryNoteReferences notes(c.TableStream(), c.Fib());
    std::u16string main = pieces.ReadText(0, c.Fib().CcpText());
    // The loop below uses an index into this text as a cp, which holds only with one UTF-16 unit
    // for each cp.
    ASSERT_EQ(static_cast<std::int32_t>(main.size()), c.Fib().CcpText());

    // Automatic note marks as the suite numbers them: footnotes in decimal, endnotes in lower-case Roman; list
    // labels before their paragraphs, as the suite's export writes them.
    const auto data = c.CompoundFile().OpenRootStream("Data");
    // The formatting gets a bare pointer, so data has to stay alive in this scope as the owner of
    // the stream.
    DocBinaryFormatting formatting(c, pieces, data.get());
    DocBinaryListCounter counter(DocBinaryListDefinitions::Read(c.TableStream(), c.Fib().PlfLst(), c.Fib().PlfLfo()));
    std::u16string numbered;
    for (std::size_t i = 0; i < main.size(); ++i) {
      // A paragraph starts at 0 or right after a paragraph mark. The counter moves on with its
      // calls, so each paragraph must be passed once and in order for the labels to come out
      // right.
      if (i == 0 || main[i - 1] == u'\r') {
        const WordParagraphFormatting paragraph = formatting.ParagraphAt(static_cast<std::int32_t>(i));
        if (auto label = counter.Next(paragraph.NumberingId, paragraph.NumberingLevel)) {
          numbered += base::Utf8ToUtf16(*label) + u" ";
        }
      }
      const auto* ref = notes.At(static_cast<std::int32_t>(i));
      // Only a 0x0002 with a reference at the same cp and a number above zero is replaced; other
      // characters are kept as they are.
      if (main[i] == 0x0002 && ref && ref->Number > 0) {
        numbered += ref->Kind == WordDocumentNoteKind::Footnote ? base::Utf8ToUtf16(std::to_string(ref->Number))
                                                                : Roman(ref->Number);
      } else {
        numbered.push_back(main[i]);
      }
    }
    std::filesystem::path txt = entry.path();
    txt.replace_extension(".txt");
    EXPECT_EQ(Utf8(Normalize(numbered)), Utf8(Normalize(base::Utf8ToUtf16(Slurp(txt)))));

    // Every note's text starts with its mark and ends with a paragraph mark, inside its story.
    for (const auto& n : notes.References()) {
      const std::u16string t = pieces.ReadText(static_cast<std::int32_t>(n.TextStartCp),
                                               static_cast<std::int32_t>(n.TextEndCp));
      // Stops the test before front() and back() could touch an empty string; two characters are
      // the mark and the closing paragraph mark.
      ASSERT_GE(t.size(), 2u);
      EXPECT_EQ(t.front(), u'\u0002');
      EXPECT_EQ(t.back(), u'\r');
      EXPECT_GE(n.TextStartCp, c.Fib().CcpText());
    }
    DocBinaryTextBoxStories boxes(c.TableStream(), c.Fib(), false);
    // Asks for the first box of stories 1 and 2, as 0x10000 and 0x20000. A fixture with text-box
    // text must therefore have both, and one without it skips the loop.
    for (std::uint32_t story = 1; story <= 2 && c.Fib().CcpTxbx() > 0; ++story) {
      const auto r = boxes.RangeOf(story << 16);
      ASSERT_TRUE(r.Found);
      EXPECT_FALSE(Normalize(pieces.ReadText(static_cast<std::int32_t>(r.Start), static_cast<std::int32_t>(r.End)))
                       .empty());
    }

    int status = -1;
    // Without antiword the first command fails and the status is not zero, so the comparison is
    // skipped instead of failing.
    const std::string antiword = RunCommand("command -v antiword >/dev/null 2>&1 && antiword -w 0 '" +
                                         entry.path().string() + "' 2>/dev/null",
                                     &status);
    if (status == 0 && !antiword.empty()) {
      // antiword shows note marks as "[?]" and prints the notes after the main text.
      std::u16string marks_dropped;
      for (char16_t ch : main) {
        if (ch != 0x0002) marks_dropped.push_back(ch);
      }
      std::u16string theirs = base::Utf8ToUtf16(antiword);
      for (std::size_t at; (at = theirs.find(u"[?]")) != std::u16string::npos;) theirs.erase(at, 3);
      const std::u16string ours = Normalize(marks_dropped);
      // Cut to the length of our text, so that the notes antiword prints afterwards do not count.
      EXPECT_EQ(Utf8(Normalize(theirs).substr(0, ours.size())), Utf8(ours));
    }
  }
  // Without this, a folder with no .doc files in it would pass.
  EXPECT_GE(fixtures, 2);
}

TEST(DocFixturesTest, DocDumpPrintsEveryStory) {
  struct Row {
    const char* file;
    std::vector<std::string> wanted;
  };
  // These positions belong to the exact text of the fixtures. The stories join end to end at 246
  // and 308, so a longer main text would move every range after it.
  const Row rows[] = {
      {"notes-and-bookmarks.doc",
       {"== main text [0, 246)", "== footnotes [246, 308)", "== endnotes [308, 329)", "intro [31, 44)",
        "footnote 2 at 143, text [270, 307)", "endnote 1 at 159", "\u05D4\u05E2\u05E8\u05D4 \u05E8\u05D0\u05E9\u05D5\u05E0\u05D4"}},
      {"text-boxes.doc", {"== text boxes [123, 172)", "story 1 [123, 150)", "Text inside the first box."}},
  };
  for (const Row& r : rows) {
    int status = -1;
    const std::string out = RunCommand(std::string(ORV_DOC_DUMP_PATH) + " structure '" + (kFixtures / r.file).string() + "'",
                                &status);
    // A plain expectation, so the missing fragments are still reported when the program fails.
    EXPECT_EQ(status, 0) << r.file;
    for (const std::string& w : r.wanted) EXPECT_NE(out.find(w), std::string::npos) << r.file << ": " << w;
  }
}

// The office suite's documents render paragraph by paragraph through doc-dump render, with their list labels,
// note references and bookmark anchors.
TEST(DocFixturesTest, RenderedByCpRange) {
  struct Row {
    const char* file;
    std::vector<std::string> wanted;
  };
  const Row rows[] = {
      {"lists.doc", {"<span class=\"list-marker\">1.</span>One</p>", "<span class=\"list-marker\">b)</span>One b"}},
      {"notes-and-bookmarks.doc",
       {"<span class=\"bookmark\" id=\"bookmark-intro\"></span>",
        "<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>",
        "<p dir=\"rtl\""}},
      {"text-boxes.doc", {"Paragraph before the boxes.</p>"}},
  };
  for (const Row& r : rows) {
    int status = -1;
    // The range reaches far past the 246 characters of main text in the notes fixture. The quotes
    // keep a path with spaces as one argument.
    const std::string out = RunCommand(
        std::string(ORV_DOC_DUMP_PATH) + " render '" + (kFixtures / r.file).string() + "' 0 100000", &status);
    EXPECT_EQ(status, 0) << r.file;
    for (const std::string& w : r.wanted) EXPECT_NE(out.find(w), std::string::npos) << r.file << ": " << w;
  }
}

}  // namespace
}  // namespace orv::viewer
