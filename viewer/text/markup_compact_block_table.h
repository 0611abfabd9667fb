#pragma once
// Answers block questions of a markup index (start, end, text length, open-element context) by rescanning the span
// that holds the block, keeping the eight most recently used spans and the bytes they read (a ring of up to 4 MiB),
// so that a window's text is usually copied instead of read again. Made over one index; a new index gets a new
// table. Used under the owning document's lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_index_byte_ring.h"
#include "viewer/text/markup_random_access_index.h"
#include "viewer/text/markup_span_rescan.h"

namespace orv::viewer {

class MarkupCompactBlockTable {
 public:
  static constexpr std::size_t kCachedSpans = 8;
  static constexpr std::int32_t kRingInitialBytes = 65536;
  static constexpr std::int32_t kRingMaximumBytes = 4 * 1024 * 1024;

  MarkupCompactBlockTable(std::shared_ptr<const MarkupRandomAccessIndex> index, ISeekableReadStream& stream);

  // Every lookup of a block at or past BlockCount (or below 0) is an ArgumentOutOfRangeError ("blockIndex").
  std::int64_t BlockStart(std::int32_t block);
  // The next block's start; for the last block the index's text end, or of a partial index the start the rescan
  // finds after it.
  std::int64_t BlockEnd(std::int32_t block);
  // Web archives: the resume point of the block's start (an anchor's own, else the rescan's).
  std::int64_t Resume(std::int32_t block);
  // The block goes on with the text of the one before it: a long line or run was cut there.
  bool StartsByCut(std::int32_t block);
  // From a cached span whose rescan has completed the block; no rescan is started.
  std::optional<std::int32_t> KnownTextLength(std::int32_t block) const;
  // Copies the bytes at position.. into the destination when the ring holds them all (an empty range counts).
  bool TryCopyCollected(std::int64_t position, std::span<std::uint8_t> destination) const;
  // The block's span, scanned through the block, and the block's number within it.
  std::pair<MarkupSpanRescan*, std::int32_t> ScannedThrough(std::int32_t block);

  const MarkupRandomAccessIndex& Index() const { return *index_; }

 private:
  struct CachedSpan {
    std::unique_ptr<MarkupSpanRescan> Rescan;
    std::uint64_t LastUse = 0;
  };
  MarkupSpanRescan& Span(std::int32_t anchor);
  void CheckBlock(std::int32_t block) const;

  std::shared_ptr<const MarkupRandomAccessIndex> index_;
  ISeekableReadStream& stream_;
  WordIndexByteRing ring_;
  std::map<std::int32_t, CachedSpan> spans_;
  std::uint64_t uses_ = 0;
};

}  // namespace orv::viewer
