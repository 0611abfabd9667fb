#pragma once
// A document's field context described in JSON, for the field-eval tool and the tests: properties, dates,
// variables, bookmarks (text, block, note mark), blocks (list label, number levels, style, text), headings, index
// entries, a table with the current cell, the current block, whether the index is complete, Now and the file facts.
#include <memory>
#include <string>
#include <string_view>

#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_value.h"

namespace orv::viewer {

class WordFieldJsonContext {
 public:
  // "" is a context without lookups. Malformed JSON throws base::InvalidDataError ("Field context: ...").
  static std::shared_ptr<WordFieldContext> Parse(std::string_view json);

  // The instruction as a field a reader meets without a stored result (begin, instruction, end) on a stack with
  // its own counters: what the viewer would show in its place.
  static WordFieldOutput Evaluate(std::string_view instruction, std::shared_ptr<WordFieldContext> context);

  // "Text: ...", "Html: ...", "IsSearchable: ...", "BaselineShiftPt: ..." lines; "(none)" for what is absent.
  static std::string Describe(const WordFieldOutput& output);
};

}  // namespace orv::viewer
