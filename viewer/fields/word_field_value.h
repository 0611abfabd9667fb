#pragma once
// The value records of the field engine: what a field computes (WordFieldValue), what a reader shows in its place
// (WordFieldOutput) and the legacy form-field data a reader attaches at a begin mark (WordFormFieldState).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "viewer/fields/decimal.h"
#include "viewer/fields/word_date_time.h"

namespace orv::viewer {

struct WordFieldValue {
  std::optional<std::string> Text;
  std::optional<std::string> DefaultPicture;  // for dates: the picture without a \@ switch
  std::int32_t DecimalPlaces = 0;             // for formulas: the most decimals of any literal
  bool UsesGrouping = false;                  // for formulas: a literal had thousands separators
  bool IsNumber = false;
  Decimal Number;
  bool IsDate = false;
  WordDateTime Date;

  static WordFieldValue OfText(std::string text);
  static WordFieldValue OfNumber(Decimal number);
  static WordFieldValue OfDate(WordDateTime date, std::string defaultPicture);

  bool operator==(const WordFieldValue&) const = default;
};

struct WordFieldOutput {
  std::optional<std::string> Text;  // plain text: what search sees and what feeds an outer instruction
  std::optional<std::string> Html;  // encoded markup shown instead of the text
  bool IsSearchable = false;
  double BaselineShiftPt = 0;  // points; positive raises the text that follows

  bool IsEmpty() const { return !Text && !Html && BaselineShiftPt == 0; }
  static const WordFieldOutput& Empty();

  bool operator==(const WordFieldOutput&) const = default;
  std::string ToString() const;
};
void PrintTo(const WordFieldOutput& output, std::ostream* os);

struct WordFormFieldState {
  std::vector<std::string> Entries;  // drop-down entries
  std::optional<std::string> Text;   // text-input result or default text
  std::int32_t Selected = 0;         // selected drop-down index
  bool IsCheckBox = false;
  bool IsChecked = false;

  bool operator==(const WordFormFieldState&) const = default;
};

}  // namespace orv::viewer
