/*
 * Checks the decimal type mainly through its text, so that an expected string fixes the scale as
 * well as the value: 1.50 and 1.5 would be equal numbers but different results here. The cases
 * gather around the edges: the largest mantissa 2^96 - 1, the 28th decimal, ties between even and
 * odd digits, and signs on zero. D builds the operands and Text turns an optional result into
 * something comparable.
 */
#include "viewer/fields/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace orv::viewer {
namespace {

// A text that does not parse records a failure and continues as zero, so the test goes on without
// reading an empty optional.
Decimal D(std::string_view text) {
  const std::optional<Decimal> d = Decimal::Parse(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(Decimal());
}

// Every empty result prints as "overflow", whatever the reason for it.
std::string Text(const std::optional<Decimal>& d) { return d ? d->ToString() : "overflow"; }

TEST(DecimalTest, ParseAndWriteRoundTrip) {
  for (std::string_view text : {"0", "1", "-1", "1.50", "0.000", "123456789.123456789", "-0.0000000000000000000000000001",
                                "79228162514264337593543950335", "-79228162514264337593543950335",
                                "7.9228162514264337593543950335", "0.1234567890123456789012345678"}) {
    EXPECT_EQ(D(text).ToString(), text);
  }
  EXPECT_EQ(D(".5").ToString(), "0.5");
  EXPECT_EQ(D("5.").ToString(), "5");
  EXPECT_EQ(D("007").ToString(), "7");
  // The sign of a zero is dropped when the text is parsed.
  EXPECT_EQ(D("-0").ToString(), "0");
}

TEST(DecimalTest, ParseRoundsDigitsBeyondTheTypeToEvenAndRefusesWhatIsOutOfRange) {
  EXPECT_EQ(D("0.12345678901234567890123456785").ToString(), "0.1234567890123456789012345678");  // tie, even
  // The digit before the dropped 5 is an odd 7, so this tie goes up to the same result as the even
  // case above.
  EXPECT_EQ(D("0.12345678901234567890123456775").ToString(), "0.1234567890123456789012345678");
  // The 1 after the zeros lifts the dropped part above half, so even the 8 goes up.
  EXPECT_EQ(D("0.123456789012345678901234567850001").ToString(), "0.1234567890123456789012345679");
  // The last 1 lies beyond the 64 kept digits and reaches the rounding only as the sticky mark,
  // too small to change the result.
  EXPECT_EQ(D("1." + std::string(200, '0') + "1").ToString(), "1.0000000000000000000000000000");
  EXPECT_EQ(D("0." + std::string(100, '0') + "9").ToString(), "0.0000000000000000000000000000");
  EXPECT_FALSE(Decimal::Parse("79228162514264337593543950336"));
  // Dropping the 5 leaves an odd mantissa of 2^96 - 1, and the tie raises it to 2^96 with no
  // decimal left to give up.
  EXPECT_FALSE(Decimal::Parse("79228162514264337593543950335.5"));  // rounds up past the range
  EXPECT_FALSE(Decimal::Parse(std::string(40, '9')));
  for (std::string_view bad : {"", ".", "-", "1.2.3", "1,000", "1e5", " 1", "\xd9\xa3", "+-1"}) {
    EXPECT_FALSE(Decimal::Parse(bad)) << bad;
  }
  EXPECT_EQ(Text(Decimal::Parse(" -1,234.5 ", {.Thousands = true, .WhiteSpace = true})), "-1234.5");
  EXPECT_EQ(Text(Decimal::Parse("12-", {.TrailingSign = true})), "-12");
}

TEST(DecimalTest, ArithmeticKeepsScalesAndRoundsLongResultsToEven) {
  EXPECT_EQ(Text(Decimal::Add(D("1234.50"), D("1"))), "1235.50");
  EXPECT_EQ(Text(Decimal::Add(D("0.1"), D("0.2"))), "0.3");
  EXPECT_EQ(Text(Decimal::Subtract(D("1"), D("1.25"))), "-0.25");
  EXPECT_EQ(Text(Decimal::Multiply(D("1.5"), D("-2.25"))), "-3.375");
  EXPECT_EQ(Text(Decimal::Divide(D("1"), D("3"))), "0.3333333333333333333333333333");
  EXPECT_EQ(Text(Decimal::Divide(D("2"), D("3"))), "0.6666666666666666666666666667");
  EXPECT_EQ(Text(Decimal::Divide(D("10"), D("3"))), "3.3333333333333333333333333333");
  EXPECT_EQ(Text(Decimal::Divide(D("10"), D("4"))), "2.5");
  // The exact quotient keeps the difference of the scales, 2 - 0, and no zeros are removed.
  EXPECT_EQ(Text(Decimal::Divide(D("1.00"), D("1"))), "1.00");
  EXPECT_EQ(Text(Decimal::Divide(D("1"), D("0.001"))), "1000");
  EXPECT_EQ(Text(Decimal::Remainder(D("-7"), D("3"))), "-1");
  EXPECT_EQ(Text(Decimal::Remainder(D("7.5"), D("2"))), "1.5");
  // Aligned to scale 28 this is 10^28 mod 3, which is 1. The dividend no longer fits in 96 bits at
  // that scale.
  EXPECT_EQ(Text(Decimal::Remainder(D("1"), D("0.0000000000000000000000000003"))), "0.0000000000000000000000000001");
  // A product of 28-decimal numbers keeps 28 decimals, ties to even.
  EXPECT_EQ(Text(Decimal::Multiply(D("0.0000000000000000000000000015"), D("0.1"))),
            "0.0000000000000000000000000002");
  // 25 at scale 29 drops a 5 behind an even 2 and stays, whereas the 15 above drops it behind an
  // odd 1 and goes up.
  EXPECT_EQ(Text(Decimal::Multiply(D("0.0000000000000000000000000025"), D("0.1"))),
            "0.0000000000000000000000000002");
}

TEST(DecimalTest, ResultsBeyondTheRangeAreNoneNeverWrapped) {
  const Decimal max = D("79228162514264337593543950335");
  EXPECT_FALSE(Decimal::Add(max, D("1")));
  EXPECT_FALSE(Decimal::Subtract(max.Negate(), D("1")));
  EXPECT_FALSE(Decimal::Multiply(max, D("2")));
  // The scale starts at -1, and the one digit it demands already passes the limit.
  EXPECT_FALSE(Decimal::Divide(max, D("0.1")));
  EXPECT_FALSE(Decimal::Divide(D("1"), D("0")));
  EXPECT_FALSE(Decimal::Remainder(D("1"), D("0")));
  // The sum needs 30 digits at scale 1; dropping the 4 brings it back to the maximum.
  EXPECT_EQ(Text(Decimal::Add(max, D("0.4"))), "79228162514264337593543950335");
  EXPECT_EQ(Text(Decimal::Multiply(max, D("0.5"))), "39614081257132168796771975168");  // .5 to even
}

TEST(DecimalTest, RoundingTruncationAndConversions) {
  struct Row {
    std::string_view value;
    int decimals;
    std::string rounded;
  } rows[] = {{"2.5", 0, "3"}, {"-2.5", 0, "-3"}, {"1.005", 2, "1.01"}, {"1.004", 2, "1.00"},
              {"1234", 2, "1234"}, {"0.5", 0, "1"}, {"-0.4", 0, "0"}, {"9.99", 1, "10.0"}};
  for (const Row& r : rows) EXPECT_EQ(D(r.value).RoundAwayFromZero(r.decimals).ToString(), r.rounded) << r.value;
  EXPECT_EQ(D("-1.5").Truncate().ToString(), "-1");
  // Truncation leaves a zero mantissa, so the negative sign must go with it.
  EXPECT_EQ(D("-0.5").Truncate().Sign(), 0);
  EXPECT_EQ(D("-0").Sign(), 0);
  EXPECT_EQ(D("79228162514264337593543950335").ClampToInt64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(D("-79228162514264337593543950335").ClampToInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Decimal::FromInt64(std::numeric_limits<std::int64_t>::min()).ToString(), "-9223372036854775808");
  EXPECT_EQ(Text(Decimal::FromDouble(64)), "64");
  EXPECT_EQ(Text(Decimal::FromDouble(0.1)), "0.1");
  EXPECT_EQ(Text(Decimal::FromDouble(1.0 / 3)), "0.333333333333333");
  // The 15 digits have scale 14 - 20 = -6, so the mantissa is multiplied by 10^6 and the scale
  // becomes 0.
  EXPECT_EQ(Text(Decimal::FromDouble(-1.5e20)), "-150000000000000000000");
  // All digits are dropped on the way to scale 28, and the zeros are then stripped, so the text
  // has no decimals.
  EXPECT_EQ(Text(Decimal::FromDouble(1e-40)), "0");
  // 10^29 is above the largest value, about 7.9 * 10^28.
  EXPECT_FALSE(Decimal::FromDouble(1e29));
  EXPECT_FALSE(Decimal::FromDouble(std::numeric_limits<double>::infinity()));
  EXPECT_DOUBLE_EQ(D("-12.25").ToDouble(), -12.25);
  EXPECT_EQ(Decimal::Compare(D("1.0"), D("1")), 0);
  EXPECT_LT(Decimal::Compare(D("-2"), D("-1.5")), 0);
  EXPECT_GT(Decimal::Compare(D("0.0000000000000000000000000001"), D("0")), 0);
}

}  // namespace
}  // namespace orv::viewer
