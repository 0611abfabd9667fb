/*
 * Pins down the text that the number formatters and StableHash produce, including rounding,
 * negative zero, non-finite input and the decimal separator. The first test runs a table of
 * formatter, value and expected text, then repeats one value under another numeric locale. The
 * second compares StableHash with fixed results and with a separate hash written here over UTF-16
 * units.
 */
#include "viewer/officeart/word_shape_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "base/utf.h"

namespace orv::viewer {
namespace {

using namespace WordShapeText;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WordShapeTextTest, NumberTextsRoundAndPrintWithoutExponentOrLocale) {
  // Holding the formatter as a function pointer lets the five formatters share one table and one
  // loop.
  struct Case {
    std::string (*format)(double);
    double value;
    const char* text;
  } cases[] = {
      {Number, -0.004, "0"},
      {Number, 0.125, "0.12"},  // 12.5 rounds to the even 12
      {Number, 0.135, "0.14"},
      {Number, 12.5, "12.5"},
      {Number, 3.0, "3"},
      {Number, -0.25, "-0.25"},
      {Number, -0.0, "0"},
      {Number, 1e17, "100000000000000000"},
      {Number, -1234567.891, "-1234567.89"},
      {Number, 1e-7, "0"},
      {Number, kInf, "0"},
      {Number, kNaN, "0"},
      {Number6, 1.0000004, "1"},
      {Number6, 2.0 / 3, "0.666667"},
      {Number6, -0.0000001, "0"},
      {Number6, 1.5, "1.5"},
      {Unit, -0.000001, "-0"},
      {Unit, 0.123456, "0.12346"},
      {Unit, 1, "1"},
      {Unit, 0, "0"},
      {Points, -3, "0"},
      {Points, -0.0, "0"},
      {Points, 0.125, "0.13"},  // half away from zero on the 15-digit text
      {Points, 72, "72"},
      {Points, kNaN, "0"},
      {Opacity, 1.7, "1"},
      {Opacity, 0.12345, "0.123"},
      {Opacity, -2, "0"},
      {Opacity, 0.5, "0.5"},
      {Opacity, kNaN, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.format(c.value), c.text) << c.value;

  // A decimal comma locale changes nothing.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // setlocale returns null when that locale is not installed; the check then runs under the
  // unchanged locale and still has to pass.
  EXPECT_EQ(Number(-1.5), "-1.5");
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

// FNV-1a over UTF-16 code units, the reference the formats agree on.
std::string ReferenceHash(const std::u16string& units) {
  std::uint32_t hash = 2166136261u;
  // A 16-bit unit is mixed in whole, not as two bytes, and the unsigned product wraps modulo 2^32.
  // No units at all leave the start value, 811c9dc5.
  for (const char16_t unit : units) hash = (hash ^ unit) * 16777619u;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

TEST(WordShapeTextTest, StableHashHashesUtf16UnitsOfTheUtf8Text) {
  EXPECT_EQ(StableHash(""), "811c9dc5");
  EXPECT_EQ(StableHash("a"), "e40c292c");
  const std::string texts[] = {
      "<linearGradient x1=\"0\">",
      "שלום, \u00e9t\u00e9",      // two-byte and BMP characters
      "\xF0\x9F\x98\x80 smile",   // outside the BMP: two surrogates
      "bad \xC3 byte \xFF\xFE",   // invalid sequences: U+FFFD each
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(StableHash(text), ReferenceHash(base::Utf8ToUtf16(text))) << text;
  }
  EXPECT_NE(StableHash("ab"), StableHash("ba"));
}

}  // namespace
}  // namespace orv::viewer
