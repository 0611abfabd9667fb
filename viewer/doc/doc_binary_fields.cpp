/*
 * Loads field mark tables into parallel arrays, one slot per field, and answers position queries
 * from them. ReadStory pairs the marks with a stack and SortByBegin then orders the slots, which
 * the binary searches and the early loop exits depend on. Parent links are slot indexes, and
 * OpenAt and InsideCode climb them to find enclosing fields. CountersBefore walks counted fields
 * and headings together through CounterWalk, starting from the nearest saved state, while
 * IndexEntries scans the main text once and keeps its list.
 */
#include "viewer/doc/doc_binary_fields.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/fields/word_field_evaluator.h"

namespace orv::viewer {
namespace {

// Tab to carriage return, the no-break space and the ideographic space count besides the plain
// space.
bool IsSpace(char16_t c) { return c == u' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x3000; }

std::u16string TrimLeading(std::u16string s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

std::shared_ptr<DocBinaryFields> DocBinaryFields::Read(ISeekableReadStream& table_stream,
                                                       const DocBinaryFileInformationBlock& fib) {
  const std::int64_t edn = fib.EndnoteStoryStart();
  // Each table number goes with the first CP of its story. CPs in a table are relative to that
  // story: with a base of 1000, a mark at 5 lies at document CP 1005.
  const std::pair<int, std::int64_t> stories[] = {
      {16, 0},
      {18, fib.CcpText()},
      {17, static_cast<std::int64_t>(fib.CcpText()) + fib.CcpFtn()},
      {48, edn},
      {57, edn + fib.CcpEdn()},
      {59, edn + fib.CcpEdn() + fib.CcpTxbx()},
  };
  auto fields = std::make_shared<DocBinaryFields>();
  fields->main_text_length_ = fib.CcpText();
  for (const auto& [pair, base] : stories) {
    const DocBinarySpan span = fib.FieldTable(pair);
    // Ten bytes is the least that holds one mark: two 4-byte CPs and one 2-byte descriptor. A
    // table that is shorter or cannot be read is skipped, and the other stories still load.
    if (span.Lcb < 10) continue;
    const auto plc = DocBinaryStructureReader::TryRead(table_stream, span);
    if (plc) fields->ReadStory(*plc, base);
  }
  fields->SortByBegin();
  return fields;
}

std::shared_ptr<DocBinaryFields> DocBinaryFields::FromTables(
    const std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>>& stories, std::int32_t main_text_length) {
  auto fields = std::make_shared<DocBinaryFields>();
  fields->main_text_length_ = main_text_length;
  for (const auto& [plc, base] : stories) {
    if (plc.size() >= 10) fields->ReadStory(plc, base);
  }
  fields->SortByBegin();
  return fields;
}

// Needs at least 4 bytes, or the unsigned subtraction wraps; both callers ask for 10. A table of
// 22 bytes has (22 - 4) / 6 = 3 marks: CPs at 0, 4 and 8, a closing CP at 12, and descriptors from
// 16.
void DocBinaryFields::ReadStory(const std::vector<std::uint8_t>& plc, std::int64_t base) {
  const std::size_t n = (plc.size() - 4) / 6;
  const std::uint8_t* b = plc.data();
  std::vector<std::size_t> open;
  for (std::size_t t = 0; t < n; ++t) {
    // CPs beyond 32 bits cannot be addressed; the story bases come from file values.
    const std::int64_t wide = base + doc_bytes::I32(b + 4 * t);
    const auto cp = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
    const std::uint8_t* fld = b + 4 * (n + 1) + 2 * t;
    // The mark's character is in the low five bits; the upper three are masked off.
    const int ch = fld[0] & 0x1F;
    if (ch == 19) {
      // The innermost field still open is the parent, and -1 means there is none.
      parents_.push_back(open.empty() ? -1 : static_cast<std::int32_t>(open.back()));
      begins_.push_back(cp);
      separators_.push_back(-1);
      ends_.push_back(std::numeric_limits<std::int32_t>::max());
      flags_.push_back(0);
      open.push_back(begins_.size() - 1);
    } else if (ch == 20) {
      if (!open.empty()) separators_[open.back()] = cp;
    } else if (ch == 21) {
      // An end mark with nothing open is ignored. The flags come from the end mark's second byte,
      // so a field without an end mark keeps 0.
      if (!open.empty()) {
        ends_[open.back()] = cp;
        flags_[open.back()] = fld[1];
        open.pop_back();
      }
    }
  }
  // A field that never ends is closed at its own begin, so that it does not count as open for the
  // rest of the document.
  for (const std::size_t i : open) ends_[i] = begins_[i];
}

void DocBinaryFields::SortByBegin() {
  // Most tables come in order; a large document's tens of thousands of fields are then not sorted again.
  if (std::is_sorted(begins_.begin(), begins_.end())) return;
  std::vector<std::size_t> order(begins_.size());
  std::iota(order.begin(), order.end(), 0);
  // Fields with equal begins keep the order in which they were read.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return begins_[a] < begins_[b]; });
  bool sorted = true;
  for (std::size_t i = 0; i < order.size(); ++i) sorted = sorted && order[i] == i;
  if (sorted) return;
  // The inverse of order, from old slot to new. Begins 50, 10, 30 give order 1, 2, 0 and position
  // 2, 0, 1, so a parent link to old slot 0 becomes 2.
  std::vector<std::int32_t> position(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<std::int32_t>(i);
  auto permute = [&](auto& values) {
    auto copy = values;
    for (std::size_t i = 0; i < order.size(); ++i) values[i] = copy[order[i]];
  };
  permute(begins_);
  permute(separators_);
  permute(ends_);
  permute(flags_);
  permute(parents_);
  // Permuting moved the links with their fields, but their values still name old slots; -1 stays
  // as it is.
  for (std::int32_t& p : parents_) {
    if (p >= 0) p = position[static_cast<std::size_t>(p)];
  }
}

DocBinaryFields::Flags DocBinaryFields::FlagsAt(std::int32_t cp) const {
  // A CP that is not the begin of a field in the tables gets default flags, all false.
  const auto it = std::lower_bound(begins_.begin(), begins_.end(), cp);
  if (it == begins_.end() || *it != cp) return {};
  const std::uint8_t f = flags_[static_cast<std::size_t>(it - begins_.begin())];
  // The bits follow the order of the Flags members: a byte of 0x14 means dirty results and locked.
  return {(f & 0x04) != 0, (f & 0x10) != 0, (f & 0x20) != 0};
}

// Starts at the last field beginning before cp and climbs until one has not ended. With an outer
// field from 10 to 50 and an inner one from 20 to 30, cp 40 gives only the outer. At cp 30 both
// are open, since an end mark at cp is still to be met.
std::vector<DocBinaryFields::OpenField> DocBinaryFields::OpenAt(std::int32_t cp) const {
  std::int64_t k = static_cast<std::int64_t>(std::lower_bound(begins_.begin(), begins_.end(), cp) - begins_.begin()) - 1;
  while (k >= 0 && ends_[static_cast<std::size_t>(k)] < cp) k = parents_[static_cast<std::size_t>(k)];
  std::vector<OpenField> open;
  for (; k >= 0; k = parents_[static_cast<std::size_t>(k)]) {
    open.push_back({begins_[static_cast<std::size_t>(k)], separators_[static_cast<std::size_t>(k)]});
  }
  // Collected from the inside out, but a replay has to begin the outer fields first.
  std::reverse(open.begin(), open.end());
  return open;
}

bool DocBinaryFields::InsideCode(std::size_t index) const {
  const std::int32_t begin = begins_[index];
  // One enclosing instruction at any depth is enough. With a parent at 10 and its separator at 20,
  // a field at 15 is in its code and one at 25 in its result.
  for (std::int32_t p = parents_[index]; p >= 0; p = parents_[static_cast<std::size_t>(p)]) {
    const std::int32_t separator = separators_[static_cast<std::size_t>(p)];
    if (separator == -1 || begin < separator) return true;
  }
  return false;
}

std::int32_t DocBinaryFields::InstructionEnd(std::size_t index) const {
  return separators_[index] >= 0 ? separators_[index] : std::min(ends_[index], main_text_length_);
}

bool DocBinaryFields::IsCountedHead(std::u16string_view head) {
  std::size_t i = 0;
  while (i < head.size() && IsSpace(head[i])) ++i;
  // Collects ASCII letters in upper case up to the first other character, so "  seq Figure" is
  // looked up as SEQ.
  std::string keyword;
  for (; i < head.size(); ++i) {
    const char16_t c = head[i];
    if (c >= u'a' && c <= u'z') {
      keyword += static_cast<char>(c - u'a' + 'A');
    } else if (c >= u'A' && c <= u'Z') {
      keyword += static_cast<char>(c);
    } else {
      break;
    }
  }
  return WordFieldEvaluator::IsCounted(keyword);
}

// Marks of nested fields are control characters too and become spaces, while the text between them
// stays.
std::string DocBinaryFields::InstructionText(std::u16string text) {
  for (char16_t& c : text) {
    if (c < 32) c = u' ';
  }
  return base::Utf16ToUtf8(text);
}

WordFieldInstruction DocBinaryFields::ParseInstruction(std::u16string text) {
  return WordFieldInstruction::Parse(InstructionText(std::move(text)));
}

std::optional<WordFieldInstruction> DocBinaryFields::CountedInstruction(std::size_t index,
                                                                        const TextOf& text_of) const {
  const std::int32_t begin = begins_[index];
  // Both tests use the arrays alone, so a field ruled out here costs no text read.
  if (begin >= main_text_length_ || InsideCode(index)) return std::nullopt;
  const std::int32_t a = InstructionEnd(index);
  // The range excludes its end: a begin at 100 reads 101 to 115. The sum is 64-bit so that it
  // cannot overflow near the top of the CP range.
  const auto head_end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{begin} + 16, a));
  if (!IsCountedHead(text_of(begin + 1, head_end))) return std::nullopt;
  return ParseInstruction(text_of(begin + 1, a));
}

DocBinaryFields::CounterWalk::CounterWalk(WordFieldSequenceCounters start, std::int32_t from,
                                          std::function<std::vector<HeadingMark>()> marks)
    : counters_(std::move(start)), source_(std::move(marks)), reached_(from) {}

void DocBinaryFields::CounterWalk::Reach(std::int32_t cp) {
  // While nothing restarts at headings, only the position moves on and the marks source is not
  // called.
  if (!counters_.RestartsAtHeadings()) {
    reached_ = std::max(reached_, cp);
    return;
  }
  if (!marks_) {
    marks_ = source_ ? source_() : std::vector<HeadingMark>{};
    std::stable_sort(marks_->begin(), marks_->end(),
                     [](const HeadingMark& a, const HeadingMark& b) { return a.Cp < b.Cp; });
    // Those before the first restarting sequence changed nothing.
    next_ = static_cast<std::size_t>(
        std::lower_bound(marks_->begin(), marks_->end(), reached_,
                         [](const HeadingMark& m, std::int32_t c) { return m.Cp < c; }) -
        marks_->begin());
  }
  // next_ only moves forward, so a mark is counted once even if Reach is called again with the
  // same or a lower CP.
  for (; next_ < marks_->size() && (*marks_)[next_].Cp < cp; ++next_) counters_.Heading((*marks_)[next_].Level);
  reached_ = std::max(reached_, cp);
}

// Call in CP order. Reaching one past the field takes in a heading at the same CP: for a field at
// 300, marks before 301 count first. The largest CP is passed unchanged, as adding one would
// overflow.
void DocBinaryFields::CounterWalk::Field(const WordFieldInstruction& instruction, std::int32_t cp) {
  // A heading at the field's CP comes first.
  Reach(cp == std::numeric_limits<std::int32_t>::max() ? cp : cp + 1);
  WordFieldEvaluator::Count(instruction, counters_);
}

WordFieldSequenceCounters DocBinaryFields::CountersBefore(std::int32_t cp, const TextOf& text_of,
                                                          const HeadingMarks& heading_marks) {
  // Positions past the main text start with empty counters.
  if (cp > main_text_length_) return {};
  WordFieldSequenceCounters start;
  std::int32_t from = 0;
  // Finds the first saved state after cp; the one before it, if there is one, is the latest usable
  // start.
  const auto known = std::upper_bound(known_.begin(), known_.end(), cp,
                                      [](std::int32_t c, const CountersAt& k) { return c < k.Cp; });
  if (known != known_.begin()) {
    from = std::prev(known)->Cp;
    start = WordFieldSequenceCounters::Deserialize(std::prev(known)->State);
  }
  // Counting only runs forward, so the last answer serves only if it is not past cp, and it is
  // preferred when at least as far on as the known state. With known states at 1000 and 5000, an
  // answer at 6000 and cp 7000, only fields from 6000 on are examined.
  if (snapshot_ && snapshot_->first <= cp && snapshot_->first >= from) {
    from = snapshot_->first;
    // Cloned because the walk goes on to change its counters.
    start = snapshot_->second.Clone();
  }
  CounterWalk walk(std::move(start), from, [&] {
    return heading_marks ? heading_marks(from, cp) : std::vector<HeadingMark>{};
  });
  const std::int32_t limit = std::min(cp, main_text_length_);
  // A field beginning exactly at from is included, since a state holds only what came before its
  // CP.
  for (auto i = static_cast<std::size_t>(std::lower_bound(begins_.begin(), begins_.end(), from) - begins_.begin());
       i < begins_.size() && begins_[i] < limit; ++i) {
    if (const std::optional<WordFieldInstruction> instruction = CountedInstruction(i, text_of))
      walk.Field(*instruction, begins_[i]);
  }
  // Headings after the last counted field can still restart a sequence.
  walk.Reach(cp);
  // Replaces the previous answer, so a pass asking at rising CPs reads on from where it stopped.
  snapshot_.emplace(cp, walk.Counters().Clone());
  return walk.Counters().Clone();
}

const std::vector<DocBinaryFields::IndexEntry>& DocBinaryFields::IndexEntries(const TextOf& text_of) {
  if (index_entries_) return *index_entries_;
  index_entries_.emplace();
  for (std::size_t i = 0; i < begins_.size(); ++i) {
    const std::int32_t begin = begins_[i];
    // Begins are sorted, so nothing after this one can be in the main text.
    if (begin >= main_text_length_) break;
    if (InsideCode(i)) continue;
    const std::int32_t a = InstructionEnd(i);
    // At most seven characters are read here, enough for a two-letter code after up to five
    // spaces.
    const std::u16string head = TrimLeading(text_of(begin + 1, std::min(begin + 8, a)));
    if (head.size() < 2) continue;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    const char16_t c0 = lower(head[0]), c1 = lower(head[1]);
    // A cheap filter before the whole instruction is read. Longer keywords starting with these
    // letters pass too, and the parsed code below decides.
    if (!((c0 == u'x' && c1 == u'e') || (c0 == u't' && c1 == u'a'))) continue;
    std::string text = InstructionText(text_of(begin + 1, a));
    const WordFieldInstruction parsed = WordFieldInstruction::Parse(text);
    const std::string& code = parsed.Code();
    if (code == "XE" || code == "TA") index_entries_->push_back({std::move(text), begin});
  }
  return *index_entries_;
}

}  // namespace orv::viewer
