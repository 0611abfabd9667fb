#pragma once
// The "=" formula language of fields: comparisons, + - * / ^ %, numbers, bookmarks, the cells of the field's table
// and eighteen functions, computed in Decimal while it parses. Errors come back as a text value holding the
// Hebrew error text that the document shows in place of the result.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "viewer/fields/decimal.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_value.h"

namespace orv::viewer {

class WordFieldExpression {
 public:
  // The error raised inside the parser; its message is the error text.
  class FormulaException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // A number (with the formula's DecimalPlaces and UsesGrouping) or a text value holding an error text.
  static WordFieldValue Evaluate(std::string_view formula, WordFieldContext& context);

  // The number a text starts with after white space and currency signs ("$ 1,200.5 kg" is 1200.5), or none.
  static std::optional<Decimal> LeadingNumber(std::string_view text);

  // Parentheses, function arguments and DEFINED deeper than this are a syntax error, not a deeper stack.
  static constexpr int kMaxNesting = 200;

  static constexpr std::string_view kUnexpectedEnd = "!סוף נוסחה לא צפוי";
  static constexpr std::string_view kSyntaxError = "!שגיאת תחביר, ";
  static constexpr std::string_view kDivisionByZero = "!חילוק באפס";
  static constexpr std::string_view kUndefinedBookmark = "!סימניה לא מוגדרת, ";
};

}  // namespace orv::viewer
