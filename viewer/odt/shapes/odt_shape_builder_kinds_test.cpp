/*
 * Checks drawing elements that need more than one plain outline: measures with arrows and a label,
 * captions with a pointer, extruded custom shapes and gradient fills. The tests pass a style
 * source made of property pairs and the named styles in kMarkers, or no source at all to get the
 * default paint. The last test goes one step further and writes the shape as HTML, to see that the
 * gradient arrives in the markup.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_test_support.h"
#include "viewer/officeart/word_shape_html.h"

namespace orv::viewer {
namespace {

// The tests refer to these two as arrow and g, so a new name here must be changed in their
// property lists too.
const std::string kMarkers =
    R"x(<draw:marker draw:name="arrow" svg:viewBox="0 0 10 10" svg:d="M5 0L10 10L0 10Z"/>)x"
    R"x(<draw:gradient draw:name="g" draw:style="axial" draw:start-color="#ff0000" draw:end-color="#0000ff"/>)x";

TEST(OdtShapeBuilderKinds, Measures) {
  const OdtTestStyles styles({{"draw:marker-start", "arrow"}, {"draw:marker-end", "arrow"},
                              {"draw:marker-start-width", "4pt"}, {"draw:marker-end-width", "4pt"}},
                             kMarkers);
  const OdtTestDrawing drawing(R"x(<draw:measure svg:x1="0" svg:y1="0" svg:x2="100pt" svg:y2="0"
      draw:transform="translate(10pt 20pt)"><text:p><text:measure text:kind="value"/></text:p></draw:measure>)x");
  const auto shapes = drawing.Shapes(0, &styles);
  ASSERT_EQ(shapes.size(), 1u);
  const OdtDrawnShape& d = shapes[0];
  EXPECT_TRUE(d.HasMeasureLabel);
  // 100 points are 100 x 25.4 / 72 = 35.28 mm.
  EXPECT_EQ(d.MeasureLabel, "35.28");
  EXPECT_FALSE(d.Filled);
  ASSERT_TRUE(d.MeasureData);
  // rfind with start 0 tests for a prefix; whatever follows these numbers is left open.
  EXPECT_EQ(d.MeasureData->rfind("0 0 100 0 22.6772 0 0 0 0 4 4 4 4", 0), 0u) << *d.MeasureData;
  // The guide lines are the outline; the dimension line is a part with both arrows, placed by the transform alone.
  EXPECT_EQ(d.Shape.Paths->at(0).Subpaths.size(), 2u);
  EXPECT_FALSE(d.Shape.StartMarker);
  EXPECT_FALSE(d.Shape.EndMarker);
  ASSERT_TRUE(d.StartMarker && d.EndMarker);
  ASSERT_EQ(d.Parts.size(), 1u);
  EXPECT_TRUE(d.Parts[0].Shape.StartMarker && d.Parts[0].Shape.EndMarker);
  EXPECT_EQ(d.Parts[0].Shape.LineColor, "#3465a4");
  EXPECT_EQ(*d.Parts[0].Shape.Transform, WordAffine::Translate(10, 20));
  // The outline's box begins 22.68 + 5.67 = 28.35 points above the measured line, so its origin
  // lies at 20 - 28.35 = -8.35.
  EXPECT_EQ(d.Shape.Transform->Apply(0, 0), (WordPoint{10, 20 - 22.677165354330707 - 5.669291338582677}));

  // No stroke: no markers, and the arrows take no room.
  const OdtTestStyles none({{"draw:stroke", "none"}, {"draw:marker-start", "arrow"}}, kMarkers);
  const auto bare = drawing.Shapes(0, &none);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_FALSE(bare[0].StartMarker);
  // The dimension line is still there as a part, but without a colour.
  EXPECT_FALSE(bare[0].Parts[0].Shape.LineColor);
}

TEST(OdtShapeBuilderKinds, Captions) {
  const OdtTestDrawing drawing(R"x(<draw:caption svg:x="10pt" svg:y="10pt" svg:width="100pt" svg:height="50pt"
      draw:caption-point-x="150pt" draw:caption-point-y="25pt"><text:p>note</text:p></draw:caption>)x");
  const auto shapes = drawing.Shapes();
  ASSERT_EQ(shapes.size(), 1u);
  const OdtDrawnShape& d = shapes[0];
  ASSERT_EQ(d.Shape.Paths->size(), 2u);
  EXPECT_EQ(d.Shape.Paths->at(0).Fill, WordShapePathFill::Normal);
  EXPECT_EQ(d.Shape.Paths->at(1).Fill, WordShapePathFill::None);
  // The caption point counts from the box's corner, so the shape reaches to 150, past the box's
  // right edge at 100. The text stays in the box.
  EXPECT_EQ(d.Shape.WidthPt, 150);
  EXPECT_EQ(d.TextArea, (WordRect{0, 0, 100, 50}));
  EXPECT_EQ(d.Shape.Transform->Apply(0, 0), (WordPoint{10, 10}));
  EXPECT_TRUE(d.HasText);
}

TEST(OdtShapeBuilderKinds, Extrusions) {
  const OdtTestDrawing drawing(R"x(<draw:custom-shape svg:x="0" svg:y="0" svg:width="100pt" svg:height="50pt"
      draw:transform="rotate(0.5) translate(20pt 30pt)">
      <draw:enhanced-geometry draw:type="rectangle" draw:extrusion="true"/></draw:custom-shape>)x");
  const auto shapes = drawing.Shapes();
  ASSERT_EQ(shapes.size(), 1u);
  const OdtDrawnShape& d = shapes[0];
  ASSERT_TRUE(d.Geometry && d.Geometry->Extrusion);
  ASSERT_GE(d.Shape.Paths->size(), 3u);
  // Each face brings its own paint and no outline, so the shape as a whole has no line colour
  // either.
  for (const auto& path : *d.Shape.Paths) {
    EXPECT_TRUE(path.FillPaint);
    EXPECT_FALSE(path.Stroked);
  }
  EXPECT_FALSE(d.Shape.LineColor);
  // The rotation is in the faces: the transform only moves the centre into place.
  const WordAffine& t = *d.Shape.Transform;
  EXPECT_NEAR(t.M12, 0, 1e-12);
  // Both transforms must agree on the centre of the 100 x 50 frame, at 50,25, although only
  // d.Transform still holds the rotation.
  const WordPoint centre = d.Transform.Apply(50, 25);
  EXPECT_NEAR(t.Apply(50, 25).X, centre.X, 1e-9);
  EXPECT_NEAR(t.Apply(50, 25).Y, centre.Y, 1e-9);

  // Draft: wireframes in the line colour.
  const OdtTestDrawing draft(R"x(<draw:custom-shape svg:width="10pt" svg:height="10pt">
      <draw:enhanced-geometry draw:type="rectangle" draw:extrusion="true" dr3d:shade-mode="draft"/></draw:custom-shape>)x");
  const auto wire = draft.Shapes();
  ASSERT_EQ(wire.size(), 1u);
  // The reverse of the shaded case: a line colour and no filled face.
  EXPECT_EQ(wire[0].Shape.LineColor, "#3465a4");
  EXPECT_EQ(wire[0].Shape.LineWidthPt, 0);
  for (const auto& path : *wire[0].Shape.Paths) EXPECT_EQ(path.Fill, WordShapePathFill::None);
}

TEST(OdtShapeBuilderKinds, PaintedFillsReachTheSvg) {
  const OdtTestStyles styles({{"draw:fill", "gradient"}, {"draw:fill-gradient-name", "g"}}, kMarkers);
  auto shapes = OdtTestDrawing(R"x(<draw:rect svg:width="40pt" svg:height="20pt"/>)x").Shapes(0, &styles);
  ASSERT_EQ(shapes.size(), 1u);
  std::vector<WordShape> drawn{shapes[0].Shape};
  std::string html;
  WordShapeHtml::AppendGeometry(html, drawn, 40, 20, false);
  // Only the beginnings of the ids are searched, as the rest is not fixed here. The shape's fill
  // points to an odt-fill id, not to the gradient's own.
  EXPECT_NE(html.find("<defs><linearGradient id=\"odt-gradient-"), std::string::npos) << html;
  EXPECT_NE(html.find("fill=\"url(#odt-fill-"), std::string::npos);
  // An open path takes no fill, painted or not.
  auto line = OdtTestDrawing(R"x(<draw:line svg:x2="10pt" svg:y2="0"/>)x").Shapes(0, &styles);
  EXPECT_FALSE(line[0].Shape.FillPainter);
}

}  // namespace
}  // namespace orv::viewer
