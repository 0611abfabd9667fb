/*
 * Builds the block index of a document piece by piece, so that blocks can be used before the whole
 * text is read. AdvanceOneChunk feeds raw bytes of a flat file, or inflated bytes of the package's
 * content entry, to scanner_, whose lists grow with each chunk. The lookups read those same lists,
 * most of them only as far as KnownBlockCount. Complete drives the scan to its end and hands
 * scanner, recorder and checkpoints to Finish.
 */
#include "viewer/odt/odt_incremental_index_builder.h"

#include <algorithm>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/odt/odt_package.h"

namespace orv::viewer {
namespace {

// The entries of `list` whose block is below `known`: the whole list when every one is.
template <class T>
std::vector<T> CutAtKnown(const std::vector<T>& list, std::int32_t known) {
  // The binary search needs the list in ascending block order. With known at 5, entries for blocks
  // 1, 4, 5 and 7 are cut to 1 and 4.
  const auto end = std::ranges::lower_bound(list, known, {}, [](const T& entry) { return entry.BlockIndex; });
  return std::vector<T>(list.begin(), end);
}

}  // namespace

// Members are constructed in the order the class declares them, not in the order of this list:
// cascade_ must stay ahead of scanner_, and scanner_ ahead of recorder_ and bookmarks_. The
// scanner is given *cascade_ because the parameter is empty after the move.
OdtIncrementalIndexBuilder::OdtIncrementalIndexBuilder(ISeekableReadStream& document, bool flat,
                                                       std::unique_ptr<OdtStyleCascade> cascade,
                                                       std::int64_t file_length, std::int64_t file_ticks,
                                                       WordDocumentIndexProgressReceiver progress,
                                                       std::int32_t max_blocks)
    : document_(document),
      flat_(flat),
      cascade_(std::move(cascade)),
      scanner_(*cascade_),
      recorder_(scanner_),
      bookmarks_(scanner_.BookmarkNames, scanner_.BookmarkBlocks),
      progress_(std::move(progress)),
      file_length_(file_length),
      file_ticks_(file_ticks) {
  scanner_.MaxBlocks = max_blocks;
  if (flat_) {
    buffer_.resize(kFlatChunk);
    total_bytes_ = document_.Length();
  } else {
    entry_ = OdtPackage::LocateContentEntry(document_);
    cursor_ = std::make_unique<DocxEntryInflationCursor>(document_, *entry_,
                                                         DocxEntryInflationCursor::kCheckpointSpacing);
    // Progress is measured against the uncompressed size here, and against the file length for a
    // flat document.
    total_bytes_ = entry_->UncompressedSize;
  }
}

void OdtIncrementalIndexBuilder::AdvanceOneChunk() {
  if (end_reached_) return;
  std::size_t count = 0;
  std::int64_t done = 0;
  if (flat_) {
    base::RequestCancellation::ThrowIfCancelled();  // the zip road polls in its cursor
    // The builder keeps its own offset and seeks before each read, so the stream may be moved by
    // others between chunks.
    document_.SetPosition(flat_read_);
    count = document_.Read(buffer_);
    if (count > 0) scanner_.Feed(std::span<const std::uint8_t>(buffer_).first(count));
    flat_read_ += static_cast<std::int64_t>(count);
    done = flat_read_;
  } else {
    count = cursor_->ReadNextChunk();
    if (count > 0) scanner_.Feed(cursor_->Buffer().first(count));
    done = cursor_->TotalRead();
  }
  // An empty read ends the scan without a progress call; the chunk that reaches the block limit is
  // still reported.
  if (count == 0 || scanner_.BlockLimitReached) {
    // At the limit of blocks nothing more is recorded: the rest is not read.
    if (cursor_) cursor_->Stop();
    end_reached_ = true;
    if (count == 0) return;
  }
  if (progress_) progress_({done, total_bytes_, scanner_.BlockCount()});
}

void OdtIncrementalIndexBuilder::AdvanceUntilKnown(std::int32_t count) {
  while (KnownBlockCount() < count && !IsEveryBlockKnown()) AdvanceOneChunk();
}

std::shared_ptr<OdtRandomAccessIndex> OdtIncrementalIndexBuilder::Complete() {
  // The first result is kept, so further calls return the same index without a new scan or
  // progress call.
  if (completed_) return completed_;
  while (!end_reached_) AdvanceOneChunk();
  // Reports all bytes as done, even when the block limit ended the scan early.
  if (progress_) progress_({total_bytes_, total_bytes_, scanner_.BlockCount()});
  std::vector<DeflateCheckpoint> checkpoints;
  // The list is copied, which leaves the cursor's own one for Checkpoints(). A flat document
  // passes an empty list.
  if (cursor_ && cursor_->Checkpoints()) checkpoints = *cursor_->Checkpoints();
  completed_ = OdtRandomAccessIndexBuilder::Finish(scanner_, recorder_, *cascade_, file_length_, file_ticks_, flat_,
                                                   entry_, std::move(checkpoints));
  return completed_;
}

std::int32_t OdtIncrementalIndexBuilder::KnownBlockCount() const {
  const auto& ends = scanner_.BlockEnds;
  const auto count = static_cast<std::int32_t>(ends.size());
  // A negative last end marks a block still open, which is not yet known: ends of 120, 300 and -1
  // give 2.
  return !ends.empty() && ends.back() < 0 ? count - 1 : count;
}

const std::string& OdtIncrementalIndexBuilder::RootOpenTag() const {
  if (scanner_.BlockCount() == 0) throw base::InvalidOperationError("No block scanned yet.");
  return scanner_.RootOpenTag;
}

std::size_t OdtIncrementalIndexBuilder::Index(std::int32_t block) const {
  // The label and level lookups pass through this check, so a block still open is refused like one
  // that does not exist.
  if (block < 0 || block >= KnownBlockCount()) throw base::ArgumentOutOfRangeError("blockIndex", "No such block.");
  return static_cast<std::size_t>(block);
}

std::optional<std::string> OdtIncrementalIndexBuilder::ListLabelOf(std::int32_t block) {
  const std::int32_t label = scanner_.BlockLabelIndexes.at(Index(block));
  // A negative index means the block has no label.
  if (label < 0) return std::nullopt;
  return std::string(scanner_.ListLabels.Text(static_cast<std::size_t>(label)));
}

std::string OdtIncrementalIndexBuilder::ListLabelLayoutOf(std::int32_t block) {
  const std::int32_t label = scanner_.BlockLabelIndexes.at(Index(block));
  if (label < 0) return {};
  // Field 1 of the label entry holds the layout; ListLabelOf reads the default field of the same
  // entry.
  return std::string(scanner_.ListLabels.Text(static_cast<std::size_t>(label), 1));
}

std::int32_t OdtIncrementalIndexBuilder::ListLevelOf(std::int32_t block) {
  const std::uint8_t level = scanner_.BlockListLevels.at(Index(block));
  // 255 is the stored mark for a block without a list level.
  return level == 255 ? -1 : level;
}

std::vector<OdtNoteReference> OdtIncrementalIndexBuilder::NoteReferencesInBlocks(std::int32_t first,
                                                                                 std::int32_t last) const {
  const auto& notes = scanner_.NoteReferences;
  if (last < first) return {};
  // The notes must be in block order. The start is copied before the end moves on, and last is
  // included: with notes in blocks 2, 5, 5 and 9, the range 3 to 5 gives the two of block 5.
  auto to = std::ranges::lower_bound(notes, first, {}, &OdtNoteReference::BlockIndex);
  const auto from = to;
  while (to != notes.end() && to->BlockIndex <= last) ++to;
  return std::vector<OdtNoteReference>(from, to);
}

std::optional<WordBlockHead> OdtIncrementalIndexBuilder::HeadOf(std::int32_t block) const {
  return WordBlockHead::Of(scanner_.ContinuationBlocks, scanner_.ContinuationHeads, block);
}

const OdtListStyle* OdtIncrementalIndexBuilder::ListStyleNamed(std::string_view name) const {
  // List styles recorded by the numbering take precedence over the cascade's style of the same
  // name.
  const auto& used = scanner_.Numbering().UsedListStyles();
  if (const auto found = used.find(name); found != used.end()) return &found->second;
  return cascade_->ListStyle(name);
}

std::vector<std::uint8_t> OdtIncrementalIndexBuilder::ReadRange(ISeekableReadStream& body, std::int64_t start,
                                                                std::int64_t end) {
  // The order of the tests matters: once start is not negative and end is not below it, the
  // subtraction cannot overflow. The size limit is checked before the buffer is allocated.
  if (start < 0 || end < start || end - start > kMaxRangeBytes)
    throw base::InvalidDataError("OpenDocument: block range out of bounds.");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start));
  body.SetPosition(start);
  std::size_t filled = 0;
  // Short reads are joined until the range is full; a read of 0 before that is an error, so a
  // partial range is never returned.
  while (filled < bytes.size()) {
    const std::size_t n = body.Read(std::span(bytes).subspan(filled));
    if (n == 0) throw base::EndOfDataError("Part ended inside an element.");
    filled += n;
  }
  return bytes;
}

std::optional<std::int32_t> OdtIncrementalIndexBuilder::KnownTextLength(std::int32_t block) const {
  // Unlike Index, this answers an unknown block with nullopt and does not throw.
  if (block < 0 || block >= KnownBlockCount()) return std::nullopt;
  return scanner_.BlockTextLengths[static_cast<std::size_t>(block)];
}

std::int32_t OdtIncrementalIndexBuilder::AverageTextLength() {
  const std::int32_t known = KnownBlockCount();
  // The total and the count persist between calls, so each block is added once, after it has
  // closed. Lengths 10, 20 and 31 give 61 / 3 = 20.
  for (; text_counted_ < known; ++text_counted_)
    text_total_ += scanner_.BlockTextLengths[static_cast<std::size_t>(text_counted_)];
  return text_counted_ == 0 ? 0 : static_cast<std::int32_t>(text_total_ / text_counted_);
}

std::vector<WordDocumentHeading> OdtIncrementalIndexBuilder::KnownHeadings() const {
  return CutAtKnown(scanner_.Headings, KnownBlockCount());
}

std::vector<OdtNoteReference> OdtIncrementalIndexBuilder::KnownNoteReferences() const {
  return CutAtKnown(scanner_.NoteReferences, KnownBlockCount());
}

std::vector<WordDocumentSection> OdtIncrementalIndexBuilder::KnownSectionStarts() const {
  const std::int32_t known = KnownBlockCount();
  std::vector<WordDocumentSection> sections;
  for (const auto& start : scanner_.SectionStarts) {
    // The first section is kept even if its block is not known yet, so the result is empty only
    // when the scanner has no section start. Stopping at the first later one relies on ascending
    // order.
    if (!sections.empty() && start.FirstBlock >= known) break;
    sections.push_back({start.FirstBlock, start.TextWidth, start.ColumnLeft});
  }
  return sections;
}

std::optional<std::int32_t> OdtIncrementalIndexBuilder::FindKnownBookmark(std::string_view name) {
  return bookmarks_.Find(name, KnownBlockCount());
}

std::shared_ptr<const std::vector<DeflateCheckpoint>> OdtIncrementalIndexBuilder::Checkpoints() const {
  if (cursor_ && cursor_->Checkpoints()) return cursor_->Checkpoints();
  // A flat document has no cursor; the caller then gets an empty list, not a null pointer.
  return std::make_shared<const std::vector<DeflateCheckpoint>>();
}

}  // namespace orv::viewer
