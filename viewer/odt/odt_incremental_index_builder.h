#pragma once
// Indexes an OpenDocument body on demand: the body (content.xml inflated in 256 KiB chunks with a deflate seek
// point every 2 MiB, or a flat file read in 256 KiB chunks) is fed to the block scanner only as far as a caller
// needs; the blocks, headings, notes, sections and bookmarks seen so far answer at once, and Complete scans to the
// end and freezes everything into an index. Also the block table of the document until then. Used under the
// document's lock; the document stream, which other readers share, is positioned before every read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/word_document_bookmarks.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/odt/odt_block_table.h"
#include "viewer/odt/odt_random_access_index.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {

class OdtIncrementalIndexBuilder final : public IOdtBlockTable {
 public:
  static constexpr std::size_t kFlatChunk = 262144;

  // A package's content entry is located here (its refusals pass through). The cascade holds the styles read
  // before the body and receives the style sections the scan meets. The body ends after max_blocks blocks.
  OdtIncrementalIndexBuilder(ISeekableReadStream& document, bool flat, std::unique_ptr<OdtStyleCascade> cascade,
                             std::int64_t file_length, std::int64_t file_ticks,
                             WordDocumentIndexProgressReceiver progress,
                             std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);

  // Feeds the next chunk; nothing once the end is reached.
  void AdvanceOneChunk();
  void AdvanceUntilKnown(std::int32_t count);
  bool IsEveryBlockKnown() const { return end_reached_ || scanner_.BodyComplete; }
  // Scans to the end and makes the index (once; later calls give the same index). Its connected-shape table is
  // the empty one when no block holds an identified drawing, else unset.
  std::shared_ptr<OdtRandomAccessIndex> Complete();

  std::int32_t KnownBlockCount() const override;
  // "No block scanned yet." (InvalidOperationError) before the first block.
  const std::string& RootOpenTag() const override;
  std::int64_t BlockStartOffset(std::int32_t block) override { return scanner_.BlockStarts.at(Index(block)); }
  std::int64_t BlockEndOffset(std::int32_t block) override { return scanner_.BlockEnds.at(Index(block)); }
  WordDocumentBlockKind BlockKindOf(std::int32_t block) override { return scanner_.BlockKinds.at(Index(block)); }
  std::optional<std::string> ListLabelOf(std::int32_t block) override;
  std::string ListLabelLayoutOf(std::int32_t block) override;
  std::int32_t ListLevelOf(std::int32_t block) override;
  std::vector<OdtInnerListLabel> InnerListLabelsOf(std::int32_t block) override {
    return scanner_.InnerListLabelsOf(static_cast<std::int32_t>(Index(block)));
  }
  std::vector<OdtNoteReference> NoteReferencesInBlocks(std::int32_t first, std::int32_t last) const override;
  const OdtListStyle* ListStyleNamed(std::string_view name) const override;
  std::optional<WordBlockHead> HeadOf(std::int32_t block) const override;
  std::optional<std::string> BackgroundOf(std::int32_t block) const override {
    return OdtBodyBlockScanner::BackgroundOf(scanner_.BackgroundBlocks, scanner_.BackgroundColors, block);
  }
  // Reads exactly: "Part ended inside an element." (EndOfDataError) when the body ends first.
  std::vector<std::uint8_t> ReadRange(ISeekableReadStream& body, std::int64_t start, std::int64_t end) override;

  // The exact text bytes of a known block, else none.
  std::optional<std::int32_t> KnownTextLength(std::int32_t block) const;
  // The mean text bytes of the known blocks; 0 before the first.
  std::int32_t AverageTextLength();
  // The entries of the known blocks.
  std::vector<WordDocumentHeading> KnownHeadings() const;
  std::vector<OdtNoteReference> KnownNoteReferences() const;
  // Every reference recorded so far, in document order (the last ones may lie in a block still open).
  const std::vector<OdtNoteReference>& AllNoteReferences() const { return scanner_.NoteReferences; }
  std::vector<WordDocumentSection> KnownSectionStarts() const;
  // The block of a bookmark in a known block, else none (scan on and ask again).
  std::optional<std::int32_t> FindKnownBookmark(std::string_view name);
  // The deflate seek points recorded so far (the list grows at its end); empty for a flat file.
  std::shared_ptr<const std::vector<DeflateCheckpoint>> Checkpoints() const;
  const std::optional<ZipEntryLocation>& ContentEntry() const { return entry_; }
  const OdtStyleCascade& Cascade() const { return *cascade_; }

 private:
  std::size_t Index(std::int32_t block) const;

  ISeekableReadStream& document_;
  const bool flat_;
  std::unique_ptr<OdtStyleCascade> cascade_;
  OdtBodyBlockScanner scanner_;
  OdtIndexAnchorRecorder recorder_;
  WordDocumentBookmarkScanLookup bookmarks_;
  WordDocumentIndexProgressReceiver progress_;
  std::optional<ZipEntryLocation> entry_;
  std::unique_ptr<DocxEntryInflationCursor> cursor_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t flat_read_ = 0;
  std::int64_t total_bytes_ = 0;
  const std::int64_t file_length_;
  const std::int64_t file_ticks_;
  bool end_reached_ = false;
  std::int64_t text_total_ = 0;
  std::int32_t text_counted_ = 0;
  std::shared_ptr<OdtRandomAccessIndex> completed_;
};

}  // namespace orv::viewer
