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
  integer = "0";
  fraction.assign(static_cast<std::size_t>(decimals), '0');
  if (!(a > 0) || !std::isfinite(a)) return;
  char buffer[400];
  if (a >= 1e15) {
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::fixed, decimals);
    const std::string text(buffer, written.ptr);
    const std::size_t point = text.find('.');
    integer = text.substr(0, point);
    fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    return;
  }
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::scientific, 14);
  const std::string text(buffer, written.ptr);  // d.dddddddddddddde±XX
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  int point = exponent + 1;  // integer digits
  if (point <= 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  } else if (point > static_cast<int>(digits.size())) {
    digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  std::string all = digits.substr(0, static_cast<std::size_t>(point));
  std::string rest = digits.substr(static_cast<std::size_t>(point));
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
    if (carry) {
      all.insert(0, "1");
      ++integer_digits;
    }
  }
  integer = integer_digits == 0 ? "0" : all.substr(0, integer_digits);
  fraction = all.substr(integer_digits);
}

bool AllZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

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

std::string General(double x) {
  std::string integer, fraction;
  DecimalDigits(std::fabs(x), 10, integer, fraction);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = x < 0 && !(AllZero(integer) && fraction.empty()) ? "-" : "";
  out += integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

std::string DocxChart::FormatNumber(double x, std::optional<std::string_view> format_code) {
  if (!std::isfinite(x)) x = 0;
  if (!format_code || format_code->empty() || IsGeneral(*format_code)) return General(x);
  const std::string_view f = *format_code;
  std::string_view section = f.substr(0, f.find(';'));
  bool by_section = false;
  if (x < 0 && f.find(';') != std::string_view::npos) {
    const std::string_view second = f.substr(f.find(';') + 1);
    section = second.substr(0, second.find(';'));
    by_section = true;
  }
  bool in_number = false, after_number = false, after_point = false, grouping = false, percent = false;
  int decimals = 0;
  std::string prefix, suffix;
  const auto emit = [&](std::string_view text) { (in_number || after_number ? suffix : prefix) += text; };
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
      emit(section.substr(i, 1));
    }
  }
  // A pattern asks for at most a few decimals; anything past what a double holds is zeros anyway.
  decimals = std::min(decimals, 30);
  double value = x;
  if (percent) value *= 100;
  if (by_section) value = std::fabs(value);
  std::string integer, fraction;
  DecimalDigits(std::fabs(value), decimals, integer, fraction);
  std::string number = value < 0 && !(AllZero(integer) && AllZero(fraction)) ? "-" : "";
  number += grouping ? Grouped(integer) : integer;
  if (decimals > 0) number += "." + fraction;
  return prefix + number + suffix;
}

std::string DocxChart::N(double x) {
  if (!std::isfinite(x)) return "0";
  if (std::fabs(x) >= 1e16) {
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
  }
  const auto hundredths = static_cast<std::int64_t>(std::nearbyint(x * 100));
  if (hundredths == 0) return "0";
  const std::uint64_t magnitude =
      hundredths < 0 ? static_cast<std::uint64_t>(-hundredths) : static_cast<std::uint64_t>(hundredths);
  std::string out = hundredths < 0 ? "-" : "";
  out += std::to_string(magnitude / 100);
  const std::uint64_t cents = magnitude % 100;
  if (cents != 0) {
    out += '.';
    out += static_cast<char>('0' + cents / 10);
    if (cents % 10 != 0) out += static_cast<char>('0' + cents % 10);
  }
  return out;
}

double DocxChart::RoundTen(double value) {
  if (!(std::fabs(value) < 1e16)) return value;
  return std::nearbyint(value * 1e10) / 1e10;
}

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
  if (unit && std::isfinite(*unit) && *unit > 0 && fifth / *unit * 5 <= kMaxTicks) return *unit;
  return NiceStep(fifth);
}

}  // namespace orv::viewer
