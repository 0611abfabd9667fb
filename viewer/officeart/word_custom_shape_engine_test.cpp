/*
 * Checks the shape engine from outside: first the static curve helpers, by point counts and end
 * points, then whole shapes, by setting fields on an engine and reading what Build() returns.
 * Shape tests that use Square() have a logical size equal to the view box, so an expected
 * coordinate is the input times kPt. Points sit in one flat x, y list that the path commands use
 * up in order, so the count of one command decides where the next one starts.
 */
#include "viewer/officeart/word_custom_shape_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "viewer/officeart/word_custom_shape_formula.h"

namespace orv::viewer {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kPt = 72.0 / 2540.0;  // points per 1/100 mm

using P = WordShapeParameter;
using C = WordPathCommand;

P N(double v) { return {WordShapeParameterKind::Normal, v, true}; }

// An engine whose logical size equals its 21600 view box, so coordinates come out as value x kPt.
void Square(WordCustomShapeEngine& e, std::vector<double> xy) {
  e.LogicalWidth = e.LogicalHeight = 21600;
  for (const double v : xy) e.Coordinates.push_back(N(v));
}

// Five points, the last equal to the first. Tests below rely on that repeat: without path commands
// it stays as a segment, while EndSubpath removes it and marks the figure closed.
const std::vector<double> kBox = {0, 0, 21600, 0, 21600, 21600, 0, 21600, 0, 0};

void ExpectNear(WordPoint a, WordPoint b, double eps = 1e-9) {
  EXPECT_NEAR(a.X, b.X, eps);
  EXPECT_NEAR(a.Y, b.Y, eps);
}

TEST(WordCustomShapeCurvesTest, EllipseSegmentCounts) {
  // Equal start and end angles mean a whole turn: 64 steps plus the end point, 65 points. A
  // quarter turn takes 16 steps, so 17 points.
  EXPECT_EQ(WordCustomShapeEngine::EllipseSegment({0, 0}, 1, 1, 1, 1).size(), 65u);
  EXPECT_EQ(WordCustomShapeEngine::EllipseSegment({0, 0}, 1, 1, 0, kPi / 2).size(), 17u);
  // At 64 steps a turn, 0.1 radian is about one step (64 x 0.1 / 6.28 = 1.02); the expected 5
  // points mean that short arcs still get four steps.
  EXPECT_EQ(WordCustomShapeEngine::EllipseSegment({0, 0}, 1, 1, 0, 0.1).size(), 5u);
  const auto quarter = WordCustomShapeEngine::EllipseSegment({10, 20}, 2, 1, 0, kPi / 2);
  ExpectNear(quarter.front(), {12, 20});
  ExpectNear(quarter.back(), {10, 21});
}

TEST(WordCustomShapeCurvesTest, Angles) {
  EXPECT_NEAR(WordCustomShapeEngine::Normalized(-90), 3 * kPi / 2, 1e-12);
  EXPECT_NEAR(WordCustomShapeEngine::Normalized(720), 0, 1e-12);
  // The polar angle is converted to the ellipse's own parameter t. With radii 2 and 1, the 45
  // degree ray meets the curve where sin t = 2 cos t, so t is atan(2), not pi / 4.
  EXPECT_NEAR(WordCustomShapeEngine::CircleAngle(2, 1, 45), std::atan(2.0), 1e-12);
  EXPECT_EQ(WordCustomShapeEngine::CircleAngle(5, 1, 90), kPi / 2);
  EXPECT_EQ(WordCustomShapeEngine::CircleAngle(0, 0, 45), 0);
}

TEST(WordCustomShapeCurvesTest, ArcInABox) {
  EXPECT_TRUE(WordCustomShapeEngine::Arc(0, 0, 0, 10, {0, 5}, {0, 5}).empty());
  const auto full = WordCustomShapeEngine::Arc(0, 0, 20, 10, {20, 5}, {20, 5});
  ASSERT_EQ(full.size(), 65u);
  ExpectNear(full.front(), {20, 5});
  ExpectNear(full.back(), {20, 5});
  // Counter-clockwise on the screen: from the right-most point up to the top.
  const auto quarter = WordCustomShapeEngine::Arc(0, 0, 20, 10, {20, 5}, {10, 0});
  EXPECT_EQ(quarter.size(), 17u);
  ExpectNear(quarter.back(), {10, 0});
  // Sample 8 is the middle one of 17. A y below 5, the y of the centre, shows that the arc passes
  // through the upper half.
  EXPECT_LT(quarter[8].Y, 5);
}

TEST(WordCustomShapeCurvesTest, QuadrantAndArcAngle) {
  // With x_first the curve leaves (0, 0) along x and reaches (10, 10) along y, which puts the
  // centre at (0, 10).
  const auto q = WordCustomShapeEngine::Quadrant({0, 0}, {10, 10}, true);
  ASSERT_EQ(q.size(), 17u);
  ExpectNear(q.front(), {0, 0});
  ExpectNear(q.back(), {10, 10});
  // Centre (0, 10): every point lies on the quarter ellipse of radius 10 about it.
  for (const WordPoint& p : q) EXPECT_NEAR(std::hypot(p.X, p.Y - 10), 10, 1e-9);
  // All eight rows run from p to q.
  for (const bool x_first : {true, false}) {
    for (const WordPoint to : {WordPoint{-10, -5}, WordPoint{-10, 5}, WordPoint{10, -5}, WordPoint{10, 5}}) {
      const auto points = WordCustomShapeEngine::Quadrant({0, 0}, to, x_first);
      ExpectNear(points.front(), {0, 0});
      ExpectNear(points.back(), to);
    }
  }
  EXPECT_EQ(WordCustomShapeEngine::ArcAngle(0, 0, 0, 90), (WordCustomShapeEngine::Points{{0, 0}}));
  const auto half = WordCustomShapeEngine::ArcAngle(10, 10, 0, 180);
  EXPECT_EQ(half.size(), 33u);
  // A wild swing is clamped to two turns.
  EXPECT_LE(WordCustomShapeEngine::ArcAngle(10, 10, 1e300, 1e300).size(), 2u * 65u);
}

TEST(WordCustomShapeCurvesTest, AngleEllipseModes) {
  WordCustomShapeEngine e;
  e.EllipseMode = 1;
  EXPECT_EQ(e.AngleEllipse({0, 0}, 1, 1, 1, 1, 10, 20).size(), 65u);
  // Mode 2: start 0, swing 90 degrees counter-clockwise: right-most point to the top.
  e.EllipseMode = 2;
  // In mode 2 the angles are degrees in 16.16 fixed point, hence 90 * 65536, and the second one is
  // a swing, not an end angle. A positive swing goes towards smaller y.
  const auto quarter = e.AngleEllipse({0, 0}, 10, 10, 10, 10, 0, 90 * 65536);
  ASSERT_EQ(quarter.size(), 17u);
  ExpectNear(quarter.front(), {10, 0});
  ExpectNear(quarter.back(), {0, -10});
  e.AnglesInDegrees = true;
  EXPECT_EQ(e.AngleEllipse({0, 0}, 10, 10, 10, 10, 0, 90).size(), 17u);
  EXPECT_EQ(e.AngleEllipse({0, 0}, 10, 10, 10, 10, 0, 0).size(), 65u);
  // Huge swings end at once with at most two turns of points.
  for (const double swing : {1e20, -1e20, 1e12, 1e300}) {
    for (const double start : {0.0, 1e20, -3e19}) {
      const auto points = e.AngleEllipse({0, 0}, 10, 10, 10, 10, start, swing);
      EXPECT_LE(points.size(), 4u * 33u + 65u);
    }
  }
  e.AnglesInDegrees = false;
  EXPECT_LE(e.AngleEllipse({0, 0}, 10, 10, 10, 10, 0, 1e20 * 65536).size(), 4u * 33u + 65u);
  // Mode 0: polar start and end angles; a full turn in two halves.
  e.EllipseMode = 0;
  // Two halves of 33 points, with the point where they meet listed twice: 66, not 65.
  EXPECT_EQ(e.AngleEllipse({0, 0}, 10, 10, 10, 10, 0, 360).size(), 66u);
  // Here the second angle is an end angle and y grows with it, so 90 ends at the bottom, (0, 10),
  // where the same angles in mode 2 end at the top.
  const auto mode0 = e.AngleEllipse({0, 0}, 20, 10, 20, 10, 0, 90);
  ExpectNear(mode0.front(), {20, 0});
  ExpectNear(mode0.back(), {0, 10});
}

TEST(WordCustomShapeEngineTest, PointsWithoutSegmentsFormOneClosedFigure) {
  WordCustomShapeEngine e;
  Square(e, kBox);
  const auto paths = *e.Build();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].Fill, WordShapePathFill::Normal);
  EXPECT_TRUE(paths[0].Stroked);
  ASSERT_EQ(paths[0].Subpaths.size(), 1u);
  EXPECT_TRUE(paths[0].Subpaths[0].Closed);
  EXPECT_EQ(paths[0].Subpaths[0].Segments.size(), 4u);  // the duplicate end point stays
  EXPECT_NEAR(paths[0].Subpaths[0].Segments[1].X, 21600 * kPt, 1e-9);

  WordCustomShapeEngine one;
  // One value is not a whole x, y pair, so Build() returns nullopt here, not an empty list of
  // paths.
  Square(one, {5});
  EXPECT_EQ(one.Build(), std::nullopt);
}

TEST(WordCustomShapeEngineTest, CheckClosedDropsTheDuplicateEnd) {
  WordCustomShapeEngine e;
  Square(e, kBox);
  e.PathSegments = {{C::MoveTo, 1}, {C::LineTo, 4}, {C::EndSubpath, 0}};
  const auto paths = *e.Build();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0].Subpaths[0].Closed);
  EXPECT_EQ(paths[0].Subpaths[0].Segments.size(), 3u);
}

TEST(WordCustomShapeEngineTest, OpenFiguresFillAndStroke) {
  // The last point differs from the first, so the figure is open and splits in two: a fill needs a
  // closed outline, while the stroke must not gain the closing edge. NoFill or NoStroke leaves one
  // of the two.
  const std::vector<double> polyline = {0, 0, 21600, 0, 21600, 21600};
  struct Case {
    std::vector<WordPathSegment> segments;
    std::vector<std::pair<WordShapePathFill, bool>> paths;  // fill, stroked
  } cases[] = {
      {{{C::MoveTo, 1}, {C::LineTo, 2}},
       {{WordShapePathFill::Normal, false}, {WordShapePathFill::None, true}}},
      {{{C::NoStroke, 0}, {C::MoveTo, 1}, {C::LineTo, 2}}, {{WordShapePathFill::Normal, false}}},
      {{{C::NoFill, 0}, {C::MoveTo, 1}, {C::LineTo, 2}}, {{WordShapePathFill::None, true}}},
  };
  for (const Case& c : cases) {
    WordCustomShapeEngine e;
    Square(e, polyline);
    e.PathSegments = c.segments;
    const auto paths = *e.Build();
    ASSERT_EQ(paths.size(), c.paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(paths[i].Fill, c.paths[i].first);
      EXPECT_EQ(paths[i].Stroked, c.paths[i].second);
    }
  }
  WordCustomShapeEngine e;
  Square(e, polyline);
  e.PathSegments = cases[0].segments;
  const auto paths = *e.Build();
  EXPECT_TRUE(paths[0].FillOnlyCopy);
  EXPECT_TRUE(paths[0].Subpaths[0].Closed);
  EXPECT_FALSE(paths[1].FillOnlyCopy);
  EXPECT_FALSE(paths[1].Subpaths[0].Closed);
}

TEST(WordCustomShapeEngineTest, LuminanceFromColorDataAndCommands) {
  WordCustomShapeEngine e;
  e.ColorData = 0x302e0000;
  EXPECT_EQ(e.LuminanceChange(0), 0);
  EXPECT_EQ(e.LuminanceChange(1), 20);
  EXPECT_EQ(e.LuminanceChange(2), -20);
  EXPECT_EQ(e.LuminanceChange(7), -20);
  std::vector<double> xy;
  std::vector<WordPathSegment> segments;
  for (int i = 0; i < 3; ++i) {
    xy.insert(xy.end(), kBox.begin(), kBox.end());
    // EndSubpath makes each box a path of its own, and the path's position is then the index for
    // LuminanceChange(): 0, 20, -20.
    segments.insert(segments.end(), {{C::MoveTo, 1}, {C::LineTo, 4}, {C::CloseSubpath, 0}, {C::EndSubpath, 0}});
  }
  Square(e, xy);
  e.PathSegments = segments;
  auto paths = *e.Build();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].LuminancePercent, 0);
  EXPECT_EQ(paths[1].LuminancePercent, 20);
  EXPECT_EQ(paths[2].LuminancePercent, -20);

  e.UseCommandLuminance = true;
  // Darken overwrites the first MoveTo, so a MoveTo goes back in behind it. Without that the first
  // box would use four points instead of five and shift the boxes after it.
  e.PathSegments[0] = {C::Darken, 0};
  e.PathSegments.insert(e.PathSegments.begin() + 1, {C::MoveTo, 1});
  paths = *e.Build();
  EXPECT_EQ(paths[0].Luminance, -0.4);
  EXPECT_EQ(paths[0].LuminancePercent, 0);
  EXPECT_EQ(paths[1].Luminance, 0);
}

TEST(WordCustomShapeEngineTest, CommandEdgeCases) {
  {  // MoveTo with count 3 takes one point; the next LineTo starts from the second.
    WordCustomShapeEngine e;
    Square(e, kBox);
    e.PathSegments = {{C::MoveTo, 3}, {C::LineTo, 1}};
    const auto paths = *e.Build();
    EXPECT_NEAR(paths.back().Subpaths[0].Segments[0].X, 21600 * kPt, 1e-9);
    EXPECT_NEAR(paths.back().Subpaths[0].Segments[0].Y, 0, 1e-9);
  }
  {  // CloseSubpath on a single point drops it: nothing to draw.
    WordCustomShapeEngine e;
    Square(e, kBox);
    e.PathSegments = {{C::MoveTo, 1}, {C::CloseSubpath, 0}};
    EXPECT_TRUE(e.Build()->empty());
  }
  {  // QuadraticCurveTo at the start of a figure gives a plain start point at its end point.
    WordCustomShapeEngine e;
    Square(e, {100, 100, 200, 300, 400, 400, 500, 500});
    // Count 2 uses two pairs of points. The first pair has no current point and leaves just its
    // end, (200, 300), as the start. The second has its control at (400, 400), and the first
    // control of the equal cubic is (200 + 2 x 400) / 3 = 333.3.
    e.PathSegments = {{C::QuadraticCurveTo, 2}};
    const auto paths = *e.Build();
    const auto& figure = paths.back().Subpaths[0];
    EXPECT_NEAR(figure.StartX, 200 * kPt, 1e-9);
    EXPECT_NEAR(figure.StartY, 300 * kPt, 1e-9);
    ASSERT_EQ(figure.Segments.size(), 1u);
    EXPECT_TRUE(figure.Segments[0].IsCurve);
    EXPECT_NEAR(figure.Segments[0].Control1X, (200 + 800) / 3.0 * kPt, 1e-9);
  }
  {  // ArcTo with two corners on one x draws nothing but consumes four points.
    WordCustomShapeEngine e;
    Square(e, {0, 0, 0, 100, 5, 5, 6, 6, 300, 400});
    e.PathSegments = {{C::ArcTo, 1}, {C::LineTo, 1}, {C::LineTo, 1}};
    const auto paths = *e.Build();
    // Only the one point after the arc remains: a figure of one point is not kept.
    EXPECT_TRUE(paths.empty());
  }
  {  // Counts far beyond the points stop when the points run out; zero-point commands run once.
    WordCustomShapeEngine e;
    Square(e, kBox);
    // kBox has five points: MoveTo takes one, LineTo the other four, and none is left for CurveTo.
    // NoFill needs no points and still acts, so one stroked path remains.
    e.PathSegments = {{C::MoveTo, 1}, {C::LineTo, 2147483647}, {C::NoFill, 2147483647}, {C::CurveTo, 99}};
    const auto paths = *e.Build();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].Fill, WordShapePathFill::None);
  }
}

TEST(WordCustomShapeEngineTest, StretchPoints) {
  WordCustomShapeEngine e;
  e.LogicalWidth = 2000;
  e.LogicalHeight = 1000;
  e.SetPathSize(0);
  const double plain = e.ScaleX();
  e.StretchX = 10800;
  e.SetPathSize(0);
  EXPECT_DOUBLE_EQ(e.ScaleX(), plain / 2);
  EXPECT_EQ(e.StretchFactorX(), 2);
  // The halved scale is 1000 / 21600, so x = 10800 comes out as 500. x = 21600 would give 1000 and
  // is moved by the other 1000 to reach the full width of 2000.
  e.Coordinates = {N(21600), N(0), N(10800), N(0)};
  e.PathSegments = {{C::MoveTo, 1}, {C::LineTo, 1}};
  const auto paths = *e.Build();
  // The right edge moves out to the full width; other values keep the shape's aspect.
  EXPECT_NEAR(paths.back().Subpaths[0].StartX, 2000 * kPt, 1e-9);
  EXPECT_NEAR(paths.back().Subpaths[0].Segments[0].X, 500 * kPt, 1e-9);
}

TEST(WordCustomShapeEngineTest, TextRect) {
  WordCustomShapeEngine e;
  e.LogicalWidth = e.LogicalHeight = 21600;
  e.TextFrames = {N(100), N(200), N(1100)};
  EXPECT_EQ(e.TextRect(), std::nullopt);
  e.TextFrames.push_back(N(2200));
  const auto r = *e.TextRect();
  EXPECT_NEAR(r.LeftPt, 100 * kPt, 1e-9);
  EXPECT_NEAR(r.TopPt, 200 * kPt, 1e-9);
  EXPECT_NEAR(r.WidthPt, 1000 * kPt, 1e-9);
  EXPECT_NEAR(r.HeightPt, 2000 * kPt, 1e-9);
  e.FlipHorizontal = true;
  // Mirroring turns the old right edge, 1100, into the left one: 21600 - 1 - 1100 = 20499. The
  // extra 1 is part of the expected result.
  EXPECT_NEAR(e.TextRect()->LeftPt, (21600 - 1 - 1100) * kPt, 1e-9);
  e.TextFrames = {N(5), N(5), N(5), N(100)};
  EXPECT_EQ(e.TextRect(), std::nullopt);
}

TEST(WordCustomShapeEngineTest, KeywordsAndParameters) {
  WordCustomShapeEngine e;
  e.ViewLeft = 100;
  e.ViewWidth = 1000;
  e.ViewHeight = 500;
  e.LogicalWidth = 77;
  e.AdjustValues = {3};
  e.SetPathSize(0);
  EXPECT_EQ(e.Keyword(u"right"), 1100);
  EXPECT_EQ(e.Keyword(u"width"), 1000);
  EXPECT_EQ(e.Keyword(u"height"), 500);
  // No stretch was set, and that state reads as the smallest 32-bit integer, not as 0.
  EXPECT_EQ(e.Keyword(u"xstretch"), -2147483648.0);
  EXPECT_EQ(e.Keyword(u"logwidth"), 77);
  EXPECT_EQ(e.Keyword(u"hasfill"), 1);
  EXPECT_EQ(e.Keyword(u"nothing"), 0);
  EXPECT_EQ(e.AdjustValue(0), 3);
  EXPECT_EQ(e.AdjustValue(1), 0);
  EXPECT_EQ(e.AdjustValue(-1), 0);
  EXPECT_EQ(WordCustomShapeEngine::EllipseModeOf(u"mso-spt100"), 2);
  EXPECT_EQ(WordCustomShapeEngine::EllipseModeOf(u"ellipse"), 1);
  EXPECT_EQ(WordCustomShapeEngine::EllipseModeOf(u"ms"), 0);
  EXPECT_EQ(WordCustomShapeEngine::EllipseModeOf(std::nullopt), 0);
}

TEST(WordCustomShapeEngineTest, FormulasReadTheEngine) {
  WordCustomShapeEngine e;
  e.LogicalWidth = e.LogicalHeight = 21600;
  e.AdjustValues = {5400};
  // Equation 0 is 5400 x 2 = 10800, and equation 1 reads it back: 21600 - 10800 = 10800. The line
  // therefore runs from (10800, 0) to (10800, 21600).
  WordCustomShapeEquations::Install(e, {u"$0 *2", u"width-?0 "});
  e.Coordinates = {{WordShapeParameterKind::Equation, 0, true}, N(0),
                   {WordShapeParameterKind::Equation, 1, true}, {WordShapeParameterKind::Bottom, 0, true}};
  e.PathSegments = {{C::MoveTo, 1}, {C::LineTo, 1}};
  const auto paths = *e.Build();
  const auto& figure = paths.back().Subpaths[0];
  EXPECT_NEAR(figure.StartX, 10800 * kPt, 1e-9);
  EXPECT_NEAR(figure.Segments[0].X, 10800 * kPt, 1e-9);
  EXPECT_NEAR(figure.Segments[0].Y, 21600 * kPt, 1e-9);
}

}  // namespace
}  // namespace orv::viewer
