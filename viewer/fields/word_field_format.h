#pragma once
// The format switches of a field's result: \* general formats (number words, letters, Roman and Hebrew numerals,
// case), \# numeric pictures and \@ date-time pictures. Number text is invariant; day and month names and AM/PM
// come from the context's culture.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/fields/decimal.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_instruction.h"
#include "viewer/fields/word_field_value.h"

namespace orv::viewer {

class WordFieldFormat {
 public:
  static constexpr std::string_view kCannotShow = "שגיאה! אין אפשרות לייצג את המספר בתבנית שצוינה.";
  static constexpr std::string_view kDefaultDatePicture = "M/d/yyyy";

  static std::string Apply(const WordFieldInstruction& instruction, const WordFieldValue& value,
                           WordFieldContext& context);
  // A \* number format (ARABIC, ROMAN, CARDTEXT, HEBREW1, ...; any case) of the number; none for other names.
  static std::optional<std::string> NumberFormat(const Decimal& number, std::string_view name);
  static bool IsNumberFormat(std::string_view name);
  // A formula result without \#: 2 to 28 decimals as the literals had, trailing zeros dropped.
  static std::string DefaultNumber(const Decimal& number, std::int32_t decimalPlaces, bool usesGrouping);
  // A \# picture: up to three sections (positive;negative;zero), "#", "0" and "x" places, ",", quoted text.
  static std::string FormatNumber(const Decimal& number, std::string_view picture);
  static std::string FormatDate(const WordDateTime& date, std::string_view picture, const WordFieldCulture& culture);
  // UPPER, LOWER, FIRSTCAP, CAPS; any other name leaves the text.
  static std::string CaseFormat(std::string_view text, std::string_view name);

  static std::string Roman(std::int64_t n);
  static std::string RepeatedLetters(std::int64_t n, char first);
  static std::string HebrewAlphabetField(std::int64_t n);
  static std::string OrdinalSuffix(std::int64_t n);
  static std::string UnderThousand(std::int64_t n);
  static std::string CardinalText(std::int64_t n);
  static std::string OrdinalText(std::int64_t n);
  // The picture cut at ";" outside single quotes.
  static std::vector<std::string_view> SplitSections(std::string_view picture);
  // Digits with "," every three from the right.
  static std::string Group(std::string_view digits);
};

}  // namespace orv::viewer
