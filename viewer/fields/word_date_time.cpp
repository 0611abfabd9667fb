/*
 * Turns date and time text into a calendar value and back, checks ranges and works out weekdays.
 * Parsing cuts the text into pieces, takes the time off the tail, drops a "T" left behind it and a
 * leading day name, then reads the remaining pieces as a date by the count and order of their
 * numbers. Fields are filled without range checks on the way, because a parsed value must pass the
 * validity check just before it is returned. No state is kept between calls, and the current date
 * comes in as an argument, so the same input parses the same way.
 */
#include "viewer/fields/word_date_time.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "viewer/fields/word_field_culture.h"
#include "viewer/fields/word_field_text.h"

namespace orv::viewer {
namespace {

bool IsLeap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1-12, since it indexes the table unchecked.
std::int32_t DaysInMonth(std::int32_t y, std::int32_t m) {
  static constexpr std::int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The text cut into runs of digits, runs of letters and single other characters, white space dropped.
struct Piece {
  std::string text;
  bool digits = false;
  bool letters = false;
};

std::vector<Piece> Pieces(std::string_view text) {
  std::vector<Piece> pieces;
  const std::u32string cps = field_text::ToCodePoints(text);
  std::size_t i = 0;
  while (i < cps.size()) {
    const char32_t c = cps[i];
    // Commas vanish like spaces, so "March 5, 2024" gives just three pieces: "March", "5" and
    // "2024".
    if (field_text::IsWhiteSpace(c) || c == ',') {
      ++i;
      continue;
    }
    Piece p;
    if (c >= '0' && c <= '9') {
      p.digits = true;
      while (i < cps.size() && cps[i] >= '0' && cps[i] <= '9') field_text::AppendCodePoint(p.text, cps[i++]);
    } else if (field_text::IsLetter(c)) {
      p.letters = true;
      while (i < cps.size() && field_text::IsLetter(cps[i])) field_text::AppendCodePoint(p.text, cps[i++]);
    } else {
      field_text::AppendCodePoint(p.text, cps[i++]);
    }
    pieces.push_back(std::move(p));
  }
  return pieces;
}

std::optional<std::int32_t> Number(const Piece& p) {
  // Six digits at most keep the value far inside 32 bits; a longer run makes the whole parse fail
  // instead of overflowing.
  if (!p.digits || p.text.size() > 6) return std::nullopt;
  return field_text::ParseInt32(p.text);
}

// 1-12 for a full or abbreviated month name of the invariant culture, any case.
std::int32_t MonthOf(std::string_view name) {
  const WordFieldCulture& c = WordFieldCulture::Invariant();
  for (std::int32_t m = 0; m < 12; ++m) {
    if (field_text::EqualsIgnoreCase(name, c.MonthNames[m]) ||
        field_text::EqualsIgnoreCase(name, c.AbbreviatedMonthNames[m])) {
      return m + 1;
    }
  }
  return 0;
}

bool IsDayName(std::string_view name) {
  const WordFieldCulture& c = WordFieldCulture::Invariant();
  for (int d = 0; d < 7; ++d) {
    if (field_text::EqualsIgnoreCase(name, c.DayNames[d]) ||
        field_text::EqualsIgnoreCase(name, c.AbbreviatedDayNames[d])) {
      return true;
    }
  }
  return false;
}

}  // namespace

int WordDateTime::DayOfWeek() const {
  // Zeller-style count of days from a fixed Sunday.
  std::int64_t y = Year, m = Month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m < 3) {
    m += 12;
    --y;
  }
  const std::int64_t days = Day + (13 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400;  // 0 = Saturday
  // For 2024-03-05 the sum is 5 + 10 + 2024 + 506 - 20 + 5 = 2530, and 2530 % 7 = 3; adding 6
  // turns the Saturday-based 3 into the Sunday-based 2, Tuesday. The extra 7 keeps the result from
  // going negative.
  return static_cast<int>(((days % 7) + 7 + 6) % 7);
}

bool WordDateTime::IsValid() const {
  // The month test has to stand before DaysInMonth, because short-circuiting is what keeps a bad
  // month out of its table.
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month) &&
         Hour >= 0 && Hour <= 23 && Minute >= 0 && Minute <= 59 && Second >= 0 && Second <= 59;
}

WordDateTime WordDateTime::LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, so threads share no static buffer. Its years count from 1900
  // and its months from 0, hence the two corrections below.
  localtime_r(&now, &local);
  return WordDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec};
}

std::optional<WordDateTime> WordDateTime::Parse(std::string_view text, const WordDateTime& today) {
  std::vector<Piece> pieces = Pieces(text);
  // Split off the time: "h:mm[:ss] [AM|PM]", which starts at the first number followed by ":".
  WordDateTime result;
  bool has_time = false;
  std::size_t time_at = pieces.size();
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].digits && pieces[i + 1].text == ":") {
      time_at = i;
      break;
    }
  }
  if (time_at < pieces.size()) {
    std::size_t i = time_at;
    const auto h = Number(pieces[i]);
    const auto m = i + 2 < pieces.size() ? Number(pieces[i + 2]) : std::nullopt;
    if (!h || !m) return std::nullopt;
    result.Hour = *h;
    result.Minute = *m;
    i += 3;
    if (i + 1 < pieces.size() && pieces[i].text == ":") {
      const auto s = Number(pieces[i + 1]);
      if (!s) return std::nullopt;
      result.Second = *s;
      i += 2;
    }
    if (i < pieces.size() && pieces[i].letters) {
      const std::string designator = field_text::ToUpperInvariant(pieces[i].text);
      if (designator != "AM" && designator != "PM") return std::nullopt;
      if (result.Hour < 1 || result.Hour > 12) return std::nullopt;
      // On the 12-hour clock only 12 is irregular: 2 PM becomes 14, 12 PM stays 12 and 12 AM
      // becomes 0.
      if (designator == "PM" && result.Hour != 12) result.Hour += 12;
      if (designator == "AM" && result.Hour == 12) result.Hour = 0;
      ++i;
    }
    // The time must end the text; anything after it, such as a second designator or a date,
    // rejects the whole input.
    if (i != pieces.size()) return std::nullopt;
    // Only the date pieces stay. "2024-03-05T14:30" is cut before "14", which leaves the "T" last
    // for the next step.
    pieces.resize(time_at);
    has_time = true;
  }
  // An ISO "T" between date and time arrives as a letter piece glued to nothing else.
  if (!pieces.empty() && pieces.back().letters && (pieces.back().text == "T" || pieces.back().text == "t")) {
    pieces.pop_back();
  }
  if (!pieces.empty() && pieces.front().letters && IsDayName(pieces.front().text)) pieces.erase(pieces.begin());

  std::vector<std::int32_t> numbers;
  std::int32_t month_name = 0;
  bool year_first = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (p.digits) {
      const auto n = Number(p);
      if (!n) return std::nullopt;
      // Judged by the written length, not the value, and only when neither a number nor a month
      // name came before: "2024-03-05" is year first, "3/5/2024" is not.
      if (numbers.empty() && month_name == 0 && p.text.size() == 4) year_first = true;
      numbers.push_back(*n);
    } else if (p.letters) {
      if (month_name != 0) return std::nullopt;
      month_name = MonthOf(p.text);
      if (month_name == 0) return std::nullopt;
    } else if (p.text != "/" && p.text != "-" && p.text != ".") {
      return std::nullopt;
    }
  }
  if (numbers.empty() && month_name == 0) {
    if (!has_time) return std::nullopt;
    result.Year = today.Year;
    result.Month = today.Month;
    result.Day = today.Day;
  } else if (month_name != 0) {
    if (numbers.size() != 2) return std::nullopt;  // "5 March 2024" or "March 5, 2024"
    result.Month = month_name;
    result.Day = numbers[0];
    result.Year = numbers[1];
  } else if (numbers.size() == 3) {
    if (year_first) {  // yyyy-MM-dd
      result.Year = numbers[0];
      result.Month = numbers[1];
      result.Day = numbers[2];
    } else {  // MM/dd/yyyy
      result.Month = numbers[0];
      result.Day = numbers[1];
      result.Year = numbers[2];
    }
  } else {
    return std::nullopt;
  }
  // Two-digit years split at 30: 29 becomes 2029 and 30 becomes 1930. A leading four-digit year
  // such as "0024" is kept as written.
  if (result.Year < 100 && !year_first) result.Year += result.Year < 30 ? 2000 : 1900;
  // Catches what the steps above let through, such as 30 February, month 13 or hour 25.
  if (!result.IsValid()) return std::nullopt;
  return result;
}

std::string WordDateTime::ToString() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
  return buf;
}

}  // namespace orv::viewer
