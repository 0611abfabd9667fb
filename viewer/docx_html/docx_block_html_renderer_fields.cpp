// Fields in the flow of a block: complex fields (begin, instruction, separate, end) and simple fields driven
// through the block's field stack, the stack's outputs appended in their link, the form-field data of a field's
// begin character, and the table cells that formula fields read.
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_block_html_steps.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {

using namespace docx_render;

namespace {

// Present and exactly "1", "true" or "on": an absent attribute is off.
bool IsOnWhenPresent(std::optional<std::string_view> value) {
  // The match is exact and case-sensitive, so "True" or an empty value counts as off.
  return value && (*value == "1" || *value == "true" || *value == "on");
}

}  // namespace

// A w:fldSimple: its instruction, then its stored result (when it has one) as inline content, then its end.
class DocxBlockHtmlRenderer::SimpleFieldStep final : public DocxBlockHtmlRenderer::Step {
 public:
  SimpleFieldStep(DocxBlockHtmlRenderer& r, const WordXmlElement& field, const WordRunFormatting& base)
      : Step(r), field_(field), base_(base) {}

  // Runs twice at most: the first call opens the field and hands back the stored result as a child
  // step, and the second, once that child is done, ends the field.
  std::unique_ptr<Step> Resume() override {
    if (started_) {
      End();
      return nullptr;
    }
    started_ = true;
    WordFieldStack& stack = *r_.field_stack_;
    stack.Begin(IsOnWhenPresent(field_.AttributeValue(kW, "dirty")),
                IsOnWhenPresent(field_.AttributeValue(kW, "fldLock")), std::nullopt);
    stack.AppendInstruction(field_.AttributeValue(kW, "instr").value_or(""));
    // Ending without Separate leaves the value to the stack's End: " = 2 * 3 " with no children
    // shows 6, and nothing when locked.
    if (!HasSimpleFieldResult(field_)) {
      End();
      return nullptr;
    }
    const WordFieldOutput output = stack.Separate();
    // What Separate gives goes out ahead of the stored result, under the link of this still open
    // field.
    if (stack.OutputShows()) r_.AppendFieldOutput(output, stack.CurrentFieldLink());
    return r_.InlineProducer(field_, base_);
  }

 private:
  void End() {
    WordFieldStack& stack = *r_.field_stack_;
    auto [output, link] = stack.End();
    // Asked after End, so the answer concerns the fields still open around this one: a field
    // nested in an instruction or a hidden result writes nothing.
    if (stack.Route(std::nullopt) == WordFieldRoute::Show) r_.AppendFieldOutput(output, link);
  }

  const WordXmlElement& field_;
  const WordRunFormatting& base_;
  bool started_ = false;
};

std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::SimpleFieldProducer(
    const WordXmlElement& field, const WordRunFormatting& base) {
  return std::make_unique<SimpleFieldStep>(*this, field, base);
}

// Only children that can carry shown content count. A fldSimple holding just a bookmarkStart has
// no result, so its computed value shows instead.
bool DocxBlockHtmlRenderer::HasSimpleFieldResult(const WordXmlElement& field) {
  for (const WordXmlElement& child : field.Elements()) {
    const std::string_view local = child.LocalName();
    if (local == "r" || local == "ins" || local == "sdt" || local == "smartTag" || local == "customXml" ||
        local == "fldSimple" || local == "hyperlink") {
      return true;
    }
  }
  return false;
}

// Each character moves the shared field stack on by one state, and a missing or unknown type
// changes nothing. Form-field data is read at the begin character only.
void DocxBlockHtmlRenderer::AppendFieldCharacter(const WordXmlElement& field_char) {
  const std::optional<std::string_view> type = field_char.AttributeValue(kW, "fldCharType");
  WordFieldStack& stack = *field_stack_;
  if (type == "begin") {
    stack.Begin(IsOnWhenPresent(field_char.AttributeValue(kW, "dirty")),
                IsOnWhenPresent(field_char.AttributeValue(kW, "fldLock")), FormFieldState(field_char));
  } else if (type == "separate") {
    const WordFieldOutput output = stack.Separate();
    if (!output.IsEmpty() && stack.OutputShows()) AppendFieldOutput(output, stack.CurrentFieldLink());
  } else if (type == "end") {
    auto [output, link] = stack.End();
    if (stack.Route(std::nullopt) == WordFieldRoute::Show) AppendFieldOutput(output, link);
  }
}

void DocxBlockHtmlRenderer::AppendFieldOutput(const WordFieldOutput& output, const std::optional<std::string>& link) {
  baseline_shift_points_ += output.BaselineShiftPt;
  if (!output.Text && !output.Html) return;
  bool wrap = false;
  if (link && !open_hyperlink_tag_) {
    // A field's own output takes its own link; inside another link field's result it is not linked again.
    const WordFieldStack::Field* innermost = field_stack_->Innermost();
    // At Separate the field is itself the innermost one, so its own link would look like an
    // enclosing one and suppress the wrap; the link outside it is asked for instead. With any
    // active link or an open hyperlink element, no second anchor is nested.
    const std::optional<std::string> active =
        innermost != nullptr && innermost->Link == link ? field_stack_->OuterActiveLink() : field_stack_->ActiveLink();
    wrap = !active;
  }
  std::string& out = *out_;
  if (wrap) out += *link;
  // The engine's markup is built encoded; plain text is encoded here.
  if (output.Html) {
    out += *output.Html;
  } else {
    WordHtmlText::AppendEncoded(out, *output.Text);
  }
  if (wrap) out += "</a>";
}

// Takes up fields an earlier block left open: with "I QUOTE " the block's first text still belongs
// to the instruction, with "S QUOTE " it is already result.
void DocxBlockHtmlRenderer::RestoreFields(const std::optional<std::string>& state) { field_stack_->Restore(state); }

// The first checkBox, ddList or textInput child decides the kind; other children, such as the
// name, are passed over.
std::optional<WordFormFieldState> DocxBlockHtmlRenderer::FormFieldState(const WordXmlElement& field_char) {
  const WordXmlElement* data = ChildW(&field_char, "ffData");
  if (data == nullptr) return std::nullopt;
  for (const WordXmlElement& child : data->Elements()) {
    if (child.Is(kW, "checkBox")) {
      const WordXmlElement* value = ChildW(&child, "checked");
      // The default counts only when there is no checked element, so checked="0" wins over
      // default="1".
      if (value == nullptr) value = ChildW(&child, "default");
      WordFormFieldState state;
      state.IsCheckBox = true;
      if (value != nullptr) {
        const std::optional<std::string_view> val = AttrW(value, "val");
        // An element without a val attribute means on.
        state.IsChecked = !val || *val == "1" || *val == "true" || *val == "on";
      }
      return state;
    }
    if (child.Is(kW, "ddList")) {
      WordFormFieldState state;
      for (const WordXmlElement& entry : child.Elements()) {
        // An entry without a value is kept as an empty string, so the later entries keep their
        // index.
        if (entry.Is(kW, "listEntry")) state.Entries.emplace_back(AttrW(&entry, "val").value_or(""));
      }
      std::optional<std::string_view> selected = AttrW(ChildW(&child, "result"), "val");
      // The default is read only when the result has no value. A result that is no number gives 0,
      // not the default: "x" with default 1 selects the first entry.
      if (!selected) selected = AttrW(ChildW(&child, "default"), "val");
      state.Selected = selected ? DocxAttributeRules::ParseInt32(*selected).value_or(0) : 0;
      return state;
    }
    if (child.Is(kW, "textInput")) {
      WordFormFieldState state;
      if (const std::optional<std::string_view> text = AttrW(ChildW(&child, "default"), "val")) {
        state.Text = std::string(*text);
      }
      return state;
    }
  }
  return std::nullopt;
}

// ---- Cells for formulas ----

const std::vector<const WordXmlElement*>& DocxBlockHtmlRenderer::DocxFieldTable::RowCells(std::int32_t row) const {
  static const std::vector<const WordXmlElement*> kNone;
  // An unknown row gives a shared empty list, so callers get a valid reference and a cell count of
  // 0.
  if (row < 0 || row >= RowCount()) return kNone;
  auto found = cache_.find(row);
  if (found == cache_.end()) {
    // Cells are gathered on the first request for a row and kept, so formulas that read the same
    // row again don't unwrap it again.
    found = cache_.emplace(row, UnwrappedChildrenW(*rows_[static_cast<std::size_t>(row)], "tc")).first;
  }
  return found->second;
}

std::int32_t DocxBlockHtmlRenderer::DocxFieldTable::Cells(std::int32_t row) const {
  return static_cast<std::int32_t>(RowCells(row).size());
}

std::optional<std::string> DocxBlockHtmlRenderer::DocxFieldTable::CellText(std::int32_t row,
                                                                          std::int32_t column) const {
  const std::vector<const WordXmlElement*>& cells = RowCells(row);
  // Both indexes count from 0. A column past the row's end gives no value, which a SUM takes as
  // nothing: a reference to E1 in a four-cell row yields 0.
  if (row < 0 || row >= RowCount() || column < 0 || column >= static_cast<std::int32_t>(cells.size())) {
    return std::nullopt;
  }
  return PlainText(*cells[static_cast<std::size_t>(column)]);
}

}  // namespace orv::viewer
