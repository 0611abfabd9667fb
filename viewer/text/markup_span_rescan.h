#pragma once
// Rescans one span of a markup index, from an anchor to the next, with the pass's piece bounds, so that it finds
// the pass's blocks: their starts, text lengths and stack ids. What it reads is kept in the table's byte ring. A
// web archive's span is decoded from the anchor's resume point, and its blocks get their resume points.
// A span that no longer gives the pass's blocks fails with InvalidDataError (the document changed).
#include <cstdint>
#include <memory>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_index_byte_ring.h"
#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/markup_random_access_index.h"
#include "viewer/text/mime_transfer_decoder.h"

namespace orv::viewer {

class MarkupSpanRescan {
 public:
  MarkupSpanRescan(ISeekableReadStream& stream, std::shared_ptr<const MarkupRandomAccessIndex> index,
                   std::int32_t anchor, WordIndexByteRing* ring);

  // The rescan is done, or the scanner already holds the block after it.
  bool IsBlockComplete(std::int32_t local) const;
  // Reads pieces until the block is complete; ArgumentOutOfRangeError ("local") past the span's blocks.
  void ScanThrough(std::int32_t local);

  std::int32_t FirstBlock() const { return first_block_; }
  std::int32_t BlockCount() const { return block_count_; }
  bool IsDone() const { return done_; }
  // Entry `local` of its block lists is block FirstBlock() + local.
  const MarkupBlockScanner& Scanner() const { return *scanner_; }
  // Web archives: the resume point of each held block's start.
  const std::vector<std::int64_t>& BlockResume() const { return block_resume_; }

 private:
  bool ReadPiece();
  bool ReadWebPiece();
  void Complete();

  ISeekableReadStream& stream_;
  std::shared_ptr<const MarkupRandomAccessIndex> index_;
  WordIndexByteRing* ring_;
  std::int32_t first_block_ = 0;
  std::int32_t block_count_ = 0;
  bool last_span_ = false;
  std::int64_t end_position_ = 0;
  std::int64_t position_ = 0;
  bool done_ = false;
  std::unique_ptr<MarkupBlockScanner> scanner_;
  std::vector<std::uint8_t> buffer_;

  // Web archives: position_ is the decoded position.
  bool web_ = false;
  std::unique_ptr<MimeTransferDecoder> decoder_;
  std::vector<std::int64_t> block_resume_;
  std::vector<std::int64_t> resume_ring_;
  std::vector<std::uint8_t> decoded_;
  std::vector<std::int64_t> decoded_resume_;
  std::int64_t source_position_ = 0;
  int to_drop_ = 0;
};

}  // namespace orv::viewer
