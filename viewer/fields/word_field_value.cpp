/*
 * Builds field values through one factory per kind, each filling its own members of a default
 * record, and prints outputs for GoogleTest, which calls PrintTo for a failed comparison.
 */
#include "viewer/fields/word_field_value.h"

#include <ostream>

#include "viewer/fields/word_field_text.h"

namespace orv::viewer {

WordFieldValue WordFieldValue::OfText(std::string text) {
  WordFieldValue v;
  v.Text = std::move(text);
  return v;
}

WordFieldValue WordFieldValue::OfNumber(Decimal number) {
  WordFieldValue v;
  v.IsNumber = true;
  v.Number = number;
  return v;
}

WordFieldValue WordFieldValue::OfDate(WordDateTime date, std::string defaultPicture) {
  WordFieldValue v;
  v.IsDate = true;
  v.Date = date;
  v.DefaultPicture = std::move(defaultPicture);
  return v;
}

// Built on the first call and shared afterwards, so callers may hold the reference.
const WordFieldOutput& WordFieldOutput::Empty() {
  static const WordFieldOutput kEmpty;
  return kEmpty;
}

std::string WordFieldOutput::ToString() const {
  // An absent string prints as a bare none, an empty one as two quotes.
  auto quoted = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  return "WordFieldOutput { Text = " + quoted(Text) + ", Html = " + quoted(Html) +
         ", IsSearchable = " + (IsSearchable ? "true" : "false") +
         ", BaselineShiftPt = " + field_text::ShortestNumber(BaselineShiftPt) + " }";
}

void PrintTo(const WordFieldOutput& output, std::ostream* os) { *os << output.ToString(); }

}  // namespace orv::viewer
