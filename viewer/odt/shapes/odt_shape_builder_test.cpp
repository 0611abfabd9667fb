#include "viewer/odt/shapes/odt_shape_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orv::viewer {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(OdtShapeBuilderGeometry, RoundedRectangle) {
  auto s = OdtShapeBuilder::RoundedRectangle(100, 40, 30);
  ASSERT_EQ(s.Segments.size(), 8u);
  EXPECT_TRUE(s.Closed);
  EXPECT_EQ(s.StartX, 30);
  // Radius 30 across, limited to 20 down.
  EXPECT_EQ(s.Segments[0].X, 70);
  EXPECT_EQ(s.Segments[1].Y, 20);
  EXPECT_DOUBLE_EQ(s.Segments[1].Control1X, 70 + 30 * 0.5522847498307935);
  EXPECT_DOUBLE_EQ(s.Segments[1].Control2Y, 20 - 20 * 0.5522847498307935);
  EXPECT_TRUE(s.Segments[1].IsCurve);
  // A radius of half the side keeps its zero-length lines.
  auto half = OdtShapeBuilder::RoundedRectangle(40, 40, 20);
  EXPECT_EQ(half.Segments.size(), 8u);
  for (double r : {0.0, -5.0}) {
    auto square = OdtShapeBuilder::RoundedRectangle(100, 40, r);
    EXPECT_EQ(square.Segments, (std::vector<WordShapeSegment>{WordShapeSegment::Line(100, 0),
                                                              WordShapeSegment::Line(100, 40),
                                                              WordShapeSegment::Line(0, 40)}));
    EXPECT_EQ(square.StartX, 0);
  }
}

TEST(OdtShapeBuilderGeometry, EllipseKinds) {
  struct Case {
    const char* kind;
    double start, end;
    std::size_t segments;
    bool closed;
  };
  const Case cases[] = {
      {"full", 0, 0, 63, true},
      {"arc", 0, 90, 16, false},
      {"section", 0, 0, 65, true},  // the centre, then a whole turn
      {"cut", 0, 180, 32, true},
      {"unknown", 0, 180, 32, true},
      {"arc", 0, 10, 4, false},  // at least four pieces
  };
  for (const auto& c : cases) {
    auto [s, closed] = OdtShapeBuilder::Ellipse(200, 100, c.kind, c.start, c.end);
    EXPECT_EQ(s.Segments.size(), c.segments) << c.kind << c.end;
    EXPECT_EQ(closed, c.closed) << c.kind;
    EXPECT_EQ(s.Closed, c.closed) << c.kind;
  }
  auto [full, closedFull] = OdtShapeBuilder::Ellipse(200, 100, "full", 0, 0);
  EXPECT_NEAR(full.StartX, 100, 1e-9);
  EXPECT_NEAR(full.StartY, 100, 1e-9);
  // The quarter arc runs from the top (the end angle) to the right end (the start angle).
  auto [arc, closedArc] = OdtShapeBuilder::Ellipse(200, 100, "arc", 0, 90);
  EXPECT_NEAR(arc.StartX, 100, 1e-9);
  EXPECT_NEAR(arc.StartY, 0, 1e-9);
  EXPECT_NEAR(arc.Segments.back().X, 200, 1e-9);
  EXPECT_NEAR(arc.Segments.back().Y, 50, 1e-9);
  auto [pie, closedPie] = OdtShapeBuilder::Ellipse(200, 100, "section", 0, 0);
  EXPECT_EQ(pie.StartX, 100);
  EXPECT_EQ(pie.StartY, 50);
}

TEST(OdtShapeBuilderGeometry, RegularPolygonsAndStars) {
  for (const char* corners : {"3", "2", "x", " +3 "}) {
    auto s = OdtShapeBuilder::RegularPolygon(corners, false, 0, 100, 50);
    EXPECT_EQ(s.Segments.size(), 2u) << corners;
    EXPECT_NEAR(s.StartX, 50, 1e-9) << corners;
    EXPECT_EQ(s.StartY, 0) << corners;
  }
  EXPECT_EQ(OdtShapeBuilder::RegularPolygon(std::nullopt, false, 0, 100, 50).Segments.size(), 2u);
  EXPECT_EQ(OdtShapeBuilder::RegularPolygon("5000", false, 0, 100, 50).Segments.size(), 999u);

  auto star = OdtShapeBuilder::RegularPolygon("5", true, 0.5, 2, 2);
  ASSERT_EQ(star.Segments.size(), 9u);
  EXPECT_NEAR(star.StartY, 0, 1e-12);  // a tip at the top
  // Bounding box fills the frame exactly.
  double minX = star.StartX, maxX = star.StartX, minY = star.StartY, maxY = star.StartY;
  for (const auto& seg : star.Segments) {
    minX = std::min(minX, seg.X);
    maxX = std::max(maxX, seg.X);
    minY = std::min(minY, seg.Y);
    maxY = std::max(maxY, seg.Y);
  }
  EXPECT_NEAR(minX, 0, 1e-12);
  EXPECT_NEAR(maxX, 2, 1e-12);
  EXPECT_NEAR(minY, 0, 1e-12);
  EXPECT_NEAR(maxY, 2, 1e-12);
  // Sharpness 50%: the inner vertex beside the tip lies halfway to the centre (1 - 0.5·cos 36° of the unit circle).
  EXPECT_NEAR(star.Segments[0].Y, (1 - 0.5 * std::cos(kPi / 5)) * 2 / (1 + std::cos(kPi / 5)), 1e-12);
  auto unit = OdtShapeBuilder::RegularPolygon("4", true, 0.5, 2, 2);
  ASSERT_EQ(unit.Segments.size(), 7u);
  // Four corners: the top vertex is an inner one, so the top of the frame is reached by the next, outer vertex.
  EXPECT_GT(unit.StartY, 1e-6);
}

TEST(OdtShapeBuilderTransform, Grammar) {
  const double cm = 72 / 2.54;
  struct Case {
    const char* text;
    WordAffine expected;
  };
  const Case cases[] = {
      {"", {}},
      {"rotate(0.5) translate(1cm 2cm)", WordAffine::Rotate(-0.5).Then(WordAffine::Translate(cm, 2 * cm))},
      {"scale(2)", WordAffine::Scale(2, 1)},
      {"junk rotate(1)", WordAffine::Rotate(-1)},
      {"rotate 1", WordAffine::Rotate(-1)},
      {"skewX(0.25)", {1, 0, -std::tan(0.25), 1, 0, 0}},
      {"matrix(2,0,0,2,1pt,2pt)", {2, 0, 0, 2, 1, 2}},
      {"matrix(x)", {}},
      {"translate(1000", WordAffine::Translate(28.346456692913385, 0)},
  };
  for (const auto& c : cases) {
    WordAffine m = OdtShapeBuilder::Transform(c.text);
    EXPECT_NEAR(m.M11, c.expected.M11, 1e-12) << c.text;
    EXPECT_NEAR(m.M12, c.expected.M12, 1e-12) << c.text;
    EXPECT_NEAR(m.M21, c.expected.M21, 1e-12) << c.text;
    EXPECT_NEAR(m.M22, c.expected.M22, 1e-12) << c.text;
    EXPECT_NEAR(m.OffsetX, c.expected.OffsetX, 1e-9) << c.text;
    EXPECT_NEAR(m.OffsetY, c.expected.OffsetY, 1e-9) << c.text;
  }
  // Rotation first, then translation: the origin lands on the translation.
  WordPoint p = OdtShapeBuilder::Transform("rotate(0.5) translate(1cm 2cm)").Apply(0, 0);
  EXPECT_NEAR(p.X, cm, 1e-9);
}

}  // namespace
}  // namespace orv::viewer
