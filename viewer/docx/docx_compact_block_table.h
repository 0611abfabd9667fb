#pragma once
// Per-block answers (start, end, kind, paragraph style, list label, exact text length, bytes) over a complete
// DOCX index, which stores no offset per block: the span between two anchors is rescanned on demand by a scanner
// seeded at the first one, with the list state of that anchor. The last 8 spans scanned and the last 512 KiB read
// are kept. Used under the document's lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_index_byte_ring.h"
#include "viewer/docx/docx_block_table.h"
#include "viewer/docx/docx_body_block_scanner.h"
#include "viewer/docx/docx_random_access_index.h"

namespace orv::viewer {

class DocxCompactBlockTable final : public IDocxBlockTable {
 public:
  using LabellerFactory = std::function<std::unique_ptr<DocxDocumentParts::DocxListLabeller>()>;
  static constexpr std::size_t kMaxSpans = 8;
  static constexpr std::size_t kReadSize = 65536;
  static constexpr std::int32_t kRingCapacity = 524288;

  // The index and the part stream (the uncompressed main part) outlive the table; the factory may be empty.
  DocxCompactBlockTable(const DocxRandomAccessIndex& index, ISeekableReadStream& part, LabellerFactory labellers);

  // ArgumentOutOfRangeError ("blockIndex") past the last block; "Word index: block N not found in its span (the
  // document changed?)." and "Word index: span shorter than its block count." (InvalidDataError) when the part no
  // longer matches; "Part ended inside a span." (EndOfDataError) when it ends early.
  std::int64_t BlockStartOffset(std::int32_t block) override;
  std::int64_t BlockEndOffset(std::int32_t block) override;
  WordDocumentBlockKind BlockKindOf(std::int32_t block) override;
  std::optional<std::string> StyleIdOf(std::int32_t block) override;
  std::optional<DocxListLabel> ListLabelOf(std::int32_t block) override;
  std::vector<std::pair<std::int32_t, DocxListLabel>> InnerListLabelsOf(std::int32_t block) override;
  std::optional<std::string> OpenFieldsAt(std::int32_t block) override { return index_.OpenFieldsAt(block); }
  std::optional<WordBlockHead> HeadOf(std::int32_t block) override { return index_.HeadOf(block); }
  std::optional<std::int64_t> TailEndOf(std::int32_t block) override { return index_.TailEndOf(block); }
  // Exact only once the block's span has been scanned past it; never scans.
  std::optional<std::int32_t> KnownTextLength(std::int32_t block) const;
  std::vector<std::uint8_t> ReadBlockBytes(ISeekableReadStream& view, std::int32_t first, std::int32_t last) override;

  struct SearchBytes {
    std::span<const std::uint8_t> Bytes;
    std::int64_t Start = 0;
    bool ExactEnd = false;
  };
  struct SearchRange {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    bool ExactEnd = false;
  };
  // Where ReadSearchBytes would read, without reading.
  SearchRange SearchRangeOf(std::int32_t first, std::int32_t last);
  // From the start of `first` to the start of `last`, or on to the end of last's span (ExactEnd false).
  SearchBytes ReadSearchBytes(std::int32_t first, std::int32_t last);
  void ShrinkSearchBuffer();
  std::size_t SearchBufferBytes() const { return search_buffer_.size(); }

  std::int32_t NextSearchStartBlock = -1;
  std::int64_t NextSearchStartOffset = 0;

  std::size_t CachedSpanCount() const { return spans_.size(); }

 private:
  struct Span {
    std::int32_t AnchorIndex = 0;
    std::unique_ptr<DocxDocumentParts::DocxListLabeller> Labeller;
    std::unique_ptr<DocxBodyBlockScanner> Scanner;
    std::int64_t Position = 0;
    std::int64_t LastUse = 0;
    bool Finished = false;
  };

  std::int64_t SpanEnd(std::int32_t anchor) const;
  std::int32_t SpanBlockCount(std::int32_t anchor) const;
  // For the last block of a span: the next anchor, unless the cached span already holds the block.
  const DocxIndexAnchor* AnchorPredecessor(std::int32_t block) const;
  Span& GetSpan(std::int32_t anchor);
  std::pair<Span*, std::int32_t> EnsureStarted(std::int32_t block);
  std::pair<Span*, std::int32_t> EnsureFinished(std::int32_t block);
  void ScanMore(Span& span);

  const DocxRandomAccessIndex& index_;
  ISeekableReadStream& part_;
  LabellerFactory labellers_;
  std::map<std::int32_t, Span> spans_;
  std::int64_t use_counter_ = 0;
  std::vector<std::uint8_t> read_buffer_;
  WordIndexByteRing ring_{kRingCapacity, kRingCapacity};
  std::vector<std::uint8_t> collection_;
  std::size_t collected_ = 0;
  std::int64_t collection_position_ = 0;
  bool collecting_ = false;
  std::vector<std::uint8_t> search_buffer_;
  std::int64_t search_start_ = -1;
  std::int32_t search_length_ = 0;
};

}  // namespace orv::viewer
