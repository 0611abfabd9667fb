#pragma once
// A window of notes (numbers start .. start + count - 1, in the order of the document's note references): its
// clamped range, and for formats that render notes only with the blocks that reference them, the notes made by
// rendering just those blocks.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "viewer/core/word_document_records.h"

namespace orv::viewer {

class WordDocumentNoteWindow {
 public:
  // (from, to): from = start held to 0 .. total, to = from + max(count, 0) held to total, in 64 bits.
  static std::pair<std::int32_t, std::int32_t> Clamp(std::int32_t start, std::int32_t count, std::int32_t total);

  using RenderBlocks = std::function<std::vector<WordDocumentBlockHtml>(std::int32_t firstBlock,
                                                                        std::int32_t blockCount)>;
  // Renders each run of neighbouring blocks that hold the window's references once and takes the notes from the
  // rendered blocks in order; a reference whose block gave no note of its own becomes a stub (its label "*" or its
  // number, empty HTML).
  static std::vector<WordDocumentNoteHtml> RenderFromBlocks(const std::vector<WordDocumentNoteReference>& references,
                                                            std::int32_t start, std::int32_t count,
                                                            const RenderBlocks& render);
};

}  // namespace orv::viewer
