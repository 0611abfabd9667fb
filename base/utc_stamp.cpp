/*
 * Converts between system_clock times and UTC text, counting fractions in ticks of 100
 * nanoseconds, which is what seven digits can hold. Parsing checks the fixed-width date and time
 * first, then the optional fraction and zone, and last the ranges, before it builds a time point.
 */
#include "base/utc_stamp.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace orv::base {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads exactly n digits at pos and fails when the text is too short. On failure out may hold a
// partial value, so callers must not use it then.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatUtcStamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(t.time_since_epoch()).count();
  std::int64_t secs = ticks / 10000000, frac = ticks % 10000000;
  // Division rounds toward zero, so times before 1970 leave a negative fraction. Half a second
  // before the epoch gives secs 0 and frac -5000000, which becomes -1 and 5000000, printed as
  // 23:59:59.5000000.
  if (frac < 0) {
    frac += 10000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseUtcStamp(std::string_view text) {
  // Read invariantly (never by the machine's culture): yyyy-MM-ddTHH:mm:ss[.fraction] and Z or an
  // offset; a time without a zone is taken as UTC, since only UTC is ever written.
  text = Trim(text);
  int year, month, day, hour, minute, second;
  // The order matters: the length test must come before the first direct index, since 19
  // characters cover every position read here.
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
      !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t ticks = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    // The first digit is worth a tenth of a second, so ".5" gives 5000000 ticks. Digits past the
    // seventh are read but dropped, not rounded.
    std::int64_t scale = 1000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (n < 7) {
        ticks += (text[pos] - '0') * scale;
        scale /= 10;
      }
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  if (pos < text.size()) {
    if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
      ++pos;
    } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() && text[pos + 3] == ':') {
      int oh, om;
      if (!Digits(text, pos + 1, 2, oh) || !Digits(text, pos + 4, 2, om) || oh > 14 || om > 59) return std::nullopt;
      // Minutes ahead of UTC, subtracted at the end: 10:00 at "+02:00" is 08:00 UTC.
      offset_minutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
      pos += 6;
    } else {
      return std::nullopt;
    }
  }
  // February gets 29 here; the leap year test below refuses that day in other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Checked by hand because year_month_day accepts impossible dates without complaint. A leap
  // second written as 60 is refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  // By this rule 2000 is a leap year and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  using namespace std::chrono;
  const sys_days date = year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day))};
  auto t = std::chrono::system_clock::time_point(date) + hours(hour) + minutes(minute) + seconds(second) -
           minutes(offset_minutes);
  return t + duration_cast<std::chrono::system_clock::duration>(duration<std::int64_t, std::ratio<1, 10000000>>(ticks));
}

}  // namespace orv::base
