#pragma once
// What the host does with an open document inside a use of the set: scan ahead within a time budget, render
// blocks and notes for display (colours made theme-aware), and collect each known block's text-length estimate.
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "viewer/core/word_windowed_document.h"

namespace orv::viewer {

class WordWindowedDocumentHostExtensions {
 public:
  // Scans in steps of at most `step` blocks towards KnownBlockCount + max(wanted, 1) (summed in 64 bits, capped)
  // until it is reached, the index is complete or the budget has passed on the clock; at least one step runs while
  // the index is incomplete. Returns KnownBlockCount.
  static std::int32_t ScanFor(IWordWindowedDocument& document, std::int32_t wanted,
                              std::chrono::nanoseconds budget, std::int32_t step, const base::Clock& clock);

  // RenderBlocks with each block's HTML and its notes passed through WordHtmlColor::ThemeAwareMarkup.
  static std::vector<WordDocumentBlockHtml> RenderBlocksForDisplay(IWordWindowedDocument& document,
                                                                   std::int32_t start, std::int32_t count);
  static std::vector<WordDocumentNoteHtml> NotesForDisplay(std::vector<WordDocumentNoteHtml> notes);

  // One estimate per known block (BlockCount of them), in block order.
  static std::vector<std::int32_t> EstimatedTextLengths(IWordWindowedDocument& document);
  // The estimates of the known blocks among [max(first, 0), first + max(count, 0)), in block order.
  static std::vector<std::int32_t> EstimatedTextLengths(IWordWindowedDocument& document, std::int32_t first,
                                                        std::int32_t count);
};

}  // namespace orv::viewer
