#pragma once
// The block table of an OpenDocument text with a complete index, which keeps no offset per block: the span
// between two anchors is scanned again on demand by a scanner seeded at the first one (its frames and list
// state), and the last block of a span is answered from the next anchor without scanning. The last 8 spans are
// kept, and the last bytes read (512 KiB, growing to 4 MiB) are served again from a byte ring. For the search it
// reads whole runs of blocks from anchors or from a resume point into one reusable buffer. Used under the
// document's lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_index_byte_ring.h"
#include "viewer/odt/odt_block_table.h"
#include "viewer/odt/odt_random_access_index.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {

class OdtCompactBlockTable final : public IOdtBlockTable {
 public:
  static constexpr std::size_t kMaxSpans = 8;
  static constexpr std::size_t kReadSize = 65536;
  static constexpr std::int32_t kRingCapacity = 524288;
  static constexpr std::int32_t kRingMaximum = 4194304;
  static constexpr std::size_t kSearchBufferGrowthCap = 4194304;
  // A span is read on into the next one only when no more than this is left of it (a window's XML bound).
  static constexpr std::int64_t kMaxReadOnBytes = WordDocumentLimits::kMaxWindowXmlBytes;
  // The most bytes one span search reads; a longer range is searched block by block.
  static constexpr std::int64_t kMaxSearchRangeBytes = 64 << 20;

  // The index and the body stream outlive the table.
  OdtCompactBlockTable(std::shared_ptr<OdtRandomAccessIndex> index, ISeekableReadStream& body);

  std::int32_t KnownBlockCount() const override { return index_->BlockCount; }
  const std::string& RootOpenTag() const override { return index_->RootOpenTag; }
  // ArgumentOutOfRangeError ("blockIndex") past the last block. A body that no longer matches the index:
  // "OpenDocument index: block N not found in its span (the document changed?).", "OpenDocument index: a block
  // does not end inside its span (the document changed?).", "OpenDocument index: the span's rescan found a
  // different block count (the document changed?)." (InvalidDataError), "OpenDocument body ended inside a span."
  // (EndOfDataError).
  std::int64_t BlockStartOffset(std::int32_t block) override;
  std::int64_t BlockEndOffset(std::int32_t block) override;
  WordDocumentBlockKind BlockKindOf(std::int32_t block) override;
  std::optional<std::string> ListLabelOf(std::int32_t block) override;
  std::string ListLabelLayoutOf(std::int32_t block) override;
  std::int32_t ListLevelOf(std::int32_t block) override;
  std::vector<OdtInnerListLabel> InnerListLabelsOf(std::int32_t block) override;
  std::vector<OdtNoteReference> NoteReferencesInBlocks(std::int32_t first, std::int32_t last) const override;
  const OdtListStyle* ListStyleNamed(std::string_view name) const override;
  std::optional<WordBlockHead> HeadOf(std::int32_t block) const override { return index_->HeadOf(block); }
  std::optional<std::string> BackgroundOf(std::int32_t block) const override { return index_->BackgroundOf(block); }
  std::vector<std::uint8_t> ReadRange(ISeekableReadStream& body, std::int64_t start, std::int64_t end) override;

  // Exact only once the block's span has been scanned past its end; never scans.
  std::optional<std::int32_t> KnownTextLength(std::int32_t block) const;

  struct SearchStartPoint {
    std::vector<std::uint8_t> Frames;  // the search scanner's frames between blocks
    std::int64_t Offset = 0;           // the "<" of the block's start tag
  };
  // A block from which a span search can start: the first block of an anchor (unless its state lies inside a
  // block), or the remembered resume block.
  std::optional<SearchStartPoint> SearchStart(std::int32_t block);
  // The first block of the anchor after the block's anchor, or the block count.
  std::int32_t NextSearchStart(std::int32_t block) const;
  struct SearchBytes {
    std::span<const std::uint8_t> Bytes;
    bool EndsAtAnchor = false;
  };
  // From start_offset to the anchor of end_block when end_block begins one (or to the body's end past the last
  // block), else to the anchor after end_block's: such a range holds end_block's start tag. The bytes stay valid
  // until the next call. OverflowError when the range passes kMaxSearchRangeBytes; "OpenDocument body ended
  // inside a search range." (EndOfDataError) when the body ends first.
  SearchBytes ReadSearchBytes(std::int64_t start_offset, std::int32_t end_block);
  // A span search that stopped at the block leaves a resume point there.
  void RememberSearchStart(std::int32_t block, std::int64_t offset, std::vector<std::uint8_t> frames);
  // A buffer grown above 4 MiB is given up.
  void ShrinkSearchBuffer();

  std::size_t CachedSpanCount() const { return spans_.size(); }
  std::size_t SearchBufferCapacity() const { return search_buffer_.size(); }

 private:
  struct Span {
    std::unique_ptr<OdtBodyBlockScanner> Scanner;
    std::int64_t Position = 0;
    std::int64_t LastUse = 0;
    std::int32_t Number = 0;
    bool Finished = false;
    // Finished, and its scanner still stands at the span's end, ready to go on into the next span.
    bool CanHandOver = false;
  };

  std::int64_t SpanEnd(std::int32_t anchor) const;
  std::int32_t SpanBlockCount(std::int32_t anchor) const;
  // For the last block of a span whose cached scan has not seen it: the next anchor.
  const WordIndexSpanAnchor* AnchorPredecessor(std::int32_t block) const;
  Span& GetSpan(std::int32_t anchor);
  void CheckSpanBlocks(const Span& span) const;
  void ScanMore(Span& span);
  void CompleteSpan(Span& span);
  std::pair<Span*, std::size_t> EnsureStarted(std::int32_t block);
  std::pair<Span*, std::size_t> EnsureFinished(std::int32_t block);

  std::shared_ptr<OdtRandomAccessIndex> index_;
  ISeekableReadStream& body_;
  OdtStyleCascade list_styles_;
  std::map<std::int32_t, Span> spans_;
  std::int64_t use_counter_ = 0;
  std::vector<std::uint8_t> read_buffer_;
  WordIndexByteRing ring_{kRingCapacity, kRingMaximum};
  std::vector<std::uint8_t> search_buffer_;
  std::int64_t search_start_ = -1;
  std::int32_t search_length_ = 0;
  std::int32_t resume_block_ = -1;
  std::int64_t resume_offset_ = 0;
  std::vector<std::uint8_t> resume_frames_;
};

}  // namespace orv::viewer
