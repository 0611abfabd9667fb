// The shape record, the affine transform, the group turn and the colour arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "viewer/officeart/word_affine.h"
#include "viewer/officeart/word_shape.h"
#include "viewer/officeart/word_shape_color.h"
#include "viewer/officeart/word_shape_groups.h"

namespace orv::viewer {
namespace {

// Code that builds shapes sets only what differs from these values, so a changed default alters
// each shape that leaves the member alone.
TEST(WordShapeModelTest, NewShapeHasTheDocumentedDefaults) {
  const WordShape shape;
  EXPECT_EQ(shape.Kind, WordShapeKind::Rectangle);
  EXPECT_EQ(shape.FillOpacity, 1);
  EXPECT_EQ(shape.LineOpacity, 1);
  EXPECT_EQ(shape.FocusX, 0.5);
  EXPECT_EQ(shape.FocusY, 0.5);
  EXPECT_EQ(shape.TextAnchor, "t");
  EXPECT_EQ(shape.TextIndex, -1);
  EXPECT_EQ(shape.TextAlign, 1);
  EXPECT_FALSE(shape.Paths);
  EXPECT_FALSE(shape.Transform);
  EXPECT_EQ(shape.StartArrow.Type, WordLineEndType::None);
  EXPECT_EQ(shape.LineCap, WordShapeLineCap::Flat);
  EXPECT_EQ(shape.LineJoin, WordShapeLineJoin::Miter);
  // Neither the default fill members nor the default rectangle kind count as a painted fill.
  EXPECT_FALSE(shape.HasPaintedFill());
  const std::string text = shape.ToString();
  // The text starts with the type name and lists the members in a fixed order; absent optional
  // members appear as null, as the ending shows.
  EXPECT_TRUE(text.starts_with("WordShape { Kind = Rectangle, LeftPt = 0, TopPt = 0, WidthPt = 0, ")) << text;
  EXPECT_NE(text.find(", TextAnchor = t, TextAnchorCentred = false, TextIndex = -1, "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(", PictureId = null, Mask = null }")) << text;
}

TEST(WordShapeModelTest, HasPaintedFillSeesEachPaintedKind) {
  // Sets a single member on a fresh default shape, so each expectation shows that this member
  // alone is enough.
  const auto with = [](auto change) {
    WordShape shape;
    change(shape);
    return shape.HasPaintedFill();
  };
  EXPECT_TRUE(with([](WordShape& s) { s.Definitions.emplace("<x/>"); }));
  EXPECT_TRUE(with([](WordShape& s) { s.FillPaint = "url(#a)"; }));
  // The painter returns an empty pair. Its presence is what counts, not the outcome of a call.
  EXPECT_TRUE(with([](WordShape& s) { s.FillPainter = [](double) { return std::pair{std::nullopt, std::nullopt}; }; }));
  EXPECT_TRUE(with([](WordShape& s) { s.GradientStops = {{{"#000000", 0}}}; }));
  EXPECT_TRUE(with([](WordShape& s) { s.Pattern = WordShapePattern{}; }));
  EXPECT_TRUE(with([](WordShape& s) { s.FillPictureId = "p"; }));
  // A plain colour is not a painted fill; it is the one case here that must stay false.
  EXPECT_FALSE(with([](WordShape& s) { s.FillColor = "#ff0000"; }));
}

TEST(WordShapeModelTest, RecordsCompareByValueAndListTheirMembersInOrder) {
  WordShapePattern a{"#102030", 0.5, {0x81, 0xFF}};
  WordShapePattern b = a;
  EXPECT_EQ(a, b);
  // Changing the copy must not reach the original, so this checks both that the rows are held by
  // value and that they take part in the comparison.
  b.Rows[1] = 0;
  EXPECT_NE(a, b);
  // Rows print as two-digit hexadecimal bytes, while the other numbers print in decimal.
  EXPECT_EQ(a.ToString(), "WordShapePattern { Color = #102030, Opacity = 0.5, Rows = [81 FF] }");

  // The absent polygon list prints as null, and points print as bracketed pairs without their type
  // name.
  const WordLineEndMarker marker{{{0, 0}, {1.5, -2}}, 3, 2, std::nullopt, 0, false};
  EXPECT_EQ(marker.ToString(),
            "WordLineEndMarker { Points = [(0, 0), (1.5, -2)], Width = 3, Consumed = 2, MorePolygons = null, "
            "Length = 0, Centred = false }");
  // A straight segment leaves both control points at zero; only X and Y carry its end.
  EXPECT_EQ(WordShapeSegment::Line(4, 5).ToString(),
            "WordShapeSegment { IsCurve = false, Control1X = 0, Control1Y = 0, Control2X = 0, Control2Y = 0, X = 4, "
            "Y = 5 }");
  const WordShapeTextOnPath line{"M0 0L10 0", 10, 12, "abc", 12, std::nullopt, std::nullopt, 0, 1};
  EXPECT_EQ(line.ToString(),
            "WordShapeTextOnPath { PathData = M0 0L10 0, PathLength = 10, FontSizePt = 12, Text = abc, LineHeightPt = "
            "12, UpperData = null, LowerData = null, LineIndex = 0, LineCount = 1 }");
}

TEST(WordShapeModelTest, AffineTextsCompositionAndIdentity) {
  const WordAffine move = WordAffine::Translate(3, 6);
  // The CSS text is in pixels, at 96 to 72 points, so a shift of (3, 6) pt becomes (4, 8). The SVG
  // text keeps the points and separates its numbers with blanks.
  EXPECT_EQ(move.Css(), "matrix(1,0,0,1,4,8)");
  EXPECT_EQ(move.Svg(), "matrix(1 0 0 1 3 6)");
  // The cosine of 30 degrees is written with six decimals. The order is a, b, c, d, e, f as in
  // SVG, with the sine in second place and its negative in third.
  EXPECT_EQ(WordAffine::Rotate(std::numbers::pi / 6).Svg(), "matrix(0.866025 0.5 -0.5 0.866025 0 0)");

  // Scale first, then move: (1, 1) -> (2, 3) -> (5, 9).
  const WordAffine t = WordAffine::Scale(2, 3).Then(move);
  EXPECT_EQ(t.Apply(1, 1), (WordPoint{5, 9}));
  // The same two steps the other way round: (1, 1) -> (4, 7) -> (8, 21). Then is not commutative,
  // and the receiver is applied first.
  EXPECT_EQ(move.Then(WordAffine::Scale(2, 3)).Apply(1, 1), (WordPoint{8, 21}));
  // A quarter turn clockwise on the y-down page takes +x to +y.
  const WordPoint p = WordAffine::Rotate(std::numbers::pi / 2).Apply(1, 0);
  EXPECT_NEAR(p.X, 0, 1e-12);
  EXPECT_NEAR(p.Y, 1, 1e-12);

  EXPECT_TRUE(WordAffine{}.IsIdentity());
  EXPECT_FALSE(move.IsIdentity());
  // NaN compares unequal to 1, so such a matrix must not pass for the identity.
  EXPECT_FALSE((WordAffine{std::numeric_limits<double>::quiet_NaN(), 0, 0, 1, 0, 0}).IsIdentity());
}

TEST(WordShapeModelTest, GroupTurnMovesChildrenAboutTheGroupCentre) {
  const auto child = [] {
    WordShape shape;
    shape.LeftPt = 55;  // centre (60, 50): 10 right of the group centre (50, 50)
    shape.TopPt = 45;
    shape.WidthPt = 10;
    shape.HeightPt = 10;
    shape.Rotation = 15;
    return shape;
  };
  std::vector<WordShape> shapes{child(), child()};
  // The second argument is the index of the first shape to turn, followed by the group's box, the
  // angle in degrees and the two flips. Earlier shapes in the list belong outside the group.
  WordShapeGroups::Turn(shapes, 1, 0, 0, 100, 100, 90, false, false);
  EXPECT_EQ(shapes[0].LeftPt, 55);  // before `first`: untouched
  // Adding half of the 10 pt size turns the left and top edges back into the centre, which is the
  // point that moves.
  EXPECT_NEAR(shapes[1].LeftPt + 5, 50, 1e-9);
  EXPECT_NEAR(shapes[1].TopPt + 5, 60, 1e-9);  // 10 below the centre
  // The group's angle is added to the child's own: 15 + 90.
  EXPECT_EQ(shapes[1].Rotation, 105);

  shapes = {child()};
  WordShapeGroups::Turn(shapes, 0, 0, 0, 100, 100, 90, true, false);
  // One flip reverses the sense of rotation, so the sum changes sign: -(15 + 90).
  EXPECT_EQ(shapes[0].Rotation, -105);
  EXPECT_TRUE(shapes[0].FlipH);
  EXPECT_FALSE(shapes[0].FlipV);

  shapes = {child()};
  WordShapeGroups::Turn(shapes, 0, 0, 0, 100, 100, 0, false, true);
  EXPECT_NEAR(shapes[0].LeftPt, 55, 1e-9);  // a flip alone mirrors the centre: here it lies on the axis
  // The flip negates the child's own angle even when the group itself does not turn.
  EXPECT_EQ(shapes[0].Rotation, -15);
  EXPECT_TRUE(shapes[0].FlipV);

  shapes = {child()};
  WordShapeGroups::Turn(shapes, 0, 0, 0, 100, 100, 0, false, false);
  // With no angle and no flip the child keeps its rotation.
  EXPECT_EQ(shapes[0].Rotation, 15);
}

TEST(WordShapeModelTest, BrightenedAndLuminance) {
  // Positive amounts move each channel towards FF: at 0.4 a channel of 00 becomes 102, or 66 in
  // hexadecimal. Negative ones scale it towards 00: 80 at -0.5 becomes 40. Text that is not a six-
  // or three-digit colour comes back unchanged.
  struct Case {
    const char* color;
    double amount;
    const char* result;
  } cases[] = {
      {"#808080", 0.5, "#BFBFBF"},
      {"#808080", -0.5, "#404040"},
      {"#ff0000", 0.4, "#FF6666"},
      {"#ff0000", 0, "#ff0000"},  // unchanged, lowercase kept
      {"red", 0.5, "red"},
      {"#12345", 0.5, "#12345"},
      {"#  fff ", 1, "#FFFFFF"},  // white space around the digits is tolerated
      {"#12 456", 0.5, "#12 456"},
      {"#808080", std::numeric_limits<double>::quiet_NaN(), "#808080"},
      {"#808080", 2, "#000000"},  // beyond 1: a luminance marker, here of -998 percent
  };
  for (const Case& c : cases) EXPECT_EQ(WordShapeColor::Brightened(c.color, c.amount), c.result) << c.color;

  // A marker carries a percentage through the same number as a brightness fraction by moving it
  // out by 1000, away from zero. Zero goes to the negative side.
  EXPECT_EQ(WordShapeColor::LuminanceMarker(-20), -1020);
  EXPECT_EQ(WordShapeColor::LuminanceMarker(0), -1000);
  EXPECT_EQ(WordShapeColor::LuminanceMarker(30), 1030);
  // The HSV value change: darker by 50% halves the value; lighter by 50% moves value and saturation halfway.
  EXPECT_EQ(WordShapeColor::Luminance("#FF0000", -50), "#800000");
  // The value of pure red is already 1, so only the saturation drops, from 1 to 0.5, and green and
  // blue rise to 128.
  EXPECT_EQ(WordShapeColor::Luminance("#FF0000", 50), "#FF8080");
  // Brightened recognises the marker and must give the same result as calling Luminance with the
  // percentage.
  EXPECT_EQ(WordShapeColor::Brightened("#FF0000", WordShapeColor::LuminanceMarker(-50)), "#800000");
  EXPECT_EQ(WordShapeColor::Brightened("#FF0000", WordShapeColor::LuminanceMarker(50)), "#FF8080");
  EXPECT_EQ(WordShapeColor::Luminance("#336699", 0), "#336699");
}

}  // namespace
}  // namespace orv::viewer
