/*
 * Adapts an open document for the host's requests. ScanFor drives the document's own scan in
 * bounded steps, so a caller gets control back between a time budget and a block target. The
 * display methods fetch rendered blocks and rewrite their colours, and the estimate methods clamp
 * a range before asking block by block.
 */
#include "core/viewer/word_windowed_document_host_extensions.h"

#include <algorithm>

#include "viewer/core/block_window.h"
#include "viewer/html/word_html_color.h"

namespace orv::viewer {

std::int32_t WordWindowedDocumentHostExtensions::ScanFor(IWordWindowedDocument& document, std::int32_t wanted,
                                                         std::chrono::nanoseconds budget, std::int32_t step,
                                                         const base::Clock& clock) {
  const std::int32_t target = CappedBlockSum(document.KnownBlockCount(), std::max(wanted, 1));
  const auto start = clock.Now();
  if (!document.IsIndexComplete()) {
    // The test comes after the step, so even a zero budget makes progress. With 10 known, 500
    // wanted and a step of 64, the target is 510, the request is 64 and the count becomes 74.
    do {
      const std::int64_t missing = static_cast<std::int64_t>(target) - document.KnownBlockCount();
      document.ScanAhead(static_cast<std::int32_t>(std::min<std::int64_t>(missing, step)));
    } while (document.KnownBlockCount() < target && clock.Now() - start < budget && !document.IsIndexComplete());
  }
  return document.KnownBlockCount();
}

std::vector<WordDocumentBlockHtml> WordWindowedDocumentHostExtensions::RenderBlocksForDisplay(
    IWordWindowedDocument& document, std::int32_t start, std::int32_t count) {
  std::vector<WordDocumentBlockHtml> blocks = document.RenderBlocks(start, count);
  for (WordDocumentBlockHtml& block : blocks) {
    block.Html = WordHtmlColor::ThemeAwareMarkup(block.Html);
    block.Notes = NotesForDisplay(std::move(block.Notes));
  }
  return blocks;
}

std::vector<WordDocumentNoteHtml> WordWindowedDocumentHostExtensions::NotesForDisplay(
    std::vector<WordDocumentNoteHtml> notes) {
  for (WordDocumentNoteHtml& note : notes) note.Html = WordHtmlColor::ThemeAwareMarkup(note.Html);
  return notes;
}

std::vector<std::int32_t> WordWindowedDocumentHostExtensions::EstimatedTextLengths(IWordWindowedDocument& document) {
  return EstimatedTextLengths(document, 0, std::max(document.BlockCount(), 0));
}

std::vector<std::int32_t> WordWindowedDocumentHostExtensions::EstimatedTextLengths(IWordWindowedDocument& document,
                                                                                   std::int32_t first,
                                                                                   std::int32_t count) {
  const std::int32_t from = std::max(first, 0);
  const std::int32_t end = std::min(CappedBlockSum(from, std::max(count, 0)), std::max(document.BlockCount(), 0));
  std::vector<std::int32_t> lengths;
  // A start past the last block leaves end below from; returning here keeps that negative
  // difference from becoming a huge size in the reserve. With 3 blocks, from 5 gives end 3 and an
  // empty result.
  if (from >= end) return lengths;
  lengths.reserve(static_cast<std::size_t>(end - from));
  for (std::int32_t i = from; i < end; ++i) lengths.push_back(document.EstimatedTextLength(i));
  return lengths;
}

}  // namespace orv::viewer
