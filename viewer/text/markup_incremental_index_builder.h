#pragma once
// The index pass of a plain-text document or web archive: reads the file in pieces (plain text: the detection
// sample, then 64 KiB; a web archive: the HTML part line by line, decoded in chunks of 4 KiB), runs the block
// scanner over them, hands finished blocks over to 64-block text totals (at most 4,097 blocks are held), places an
// anchor at a span point at least 64 KiB (16 KiB of decoded page) after the previous one, and at the end builds
// the complete index. A web archive's blocks and anchors get the resume points of their decoded bytes. At any moment it can make a partial index of the blocks known so far, so that a large document opens
// before the pass has ended. Used under the owning document's lock; reads through the document's stream.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/markup_random_access_index.h"
#include "viewer/text/markup_random_access_index_builder.h"
#include "viewer/text/mime_transfer_decoder.h"
#include "viewer/text/web_archive_container.h"

namespace orv::viewer {

class MarkupIncrementalIndexBuilder {
 public:
  static constexpr std::int32_t kSampleBytes = 131076;
  static constexpr std::int32_t kPieceBytes = 65536;
  static constexpr std::int64_t kAnchorDistance = 65536;
  static constexpr std::int32_t kHeldBlocks = 4096;
  static constexpr std::int32_t kDirectionSampleBytes = 65536;
  static constexpr std::int64_t kWebAnchorDistance = 16384;
  static constexpr std::size_t kChunkBytes = 4096;
  static constexpr std::int32_t kProgressLines = 256;

  // Plain text: reads the detection sample, chooses the encoding, reads a Torat Emet head (under the path rule
  // when it applies) and scans the sample. A web archive: locates the HTML part (its InvalidDataError when there
  // is none) and takes the encoding from its charset. The index ends after max_blocks blocks.
  MarkupIncrementalIndexBuilder(bool is_web_archive, ISeekableReadStream& stream, std::int64_t source_length,
                                std::int64_t source_time, WordDocumentIndexProgressReceiver progress,
                                std::stop_token cancel, bool torat_emet_path_rule,
                                std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);

  // Scans pieces until the current block number reaches the target or the pass ends; at the end it builds the
  // complete index. base::OperationCancelled before and between pieces when the token stops; the builder can be
  // advanced again afterwards.
  void AdvanceUntilKnown(std::int32_t target);
  // The complete index's block count, else the blocks before the open one.
  std::int32_t KnownBlockCount() const;
  std::int32_t CurrentBlock() const { return scanner_->CurrentBlock(); }
  // Plain text has its direction from the sample; a web archive once 64 KiB of its body are decoded.
  bool HasDirectionSample() const {
    return !web_ || done_ || direction_sample_.size() >= static_cast<std::size_t>(kDirectionSampleBytes);
  }
  const WebArchiveHtmlPart& HtmlPart() const { return part_; }
  // The complete index when the pass has ended, else one of the known blocks (IsPartial).
  std::shared_ptr<const MarkupRandomAccessIndex> CreatePartialIndex() const;
  const std::shared_ptr<const MarkupRandomAccessIndex>& DoneIndex() const { return done_; }
  // The open is over: later scans can no longer be cancelled by its token, and report to nobody (its receiver may
  // not outlive it).
  void EndOpen() {
    cancel_ = std::stop_token();
    progress_ = nullptr;
  }

 private:
  void FeedPiece(std::size_t count);
  // One line of the HTML part; false when the input has ended.
  bool FeedWebLine();
  void AfterWebChunk(std::size_t produced);
  void EndWeb();
  bool Direction(std::span<const std::uint8_t> sample) const;
  void AfterPiece();
  void HandOff(std::int32_t count);
  void End();
  MarkupRandomAccessIndex BaseIndex() const;
  static void FinishLists(std::vector<MarkupSpanAnchor>& anchors, std::vector<std::int32_t>& groups,
                          std::int32_t block_count);

  ISeekableReadStream& stream_;
  const std::int64_t source_length_;
  const std::int64_t source_time_;
  WordDocumentIndexProgressReceiver progress_;
  std::stop_token cancel_;

  MarkupStreamEncoding encoding_;
  std::string description_;
  std::int64_t bom_length_ = 0;
  std::int64_t sample_length_ = 0;
  std::int64_t scan_position_ = 0;
  bool right_to_left_ = false;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<MarkupBlockScanner> scanner_;
  std::vector<MarkupSpanAnchor> anchors_;
  std::vector<std::int32_t> groups_;
  std::shared_ptr<const MarkupRandomAccessIndex> done_;
  std::optional<ToratEmetHead> head_;

  // Web archives.
  struct PendingAnchor {
    MarkupScanState State;
    std::int64_t Position = 0;
  };
  bool web_ = false;
  WebArchiveHtmlPart part_;
  std::unique_ptr<MimeTransferDecoder> decoder_;
  std::unique_ptr<MarkupLineReader> lines_;
  std::vector<std::int64_t> ring_;
  std::vector<std::uint8_t> decoded_;
  std::vector<std::int64_t> decoded_resume_;
  std::vector<std::int64_t> block_resume_;
  std::vector<std::uint8_t> direction_sample_;
  std::int64_t decoded_count_ = 0;
  bool has_markup_ = false;  // the decoded page holds more than white space
  std::int64_t source_end_ = 0;
  std::optional<PendingAnchor> pending_;
  std::int64_t line_count_ = 0;
};

}  // namespace orv::viewer
