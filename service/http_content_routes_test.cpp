#include "service/http_content_routes.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(HttpContentRoutes, ParseRangeEdges) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t length;
    std::optional<ByteRange> range;
  };
  const Case cases[] = {
      {std::nullopt, 10, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
      {"bytes", 10, std::nullopt},
      {"bytes:0-1", 10, std::nullopt},
      {"bytes= 2 - 4 ", 10, ByteRange{2, 4}},
      {"bytes=+2-+4", 10, ByteRange{2, 4}},
      {"bytes=-2-4", 10, std::nullopt},
      {"bytes=2-99999999999999999999", 10, std::nullopt},
      {"bytes=-99999999999999999999", 10, std::nullopt},
      {"bytes=9-", 10, ByteRange{9, 9}},
      {"bytes=-1", 10, ByteRange{9, 9}},
      {"bytes=-", 10, std::nullopt},
      {"bytes=0-9223372036854775807", 10, ByteRange{0, 9}},
      {"bytes=0-9223372036854775808", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpContentRoutes::ParseRange(c.header, c.length), c.range) << c.header.value_or("<null>");
  }
}

TEST(HttpContentRoutes, UnescapePath) {
  EXPECT_EQ(HttpContentRoutes::UnescapePath("a+b%20c"), "a+b c");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("%D7%90.png"), "\xD7\x90.png");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("plain"), "plain");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("bad%2"), "bad%2");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("bad%zz"), "bad%zz");
  EXPECT_EQ(HttpContentRoutes::UnescapePath("%FF"), "%FF");  // not UTF-8 once decoded
}

}  // namespace
}  // namespace orv::service
