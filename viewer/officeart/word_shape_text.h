#pragma once
// The number and hash texts of all shape markup: "." as decimal point, "-" for negatives, no grouping, never an
// exponent, never "inf" or "nan" (a value that is not finite is written 0). None reads the locale.
#include <string>
#include <string_view>

namespace orv::viewer::WordShapeText {

// Two decimals, ties to even (0.125 is 0.12), a zero result without sign; |x| of 1e16 or more is not rounded.
std::string Number(double x);
// The same with six decimals (matrices).
std::string Number6(double x);
// Five decimals (box-relative values); keeps the sign of a zero result (-0.000001 is -0).
std::string Unit(double x);
// CSS lengths in points: negatives as 0, two decimals, half away from zero on the 15-digit text (0.125 is 0.13).
std::string Points(double x);
// Clamped into 0..1, three decimals, ties to even.
std::string Opacity(double x);
// 8 lowercase hex digits of the 32-bit FNV-1a hash of the text's UTF-16 code units (decoded from the UTF-8 text;
// an invalid sequence counts as U+FFFD), so that equal markup names one definition in every format.
std::string StableHash(std::string_view text);

// The appending forms that the writers use.
void AppendNumber(std::string& out, double x);
void AppendNumber6(std::string& out, double x);
void AppendUnit(std::string& out, double x);

}  // namespace orv::viewer::WordShapeText
