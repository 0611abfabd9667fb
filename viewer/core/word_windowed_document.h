#pragma once
// The one interface through which every document format is served: blocks known so far and a scan that runs
// ahead in small steps, windows of blocks and notes rendered to HTML, headings, sections, bookmarks, pictures and
// search. Destroying the document closes its file and drops its caches.
//
// Every implementation guarantees:
// - Its operations that touch the scanner, index or file run under Mutex(), which callers also hold around each
//   use (so it is re-entered); IsRightToLeft and Stylesheet are fixed at open and need no lock.
// - KnownBlockCount never decreases; once IsIndexComplete is true it stays true.
// - An operation that reads the source file first asks its WordDocumentFileStream whether the file changed and
//   throws WordDocumentSourceChangedException if so, and releases the stream when it ends.
// - Window ends from client values are computed with CappedBlockSum (viewer/core/block_window.h).
// - Content errors while rendering become placeholders (WordDocumentBlockRenderGuard); I/O and access errors,
//   cancellation, disposal and exhaustion of memory propagate.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/core/word_document_search_batch.h"
#include "viewer/core/word_document_search_options.h"

namespace orv::viewer {

class IWordWindowedDocument {
 public:
  virtual ~IWordWindowedDocument() = default;

  // Blocks known so far (equals KnownBlockCount).
  virtual std::int32_t BlockCount() = 0;
  // Scans until KnownBlockCount reaches its current value + max(count, 1) (capped) or the end of the body, finishing
  // the index there; returns KnownBlockCount. Without work once the index is complete.
  virtual std::int32_t ScanAhead(std::int32_t count) = 0;
  virtual bool IsIndexComplete() = 0;
  virtual std::int32_t KnownBlockCount() = 0;
  // The document's base direction is right to left.
  virtual bool IsRightToLeft() const = 0;
  // The document's CSS text.
  virtual std::string Stylesheet() const = 0;
  // The block's text length in the format's own unit: exact where the document holds it, else an estimate; a
  // relative weight only.
  virtual std::int32_t EstimatedTextLength(std::int32_t block) = 0;
  // Scans ahead to start + count, then renders the blocks of [max(start, 0), min(known, start + count)) in block
  // order; empty when the window lies wholly beyond the known blocks.
  virtual std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) = 0;
  // In block order; the entries of the known blocks while the scan runs.
  virtual std::vector<WordDocumentHeading> Headings() = 0;
  // (footnotes, endnotes)
  virtual std::pair<std::int32_t, std::int32_t> NoteCounts() = 0;
  virtual std::vector<WordDocumentSection> Sections() = 0;
  // The block holding the bookmark (ordinal, case-sensitive), scanning on while it is not found.
  virtual std::optional<std::int32_t> FindBookmark(std::string_view name) = 0;
  // In body order; notes are numbered by their place in this list.
  virtual std::vector<WordDocumentNoteReference> NoteReferences() = 0;
  virtual std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t start, std::int32_t count) = 0;
  // Feeds the blocks of [max(startBlock, 0), that + max(blockBudget, 1)) to a WordDocumentSearchMatcher, state and
  // hit count reset per block; a query that folds to nothing gives WordDocumentSearchBatch::Empty() untouched.
  virtual WordDocumentSearchBatch Search(std::string_view query, const WordDocumentSearchOptions& options,
                                         std::int32_t startBlock, std::int32_t blockBudget) = 0;
  // nullopt when the id names no picture.
  virtual std::optional<WordDocumentPicture> ReadPicture(std::string_view pictureId) = 0;

  // The document's one lock.
  std::recursive_mutex& Mutex() const { return mutex_; }

 private:
  mutable std::recursive_mutex mutex_;
};

}  // namespace orv::viewer
