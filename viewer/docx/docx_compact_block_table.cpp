/*
 * Answers questions about single blocks of a Word document part by rescanning only the stretch
 * between two index anchors, called a span. A query maps its block to an anchor, takes or creates
 * that anchor's span, and feeds the scanner until it has recorded enough. Spans stay cached with
 * their scanners, so later queries continue where an earlier one stopped. Block reads gather the
 * bytes that pass by during such scans, while search reads go straight to the part and keep their
 * own buffer. Scans and search reads share one part stream, so neither may rely on its position.
 */
#include "viewer/docx/docx_compact_block_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/word_search_piece.h"
#include "viewer/docx_html/docx_list_counter.h"
#include "viewer/docx_html/docx_xml_fragment.h"

namespace orv::viewer {

DocxCompactBlockTable::DocxCompactBlockTable(const DocxRandomAccessIndex& index, ISeekableReadStream& part,
                                             LabellerFactory labellers)
    : index_(index), part_(part), labellers_(std::move(labellers)), read_buffer_(kReadSize), collection_(kReadSize) {}

// The end is exclusive. With anchors at blocks 0 and 64, the span of the first ends with block 63:
// at that block's tail end if the index has one, otherwise at the second anchor's offset.
std::int64_t DocxCompactBlockTable::SpanEnd(std::int32_t anchor) const {
  // A rescan ends with its last block's element when long white space follows it.
  const auto next = static_cast<std::size_t>(anchor) + 1;
  const std::int32_t last = (next < index_.Anchors.size() ? index_.Anchors[next].FirstBlock : index_.BlockCount) - 1;
  if (const std::optional<std::int64_t> end = index_.TailEndOf(last)) return *end;
  return next < index_.Anchors.size() ? index_.Anchors[next].Offset : index_.BodyEnd;
}

std::int32_t DocxCompactBlockTable::SpanBlockCount(std::int32_t anchor) const {
  const auto next = static_cast<std::size_t>(anchor) + 1;
  const std::int32_t end = next < index_.Anchors.size() ? index_.Anchors[next].FirstBlock : index_.BlockCount;
  return end - index_.Anchors[static_cast<std::size_t>(anchor)].FirstBlock;
}

// Returns the next anchor when block is the last one before it, because that anchor also stores
// its predecessor's offset, kind and style, which saves scanning the whole span. With anchors at
// blocks 0 and 64, block 63 yields the second anchor and block 62 yields null. It is also null in
// the last span, and when a cached scanner has already reached the block.
const DocxIndexAnchor* DocxCompactBlockTable::AnchorPredecessor(std::int32_t block) const {
  const std::int32_t a = index_.AnchorIndexOf(block);
  const auto next = static_cast<std::size_t>(a) + 1;
  if (next >= index_.Anchors.size() || index_.Anchors[next].FirstBlock != block + 1) return nullptr;
  if (const auto found = spans_.find(a); found != spans_.end()) {
    const std::int32_t local = block - index_.Anchors[static_cast<std::size_t>(a)].FirstBlock;
    if (local < found->second.Scanner->BlockCount()) return nullptr;
  }
  return &index_.Anchors[next];
}

// Finds or creates the span and marks it as the most recently used. Creating one may evict
// another, so a span pointer or reference must not be kept across a call that can ask for a
// different anchor.
DocxCompactBlockTable::Span& DocxCompactBlockTable::GetSpan(std::int32_t anchor) {
  auto found = spans_.find(anchor);
  if (found == spans_.end()) {
    if (spans_.size() >= kMaxSpans) {
      const auto oldest = std::ranges::min_element(spans_, {}, [](const auto& entry) { return entry.second.LastUse; });
      spans_.erase(oldest);
    }
    Span span;
    span.AnchorIndex = anchor;
    if (labellers_) span.Labeller = labellers_();
    if (span.Labeller && span.Labeller->Counter()) {
      // List numbers depend on all paragraphs before the anchor, so the counter resumes from the
      // state saved there; without it, numbering would restart in each span.
      span.Labeller->Counter()->ImportState(index_.ListStateOf(anchor));
    }
    span.Scanner = std::make_unique<DocxBodyBlockScanner>(
        span.Labeller ? span.Labeller->Resolver() : DocxListLabelResolver(), nullptr);
    span.Position = index_.Anchors[static_cast<std::size_t>(anchor)].Offset;
    // Seeding with the part offset makes the scanner report block starts as part offsets, which
    // callers return unchanged.
    span.Scanner->SeedAtBodyLevel(span.Position, index_.RootOpenTag);
    span.Finished = span.Position >= SpanEnd(anchor);
    found = spans_.emplace(anchor, std::move(span)).first;
  }
  found->second.LastUse = ++use_counter_;
  return found->second;
}

// Feeds the scanner one more read of at most kReadSize bytes, clipped to the span's end. Reads
// must reach the scanner in order and without gaps, so Position advances by exactly what was fed.
void DocxCompactBlockTable::ScanMore(Span& span) {
  base::RequestCancellation::ThrowIfCancelled();
  const std::int64_t end = SpanEnd(span.AnchorIndex);
  const std::int64_t n = std::min<std::int64_t>(end - span.Position, static_cast<std::int64_t>(kReadSize));
  if (n < 1) {
    span.Finished = true;
    return;
  }
  ring_.CloseGapTo(part_, span.Position);
  // Another span or a search may have moved the shared stream since this span last read.
  if (part_.Position() != span.Position) part_.SetPosition(span.Position);
  const std::size_t read = part_.Read(std::span<std::uint8_t>(read_buffer_).first(static_cast<std::size_t>(n)));
  if (read == 0) throw base::EndOfDataError("Part ended inside a span.");
  const auto bytes = std::span<const std::uint8_t>(read_buffer_).first(read);
  // Only bytes that continue the collection exactly are added, so it stays one contiguous run even
  // when a scan reads elsewhere in the part.
  if (collecting_ && span.Position == collection_position_) {
    if (collected_ + read > collection_.size()) collection_.resize(std::max(collection_.size() * 2, collected_ + read));
    std::memcpy(collection_.data() + collected_, bytes.data(), read);
    collected_ += read;
    collection_position_ += static_cast<std::int64_t>(read);
  }
  ring_.Retain(span.Position, bytes);
  span.Scanner->Feed(bytes);
  span.Position += static_cast<std::int64_t>(read);
  if (span.Position >= end) span.Finished = true;
}

// Scans until the block's start is recorded, which settles its offset and kind but not yet what
// its content determines. A local index of 3 needs four recorded blocks.
std::pair<DocxCompactBlockTable::Span*, std::int32_t> DocxCompactBlockTable::EnsureStarted(std::int32_t block) {
  if (block < 0 || block >= index_.BlockCount) throw base::ArgumentOutOfRangeError("blockIndex", "No such block.");
  const std::int32_t a = index_.AnchorIndexOf(block);
  const std::int32_t local = block - index_.Anchors[static_cast<std::size_t>(a)].FirstBlock;
  Span& span = GetSpan(a);
  while (span.Scanner->BlockCount() <= local) {
    if (span.Finished) {
      throw base::InvalidDataError("Word index: block " + std::to_string(block) +
                                   " not found in its span (the document changed?).");
    }
    ScanMore(span);
  }
  return {&span, local};
}

// Scans until the block's content is complete, which is known once the next block has started. In
// a span of 10 blocks, local index 3 waits for a fifth block, while index 9 has no successor there
// and waits for the span's end.
std::pair<DocxCompactBlockTable::Span*, std::int32_t> DocxCompactBlockTable::EnsureFinished(std::int32_t block) {
  auto [span, local] = EnsureStarted(block);
  if (local + 1 < SpanBlockCount(span->AnchorIndex)) {
    while (span->Scanner->BlockCount() <= local + 1) {
      if (span->Finished) throw base::InvalidDataError("Word index: span shorter than its block count.");
      ScanMore(*span);
    }
  } else {
    while (!span->Finished) ScanMore(*span);
  }
  return {span, local};
}

std::int64_t DocxCompactBlockTable::BlockStartOffset(std::int32_t block) {
  if (const DocxIndexAnchor* next = AnchorPredecessor(block)) return next->PreviousBlockOffset;
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->BlockStarts()[static_cast<std::size_t>(local)];
}

// Tries the answers that need no scan first: a stored tail end, the body's end for the last block,
// then an anchor on the next block. Otherwise the block ends where the next one starts.
std::int64_t DocxCompactBlockTable::BlockEndOffset(std::int32_t block) {
  if (const std::optional<std::int64_t> end = index_.TailEndOf(block)) return *end;
  if (block + 1 >= index_.BlockCount) return index_.BodyEnd;
  const std::int32_t a = index_.AnchorIndexOf(block + 1);
  if (index_.Anchors[static_cast<std::size_t>(a)].FirstBlock == block + 1) {
    return index_.Anchors[static_cast<std::size_t>(a)].Offset;
  }
  return BlockStartOffset(block + 1);
}

WordDocumentBlockKind DocxCompactBlockTable::BlockKindOf(std::int32_t block) {
  if (const DocxIndexAnchor* next = AnchorPredecessor(block)) return next->PreviousBlockKind;
  const auto [span, local] = EnsureStarted(block);
  return static_cast<WordDocumentBlockKind>(span->Scanner->BlockKinds()[static_cast<std::size_t>(local)]);
}

std::optional<std::string> DocxCompactBlockTable::StyleIdOf(std::int32_t block) {
  if (const DocxIndexAnchor* next = AnchorPredecessor(block)) return next->PreviousStyleId;
  const auto [span, local] = EnsureFinished(block);
  // Ids index this scanner's own string table, so they mean nothing in another span.
  const std::uint16_t id = span->Scanner->StyleIds()[static_cast<std::size_t>(local)];
  if (id == DocxBodyBlockScanner::kNoStyle) return std::nullopt;
  return span->Scanner->StyleIdStrings()[id];
}

std::optional<DocxListLabel> DocxCompactBlockTable::ListLabelOf(std::int32_t block) {
  const auto [span, local] = EnsureFinished(block);
  const std::int32_t id = span->Scanner->ListLabelIds()[static_cast<std::size_t>(local)];
  if (id < 0) return std::nullopt;
  return span->Scanner->ListLabel(static_cast<std::size_t>(id));
}

std::vector<std::pair<std::int32_t, DocxListLabel>> DocxCompactBlockTable::InnerListLabelsOf(std::int32_t block) {
  const auto [span, local] = EnsureFinished(block);
  return span->Scanner->InnerListLabelsOf(local);
}

// Never scans, creates a span or refreshes its last use; it answers only if earlier queries
// already completed the block.
std::optional<std::int32_t> DocxCompactBlockTable::KnownTextLength(std::int32_t block) const {
  if (block < 0 || block >= index_.BlockCount) return std::nullopt;
  const std::int32_t a = index_.AnchorIndexOf(block);
  const auto found = spans_.find(a);
  if (found == spans_.end()) return std::nullopt;
  const Span& span = found->second;
  const std::int32_t local = block - index_.Anchors[static_cast<std::size_t>(a)].FirstBlock;
  // The same completeness rule as in EnsureFinished; before that point the length may still grow.
  if (local + 1 < SpanBlockCount(a) ? span.Scanner->BlockCount() <= local + 1 : !span.Finished) return std::nullopt;
  return span.Scanner->TextLengths()[static_cast<std::size_t>(local)];
}

// Returns the bytes of blocks first to last, both included. Finding the end usually means scanning
// over those same bytes, so ScanMore collects them on the way and they need not be read twice.
std::vector<std::uint8_t> DocxCompactBlockTable::ReadBlockBytes(ISeekableReadStream& view, std::int32_t first,
                                                                std::int32_t last) {
  const std::int64_t start = BlockStartOffset(first);
  collected_ = 0;
  collection_position_ = start;
  collecting_ = true;
  // Locating the start may already have read past it. If the ring ends at 5000 and the block
  // starts at 4200, 800 bytes are copied and collecting goes on from 5000.
  if (ring_.Contains(start)) {
    const std::int64_t held = ring_.End() - start;
    if (collection_.size() < static_cast<std::size_t>(held)) collection_.resize(static_cast<std::size_t>(held));
    collected_ = static_cast<std::size_t>(ring_.CopyFrom(start, std::span<std::uint8_t>(collection_).first(held)));
    collection_position_ += static_cast<std::int64_t>(collected_);
  }
  std::int64_t end = 0;
  try {
    end = BlockEndOffset(last);
  } catch (...) {
    // Left set, the flag would make later, unrelated scans go on collecting.
    collecting_ = false;
    throw;
  }
  collecting_ = false;
  if (end < start || end - start > DocxXmlFragment::kMaxRangeBytes || end > index_.DocumentEntry.UncompressedSize) {
    throw base::InvalidDataError("Word index: block range out of bounds.");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start));
  // Reads come in chunks, so the collection can run past the end or stop short of it; the excess
  // is cut here and a shortfall is filled below.
  const std::size_t kept = std::min(collected_, bytes.size());
  std::memcpy(bytes.data(), collection_.data(), kept);
  if (kept < bytes.size()) ring_.Fill(view, start, bytes, static_cast<std::int32_t>(kept));
  return bytes;
}

// Here last is exclusive, unlike in ReadBlockBytes.
DocxCompactBlockTable::SearchRange DocxCompactBlockTable::SearchRangeOf(std::int32_t first, std::int32_t last) {
  SearchRange range;
  const std::int32_t first_anchor = index_.AnchorIndexOf(first);
  if (index_.Anchors[static_cast<std::size_t>(first_anchor)].FirstBlock == first) {
    range.Start = index_.Anchors[static_cast<std::size_t>(first_anchor)].Offset;
  } else if (first == NextSearchStartBlock) {
    range.Start = NextSearchStartOffset;
  } else {
    range.Start = BlockStartOffset(first);
  }
  if (last >= index_.BlockCount) {
    range.End = index_.BodyEnd;
    range.ExactEnd = true;
  } else {
    const std::int32_t a = index_.AnchorIndexOf(last);
    if (index_.Anchors[static_cast<std::size_t>(a)].FirstBlock == last) {
      range.End = index_.Anchors[static_cast<std::size_t>(a)].Offset;
      range.ExactEnd = true;
    } else {
      // Finding the exact start of last would need a scan, so the range runs on to the end of its
      // span. With anchors at 0, 64 and 128, a search up to block 70 reads through block 127.
      range.End = SpanEnd(a);
    }
  }
  return range;
}

// The returned bytes point into search_buffer_ and hold only until the next call or a shrink.
DocxCompactBlockTable::SearchBytes DocxCompactBlockTable::ReadSearchBytes(std::int32_t first, std::int32_t last) {
  const SearchRange range = SearchRangeOf(first, last);
  const std::int64_t start = range.Start;
  const std::int64_t end = range.End;
  const bool exact = range.ExactEnd;
  const std::int64_t length = end - start;
  if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) {
    throw base::OverflowError("Word index: search range too long.");
  }
  std::size_t kept = 0;
  // Successive searches often overlap. With 1000 to 5000 held and 4000 to 9000 wanted, the last
  // 1000 bytes move to the front and 4000 are read.
  if (search_start_ >= 0 && start >= search_start_ && start < search_start_ + search_length_) {
    const auto offset = static_cast<std::size_t>(start - search_start_);
    kept = std::min(static_cast<std::size_t>(search_length_) - offset, static_cast<std::size_t>(length));
    std::memmove(search_buffer_.data(), search_buffer_.data() + offset, kept);
  }
  if (search_buffer_.size() < static_cast<std::size_t>(length)) {
    // Doubling stops at 4194304 bytes; beyond that the buffer grows only to the length needed.
    const std::size_t grown = std::max<std::size_t>(static_cast<std::size_t>(length),
                                                    std::min<std::size_t>(2 * search_buffer_.size(), 4194304));
    search_buffer_.resize(grown);
  }
  std::size_t held = kept;
  while (held < static_cast<std::size_t>(length)) {
    part_.SetPosition(start + static_cast<std::int64_t>(held));
    const std::size_t read =
        part_.Read(std::span<std::uint8_t>(search_buffer_).subspan(held, static_cast<std::size_t>(length) - held));
    if (read == 0) {
      // The move above has already changed the buffer, so the old range no longer describes it and
      // must not be reused.
      search_start_ = -1;
      search_length_ = 0;
      throw base::EndOfDataError("Part ended inside a search range.");
    }
    held += read;
  }
  search_start_ = start;
  search_length_ = static_cast<std::int32_t>(length);
  return {std::span<const std::uint8_t>(search_buffer_).first(static_cast<std::size_t>(length)), start, exact};
}

void DocxCompactBlockTable::ShrinkSearchBuffer() {
  if (!WordSearchPiece::Shrink(search_buffer_, search_length_)) {
    // The next search must then read its whole range afresh.
    search_start_ = -1;
    search_length_ = 0;
  }
}

}  // namespace orv::viewer
