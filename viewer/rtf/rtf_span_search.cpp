/*
 * Feeds paragraph text to the search matcher and, at each block end, records its hits under an
 * absolute block number.
 */
#include "viewer/rtf/rtf_span_search.h"

#include "viewer/rtf/rtf_parser.h"

namespace orv::viewer {

void RtfSpanSearch::Text(std::u16string_view run, const RtfParser& parser) {
  if (parser.ListTextDepth() >= 0) return;
  if (parser.FootnoteDepth() >= 0 && !include_notes_) return;
  for (const char16_t c : run) {
    if (c == u'\t') {
      matcher_.FeedSpace();
    } else if (c == u'\n' || c == u'\r') {
      matcher_.Break();
    } else {
      matcher_.FeedUnit(c);
    }
  }
}

void RtfSpanSearch::BlockEnded(std::int32_t block_in_span, bool by_cut, bool joins_next) {
  // With FirstBlock 10, the end of block 2 makes 13 current, even when joins_next puts off the
  // recording of hits.
  if (FieldContext) FieldContext->CurrentBlock = FirstBlock + block_in_span + 1;
  if (joins_next) return;
  if (matcher_.HitCount > 0) {
    hit_blocks_.push_back(FirstBlock + block_in_span);
    hit_counts_.push_back(matcher_.HitCount);
  }
  matcher_.HitCount = 0;
  if (!by_cut) matcher_.State = 0;
}

}  // namespace orv::viewer
