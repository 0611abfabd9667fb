/*
 * Runs Fixed over a table of values and expected texts, covering ties, results that round to zero,
 * carries into a new digit such as 9.96 to "10", and values that are not finite.
 */
#include "viewer/core/word_number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::viewer {
namespace {

TEST(WordNumberTextTest, Fixed) {
  struct Row {
    double value;
    int decimals;
    const char* text;
  } rows[] = {
      {1.25, 1, "1.3"},  // half away from zero on the decimal text, not ties-to-even on the binary value
      {-4.5, 1, "-4.5"},
      {0, 1, "0"},
      {2.0 / 3, 2, "0.67"},
      {1.5, 1, "1.5"},
      {25 / 20.0, 1, "1.3"},
      {-1.25, 1, "-1.3"},
      {0.0005, 3, "0.001"},
      {0.0004, 3, "0"},
      {-0.0004, 3, "0"},  // never "-0"
      {0.05, 1, "0.1"},
      {9.96, 1, "10"},
      {199.999, 2, "200"},
      {100, 1, "100"},
      {1234567.891, 2, "1234567.89"},
      {0.1 + 0.2, 3, "0.3"},
      {1e20, 1, "100000000000000000000"},
      {1e-20, 3, "0"},
      {12.5, 0, "13"},
      {0.5, 3, "0.5"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "0"},
      {std::numeric_limits<double>::infinity(), 1, "0"},
  };
  // Several rows expect the same text, so the streamed value helps to tell which one failed.
  for (const Row& r : rows) EXPECT_EQ(WordNumberText::Fixed(r.value, r.decimals), r.text) << r.value;
}

}  // namespace
}  // namespace orv::viewer
