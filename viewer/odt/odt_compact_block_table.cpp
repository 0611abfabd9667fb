/*
 * Answers questions about single blocks by rescanning just the stretch of body between two
 * anchors. A query goes through EnsureStarted or EnsureFinished, which take the span from GetSpan
 * and call ScanMore, one read at a time, until the scanner has seen the block's start or its end.
 * Every read is checked against the index, so a body with another block count or a moved last
 * block raises an error instead of giving wrong offsets. Search reads keep a buffer of their own
 * but share body_ with the scans, so both compare the stream position before they read.
 */
#include "viewer/odt/odt_compact_block_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/word_search_piece.h"

namespace orv::viewer {

OdtCompactBlockTable::OdtCompactBlockTable(std::shared_ptr<OdtRandomAccessIndex> index, ISeekableReadStream& body)
    : index_(std::move(index)), body_(body), read_buffer_(kReadSize) {
  // A scan seeded at an anchor does not pass the style definitions ahead of the body, so the
  // scanners made in GetSpan get the list styles from this cascade.
  for (const auto& [name, style] : index_->ListStyles) list_styles_.AddListStyle(name, style);
}

std::int64_t OdtCompactBlockTable::SpanEnd(std::int32_t anchor) const {
  const auto next = static_cast<std::size_t>(anchor) + 1;
  return next < index_->Anchors.size() ? index_->Anchors[next].Position : index_->BodyEnd;
}

// Counts by the difference of first blocks. With anchors beginning at blocks 0, 40 and 95 and 120
// blocks in all, span 1 has 95 - 40 = 55 blocks and span 2, which has no next anchor, has 120 - 95
// = 25.
std::int32_t OdtCompactBlockTable::SpanBlockCount(std::int32_t anchor) const {
  const auto next = static_cast<std::size_t>(anchor) + 1;
  const std::int32_t end = next < index_->Anchors.size() ? index_->Anchors[next].FirstBlock : index_->BlockCount;
  return end - index_->Anchors[static_cast<std::size_t>(anchor)].FirstBlock;
}

// With a next anchor that begins at block 40, only block 39 qualifies. Null sends the caller to a
// scan, or to the range error of EnsureStarted for a block outside the index. The last span has no
// next anchor, so its last block is scanned for.
const WordIndexSpanAnchor* OdtCompactBlockTable::AnchorPredecessor(std::int32_t block) const {
  if (block < 0 || block >= index_->BlockCount) return nullptr;
  const std::int32_t a = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors, block);
  const auto next = static_cast<std::size_t>(a) + 1;
  if (next >= index_->Anchors.size() || index_->Anchors[next].FirstBlock != block + 1) return nullptr;
  if (const auto found = spans_.find(a); found != spans_.end()) {
    const std::int32_t local = block - index_->Anchors[static_cast<std::size_t>(a)].FirstBlock;
    // The cached scan has already seen this block, so the caller reads it from there at no further
    // cost.
    if (local < found->second.Scanner->BlockCount()) return nullptr;
  }
  return &index_->Anchors[next];
}

// Returns the cached span or makes one, evicting if needed. The reference stays good while other
// spans are added, as map nodes do not move, but a later call may erase the span, so callers must
// not hold it across calls.
OdtCompactBlockTable::Span& OdtCompactBlockTable::GetSpan(std::int32_t anchor) {
  auto found = spans_.find(anchor);
  if (found == spans_.end()) {
    Span span;
    span.Number = anchor;
    span.Position = index_->Anchors[static_cast<std::size_t>(anchor)].Position;
    if (const auto previous = spans_.find(anchor - 1);
        previous != spans_.end() && SpanEnd(anchor - 1) - previous->second.Position <= kMaxReadOnBytes) {
      // Reading on: the previous span is scanned to its end (a window that reaches this span needs the rest of it
      // anyway, unless that is a long stretch of white space), and its scanner goes on from there with this
      // anchor's state, so a run of spans costs no state import however many lists the body has; the previous
      // span keeps its blocks.
      Span& before = previous->second;
      while (!before.Finished) ScanMore(before);
      // False when the scanner has already gone on to a later span or was never at the end of this
      // one; the new span is then seeded from its anchor below.
      if (before.CanHandOver) {
        auto keeper = std::make_unique<OdtBodyBlockScanner>(list_styles_);
        // Block counts and local indexes are relative to the span's first block, so the scanner
        // must leave its blocks behind before it goes on. The keeper takes them and stays with the
        // old span, which is finished and needs no more feeding.
        before.Scanner->MoveBlocksTo(*keeper);
        span.Scanner = std::exchange(before.Scanner, std::move(keeper));
        before.CanHandOver = false;
      }
    }
    if (!span.Scanner) {
      span.Scanner = std::make_unique<OdtBodyBlockScanner>(list_styles_);
      span.Scanner->SeedAt(index_->RootOpenTag, span.Position, index_->AnchorState(anchor));
    }
    // An empty span is finished at once, so EnsureStarted reports a missing block instead of
    // trying to read.
    span.Finished = span.Position >= SpanEnd(anchor);
    // Evicting before the insert keeps the map at kMaxSpans or fewer, and the new span cannot be
    // its own victim. The previous span may be the one dropped; its scanner has been moved out by
    // then.
    if (spans_.size() >= kMaxSpans) {
      const auto oldest = std::ranges::min_element(spans_, {}, [](const auto& entry) { return entry.second.LastUse; });
      spans_.erase(oldest);
    }
    found = spans_.emplace(anchor, std::move(span)).first;
  }
  found->second.LastUse = ++use_counter_;
  return found->second;
}

// Every span ends here, whether it has been read up or had nothing left to read. The count must
// match exactly: ScanMore rejects too many blocks early, but too few show only at the end.
void OdtCompactBlockTable::CompleteSpan(Span& span) {
  span.Finished = true;
  if (span.Scanner->BlockCount() != SpanBlockCount(span.Number))
    throw base::InvalidDataError(
        "OpenDocument index: the span's rescan found a different block count (the document changed?).");
  // The last span has no successor, so its scanner is never handed on.
  span.CanHandOver = static_cast<std::size_t>(span.Number) + 1 < index_->Anchors.size();
}

// Feeds at most kReadSize bytes and never reads past the span's end, because bytes of the next
// span would add blocks that belong to it. A span of 150000 bytes takes reads of 65536, 65536 and
// 18928 bytes if the stream fills each one. Cancellation is tested once per read, which bounds the
// wait in a long span.
void OdtCompactBlockTable::ScanMore(Span& span) {
  base::RequestCancellation::ThrowIfCancelled();
  const std::int64_t end = SpanEnd(span.Number);
  const std::int64_t n = std::min<std::int64_t>(end - span.Position, static_cast<std::int64_t>(kReadSize));
  if (n <= 0) {
    CompleteSpan(span);
    return;
  }
  ring_.CloseGapTo(body_, span.Position);
  // Compared after the ring call, which is given the same stream, and needed in any case since
  // other spans and searches move it too.
  if (body_.Position() != span.Position) body_.SetPosition(span.Position);
  const std::size_t read = body_.Read(std::span<std::uint8_t>(read_buffer_).first(static_cast<std::size_t>(n)));
  if (read == 0) throw base::EndOfDataError("OpenDocument body ended inside a span.");
  const auto bytes = std::span<const std::uint8_t>(read_buffer_).first(read);
  ring_.Retain(span.Position, bytes);
  span.Scanner->Feed(bytes);
  // Advances by what was read, not by what was asked for, so a short read simply leaves more for
  // the next call.
  span.Position += static_cast<std::int64_t>(read);
  CheckSpanBlocks(span);
  if (span.Position >= end) CompleteSpan(span);
}

void OdtCompactBlockTable::CheckSpanBlocks(const Span& span) const {
  const std::int32_t expected = SpanBlockCount(span.Number);
  const std::int32_t found = span.Scanner->BlockCount();
  if (found > expected)
    throw base::InvalidDataError(
        "OpenDocument index: the span's rescan found more blocks than the index has (the document changed?).");
  // The next anchor records where the span's last block starts: a rescan that finds it elsewhere reads another body.
  const auto next = static_cast<std::size_t>(span.Number) + 1;
  // Runs only once the count is reached, since only then is the newest block the span's last one.
  // It catches a body that has the right number of blocks but shifted bytes.
  if (found == expected && found > 0 && next < index_->Anchors.size() &&
      span.Scanner->BlockStarts[static_cast<std::size_t>(found - 1)] != index_->Anchors[next].PreviousBlockPosition)
    throw base::InvalidDataError(
        "OpenDocument index: the span's last block is not where the index has it (the document changed?).");
}

// Scans until the block's start has been seen; its end may still be open. The pair is the span and
// the block's index within it: block 57 in a span that begins at block 40 gives 17. The pointer
// holds only until the next GetSpan.
std::pair<OdtCompactBlockTable::Span*, std::size_t> OdtCompactBlockTable::EnsureStarted(std::int32_t block) {
  if (block < 0 || block >= index_->BlockCount) throw base::ArgumentOutOfRangeError("blockIndex", "No such block.");
  const std::int32_t a = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors, block);
  const std::int32_t local = block - index_->Anchors[static_cast<std::size_t>(a)].FirstBlock;
  Span& span = GetSpan(a);
  while (span.Scanner->BlockCount() <= local) {
    if (span.Finished)
      throw base::InvalidDataError("OpenDocument index: block " + std::to_string(block) +
                                   " not found in its span (the document changed?).");
    ScanMore(span);
  }
  return {&span, static_cast<std::size_t>(local)};
}

std::pair<OdtCompactBlockTable::Span*, std::size_t> OdtCompactBlockTable::EnsureFinished(std::int32_t block) {
  auto [span, local] = EnsureStarted(block);
  // A negative end marks a block still open. The start may lie in one read and the end several
  // reads later, as with a long table.
  while (span->Scanner->BlockEnds[local] < 0) {
    if (span->Finished)
      throw base::InvalidDataError(
          "OpenDocument index: a block does not end inside its span (the document changed?).");
    ScanMore(*span);
  }
  return {span, local};
}

std::int64_t OdtCompactBlockTable::BlockStartOffset(std::int32_t block) {
  if (const WordIndexSpanAnchor* next = AnchorPredecessor(block)) return next->PreviousBlockPosition;
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->BlockStarts[local];
}

std::int64_t OdtCompactBlockTable::BlockEndOffset(std::int32_t block) {
  const auto [span, local] = EnsureFinished(block);
  return span->Scanner->BlockEnds[local];
}

WordDocumentBlockKind OdtCompactBlockTable::BlockKindOf(std::int32_t block) {
  if (const WordIndexSpanAnchor* next = AnchorPredecessor(block)) return next->PreviousBlockKind;
  const auto [span, local] = EnsureStarted(block);
  return span->Scanner->BlockKinds[local];
}

// The next anchor carries a position and a kind but no label, so this scans even for the last
// block of a span.
std::optional<std::string> OdtCompactBlockTable::ListLabelOf(std::int32_t block) {
  const auto [span, local] = EnsureStarted(block);
  const std::int32_t label = span->Scanner->BlockLabelIndexes[local];
  if (label < 0) return std::nullopt;
  return std::string(span->Scanner->ListLabels.Text(static_cast<std::size_t>(label)));
}

std::string OdtCompactBlockTable::ListLabelLayoutOf(std::int32_t block) {
  const auto [span, local] = EnsureStarted(block);
  const std::int32_t label = span->Scanner->BlockLabelIndexes[local];
  if (label < 0) return {};
  return std::string(span->Scanner->ListLabels.Text(static_cast<std::size_t>(label), 1));
}

std::int32_t OdtCompactBlockTable::ListLevelOf(std::int32_t block) {
  const auto [span, local] = EnsureStarted(block);
  const std::uint8_t level = span->Scanner->BlockListLevels[local];
  return level == 255 ? -1 : level;
}

std::vector<OdtInnerListLabel> OdtCompactBlockTable::InnerListLabelsOf(std::int32_t block) {
  // Only tables hold them; a table is scanned to its end for them.
  if (BlockKindOf(block) != WordDocumentBlockKind::Table) return {};
  const auto [span, local] = EnsureFinished(block);
  return span->Scanner->InnerListLabelsOf(static_cast<std::int32_t>(local));
}

std::vector<OdtNoteReference> OdtCompactBlockTable::NoteReferencesInBlocks(std::int32_t first,
                                                                           std::int32_t last) const {
  if (last < first) return {};
  const auto& notes = index_->NoteReferences;
  // The walk stops at the first reference past last, so it relies on the notes being ordered by
  // block.
  const auto from = notes.begin() + index_->LowerBound(first);
  auto to = from;
  while (to != notes.end() && to->BlockIndex <= last) ++to;
  return std::vector<OdtNoteReference>(from, to);
}

const OdtListStyle* OdtCompactBlockTable::ListStyleNamed(std::string_view name) const {
  const auto found = index_->ListStyles.find(name);
  return found != index_->ListStyles.end() ? &found->second : nullptr;
}

// Reads through the caller's stream but serves what it can from the ring that the scans fill. An
// empty range gives an empty vector without touching the stream.
std::vector<std::uint8_t> OdtCompactBlockTable::ReadRange(ISeekableReadStream& body, std::int64_t start,
                                                          std::int64_t end) {
  if (start < 0 || end < start || end - start > kMaxRangeBytes || end > index_->BodyEnd)
    throw base::InvalidDataError("OpenDocument index: block range out of bounds.");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start));
  if (!bytes.empty()) ring_.Fill(body, start, bytes, 0);
  return bytes;
}

std::optional<std::int32_t> OdtCompactBlockTable::KnownTextLength(std::int32_t block) const {
  if (block < 0 || block >= index_->BlockCount) return std::nullopt;
  const std::int32_t a = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors, block);
  const auto found = spans_.find(a);
  if (found == spans_.end()) return std::nullopt;
  const OdtBodyBlockScanner& scanner = *found->second.Scanner;
  const auto local = static_cast<std::size_t>(block - index_->Anchors[static_cast<std::size_t>(a)].FirstBlock);
  if (local >= scanner.BlockEnds.size() || scanner.BlockEnds[local] < 0) return std::nullopt;
  return scanner.BlockTextLengths[local];
}

std::optional<OdtCompactBlockTable::SearchStartPoint> OdtCompactBlockTable::SearchStart(std::int32_t block) {
  if (block < 0 || block >= index_->BlockCount) return std::nullopt;
  const std::int32_t a = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors, block);
  const WordIndexSpanAnchor& anchor = index_->Anchors[static_cast<std::size_t>(a)];
  if (anchor.FirstBlock == block) {
    // The stored state begins with the frames, which is all the search needs of it.
    auto frames = OdtBodyBlockScanner::SearchFramesOf(anchor.ListStateDelta);
    if (!frames) return std::nullopt;
    return SearchStartPoint{std::move(*frames), anchor.Position};
  }
  // Only one resume point is held, so a later RememberSearchStart replaces it.
  if (block == resume_block_) return SearchStartPoint{resume_frames_, resume_offset_};
  return std::nullopt;
}

std::int32_t OdtCompactBlockTable::NextSearchStart(std::int32_t block) const {
  const std::int32_t a = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors, block);
  const auto next = static_cast<std::size_t>(a) + 1;
  return next < index_->Anchors.size() ? index_->Anchors[next].FirstBlock : index_->BlockCount;
}

OdtCompactBlockTable::SearchBytes OdtCompactBlockTable::ReadSearchBytes(std::int64_t start, std::int32_t end_block) {
  std::int64_t end = index_->BodyEnd;
  bool at_anchor = true;
  if (end_block < index_->BlockCount) {
    const std::int32_t a = WordIndexSpanAnchor::IndexOfBlock(index_->Anchors, end_block);
    if (index_->Anchors[static_cast<std::size_t>(a)].FirstBlock == end_block) {
      end = index_->Anchors[static_cast<std::size_t>(a)].Position;
    } else {
      end = SpanEnd(a);
      at_anchor = false;
    }
  }
  const std::int64_t length = end - start;
  if (start < 0 || length < 0 || length > kMaxSearchRangeBytes)
    throw base::OverflowError("OpenDocument index: search range too long.");
  std::size_t kept = 0;
  // The new range begins inside the held one, so the overlap is moved to the front and only the
  // rest is read. With 500 bytes held from 1000, a request for 800 bytes from 1200 has offset 200,
  // keeps 300 and reads 500 from 1500.
  if (search_start_ >= 0 && start >= search_start_ && start < search_start_ + search_length_) {
    const auto offset = static_cast<std::size_t>(start - search_start_);
    kept = std::min(static_cast<std::size_t>(search_length_) - offset, static_cast<std::size_t>(length));
    std::memmove(search_buffer_.data(), search_buffer_.data() + offset, kept);
  }
  // Comes after the move, so resizing keeps the overlap. The size doubles up to the cap: 3 MiB
  // asked for 3.5 MiB becomes 4 MiB, while a request for 10 MiB gets exactly that.
  if (search_buffer_.size() < static_cast<std::size_t>(length)) {
    const std::size_t grown = std::max<std::size_t>(static_cast<std::size_t>(length),
                                                    std::min<std::size_t>(2 * search_buffer_.size(),
                                                                          kSearchBufferGrowthCap));
    search_buffer_.resize(grown);
  }
  std::size_t held = kept;
  while (held < static_cast<std::size_t>(length)) {
    const std::int64_t at = start + static_cast<std::int64_t>(held);
    if (body_.Position() != at) body_.SetPosition(at);
    const std::size_t read =
        body_.Read(std::span<std::uint8_t>(search_buffer_).subspan(held, static_cast<std::size_t>(length) - held));
    if (read == 0) {
      // The buffer now holds a mix of moved and new bytes, so the held range is forgotten before
      // the throw.
      search_start_ = -1;
      search_length_ = 0;
      throw base::EndOfDataError("OpenDocument body ended inside a search range.");
    }
    held += read;
  }
  search_start_ = start;
  search_length_ = static_cast<std::int32_t>(length);
  return {std::span<const std::uint8_t>(search_buffer_).first(static_cast<std::size_t>(length)), at_anchor};
}

void OdtCompactBlockTable::RememberSearchStart(std::int32_t block, std::int64_t offset,
                                               std::vector<std::uint8_t> frames) {
  resume_block_ = block;
  resume_offset_ = offset;
  resume_frames_ = std::move(frames);
}

void OdtCompactBlockTable::ShrinkSearchBuffer() {
  // A false result means the held bytes can no longer be relied on, so the next search must read
  // its range anew.
  if (!WordSearchPiece::Shrink(search_buffer_, search_length_)) {
    search_start_ = -1;
    search_length_ = 0;
  }
}

}  // namespace orv::viewer
