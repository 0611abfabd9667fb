/*
 * Builds small drawing elements from XML literals and checks the shapes that come out: size,
 * outline, transform, paint and text area. Each test wraps its XML in an OdtTestDrawing and calls
 * Shapes, in places with a starting group depth or a style source; the custom-shape test also
 * reads the geometry element directly. Results are in points. Outlines stay in the shape's own
 * coordinates and a transform places them, so size and position are checked apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/odt/shapes/odt_shape_style_source.h"
#include "viewer/odt/shapes/odt_shape_test_support.h"

namespace orv::viewer {
namespace {

// An inch is 72 points or 2540 hundredths of a millimetre, so this is 1/100 mm in points, about
// 0.0283.
constexpr double kHundredthMm = 72.0 / 2540;

// Every style joins its lines with mitres.
class MiterStyles : public OdtShapeStyleSource {
 public:
  // Only the join gets an answer; nullopt for the other names means the source has no value for
  // them.
  std::optional<std::string> GraphicProperty(std::optional<std::string_view>,
                                             std::string_view name) const override {
    if (name == "draw:stroke-linejoin") return "miter";
    return std::nullopt;
  }
  const WordXmlElement* DrawingStyle(std::string_view, std::optional<std::string_view>) const override {
    return nullptr;
  }
};

using Drawing = OdtTestDrawing;

TEST(OdtShapeBuilderElements, PrimitivesAndPlacement) {
  Drawing rect(R"x(<draw:rect svg:x="1cm" svg:y="2pt" svg:width="100pt" svg:height="40pt" draw:corner-radius="30pt"
                  draw:transform="rotate(0) translate(5pt 6pt)"><text:p>t</text:p></draw:rect>)x");
  auto shapes = rect.Shapes();
  ASSERT_EQ(shapes.size(), 1u);
  const auto& d = shapes[0];
  EXPECT_EQ(d.Shape.Kind, WordShapeKind::Geometry);
  EXPECT_EQ(d.Shape.WidthPt, 100);
  EXPECT_EQ(d.Shape.Paths->at(0).Subpaths[0].Segments.size(), 8u);
  WordPoint origin = d.Shape.Transform->Apply(0, 0);
  // The transform list applies on top of svg:x and svg:y: 1 cm is 28.35 points, plus 5; down the
  // page, 2 + 6 gives 8.
  EXPECT_NEAR(origin.X, 72 / 2.54 + 5, 1e-9);
  EXPECT_NEAR(origin.Y, 8, 1e-9);
  EXPECT_TRUE(d.HasText);
  EXPECT_TRUE(d.Filled);
  // The text area is in the shape's own coordinates, so it starts at 0,0 although the shape is
  // placed elsewhere.
  EXPECT_EQ(d.TextArea, (WordRect{0, 0, 100, 40}));
  // Default paint; round joins need no miter limit.
  EXPECT_EQ(d.Shape.FillColor, "#729fcf");
  EXPECT_EQ(d.Shape.LineColor, "#3465a4");
  EXPECT_EQ(d.Shape.MiterLimit, 0);
  MiterStyles miter;
  EXPECT_DOUBLE_EQ(rect.Shapes(0, &miter)[0].Shape.MiterLimit, 7.661297575540);

  // A circle by centre and radius ignores the box.
  auto circle = Drawing(R"x(<draw:circle svg:x="50pt" svg:width="1pt" svg:cx="10pt" svg:cy="20pt" svg:r="5pt"/>)x").Shapes();
  ASSERT_EQ(circle.size(), 1u);
  // Twice the radius of 5. The origin below is centre minus radius, 10 - 5 and 20 - 5.
  EXPECT_EQ(circle[0].Shape.WidthPt, 10);
  EXPECT_EQ(circle[0].Shape.Transform->Apply(0, 0), (WordPoint{5, 15}));
  // A whole turn is cut into 64 pieces, and the last one is left to the closing of the subpath.
  EXPECT_EQ(circle[0].Shape.Paths->at(0).Subpaths[0].Segments.size(), 63u);
  // All zero keeps the box.
  auto zero = Drawing(R"x(<draw:ellipse svg:x="3pt" svg:width="8pt" svg:height="4pt" svg:cx="0" svg:cy="0" svg:rx="0"
                        svg:ry="0" draw:kind="arc" draw:start-angle="0" draw:end-angle="90"/>)x").Shapes();
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].Shape.WidthPt, 8);
  EXPECT_FALSE(zero[0].Filled);
  EXPECT_EQ(zero[0].Shape.Paths->at(0).Fill, WordShapePathFill::None);

  // A line without an end point is a stub of 1/100 mm.
  auto line = Drawing(R"x(<draw:line/>)x").Shapes();
  ASSERT_EQ(line.size(), 1u);
  EXPECT_DOUBLE_EQ(line[0].Shape.WidthPt, kHundredthMm);
  EXPECT_DOUBLE_EQ(line[0].Shape.Paths->at(0).Subpaths[0].Segments[0].Y, kHundredthMm);
  EXPECT_FALSE(line[0].Filled);
  EXPECT_FALSE(line[0].Shape.FillColor);
  EXPECT_EQ(line[0].Shape.LineColor, "#3465a4");
}

TEST(OdtShapeBuilderElements, PathsPolygonsAndViewBoxes) {
  // A view box of 0 0 1000 1000 onto 10 x 20 points, then moved to the origin.
  auto path = Drawing(R"x(<draw:path svg:x="1pt" svg:y="2pt" svg:width="10pt" svg:height="20pt" svg:viewBox="0 0 1000 1000"
                        svg:d="M 500 0 L 1000 1000 L 0 1000 Z"/>)x").Shapes();
  ASSERT_EQ(path.size(), 1u);
  EXPECT_TRUE(path[0].Filled);
  // The view box scales each axis on its own, by 10 / 1000 across and 20 / 1000 down, so the start
  // at x 500 lands on 5.
  EXPECT_DOUBLE_EQ(path[0].Shape.WidthPt, 10);
  EXPECT_DOUBLE_EQ(path[0].Shape.HeightPt, 20);
  const auto& s = path[0].Shape.Paths->at(0).Subpaths[0];
  EXPECT_DOUBLE_EQ(s.StartX, 5);
  EXPECT_EQ(s.StartY, 0);
  EXPECT_EQ(path[0].Shape.Transform->Apply(0, 0), (WordPoint{1, 2}));

  // One open subpath leaves the whole path unfilled.
  auto open = Drawing(R"x(<draw:path svg:d="M0 0 L 10 0 Z M 0 5 L 10 5"/>)x").Shapes();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_FALSE(open[0].Filled);

  auto polygon = Drawing(R"x(<draw:polygon svg:width="0" svg:height="0" svg:viewBox="0 0 2540 2540" draw:points="0,0 2540,0 0,2540"/>)x").Shapes();
  ASSERT_EQ(polygon.size(), 1u);
  EXPECT_TRUE(polygon[0].Filled);
  EXPECT_NEAR(polygon[0].Shape.WidthPt, 72, 1e-9);  // no frame size: the view box in 1/100 mm

  // Each of these yields no shape at all: a move without a line, a number before its command,
  // points that are no numbers, a circle whose cx minus r is 2e308 and so above the largest double
  // (about 1.8e308), and a frame and a group without content.
  for (const char* nothing : {R"x(<draw:path svg:d="M 5 5"/>)x", R"x(<draw:path svg:d="10 L"/>)x",
                              R"x(<draw:polyline draw:points="x"/>)x",
                              R"x(<draw:circle svg:cx="1e308pt" svg:cy="0" svg:r="-1e308pt"/>)x",
                              R"x(<draw:frame/>)x", R"x(<draw:g/>)x"})
    EXPECT_TRUE(Drawing(nothing).Shapes().empty()) << nothing;
}

TEST(OdtShapeBuilderElements, GroupsFlattenInOrderUpToTheDepthLimit) {
  // The widths 1, 2 and 3 tell the shapes apart, so the checks see both order and loss. The empty
  // frame adds nothing.
  Drawing group(R"x(<draw:g><draw:rect svg:width="1pt"/><draw:g><draw:rect svg:width="2pt"/></draw:g>
                   <draw:frame/><draw:line svg:x2="3pt" svg:y2="0"/></draw:g>)x");
  auto shapes = group.Shapes();
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0].Shape.WidthPt, 1);
  EXPECT_EQ(shapes[1].Shape.WidthPt, 2);
  EXPECT_EQ(shapes[2].Shape.WidthPt, 3);
  // At the limit the group still opens, but a group inside it is beyond the limit and draws nothing.
  auto deep = group.Shapes(OdtShapeBuilder::kMaxGroupDepth);
  // The inner rectangle of width 2 is gone but the line after it is drawn: a group that is too
  // deep is skipped without ending its parent.
  ASSERT_EQ(deep.size(), 2u);
  EXPECT_EQ(deep[1].Shape.WidthPt, 3);
  // One level deeper, the outer group itself is past the limit.
  EXPECT_TRUE(group.Shapes(OdtShapeBuilder::kMaxGroupDepth + 1).empty());
}

TEST(OdtShapeBuilderElements, CustomShapes) {
  Drawing geometry(R"x(<draw:custom-shape svg:width="100pt" svg:height="50pt">
      <draw:enhanced-geometry svg:viewBox="0 0 21600 21600.5" draw:type="non-primitive" draw:mirror-horizontal="true"
          draw:enhanced-path="M 0 0 L 21600 0 ?half 21600 Z N" draw:text-areas="0 0 21600 21600 1 2 3"
          draw:modifiers="0.5 ?f1 10" draw:sub-view-size="10 20 30 x 40" draw:path-stretchpoint-x="5">
        <draw:equation draw:name="half" draw:formula="width / 2"/>
        <draw:equation draw:name="f1" draw:formula="$0 * 2"/>
      </draw:enhanced-geometry></draw:custom-shape>)x");
  const auto& shapeElement = geometry.First();
  const WordXmlElement* enhanced = &*shapeElement.Elements().begin();
  auto g = OdtEnhancedGeometry::Read(enhanced, 100, 50, true, true);
  ASSERT_TRUE(g.Engine);
  EXPECT_EQ(g.Engine->ViewHeight, 21601);
  EXPECT_EQ(g.Engine->TextFrames.size(), 4u);
  // The ?f1 is no plain number and counts as 0, but it keeps its place, so 10 is still the third
  // value.
  EXPECT_EQ(g.Engine->AdjustValues, (std::vector<double>{0.5, 0, 10}));
  // The values are taken in pairs: 10 and 20, then 30 and x, where x counts as 0. The 40 left over
  // adds no entry.
  EXPECT_EQ(g.Engine->SubViewSizes, (std::vector<WordShapeViewSize>{{10, 20}, {30, 0}}));
  EXPECT_EQ(g.Engine->StretchX, 5);
  EXPECT_FALSE(g.Engine->StretchY);
  // Index 4 is the first value after M 0 0 and L 21600 0. The name half is resolved to the
  // position of its equation, 0.
  EXPECT_EQ(g.Engine->Coordinates[4], (WordShapeParameter{WordShapeParameterKind::Equation, 0, true}));
  EXPECT_TRUE(g.MirrorHorizontal);

  auto shapes = geometry.Shapes();
  ASSERT_EQ(shapes.size(), 1u);
  const auto& d = shapes[0];
  ASSERT_TRUE(d.Geometry);
  ASSERT_EQ(d.Shape.Paths->size(), 1u);
  // The unmirrored placement is kept for the text; only the outline flips about the centre.
  EXPECT_EQ(d.Transform.Apply(0, 0), (WordPoint{0, 0}));
  // The flip sends x to 100 - x in this frame, so the left edge lands on 100.
  EXPECT_NEAR(d.Shape.Transform->Apply(0, 0).X, 100, 1e-9);
  EXPECT_GT(d.TextArea.WidthPt, 0);

  auto rectangle = Drawing(R"x(<draw:custom-shape svg:width="8pt" svg:height="4pt">
      <draw:enhanced-geometry draw:type="rectangle" draw:enhanced-path="M 0 0 L 5 5"/></draw:custom-shape>)x").Shapes();
  ASSERT_EQ(rectangle.size(), 1u);
  EXPECT_TRUE(rectangle[0].Geometry->PlainRectangle);
  // The outline is the preset's, three lines and the closing edge; the path in the XML has only
  // one line.
  EXPECT_EQ(rectangle[0].Shape.Paths->at(0).Subpaths[0].Segments.size(), 3u);

  // A preset supplies the path the file left out.
  auto ellipse = Drawing(R"x(<draw:custom-shape svg:width="8pt" svg:height="4pt">
      <draw:enhanced-geometry draw:type="ellipse"/></draw:custom-shape>)x").Shapes();
  ASSERT_EQ(ellipse.size(), 1u);
  ASSERT_FALSE(ellipse[0].Shape.Paths->empty());

  // The office suite's extension attributes hold the real path and sub-view sizes; the plain ones are what its
  // older versions read (an ellipse without its arcs) and give way.
  Drawing extended(R"x(<draw:custom-shape svg:width="100pt" svg:height="60pt"
      xmlns:drawooo="http://openoffice.org/2010/draw"><draw:enhanced-geometry svg:viewBox="0 0 0 0"
      draw:type="ooxml-ellipse" draw:enhanced-path="M 0 ?f1 Z N"
      drawooo:enhanced-path="M 0 ?f1 G ?f0 ?f1 180 90 ?f0 ?f1 270 90 ?f0 ?f1 0 90 ?f0 ?f1 90 90 Z N">
      <draw:equation draw:name="f0" draw:formula="logwidth/2"/>
      <draw:equation draw:name="f1" draw:formula="logheight/2"/>
      </draw:enhanced-geometry></draw:custom-shape>)x");
  Drawing views(R"x(<draw:custom-shape svg:width="100pt" svg:height="60pt"
      xmlns:drawooo="http://openoffice.org/2010/draw"><draw:enhanced-geometry draw:type="ooxml-non-primitive"
      draw:enhanced-path="M 0 0 L 1 1 N" draw:sub-view-size="1 2" drawooo:sub-view-size="3 4 5 6"/>
      </draw:custom-shape>)x");
  auto suite = OdtEnhancedGeometry::Read(&*views.First().Elements().begin(), 100, 60, true, true);
  ASSERT_TRUE(suite.Engine);
  EXPECT_EQ(suite.Engine->SubViewSizes, (std::vector<WordShapeViewSize>{{3, 4}, {5, 6}}));
  auto drawn = extended.Shapes();
  ASSERT_EQ(drawn.size(), 1u);
  // The bounds begin inside out, so the first point replaces all four. If nothing were drawn they
  // would stay that way and fail the checks.
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  // f0 is 100 / 2 = 50 and f1 is 60 / 2 = 30, so the four arcs together fill the 100 x 60 frame.
  // The plain path is a single point at 0,30 and would leave the right edge at 0.
  for (const WordShapePath& path : *drawn[0].Shape.Paths)
    for (const WordShapeSubpath& figure : path.Subpaths)
      for (const WordPoint p : OdtShapeStyle::Flatten(figure)) {
        left = std::min(left, p.X), right = std::max(right, p.X);
        top = std::min(top, p.Y), bottom = std::max(bottom, p.Y);
      }
  EXPECT_NEAR(left, 0, 0.5);
  EXPECT_NEAR(top, 0, 0.5);
  EXPECT_NEAR(right, 100, 0.5);
  EXPECT_NEAR(bottom, 60, 0.5);

  // Without a geometry element nothing is drawn and the text area is the frame.
  auto bare = Drawing(R"x(<draw:custom-shape svg:width="8pt" svg:height="4pt"/>)x").Shapes();
  // The shape itself is still returned, unlike the empty frame and group in the path test.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0].Shape.Paths->empty());
  EXPECT_EQ(bare[0].TextArea, (WordRect{0, 0, 8, 4}));
}

TEST(OdtShapeBuilderElements, SnapBoundsAndFlatten) {
  auto shapes = Drawing(R"x(<draw:g><draw:rect svg:x="10pt" svg:y="10pt" svg:width="5pt" svg:height="5pt"/>
                           <draw:rect svg:width="2pt" svg:height="2pt" draw:transform="translate(-1pt 0)"/></draw:g>)x")
                    .Shapes();
  // The first rectangle covers 10 to 15 both ways, the second -1 to 1 across and 0 to 2 down. The
  // union runs from -1,0 to 15,15, so it is 16 wide and 15 high.
  EXPECT_EQ(OdtShapeBuilder::SnapBounds(shapes), (WordRect{-1, 0, 16, 15}));
  // An open curve from 0,0 to 10,0 with control points at 0,10 and 10,10. At its middle y is 3/8 x
  // 10 + 3/8 x 10 = 7.5, while the control points reach 10.
  WordShapeSubpath curve{{WordShapeSegment::Curve(0, 10, 10, 10, 10, 0)}, 0, 0, false};
  EXPECT_EQ(OdtShapeStyle::Flatten(curve).size(), 17u);
  // The curve's bulge counts, not its control points.
  EXPECT_DOUBLE_EQ(OdtShapeBuilder::Bounds({curve}).HeightPt, 7.5);
}

}  // namespace
}  // namespace orv::viewer
