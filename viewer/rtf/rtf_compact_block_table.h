#pragma once
// Per-block facts of an RTF document that its index does not keep (where a block starts and ends, its kind, the
// parser and field state at its start, its list level, number and label, style and text length), found by
// parsing the anchor span that holds the block again; the last eight parsed spans are kept, paused between calls.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/rtf/rtf_random_access_index.h"
#include "viewer/rtf/rtf_random_access_index_builder.h"
#include "viewer/rtf/rtf_span_search.h"

namespace orv::viewer {

class RtfCompactBlockTable {
 public:
  static constexpr std::size_t kCachedSpans = 8;

  struct Span {
    std::unique_ptr<RtfRandomAccessIndexBuilder> Builder;
    std::int64_t LastUse = 0;
    std::int32_t Anchor = 0;
  };

  RtfCompactBlockTable(std::shared_ptr<const RtfRandomAccessIndex> index, ISeekableReadStream& stream,
                       std::shared_ptr<WordFieldContext> context);

  // The span's builder and the block's number within it, the block scanned. ArgumentOutOfRangeError
  // ("blockIndex") at or beyond the block count.
  std::pair<RtfRandomAccessIndexBuilder*, std::int32_t> SpanOf(std::int32_t block);
  std::int64_t BlockStartOffset(std::int32_t block);
  std::int64_t BlockEndOffset(std::int32_t block);
  WordDocumentBlockKind BlockKindOf(std::int32_t block);
  std::int32_t ListOf(std::int32_t block);
  std::int32_t ListLevelOf(std::int32_t block);
  std::int32_t StyleOf(std::int32_t block);
  std::optional<std::string> LabelOf(std::int32_t block);
  bool EndsByCut(std::int32_t block);
  bool IsDropCap(std::int32_t block);
  // Only from a span in memory that has scanned the block; never parses.
  std::optional<std::int32_t> KnownTextLength(std::int32_t block) const;
  // Searches the blocks [start, end).
  void Search(std::int32_t start, std::int32_t end, RtfSpanSearch& search);

  std::int64_t SpanEnd(std::int32_t anchor) const;
  std::int32_t SpanBlockCount(std::int32_t anchor) const;
  std::size_t CachedSpanCount() const { return spans_.size(); }
  bool IsCached(std::int32_t anchor) const { return spans_.contains(anchor); }

 private:
  Span& GetSpan(std::int32_t anchor);
  Span& StartSpan(std::int32_t anchor);
  void ScanThrough(std::int32_t anchor, RtfRandomAccessIndexBuilder& builder, std::int32_t block,
                   RtfSpanSearch* search);

  std::shared_ptr<const RtfRandomAccessIndex> index_;
  ISeekableReadStream& stream_;
  std::shared_ptr<WordFieldContext> context_;
  std::map<std::int32_t, Span> spans_;
  std::int64_t uses_ = 0;
};

}  // namespace orv::viewer
