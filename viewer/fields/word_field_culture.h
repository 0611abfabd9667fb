#pragma once
// The culture fields are shown in: one fixed invariant culture, never the process locale, so that a document
// renders the same on every machine.
#include <array>
#include <string_view>

namespace orv::viewer {

struct WordFieldCulture {
  std::string_view ShortDatePattern;
  std::string_view LongTimePattern;
  std::string_view ShortTimePattern;
  std::array<std::string_view, 7> DayNames;  // from Sunday
  std::array<std::string_view, 7> AbbreviatedDayNames;
  std::array<std::string_view, 12> MonthNames;
  std::array<std::string_view, 12> AbbreviatedMonthNames;
  std::string_view AMDesignator;
  std::string_view PMDesignator;

  // "MM/dd/yyyy", "HH:mm:ss", "HH:mm", English names, "AM" and "PM".
  static const WordFieldCulture& Invariant();
};

}  // namespace orv::viewer
