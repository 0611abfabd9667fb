/*
 * Pins down the path reader from whole paths to its scanner functions. Tables of data and expected
 * subpaths cover the commands, stopping points and overflow, while separate tests check curve
 * controls and flattened arcs within a tolerance. The scanner tests also follow the byte position,
 * since consecutive reads depend on where the last one stopped.
 */
#include "viewer/odt/shapes/odt_svg_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace orv::viewer {
namespace {

using Seg = WordShapeSegment;

TEST(OdtSvgPath, CommandsAndSubpaths) {
  struct Case {
    const char* data;
    std::vector<WordShapeSubpath> expected;
  };
  // A path that draws nothing still parses, with an empty list: this holds for a lone move and for
  // an arc back to its own start. In the case with "L1e 0" the second number is missing, so the
  // whole group is dropped. In the last case both numbers are finite and it is their sum, 2e308,
  // that overflows.
  const Case cases[] = {
      {"M 10 10 20 20 30 10", {{{Seg::Line(20, 20), Seg::Line(30, 10)}, 10, 10, false}}},
      {"m 10 10 20 20", {{{Seg::Line(30, 30)}, 10, 10, false}}},
      {"M0,0L10,0L10,10Z L 0 10",
       {{{Seg::Line(10, 0), Seg::Line(10, 10)}, 0, 0, true}, {{Seg::Line(0, 10)}, 0, 0, false}}},
      {"M 5 5", {}},
      {"M 0 0 L 10 10 X 20 20", {{{Seg::Line(10, 10)}, 0, 0, false}}},
      {"M0 0L1e2 0L1e 0", {{{Seg::Line(100, 0)}, 0, 0, false}}},
      {"M0 0 A 10 10 0 0 1 0 0", {}},
      {"M0 0 A 0 10 0 0 1 20 0", {{{Seg::Line(20, 0)}, 0, 0, false}}},
      {"M 1 2 h 3 v 4 H 0 V 0", {{{Seg::Line(4, 2), Seg::Line(4, 6), Seg::Line(0, 6), Seg::Line(0, 0)}, 1, 2, false}}},
      {"M10-5l.5.5", {{{Seg::Line(10.5, -4.5)}, 10, -5, false}}},
      {"M 0 0 C 1 1 2 2 3 3 S 5 5 6 6",
       {{{Seg::Curve(1, 1, 2, 2, 3, 3), Seg::Curve(4, 4, 5, 5, 6, 6)}, 0, 0, false}}},
      {"M 0 0 L 1 1 S 5 5 6 6", {{{Seg::Line(1, 1), Seg::Curve(1, 1, 5, 5, 6, 6)}, 0, 0, false}}},
      // A coordinate beyond the double range ends the path before it.
      {"M 0 0 L 1 1 L 1e400 0 L 2 2", {{{Seg::Line(1, 1)}, 0, 0, false}}},
      {"M 0 0 L 1e308 0 l 1e308 0 L 2 2", {{{Seg::Line(1e308, 0)}, 0, 0, false}}},
  };
  for (const auto& c : cases) {
    auto parsed = OdtSvgPath::Parse(c.data);
    ASSERT_TRUE(parsed) << c.data;
    EXPECT_EQ(*parsed, c.expected) << c.data;
  }
  // Unlike the cases above these have no value at all: blank text, including a multi-byte space,
  // and data that starts with a number.
  for (const char* none : {"", "  \t", "10 10 L 5 5", "\xE2\x80\x83"}) EXPECT_FALSE(OdtSvgPath::Parse(none)) << none;
}

TEST(OdtSvgPath, QuadraticsRaisedAndReflected) {
  auto parsed = OdtSvgPath::Parse("M 0 0 Q 10 10 20 0 T 40 0");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  const auto& s = (*parsed)[0].Segments;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[0].Control1X, 20.0 / 3, 1e-12);
  EXPECT_NEAR(s[0].Control1Y, 20.0 / 3, 1e-12);
  EXPECT_NEAR(s[0].Control2X, 20 - 20.0 / 3, 1e-12);
  // T reflects the control (10, 10) about (20, 0) to (30, -10).
  EXPECT_NEAR(s[1].Control1X, 20 + 2.0 / 3 * 10, 1e-12);
  EXPECT_NEAR(s[1].Control1Y, -20.0 / 3, 1e-12);
  EXPECT_NEAR(s[1].Control2X, 40 - 2.0 / 3 * 10, 1e-12);
  EXPECT_EQ(s[1].X, 40);
}

TEST(OdtSvgPath, ArcsFlattened) {
  // Radius 5 is too small for ends 20 apart and is scaled up to 10, so both inputs give the same
  // half circle about (10, 0).
  for (const char* data : {"M 0 0 A 10 10 0 0 1 20 0", "M 0 0 A 5 5 0 0 1 20 0"}) {
    auto parsed = OdtSvgPath::Parse(data);
    ASSERT_TRUE(parsed && parsed->size() == 1) << data;
    const auto& s = (*parsed)[0].Segments;
    // A half turn in steps of pi / 32 makes 32 pieces.
    ASSERT_EQ(s.size(), 32u) << data;
    for (const auto& seg : s) {
      EXPECT_FALSE(seg.IsCurve);
      EXPECT_NEAR(std::hypot(seg.X - 10, seg.Y), 10, 1e-9) << data;
      // Sweep set: clockwise on the page with y down, through the top half (y < 0).
      EXPECT_LE(seg.Y, 1e-9);
    }
    // Compared exactly, because the end point is copied from the data, not computed.
    EXPECT_EQ(s.back().X, 20);
    EXPECT_EQ(s.back().Y, 0);
  }
}

TEST(OdtSvgPath, ScannerPieces) {
  std::size_t i = 0;
  EXPECT_EQ(OdtSvgPath::Number("0.5.5", i), 0.5);
  // Continues at the second point: "0.5.5" is 0.5 followed by .5.
  EXPECT_EQ(OdtSvgPath::Number("0.5.5", i), 0.5);
  i = 0;
  EXPECT_FALSE(OdtSvgPath::Number(" -.e5", i));
  // The leading space stays consumed although no number follows it.
  EXPECT_EQ(i, 1u);
  for (const char* bad : {"inf", "nan", "1e999", "+", "."}) {
    i = 0;
    EXPECT_FALSE(OdtSvgPath::Number(bad, i)) << bad;
  }
  i = 0;
  EXPECT_EQ(OdtSvgPath::Number("+3E-1x", i), 0.3);
  // The position stops at the "x", after the five characters of the number.
  EXPECT_EQ(i, 5u);
  i = 0;
  EXPECT_EQ(OdtSvgPath::Flag("11", i), true);
  EXPECT_EQ(OdtSvgPath::Flag("11", i), true);
  EXPECT_FALSE(OdtSvgPath::Flag("11", i));
}

TEST(OdtSvgPath, PointsAndViewBox) {
  EXPECT_EQ(OdtSvgPath::Points("0 0 10 0 10"), (std::vector<WordPoint>{{0, 0}, {10, 0}}));
  // A no-break space separates numbers too. The literal is split so that the 3 is not read as part
  // of the hexadecimal escape.
  EXPECT_EQ(OdtSvgPath::Points("1,2\xC2\xA0" "3,4"), (std::vector<WordPoint>{{1, 2}, {3, 4}}));
  EXPECT_FALSE(OdtSvgPath::Points(" 5 "));
  EXPECT_FALSE(OdtSvgPath::Points(""));
  EXPECT_FALSE(OdtSvgPath::ViewBox("0 0 100"));
  // A negative height is passed on as read, and text after the fourth number is ignored.
  EXPECT_EQ(OdtSvgPath::ViewBox("0 -1 100 -5 junk"), (WordRect{0, -1, 100, -5}));
}

}  // namespace
}  // namespace orv::viewer
