// Arbitrary text through the field engine; the first byte chooses the path: an instruction parsed and computed
// over a fixed document with counters, a formula, an equation, a number or date picture, a saved stack state, or
// saved counters. No crash, and no output much longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "viewer/fields/word_field_equation.h"
#include "viewer/fields/word_field_evaluator.h"
#include "viewer/fields/word_field_expression.h"
#include "viewer/fields/word_field_format.h"
#include "viewer/fields/word_field_json_context.h"
#include "viewer/fields/word_field_stack.h"

namespace {

using namespace orv::viewer;

// The largest single result a short instruction may ask for: 10,000 repeated Hebrew letters or Roman thousands.
constexpr std::size_t kLongestFormat = 64 * 1024;

std::shared_ptr<WordFieldContext> Document() {
  static const std::shared_ptr<WordFieldContext> context = WordFieldJsonContext::Parse(R"({
    "properties": {"AUTHOR": "Dana", "NUMWORDS": "12"},
    "bookmarks": {"bm": {"text": "$ 1,200.5 apples", "block": 3, "noteMark": "2"}, "a": "7"},
    "blocks": {"2": {"label": "1.", "levels": ["L\u00021.", "1\u00021."], "style": "heading 1", "text": "Intro"},
               "3": {"label": "1.2.", "levels": ["L\u00021.", "1\u00021.", "2\u00022."]}},
    "headings": [{"block": 2, "level": 1, "text": "Intro"}, {"block": 4, "level": 2, "text": "Two"}],
    "indexEntries": ["XE Fruit:Apple", "XE Fruit \\t See", "TA \\l Roe \\c 1"],
    "table": {"cells": [["1", "2"], ["3", "x"], ["", "5"]], "row": 1, "column": 1},
    "currentBlock": 5, "fileName": "a.docx", "fileSize": 1536, "now": "2024-03-05T13:05:00"})");
  return context;
}

void Bound(std::size_t output, std::size_t input) {
  if (output > 64 * input + kLongestFormat) std::abort();
}

std::size_t Size(const WordFieldOutput& out) {
  return (out.Text ? out.Text->size() : 0) + (out.Html ? out.Html->size() : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  WordFieldContext& context = *Document();
  context.UsedIncompleteIndex = false;
  switch (data[0] % 7) {
    case 0: {
      WordFieldSequenceCounters counters = WordFieldSequenceCounters::Deserialize("Figure=3:1\x03\x02" "AUTONUM=2");
      const WordFieldInstruction instruction = WordFieldInstruction::Parse(text);
      const std::optional<std::int32_t> count = WordFieldEvaluator::Count(instruction, counters);
      WordFormFieldState form{.Entries = {"a", "b"}, .Text = "t", .Selected = 1, .IsCheckBox = true};
      Bound(Size(WordFieldEvaluator::Compute(instruction, context, count, &form)), size);
      break;
    }
    case 1: {
      const WordFieldValue value = WordFieldExpression::Evaluate(text, context);
      if (value.IsNumber == value.Text.has_value()) std::abort();
      Bound(value.Text ? value.Text->size() : 0, size);
      break;
    }
    case 2: Bound(WordFieldEquation::ToHtml(text).size(), size); break;
    case 3: {
      // The picture, then a number after a tab.
      const std::size_t tab = text.find('\t');
      const std::string_view picture = text.substr(0, tab);
      const std::optional<Decimal> number =
          tab == std::string_view::npos ? Decimal::FromInt64(-1234) : Decimal::Parse(text.substr(tab + 1));
      Bound(WordFieldFormat::FormatNumber(number.value_or(Decimal()), picture).size(), size);
      Bound(WordFieldFormat::FormatDate(WordDateTime{2024, 3, 5, 13, 5, 9}, picture, *context.Culture).size(), size);
      break;
    }
    case 4: {
      WordFieldStack stack(Document());
      stack.Counters = std::make_shared<WordFieldSequenceCounters>();
      stack.Restore(text);
      // Close what was restored, as a reader would at the end marks.
      std::size_t total = 0;
      for (std::size_t n = stack.Fields().size(); n > 0; --n) {
        stack.Route("r");
        total += Size(stack.End().first);
      }
      Bound(total, size);
      break;
    }
    case 5: {
      const WordFieldSequenceCounters counters = WordFieldSequenceCounters::Deserialize(text);
      Bound(counters.Serialize().size(), size);
      break;
    }
    default: {
      // A field stack driven by the bytes: "{" begins, "|" separates, "}" ends, other text is routed.
      WordFieldStack stack(Document());
      stack.Counters = std::make_shared<WordFieldSequenceCounters>();
      std::size_t total = 0, start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '}';
        if (c != '{' && c != '|' && c != '}') continue;
        if (i > start) stack.Route(text.substr(start, i - start));
        start = i + 1;
        if (c == '{') stack.Begin((i & 1) != 0, (i & 2) != 0, std::nullopt);
        if (c == '|') total += Size(stack.Separate());
        if (c == '}') total += Size(stack.End().first);
      }
      Bound(total, size);
      break;
    }
  }
  return 0;
}
