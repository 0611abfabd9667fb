/*
 * Follows nested fields while a reader walks a document, and decides what shows for each. Begin
 * opens a field, its instruction is collected, Separate marks the start of the stored result and
 * End closes it. Finish does the deciding, called by Separate or, for a field without a stored
 * result, by End. A field nested in another's instruction shows nothing itself; its text flows
 * into that instruction.
 */
#include "viewer/fields/word_field_stack.h"

#include <algorithm>

#include "viewer/fields/word_field_evaluator.h"

namespace orv::viewer {

// A null context is replaced by an empty one, because Finish dereferences it without a check.
WordFieldStack::WordFieldStack(std::shared_ptr<WordFieldContext> context)
    : context_(context ? std::move(context) : std::make_shared<WordFieldContext>()) {}

void WordFieldStack::Begin(bool dirty, bool locked, std::optional<WordFormFieldState> formState) {
  Field field;
  field.Dirty = dirty;
  field.Locked = locked;
  field.FormState = std::move(formState);
  fields_.push_back(std::move(field));
}

void WordFieldStack::AppendInstruction(std::string_view text) {
  if (!fields_.empty() && !fields_.back().Separated) fields_.back().Instruction += text;
}

// The innermost field still reading its instruction takes the text, even from within the result of
// a field nested in it. Only when there is none can a replaced result hide the text. Passing
// nullopt asks for the route without adding anything.
WordFieldRoute WordFieldStack::Route(std::optional<std::string_view> text) {
  for (std::size_t i = fields_.size(); i-- > 0;) {
    if (!fields_[i].Separated) {
      if (text) fields_[i].Instruction += *text;
      return WordFieldRoute::Instruction;
    }
  }
  for (const Field& f : fields_) {
    if (f.ResultReplaced) return WordFieldRoute::Hidden;
  }
  return WordFieldRoute::Show;
}

// Looks only at the fields around the one at position, not at that field itself.
bool WordFieldStack::IsInsideInstruction(std::size_t position) const {
  for (std::size_t i = 0; i < position && i < fields_.size(); ++i) {
    if (!fields_[i].Separated) return true;
  }
  return false;
}

WordFieldOutput WordFieldStack::Finish(std::size_t position, bool atEnd) {
  Field& f = fields_[position];
  f.Parsed = WordFieldInstruction::Parse(f.Instruction);
  f.InsideInstruction = IsInsideInstruction(position);
  const WordFieldInstruction& parsed = *f.Parsed;
  const std::string& code = parsed.Code();
  // Numbering advances for every counted field, locked or not, whether or not its result is recomputed.
  std::optional<std::int32_t> count;
  // A field inside an instruction does not advance the numbering, and its count stays empty.
  if (Counters && !f.InsideInstruction && WordFieldEvaluator::IsCounted(code)) {
    count = WordFieldEvaluator::Count(parsed, *Counters);
  }
  const WordFormFieldState* form = f.FormState ? &*f.FormState : nullptr;
  if (f.InsideInstruction) {
    // With a stored result, that result's text is routed to the outer instruction, so a computed
    // text would be added on top of it.
    if (!atEnd || f.Locked) return WordFieldOutput::Empty();
    WordFieldOutput computed = WordFieldEvaluator::Compute(parsed, *context_, count, form);
    if (!computed.Text) return WordFieldOutput::Empty();
    WordFieldOutput out;
    out.Text = std::move(computed.Text);
    out.IsSearchable = true;
    return out;
  }
  f.Link = LinkResolver ? LinkResolver(f.Instruction) : std::nullopt;
  const bool drawn = WordFieldEvaluator::IsDrawnFromCode(code);
  if (f.PrivateResult) {
    f.ResultReplaced = true;
    if (drawn && !f.Locked) return WordFieldEvaluator::Compute(parsed, *context_, count, form);
    return WordFieldOutput::Empty();
  }
  // Decided before the lock and the dirty flag are looked at, so these fields lose their stored
  // result even when locked.
  switch (WordFieldEvaluator::DisplayOf(code)) {
    case WordFieldDisplay::PagePlaceholder: {
      f.ResultReplaced = true;
      WordFieldOutput out;
      out.Html = WordFieldEvaluator::PlaceholderHtml(parsed);
      return out;
    }
    case WordFieldDisplay::Hidden: f.ResultReplaced = true; return WordFieldOutput::Empty();
    case WordFieldDisplay::Normal: break;
  }
  // Computes when there is no stored result, when the field is dirty or when its code draws it. If
  // nothing comes out, an ordinary field keeps showing its stored result.
  if (!f.Locked && (atEnd || f.Dirty || drawn)) {
    WordFieldOutput out = WordFieldEvaluator::Compute(parsed, *context_, count, form);
    if (!out.IsEmpty()) {
      f.ResultReplaced = true;
      return out;
    }
    // A drawn field that draws nothing hides its stored result; SYMBOL keeps it.
    if (drawn && code != "SYMBOL" && !atEnd) f.ResultReplaced = true;
  }
  return WordFieldOutput::Empty();
}

// A second call for the same field returns early, so the field is not counted twice.
WordFieldOutput WordFieldStack::Separate() {
  if (fields_.empty() || fields_.back().Separated) return WordFieldOutput::Empty();
  fields_.back().Separated = true;
  return Finish(fields_.size() - 1, false);
}

std::pair<WordFieldOutput, std::optional<std::string>> WordFieldStack::End() {
  if (fields_.empty()) return {WordFieldOutput::Empty(), std::nullopt};
  WordFieldOutput output;
  std::optional<std::string> link;
  if (!fields_.back().Separated) {
    output = Finish(fields_.size() - 1, true);
    link = fields_.back().Link;
  }
  // Read before pop_back destroys the field.
  const bool inside = fields_.back().InsideInstruction;
  fields_.pop_back();
  if (!inside) return {std::move(output), std::move(link)};
  // Must follow the pop, or the text would land in the finished field's own instruction. A nested
  // REF that computes to 5 adds 5 to the instruction around it.
  if (output.Text) Route(*output.Text);
  return {WordFieldOutput::Empty(), std::move(link)};
}

bool WordFieldStack::OutputShows() const {
  // Leaves out the innermost field, whose own output is in question. Writing i + 1 avoids the
  // unsigned wrap of size() - 1 on an empty stack.
  for (std::size_t i = 0; i + 1 < fields_.size(); ++i) {
    if (!fields_[i].Separated || fields_[i].ResultReplaced) return false;
  }
  return true;
}

// Searches the first count fields from the inside out, so an inner link wins over an outer one.
std::optional<std::string> WordFieldStack::LinkFrom(std::size_t count) const {
  for (std::size_t i = count; i-- > 0;) {
    const Field& f = fields_[i];
    if (f.Separated && !f.InsideInstruction && f.Link) return f.Link;
  }
  return std::nullopt;
}

std::optional<std::string> WordFieldStack::ActiveLink() const { return LinkFrom(fields_.size()); }

std::optional<std::string> WordFieldStack::OuterActiveLink() const {
  return fields_.empty() ? std::nullopt : LinkFrom(fields_.size() - 1);
}

std::optional<std::string> WordFieldStack::CurrentFieldLink() const {
  return fields_.empty() ? std::nullopt : fields_.back().Link;
}

// Parts are separated by U+0001 and begin with a marker: C for counters, S for a field past its
// separator, another character for one still reading its instruction. Fields must come outermost
// first, because SeparateRestored looks at those already added.
void WordFieldStack::Restore(std::optional<std::string_view> state) {
  fields_.clear();
  // A new object is made instead of clearing the old one, which others may share.
  if (Counters) Counters = std::make_shared<WordFieldSequenceCounters>();
  if (!state || state->empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(state->find('\x01', start), state->size());
    const std::string_view part = state->substr(start, end - start);
    if (!part.empty() && part[0] == 'C') {
      if (Counters) {
        Counters = std::make_shared<WordFieldSequenceCounters>(WordFieldSequenceCounters::Deserialize(part.substr(1)));
      }
    } else {
      Field field;
      if (!part.empty()) field.Instruction.assign(part.substr(1));
      fields_.push_back(std::move(field));
      if (!part.empty() && part[0] == 'S') SeparateRestored(fields_.size() - 1);
    }
    if (end >= state->size()) break;
    start = end + 1;
  }
}

// Sets the state of a field already past its separator without computing or counting, so restoring
// does not advance the numbering.
void WordFieldStack::SeparateRestored(std::size_t position) {
  if (position >= fields_.size()) return;
  Field& f = fields_[position];
  f.Separated = true;
  f.Parsed = WordFieldInstruction::Parse(f.Instruction);
  f.InsideInstruction = IsInsideInstruction(position);
  if (f.InsideInstruction) return;
  const std::string& code = f.Parsed->Code();
  // Derived from the code word alone, with the same exception for SYMBOL as in Finish.
  f.ResultReplaced = WordFieldEvaluator::DisplayOf(code) != WordFieldDisplay::Normal ||
                     (WordFieldEvaluator::IsDrawnFromCode(code) && code != "SYMBOL");
  f.Link = LinkResolver ? LinkResolver(f.Instruction) : std::nullopt;
}

}  // namespace orv::viewer
