/*
 * Scans the stretch between two anchors of a markup index again to find its blocks. The
 * constructor takes the bounds from the anchor and its successor and sets up a scanner, resumed
 * from the anchor's state if it has one. ScanThrough then reads piece after piece until the wanted
 * block is closed; when the input runs out, Complete checks the block count against the index. Web
 * archives have their own reading path, which decodes first and maps block starts back to the
 * source.
 */
#include "viewer/text/markup_span_rescan.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/text/markup_incremental_index_builder.h"
#include "viewer/text/markup_random_access_index_builder.h"

namespace orv::viewer {
namespace {

[[noreturn]] void Changed() {
  throw base::InvalidDataError(
      "Markup index: the span's rescan found a different block count (the document changed?).");
}

}  // namespace

// Keeps the stream by reference and the ring as a bare pointer, so both must outlive the rescan;
// the ring may be null.
MarkupSpanRescan::MarkupSpanRescan(ISeekableReadStream& stream, std::shared_ptr<const MarkupRandomAccessIndex> index,
                                   std::int32_t anchor, WordIndexByteRing* ring)
    : stream_(stream), index_(std::move(index)), ring_(ring) {
  const std::vector<MarkupSpanAnchor>& anchors = index_->Anchors;
  if (anchor < 0 || static_cast<std::size_t>(anchor) >= anchors.size()) {
    throw base::ArgumentOutOfRangeError("anchor", "no such anchor");
  }
  const MarkupSpanAnchor& a = anchors[static_cast<std::size_t>(anchor)];
  const bool last = static_cast<std::size_t>(anchor) + 1 == anchors.size();
  first_block_ = a.FirstBlock();
  block_count_ = (last ? index_->BlockCount : anchors[static_cast<std::size_t>(anchor) + 1].FirstBlock()) - first_block_;
  // A partial index ends before the text does, so its last span is neither finished nor held to an
  // exact count.
  last_span_ = last && !index_->IsPartial;
  end_position_ = last ? index_->TextEnd : anchors[static_cast<std::size_t>(anchor) + 1].ScanPosition;
  web_ = index_->IsWebArchive;
  if (web_ && last_span_) end_position_ = std::numeric_limits<std::int64_t>::max();  // to the part's end
  position_ = a.ScanPosition;

  const MarkupStreamEncoding encoding = MarkupRandomAccessIndexBuilder::PlainTextEncoding(index_->CodePage);
  const MarkupScanMode mode = web_ ? MarkupScanMode::Markup : MarkupScanMode::PlainText;
  const ToratEmetHead* head = index_->ToratEmet ? &*index_->ToratEmet : nullptr;
  if (a.State) {
    scanner_ = MarkupBlockScanner::ResumeSpan(mode, encoding.UnitWidth, encoding.BigEndian, encoding.Encoding,
                                              index_->StackTable(), *a.State, head);
  } else {
    scanner_ = std::make_unique<MarkupBlockScanner>(mode, encoding.UnitWidth, encoding.BigEndian, encoding.Encoding,
                                                    head);
    scanner_->UseIndexStacks(index_->StackTable());
    if (!web_) scanner_->StartBlock(index_->TextStart);
  }
  if (web_) {
    // A resumed scanner already holds a block that may have begun before the anchor, so that
    // block's resume point has to come from the anchor.
    if (a.State) block_resume_.push_back(a.BlockResume);
    decoder_ = std::make_unique<MimeTransferDecoder>(static_cast<MimeTransferEncoding>(index_->TransferEncoding));
    resume_ring_.assign(MarkupRandomAccessIndexBuilder::kResumeRing, 0);
    // A resume point of 402 is 4 x 100 + 2: read from source offset 100 and drop 2 decoded bytes.
    source_position_ = MimeTransferDecoder::ResumeOffset(a.ScanResume);
    to_drop_ = MimeTransferDecoder::ResumeSkip(a.ScanResume);
  }
  if (scanner_->FirstHeldBlock() != first_block_) Changed();
}

// The newest block can still grow, so block 0 is complete only once two are held.
bool MarkupSpanRescan::IsBlockComplete(std::int32_t local) const {
  return done_ || scanner_->HeldBlockCount() > local + 1;
}

void MarkupSpanRescan::ScanThrough(std::int32_t local) {
  if (local < 0 || local >= block_count_) throw base::ArgumentOutOfRangeError("local", "past the span's blocks");
  while (!IsBlockComplete(local)) {
    base::RequestCancellation::ThrowIfCancelled();
    // Complete sets done_ or throws, so the loop cannot go on after the input ends.
    if (!ReadPiece()) Complete();
  }
}

bool MarkupSpanRescan::ReadWebPiece() {
  constexpr std::size_t kChunk = MarkupIncrementalIndexBuilder::kChunkBytes;
  constexpr std::size_t kRing = MarkupRandomAccessIndexBuilder::kResumeRing;
  if (position_ >= end_position_ || scanner_->IsStopped() || source_position_ >= index_->SourceEnd) return false;
  const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, index_->SourceEnd - source_position_));
  if (buffer_.size() < count) buffer_.resize(kChunk);
  decoded_.resize(kChunk + 4);
  decoded_resume_.resize(kChunk + 4);
  stream_.SetPosition(source_position_);
  const std::size_t n =
      MarkupRandomAccessIndexBuilder::ReadFully(stream_, std::span<std::uint8_t>(buffer_.data(), count));
  if (n == 0) return false;
  std::size_t produced = 0;
  decoder_->Feed(std::span<const std::uint8_t>(buffer_.data(), n), source_position_, decoded_.data(),
                 decoded_resume_.data(), produced);
  source_position_ += static_cast<std::int64_t>(n);
  std::size_t from = 0;
  // Bytes decoded ahead of the anchor's position are not part of this span; what one piece does
  // not cover is dropped from the next.
  if (to_drop_ > 0) {
    from = std::min<std::size_t>(static_cast<std::size_t>(to_drop_), produced);
    to_drop_ -= static_cast<int>(from);
  }
  // Never past the span's end: a partial index does not know the stacks that follow it.
  const std::size_t kept =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(produced - from), end_position_ - position_));
  // No output is not the end: the source position has moved on, so the caller must read again.
  if (kept == 0) return true;
  for (std::size_t i = 0; i < kept; ++i) {
    resume_ring_[static_cast<std::size_t>(position_ + static_cast<std::int64_t>(i)) % kRing] =
        decoded_resume_[from + i];
  }
  const std::span<const std::uint8_t> piece(decoded_.data() + from, kept);
  scanner_->Feed(piece, position_);
  if (ring_ != nullptr) ring_->Retain(position_, piece);
  position_ += static_cast<std::int64_t>(kept);
  // Runs after each Feed, while the ring still has the entries for the newly found block starts.
  MarkupRandomAccessIndexBuilder::MapResumePoints(*scanner_, block_resume_, resume_ring_, position_);
  return true;
}

bool MarkupSpanRescan::ReadPiece() {
  if (web_) return ReadWebPiece();
  if (position_ >= end_position_) return false;
  // Long lines are cut depending on where pieces end, so these bounds must repeat those of the
  // indexing pass or other blocks come out.
  std::int64_t end = position_ < index_->FirstPieceEnd
                         ? index_->FirstPieceEnd
                         : position_ + MarkupIncrementalIndexBuilder::kPieceBytes;
  end = std::min(end, index_->TextEnd);
  if (end <= position_) return false;
  const auto count = static_cast<std::size_t>(end - position_);
  if (buffer_.size() < count) buffer_.resize(count);
  stream_.SetPosition(position_);
  const std::size_t n =
      MarkupRandomAccessIndexBuilder::ReadFully(stream_, std::span<std::uint8_t>(buffer_.data(), count));
  const std::span<const std::uint8_t> piece(buffer_.data(), n);
  scanner_->Feed(piece, position_);
  if (ring_ != nullptr && n > 0) ring_->Retain(position_, piece);
  position_ += static_cast<std::int64_t>(n);
  if (n < count) end_position_ = position_;  // the input ended early
  return n > 0;
}

void MarkupSpanRescan::Complete() {
  if (last_span_) scanner_->Finish(index_->TextEnd);
  const std::int32_t held = scanner_->HeldBlockCount();
  if (web_ && last_span_ && block_resume_.size() > static_cast<std::size_t>(held)) {
    block_resume_.resize(static_cast<std::size_t>(held));
  }
  // After Finish the count must match exactly. Any other span stops inside the block that follows
  // it, which the scanner also holds, so a span of 15 blocks must show at least 16.
  if (last_span_ ? held != block_count_ : held <= block_count_) Changed();
  if (web_ && block_resume_.size() < static_cast<std::size_t>(block_count_)) Changed();
  done_ = true;
  // Callers need only the scanner and the resume points from here on, so the reading buffers are
  // freed.
  buffer_ = {};
  decoded_ = {};
  decoded_resume_ = {};
  resume_ring_ = {};
}

}  // namespace orv::viewer
