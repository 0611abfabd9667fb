/*
 * Turns a block number into a position in the text by finding the anchor at or before the block,
 * rescanning from there, and reading the answer from the rescan's lists. Start, end, cut and
 * resume lookups meet in ScannedThrough, which checks the number, picks the span and scans just
 * far enough. The spans share one byte ring, so text read during a rescan can be copied out
 * afterwards. The two const lookups use what is already cached: they start no scan and do not
 * count as a use.
 */
#include "viewer/text/markup_compact_block_table.h"

#include <algorithm>

#include "base/errors.h"

namespace orv::viewer {

MarkupCompactBlockTable::MarkupCompactBlockTable(std::shared_ptr<const MarkupRandomAccessIndex> index,
                                                 ISeekableReadStream& stream)
    : index_(std::move(index)), stream_(stream), ring_(kRingInitialBytes, kRingMaximumBytes) {}

void MarkupCompactBlockTable::CheckBlock(std::int32_t block) const {
  if (block < 0 || block >= index_->BlockCount) throw base::ArgumentOutOfRangeError("blockIndex", "no such block");
}

// The returned reference lasts until its span is evicted. As the span just used has the highest
// LastUse, that takes lookups of at least eight other anchors.
MarkupSpanRescan& MarkupCompactBlockTable::Span(std::int32_t anchor) {
  auto it = spans_.find(anchor);
  if (it == spans_.end()) {
    // Evicting before the insert keeps the map at kCachedSpans entries at most.
    if (spans_.size() >= kCachedSpans) {
      spans_.erase(std::min_element(spans_.begin(), spans_.end(), [](const auto& a, const auto& b) {
        return a.second.LastUse < b.second.LastUse;
      }));
    }
    // The 0 is overwritten below before another eviction can compare it.
    it = spans_.emplace(anchor, CachedSpan{std::make_unique<MarkupSpanRescan>(stream_, index_, anchor, &ring_), 0})
             .first;
  }
  it->second.LastUse = ++uses_;
  return *it->second.Rescan;
}

std::pair<MarkupSpanRescan*, std::int32_t> MarkupCompactBlockTable::ScannedThrough(std::int32_t block) {
  CheckBlock(block);
  MarkupSpanRescan& span = Span(index_->AnchorIndexOf(block));
  // The rescan numbers blocks from its own first one: with a span starting at block 40, block 43
  // is local 3.
  const std::int32_t local = block - span.FirstBlock();
  span.ScanThrough(local);
  return {&span, local};
}

std::int64_t MarkupCompactBlockTable::BlockStart(std::int32_t block) {
  const auto [span, local] = ScannedThrough(block);
  return span->Scanner().BlockStarts()[static_cast<std::size_t>(local)];
}

bool MarkupCompactBlockTable::StartsByCut(std::int32_t block) {
  const auto [span, local] = ScannedThrough(block);
  return span->Scanner().BlockStartsByCut()[static_cast<std::size_t>(local)] != 0;
}

std::int64_t MarkupCompactBlockTable::BlockEnd(std::int32_t block) {
  CheckBlock(block);
  // CheckBlock has put block below BlockCount, so block + 1 cannot overflow.
  if (block + 1 < index_->BlockCount) {
    const std::int32_t next = index_->AnchorIndexOf(block + 1);
    const MarkupSpanAnchor& anchor = index_->Anchors[static_cast<std::size_t>(next)];
    // An anchor stores its first block's start, which saves a rescan. With anchors at blocks 0 and
    // 40, the end of block 39 comes straight from the second anchor, while the end of block 12
    // needs the start of block 13.
    if (anchor.FirstBlock() == block + 1) return anchor.FirstBlockStart();
    return BlockStart(block + 1);
  }
  if (!index_->IsPartial) return index_->TextEnd;
  // The text end of a partial index is how far the pass had read, which can lie beyond the last
  // known block. The start of the following block is the closer answer if the rescan has found it.
  const auto [span, local] = ScannedThrough(block);
  const std::vector<std::int64_t>& starts = span->Scanner().BlockStarts();
  return static_cast<std::size_t>(local) + 1 < starts.size() ? starts[static_cast<std::size_t>(local) + 1]
                                                             : index_->TextEnd;
}

std::int64_t MarkupCompactBlockTable::Resume(std::int32_t block) {
  CheckBlock(block);
  const MarkupSpanAnchor& anchor = index_->Anchors[static_cast<std::size_t>(index_->AnchorIndexOf(block))];
  // The first anchor has no State and its resume point is that of the HTML part, not of a block,
  // so block 0 goes through the rescan.
  if (anchor.State && anchor.FirstBlock() == block) return anchor.BlockResume;
  const auto [span, local] = ScannedThrough(block);
  const std::vector<std::int64_t>& resume = span->BlockResume();
  if (static_cast<std::size_t>(local) >= resume.size()) {
    throw base::InvalidDataError("Web archive: block start past the decoded text.");
  }
  return resume[static_cast<std::size_t>(local)];
}

std::optional<std::int32_t> MarkupCompactBlockTable::KnownTextLength(std::int32_t block) const {
  if (block < 0 || block >= index_->BlockCount) return std::nullopt;
  const auto it = spans_.find(index_->AnchorIndexOf(block));
  if (it == spans_.end()) return std::nullopt;
  const MarkupSpanRescan& span = *it->second.Rescan;
  const std::int32_t local = block - span.FirstBlock();
  // The rescan may have stopped before this block or inside it, and the length of an unfinished
  // block is not final.
  if (local < 0 || local >= span.BlockCount() || !span.IsBlockComplete(local)) return std::nullopt;
  return span.Scanner().BlockTextLengths()[static_cast<std::size_t>(local)];
}

bool MarkupCompactBlockTable::TryCopyCollected(std::int64_t position, std::span<std::uint8_t> destination) const {
  if (destination.empty()) return true;
  // Both ends must be in the ring. With End at 1000, 100 bytes from 900 fit and 101 do not.
  if (!ring_.Contains(position) || ring_.End() < position + static_cast<std::int64_t>(destination.size())) {
    return false;
  }
  return ring_.CopyFrom(position, destination) == static_cast<std::int32_t>(destination.size());
}

}  // namespace orv::viewer
