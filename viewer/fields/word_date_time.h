#pragma once
// A calendar date and time of day without a zone, as documents store them and fields show them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::viewer {

struct WordDateTime {
  std::int32_t Year = 1;
  std::int32_t Month = 1;  // 1-12
  std::int32_t Day = 1;    // 1-31
  std::int32_t Hour = 0;
  std::int32_t Minute = 0;
  std::int32_t Second = 0;

  bool operator==(const WordDateTime&) const = default;

  // 0 = Sunday ... 6 = Saturday, in the proleptic Gregorian calendar.
  int DayOfWeek() const;
  bool IsValid() const;

  // The machine's clock in its local time zone.
  static WordDateTime LocalNow();

  // An invariant date and time text: "2024-03-05", "2024-03-05T14:30[:15]", "3/5/2024", "3/5/2024 2:30 PM",
  // "5 March 2024", "March 5, 2024", each with an optional time; a time alone takes the date of `today`.
  static std::optional<WordDateTime> Parse(std::string_view text, const WordDateTime& today);

  std::string ToString() const;  // "2024-03-05T14:30:15"
};

}  // namespace orv::viewer
