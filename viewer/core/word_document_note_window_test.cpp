/*
 * Checks the clamping of a note window and the rendering of its notes against a fake document. A
 * rendering test lists references as kind, number and block, tells FakeDocument which notes each
 * block produces, and passes its Render callback to RenderFromBlocks. The notes that come back are
 * compared as short texts made by Htmls, while the recorded calls show which block ranges were
 * asked for and in what order.
 */
#include "viewer/core/word_document_note_window.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace orv::viewer {
namespace {

constexpr auto kFoot = WordDocumentNoteKind::Footnote;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(WordDocumentNoteWindowTest, Clamp) {
  // In the kMax rows start + count leaves the int32 range: 5 + 2147483647 must still be cut to the
  // total of 8. A total of -1 gives the empty range 0, 0.
  struct Row {
    std::int32_t start, count, total, from, to;
  } rows[] = {
      {5, 10, 8, 5, 8},  {-2, 3, 8, 0, 3},        {9, 1, 8, 8, 8},          {0, -4, 8, 0, 0},
      {5, kMax, 8, 5, 8}, {kMax, kMax, kMax, kMax, kMax}, {kMax - 1, kMax, kMax, kMax - 1, kMax}, {3, 2, -1, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(WordDocumentNoteWindow::Clamp(r.start, r.count, r.total), std::make_pair(r.from, r.to))
        << r.start << " " << r.count << " " << r.total;
  }
}

// Renders every asked block that is in `blocks`, with that block's notes ("n" + number), and records the calls.
struct FakeDocument {
  std::map<std::int32_t, std::vector<std::int32_t>> blocks;  // block -> note numbers it renders
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;

  // The callback holds a pointer to this object, so the FakeDocument must outlive it. Calls add up
  // over several renderings until a test clears them.
  WordDocumentNoteWindow::RenderBlocks Render() {
    return [this](std::int32_t first, std::int32_t count) {
      calls.emplace_back(first, count);
      std::vector<WordDocumentBlockHtml> out;
      for (std::int32_t b = first; b < first + count; ++b) {
        auto it = blocks.find(b);
        // A block missing from the map is left out of the result, so fewer blocks than asked can
        // come back. A block mapped to an empty list is still returned, without notes.
        if (it == blocks.end()) continue;
        WordDocumentBlockHtml block{b, WordDocumentBlockKind::Paragraph, "<p></p>", {}, false};
        for (const std::int32_t n : it->second) {
          block.Notes.push_back({kFoot, n, std::to_string(n), "n" + std::to_string(n)});
        }
        out.push_back(block);
      }
      return out;
    };
  }
};

// A note with empty HTML is written as "stub " and its label, which lets one list of texts show
// both rendered notes and stubs.
std::vector<std::string> Htmls(const std::vector<WordDocumentNoteHtml>& notes) {
  std::vector<std::string> out;
  for (const WordDocumentNoteHtml& n : notes) out.push_back(n.Html.empty() ? "stub " + n.Label : n.Html);
  return out;
}

using Texts = std::vector<std::string>;

TEST(WordDocumentNoteWindowTest, RendersEachRunOfBlocksOnceAndSkipsNotesBeforeTheWindow) {
  const std::vector<WordDocumentNoteReference> refs = {
      {kFoot, 1, 10}, {kFoot, 2, 40}, {kFoot, 3, 40}, {kFoot, 4, 40}, {kFoot, 5, 41}, {kFoot, 6, 60}};
  FakeDocument doc{{{10, {1}}, {40, {2, 3, 4}}, {41, {5}}, {60, {6}}}, {}};
  // Start 2 and count 3 select references 3, 4 and 5 in blocks 40, 40 and 41, which is one call
  // for two blocks. Block 40 also renders n2, which must be dropped because its reference lies
  // before the window.
  EXPECT_EQ(Htmls(WordDocumentNoteWindow::RenderFromBlocks(refs, 2, 3, doc.Render())), (Texts{"n3", "n4", "n5"}));
  EXPECT_EQ(doc.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{40, 2}}));

  doc.calls.clear();
  // The window -5, 100 is held to all six references; the gaps after blocks 10 and 41 split them
  // into three calls.
  EXPECT_EQ(Htmls(WordDocumentNoteWindow::RenderFromBlocks(refs, -5, 100, doc.Render())),
            (Texts{"n1", "n2", "n3", "n4", "n5", "n6"}));
  EXPECT_EQ(doc.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, 1}, {40, 2}, {60, 1}}));
  EXPECT_TRUE(WordDocumentNoteWindow::RenderFromBlocks(refs, 6, 1, doc.Render()).empty());
  EXPECT_TRUE(WordDocumentNoteWindow::RenderFromBlocks({}, 0, 1, doc.Render()).empty());
}

TEST(WordDocumentNoteWindowTest, ReferencesWithoutRenderedNotesBecomeStubs) {
  const std::vector<WordDocumentNoteReference> refs = {
      {kFoot, 0, 3}, {kFoot, 7, 3}, {WordDocumentNoteKind::Endnote, 8, 4}, {kFoot, 9, 5}, {kFoot, 10, 6}};
  // Block 3 renders one note for two references, block 4 is not rendered at all, block 6 renders none.
  FakeDocument doc{{{3, {70}}, {5, {9}}, {6, {}}}, {}};
  const std::vector<WordDocumentNoteHtml> notes = WordDocumentNoteWindow::RenderFromBlocks(refs, 0, 5, doc.Render());
  // Block 3 gives its only note to its first reference although the numbers differ (70 and 0), so
  // notes are matched by their order in the block. Reference 7 then finds none left.
  EXPECT_EQ(Htmls(notes), (Texts{"n70", "stub 7", "stub 8", "n9", "stub 10"}));
  EXPECT_EQ(notes[2], (WordDocumentNoteHtml{WordDocumentNoteKind::Endnote, 8, "8", ""}));

  FakeDocument empty;
  // With nothing rendered, number 0 gets the label "*" and number 7 its own digits.
  EXPECT_EQ(Htmls(WordDocumentNoteWindow::RenderFromBlocks(refs, 0, 2, empty.Render())), (Texts{"stub *", "stub 7"}));
}

TEST(WordDocumentNoteWindowTest, UnorderedReferencesNeverWidenTheRenderedRange) {
  const std::vector<WordDocumentNoteReference> refs = {{kFoot, 1, 1000000}, {kFoot, 2, 0}, {kFoot, 3, 1}};
  FakeDocument doc{{{0, {2}}, {1, {3}}, {1000000, {1}}}, {}};
  EXPECT_EQ(Htmls(WordDocumentNoteWindow::RenderFromBlocks(refs, 0, 3, doc.Render())), (Texts{"n1", "n2", "n3"}));
  // One range spanning the lowest to the highest block would ask for 1,000,001 blocks. The runs
  // follow the order of the references instead, so block 1000000 comes first.
  EXPECT_EQ(doc.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1000000, 1}, {0, 2}}));
}

}  // namespace
}  // namespace orv::viewer
