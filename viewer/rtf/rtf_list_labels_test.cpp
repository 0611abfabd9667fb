// The RTF twin of the generated document whose numbered paragraphs state the labels they should carry, and the
// list texts and level texts of other writers' RTF.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/list_label_document.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/rtf/rtf_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::ListLabelDocument;

class RtfListLabelsTest : public ::testing::Test {
 protected:
  // Every paragraph of the document as rendered, in order, in memory and from an index file.
  std::vector<std::vector<ListLabelDocument::RenderedParagraph>> Render(const std::string& rtf) {
    const std::string path = (dir_ / ("doc" + std::to_string(++files_) + ".rtf")).string();
    std::ofstream(path, std::ios::binary) << rtf;
    std::vector<std::vector<ListLabelDocument::RenderedParagraph>> out;
    for (const auto mode : {std::optional<WordIndexMode>(), std::optional<WordIndexMode>(WordIndexMode::Sidecar)}) {
      WordIndexPolicy policy;
      policy.IndexFolder = (dir_ / ("index" + std::to_string(files_) + (mode ? "s" : "m"))).string();
      policy.ForcedMode = mode;
      auto document = RtfWindowedDocument::Open(path, &policy, nullptr, {});
      auto& paragraphs = out.emplace_back();
      for (const auto& block : document->RenderBlocks(0, document->BlockCount())) {
        for (auto& paragraph : ListLabelDocument::ReadParagraphs(block.Html)) paragraphs.push_back(std::move(paragraph));
      }
    }
    return out;
  }

  testing::TempDir dir_;
  int files_ = 0;
};

TEST_F(RtfListLabelsTest, EveryParagraphShowsTheLabelItStates) {
  const ListLabelDocument document = ListLabelDocument::Standard();
  for (const auto& paragraphs : Render(document.Rtf())) {
    ASSERT_EQ(paragraphs.size(), document.Paragraphs.size());
    int checked = 0;
    for (const auto& paragraph : paragraphs) {
      const std::optional<std::string> stated = ListLabelDocument::StatedLabel(paragraph.Text);
      if (!stated) continue;
      ++checked;
      EXPECT_EQ(paragraph.Label.value_or(""), *stated) << paragraph.Text;
    }
    EXPECT_GT(checked, 60);
  }
}

// A bullet level's text that holds a level's place is drawn as a bullet; a list text of spaces and a tab, as
// another word processor writes before every numbered paragraph, gives way to the list's own label.
TEST_F(RtfListLabelsTest, BulletPlacesAndBlankListTexts) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n{\\*\\listtable"
      "{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext\\'02\\'05.;}{\\levelnumbers;}}"
      "\\listid1}"
      "{\\list\\listtemplateid2{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'0aChapter \\'00.;}"
      "{\\levelnumbers\\'09;}}\\listid2}}\n"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
      "{\\listoverride\\listid2\\listoverridecount0\\ls2}}\n"
      "\\pard\\ls1\\ilvl0 label [\\u8226?] a bullet\\par\n"
      "\\pard\\ls2\\ilvl0{\\listtext   \\tab}label [Chapter 1.] a blank list text\\par\n"
      "\\pard\\ls2\\ilvl0{\\listtext \\tab}label [Chapter 2.] a blank list text\\par\n"
      "\\pard\\ls2\\ilvl0{\\listtext Chapter 9.\\tab}label [Chapter 9.] the list text as written\\par\n}";
  for (const auto& paragraphs : Render(rtf)) {
    ASSERT_EQ(paragraphs.size(), 4u);
    for (const auto& paragraph : paragraphs) {
      EXPECT_EQ(paragraph.Label.value_or(""), ListLabelDocument::StatedLabel(paragraph.Text).value_or("?"))
          << paragraph.Text;
    }
  }
}

// A note's list paragraphs without list texts are numbered, counted within the note.
TEST_F(RtfListLabelsTest, ListsInNotes) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n{\\*\\listtable"
      "{\\list\\listtemplateid2{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext\\'02\\'00);}"
      "{\\levelnumbers\\'01;}}\\listid2}}\n"
      "{\\*\\listoverridetable{\\listoverride\\listid2\\listoverridecount0\\ls1}}\n"
      "\\pard body{\\super\\chftn{\\footnote\\pard\\plain{\\super\\chftn} note\\par"
      "\\pard\\ls1\\ilvl0 label [a)] in a note\\par\\pard\\ls1\\ilvl0 label [b)] in a note}}\\par\n}";
  const std::string path = (dir_ / "notes.rtf").string();
  std::ofstream(path, std::ios::binary) << rtf;
  WordIndexPolicy policy;
  policy.IndexFolder = (dir_ / "notes-index").string();
  auto document = RtfWindowedDocument::Open(path, &policy, nullptr, {});
  document->BlockCount();
  const auto notes = document->RenderNotes(0, 1);
  ASSERT_EQ(notes.size(), 1u);
  std::size_t checked = 0;
  for (const auto& paragraph : ListLabelDocument::ReadParagraphs(notes[0].Html)) {
    const std::optional<std::string> stated = ListLabelDocument::StatedLabel(paragraph.Text);
    if (!stated) continue;
    ++checked;
    EXPECT_EQ(paragraph.Label.value_or(""), *stated) << notes[0].Html;
  }
  EXPECT_EQ(checked, 2u);
}

}  // namespace
}  // namespace orv::viewer
