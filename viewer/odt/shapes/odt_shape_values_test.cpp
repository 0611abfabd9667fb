/*
 * Checks how text values of styles and fills become numbers: lengths in points, colour channels
 * from 0 to 1, percentages as fractions and angles in tenths of a degree. The tables pair an input
 * with its result, and a failing case prints its input.
 */
#include <gtest/gtest.h>

#include <optional>

#include "viewer/odt/shapes/odt_fill_paint.h"
#include "viewer/odt/shapes/odt_shape_style.h"

namespace orv::viewer {
namespace {

TEST(OdtShapeStyleValues, Lengths) {
  struct Case {
    const char* text;
    std::optional<double> points;
  };
  // A bare number counts in hundredths of a millimetre: 1000 is 10 mm, or 10 * 72 / 25.4 = 28.35
  // points. Units are matched in lower case, so 2CM has no value.
  const Case cases[] = {
      {"2cm", 56.69291338582677}, {"1in", 72}, {"12px", 9}, {"1000", 28.346456692913385}, {"-1.5e1pt", -15},
      {"1pc", 12}, {" 10mm ", 72 * 10 / 25.4}, {"2CM", std::nullopt}, {"2em", std::nullopt},
      {"  ", std::nullopt}, {"5%", std::nullopt}, {"inf", std::nullopt}, {"1e400pt", std::nullopt},
      {"pt", std::nullopt}, {"1,5pt", std::nullopt}, {"2kpt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = OdtShapeStyle::Length(c.text);
    ASSERT_EQ(value.has_value(), c.points.has_value()) << c.text;
    if (value) {
      EXPECT_DOUBLE_EQ(*value, *c.points) << c.text;
    }
  }
  EXPECT_FALSE(OdtShapeStyle::Length(std::nullopt));
}

TEST(OdtShapeStyleValues, Colours) {
  EXPECT_EQ(OdtShapeStyle::ParseColor("#FFffFF"), (OdtColor{1, 1, 1}));
  for (const char* bad : {"#fff", "red", "#ff00ff00", "ff00ff0", "#gg0000"}) EXPECT_FALSE(OdtShapeStyle::ParseColor(bad)) << bad;
  // 0.5 * 255 = 127.5 is rounded up to 128, which is 80 in hexadecimal.
  EXPECT_EQ(OdtShapeStyle::Hex({1, 0.5, 0}), "#ff8000");
  EXPECT_EQ(OdtShapeStyle::Hex({0, 0, 0}), "#000000");
  EXPECT_EQ(OdtShapeStyle::Hex(*OdtShapeStyle::ParseColor("#729fcf")), "#729fcf");
}

TEST(OdtFillPaintValues, PercentAndAngles) {
  EXPECT_EQ(OdtFillPaint::Percent("50%"), 0.5);
  EXPECT_EQ(OdtFillPaint::Percent(" 50 "), 0.5);
  EXPECT_FALSE(OdtFillPaint::Percent("half"));
  EXPECT_FALSE(OdtFillPaint::Percent(std::nullopt));
  struct Case {
    const char* text;
    bool tenths;
    double expected;
  };
  // The flag decides what a bare number means: 45 stays 45 tenths or, as degrees, becomes 450.
  // Results wrap into one turn of 3600: 400 degrees give 4000 - 3600 = 400, and -90 give -900 +
  // 3600 = 2700.
  const Case cases[] = {
      {"45deg", false, 450}, {"45", true, 45}, {"45", false, 450}, {"100grad", false, 900},
      {"3.14159rad", false, 1800}, {"-90deg", false, 2700}, {"400deg", false, 400}, {"45turn", false, 0},
      {"", false, 0}, {"1e999deg", false, 0}, {"3600", true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OdtFillPaint::TenthDegrees(c.text, c.tenths), c.expected) << c.text;
}

}  // namespace
}  // namespace orv::viewer
