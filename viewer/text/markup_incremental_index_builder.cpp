/*
 * Builds the index in one forward pass that can pause at a block number and go on later. The
 * constructor sets up encoding, scanner and first anchor; AdvanceUntilKnown then feeds plain text
 * by pieces or a web archive by lines, and after each portion anchors are placed and finished
 * blocks leave the scanner for the group totals. End or EndWeb closes the scan and sets done_,
 * which stops further scanning. Until then CreatePartialIndex copies the current state without
 * changing it.
 */
#include "viewer/text/markup_incremental_index_builder.h"

#include <algorithm>
#include <limits>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/torat_emet_format.h"
#include "viewer/text/web_archive_stylesheet.h"

namespace orv::viewer {
namespace {

// Adds in 64 bits and caps at the 32-bit maximum, so a huge group saturates instead of wrapping.
// With groups of 64, block 130 falls in group 2 and the list grows to three entries.
void AddToGroup(std::vector<std::int32_t>& groups, std::int32_t block, std::int32_t length) {
  const auto group = static_cast<std::size_t>(block / WordIndexTextLengthGroups::kGroupSize);
  if (groups.size() <= group) groups.resize(group + 1, 0);
  groups[group] = static_cast<std::int32_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(groups[group]) + length, std::numeric_limits<std::int32_t>::max()));
}

// The open's own cancellation, and after the open the request's that scans on (base::RequestCancellation).
void ThrowIfCancelled(const std::stop_token& open) {
  base::ThrowIfCancelled(open);
  base::RequestCancellation::ThrowIfCancelled();
}

}  // namespace

MarkupIncrementalIndexBuilder::MarkupIncrementalIndexBuilder(bool is_web_archive, ISeekableReadStream& stream,
                                                             std::int64_t source_length, std::int64_t source_time,
                                                             WordDocumentIndexProgressReceiver progress,
                                                             std::stop_token cancel, bool torat_emet_path_rule,
                                                             std::int32_t max_blocks)
    : stream_(stream),
      source_length_(source_length),
      source_time_(source_time),
      progress_(std::move(progress)),
      cancel_(std::move(cancel)),
      encoding_(MarkupRandomAccessIndexBuilder::PlainTextEncoding(65001)) {
  base::ThrowIfCancelled(cancel_);
  if (is_web_archive) {
    web_ = true;
    part_ = WebArchiveContainer::LocateHtmlPart(stream_);
    encoding_ = MarkupRandomAccessIndexBuilder::WebArchiveEncoding(stream_, part_, description_);
    scanner_ = std::make_unique<MarkupBlockScanner>(MarkupScanMode::Markup, encoding_.UnitWidth,
                                                    encoding_.BigEndian, encoding_.Encoding);
    scanner_->MaxBlocks = max_blocks;
    decoder_ = std::make_unique<MimeTransferDecoder>(part_.TransferEncoding);
    // Without a State, this anchor stands for a scan from decoded position 0. Resume points are on
    // a scale of four per source byte, hence the factor on the body's offset.
    anchors_.push_back({std::nullopt, 0, 4 * part_.BodyStart, 4 * part_.BodyStart});
    // Holds until a boundary line ends the part earlier.
    source_end_ = stream_.Length();
    ring_.assign(MarkupRandomAccessIndexBuilder::kResumeRing, 0);
    decoded_.resize(kChunkBytes + 4);
    decoded_resume_.resize(kChunkBytes + 4);
    // The line reader is given no offset, so the stream has to stand at the body first.
    stream_.SetPosition(part_.BodyStart);
    lines_ = std::make_unique<MarkupLineReader>(stream_);
    return;
  }
  buffer_.resize(kSampleBytes);
  stream_.SetPosition(0);
  sample_length_ = static_cast<std::int64_t>(MarkupRandomAccessIndexBuilder::ReadFully(stream_, buffer_));
  const std::span<const std::uint8_t> sample(buffer_.data(), static_cast<std::size_t>(sample_length_));
  // A full sample may be just the beginning of the file, so the stream's length is passed; a
  // shorter one has reached the end and is itself the length.
  const PlainTextEncoding detected = MarkupTextEncoding::DetectPlainText(
      sample, sample_length_ == kSampleBytes ? stream_.Length() : sample_length_);
  encoding_ = MarkupRandomAccessIndexBuilder::PlainTextEncoding(detected.CodePage);
  description_ = detected.Description;
  bom_length_ = std::min<std::int64_t>(detected.BomLength, sample_length_);

  std::int64_t direction_bytes = std::min<std::int64_t>(sample_length_ - bom_length_, kDirectionSampleBytes);
  // Cuts the sample to whole code units: 101 bytes with a 2-byte mark leave 99, which at unit
  // width 2 become 98.
  direction_bytes -= direction_bytes % encoding_.UnitWidth;
  right_to_left_ = Direction(sample.subspan(static_cast<std::size_t>(bom_length_),
                                            static_cast<std::size_t>(direction_bytes)));
  head_ = torat_emet_path_rule ? ToratEmetPathRule::ReadHead(sample, bom_length_, encoding_.Encoding)
                               : ToratEmetFormat::TryReadHead(sample, bom_length_, encoding_.Encoding);

  // The scanner receives a pointer to the head, so head_ must be filled before this.
  scanner_ = std::make_unique<MarkupBlockScanner>(MarkupScanMode::PlainText, encoding_.UnitWidth,
                                                  encoding_.BigEndian, encoding_.Encoding,
                                                  head_ ? &*head_ : nullptr);
  scanner_->MaxBlocks = max_blocks;
  anchors_.push_back({std::nullopt, bom_length_, 0, 0});
  scanner_->StartBlock(bom_length_);
  scanner_->Feed(sample.subspan(static_cast<std::size_t>(bom_length_)), bom_length_);
  // The sample is already scanned, so the next piece starts right after it.
  scan_position_ = sample_length_;
  AfterPiece();
}

bool MarkupIncrementalIndexBuilder::Direction(std::span<const std::uint8_t> sample) const {
  const std::size_t whole = sample.size() - sample.size() % static_cast<std::size_t>(encoding_.UnitWidth);
  return MarkupTextEncoding::ContainsHebrew(encoding_.Encoding.Decode(sample.first(whole)));
}

// Returns once the target is the open block: a target of 10 means blocks 0 to 9 are finished.
// Cancellation is tested only between whole pieces or lines, when scanner, positions and lists
// agree, which is what lets a later call carry on.
void MarkupIncrementalIndexBuilder::AdvanceUntilKnown(std::int32_t target) {
  ThrowIfCancelled(cancel_);
  if (web_) {
    while (!done_ && scanner_->CurrentBlock() < target) {
      if (!FeedWebLine()) {
        EndWeb();
        return;
      }
      if (line_count_ % kProgressLines == 0) ThrowIfCancelled(cancel_);
    }
    return;
  }
  while (!done_ && scanner_->CurrentBlock() < target) {
    // The stream is shared with the rest of the document, so its position cannot be relied on
    // between pieces.
    stream_.SetPosition(scan_position_);
    const std::size_t n = MarkupRandomAccessIndexBuilder::ReadFully(
        stream_, std::span<std::uint8_t>(buffer_.data(), static_cast<std::size_t>(kPieceBytes)));
    if (n == 0) {
      End();
      return;
    }
    FeedPiece(n);
    // FeedPiece skips its follow-up work in this case, and End takes the text end from the
    // scanner.
    if (scanner_->IsStopped()) {
      End();
      return;
    }
    ThrowIfCancelled(cancel_);
  }
}

bool MarkupIncrementalIndexBuilder::FeedWebLine() {
  if (scanner_->IsStopped()) return false;
  std::span<const std::uint8_t> line;
  std::int64_t offset = 0;
  if (!lines_->ReadLine(line, offset)) return false;
  bool close = false;
  // Tested before decoding, so that the boundary line never becomes part of the page.
  if (part_.Boundary && WebArchiveContainer::IsBoundaryLine(line, *part_.Boundary, close)) {
    source_end_ = offset;
    return false;
  }
  // Splitting bounds what the decoder can produce per call to what the output buffers are sized
  // for: a line of 10,000 bytes is fed as 4096, 4096 and 1808.
  for (std::size_t at = 0; at < line.size() && !scanner_->IsStopped(); at += kChunkBytes) {
    const std::span<const std::uint8_t> chunk = line.subspan(at, std::min(kChunkBytes, line.size() - at));
    std::size_t produced = 0;
    decoder_->Feed(chunk, offset + static_cast<std::int64_t>(at), decoded_.data(), decoded_resume_.data(), produced);
    if (produced > 0) AfterWebChunk(produced);
  }
  // Counted here, before the caller tests line_count_ for cancellation at the same interval.
  if (++line_count_ % kProgressLines == 0 && progress_) {
    progress_({offset - part_.BodyStart, stream_.Length() - part_.BodyStart, scanner_->CurrentBlock() + 1});
  }
  return true;
}

// Takes in one decoded chunk. The order matters: resume points enter the ring first, the scanner
// is fed at the old decoded_count_, the count then moves on, and only after that are block starts
// mapped and anchors completed.
void MarkupIncrementalIndexBuilder::AfterWebChunk(std::size_t produced) {
  constexpr std::size_t kRing = MarkupRandomAccessIndexBuilder::kResumeRing;
  for (std::size_t i = 0; i < produced; ++i) {
    // Indexed by decoded position modulo the ring size, so only the latest kResumeRing positions
    // can be looked up.
    ring_[static_cast<std::size_t>(decoded_count_ + static_cast<std::int64_t>(i)) % kRing] = decoded_resume_[i];
  }
  // Must be read before Feed, which may enter the body within this chunk.
  const bool was_in_body = scanner_->IsInBody();
  for (std::size_t i = 0; i < produced && !has_markup_; ++i) {
    const std::uint8_t b = decoded_[i];
    has_markup_ = b != ' ' && b != '\t' && b != '\r' && b != '\n' && b != '\f';
  }
  scanner_->Feed(std::span<const std::uint8_t>(decoded_.data(), produced), decoded_count_);
  if (scanner_->IsInBody() && direction_sample_.size() < static_cast<std::size_t>(kDirectionSampleBytes)) {
    // From the body start on, also within the chunk that holds <body>: a page of one line has no later chunk.
    std::size_t from = 0;
    if (!was_in_body && scanner_->HeldBlockCount() > 0) {
      // Skips what precedes the first block: if it starts at 5000 and the chunk at 4096, sampling
      // begins at byte 904 of the chunk.
      from = static_cast<std::size_t>(std::clamp<std::int64_t>(scanner_->BlockStarts()[0] - decoded_count_, 0,
                                                               static_cast<std::int64_t>(produced)));
    }
    const std::size_t room = static_cast<std::size_t>(kDirectionSampleBytes) - direction_sample_.size();
    direction_sample_.insert(direction_sample_.end(), decoded_.begin() + static_cast<std::ptrdiff_t>(from),
                             decoded_.begin() + static_cast<std::ptrdiff_t>(from + std::min(room, produced - from)));
  }
  decoded_count_ += static_cast<std::int64_t>(produced);
  MarkupRandomAccessIndexBuilder::MapResumePoints(*scanner_, block_resume_, ring_, decoded_count_);
  // A pending anchor lies just behind the last byte decoded when it was made, so its resume point
  // becomes known only with the next output.
  if (pending_ && pending_->Position < decoded_count_) {
    const std::int32_t first = pending_->State.Block;
    // The block is still held, because no blocks are handed off while an anchor is pending.
    const auto entry = static_cast<std::size_t>(first - scanner_->FirstHeldBlock());
    if (entry >= block_resume_.size()) throw base::InvalidDataError("Web archive: block start past the decoded text.");
    anchors_.push_back({pending_->State, pending_->Position,
                        ring_[static_cast<std::size_t>(pending_->Position) % kRing], block_resume_[entry]});
    pending_.reset();
    // Everything before the anchor's block is finished and can go; the block itself stays.
    HandOff(first - scanner_->FirstHeldBlock());
  }
  const MarkupSpanAnchor& last = anchors_.back();
  // Requiring a later block than the last anchor's gives the anchors increasing first blocks, so
  // no two of them start at the same one.
  if (!pending_ && decoded_count_ - last.ScanPosition >= kWebAnchorDistance &&
      scanner_->CurrentBlock() > last.FirstBlock() && scanner_->IsAtSpanPoint()) {
    pending_ = PendingAnchor{scanner_->ExportSpanState(), decoded_count_};
  }
  // Waits for a pending anchor, whose block's resume entry must not be erased before it is used.
  if (!pending_ && block_resume_.size() > static_cast<std::size_t>(kHeldBlocks)) {
    // Keeps the open block, whose length can still grow, and goes no further than the blocks whose
    // resume points are mapped.
    HandOff(std::min(scanner_->HeldBlockCount() - 1, static_cast<std::int32_t>(block_resume_.size())));
  }
}

void MarkupIncrementalIndexBuilder::EndWeb() {
  // An empty page (nothing but white space) is an empty document; a page with markup but no body is damaged.
  if (!scanner_->IsInBody() && has_markup_) throw base::InvalidDataError("Web archive: the HTML part has no <body>.");
  const std::int64_t stop = scanner_->IsStopped() ? scanner_->StopOffset() : decoded_count_;
  // Must come before the counts below, since closing the scan settles which blocks are held.
  scanner_->Finish(stop);
  const auto held = static_cast<std::size_t>(scanner_->HeldBlockCount());
  // Resume points beyond the remaining blocks are dropped; a block without one could not be
  // reached later, so that is an error.
  if (block_resume_.size() > held) block_resume_.resize(held);
  if (block_resume_.size() < held) throw base::InvalidDataError("Web archive: block start past the decoded text.");
  const std::int32_t block_count = scanner_->FirstHeldBlock() + scanner_->HeldBlockCount();
  // An anchor made at the very end of the text has no decoded byte to resume from and is left out,
  // as is one whose block did not survive Finish.
  if (pending_ && pending_->State.Block < block_count && pending_->Position < decoded_count_) {
    const auto entry = static_cast<std::size_t>(pending_->State.Block - scanner_->FirstHeldBlock());
    anchors_.push_back({pending_->State, pending_->Position,
                        ring_[static_cast<std::size_t>(pending_->Position) % MarkupRandomAccessIndexBuilder::kResumeRing],
                        block_resume_[entry]});
  }
  pending_.reset();
  // HandOff has counted the blocks that left the scanner, so adding the held ones, now including
  // the last, counts each block once.
  const std::vector<std::int32_t>& lengths = scanner_->BlockTextLengths();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    AddToGroup(groups_, scanner_->FirstHeldBlock() + static_cast<std::int32_t>(i), lengths[i]);
  }
  if (progress_) progress_({stream_.Length() - part_.BodyStart, stream_.Length() - part_.BodyStart, block_count});
  // Has to precede the release of direction_sample_ below, from which BaseIndex takes the
  // direction.
  auto index = std::make_shared<MarkupRandomAccessIndex>(BaseIndex());
  index->TextEnd = stop;
  index->SourceEnd = source_end_;
  index->BlockCount = block_count;
  index->Anchors = anchors_;
  index->TextLengthGroups = groups_;
  FinishLists(index->Anchors, index->TextLengthGroups, index->BlockCount);
  index->Headings = scanner_->Headings();
  done_ = std::move(index);
  lines_.reset();
  ring_ = {};
  direction_sample_ = {};
}

void MarkupIncrementalIndexBuilder::FeedPiece(std::size_t count) {
  scanner_->Feed(std::span<const std::uint8_t>(buffer_.data(), count), scan_position_);
  scan_position_ += static_cast<std::int64_t>(count);
  if (scanner_->IsStopped()) return;  // at the limit of blocks: End follows
  AfterPiece();
}

// Follows each scanned piece, the sample included. As the sample can exceed kAnchorDistance, a
// second anchor may be placed right after it.
void MarkupIncrementalIndexBuilder::AfterPiece() {
  const MarkupSpanAnchor& last = anchors_.back();
  if (scan_position_ - last.ScanPosition >= kAnchorDistance && scanner_->CurrentBlock() > last.FirstBlock() &&
      scanner_->IsAtSpanPoint()) {
    // Plain text needs no resume points: its scan positions are file offsets already.
    anchors_.push_back({scanner_->ExportSpanState(), scan_position_, 0, 0});
  }
  // The last held block is still open and must stay with the scanner.
  if (scanner_->HeldBlockCount() > kHeldBlocks) HandOff(scanner_->HeldBlockCount() - 1);
  if (progress_) progress_({scan_position_, stream_.Length(), scanner_->CurrentBlock() + 1});
}

// Moves the first count held blocks into the group totals. Callers leave out the open block, as a
// length added here is never corrected.
void MarkupIncrementalIndexBuilder::HandOff(std::int32_t count) {
  const std::vector<std::int32_t>& lengths = scanner_->BlockTextLengths();
  for (std::int32_t i = 0; i < count; ++i) {
    AddToGroup(groups_, scanner_->FirstHeldBlock() + i, lengths[static_cast<std::size_t>(i)]);
  }
  // Lengths are read first, because this call removes them from the scanner.
  scanner_->RemoveFirstBlocks(count);
  if (web_) {
    // Keeps entry i of block_resume_ matched to held block i. The list can be shorter than the
    // held blocks, hence the limit.
    block_resume_.erase(block_resume_.begin(),
                        block_resume_.begin() + std::min<std::ptrdiff_t>(count, std::ssize(block_resume_)));
  }
}

void MarkupIncrementalIndexBuilder::End() {
  // A scan stopped at the limit of blocks ends its text where the next block would start.
  if (scanner_->IsStopped()) scan_position_ = scanner_->StopOffset();
  // Finish closes the last block at the text end, so lengths and block count are taken after it.
  scanner_->Finish(scan_position_);
  const std::vector<std::int32_t>& lengths = scanner_->BlockTextLengths();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    AddToGroup(groups_, scanner_->FirstHeldBlock() + static_cast<std::int32_t>(i), lengths[i]);
  }
  auto index = std::make_shared<MarkupRandomAccessIndex>(BaseIndex());
  index->BlockCount = scanner_->FirstHeldBlock() + scanner_->HeldBlockCount();
  index->Anchors = anchors_;
  index->TextLengthGroups = groups_;
  FinishLists(index->Anchors, index->TextLengthGroups, index->BlockCount);
  index->Headings = scanner_->Headings();
  done_ = std::move(index);
  // No longer needed: with done_ set, AdvanceUntilKnown reads no further piece.
  buffer_ = {};
}

// Fills what complete and partial indexes have in common and leaves block count, anchors, groups
// and headings to the caller.
MarkupRandomAccessIndex MarkupIncrementalIndexBuilder::BaseIndex() const {
  MarkupRandomAccessIndex index;
  if (web_) {
    index.IsWebArchive = true;
    index.SourceLength = source_length_;
    index.SourceTime = source_time_;
    index.CodePage = encoding_.CodePage;
    index.EncodingDescription = description_;
    index.TransferEncoding = static_cast<std::uint8_t>(part_.TransferEncoding);
    // The units differ for a web archive: TextEnd counts decoded bytes, SourceEnd is a file
    // offset, and TextStart is a resume point of four per source byte.
    index.TextEnd = decoded_count_;
    index.SourceEnd = stream_.Length();
    index.IsRightToLeft = Direction(direction_sample_);
    index.Stylesheet = WebArchiveStylesheet::Scope(scanner_->StyleText());
    index.TextStart = 4 * part_.BodyStart;
    index.FirstPieceEnd = 0;
    index.StackStrings = scanner_->Stacks()->Strings();
    return index;
  }
  index.IsWebArchive = false;
  index.SourceLength = source_length_;
  index.SourceTime = source_time_;
  index.CodePage = encoding_.CodePage;
  index.EncodingDescription = description_;
  index.TransferEncoding = 0;
  // In plain text both ends are the same file offset, namely how far the scan has come.
  index.TextEnd = scan_position_;
  index.SourceEnd = scan_position_;
  index.IsRightToLeft = right_to_left_;
  index.TextStart = bom_length_;
  index.FirstPieceEnd = sample_length_;
  index.StackStrings = scanner_->Stacks()->Strings();
  index.ToratEmet = head_;
  return index;
}

// Fits both lists to the block count. Trailing anchors that start at or past it go, but the first
// stays while there is a block, so that every block has an anchor to scan from.
void MarkupIncrementalIndexBuilder::FinishLists(std::vector<MarkupSpanAnchor>& anchors,
                                                std::vector<std::int32_t>& groups, std::int32_t block_count) {
  if (block_count == 0) {
    anchors.clear();
  } else {
    while (anchors.size() > 1 && anchors.back().FirstBlock() >= block_count) anchors.pop_back();
  }
  // Rounds up to whole groups: 130 blocks give 193 / 64 = 3, and 64 give 1. The resize drops
  // surplus groups or adds empty ones.
  const auto wanted = static_cast<std::size_t>((static_cast<std::int64_t>(block_count) + 63) / 64);
  groups.resize(wanted, 0);
}

std::int32_t MarkupIncrementalIndexBuilder::KnownBlockCount() const {
  if (done_) return done_->BlockCount;
  // Blocks count from 0, so the open block's number equals the number of finished ones before it;
  // a negative number, with no block open, counts as none.
  return std::max(scanner_->CurrentBlock(), 0);
}

// Can be called between any two advances; once the pass has ended it hands out the finished index
// itself.
std::shared_ptr<const MarkupRandomAccessIndex> MarkupIncrementalIndexBuilder::CreatePartialIndex() const {
  if (done_) return done_;
  const std::int32_t known = KnownBlockCount();
  auto index = std::make_shared<MarkupRandomAccessIndex>(BaseIndex());
  index->BlockCount = known;
  // A copy, since the held blocks added below stay with the scanner and will be added to groups_
  // when they are handed off. Adding them there now would count them twice.
  index->TextLengthGroups = groups_;
  const std::vector<std::int32_t>& lengths = scanner_->BlockTextLengths();
  for (std::int32_t b = scanner_->FirstHeldBlock(); b < known; ++b) {
    AddToGroup(index->TextLengthGroups, b, lengths[static_cast<std::size_t>(b - scanner_->FirstHeldBlock())]);
  }
  index->Anchors = anchors_;
  // Also removes an anchor that starts at the open block, which this index does not contain.
  FinishLists(index->Anchors, index->TextLengthGroups, known);
  for (const WordDocumentHeading& h : scanner_->Headings()) {
    // A heading in the open block would point past BlockCount.
    if (h.BlockIndex < known) index->Headings.push_back(h);
  }
  index->IsPartial = true;
  return index;
}

}  // namespace orv::viewer
