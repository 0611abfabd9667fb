/*
 * Turns a run of document characters into field-stack calls, keeping two things in step with the
 * stack: the begin CP of each open field and the index of the field whose link is held open.
 * Consume does the work: marks 19, 20 and 21 begin, separate and end a field, and other characters
 * are routed by the stack to an instruction, a result or the page. A pass that starts mid-document
 * calls RestoreAt first, which feeds the instructions of the open fields back through the same
 * path. CloseOpenLink and ReopenLink then carry a link across paragraph breaks.
 */
#include "viewer/doc/doc_binary_field_reader.h"

#include "base/utf.h"
#include "base/utf_append.h"
#include "viewer/fields/word_field_evaluator.h"
#include "viewer/links/word_link_tags.h"

namespace orv::viewer {
namespace {

// The instruction so far, without leading white space, starts with "form" (FORMTEXT, FORMCHECKBOX, ...).
bool NamesFormField(const std::string& instruction) {
  std::size_t i = instruction.find_first_not_of(" \t\r\n\v\f");
  // The instruction may still be growing, so fewer than four characters after the white space is a
  // plain no.
  if (i == std::string::npos || instruction.size() - i < 4) return false;
  static constexpr char kForm[] = "form";
  for (int k = 0; k < 4; ++k) {
    char c = instruction[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kForm[k]) return false;
  }
  return true;
}

}  // namespace

DocBinaryFieldReader::DocBinaryFieldReader(std::shared_ptr<DocBinaryFields> fields,
                                           std::shared_ptr<WordFieldContext> context, CountersSource counters_source)
    : fields_(fields ? std::move(fields) : std::make_shared<DocBinaryFields>()),
      stack_(std::move(context)),
      counters_source_(std::move(counters_source)) {
  stack_.LinkResolver = [](std::string_view instruction) { return WordLinkTags::HyperlinkFieldTag(instruction); };
}

// Counters are fetched at most once, at the first counted field; a pass without one never pays for
// the counting. The position indexes the stack and begin_cps_ alike, so both bounds are checked.
void DocBinaryFieldReader::LoadCountersFor(std::size_t position) {
  if (counters_loaded_ || !counters_source_ || position >= stack_.Fields().size() || position >= begin_cps_.size()) {
    return;
  }
  const WordFieldInstruction parsed = WordFieldInstruction::Parse(stack_.Fields()[position].Instruction);
  if (!WordFieldEvaluator::IsCounted(parsed.Code())) return;
  stack_.Counters = std::make_shared<WordFieldSequenceCounters>(counters_source_(begin_cps_[position]));
  counters_loaded_ = true;
}

DocBinaryFieldStep DocBinaryFieldReader::Consume(char32_t ch, std::int32_t cp, bool quiet) {
  DocBinaryFieldStep step;
  auto& fields = stack_.Fields();
  if (ch == 19) {
    const DocBinaryFields::Flags flags = fields_->FlagsAt(cp);
    stack_.Begin(flags.ResultsDirty, flags.Locked, std::nullopt);
    if (flags.PrivateResult) stack_.Innermost()->PrivateResult = true;
    begin_cps_.push_back(cp);
    step.Handled = true;
    return step;
  }
  if (ch == 20) {
    step.Handled = true;
    // A stray separator, or a second one in the same field, is swallowed as a mark without
    // touching the stack.
    if (fields.empty() || fields.back().Separated) return step;
    // The counters have to be on the stack before Separate handles the field.
    LoadCountersFor(fields.size() - 1);
    WordFieldOutput output = stack_.Separate();
    if (quiet || !stack_.OutputShows()) return step;
    const WordFieldStack::Field& top = fields.back();
    const std::optional<std::string> link = top.Link;
    // Only one link is held open at a time, and only for a result that comes from the document. A
    // replaced result gets its link as WrapLink below, unless an outer link is already open.
    if (link && opened_link_field_ < 0 && !top.ResultReplaced) {
      opened_link_field_ = static_cast<std::int64_t>(fields.size()) - 1;
      step.OpenLink = link;
    }
    step.Output = std::move(output);
    if (opened_link_field_ < 0) step.WrapLink = link;
    return step;
  }
  if (ch == 21) {
    step.Handled = true;
    if (fields.empty()) return step;
    // A field without a separator has not had its chance to load counters yet.
    if (!fields.back().Separated) LoadCountersFor(fields.size() - 1);
    // Compared before End, while the ending field still counts in fields.size(): with two fields
    // open, the inner one has index 1.
    const bool reopened = opened_link_field_ == static_cast<std::int64_t>(fields.size()) - 1;
    if (reopened) opened_link_field_ = -1;
    auto [output, link] = stack_.End();
    if (!begin_cps_.empty()) begin_cps_.pop_back();
    // With the field gone, this asks whether the surroundings show text; a field ending inside
    // another's instruction produces no output.
    const bool shown = stack_.Route(std::nullopt) == WordFieldRoute::Show;
    if (shown && !quiet) step.Output = std::move(output);
    if (shown && opened_link_field_ < 0) step.WrapLink = std::move(link);
    step.CloseLink = reopened && !quiet;
    return step;
  }
  if (fields.empty()) return step;
  WordFieldStack::Field& top = fields.back();
  // The form state is looked up once per field, and only while its instruction is still being
  // read.
  if (ch == 1 && FormFieldDataSource && PictureLocationSource && !top.Separated && !top.FormState &&
      NamesFormField(top.Instruction)) {
    if (const auto offset = PictureLocationSource(cp)) top.FormState = FormFieldDataSource(*offset);
  }
  std::string text;
  base::AppendCodePoint(text, ch < 32 ? U' ' : (ch >= 0xD800 && ch <= 0xDFFF ? U'\uFFFD' : ch));
  step.Handled = stack_.Route(text) != WordFieldRoute::Show;
  return step;
}

void DocBinaryFieldReader::RestoreAt(std::int32_t cp, const DocBinaryFields::TextOf& text_of) {
  std::int32_t resume = -1;
  // Outermost first. With a field at 10, its separator at 20 and cp 50, the text from 11 to 19 is
  // replayed, then the separator, and a field open at 30 comes next. Without the separator the
  // replay runs to 49 and has already met the mark at 30, so the loop stops there.
  for (const DocBinaryFields::OpenField& open : fields_->OpenAt(cp)) {
    if (open.Begin < resume) break;
    const bool separated = open.Separator >= 0 && open.Separator < cp;
    resume = separated ? open.Separator : cp;
    Consume(19, open.Begin, false);
    const std::u16string instruction = text_of(open.Begin + 1, resume);
    // Plain characters only go into the innermost open instruction, so a run of them goes in at once, each unit
    // as Consume takes it alone (a control as a space; a surrogate pair whole, a lone half as U+FFFD, which
    // Utf16ToUtf8 gives); marks and U+0001 go one by one.
    std::u16string run;
    const auto flush = [&] {
      if (!run.empty() && !stack_.Fields().empty()) stack_.Route(base::Utf16ToUtf8(run));
      run.clear();
    };
    for (std::size_t i = 0; i < instruction.size(); ++i) {
      const char16_t ch = instruction[i];
      if (ch == 1 || (ch >= 19 && ch <= 21)) {
        flush();
        // Marks keep their own CP, because the flags of a nested field are found by it.
        Consume(ch, open.Begin + 1 + static_cast<std::int32_t>(i), true);
      } else {
        run += ch < 32 ? u' ' : ch;
      }
    }
    flush();
    if (separated) {
      Consume(20, open.Separator, true);
      resume = open.Separator + 1;
    }
  }
  // The replay emitted no opening link, so none may count as open; ReopenLink can then supply it.
  opened_link_field_ = -1;
}

std::optional<std::string> DocBinaryFieldReader::ReopenLink() {
  if (opened_link_field_ >= 0) return std::nullopt;
  std::optional<std::string> link = stack_.ActiveLink();
  if (!link) return link;
  const auto& fields = stack_.Fields();
  // Searched from the innermost field out, so that the end of the field owning the link is what
  // closes it.
  for (std::size_t i = fields.size(); i-- > 0;) {
    if (fields[i].Separated && fields[i].Link == link) {
      opened_link_field_ = static_cast<std::int64_t>(i);
      break;
    }
  }
  return link;
}

// The field itself stays on the stack, so ReopenLink can open its link again in the next
// paragraph; without that, the field's end asks for no closing.
bool DocBinaryFieldReader::CloseOpenLink() {
  if (opened_link_field_ < 0) return false;
  opened_link_field_ = -1;
  return true;
}

// Only the innermost field is looked at: inside a further field nested in a SHAPE result the
// answer is false.
bool DocBinaryFieldReader::IsInShapeResult() const {
  const auto& fields = stack_.Fields();
  return !fields.empty() && fields.back().Separated && fields.back().Parsed && fields.back().Parsed->Code() == "SHAPE";
}

}  // namespace orv::viewer
