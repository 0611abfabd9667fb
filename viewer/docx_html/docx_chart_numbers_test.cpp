// The chart number writers: spreadsheet format codes (half away from zero), the SVG number form (half to even),
// the tick rounding and the step rules that keep tick loops bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart.h"

namespace orv::viewer {
namespace {

TEST(DocxChartNumbersTest, FormatNumber) {
  struct Case {
    std::optional<std::string> code;
    double value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"0.0%", 0.256, "25.6%"},
      {"#,##0", 1234567, "1,234,567"},
      {"\"$\"#,##0.00", 3.5, "$3.50"},
      {"$#,##0.00", 3.5, "$3.50"},
      {"#,##0;(#,##0)", -1500, "(1,500)"},
      {"0", -2.6, "-3"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 1.005, "1.01"},
      {"0.00", 0.125, "0.13"},
      {"0", 0.4, "0"},
      {"0", -0.4, "0"},
      {"0", 9.5, "10"},
      {"0.0", 99.96, "100.0"},
      {"[Red]0.00", 1, "1.00"},
      {"0 \"kg\"", 12, "12 kg"},
      {"0%", 0.25, "25%"},
      {"\\a0", 5, "a5"},
      {"0\\", 5, "5\\"},
      {"_(0_)", 5, "5"},
      {"[Red0.00", 5, "5"},  // the unclosed bracket skips the rest, placeholders included
      {"abc0.00", 1234.5, "1234.5"},  // letters no code knows: General, never the code's text
      {"#,##0", 1e20, "100,000,000,000,000,000,000"},
      {"0;0;\"zero\"", 0, "0"},  // a zero uses the first section
      {"General", 1.5, "1.5"},
      {"GENERAL", 1.0 / 3, "0.3333333333"},
      {std::nullopt, -0.1 - 0.2, "-0.3"},
      {"", 1e-12, "0"},
      {"General", 123456789.125, "123456789.125"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocxChart::FormatNumber(c.value, c.code), c.expected) << c.code.value_or("(none)") << " " << c.value;
  }
}

TEST(DocxChartNumbersTest, DatesTimesAndScientificNumbers) {
  struct Case {
    std::string code;
    double value;
    bool date1904;
    std::string expected;
  } cases[] = {
      {"mmm-yy", 44927, false, "Jan-23"},
      {"d/m/yyyy", 44927, false, "1/1/2023"},
      {"mm/dd/yyyy", 45000.7, false, "03/15/2023"},
      {"dddd, mmmm d, yyyy", 45000, false, "Wednesday, March 15, 2023"},
      {"ddd d mmmmm", 45000, false, "Wed 15 M"},
      {"mmm-yy", 43465, true, "Jan-23"},  // the same day counted from 1904
      {"d/m/yyyy", 60, false, "29/2/1900"},  // the day the 1900 system counts that never was
      {"d/m/yyyy", 59, false, "28/2/1900"},
      {"d/m/yyyy", 61, false, "1/3/1900"},
      {"d/m/yyyy", 0, true, "1/1/1904"},
      {"hh:mm", 0.5, false, "12:00"},
      {"h:mm:ss AM/PM", 0.75 + 1.0 / 86400, false, "6:00:01 PM"},
      {"h:mm a/p", 0.25, false, "6:00 a"},
      {"[h]:mm", 1.5, false, "36:00"},
      {"yyyy-mm-dd hh:mm", 44927.999999, false, "2023-01-02 00:00"},  // a second's rounding carries into the day
      {"\"Q\"m yyyy", 44927, false, "Q1 2023"},
      {"d/m/yyyy", -1, false, "-1"},  // no date before the epoch: General
      {"0.00E+00", 44927, false, "4.49E+04"},
      {"0.00E+00", 0.000125, false, "1.25E-04"},
      {"0.0E-0", 99960, false, "1.0E5"},  // rounded up to ten: the next power
      {"0E+00", -5, false, "-5E+00"},
      {"0.00E+00", 0, false, "0.00E+00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocxChart::FormatNumber(c.value, c.code, c.date1904), c.expected) << c.code << " " << c.value;
  }
}

TEST(DocxChartNumbersTest, SvgNumbers) {
  EXPECT_EQ(DocxChart::N(0.125), "0.12");
  EXPECT_EQ(DocxChart::N(0.375), "0.38");
  EXPECT_EQ(DocxChart::N(-0.0), "0");
  EXPECT_EQ(DocxChart::N(-0.001), "0");
  EXPECT_EQ(DocxChart::N(1234567.891), "1234567.89");
  EXPECT_EQ(DocxChart::N(2.5), "2.5");
  EXPECT_EQ(DocxChart::N(-12.3), "-12.3");
  EXPECT_EQ(DocxChart::N(1e17), "100000000000000000");
  EXPECT_EQ(DocxChart::N(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(DocxChart::RoundTen(0.1 + 0.2), 0.3);
  EXPECT_EQ(DocxChart::FormatNumber(DocxChart::RoundTen(0.1 * 3), "General"), "0.3");
}

TEST(DocxChartNumbersTest, Steps) {
  EXPECT_EQ(DocxChart::NiceStep(0.3), 0.5);
  EXPECT_EQ(DocxChart::NiceStep(1), 1);
  EXPECT_EQ(DocxChart::NiceStep(1.01), 2);
  EXPECT_EQ(DocxChart::NiceStep(2.4), 5);
  EXPECT_EQ(DocxChart::NiceStep(7), 10);
  EXPECT_EQ(DocxChart::NiceStep(0), 1);
  EXPECT_EQ(DocxChart::NiceStep(-3), 1);
  // A given unit is kept only when it is usable and gives at most 1,000 ticks.
  EXPECT_EQ(DocxChart::CheckedStep(2.5, 0, 10), 2.5);
  EXPECT_EQ(DocxChart::CheckedStep(0.01, 0, 10), 0.01);
  for (const double bad : {0.0, -1.0, 1e-300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 0.001}) {
    EXPECT_EQ(DocxChart::CheckedStep(bad, 0, 10), 2) << bad;
  }
  EXPECT_EQ(DocxChart::CheckedStep(std::nullopt, 0, 12), 5);
  const double widest = std::numeric_limits<double>::max();
  EXPECT_TRUE(std::isfinite(DocxChart::CheckedStep(std::nullopt, -widest, widest)));
  EXPECT_GT(DocxChart::CheckedStep(std::nullopt, -widest, widest), widest / 10);
}

}  // namespace
}  // namespace orv::viewer
