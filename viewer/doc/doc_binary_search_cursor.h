#pragma once
// Hands out the blocks of a .doc's main text one after another from a starting block, with their text, scanning
// forward once: the characters read are kept in a sliding buffer, so each block's text is a slice of it and the
// text before the next block is dropped before every scan step. The document keeps the cursor between search
// batches, so that the next batch continues the same scan. Not thread-safe: used under the document's lock.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "viewer/doc/doc_binary_block_scanner.h"
#include "viewer/doc/doc_binary_piece_table.h"

namespace orv::viewer {

class DocBinarySearchCursor {
 public:
  static constexpr std::size_t kInitialBuffer = 65536;
  static constexpr std::size_t kLargeBuffer = 2097152;
  static constexpr std::int32_t kScanStep = 65536;

  struct Block {
    std::int32_t StartCp = 0;
    std::int32_t EndCp = 0;
    std::u16string_view Text;  // valid until the next call
  };

  DocBinarySearchCursor(const DocBinaryPieceTable& pieces, DocBinaryParagraphHtmlRenderer& renderer,
                        DocBinaryStyleSheet& style_sheet, std::shared_ptr<const DocBinaryListDefinitions> lists,
                        std::int32_t first_block, std::int32_t start_cp, std::int32_t block_limit,
                        std::int32_t end_cp);

  // The next block, false past the last; a scan that disagrees with the index is an InvalidDataError ending "(the
  // document changed?).".
  bool TryNext(Block& block);
  // Between batches: a buffer grown beyond 2,097,152 characters (for a very long block) shrinks to what it holds.
  void ReleaseLargeBuffer();

  std::int32_t NextBlock() const { return first_block_ + consumed_; }
  std::size_t BufferCapacity() const { return buffer_.size(); }

  // CP to buffer position: a CP in a gap maps to the next segment's start, one past the text to the used length.
  std::size_t BufferIndexOf(std::int32_t cp) const;
  // Appends scanned characters (for tests of the buffer's segments).
  void Append(const char16_t* characters, std::size_t count, std::int32_t first_cp);
  // Drops the buffered text before cp.
  void DropBefore(std::int32_t cp);

 private:
  struct Segment {
    std::int32_t Cp = 0;
    std::size_t Offset = 0;
    std::size_t Length = 0;
  };

  void ScanMore();
  // Where the text still needed starts: the next block's start, else the unfinished paragraph's.
  std::int32_t KeepFrom() const;

  const DocBinaryPieceTable& pieces_;
  DocBinaryBlockScanner scanner_;
  std::vector<char16_t> buffer_;
  std::size_t used_ = 0;
  std::vector<Segment> segments_;
  std::int32_t end_cp_;
  std::int32_t block_limit_;
  std::int32_t first_block_;
  std::int32_t scanned_to_;
  std::int32_t consumed_ = 0;
  bool complete_ = false;
};

}  // namespace orv::viewer
