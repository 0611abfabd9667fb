#include "viewer/doc/doc_binary_counted_field_scan.h"

#include <algorithm>
#include <limits>

namespace orv::viewer {

DocBinaryCountedFieldScan::DocBinaryCountedFieldScan(const DocBinaryFields& fields, DocBinaryFields::TextOf text_of,
                                                     std::size_t budget_bytes)
    : fields_(fields), text_of_(std::move(text_of)), budget_(budget_bytes) {}

bool DocBinaryCountedFieldScan::Start(std::int32_t chunk_start, std::int32_t limit) {
  const std::vector<std::int32_t>& begins = fields_.Begins();
  while (next_ < begins.size()) {
    const std::size_t i = next_;
    const std::int32_t begin = begins[i];
    if (begin >= fields_.MainTextLength()) {
      next_ = begins.size();  // the other stories follow the main text
      return false;
    }
    if (fields_.InsideCode(i)) {
      ++next_;
      continue;
    }
    const std::int32_t end = fields_.InstructionEnd(i);
    const std::int32_t from = begin + 1;
    const auto head_end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{begin} + 16, end));
    if (head_end <= from) {  // no head: nothing that counts
      ++next_;
      continue;
    }
    if (from >= limit) return false;  // it starts in a later chunk
    ++next_;
    if (from < chunk_start) {
      // Before the chunks fed from here on (an instruction that overlaps the one read before it).
      if (DocBinaryFields::IsCountedHead(text_of_(from, head_end))) Keep(begin, text_of_(from, end));
      if (over_budget_) return false;
      continue;
    }
    reading_ = Reading{i, from, head_end, end, from, false, {}};
    return true;
  }
  return false;
}

bool DocBinaryCountedFieldScan::Take(const char16_t* characters, std::size_t count, std::int32_t first_cp) {
  Reading& r = *reading_;
  const std::int32_t wanted = r.Counted ? r.End : r.HeadEnd;
  const std::int64_t chunk_end = std::int64_t{first_cp} + static_cast<std::int64_t>(count);
  // A unit missing between two chunks (a damaged piece) is missing from the file's text too.
  const std::int64_t lo = std::max<std::int64_t>(r.Next, first_cp);
  const std::int64_t hi = std::min<std::int64_t>(wanted, chunk_end);
  if (lo < hi) {
    if (used_ + 2 * (r.Text.size() + static_cast<std::size_t>(hi - lo)) > budget_) {
      GiveUp();
      return false;
    }
    r.Text.append(characters + (lo - first_cp), characters + (hi - first_cp));
  }
  r.Next = static_cast<std::int32_t>(std::max<std::int64_t>(r.Next, hi));
  return chunk_end >= wanted;
}

void DocBinaryCountedFieldScan::GiveUp() {
  over_budget_ = true;
  counted_.clear();
  counted_.shrink_to_fit();
  reading_.reset();
}

void DocBinaryCountedFieldScan::Decide() {
  Reading& r = *reading_;
  if (!r.Counted) {
    if (!DocBinaryFields::IsCountedHead(r.Text)) {
      reading_.reset();
      return;
    }
    r.Counted = true;
    if (r.End > r.HeadEnd) return;  // the rest of the instruction follows
  }
  Keep(fields_.Begins()[r.Index], std::move(r.Text));
  reading_.reset();
}

void DocBinaryCountedFieldScan::Keep(std::int32_t begin, std::u16string instruction) {
  std::string text = DocBinaryFields::InstructionText(std::move(instruction));
  used_ += text.size() + sizeof(Counted);
  if (used_ > budget_) {
    GiveUp();
    return;
  }
  counted_.push_back({begin, std::move(text)});
}

void DocBinaryCountedFieldScan::Feed(const char16_t* characters, std::size_t count, std::int32_t first_cp) {
  if (count == 0) return;
  const auto chunk_end =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{first_cp} + static_cast<std::int64_t>(count),
                                                       std::numeric_limits<std::int32_t>::max()));
  while (!over_budget_) {
    if (!reading_ && !Start(first_cp, chunk_end)) return;
    if (!reading_ || !Take(characters, count, first_cp)) return;
    Decide();
  }
}

void DocBinaryCountedFieldScan::Finish(std::int32_t end) {
  if (over_budget_) return;
  const std::vector<std::int32_t>& begins = fields_.Begins();
  // The field being read is read again whole, as are those the chunks did not reach.
  if (reading_) next_ = reading_->Index;
  reading_.reset();
  for (; next_ < begins.size() && begins[next_] < std::min(end, fields_.MainTextLength()) && !over_budget_; ++next_) {
    if (fields_.InsideCode(next_)) continue;
    const std::int32_t begin = begins[next_];
    const std::int32_t instruction_end = fields_.InstructionEnd(next_);
    const auto head_end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{begin} + 16, instruction_end));
    if (head_end <= begin + 1) continue;
    if (DocBinaryFields::IsCountedHead(text_of_(begin + 1, head_end))) Keep(begin, text_of_(begin + 1, instruction_end));
  }
}

std::optional<std::vector<std::string>> DocBinaryCountedFieldScan::CountersBefore(
    std::span<const std::int32_t> cps, std::span<const DocBinaryFields::HeadingMark> marks) const {
  if (over_budget_) return std::nullopt;
  DocBinaryFields::CounterWalk walk({}, 0, [&] {
    return std::vector<DocBinaryFields::HeadingMark>(marks.begin(), marks.end());
  });
  std::vector<std::string> states;
  states.reserve(cps.size());
  std::size_t k = 0;
  for (const std::int32_t cp : cps) {
    for (; k < counted_.size() && counted_[k].Begin < cp; ++k)
      walk.Field(WordFieldInstruction::Parse(counted_[k].Instruction), counted_[k].Begin);
    walk.Reach(cp);
    std::string state = walk.Counters().Serialize();
    // A counter that the text form cannot carry (a sequence without a name) would be lost at the anchor.
    if (WordFieldSequenceCounters::Deserialize(state).Serialize() != state) return std::nullopt;
    states.push_back(std::move(state));
  }
  return states;
}

std::vector<std::int32_t> DocBinaryCountedFieldScan::CountedBegins() const {
  std::vector<std::int32_t> begins;
  for (const Counted& c : counted_) begins.push_back(c.Begin);
  return begins;
}

}  // namespace orv::viewer
