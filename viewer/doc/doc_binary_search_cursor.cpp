/*
 * Slides a window of text over a .doc's character positions (CPs) and cuts it into blocks. TryNext
 * calls ScanMore until the block scanner has found enough starts; ScanMore drops text no longer
 * needed, then passes the same characters to the buffer and the scanner. The segment list ties CPs
 * to buffer offsets, so moving text in the buffer must update the segments with it.
 */
#include "viewer/doc/doc_binary_search_cursor.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/request_cancellation.h"

namespace orv::viewer {

DocBinarySearchCursor::DocBinarySearchCursor(const DocBinaryPieceTable& pieces,
                                             DocBinaryParagraphHtmlRenderer& renderer,
                                             DocBinaryStyleSheet& style_sheet,
                                             std::shared_ptr<const DocBinaryListDefinitions> lists,
                                             std::int32_t first_block, std::int32_t start_cp,
                                             std::int32_t block_limit, std::int32_t end_cp)
    : pieces_(pieces),
      scanner_(renderer, style_sheet, std::move(lists), start_cp),
      buffer_(kInitialBuffer),
      end_cp_(end_cp),
      block_limit_(block_limit),
      first_block_(first_block),
      scanned_to_(start_cp) {
  scanner_.HeadingsEnabled = false;
}

// A block ends where the next one starts, so an ordinary block waits for one start beyond its own.
// The last one scans to the end, takes end_cp_ as its end and demands an exact count. With first
// block 10 and limit 12, the first call needs at least two starts and the second exactly two in
// total.
bool DocBinarySearchCursor::TryNext(Block& block) {
  block = {};
  if (static_cast<std::int64_t>(first_block_) + consumed_ >= block_limit_) return false;
  const bool last = static_cast<std::int64_t>(first_block_) + consumed_ + 1 >= block_limit_;
  while (!complete_) {
    if (!last && scanner_.BlockCount() > consumed_ + 1) break;
    ScanMore();
  }
  const bool found = last ? scanner_.BlockCount() == consumed_ + 1 : scanner_.BlockCount() > consumed_ + 1;
  if (!found) {
    throw base::InvalidDataError(".doc search: the scan from block " + std::to_string(first_block_) + " found " +
                                 std::to_string(scanner_.BlockCount()) + " blocks, the index " +
                                 std::to_string(block_limit_ - first_block_) + " (the document changed?).");
  }
  const auto& starts = scanner_.BlockStarts();
  block.StartCp = starts[static_cast<std::size_t>(consumed_)];
  block.EndCp = last ? end_cp_ : starts[static_cast<std::size_t>(consumed_) + 1];
  const std::size_t from = BufferIndexOf(block.StartCp), to = std::max(from, BufferIndexOf(block.EndCp));
  block.Text = std::u16string_view(buffer_.data() + from, to - from);
  ++consumed_;
  return true;
}

std::int32_t DocBinarySearchCursor::KeepFrom() const {
  if (scanner_.BlockCount() > consumed_) return scanner_.BlockStarts()[static_cast<std::size_t>(consumed_)];
  // A row still open began before its last paragraph: its text is needed from the row's start.
  const std::int32_t row = scanner_.RowStart();
  return row >= 0 ? std::min(row, scanner_.ParagraphStart()) : scanner_.ParagraphStart();
}

void DocBinarySearchCursor::ScanMore() {
  base::RequestCancellation::ThrowIfCancelled();
  if (scanned_to_ >= end_cp_) {
    scanner_.Finish(end_cp_);
    complete_ = true;
    return;
  }
  // Runs before new text is appended, so the freed room is reused and the buffer grows less. A
  // view handed out earlier becomes stale here.
  DropBefore(KeepFrom());
  const auto to =
      static_cast<std::int32_t>(std::min<std::int64_t>(end_cp_, static_cast<std::int64_t>(scanned_to_) + kScanStep));
  pieces_.ScanCharacters(
      scanned_to_, to,
      [&](const char16_t* characters, std::size_t count, std::int32_t first_cp) {
        Append(characters, count, first_cp);
        scanner_.Feed(characters, count, first_cp);
      },
      kScanStep);
  scanned_to_ = to;
}

// Text that continues the last segment lengthens it, while a jump in CP opens a new one: 100
// characters at CP 0 followed by text at CP 150 leave two segments with a gap.
void DocBinarySearchCursor::Append(const char16_t* characters, std::size_t count, std::int32_t first_cp) {
  if (count == 0) return;
  if (used_ + count > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, used_ + count));
  std::memcpy(buffer_.data() + used_, characters, count * sizeof(char16_t));
  if (!segments_.empty() && static_cast<std::int64_t>(segments_.back().Cp) +
                                    static_cast<std::int64_t>(segments_.back().Length) ==
                                first_cp) {
    segments_.back().Length += count;
  } else {
    segments_.push_back({first_cp, used_, count});
  }
  used_ += count;
}

std::size_t DocBinarySearchCursor::BufferIndexOf(std::int32_t cp) const {
  std::size_t position = 0;
  for (const Segment& s : segments_) {
    if (cp < s.Cp) return s.Offset;
    const auto into = static_cast<std::size_t>(static_cast<std::int64_t>(cp) - s.Cp);
    if (into < s.Length) return s.Offset + into;
    position = s.Offset + s.Length;
  }
  return position;
}

void DocBinarySearchCursor::DropBefore(std::int32_t cp) {
  const std::size_t b = BufferIndexOf(cp);
  if (b == 0) return;
  std::memmove(buffer_.data(), buffer_.data() + b, (used_ - b) * sizeof(char16_t));
  used_ -= b;
  // Going from the back, the first segment found wholly before the cut can be erased together with
  // those before it, as the later ones are already adjusted.
  for (std::size_t k = segments_.size(); k-- > 0;) {
    Segment& s = segments_[k];
    if (b >= s.Offset + s.Length) {
      segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      break;
    }
    // The characters cut from a segment that straddles b. With b = 120, Cp 400, Offset 100 and
    // Length 50, e is 20 and the segment becomes Cp 420, Offset 0, Length 30.
    const std::size_t e = b > s.Offset ? b - s.Offset : 0;
    s.Cp += static_cast<std::int32_t>(e);
    s.Offset = s.Offset + e - b;
    s.Length -= e;
  }
}

void DocBinarySearchCursor::ReleaseLargeBuffer() {
  if (buffer_.size() <= kLargeBuffer) return;
  // Dropping first lowers used_, which lets the resize below give back more memory.
  DropBefore(KeepFrom());
  buffer_.resize(std::max(used_, kInitialBuffer));
  buffer_.shrink_to_fit();
}

}  // namespace orv::viewer
