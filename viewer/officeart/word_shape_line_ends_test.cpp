// Line-end markers of both families and the drawing of open figures with them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "viewer/officeart/word_line_end_geometry.h"
#include "viewer/officeart/word_officeart_shape_types.h"
#include "viewer/officeart/word_shape_html.h"

namespace orv::viewer {
namespace {

// The smallest line width a marker is scaled from. The classes 0, 1 and 2 are expected to multiply
// it by 2, 3 and 5.
constexpr double kMinimumWidth = 1.984251968503937;  // 0.7 mm

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A shape of 100 by 10 pt whose single path has no fill, so that AppendPaths writes only the
// stroked line and its markers and whole outputs can be compared.
WordShape Line(WordShapeSubpath figure) {
  WordShape shape;
  shape.Kind = WordShapeKind::Geometry;
  shape.WidthPt = 100;
  shape.HeightPt = 10;
  shape.LineColor = "#000000";
  shape.LineWidthPt = 0.5;
  shape.Paths = std::vector<WordShapePath>{{{std::move(figure)}, std::nullopt, 0, 0, WordShapePathFill::None}};
  return shape;
}

// An open figure from the origin 100 pt to the right. Distances along it equal x coordinates,
// which makes the trimmed ends easy to read off.
const WordShapeSubpath kHorizontal{{WordShapeSegment::Line(100, 0)}, 0, 0, false};

TEST(WordShapeLineEndsTest, DrawingMlMarkers) {
  // Class 1 on a line of 0.5 pt: the width is below the minimum, so the marker measures 3 x 1.98 =
  // 5.95 pt.
  const double w = kMinimumWidth * 3;
  const auto triangle = WordLineEndGeometry::Marker({WordLineEndType::Triangle, 1, 1}, 0.5);
  ASSERT_TRUE(triangle);
  // The tip sits on the origin, the body extends along +Y, and the outline ends by repeating its
  // first point.
  const std::vector<WordPoint> expected{{0, 0}, {w / 2, w}, {-w / 2, w}, {0, 0}};
  ASSERT_EQ(triangle->Points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(triangle->Points[i].X, expected[i].X, 1e-12);
    EXPECT_NEAR(triangle->Points[i].Y, expected[i].Y, 1e-12);
  }
  EXPECT_DOUBLE_EQ(triangle->Width, w);
  EXPECT_DOUBLE_EQ(triangle->Consumed, w);
  EXPECT_FALSE(triangle->MorePolygons);
  EXPECT_EQ(triangle->Length, 0);
  EXPECT_FALSE(triangle->Centred);

  // Diamonds and ovals sit centred on the end point; a wide line widens the marker.
  const auto diamond = WordLineEndGeometry::Marker({WordLineEndType::Diamond, 2, 0}, 4);
  ASSERT_TRUE(diamond);
  // Class 2 on a line of 4 pt gives 5 x 4; this line is above the minimum width, so its own width
  // counts.
  EXPECT_EQ(diamond->Width, 20);
  EXPECT_DOUBLE_EQ(diamond->Consumed, 4);  // length 4 x 2, half of it under the line
  // The outline starts 4 pt beyond the end point, the other half of the 8 pt length.
  EXPECT_DOUBLE_EQ(diamond->Points[0].Y, -4);
  EXPECT_EQ(WordLineEndGeometry::Marker({WordLineEndType::Oval, 1, 1}, 1)->Points.size(), 13u);

  const auto stealth = WordLineEndGeometry::Marker({WordLineEndType::Stealth, 0, 2}, -3);  // negative width as 0
  ASSERT_TRUE(stealth);
  EXPECT_DOUBLE_EQ(stealth->Width, kMinimumWidth * 2);
  // Length class 2 gives five times the minimum, while width class 0 above gives two times: the
  // classes act independently.
  EXPECT_DOUBLE_EQ(stealth->Consumed, kMinimumWidth * 5);

  // The open arrow's shaft follows the line width.
  const auto arrow = WordLineEndGeometry::Marker({WordLineEndType::Arrow, 2, 1}, 10);
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->Points.size(), 10u);
  EXPECT_EQ(arrow->Width, 55);
  EXPECT_FALSE(WordLineEndGeometry::Marker({WordLineEndType::None, 1, 1}, 1));
  // A NaN line width must still produce a marker; only the None type above yields nothing.
  EXPECT_TRUE(WordLineEndGeometry::Marker({WordLineEndType::Triangle, 1, 1},
                                          std::numeric_limits<double>::quiet_NaN()));
}

TEST(WordShapeLineEndsTest, OfficeArtMarkers) {
  // The arguments are the type code, the width class, the length class and the line width, as the
  // two class checks below confirm.
  const WordOfficeArtLineEnd oval = WordOfficeArtShapeTypes::LineEnd(4, 1, 2, 1);
  ASSERT_TRUE(oval.Marker);
  EXPECT_EQ(oval.Type, WordLineEndType::Oval);
  EXPECT_EQ(oval.WidthClass, 1);
  EXPECT_EQ(oval.LengthClass, 2);
  // 33 points go with 32 steps round the oval, which is why index 8 is a quarter of the way.
  EXPECT_EQ(oval.Marker->Points.size(), 33u);
  EXPECT_EQ(oval.Marker->Width, 6);       // 3 x max(2, 1)
  EXPECT_EQ(oval.Marker->Consumed, 5);    // length 10, centred
  EXPECT_NEAR(oval.Marker->Points[0].X, 3, 1e-12);
  EXPECT_NEAR(oval.Marker->Points[8].Y, 5, 1e-12);  // a quarter round: the back of the oval

  const WordOfficeArtLineEnd open_arrow = WordOfficeArtShapeTypes::LineEnd(5, 2, 0, 2);
  EXPECT_EQ(open_arrow.Type, WordLineEndType::Arrow);
  EXPECT_EQ(open_arrow.Marker->Width, 12);
  EXPECT_EQ(open_arrow.Marker->Consumed, 7);
  // Class 0 doubles the line width of 4 in both directions. Unlike the DrawingML triangle, this
  // outline does not repeat its tip.
  EXPECT_EQ(WordOfficeArtShapeTypes::LineEnd(1, 0, 0, 4).Marker->Points,
            (std::vector<WordPoint>{{0, 0}, {4, 8}, {-4, 8}}));

  // Codes that name no marker must give a record equal to a default one, without a Marker.
  for (const int type : {0, 6, -1}) EXPECT_EQ(WordOfficeArtShapeTypes::LineEnd(type, 1, 1, 1), WordOfficeArtLineEnd{});
}

TEST(WordShapeLineEndsTest, OpenFiguresAreShortenedUnderTheirMarkers) {
  WordShape shape = Line(kHorizontal);
  shape.EndArrow = {WordLineEndType::Triangle, 1, 1};
  std::string out;
  WordShapeHtml::AppendPaths(out, shape, false);
  // The line stops W - W/15 before the end (W = 5.95), the marker's tip on the end point.
  EXPECT_EQ(out,
            "<path d=\"M0 0L94.44 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\"/><path d=\"M100 0L94.05 "
            "2.98L94.05 -2.98L100 0Z\" fill=\"#000000\" stroke=\"none\"/>");

  // Ready markers win; a start marker longer than the figure has its base at the end and hides the line.
  shape.EndArrow = {};
  shape.LineOpacity = 0.5;
  // The marker is 200 long on a figure of 100. Its trim of 200 - 2 / 15 = 199.87 lies past the end
  // at 100, so only the marker's path remains. The second polygon brings in the even-odd rule.
  shape.StartMarker = WordLineEndMarker{{{0, 0}, {1, 200}, {-1, 200}}, 2, 200, std::vector<std::vector<WordPoint>>{
                                                                                   {{0, 10}, {0.5, 20}, {-0.5, 20}}}};
  out.clear();
  WordShapeHtml::AppendPaths(out, shape, false);
  EXPECT_EQ(Count(out, "<path"), 1u);
  EXPECT_NE(out.find("Z\" fill-rule=\"evenodd\" fill=\"#000000\" fill-opacity=\"0.5\" stroke=\"none\"/>"),
            std::string::npos);
  // The tip is at (0, 0) and the base at (100, 0), so the marker is turned by three quarters and
  // (1, 200) becomes (200, -1). The second polygon follows in the same path data.
  EXPECT_NE(out.find("<path d=\"M0 0L200 -1L200 1ZM10 0L20 -0.5L20 0.5Z\""), std::string::npos) << out;
}

TEST(WordShapeLineEndsTest, ClosedAndEmptyFiguresAndVertices) {
  // A closed figure has no ends, so its arrow style is ignored and the outline is written whole.
  WordShape closed = Line({{WordShapeSegment::Line(100, 0), WordShapeSegment::Line(50, 10)}, 0, 0, true});
  closed.EndArrow = {WordLineEndType::Triangle, 1, 1};
  std::string out;
  WordShapeHtml::AppendPaths(out, closed, false);
  EXPECT_EQ(out, "<path d=\"M0 0L100 0L50 10Z\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\"/>");

  // The only segment returns to the start. With a length of zero neither the line nor the marker
  // may appear.
  WordShape point = Line({{WordShapeSegment::Line(0, 0)}, 0, 0, false});
  point.EndArrow = {WordLineEndType::Triangle, 1, 1};
  out.clear();
  WordShapeHtml::AppendPaths(out, point, false);
  EXPECT_EQ(out, "");

  // The line keeps the vertices strictly inside its trimmed span.
  WordShape bent = Line({{WordShapeSegment::Line(50, 0), WordShapeSegment::Line(50, 50)}, 0, 0, false});
  // The oval is centred on the start, so it consumes half of 5.95. The line starts at 2.98 - 0.40
  // = 2.58, and the corner at distance 50 is kept.
  bent.StartArrow = {WordLineEndType::Oval, 1, 1};
  out.clear();
  WordShapeHtml::AppendPaths(out, bent, false);
  // Without an end marker the line runs to the full length of 100, and the last point is written
  // once.
  EXPECT_TRUE(out.starts_with("<path d=\"M2.58 0L50 0L50 50\"")) << out;
}

TEST(WordShapeLineEndsTest, PointAtADistance) {
  // The repeated point makes a segment of length zero in the middle of the line.
  const std::vector<WordPoint> points{{0, 0}, {10, 0}, {10, 0}, {10, 10}};
  const std::vector<double> cum{0, 10, 10, 20};
  EXPECT_EQ(WordShapeHtml::PointAt(points, cum, 5), (WordPoint{5, 0}));
  // The first segment already ends at 10, so the search stops there and never divides by the zero
  // span.
  EXPECT_EQ(WordShapeHtml::PointAt(points, cum, 10), (WordPoint{10, 0}));
  // Passes the empty segment and goes halfway along the last one: (15 - 10) / 10 = 0.5.
  EXPECT_EQ(WordShapeHtml::PointAt(points, cum, 15), (WordPoint{10, 5}));
  EXPECT_EQ(WordShapeHtml::PointAt(points, cum, 99), (WordPoint{10, 10}));
  EXPECT_EQ(WordShapeHtml::PointAt(points, cum, -1), (WordPoint{0, 0}));
  // A single point is returned for any distance, as there is no segment to interpolate.
  EXPECT_EQ(WordShapeHtml::PointAt({{3, 4}}, {0}, 7), (WordPoint{3, 4}));
}

}  // namespace
}  // namespace orv::viewer
