/*
 * Answers questions about single blocks by parsing again the stretch between two index anchors, no
 * further than needed. The getters, except KnownTextLength, go through SpanOf, which finds the
 * anchor, takes its cached span or starts one from the recorded parser state, and scans until the
 * block is known. Callers use document-wide block numbers, while a builder counts from 0 at its
 * anchor. After a scan the block count is held against the index, and a mismatch or an exception
 * drops the span. Nothing here locks, so calls on one table must not overlap.
 */
#include "viewer/rtf/rtf_compact_block_table.h"

#include <algorithm>

#include "base/errors.h"

namespace orv::viewer {

// The stream is kept by reference and has to outlive the table; the index and the field context
// are shared.
RtfCompactBlockTable::RtfCompactBlockTable(std::shared_ptr<const RtfRandomAccessIndex> index,
                                           ISeekableReadStream& stream, std::shared_ptr<WordFieldContext> context)
    : index_(std::move(index)), stream_(stream), context_(std::move(context)) {}

std::int64_t RtfCompactBlockTable::SpanEnd(std::int32_t anchor) const {
  const auto& anchors = index_->Anchors();
  return static_cast<std::size_t>(anchor) + 1 < anchors.size() ? anchors[static_cast<std::size_t>(anchor) + 1].Position
                                                              : index_->EndPosition();
}

// The distance to the next anchor's first block, or to the block count for the last anchor. With
// first blocks 0 and 40 and 65 blocks in all, the spans hold 40 and 25.
std::int32_t RtfCompactBlockTable::SpanBlockCount(std::int32_t anchor) const {
  const auto& anchors = index_->Anchors();
  const std::int32_t next = static_cast<std::size_t>(anchor) + 1 < anchors.size()
                                ? anchors[static_cast<std::size_t>(anchor) + 1].FirstBlock
                                : index_->BlockCount();
  return next - anchors[static_cast<std::size_t>(anchor)].FirstBlock;
}

RtfCompactBlockTable::Span& RtfCompactBlockTable::StartSpan(std::int32_t anchor) {
  // The anchor's old span goes first, so restarting it in a full cache does not push out another
  // one.
  spans_.erase(anchor);
  if (spans_.size() >= kCachedSpans) {
    // Drops the span with the smallest use number, leaving room for the new one within the limit
    // of eight.
    auto oldest = std::min_element(spans_.begin(), spans_.end(),
                                   [](const auto& a, const auto& b) { return a.second.LastUse < b.second.LastUse; });
    spans_.erase(oldest);
  }
  const WordIndexSpanAnchor& a = index_->Anchors()[static_cast<std::size_t>(anchor)];
  const std::vector<std::uint8_t> state = index_->StateAt(anchor);
  const bool last = static_cast<std::size_t>(anchor) + 1 >= index_->Anchors().size();
  Span span;
  span.Builder = RtfRandomAccessIndexBuilder::ResumableSpan(stream_, index_->Tables(), a.Position, state,
                                                            SpanEnd(anchor), last);
  if (context_) span.Builder->SetFieldContext(context_);
  span.Anchor = anchor;
  span.LastUse = ++uses_;
  // Map entries do not move when others come or go, so the reference holds until this anchor's own
  // entry is erased.
  return spans_[anchor] = std::move(span);
}

RtfCompactBlockTable::Span& RtfCompactBlockTable::GetSpan(std::int32_t anchor) {
  auto it = spans_.find(anchor);
  Span& span = it != spans_.end() ? it->second : StartSpan(anchor);
  span.LastUse = ++uses_;
  return span;
}

void RtfCompactBlockTable::ScanThrough(std::int32_t anchor, RtfRandomAccessIndexBuilder& builder, std::int32_t block,
                                       RtfSpanSearch* search) {
  try {
    if (search != nullptr) {
      builder.Search(*search, block);
    } else {
      builder.ScanThrough(block);
    }
  } catch (...) {
    // A scan that broke off midway cannot be resumed. Erasing the entry destroys the object behind
    // `builder`, so it must not be touched afterwards.
    spans_.erase(anchor);
    throw;
  }
  const std::int32_t expected = SpanBlockCount(anchor);
  const std::int32_t known = builder.KnownBlockCount();
  // A finished span must have exactly the indexed number of blocks, a paused one at most that
  // many. With 40 expected, 12 is fine while paused, 39 fails once ended, and 41 fails either way.
  if (builder.HasEnded() ? known != expected : known > expected) {
    spans_.erase(anchor);
    throw base::InvalidDataError("RTF index: the span's rescan found a different block count (the document changed?).");
  }
}

std::pair<RtfRandomAccessIndexBuilder*, std::int32_t> RtfCompactBlockTable::SpanOf(std::int32_t block) {
  if (block < 0 || block >= index_->BlockCount())
    throw base::ArgumentOutOfRangeError("blockIndex", "The block lies beyond the known blocks.");
  const std::int32_t anchor = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors(), block);
  const std::int32_t local = block - index_->Anchors()[static_cast<std::size_t>(anchor)].FirstBlock;
  Span& span = GetSpan(anchor);
  RtfRandomAccessIndexBuilder* builder = span.Builder.get();
  // Known blocks are numbered from 0, so with 12 known, local block 11 is answered at once and 12
  // needs a scan.
  if (builder->KnownBlockCount() <= local) ScanThrough(anchor, *builder, local, nullptr);
  // Catches a builder that paused before reaching the block, which the check in ScanThrough lets
  // through.
  if (builder->KnownBlockCount() <= local) {
    spans_.erase(anchor);
    throw base::InvalidDataError("RTF index: the span's rescan found a different block count (the document changed?).");
  }
  // The span still owns the builder. Use the pointer at once: a later call for another anchor may
  // evict the span.
  return {builder, local};
}

std::int64_t RtfCompactBlockTable::BlockStartOffset(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  return b->BlockStart(i);
}
std::int64_t RtfCompactBlockTable::BlockEndOffset(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  return b->BlockEnd(i);
}
WordDocumentBlockKind RtfCompactBlockTable::BlockKindOf(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  return static_cast<WordDocumentBlockKind>(b->KindOf(i));
}
std::int32_t RtfCompactBlockTable::ListOf(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  return b->ListOf(i);
}
std::int32_t RtfCompactBlockTable::ListLevelOf(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  const std::uint8_t level = b->ListLevelOf(i);
  // The builder keeps the level in one byte, with 255 standing for no level.
  return level == 255 ? -1 : level;
}
std::int32_t RtfCompactBlockTable::StyleOf(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  return b->StyleOf(i);
}
std::optional<std::string> RtfCompactBlockTable::LabelOf(std::int32_t block) {
  auto [b, i] = SpanOf(block);
  return b->LabelOf(i);
}
bool RtfCompactBlockTable::IsDropCap(std::int32_t block) {
  // Here and in EndsByCut a number out of range gives false, where the getters above throw.
  if (block < 0 || block >= index_->BlockCount()) return false;
  auto [b, i] = SpanOf(block);
  return b->IsDropCap(i);
}
bool RtfCompactBlockTable::EndsByCut(std::int32_t block) {
  if (block < 0 || block >= index_->BlockCount()) return false;
  auto [b, i] = SpanOf(block);
  return b->EndsByCut(i);
}

std::optional<std::int32_t> RtfCompactBlockTable::KnownTextLength(std::int32_t block) const {
  if (block < 0 || block >= index_->BlockCount()) return std::nullopt;
  const std::int32_t anchor = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors(), block);
  const auto it = spans_.find(anchor);
  // Lookup only: the use number stays as it is, so asking does not protect a span from eviction.
  if (it == spans_.end()) return std::nullopt;
  const std::int32_t local = block - index_->Anchors()[static_cast<std::size_t>(anchor)].FirstBlock;
  if (it->second.Builder->KnownBlockCount() <= local) return std::nullopt;
  return it->second.Builder->TextLengthOf(local);
}

// Works through the range one span at a time. With spans starting at blocks 0 and 40, a search of
// [30, 50) covers 30 to 39 in the first and 40 to 49 in the second.
void RtfCompactBlockTable::Search(std::int32_t start, std::int32_t end, RtfSpanSearch& search) {
  while (start < end) {
    const std::int32_t anchor = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors(), start);
    const std::int32_t first = index_->Anchors()[static_cast<std::size_t>(anchor)].FirstBlock;
    const std::int32_t piece_end = std::min(first + SpanBlockCount(anchor), end);
    auto it = spans_.find(anchor);
    Span* span = nullptr;
    // Blocks are searched as they are parsed, so a paused span serves only if it has not yet
    // passed the start. For local start 30, a span with 12 known blocks goes on, while one with 31
    // starts over from its anchor.
    if (it != spans_.end() && !it->second.Builder->HasEnded() && it->second.Builder->KnownBlockCount() <= start - first) {
      span = &it->second;
    } else {
      span = &StartSpan(anchor);
    }
    span->LastUse = ++uses_;
    RtfRandomAccessIndexBuilder& builder = *span->Builder;
    // Parses up to the block just before the start without searching, so no match is reported from
    // ahead of the range. A start at the span's first block skips this.
    if (builder.KnownBlockCount() < start - first) ScanThrough(anchor, builder, start - first - 1, nullptr);
    // Set anew for each span, since the builder's own block numbers begin at 0 every time.
    search.FirstBlock = first;
    ScanThrough(anchor, builder, piece_end - first - 1, &search);
    start = piece_end;
  }
}

}  // namespace orv::viewer
