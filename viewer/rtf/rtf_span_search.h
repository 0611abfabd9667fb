#pragma once
// One search call carried across the anchor spans of an RTF document: the text of each block goes to the search
// matcher, and each block's hits are recorded when the block ends.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/fields/word_field_context.h"

namespace orv::viewer {

class RtfParser;

class RtfSpanSearch {
 public:
  RtfSpanSearch(WordDocumentSearchMatcher& matcher, bool include_notes)
      : matcher_(matcher), include_notes_(include_notes) {}

  // Nothing inside list text, or inside a note unless notes are searched. A tab is a space; CR and LF end a
  // partial match; the matcher skips points and folds the rest.
  void Text(std::u16string_view run, const RtfParser& parser);
  // A block of the span (its number within the span) ended: its hits are recorded, and the field context moves
  // to the next block. A block cut from a long paragraph keeps the partial match: the parts read as one. A drop
  // cap (joins_next) keeps its match and its hits for the paragraph after it, which shows them.
  void BlockEnded(std::int32_t block_in_span, bool by_cut = false, bool joins_next = false);
  void Break() { matcher_.Break(); }

  WordDocumentSearchMatcher& Matcher() { return matcher_; }
  const std::vector<std::int32_t>& HitBlocks() const { return hit_blocks_; }
  const std::vector<std::int32_t>& HitCounts() const { return hit_counts_; }
  std::vector<std::int32_t> TakeHitBlocks() { return std::move(hit_blocks_); }
  std::vector<std::int32_t> TakeHitCounts() { return std::move(hit_counts_); }

  std::shared_ptr<WordFieldContext> FieldContext;
  std::int32_t FirstBlock = 0;  // absolute number of the span's first block

 private:
  WordDocumentSearchMatcher& matcher_;
  bool include_notes_;
  std::vector<std::int32_t> hit_blocks_;
  std::vector<std::int32_t> hit_counts_;
};

}  // namespace orv::viewer
