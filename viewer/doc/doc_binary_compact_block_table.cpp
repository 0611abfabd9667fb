/*
 * Answers questions about single blocks of a .doc text (start, end, kind, list labels, length,
 * block at a position) from a sparse list of anchors plus rescans of the text between them. A
 * block number is turned into its anchor and a local number, that span's scanner is fed in steps
 * until it reaches the block, and the answer is read from the scanner's lists. Spans stay cached
 * with their progress, and the least recently used one is dropped when the cache is full. A rescan
 * has to give the same number of blocks as the index, or the query throws.
 */
#include "viewer/doc/doc_binary_compact_block_table.h"

#include <algorithm>

#include "base/errors.h"
#include "base/request_cancellation.h"

namespace orv::viewer {

DocBinaryCompactBlockTable::DocBinaryCompactBlockTable(const DocBinaryBlockIndex& index,
                                                       const DocBinaryPieceTable& pieces,
                                                       DocBinaryParagraphHtmlRenderer& renderer,
                                                       DocBinaryStyleSheet& style_sheet,
                                                       std::shared_ptr<const DocBinaryListDefinitions> lists)
    : index_(index), pieces_(pieces), renderer_(renderer), style_sheet_(style_sheet), lists_(std::move(lists)) {}

// The end is exclusive: a span stops where the next anchor begins, and the last one stops at the
// end of the text.
std::int32_t DocBinaryCompactBlockTable::SpanEndCp(std::int32_t anchor) const {
  const auto& anchors = index_.Anchors();
  const auto next = static_cast<std::size_t>(anchor) + 1;
  return next < anchors.size() ? static_cast<std::int32_t>(anchors[next].Position) : index_.TextLength();
}

// Taken from the index alone, without scanning: anchors with FirstBlock 0, 40 and 100 and 130
// blocks in total give spans of 40, 60 and 30 blocks.
std::int32_t DocBinaryCompactBlockTable::SpanBlockCount(std::int32_t anchor) const {
  const auto& anchors = index_.Anchors();
  const auto next = static_cast<std::size_t>(anchor) + 1;
  const std::int32_t end = next < anchors.size() ? anchors[next].FirstBlock : index_.BlockCount();
  return end - anchors[static_cast<std::size_t>(anchor)].FirstBlock;
}

// A later call for another anchor may evict this span, so the reference must not be kept across
// calls.
DocBinaryCompactBlockTable::Span& DocBinaryCompactBlockTable::GetSpan(std::int32_t anchor) {
  auto it = spans_.find(anchor);
  if (it == spans_.end()) {
    // Evicting before the insertion keeps the cache within its limit; the smallest LastUse marks
    // the span left unused longest.
    if (spans_.size() >= kMostCachedSpans) {
      const auto oldest = std::min_element(spans_.begin(), spans_.end(), [](const auto& a, const auto& b) {
        return a.second.LastUse < b.second.LastUse;
      });
      spans_.erase(oldest);
    }
    const auto position = static_cast<std::int32_t>(index_.Anchors()[static_cast<std::size_t>(anchor)].Position);
    Span span;
    span.Scanner = std::make_unique<DocBinaryBlockScanner>(renderer_, style_sheet_, lists_, position);
    // Headings are the index's; a rescan only needs the blocks.
    span.Scanner->HeadingsEnabled = false;
    // List numbers depend on the text before the span, so the counter takes over the state at the
    // anchor before any text is fed. Without it, labels would be counted as if the document began
    // here.
    span.Scanner->ListCounter().ImportState(index_.ListStateAt(anchor));
    span.Anchor = anchor;
    span.ScannedTo = position;
    it = spans_.emplace(anchor, std::move(span)).first;
    // An empty span has no text to feed, so it is completed at once.
    if (position >= SpanEndCp(anchor)) Complete(it->second);
  }
  it->second.LastUse = ++clock_;
  return it->second;
}

// Each call feeds at most one step, so cancellation is checked between steps and a caller can stop
// as soon as it has what it needs.
void DocBinaryCompactBlockTable::ScanMore(Span& span) {
  base::RequestCancellation::ThrowIfCancelled();
  const std::int32_t end = SpanEndCp(span.Anchor);
  // The sum is made in 64 bits because a position near the 32-bit maximum plus the step could
  // overflow before the minimum is taken.
  const auto to = static_cast<std::int32_t>(std::min<std::int64_t>(end, static_cast<std::int64_t>(span.ScannedTo) + kScanStep));
  if (span.ScannedTo < to) {
    DocBinaryBlockScanner& scanner = *span.Scanner;
    pieces_.ScanCharacters(
        span.ScannedTo, to,
        [&](const char16_t* characters, std::size_t count, std::int32_t first_cp) {
          scanner.Feed(characters, count, first_cp);
        },
        kScanStep);
    span.ScannedTo = to;
    if (to < end) return;
  }
  Complete(span);
}

// Only the last span finishes the scanner with the text length. After any other span the text goes
// on, so just an open row is closed.
void DocBinaryCompactBlockTable::Complete(Span& span) {
  if (static_cast<std::size_t>(span.Anchor) + 1 < index_.Anchors().size()) {
    span.Scanner->CloseOpenRow();
  } else {
    span.Scanner->Finish(index_.TextLength());
  }
  span.IsComplete = true;
  if (span.Scanner->BlockCount() != SpanBlockCount(span.Anchor))
    throw base::InvalidDataError(".doc index: the span's rescan found a different block count (the document changed?).");
}

// Guarantees that the block's start has been scanned, not its end. With FirstBlock 40, block 57
// has local number 17, and scanning goes on until the scanner holds at least 18 blocks.
std::pair<DocBinaryCompactBlockTable::Span*, std::int32_t> DocBinaryCompactBlockTable::EnsureStarted(
    std::int32_t block) {
  if (block < 0 || block >= BlockCount())
    throw base::ArgumentOutOfRangeError("blockIndex", "Block index out of range: " + std::to_string(block) + ".");
  const std::int32_t anchor = WordIndexSpanAnchor::IndexOfBlock(index_.Anchors(), block);
  const std::int32_t local = block - index_.Anchors()[static_cast<std::size_t>(anchor)].FirstBlock;
  Span& span = GetSpan(anchor);
  while (true) {
    if (local < span.Scanner->BlockCount()) return {&span, local};
    // A complete span cannot gain blocks, so without this check the loop would never end.
    if (span.IsComplete)
      throw base::InvalidDataError(".doc index: block " + std::to_string(block) +
                                   " not found in its span (the document changed?).");
    ScanMore(span);
  }
}

// The last block before an anchor has its position and kind stored in that anchor, which saves
// scanning a whole span to reach it. With FirstBlock 0 and 40, block 39 gives {true, 1}. If the
// cached scanner has already reached the block, the result is false and the scanner answers
// instead.
std::pair<bool, std::int32_t> DocBinaryCompactBlockTable::IsAnchorPredecessor(std::int32_t block) const {
  const auto& anchors = index_.Anchors();
  const std::int32_t i = WordIndexSpanAnchor::IndexOfBlock(anchors, block);
  const auto next = static_cast<std::size_t>(i) + 1;
  if (next >= anchors.size() || anchors[next].FirstBlock != block + 1) return {false, 0};
  if (const auto it = spans_.find(i);
      it != spans_.end() && it->second.Scanner->BlockCount() > block - anchors[static_cast<std::size_t>(i)].FirstBlock)
    return {false, 0};
  return {true, static_cast<std::int32_t>(next)};
}

std::int32_t DocBinaryCompactBlockTable::BlockStartCp(std::int32_t block) {
  if (const auto [yes, next] = IsAnchorPredecessor(block); yes)
    return static_cast<std::int32_t>(index_.Anchors()[static_cast<std::size_t>(next)].PreviousBlockPosition);
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->BlockStarts()[static_cast<std::size_t>(local)];
}

WordDocumentBlockKind DocBinaryCompactBlockTable::BlockKindOf(std::int32_t block) {
  if (const auto [yes, next] = IsAnchorPredecessor(block); yes)
    return index_.Anchors()[static_cast<std::size_t>(next)].PreviousBlockKind;
  const auto [span, local] = EnsureStarted(block);
  return static_cast<WordDocumentBlockKind>(span->Scanner->BlockKinds()[static_cast<std::size_t>(local)]);
}

// A block ends where the next one starts. When the next block opens a span, its anchor gives the
// position without a scan.
std::int32_t DocBinaryCompactBlockTable::BlockEndCp(std::int32_t block) {
  const std::int32_t b = block + 1;
  if (b >= BlockCount()) return index_.TextLength();
  const auto& anchors = index_.Anchors();
  const WordIndexSpanAnchor& anchor = anchors[static_cast<std::size_t>(WordIndexSpanAnchor::IndexOfBlock(anchors, b))];
  if (anchor.FirstBlock == b) return static_cast<std::int32_t>(anchor.Position);
  return BlockStartCp(b);
}

std::optional<std::string> DocBinaryCompactBlockTable::ListLabelOf(std::int32_t block) {
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->ListLabelAt(local);
}

std::vector<std::pair<std::int32_t, std::string>> DocBinaryCompactBlockTable::CellListLabelsOf(std::int32_t block) {
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->CellLabelsAt(local);
}

std::optional<std::string> DocBinaryCompactBlockTable::ListContextOf(std::int32_t block) {
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->ListContextAt(local);
}

// Never scans: it returns nothing when the index and the cached spans cannot tell the length, and
// also for a block out of range.
std::optional<std::int32_t> DocBinaryCompactBlockTable::KnownTextLength(std::int32_t block) const {
  if (block < 0 || block >= BlockCount()) return std::nullopt;
  const auto& anchors = index_.Anchors();
  if (const auto [yes, next] = IsAnchorPredecessor(block); yes) {
    const WordIndexSpanAnchor& n = anchors[static_cast<std::size_t>(next)];
    return static_cast<std::int32_t>(n.Position - n.PreviousBlockPosition);
  }
  const std::int32_t i = WordIndexSpanAnchor::IndexOfBlock(anchors, block);
  const auto it = spans_.find(i);
  if (it == spans_.end()) return std::nullopt;
  const Span& span = it->second;
  const std::int32_t local = block - anchors[static_cast<std::size_t>(i)].FirstBlock;
  const auto& starts = span.Scanner->BlockStarts();
  if (local >= span.Scanner->BlockCount()) return std::nullopt;
  std::optional<std::int32_t> end;
  // The last block found so far has a known end only if it is also the last of its span; otherwise
  // the next start is still to be scanned.
  if (local + 1 < span.Scanner->BlockCount()) {
    end = starts[static_cast<std::size_t>(local) + 1];
  } else if (local + 1 >= SpanBlockCount(i)) {
    if (static_cast<std::size_t>(i) + 1 < anchors.size()) {
      end = static_cast<std::int32_t>(anchors[static_cast<std::size_t>(i) + 1].Position);
    } else if (span.IsComplete) {
      end = index_.TextLength();
    }
  }
  if (!end) return std::nullopt;
  return *end - starts[static_cast<std::size_t>(local)];
}

std::int32_t DocBinaryCompactBlockTable::BlockAt(std::int32_t cp) {
  if (BlockCount() == 0) return 0;
  const std::int32_t p = std::clamp(cp, 0, index_.TextLength());
  const std::int32_t i = WordIndexSpanAnchor::IndexOfPosition(index_.Anchors(), p);
  Span& span = GetSpan(i);
  // The last start found proves nothing while text remains, as another block may start at or
  // before p. Scanning therefore goes on until a start lies beyond p or the span is complete.
  while (!span.IsComplete &&
         (span.Scanner->BlockCount() == 0 || p >= span.Scanner->BlockStarts().back()))
    ScanMore(span);
  const auto& starts = span.Scanner->BlockStarts();
  // With starts 0, 50 and 90 and p = 60, the search stops at 90 and the local number is 1. A
  // position before the first start falls to local block 0.
  const auto it = std::upper_bound(starts.begin(), starts.end(), p);
  const std::int32_t local = it == starts.begin() ? 0 : static_cast<std::int32_t>(it - starts.begin() - 1);
  return index_.Anchors()[static_cast<std::size_t>(i)].FirstBlock + local;
}

}  // namespace orv::viewer
