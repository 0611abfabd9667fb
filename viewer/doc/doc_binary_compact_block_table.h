#pragma once
// Answers per-block questions about a .doc's main text (start and end CP, kind, list label and context, exact
// length, the block holding a CP) from the block index's anchors alone: the span from one anchor to the next is
// scanned again on demand, 65,536 CPs at a time and only as far as the question needs, and at most eight
// rescanned spans are kept (the least recently used goes first). The last block of a span is answered from the
// next anchor without a rescan. Not thread-safe: used under the document's lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "viewer/doc/doc_binary_block_index.h"
#include "viewer/doc/doc_binary_block_scanner.h"

namespace orv::viewer {

class DocBinaryCompactBlockTable {
 public:
  static constexpr std::size_t kMostCachedSpans = 8;
  static constexpr std::int32_t kScanStep = 65536;

  // The collaborators stay the document's.
  DocBinaryCompactBlockTable(const DocBinaryBlockIndex& index, const DocBinaryPieceTable& pieces,
                             DocBinaryParagraphHtmlRenderer& renderer, DocBinaryStyleSheet& style_sheet,
                             std::shared_ptr<const DocBinaryListDefinitions> lists);

  // Blocks in [0, BlockCount()); a rescan that disagrees with the index is an InvalidDataError ending "(the
  // document changed?).".
  std::int32_t BlockStartCp(std::int32_t block);
  std::int32_t BlockEndCp(std::int32_t block);
  WordDocumentBlockKind BlockKindOf(std::int32_t block);
  std::optional<std::string> ListLabelOf(std::int32_t block);
  std::optional<std::string> ListContextOf(std::int32_t block);
  // A table row's labels of its numbered paragraphs (DocBinaryBlockScanner::CellLabelsAt).
  std::vector<std::pair<std::int32_t, std::string>> CellListLabelsOf(std::int32_t block);
  // The block's CP count when it is known without scanning.
  std::optional<std::int32_t> KnownTextLength(std::int32_t block) const;
  // The block holding cp (clamped to the main text).
  std::int32_t BlockAt(std::int32_t cp);

  std::int32_t BlockCount() const { return index_.BlockCount(); }
  std::size_t CachedSpanCount() const { return spans_.size(); }

 private:
  struct Span {
    std::unique_ptr<DocBinaryBlockScanner> Scanner;
    std::uint64_t LastUse = 0;
    std::int32_t Anchor = 0;
    std::int32_t ScannedTo = 0;
    bool IsComplete = false;
  };

  Span& GetSpan(std::int32_t anchor);
  void ScanMore(Span& span);
  void Complete(Span& span);
  std::pair<Span*, std::int32_t> EnsureStarted(std::int32_t block);
  // The block just before an anchor whose span has not reached it: (true, that anchor).
  std::pair<bool, std::int32_t> IsAnchorPredecessor(std::int32_t block) const;
  std::int32_t SpanEndCp(std::int32_t anchor) const;
  std::int32_t SpanBlockCount(std::int32_t anchor) const;

  const DocBinaryBlockIndex& index_;
  const DocBinaryPieceTable& pieces_;
  DocBinaryParagraphHtmlRenderer& renderer_;
  DocBinaryStyleSheet& style_sheet_;
  std::shared_ptr<const DocBinaryListDefinitions> lists_;
  std::map<std::int32_t, Span> spans_;
  std::uint64_t clock_ = 0;
};

}  // namespace orv::viewer
