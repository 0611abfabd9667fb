/*
 * Turns chart numbers into text and picks axis tick steps. A spreadsheet format code goes through
 * FormatNumber, which chooses the section for the value's sign, sorts it by the letters
 * CodeLetters finds, and hands it to the date, scientific or general writer or walks the plain
 * number pattern itself. Those writers, apart from the date fields, take their digits from
 * DecimalDigits, so rounding half away from zero lives in one place. N is a separate, shorter form
 * that rounds half to even. NiceStep and CheckedStep work on doubles and write no text. Nothing
 * here keeps state between calls.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "viewer/docx_html/docx_chart.h"

namespace orv::viewer {
namespace {

// Integer and fraction digits of a >= 0, rounded half away from zero at `decimals` places. Below 10^15 the
// rounding works on the 15 significant digits the value shows (so 1.005 rounds to 1.01, as a spreadsheet shows
// it); above, on its exact digits.
void DecimalDigits(double a, int decimals, std::string& integer, std::string& fraction) {
  // Zero, NaN and infinity leave with these defaults: "0" and a fraction of exactly `decimals`
  // zeros.
  integer = "0";
  fraction.assign(static_cast<std::size_t>(decimals), '0');
  if (!(a > 0) || !std::isfinite(a)) return;
  // The largest double has 309 integer digits; with a point and the 30 decimals the callers allow
  // at most, that stays below 400.
  char buffer[400];
  if (a >= 1e15) {
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::fixed, decimals);
    const std::string text(buffer, written.ptr);
    const std::size_t point = text.find('.');
    integer = text.substr(0, point);
    fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    return;
  }
  // One digit before the point and 14 after make the 15 significant digits. 1.005 becomes
  // 1.00500000000000e+00, which drops the binary error that would otherwise round it down to 1.00.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::scientific, 14);
  const std::string text(buffer, written.ptr);  // d.dddddddddddddde±XX
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a '+' is stepped over while a '-' is left for it
  // to read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  int point = exponent + 1;  // integer digits
  if (point <= 0) {
    // A value below 0.1 needs its leading zeros back: 0.05 has exponent -2, so point is -1, one
    // zero goes in front and the digits read 05 after the point.
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  } else if (point > static_cast<int>(digits.size())) {
    // Reached when rounding to 15 digits lifts a value just under 10^15 to 1.00000000000000e+15,
    // which has 16 integer digits but only 15 in hand.
    digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  std::string all = digits.substr(0, static_cast<std::size_t>(point));
  std::string rest = digits.substr(static_cast<std::size_t>(point));
  // The first dropped digit alone decides, which gives half away from zero because the sign is not
  // part of these digits. It has to be read before the resize below cuts it off.
  const bool up = static_cast<int>(rest.size()) > decimals && rest[static_cast<std::size_t>(decimals)] >= '5';
  rest.resize(static_cast<std::size_t>(decimals), '0');
  std::size_t integer_digits = all.size();
  all += rest;
  if (up) {
    bool carry = true;
    for (std::size_t i = all.size(); carry && i-- > 0;) {
      if (all[i] == '9') {
        all[i] = '0';
      } else {
        ++all[i];
        carry = false;
      }
    }
    // The carry ran off the left end, so the integer part gains a digit: 9.5 at 0 decimals goes
    // from 9 to 0 to 10. For 0.5 at 0 decimals there are no digits at all, and the inserted 1
    // becomes the integer.
    if (carry) {
      all.insert(0, "1");
      ++integer_digits;
    }
  }
  integer = integer_digits == 0 ? "0" : all.substr(0, integer_digits);
  fraction = all.substr(integer_digits);
}

bool AllZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

// A comma goes in wherever the digits still to come are a multiple of three: for 1234567 that is
// before the 2 and before the 5. Expects digits without a sign.
std::string Grouped(const std::string& integer) {
  std::string out;
  const std::size_t n = integer.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += integer[i];
  }
  return out;
}

bool IsGeneral(std::string_view code) {
  if (code.size() != 7) return false;
  constexpr std::string_view kGeneral = "general";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = code[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGeneral[i]) return false;
  }
  return true;
}

// At most 10 decimals with trailing zeros removed, so 1/3 gives 0.3333333333. The sign is dropped
// when nothing but zero is left, so -1e-12 gives 0 and not -0.
std::string General(double x) {
  std::string integer, fraction;
  DecimalDigits(std::fabs(x), 10, integer, fraction);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = x < 0 && !(AllZero(integer) && fraction.empty()) ? "-" : "";
  out += integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}


// Days from 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the very end and keeps the month
  // lengths regular. January and February therefore belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to land in the right
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves the origin from 0000-03-01 to 1970-01-01. For 1970-01-01 itself the era is 4, the day of
  // the era 135080, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far in the era, so that dividing by 365 gives the year;
  // without these terms the last days of the era would spill into a later year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lower-cased, so the prefix must already be in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The letters of a section outside quotes, escapes and brackets, lower-cased; an elapsed-time bracket ([h]) counts
// as its letter.
std::string CodeLetters(std::string_view section) {
  // Quoted "kg" or an escaped letter must not make a number pattern look like a date: `"Q"m yyyy`
  // gives myyyy, and `[Red]0.00` gives nothing.
  std::string letters;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"') {
      const std::size_t end = section.find('"', i + 1);
      i = end == std::string_view::npos ? section.size() : end;
    } else if (c == '\\') {
      ++i;
    } else if (c == '[') {
      const std::size_t end = section.find(']', i + 1);
      const std::string_view inside = section.substr(i + 1, (end == std::string_view::npos ? section.size() : end) - i - 1);
      if (!inside.empty() && (Lower(inside[0]) == 'h' || Lower(inside[0]) == 'm' || Lower(inside[0]) == 's')) {
        letters += Lower(inside[0]);
      }
      i = end == std::string_view::npos ? section.size() : end;
    } else if (c == '*' || c == '_') {
      // Both signs take the next character as their argument, so that character is not a code
      // letter.
      ++i;
    } else if (IsLetter(c)) {
      letters += Lower(c);
    }
  }
  return letters;
}

// At least one of y, m, d, h or s is required, so an empty letter list, as from 0.00, is no date
// and goes on to the number pattern.
bool IsDateCode(std::string_view letters) {
  if (letters.find_first_not_of("ymdhsapm/") != std::string_view::npos) return false;
  return letters.find_first_of("ymdhs") != std::string_view::npos;
}

// The width counts digits without the sign: -5 at width 2 gives -05.
std::string Padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return (value < 0 ? "-" : "") + digits;
}

// A serial date and time of the workbook's date system as a date or time code shows it.
std::string FormatDateTime(double x, std::string_view section, bool date1904) {
  // Beyond year 9999 (and before the epoch) a spreadsheet shows no date.
  if (!(x >= 0) || x >= 2958466) return General(x);
  std::int64_t days = static_cast<std::int64_t>(std::floor(x));
  // Time is rounded to whole seconds before it is split. 44927.999999 comes to 86400 seconds,
  // which has to move into the next day or the hour would read 24.
  std::int64_t seconds = std::llround((x - static_cast<double>(days)) * 86400);
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  std::int64_t year = 1900;
  int month = 2, day = 29;  // serial 60 of the 1900 system, the day it counts that never was
  std::int64_t civil = 0;
  if (date1904) {
    civil = DaysFromCivil(1904, 1, 1) + days;
  } else if (days != 60) {
    // The 1900 system counts a 29 February 1900, so the base day moves back by one after it:
    // serial 59 from 1899-12-31 is 28 February, serial 61 from 1899-12-30 is 1 March.
    civil = DaysFromCivil(1899, 12, days < 60 ? 31 : 30) + days;
  }
  if (date1904 || days != 60) CivilFromDays(civil, year, month, day);
  // Day 0, 1970-01-01, was a Thursday: (0 + 11) % 7 is 4. The 11 also keeps the sum positive for
  // days before 1970, where the first remainder can be as low as -6. Serial 60 has no civil day,
  // so its weekday is given directly.
  const int weekday = date1904 || days != 60 ? static_cast<int>(((civil % 7) + 11) % 7) : 4;  // 0 Sunday
  const std::int64_t hours = seconds / 3600, minutes = seconds / 60 % 60, secs = seconds % 60;
  static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
  static constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  const std::string letters = CodeLetters(section);
  // Must be known before the loop, because the marker usually stands after the hour it changes.
  // CodeLetters drops the slash, hence ampm and ap.
  const bool twelve_hours = letters.find("ampm") != std::string::npos || letters.find("ap") != std::string::npos;
  std::string out;
  char previous = 0;  // the last date or time letter written: an m after an h is minutes
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    const char l = Lower(c);
    std::size_t run = 1;
    while (i + run < section.size() && Lower(section[i + run]) == l) ++run;
    if (c == '"') {
      const std::size_t end = section.find('"', i + 1);
      const std::size_t stop = end == std::string_view::npos ? section.size() : end;
      out += section.substr(i + 1, stop - i - 1);
      // The loop's own ++i then steps past the closing quote; the other branches leave i on the
      // last character they used for the same reason.
      i = stop;
    } else if (c == '\\' && i + 1 < section.size()) {
      out += section[++i];
    } else if (c == '[') {
      const std::size_t end = section.find(']', i + 1);
      const std::size_t stop = end == std::string_view::npos ? section.size() : end;
      const std::string_view inside = section.substr(i + 1, stop - i - 1);
      // Elapsed time: whole hours, minutes or seconds since the serial's start.
      const std::int64_t total = days * 86400 + seconds;
      if (!inside.empty() && Lower(inside[0]) == 'h') {
        // Hours are not wrapped at 24: 1.5 days is 129600 seconds and shows as 36. The letters in
        // the bracket set the smallest width. A bracket that starts with another letter prints
        // nothing.
        out += Padded(total / 3600, static_cast<int>(inside.size()));
        previous = 'h';
      } else if (!inside.empty() && Lower(inside[0]) == 'm') {
        out += Padded(total / 60, static_cast<int>(inside.size()));
        previous = 'm';
      } else if (!inside.empty() && Lower(inside[0]) == 's') {
        out += Padded(total, static_cast<int>(inside.size()));
        previous = 's';
      }
      i = stop;
    } else if (c == '*' || c == '_') {
      ++i;
    } else if (StartsWithIgnoringCase(section.substr(i), "am/pm")) {
      out += hours < 12 ? "AM" : "PM";
      // The whole marker is consumed here; otherwise its two m's would be read as months or
      // minutes.
      i += 4;
    } else if (StartsWithIgnoringCase(section.substr(i), "a/p")) {
      // In the letter case of the code.
      const char shown = hours < 12 ? section[i] : section[i + 2];
      out += shown;
      i += 2;
    } else if (l == 'y') {
      out += run >= 3 ? Padded(year, 4) : Padded(year % 100, 2);
      i += run - 1;
      previous = 'y';
    } else if (l == 'm') {
      // Minutes after an hour or before seconds, else the month.
      std::size_t next = i + run;
      while (next < section.size() && !IsLetter(section[next]) && section[next] != '"') ++next;
      // In h:mm the letter before decides, in mm:ss the one after. The search above stops at a
      // quote, so an s inside literal text does not count.
      const bool minutes_here = previous == 'h' || (next < section.size() && Lower(section[next]) == 's');
      if (minutes_here) {
        out += Padded(minutes, run >= 2 ? 2 : 1);
      } else if (run >= 5) {
        out += kMonths[month - 1].substr(0, 1);
      } else if (run == 4) {
        out += kMonths[month - 1];
      } else if (run == 3) {
        out += kMonths[month - 1].substr(0, 3);
      } else {
        out += Padded(month, static_cast<int>(run));
      }
      i += run - 1;
      // 'n' stands for minutes just written, so a later m is a month again unless another hour
      // comes before it or seconds follow.
      previous = minutes_here ? 'n' : 'm';
    } else if (l == 'd') {
      out += run >= 4 ? std::string(kDays[weekday]) : run == 3 ? std::string(kDays[weekday].substr(0, 3))
                                                                : Padded(day, static_cast<int>(run));
      i += run - 1;
      previous = 'd';
    } else if (l == 'h') {
      // On the twelve-hour clock both 0 and 12 show as 12, and 18 shows as 6.
      const std::int64_t shown = twelve_hours ? (hours % 12 == 0 ? 12 : hours % 12) : hours;
      out += Padded(shown, run >= 2 ? 2 : 1);
      i += run - 1;
      previous = 'h';
    } else if (l == 's') {
      out += Padded(secs, run >= 2 ? 2 : 1);
      i += run - 1;
      previous = 's';
    } else {
      out += c;
    }
  }
  return out;
}

// d.ddE+xx: the mantissa's decimals as the code's digits after its point, the exponent with at least as many
// digits as the code gives it and a sign when the code says "E+" (or the exponent is negative).
std::string FormatScientific(double x, std::string_view section) {
  // The section must contain an E, which FormatNumber checks before calling.
  const std::size_t e = section.find_first_of("Ee");
  const std::string_view mantissa_code = section.substr(0, e), exponent_code = section.substr(e + 1);
  int decimals = 0;
  if (const std::size_t point = mantissa_code.find('.'); point != std::string_view::npos) {
    for (const char c : mantissa_code.substr(point + 1)) decimals += c == '0' || c == '#' || c == '?';
  }
  decimals = std::min(decimals, 30);
  const bool plus = !exponent_code.empty() && exponent_code[0] == '+';
  int exponent_digits = 0;
  for (const char c : exponent_code) exponent_digits += c == '0' || c == '#' || c == '?';
  std::string prefix;
  for (const char c : mantissa_code) {
    if (c == '0' || c == '#' || c == '?' || c == '.') break;
    if (c != '"') prefix += c;
  }
  const double a = std::fabs(x);
  // Scales the value to one integer digit: 44927 has log10 of about 4.65, so the exponent is 4 and
  // the mantissa 4.4927. Zero has no logarithm and takes exponent 0.
  int exponent = a > 0 ? static_cast<int>(std::floor(std::log10(a))) : 0;
  std::string integer, fraction;
  DecimalDigits(a > 0 ? a / std::pow(10.0, exponent) : 0, decimals, integer, fraction);
  // 99960 with one decimal scales to 9.996 and rounds to 10.0, so it is scaled again by 10^5 and
  // gives 1.0E5.
  if (integer.size() > 1) {  // rounded up to 10
    ++exponent;
    DecimalDigits(a / std::pow(10.0, exponent), decimals, integer, fraction);
  }
  std::string out = prefix + (x < 0 ? "-" : "") + integer;
  if (decimals > 0) out += "." + fraction;
  out += 'E';
  if (exponent < 0) {
    out += '-';
  } else if (plus) {
    out += '+';
  }
  out += Padded(std::abs(exponent), std::max(exponent_digits, 1));
  return out;
}

}  // namespace

// The order of the checks matters: dates and scientific codes are told apart by their letters
// first, and what remains is a plain pattern read into prefix, digits and suffix. Zero and
// positive values use the first section, and sections after the second are not read.
std::string DocxChart::FormatNumber(double x, std::optional<std::string_view> format_code, bool date1904) {
  if (!std::isfinite(x)) x = 0;
  if (!format_code || format_code->empty() || IsGeneral(*format_code)) return General(x);
  const std::string_view f = *format_code;
  std::string_view section = f.substr(0, f.find(';'));
  bool by_section = false;
  if (x < 0 && f.find(';') != std::string_view::npos) {
    const std::string_view second = f.substr(f.find(';') + 1);
    section = second.substr(0, second.find(';'));
    // The negative section brings its own sign or brackets, so the number pattern below drops the
    // minus: -1500 with #,##0;(#,##0) gives (1,500).
    by_section = true;
  }
  // Dates and times, and scientific numbers; a code of any other letters is not understood: General.
  const std::string letters = CodeLetters(section);
  if (IsDateCode(letters)) return FormatDateTime(x, section, date1904);
  if (letters == "e" && section.find_first_of("Ee") != std::string_view::npos) return FormatScientific(x, section);
  if (!letters.empty()) return General(x);
  bool in_number = false, after_number = false, after_point = false, grouping = false, percent = false;
  int decimals = 0;
  std::string prefix, suffix;
  // Literal text goes in front until the first placeholder has been seen and behind from then on.
  const auto emit = [&](std::string_view text) { (in_number || after_number ? suffix : prefix) += text; };
  // Ends the number at the first literal after it; later placeholders are skipped, so they cannot
  // add decimals.
  const auto close = [&] {
    if (in_number) {
      in_number = false;
      after_number = true;
    }
  };
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"') {
      const std::size_t end = section.find('"', i + 1);
      const std::size_t stop = end == std::string_view::npos ? section.size() : end;
      const std::string_view literal = section.substr(i + 1, stop - i - 1);
      close();
      emit(literal);
      i = stop;
    } else if (c == '\\' && i + 1 < section.size()) {
      emit(section.substr(i + 1, 1));
      ++i;
    } else if (c == '[') {
      const std::size_t end = section.find(']', i + 1);
      i = end == std::string_view::npos ? section.size() : end;
    } else if (c == '*' || c == '_') {
      ++i;
    } else if (c == '0' || c == '#' || c == '?') {
      if (after_number) continue;
      in_number = true;
      if (after_point) ++decimals;
    } else if (c == '.' && in_number) {
      after_point = true;
    } else if (c == ',' && in_number) {
      grouping = true;
    } else if (c == '%') {
      percent = true;
      emit("%");
    } else {
      close();
      // A currency sign or bracket lands here, and so does a lone backslash at the end of the
      // section, which prints as itself.
      emit(section.substr(i, 1));
    }
  }
  // A pattern asks for at most a few decimals; anything past what a double holds is zeros anyway.
  decimals = std::min(decimals, 30);
  double value = x;
  // Scaling comes before rounding, so 0.256 with 0.0% rounds 25.6 and not 0.3.
  if (percent) value *= 100;
  if (by_section) value = std::fabs(value);
  std::string integer, fraction;
  DecimalDigits(std::fabs(value), decimals, integer, fraction);
  // A value that rounds to zero loses its minus: -0.4 with the code 0 gives 0.
  std::string number = value < 0 && !(AllZero(integer) && AllZero(fraction)) ? "-" : "";
  number += grouping ? Grouped(integer) : integer;
  if (decimals > 0) number += "." + fraction;
  return prefix + number + suffix;
}

std::string DocxChart::N(double x) {
  if (!std::isfinite(x)) return "0";
  // Keeps the cast below within range: under 10^16 the hundredths stay under about 10^18, which
  // fits 64 bits. Doubles this large are whole numbers, so there is no fraction to write.
  if (std::fabs(x) >= 1e16) {
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
  }
  // In the default rounding mode ties go to the even neighbour: 0.125 is 12.5 hundredths and gives
  // 0.12, 0.375 is 37.5 and gives 0.38.
  const auto hundredths = static_cast<std::int64_t>(std::nearbyint(x * 100));
  if (hundredths == 0) return "0";
  const std::uint64_t magnitude =
      hundredths < 0 ? static_cast<std::uint64_t>(-hundredths) : static_cast<std::uint64_t>(hundredths);
  std::string out = hundredths < 0 ? "-" : "";
  out += std::to_string(magnitude / 100);
  const std::uint64_t cents = magnitude % 100;
  if (cents != 0) {
    out += '.';
    // The tens digit is written even when it is 0 and a trailing zero is left out: 5 hundredths
    // give .05, 50 give .5.
    out += static_cast<char>('0' + cents / 10);
    if (cents % 10 != 0) out += static_cast<char>('0' + cents % 10);
  }
  return out;
}

double DocxChart::RoundTen(double value) {
  // Written as a negated comparison so that NaN is returned unchanged too, along with infinities
  // and values too large to carry ten decimals.
  if (!(std::fabs(value) < 1e16)) return value;
  return std::nearbyint(value * 1e10) / 1e10;
}

// Rounds up to the next 1, 2, 5 or 10 times a power of ten: 2.4 gives 5 and 7 gives 10. Zero,
// negative and non-finite input gives 1, so the result is a positive step.
double DocxChart::NiceStep(double x) {
  if (!(x > 0) || !std::isfinite(x)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  const double r = x / p;
  if (r <= 1) return p;
  if (r <= 2) return p * 2;
  if (r <= 5) return p * 5;
  return p * 10;
}

double DocxChart::CheckedStep(std::optional<double> unit, double min, double max) {
  // A fifth of the range, taken apart so that the widest finite range does not overflow.
  const double fifth = max / 5 - min / 5;
  // Compares the number of steps over the range with the cap. On 0 to 10 a unit of 0.01 gives 2 /
  // 0.01 * 5 = 1000 steps and is kept; 0.001 would give 10000, so the step becomes NiceStep(2),
  // which is 2.
  if (unit && std::isfinite(*unit) && *unit > 0 && fifth / *unit * 5 <= kMaxTicks) return *unit;
  return NiceStep(fifth);
}

}  // namespace orv::viewer
