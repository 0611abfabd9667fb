/*
 * Checks the connector router against fixed results, from its small helpers up to whole routes.
 * The first two tests pin glue points, rounding and saturation; the next two route loose points
 * and hand-built tracks; the last walks a table of rectangle pairs. Route takes points, while the
 * track helpers work in whole hundredths of a millimetre, so kHundredthMm converts the inputs and
 * Text rounds a finished route back to whole numbers. The expected strings can then be compared
 * exactly, with no tolerance for floating-point error. The tests share no state and can run in any
 * order.
 */
#include "viewer/odt/shapes/odt_connector_route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/errors.h"

namespace orv::viewer {
namespace {

using Route = OdtConnectorRoute;
using LP = Route::LP;
using LR = Route::LR;

// Points in one hundredth of a millimetre, about 0.02835, as an inch is 72 points or 2540
// hundredths. Multiplying by it makes an input in points, and dividing goes back, so 100 *
// kHundredthMm is 1 mm.
constexpr double kHundredthMm = 72.0 / 2540;

// Points of a route in hundredths of a millimetre; "C" before the two control points of a curve.
std::string Text(const std::vector<WordShapeSubpath>& route) {
  // Rounding to the nearest whole hundredth hides the tiny error of the trip through points and
  // back. 60 points are 2116.67 hundredths and would print as 2117.
  auto h = [](double v) { return std::to_string(std::llround(v / kHundredthMm)); };
  // Only the first subpath is printed. On an empty route at(0) throws, which fails the test
  // instead of reading past the end.
  const WordShapeSubpath& s = route.at(0);
  std::string out = h(s.StartX) + " " + h(s.StartY);
  for (const WordShapeSegment& g : s.Segments) {
    // The control points come before the segment's end point, so the text follows the curve in
    // drawing order; a line adds its end point alone.
    if (g.IsCurve) out += " C " + h(g.Control1X) + " " + h(g.Control1Y) + " " + h(g.Control2X) + " " + h(g.Control2Y);
    out += " " + h(g.X) + " " + h(g.Y);
  }
  return out;
}

// Covers the steps from a shape's rectangle to a glue point: the rectangle in whole hundredths,
// the sides by which a point may leave, the standard points by index, and points with a position
// of their own.
TEST(OdtConnectorRoute, GluePointGeometry) {
  // Right and bottom are inclusive, so a size of 1001 from 0 ends at 1000. A negative size steps
  // the other way (10 - 1000 + 1 = -989), and a size of 0 leaves both edges on the same
  // coordinate.
  const LR square = LR::FromPointSize(0, 0, 1001, 1001);
  EXPECT_EQ(square, (LR{0, 0, 1000, 1000}));
  EXPECT_EQ(LR::FromPointSize(10, 10, -1000, 0), (LR{10, 10, -989, 10}));
  // The escape is the nearest side, or several when they tie. The centre of the square is 500 from
  // each side, which gives all four; a corner is 0 away from two sides and gets both bits.
  EXPECT_EQ(Route::CalcEscAngle(square, {500, 500}), OdtGlueEscape::All);
  EXPECT_EQ(static_cast<int>(Route::CalcEscAngle(square, {0, 0})), 5);  // Left | Top
  EXPECT_EQ(Route::CalcEscAngle(square, {500, 0}), OdtGlueEscape::Top);
  EXPECT_EQ(Route::CalcEscAngle(square, {1000, 400}), OdtGlueEscape::Right);
  // The point need not lie on an edge: it is 10 away from the bottom and at least 500 from the
  // other sides.
  EXPECT_EQ(Route::CalcEscAngle(square, {500, 990}), OdtGlueEscape::Bottom);
  // Top and bottom are both 50 away, while left is 300 and right is 700, so the tie gives both
  // vertical directions at once.
  EXPECT_EQ(Route::CalcEscAngle(LR{0, 0, 1000, 100}, {300, 50}), OdtGlueEscape::Vertical);
  // Index 0 is the middle of the top side and 1 the middle of the right side; the table further
  // down uses 2 for the bottom.
  EXPECT_EQ(Route::VertexGluePointHmm(square, 1), (LP{1000, 500}));
  EXPECT_EQ(Route::VertexGluePointHmm(LR{10, 20, 30, 40}, 4), (LP{10, 20}));  // (0, 0) clamped into the rectangle

  // 100 by 50 hundredths become the inclusive rectangle 0..99 by 0..49. Whole-number halves put
  // its centre at (49, 24), which is why the checks below expect 49 and 24 and not 50 and 25.
  const OdtSnapRect box{0, 0, 100 * kHundredthMm, 50 * kHundredthMm};
  const OdtConnectorGluePoint top = Route::VertexGluePoint(box, 0);
  EXPECT_DOUBLE_EQ(top.X, 49 * kHundredthMm);
  EXPECT_EQ(top.Y, 0);
  EXPECT_EQ(top.Escape, OdtGlueEscape::Top);
  // Own glue points: from the centre in 1/10000 of the extent without an align, else from the named edge.
  const OdtConnectorGluePoint centre = Route::UserGluePoint(box, 0, 0, std::nullopt, OdtGlueEscape::Left);
  EXPECT_DOUBLE_EQ(centre.X, 49 * kHundredthMm);
  EXPECT_DOUBLE_EQ(centre.Y, 24 * kHundredthMm);
  EXPECT_EQ(centre.Escape, OdtGlueEscape::Left);
  EXPECT_EQ(Route::UserGluePoint(box, -10000, 0, "middle", OdtGlueEscape::Smart).X, 0);  // clamped to the left edge
  // With an align the offsets are hundredths of a millimetre from that corner, not shares of the
  // extent: 99 - 10 = 89. Taken as a share, -10 of 10000 would move the point by less than one
  // unit.
  const OdtConnectorGluePoint corner = Route::UserGluePoint(box, -10, 5, "bottom-right", OdtGlueEscape::Smart);
  EXPECT_DOUBLE_EQ(corner.X, 89 * kHundredthMm);
  EXPECT_DOUBLE_EQ(corner.Y, 49 * kHundredthMm);  // 49 + 5, clamped into the rectangle
  // Numbers beyond any page are pulled in, never overflowed.
  const OdtConnectorGluePoint far = Route::UserGluePoint({-1e300, 0, 1e300, 1e300}, INT64_MAX, INT64_MIN,
                                                          std::nullopt, OdtGlueEscape::Smart);
  EXPECT_TRUE(std::isfinite(far.X) && std::isfinite(far.Y));

  EXPECT_EQ(Route::ToHundredthMm(72), 2540);
  EXPECT_EQ(Route::ToHundredthMm(-0.5 * kHundredthMm), -1);  // half away from zero
  // Converting a double that is out of range, or NaN, to an integer is undefined in C++, so the
  // helper has to settle these cases itself: a huge value stops at the int64 limit and NaN becomes
  // 0.
  EXPECT_EQ(Route::ToHundredthMm(1e300), INT64_MAX);
  EXPECT_EQ(Route::ToHundredthMm(NAN), 0);
}

// The first two numbers are multiplied and divided by the third, with halves rounded away from
// zero. 3 * 1 / 2 = 1.5 gives 2, and -1.5 gives -2 whichever operand carries the sign.
TEST(OdtConnectorRoute, BigMulDiv) {
  EXPECT_EQ(Route::BigMulDiv(3, 1, 2), 2);
  EXPECT_EQ(Route::BigMulDiv(-3, 1, 2), -2);
  EXPECT_EQ(Route::BigMulDiv(3, 1, -2), -2);
  // A divisor of 0 yields the largest 32-bit value, although the arguments are 64-bit, so callers
  // get a number and no trap.
  EXPECT_EQ(Route::BigMulDiv(5, 7, 0), 2147483647);
  // INT64_MAX / 2 * 6 does not fit into 64 bits. The product has to be held in something wider
  // until the division by 3 brings it back to 2^63 - 2.
  EXPECT_EQ(Route::BigMulDiv(INT64_MAX / 2, 6, 3), INT64_MAX / 2 * 2);  // the product is exact
}

// With null for both shapes the ends are bare points, so the track depends on the two points, the
// kind and the skews alone.
TEST(OdtConnectorRoute, UnattachedEnds) {
  const WordPoint a{0, 0}, level{100 * kHundredthMm, 0}, b{3528 * kHundredthMm, 1764 * kHundredthMm};
  // Level points: a straight track of two points.
  EXPECT_EQ(Text(Route::Route(std::nullopt, a, level, {}, nullptr, nullptr)), "0 0 100 0");
  // Otherwise the cheapest right-angled track: a Z, which pays nothing for its points (an L would).
  EXPECT_EQ(Text(Route::Route("standard", a, b, {}, nullptr, nullptr)), "0 0 1764 0 1764 1764 3528 1764");
  // An unknown kind falls back to "standard". The upright piece stands halfway between the ends,
  // at 3528 / 2 = 1764.
  EXPECT_EQ(Text(Route::Route("anything", a, b, {}, nullptr, nullptr)), "0 0 1764 0 1764 1764 3528 1764");
  EXPECT_EQ(Text(Route::Route("line", a, b, {}, nullptr, nullptr)), "0 0 3528 1764");
  // Four points as a curve: one cubic, its controls pushed out along the first and last pieces.
  EXPECT_EQ(Text(Route::Route("curve", a, b, {}, nullptr, nullptr)), "0 0 C 2646 0 882 1764 3528 1764");
  // A three-point track as a curve: one cubic, its controls two thirds of the way to the corner.
  Route::EdgeInfo info;
  std::uint64_t quality = 0;
  // A rectangle without extent that lies on the end point itself serves as an end with no shape to
  // route around.
  const LR ps{0, 0, 0, 0}, pe{3528, 1764, 3528, 1764};
  // The start leaves to the right at angle 0 and the end leaves upwards at 9000, in hundredths of
  // a degree. The two lines meet at (3528, 0), the single corner of this track.
  const Route::Track corner = Route::CalcEdgeTrack(3, {0, 0}, 0, ps, ps, {3528, 1764}, 9000, pe, pe, quality, info);
  // The corner gives way to two controls, so three points become four. 2352 is two thirds of 3528,
  // and 588 is what remains of 1764 after two thirds of the way up to the corner.
  EXPECT_EQ(corner.Points, (std::vector<LP>{{0, 0}, {2352, 0}, {3528, 588}, {3528, 1764}}));
  // Flag 2 marks a control point, 0 a point that the track passes through.
  EXPECT_EQ(corner.Flags, (std::vector<std::uint8_t>{0, 2, 2, 0}));
  // 5292 is the length, 3528 + 1764. The rest charges each of the three points the track had
  // before it became a curve.
  EXPECT_EQ(quality, 5292u + 3 * 16777216u);
  // The line kind costs the Manhattan distance.
  Route::CalcEdgeTrack(2, {0, 0}, 0, ps, ps, {3528, 1764}, 9000, pe, pe, quality, info);
  // No point is charged here, and the cost of the call before is overwritten, not added to.
  EXPECT_EQ(quality, 5292u);
  // Lines: four points; a first skew of 1 mm moves the second point 1 mm along the start's escape.
  EXPECT_EQ(Text(Route::Route("lines", a, b, {}, nullptr, nullptr)), "0 0 0 0 3528 1764 3528 1764");
  EXPECT_EQ(Text(Route::Route("lines", a, b, {100 * kHundredthMm}, nullptr, nullptr)), "0 0 100 0 3528 1764 3528 1764");
  // Points beyond any page are pulled in; the track stays finite.
  const auto far = Route::Route("standard", {-1e300, 0}, {1e300, 5}, {1e300}, nullptr, nullptr);
  for (const auto& s : far[0].Segments) EXPECT_TRUE(std::isfinite(s.X) && std::isfinite(s.Y));
}

// Follows EdgeInfo, the record that routing fills in and through which a single line of a track
// can be shifted, and the calls that are given nothing to work on.
TEST(OdtConnectorRoute, EdgeInfoAndEmptyInputs) {
  Route::EdgeInfo info;
  // A fresh record holds 65535, the value that stands for no middle line.
  EXPECT_EQ(info.MiddleLine, 65535);
  // Two points with one level piece between them. Flags needs one entry for each point.
  Route::Track track{{{0, 0}, {1000, 0}}, {0, 0}};
  Route::Connection c1, c2;
  Route::CalcEdgeTrack(0, track, c1, c2, info);
  EXPECT_EQ(info.MiddleLine, 65535);  // an 'I' track has none
  EXPECT_EQ(info.StartLines, 1);
  // A track needs a first point and a route a first subpath. Both calls report an empty input with
  // the same exception type.
  EXPECT_THROW(Route::CalcEdgeTrack(0, Route::Track{}, c1, c2, info), base::IndexOutOfRangeError);
  EXPECT_THROW(Route::EndOf({}, true), base::IndexOutOfRangeError);
  const std::vector<WordShapeSubpath> lone{{{}, 3, 4, false}};
  // Without segments there is no later point, so the start (3, 4) also serves as the end.
  EXPECT_EQ(Route::EndOf(lone, false), (WordPoint{3, 4}));

  // Horizontal start: start line 2 (points 1 to 2) is vertical and moves in X.
  info.StartAngle = 0;
  // At angle 0 the first piece runs level, which makes the piece from point 1 to point 2 upright.
  // The 0 picks that line, and 6 is the number of points in the track.
  EXPECT_FALSE(info.IsHorizontalLine(0, 6));
  // The false is no sign of failure: the offset of 70 is stored, as the next check shows.
  EXPECT_FALSE(info.SetLineOffset(0, 6, 70));
  EXPECT_EQ(info.OffsetPoint(0), (LP{70, 0}));
  Route::Track six{{{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {30, 20}}, std::vector<std::uint8_t>(6, 0)};
  // Both ends of the upright piece move by the same 70 (10 + 70 = 80), so it stays upright and its
  // level neighbours only change their length.
  Route::ApplyOffset(info, six, 0, true);
  EXPECT_EQ(six.Points[1], (LP{80, 0}));
  EXPECT_EQ(six.Points[2], (LP{80, 10}));
  // With false as the last argument the point stays at 80; the offset is not added a second time.
  Route::ApplyOffset(info, six, 0, false);
  EXPECT_EQ(six.Points[1], (LP{80, 0}));
}

// Two rectangles 60 × 40 points, the second at each of 16 offsets from the first: every connector kind with the
// best of four glue points (mode 0), a fixed standard glue point to a custom one that escapes upwards (1), and the
// best glue points with three skews (2). Hundredths of a millimetre.
TEST(OdtConnectorRoute, RoutesBetweenRectangles) {
  // The offsets dx and dy are in points, but expected is in hundredths of a millimetre. Mode 0 has
  // rows for all four kinds, modes 1 and 2 only for "standard" and "curve".
  struct Case {
    const char* kind;
    int mode;
    double dx, dy;
    const char* expected;
  };
  // The first rectangle spans 0..2116 by 0..1410, with its centre at (1058, 705). An offset of
  // -150 points is -5292, so in the first row the second rectangle's right edge is at -5292 + 2116
  // = -3176 and its middle height at -5292 + 705 = -4587, where the route ends. A track that must
  // pass around a shape keeps 500 away from it, as in 2116 + 500 = 2616.
  const Case cases[] = {
      {"standard", 0, -150, -150, "0 705 -1587 705 -1587 -4587 -3176 -4587"},
      {"standard", 0, -40, -150, "1058 0 1058 -1940 -353 -1940 -353 -3882"},
      {"standard", 0, 40, -150, "1058 0 1058 -1940 2469 -1940 2469 -3882"},
      {"standard", 0, 150, -150, "2116 705 3704 705 3704 -4587 5292 -4587"},
      {"standard", 0, -150, -40, "0 705 -1587 705 -1587 -706 -3176 -706"},
      {"standard", 0, -40, -40, "2116 705 2616 705 2616 -706 705 -706"},
      {"standard", 0, 40, -40, "2116 705 4027 705 4027 -706 3527 -706"},
      {"standard", 0, 150, -40, "2116 705 3704 705 3704 -706 5292 -706"},
      {"standard", 0, -150, 40, "0 705 -1587 705 -1587 2116 -3176 2116"},
      {"standard", 0, -40, 40, "2116 705 2616 705 2616 2116 705 2116"},
      {"standard", 0, 40, 40, "2116 705 4027 705 4027 2116 3527 2116"},
      {"standard", 0, 150, 40, "2116 705 3704 705 3704 2116 5292 2116"},
      {"standard", 0, -150, 150, "0 705 -1587 705 -1587 5997 -3176 5997"},
      {"standard", 0, -40, 150, "1058 1410 1058 3351 -353 3351 -353 5292"},
      {"standard", 0, 40, 150, "1058 1410 1058 3351 2469 3351 2469 5292"},
      {"standard", 0, 150, 150, "2116 705 3704 705 3704 5997 5292 5997"},
      {"lines", 0, -150, -150, "0 705 -500 705 -2676 -4587 -3176 -4587"},
      {"lines", 0, -40, -150, "1058 0 1058 -500 1205 -4587 705 -4587"},
      {"lines", 0, 40, -150, "1058 0 1058 -500 911 -4587 1411 -4587"},
      {"lines", 0, 150, -150, "2116 705 2616 705 4792 -4587 5292 -4587"},
      {"lines", 0, -150, -40, "0 705 -500 705 -2676 -706 -3176 -706"},
      {"lines", 0, -40, -40, "1058 0 1058 -500 1205 -706 705 -706"},
      {"lines", 0, 40, -40, "1058 0 1058 -500 911 -706 1411 -706"},
      {"lines", 0, 150, -40, "2116 705 2616 705 4792 -706 5292 -706"},
      {"lines", 0, -150, 40, "0 705 -500 705 -2676 2116 -3176 2116"},
      {"lines", 0, -40, 40, "1058 1410 1058 1910 1205 2116 705 2116"},
      {"lines", 0, 40, 40, "2116 705 2616 705 2469 911 2469 1411"},
      {"lines", 0, 150, 40, "2116 705 2616 705 4792 2116 5292 2116"},
      {"lines", 0, -150, 150, "0 705 -500 705 -2676 5997 -3176 5997"},
      {"lines", 0, -40, 150, "1058 1410 1058 1910 1205 5997 705 5997"},
      {"lines", 0, 40, 150, "2116 705 2616 705 2469 4792 2469 5292"},
      {"lines", 0, 150, 150, "2116 705 2616 705 4792 5997 5292 5997"},
      {"line", 0, -150, -150, "0 705 -3176 -4587"},
      {"line", 0, -40, -150, "1058 0 705 -4587"},
      {"line", 0, 40, -150, "1058 0 1411 -4587"},
      {"line", 0, 150, -150, "2116 705 5292 -4587"},
      {"line", 0, -150, -40, "0 705 -3176 -706"},
      {"line", 0, -40, -40, "1058 0 705 -706"},
      {"line", 0, 40, -40, "1058 0 1411 -706"},
      {"line", 0, 150, -40, "2116 705 5292 -706"},
      {"line", 0, -150, 40, "0 705 -3176 2116"},
      {"line", 0, -40, 40, "1058 1410 705 2116"},
      {"line", 0, 40, 40, "2116 705 2469 1411"},
      {"line", 0, 150, 40, "2116 705 5292 2116"},
      {"line", 0, -150, 150, "0 705 -3176 5997"},
      {"line", 0, -40, 150, "1058 1410 705 5997"},
      {"line", 0, 40, 150, "2116 705 2469 5292"},
      {"line", 0, 150, 150, "2116 705 5292 5997"},
      {"curve", 0, -150, -150, "0 705 C -2380 705 -793 -4587 -3176 -4587"},
      {"curve", 0, -40, -150, "1058 0 C 1058 -2910 -353 -969 -353 -3882"},
      {"curve", 0, 40, -150, "1058 0 C 1058 -2910 2469 -969 2469 -3882"},
      {"curve", 0, 150, -150, "2116 705 C 4498 705 2910 -4587 5292 -4587"},
      {"curve", 0, -150, -40, "0 705 C -2380 705 -793 -706 -3176 -706"},
      {"curve", 0, -40, -40, "2116 705 C 2866 705 3571 -706 705 -706"},
      {"curve", 0, 40, -40, "2116 705 C 4982 705 4277 -706 3527 -706"},
      {"curve", 0, 150, -40, "2116 705 C 4498 705 2910 -706 5292 -706"},
      {"curve", 0, -150, 40, "0 705 C -2380 705 -793 2116 -3176 2116"},
      {"curve", 0, -40, 40, "2116 705 C 2866 705 3571 2116 705 2116"},
      {"curve", 0, 40, 40, "2116 705 C 4982 705 4277 2116 3527 2116"},
      {"curve", 0, 150, 40, "2116 705 C 4498 705 2910 2116 5292 2116"},
      {"curve", 0, -150, 150, "0 705 C -2380 705 -793 5997 -3176 5997"},
      {"curve", 0, -40, 150, "1058 1410 C 1058 4321 -353 2381 -353 5292"},
      {"curve", 0, 40, 150, "1058 1410 C 1058 4321 2469 2381 2469 5292"},
      {"curve", 0, 150, 150, "2116 705 C 4498 705 2910 5997 5292 5997"},
      {"standard", 1, -150, -150, "1058 1410 1058 1910 -1587 1910 -1587 -5792 -4763 -5792 -4763 -5292"},
      {"standard", 1, -40, -150, "1058 1410 1058 1910 2616 1910 2616 -5792 -882 -5792 -882 -5292"},
      {"standard", 1, 40, -150, "1058 1410 1058 1910 4027 1910 4027 -5792 1940 -5792 1940 -5292"},
      {"standard", 1, 150, -150, "1058 1410 1058 1910 3704 1910 3704 -5792 5821 -5792 5821 -5292"},
      {"standard", 1, -150, -40, "1058 1410 1058 1910 -1587 1910 -1587 -1911 -4763 -1911 -4763 -1411"},
      {"standard", 1, -40, -40, "1058 1410 1058 1910 2616 1910 2616 -1911 -882 -1911 -882 -1411"},
      {"standard", 1, 40, -40, "1058 1410 1058 1910 4027 1910 4027 -1911 1940 -1911 1940 -1411"},
      {"standard", 1, 150, -40, "1058 1410 1058 1910 3704 1910 3704 -1911 5821 -1911 5821 -1411"},
      {"standard", 1, -150, 40, "1058 1410 1058 1910 -1587 1910 -1587 911 -4763 911 -4763 1411"},
      {"standard", 1, -40, 40, "1058 1410 1058 1411 -882 1411 -882 1411"},
      {"standard", 1, 40, 40, "1058 1410 1058 1411 1940 1411 1940 1411"},
      {"standard", 1, 150, 40, "1058 1410 1058 1910 3704 1910 3704 911 5821 911 5821 1411"},
      {"standard", 1, -150, 150, "1058 1410 1058 3351 -4763 3351 -4763 5292"},
      {"standard", 1, -40, 150, "1058 1410 1058 3351 -882 3351 -882 5292"},
      {"standard", 1, 40, 150, "1058 1410 1058 3351 1940 3351 1940 5292"},
      {"standard", 1, 150, 150, "1058 1410 1058 3351 5821 3351 5821 5292"},
      {"curve", 1, -150, -150, "1058 1410 C 1058 2160 -1587 1910 -1587 -1941 C -1587 -5792 -4763 -6042 -4763 -5292"},
      {"curve", 1, -40, -150, "1058 1410 C 1058 2160 2616 1910 2616 -1941 C 2616 -5792 -882 -6042 -882 -5292"},
      {"curve", 1, 40, -150, "1058 1410 C 1058 2160 4027 1910 4027 -1941 C 4027 -5792 1940 -6042 1940 -5292"},
      {"curve", 1, 150, -150, "1058 1410 C 1058 2160 3704 1910 3704 -1941 C 3704 -5792 5821 -6042 5821 -5292"},
      {"curve", 1, -150, -40, "1058 1410 C 1058 2160 -1587 1910 -1587 0 C -1587 -1911 -4763 -2161 -4763 -1411"},
      {"curve", 1, -40, -40, "1058 1410 C 1058 2160 2616 1910 2616 0 C 2616 -1911 -882 -2161 -882 -1411"},
      {"curve", 1, 40, -40, "1058 1410 C 1058 2160 4027 1910 4027 0 C 4027 -1911 1940 -2161 1940 -1411"},
      {"curve", 1, 150, -40, "1058 1410 C 1058 2160 3704 1910 3704 0 C 3704 -1911 5821 -2161 5821 -1411"},
      {"curve", 1, -150, 40, "1058 1410 C 1058 2160 -1587 1910 -1587 1411 C -1587 911 -4763 661 -4763 1411"},
      {"curve", 1, -40, 40, "1058 1410 C 1058 1411 -882 1411 -882 1411"},
      {"curve", 1, 40, 40, "1058 1410 C 1058 1411 1940 1411 1940 1411"},
      {"curve", 1, 150, 40, "1058 1410 C 1058 2160 3704 1910 3704 1411 C 3704 911 5821 661 5821 1411"},
      {"curve", 1, -150, 150, "1058 1410 C 1058 4321 -4763 2381 -4763 5292"},
      {"curve", 1, -40, 150, "1058 1410 C 1058 4321 -882 2381 -882 5292"},
      {"curve", 1, 40, 150, "1058 1410 C 1058 4321 1940 2381 1940 5292"},
      {"curve", 1, 150, 150, "1058 1410 C 1058 4321 5821 2381 5821 5292"},
      {"standard", 2, -150, -150, "0 705 -1234 705 -1234 -4587 -3176 -4587"},
      {"standard", 2, -40, -150, "1058 0 1058 -1587 -353 -1587 -353 -3882"},
      {"standard", 2, 40, -150, "1058 0 1058 -1587 2469 -1587 2469 -3882"},
      {"standard", 2, 150, -150, "2116 705 4057 705 4057 -4587 5292 -4587"},
      {"standard", 2, -150, -40, "0 705 -1234 705 -1234 -706 -3176 -706"},
      {"standard", 2, -40, -40, "2116 705 2969 705 2969 -706 705 -706"},
      {"standard", 2, 40, -40, "2116 705 4380 705 4380 -706 3527 -706"},
      {"standard", 2, 150, -40, "2116 705 4057 705 4057 -706 5292 -706"},
      {"standard", 2, -150, 40, "0 705 -1234 705 -1234 2116 -3176 2116"},
      {"standard", 2, -40, 40, "2116 705 2969 705 2969 2116 705 2116"},
      {"standard", 2, 40, 40, "2116 705 4380 705 4380 2116 3527 2116"},
      {"standard", 2, 150, 40, "2116 705 4057 705 4057 2116 5292 2116"},
      {"standard", 2, -150, 150, "0 705 -1234 705 -1234 5997 -3176 5997"},
      {"standard", 2, -40, 150, "1058 1410 1058 3704 -353 3704 -353 5292"},
      {"standard", 2, 40, 150, "1058 1410 1058 3704 2469 3704 2469 5292"},
      {"standard", 2, 150, 150, "2116 705 4057 705 4057 5997 5292 5997"},
      {"curve", 2, -150, -150, "0 705 C -1851 705 -263 -4587 -3176 -4587"},
      {"curve", 2, -40, -150, "1058 0 C 1058 -2380 -353 -440 -353 -3882"},
      {"curve", 2, 40, -150, "1058 0 C 1058 -2380 2469 -440 2469 -3882"},
      {"curve", 2, 150, -150, "2116 705 C 5027 705 3440 -4587 5292 -4587"},
      {"curve", 2, -150, -40, "0 705 C -1851 705 -263 -706 -3176 -706"},
      {"curve", 2, -40, -40, "2116 705 C 3395 705 4101 -706 705 -706"},
      {"curve", 2, 40, -40, "2116 705 C 5512 705 4806 -706 3527 -706"},
      {"curve", 2, 150, -40, "2116 705 C 5027 705 3440 -706 5292 -706"},
      {"curve", 2, -150, 40, "0 705 C -1851 705 -263 2116 -3176 2116"},
      {"curve", 2, -40, 40, "2116 705 C 3395 705 4101 2116 705 2116"},
      {"curve", 2, 40, 40, "2116 705 C 5512 705 4806 2116 3527 2116"},
      {"curve", 2, 150, 40, "2116 705 C 5027 705 3440 2116 5292 2116"},
      {"curve", 2, -150, 150, "0 705 C -1851 705 -263 5997 -3176 5997"},
      {"curve", 2, -40, 150, "1058 1410 C 1058 4851 -353 2910 -353 5292"},
      {"curve", 2, 40, 150, "1058 1410 C 1058 4851 2469 2910 2469 5292"},
      {"curve", 2, 150, 150, "2116 705 C 5027 705 3440 5997 5292 5997"},
  };
  const OdtSnapRect a{0, 0, 60, 40};
  for (const Case& c : cases) {
    // A glue index of -1 names no glue point and leaves the choice to the router.
    OdtConnectorEnd start{a, -1, std::nullopt, std::nullopt};
    OdtConnectorEnd end{{c.dx, c.dy, 60, 40}, -1, std::nullopt, std::nullopt};
    std::vector<double> skews;
    if (c.mode == 1) {
      // Index 2 fixes the start at the bottom middle, (1058, 1410). Index 4 lies past the standard
      // points, so the end brings its own position: 15 points are 529, and -5292 + 529 = -4763 is
      // the X of the last point in the first mode 1 row.
      start.GlueIndex = 2;
      end.GlueIndex = 4;
      end.CustomGlue = OdtConnectorGluePoint{c.dx + 15, c.dy, OdtGlueEscape::Top};
    }
    // The first skew shifts the middle line: 10 points are 353, which turns -1587 in the first
    // mode 0 row into -1234. These tracks have one such line, so the other two skews leave no
    // trace in the expected rows.
    if (c.mode == 2) skews = {10, 5, -5};
    // Both ends have a shape, so their glue points set the ends of the route and the two (0, 0)
    // points do not show in it.
    EXPECT_EQ(Text(Route::Route(c.kind, {0, 0}, {0, 0}, skews, &start, &end)), c.expected)
        << c.kind << " mode " << c.mode << " at " << c.dx << ", " << c.dy;
  }
}

}  // namespace
}  // namespace orv::viewer
