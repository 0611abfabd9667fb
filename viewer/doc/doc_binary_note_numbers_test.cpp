// Note marks of a .doc by the document's note numbering (the DOP) and each section's own, and the lists in notes.
#include <gtest/gtest.h>

#include <fstream>

#include "testing/doc/doc_formatting_writer.h"
#include "testing/list_label_document.h"
#include "testing/doc/doc_writer.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/doc/doc_binary_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::Append;
using testing::DocBytes;
using testing::DocSprm;

// Footnotes from 3 in lower letters and endnotes from 4 in upper Roman, as the DOP says; the second section
// restarts its footnotes at 1 in footnote symbols, the third goes on from its count in the document's letters.
TEST(DocBinaryNoteNumbersTest, DocumentAndSectionNumbering) {
  testing::DocWriter writer;
  testing::DocFormattingWriter formatting;
  formatting.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  const auto paragraph_with_note = [&](std::u16string text, bool endnote = false) {
    formatting.AddParagraph(writer.MainLength(), 0, {});
    formatting.AddRun(writer.MainLength(), {});
    writer.AddText(text);
    formatting.AddRun(writer.MainLength(), DocSprm(0x0855, {1}));  // the mark is a special character
    if (endnote) {
      writer.AddEndnote(u"an endnote");
    } else {
      writer.AddFootnote(u"a footnote");
    }
    formatting.AddRun(writer.MainLength(), {});
    writer.AddParagraph(u"");
  };
  paragraph_with_note(u"one");
  paragraph_with_note(u"two");
  paragraph_with_note(u"end", true);
  const std::int32_t first_end = writer.MainLength();
  paragraph_with_note(u"three");
  paragraph_with_note(u"four");
  const std::int32_t second_end = writer.MainLength();
  paragraph_with_note(u"five");
  DocBytes second = DocSprm(0x303C, {1});
  Append(second, DocSprm(0x503F, {1, 0}));
  Append(second, DocSprm(0x5040, {9, 0}));
  formatting.sections = {{first_end, DocBytes{}}, {second_end, second}, {writer.MainLength(), DocBytes{}}};
  formatting.InstallInto(writer);
  std::vector<std::uint8_t> dop(0x38, 0);
  dop[2] = 3 << 2;                 // nFtn 3, continuous
  dop[0x34] = 4 << 2;              // nEdn 4
  dop[0x36] = (4 << 2) | (1 << 6);  // nfcFtnRef lower letters, nfcEdnRef upper Roman
  writer.table_extras[31] = dop;

  testing::TempDir dir;
  const std::string path = (dir / "notes.doc").string();
  writer.WriteFile(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "index").string();
  auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  document->BlockCount();
  std::vector<std::string> labels;
  for (const auto& note : document->RenderNotes(0, 7)) labels.push_back(note.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"c", "d", "IV", "*", "\xE2\x80\xA0", "c"}));
  // The marks in the text are the same.
  std::string html;
  for (const auto& block : document->RenderBlocks(0, document->BlockCount())) html += block.Html;
  EXPECT_NE(html.find(">c</sup>"), std::string::npos) << html;
  EXPECT_NE(html.find(">IV</sup>"), std::string::npos) << html;
}

// A note's numbered paragraphs carry their labels, counted within the note.
TEST(DocBinaryNoteNumbersTest, ListsInNotes) {
  testing::DocWriter writer;
  writer.piece_mode = testing::DocWriter::PieceMode::AllUnicode;
  testing::DocFormattingWriter formatting;
  formatting.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  testing::DocListLevel level;
  level.text = std::u16string(u"\0)", 2);
  level.placeholders = {1};
  formatting.lists = {{7, true, {level}}};
  formatting.overrides = {{7, {}}};
  formatting.AddParagraph(0, 0, {});
  formatting.AddRun(0, {});
  writer.AddText(u"body");
  formatting.AddRun(writer.MainLength(), DocSprm(0x0855, {1}));
  const std::u16string first = u"label [1)] in a note\r", second = u"label [2)] in a note\r";
  writer.AddFootnote(first + second + u"plain");
  formatting.AddRun(writer.MainLength(), {});
  writer.AddParagraph(u"");
  DocBytes numbered = DocSprm(0x260A, {0});
  Append(numbered, DocSprm(0x460B, {1, 0}));
  // The note's story: its mark, its text and a paragraph mark.
  const std::int32_t note = writer.MainLength();
  formatting.AddParagraph(note, 0, numbered);
  formatting.AddParagraph(note + 1 + static_cast<std::int32_t>(first.size()), 0, numbered);
  formatting.AddParagraph(note + 1 + static_cast<std::int32_t>(first.size() + second.size()), 0, {});
  formatting.InstallInto(writer);

  testing::TempDir dir;
  const std::string path = (dir / "lists.doc").string();
  writer.WriteFile(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "index").string();
  auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  document->BlockCount();
  const auto notes = document->RenderNotes(0, 1);
  ASSERT_EQ(notes.size(), 1u);
  std::size_t checked = 0;
  for (const auto& paragraph : testing::ListLabelDocument::ReadParagraphs(notes[0].Html)) {
    const std::optional<std::string> stated = testing::ListLabelDocument::StatedLabel(paragraph.Text);
    if (!stated) continue;
    ++checked;
    EXPECT_EQ(paragraph.Label.value_or(""), *stated) << notes[0].Html;
  }
  EXPECT_EQ(checked, 2u);
}

}  // namespace
}  // namespace orv::viewer
