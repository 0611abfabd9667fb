/*
 * Checks that a UTC time is written with seven fractional digits and a Z and read back to the same
 * instant, and that malformed text yields nullopt.
 */
#include "base/utc_stamp.h"

#include <gtest/gtest.h>

namespace orv::base {
namespace {

using namespace std::chrono;

TEST(UtcStamp, WrittenAndReadInvariantly) {
  // 123456700 ns is 1234567 units of 100 ns, which seven digits hold exactly.
  const auto t = sys_days(year(2026) / 1 / 31) + hours(8) + minutes(5) + seconds(9) + nanoseconds(123456700);
  EXPECT_EQ(FormatUtcStamp(t), "2026-01-31T08:05:09.1234567Z");
  EXPECT_EQ(ParseUtcStamp("2026-01-31T08:05:09.1234567Z"), t);
  EXPECT_EQ(ParseUtcStamp(" 2026-01-31T08:05:09.1234567Z\r\n"), t);
  // 10:05:09 at +02:00 is 08:05:09 UTC.
  EXPECT_EQ(ParseUtcStamp("2026-01-31T10:05:09.1234567+02:00"), t);
  EXPECT_EQ(ParseUtcStamp("2026-01-31T08:05:09Z"), t - nanoseconds(123456700));
  EXPECT_EQ(ParseUtcStamp("2026-01-31T08:05:09.1234567"), t);  // no zone: UTC
  for (const char* bad : {"", "yesterday", "31/01/2026 08:05:09", "2026-02-30T00:00:00Z", "2026-01-31 08:05:09Z",
                          "2026-01-31T08:05:09.Z", "2026-01-31T08:05:09Zjunk", "2026-13-01T00:00:00Z"}) {
    EXPECT_EQ(ParseUtcStamp(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orv::base
