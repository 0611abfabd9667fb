/*
 * Renders a window of a document's notes by rendering the blocks that refer to them and collecting
 * each block's notes. References are grouped into runs of neighbouring blocks to save render
 * calls. Each reference in the window yields exactly one note, a stub where rendering supplied
 * none, so positions in the result match the references.
 */
#include "viewer/core/word_document_note_window.h"

#include <algorithm>
#include <string>

namespace orv::viewer {
namespace {

// A number below 1 gets the label "*", and the empty last field leaves the note without content.
WordDocumentNoteHtml Stub(const WordDocumentNoteReference& reference) {
  return {reference.Kind, reference.Number, reference.Number < 1 ? "*" : std::to_string(reference.Number), ""};
}

}  // namespace

std::pair<std::int32_t, std::int32_t> WordDocumentNoteWindow::Clamp(std::int32_t start, std::int32_t count,
                                                                    std::int32_t total) {
  // The sum is made in 64 bits so that a huge count cannot overflow. Start 5, count 10 and total 8
  // give (5, 8); negative values act as zero.
  const std::int64_t from = std::max<std::int64_t>(std::min(start, total), 0);
  const std::int64_t to = std::min<std::int64_t>(from + std::max(count, 0), total);
  return {static_cast<std::int32_t>(from), static_cast<std::int32_t>(std::max(to, from))};
}

std::vector<WordDocumentNoteHtml> WordDocumentNoteWindow::RenderFromBlocks(
    const std::vector<WordDocumentNoteReference>& references, std::int32_t start, std::int32_t count,
    const RenderBlocks& render) {
  std::vector<WordDocumentNoteHtml> notes;
  const auto total = static_cast<std::int32_t>(std::min<std::size_t>(references.size(), INT32_MAX));
  const auto [from, end] = Clamp(start, count, total);
  if (from >= end) return notes;
  const auto block_of = [&](std::int32_t i) { return references[static_cast<std::size_t>(i)].BlockIndex; };
  const auto stub = [&](std::int32_t i) { return Stub(references[static_cast<std::size_t>(i)]); };

  // The notes of the first block that come before the window.
  const std::int32_t first_block = block_of(from);
  // With blocks 3, 3, 3, 4 and a window from index 1, skip is 1, so block 3's first note is passed
  // over.
  std::int32_t skip = 0;
  for (std::int32_t k = from - 1; k >= 0 && block_of(k) == first_block; --k) ++skip;

  std::int32_t i = from;
  while (i < end) {
    // A run of references whose blocks are equal or next to each other, rendered in one call.
    std::int32_t run_end = i + 1;
    // A step back or a gap in the block numbers ends the run, so no block without a reference is
    // rendered.
    while (run_end < end && block_of(run_end) >= block_of(run_end - 1) &&
           static_cast<std::int64_t>(block_of(run_end)) <= static_cast<std::int64_t>(block_of(run_end - 1)) + 1) {
      ++run_end;
    }
    const std::int32_t m = block_of(i), u = block_of(run_end - 1);
    const std::vector<WordDocumentBlockHtml> blocks = render(m, u - m + 1);
    for (const WordDocumentBlockHtml& block : blocks) {
      // References of blocks the render call did not return come first, as stubs.
      while (i < run_end && block_of(i) < block.BlockIndex) notes.push_back(stub(i++));
      std::size_t d = block.BlockIndex == first_block ? static_cast<std::size_t>(skip) : 0;
      while (i < run_end && block_of(i) == block.BlockIndex && d < block.Notes.size()) {
        notes.push_back(block.Notes[d++]);
        ++i;
      }
      while (i < run_end && block_of(i) == block.BlockIndex) notes.push_back(stub(i++));
    }
    while (i < run_end) notes.push_back(stub(i++));
  }
  return notes;
}

}  // namespace orv::viewer
