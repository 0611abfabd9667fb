/*
 * Pins down the conversions of style attributes and the number parsing and rounding beneath them.
 * Most cases sit in tables of input and expected result, and a failing one prints its input.
 * Refused input is tested as closely as accepted input, because callers take a missing value as
 * leave to keep the inherited one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

// Empty braces stand for no value. A number beyond the range of a double, as in "1e400pt", is
// refused, while one that only exceeds 32 bits is clamped.
TEST(OdtStyleUnitsTest, LengthsInTwips) {
  const struct {
    std::string_view text;
    std::optional<std::int32_t> twips;
  } cases[] = {
      {"1in", 1440},      {"2.54cm", 1440},   {"1pc", 240},         {"96px", 1440},     {"0.5pt", 10},
      {"12 pt", 240},     {" 25.4mm ", 1440}, {"+1pt", 20},         {"-1pt", -20},      {"1e1pt", 200},
      {"1.27cm", 720},    {"0.635cm", 360},   {"0.125pt", 2},       {"0.375pt", 8},     {".5pt", 10},
      {"1PT", {}},        {"12", {}},         {"pt", {}},           {"", {}},           {"1,5pt", {}},
      {"infpt", {}},      {"nanpt", {}},      {"1e400pt", {}},      {"1ptx", {}},       {"--1pt", {}},
      {"1\xD7\x90pt", {}},  // a Hebrew letter joins the unit
      {"99999999999pt", std::numeric_limits<std::int32_t>::max()},
      {"-99999999999pt", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(OdtStyleCascade::Twips(c.text), c.twips) << c.text;
  // The optional is spelled out to reach the overload for attributes that may be absent.
  EXPECT_EQ(OdtStyleCascade::Twips(std::optional<std::string_view>()), std::nullopt);
  EXPECT_EQ(OdtStyleCascade::Twips(std::optional<std::string_view>("1in")), 1440);
}

TEST(OdtStyleUnitsTest, PercentagesAndFontSizes) {
  EXPECT_EQ(OdtStyleCascade::Percent("50%"), 50.0);
  EXPECT_EQ(OdtStyleCascade::Percent("50%%"), 50.0);
  EXPECT_EQ(OdtStyleCascade::Percent(" 12.5 %"), 12.5);
  EXPECT_EQ(OdtStyleCascade::Percent("50"), std::nullopt);
  EXPECT_EQ(OdtStyleCascade::Percent("%"), std::nullopt);
  EXPECT_EQ(OdtStyleCascade::Percent("inf%"), std::nullopt);

  EXPECT_EQ(OdtStyleCascade::HalfPoints("120%", 20), 24);
  EXPECT_EQ(OdtStyleCascade::HalfPoints("125%", 2), 2);  // 2.5 rounds to even
  // With no known size to refer to, the percentage leaves 0.
  EXPECT_EQ(OdtStyleCascade::HalfPoints("120%", 0), 0);
  EXPECT_EQ(OdtStyleCascade::HalfPoints("12pt", 7), 24);
  EXPECT_EQ(OdtStyleCascade::HalfPoints("large", 22), 22);
  // The product is far beyond 32 bits and must be clamped, not wrapped.
  EXPECT_EQ(OdtStyleCascade::HalfPoints("1e300%", 20), std::numeric_limits<std::int32_t>::max());
}

TEST(OdtStyleUnitsTest, ColoursAreExactlySixHexDigits) {
  EXPECT_EQ(OdtStyleCascade::ColorHex("#ff00AA"), "FF00AA");
  // Several of these have the right length of seven, so they reach the checks for "#" and for the
  // digits: "ff00aa0" fails the first, "#12345 " the second.
  for (const std::string_view bad : {"#fff", "red", "ff00aa0", "#ff00ag", "#\"><img", "#12345 ", ""})
    EXPECT_EQ(OdtStyleCascade::ColorHex(bad), std::nullopt) << bad;
}

// Covers the widening of thin lines, the kept double space and the dropping of whole tokens:
// "solid;color:red" goes as one piece, since it holds more than letters. When no token is left
// there is no border at all.
TEST(OdtStyleUnitsTest, BordersKeepOnlyHarmlessTokens) {
  const struct {
    std::optional<std::string_view> value;
    std::optional<std::string_view> css;
  } cases[] = {
      {"0.06pt solid #000000", "0.5pt solid #000000"},
      {"0pt solid #000000", "0.5pt solid #000000"},
      {"1pt solid #ff0000", "1pt solid #ff0000"},
      {" none ", "none"},
      {"1pt  double red", "1pt  double red"},
      {"0.1cm solid #00ff00", "0.1cm solid #00ff00"},
      {"1pt solid #\"><img", "1pt solid"},
      {"1pt solid;color:red #000000", "1pt #000000"},
      {"url(x) expression(y)", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OdtStyleCascade::BorderCss(c.value), c.css) << c.value.value_or("(absent)");
}

// The whole text must be a number, apart from spaces around it. Halves round to even in both
// directions, so -3.5 gives -4, and NaN rounds to 0.
TEST(OdtStyleUnitsTest, InvariantNumbers) {
  EXPECT_EQ(OdtInvariantNumber::ParseDouble(" +1.5e2 "), 150.0);
  for (const std::string_view bad : {"", " ", "+", "1 000", "0x10", "1.5.", "inf", "+nan", "1e", "1,5"})
    EXPECT_EQ(OdtInvariantNumber::ParseDouble(bad), std::nullopt) << bad;
  EXPECT_EQ(OdtInvariantNumber::RoundToInt32(2.5), 2);
  EXPECT_EQ(OdtInvariantNumber::RoundToInt32(-3.5), -4);
  EXPECT_EQ(OdtInvariantNumber::RoundToInt32(std::nan("")), 0);
}

}  // namespace
}  // namespace orv::viewer
