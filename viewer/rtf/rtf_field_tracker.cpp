/*
 * Keeps the field engine's stack and a parallel list of group depths in step, so that a field ends
 * when the parser leaves its group. Begin pushes on both lists, ResultStart moves the innermost
 * field from instruction to result, and GroupClosed pops both. Serialize writes the open fields
 * and counters as text, and Restore replays that text through the same stack calls.
 */
#include "viewer/rtf/rtf_field_tracker.h"

#include "base/utf.h"
#include "viewer/links/word_link_tags.h"

namespace orv::viewer {
namespace {

constexpr char kSeparator = '\x01';

// A whole decimal integer with an optional sign, culture-invariant.
std::optional<std::int32_t> ParseDepth(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Ten digits cannot overflow the 64-bit sum, and the range test below does the rest: 2147483648
  // is refused, -2147483648 passes.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

RtfFieldTracker::RtfFieldTracker(std::shared_ptr<WordFieldContext> context, bool with_counters,
                                 std::function<std::optional<std::string>(std::string_view)> link_tag)
    : stack_(std::move(context)), with_counters_(with_counters) {
  // Made before any field begins, and replaced by a fresh set in Restore.
  if (with_counters_) stack_.Counters = std::make_shared<WordFieldSequenceCounters>();
  stack_.LinkResolver = link_tag ? std::move(link_tag) : [](std::string_view instruction) {
    return WordLinkTags::HyperlinkFieldTag(instruction);
  };
}

void RtfFieldTracker::Begin(std::int32_t depth) {
  stack_.Begin(false, false, std::nullopt);
  depths_.push_back(depth);
}

void RtfFieldTracker::Lock() {
  // Once the result has started, a lock word changes nothing.
  if (auto* f = stack_.Innermost(); f != nullptr && !f->Separated) f->Locked = true;
}

void RtfFieldTracker::MarkPrivate() {
  if (auto* f = stack_.Innermost()) f->PrivateResult = true;
}

void RtfFieldTracker::Form(WordFormFieldState state) {
  if (auto* f = stack_.Innermost(); f != nullptr && !f->Separated) f->FormState = std::move(state);
}

std::pair<WordFieldOutput, std::optional<std::string>> RtfFieldTracker::ResultStart() {
  // A \fldrslt with no field open yields an empty output and no link.
  if (stack_.Innermost() == nullptr) return {WordFieldOutput{}, std::nullopt};
  WordFieldOutput output = stack_.Separate();
  std::optional<std::string> link = stack_.CurrentFieldLink();
  // A hidden output is dropped but the link is still returned, so callers must not take a link as
  // proof of visible output.
  if (!stack_.OutputShows()) output = WordFieldOutput{};
  return {std::move(output), std::move(link)};
}

void RtfFieldTracker::GroupClosed(
    std::int32_t new_depth,
    const std::function<void(const WordFieldOutput&, const std::optional<std::string>&)>& receiver) {
  // Works from the innermost field outwards: with depths 3 and 5, closing to 3 ends just the
  // second, closing to 2 ends both. A field at exactly new_depth stays open.
  while (!depths_.empty() && depths_.back() > new_depth && stack_.Innermost() != nullptr) {
    depths_.pop_back();
    auto [output, link] = stack_.End();
    // End has already removed the field, so Route judges the output by the fields around it.
    if (!output.IsEmpty() && stack_.Route(std::nullopt) == WordFieldRoute::Show && receiver) receiver(output, link);
  }
}

bool RtfFieldTracker::Shows(std::string_view utf8) {
  return stack_.Innermost() == nullptr || stack_.Route(utf8) == WordFieldRoute::Show;
}

bool RtfFieldTracker::Shows(std::u16string_view text) {
  // Skips the conversion to UTF-8 when no field is open.
  if (stack_.Innermost() == nullptr) return true;
  return Shows(base::Utf16ToUtf8(text));
}

std::string RtfFieldTracker::Serialize() const {
  std::string out;
  const auto& fields = stack_.Fields();
  for (std::size_t i = 0; i < fields.size() && i < depths_.size(); ++i) {
    const auto& f = fields[i];
    if (!out.empty()) out.push_back(kSeparator);
    out += std::to_string(depths_[i]);
    out.push_back(':');
    out.push_back(f.Separated ? 'S' : 'I');
    out.push_back(f.Locked ? 'L' : '-');
    out.push_back(f.PrivateResult ? 'P' : '-');
    out.push_back(':');
    out += f.Instruction;
  }
  // A depth starts with a digit or a minus sign, so a leading C cannot be mistaken for a field
  // entry.
  if (stack_.Counters && !stack_.Counters->IsEmpty()) {
    if (!out.empty()) out.push_back(kSeparator);
    out.push_back('C');
    out += stack_.Counters->Serialize();
  }
  return out;
}

void RtfFieldTracker::Restore(std::string_view text) {
  stack_.Fields().clear();
  depths_.clear();
  // A new object, so counts from before the restore do not carry over.
  if (with_counters_) stack_.Counters = std::make_shared<WordFieldSequenceCounters>();
  if (text.empty()) return;
  std::size_t start = 0;
  // The last entry sets start to size + 1, which ends the loop; a trailing separator yields one
  // empty entry, skipped for want of a colon.
  while (start <= text.size()) {
    std::size_t end = text.find(kSeparator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (!entry.empty() && entry[0] == 'C') {
      if (stack_.Counters)
        *stack_.Counters = WordFieldSequenceCounters::Deserialize(entry.substr(1));
      continue;
    }
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    const std::optional<std::int32_t> depth = ParseDepth(entry.substr(0, colon));
    // After the first colon come three flags and a second colon. In "7:I--:E" the colons are at 1
    // and 5 and the instruction starts at 6; an entry of length colon + 5 has an empty
    // instruction.
    if (!depth || entry.size() < colon + 5 || entry[colon + 4] != ':') continue;
    const char state = entry[colon + 1];
    const char lock = entry[colon + 2];
    const char priv = entry[colon + 3];
    // The counters must not count what a restored field already counted.
    std::shared_ptr<WordFieldSequenceCounters> counters = std::move(stack_.Counters);
    stack_.Counters = nullptr;
    stack_.Begin(false, lock == 'L', std::nullopt);
    depths_.push_back(*depth);
    if (priv == 'P') stack_.Innermost()->PrivateResult = true;
    // The instruction has to be complete before Separate, as in live reading; the output of
    // Separate is dropped here.
    stack_.AppendInstruction(entry.substr(colon + 5));
    if (state == 'S') stack_.Separate();
    // Put back after each field, because the counter entry, written last, is read only while
    // Counters is set.
    stack_.Counters = std::move(counters);
  }
}

}  // namespace orv::viewer
