/*
 * Turns the text id of a shape into the CP range of its text box, for the main text or the
 * headers. The constructor picks the two tables and the base CP; RangeOf loads the stories on its
 * first call, and the breaks when an id first names a later box of a chain. The story table gives
 * the whole story and the break table cuts it down to one box. Table CPs count from the start of
 * their own part, so the base is added last.
 */
#include "viewer/doc/doc_binary_text_box_stories.h"

#include <algorithm>
#include <tuple>

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_structure_reader.h"

namespace orv::viewer {

using doc_bytes::I32;
using doc_bytes::U16;

DocBinaryTextBoxStories::DocBinaryTextBoxStories(ISeekableReadStream& table_stream,
                                                 const DocBinaryFileInformationBlock& fib, bool header)
    : table_stream_(table_stream) {
  const std::int64_t stories = fib.EndnoteStoryStart() + fib.CcpEdn();
  if (header) {
    story_span_ = fib.PlcfHdrtxbxTxt();
    break_span_ = fib.PlcfTxbxHdrBkd();
    base_ = stories + fib.CcpTxbx();
    total_ = fib.CcpHdrTxbx();
  } else {
    story_span_ = fib.PlcftxbxTxt();
    break_span_ = fib.PlcfTxbxBkd();
    base_ = stories;
    total_ = fib.CcpTxbx();
  }
}

std::vector<std::int32_t> DocBinaryTextBoxStories::ReadCps(DocBinarySpan span, int data_size) const {
  std::vector<std::int32_t> cps;
  const std::int64_t lcb = span.Lcb;
  if (lcb < 8 || static_cast<std::int64_t>(span.Fc) + lcb > table_stream_.Length()) return cps;
  // A table of n entries holds n + 1 CPs and then n records, so 4 bytes belong to no entry. With
  // 22-byte records and Lcb 56, (56 - 4) / 26 gives 2 entries and 3 CPs.
  const std::int64_t count = (lcb - 4) / (data_size + 4);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(4 * (count + 1)));
  if (DocReadFully(table_stream_, span.Fc, bytes.data(), bytes.size()) != bytes.size()) return cps;
  cps.resize(static_cast<std::size_t>(count + 1));
  for (std::size_t i = 0; i < cps.size(); ++i) cps[i] = I32(bytes.data() + 4 * i);
  return cps;
}

std::pair<std::vector<std::int32_t>, std::vector<bool>> DocBinaryTextBoxStories::ReadStories() const {
  std::vector<std::int32_t> cps = ReadCps(story_span_, 22);
  const std::size_t m = cps.size() >= 2 ? cps.size() - 1 : 0;
  std::vector<bool> reusable;
  if (m > 0) {
    std::vector<std::uint8_t> bytes(m * 22);
    const std::size_t got = DocReadFully(table_stream_, static_cast<std::int64_t>(story_span_.Fc) + 4 * cps.size(),
                                         bytes.data(), bytes.size());
    // A short read keeps the flags of the whole records only; RangeOf takes an entry without a
    // flag as in use.
    for (std::size_t i = 0; (i + 1) * 22 <= got; ++i) reusable.push_back(U16(bytes.data() + 22 * i + 8) != 0);
  }
  return {std::move(cps), std::move(reusable)};
}

DocBinaryTextBoxStories::Range DocBinaryTextBoxStories::RangeOf(std::uint32_t text_id) const {
  if (!stories_loaded_) {
    std::tie(story_cps_, reusable_) = ReadStories();
    stories_loaded_ = true;
  }
  const std::size_t story = text_id >> 16;
  const std::uint32_t chain = text_id & 0xFFFF;
  const std::size_t cp_count = story_cps_.size();
  if (story == 0 || story >= cp_count) return {};
  // Story numbers start at 1. Entries marked reusable are passed over, so the id resolves to the
  // next one in use.
  std::size_t i = story - 1;
  while (i < reusable_.size() && reusable_[i]) ++i;
  if (i + 1 >= cp_count) return {};
  std::int64_t start = story_cps_[i], end = story_cps_[i + 1];
  if (chain != 0) {
    if (!break_cps_) break_cps_ = ReadCps(break_span_, 6);
    const std::vector<std::int32_t>& breaks = *break_cps_;
    const auto it = std::find(breaks.begin(), breaks.end(), start);
    if (it == breaks.end()) return {};
    const std::size_t f = static_cast<std::size_t>(it - breaks.begin());
    if (f + chain >= breaks.size()) return {};
    const std::int64_t g = breaks[f + chain];
    if (g < start) return {};
    // A break at or past the story's end is a box of the chain that got no text: found, but empty.
    if (g >= end) return {true, base_ + g, base_ + g};
    const std::int64_t next = f + chain + 1 < breaks.size() ? breaks[f + chain + 1] : end;
    start = g;
    end = std::min(end, next);
  }
  // With story CPs 0 and 12 and a base of 500, the result is 500 to 511.
  end -= 1;
  if (start < 0 || end < start || end > total_) return {};
  return {true, base_ + start, base_ + end};
}

}  // namespace orv::viewer
