// The frame, the SVG element, shape groups, boxes and paths with their fills and strokes, path data and outlines.
#include "viewer/officeart/word_shape_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::viewer {
namespace {

// Small shapes built by the helpers are written through WordShapeHtml, and the output is compared
// with exact markup, or searched where only the presence, number or order of parts matters. The
// exact strings also fix attribute order and number formatting, so a change to either shows up
// here. Shape groups mostly go through ShapeHtml, which works on a copy; the SVG element, the
// frame, path data and outlines are tested by calling the static methods directly. Rectangle holds
// three lines and relies on its closed flag for the fourth edge.
WordShapeSubpath Rectangle(double w, double h) {
  return {{WordShapeSegment::Line(w, 0), WordShapeSegment::Line(w, h), WordShapeSegment::Line(0, h)}, 0, 0, true};
}

// Sets only place and size. Everything else keeps the model's defaults, which the first test shows
// to be drawn as a rect element with neither fill nor stroke.
WordShape Box(double left, double top, double w, double h) {
  WordShape shape;
  shape.LeftPt = left;
  shape.TopPt = top;
  shape.WidthPt = w;
  shape.HeightPt = h;
  return shape;
}

// With the default 10 x 10 size at the origin the centre is (5, 5), hence the `translate(5 5)
// translate(-5 -5)` in the expected groups.
WordShape PathShape(std::vector<WordShapePath> paths, double w = 10, double h = 10) {
  WordShape shape = Box(0, 0, w, h);
  shape.Kind = WordShapeKind::Geometry;
  shape.Paths = std::move(paths);
  return shape;
}

// Takes the shape by value because AppendShape clears Definitions; the caller's shape keeps them
// and can be written again.
std::string ShapeHtml(WordShape shape, bool stretch = false) {
  std::string out;
  WordShapeHtml::AppendShape(out, shape, stretch);
  return out;
}

// Moves on by one character after each hit, so overlapping matches would be counted too.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WordShapeHtmlTest, BoxesWithoutPaths) {
  EXPECT_EQ(ShapeHtml(Box(0, 0, 10, 20)),
            "<g transform=\"translate(5 10) translate(-5 -10)\"><rect width=\"10\" height=\"20\" fill=\"none\" "
            "stroke=\"none\"/></g>");

  // The centre is (5 + 10/2, 5 + 20/2) = (10, 15). SVG applies the list from right to left: the
  // box centre goes to the origin, then the box is mirrored, turned and moved into place.
  WordShape turned = Box(5, 5, 10, 20);
  turned.Rotation = 30;
  turned.FlipH = true;
  turned.FillColor = "#ff0000";
  turned.FillOpacity = 0.5;
  turned.LineColor = "#000000";
  // Below the range, so it is written as 0.
  turned.LineOpacity = -1;
  turned.LineWidthPt = 0.1;  // drawn 0.25 wide, and the dashes with it
  // Dashes are multiples of the drawn width: 4 x 0.25 = 1 and 1 x 0.25 = 0.25.
  turned.Dash = {4, 1};
  EXPECT_EQ(ShapeHtml(turned, true),
            "<g transform=\"translate(10 15) rotate(30) scale(-1 1) translate(-5 -10)\"><rect width=\"10\" "
            "height=\"20\" fill=\"#ff0000\" fill-opacity=\"0.5\" stroke-opacity=\"0\" stroke=\"#000000\" "
            "stroke-width=\"0.25\" stroke-dasharray=\"1 0.25\" vector-effect=\"non-scaling-stroke\"/></g>");

  WordShape geometry = Box(0, 0, 4, 4);
  geometry.Kind = WordShapeKind::Geometry;
  // A Transform replaces the whole placement, so neither the position nor the centre of the 4 x 4
  // box appears in the group.
  geometry.Transform = WordAffine::Translate(1, 2);
  // Written as it stands after the transform, so the value has to bring its own leading space.
  geometry.GroupAttributes = " opacity=\"0.5\"";
  EXPECT_EQ(ShapeHtml(geometry),
            "<g transform=\"matrix(1 0 0 1 1 2)\" opacity=\"0.5\"><path d=\"\" fill=\"none\" stroke=\"none\"/></g>");
}

TEST(WordShapeHtmlTest, PathFillsAndOutlines) {
  const std::string square = "M0 0L10 0L10 10L0 10Z";
  WordShape both = PathShape({{{Rectangle(10, 10)}}});
  both.FillColor = "#ff0000";
  both.LineColor = "#0000ff";
  both.LineWidthPt = 1;
  // Fill and outline are two path elements, the outline second so that it lies over the fill.
  EXPECT_EQ(ShapeHtml(both), "<g transform=\"translate(5 5) translate(-5 -5)\"><path d=\"" + square +
                                 "\" fill-rule=\"evenodd\" fill=\"#ff0000\" stroke=\"none\"/><path d=\"" + square +
                                 "\" fill=\"none\" stroke=\"#0000ff\" stroke-width=\"1\"/></g>");

  WordShape outline_only = both;
  (*outline_only.Paths)[0].Fill = WordShapePathFill::None;
  EXPECT_EQ(Count(ShapeHtml(outline_only), "<path"), 1u);
  EXPECT_NE(ShapeHtml(outline_only).find("fill=\"none\" stroke=\"#0000ff\""), std::string::npos);

  WordShape fill_only = both;
  (*fill_only.Paths)[0].Stroked = false;
  EXPECT_EQ(Count(ShapeHtml(fill_only), "<path"), 1u);
  EXPECT_NE(ShapeHtml(fill_only).find("fill=\"#ff0000\" stroke=\"none\""), std::string::npos);

  // Darkened paths, caps, joins, miter limit, opacities and dashes as the outline's attributes.
  WordShape styled = both;
  (*styled.Paths)[0].Fill = WordShapePathFill::Darken;
  // The Darken fill set above has brightness -0.4: red 255 x 0.6 = 153, which is 99 in
  // hexadecimal.
  styled.FillOpacity = 0.25;
  styled.LineOpacity = 0.5;
  styled.LineCap = WordShapeLineCap::Round;
  styled.MiterLimit = 8;
  // The negative gap is written as 0, and with a width of 1 the dash stays 3.
  styled.Dash = {3, -1};
  EXPECT_EQ(ShapeHtml(styled),
            "<g transform=\"translate(5 5) translate(-5 -5)\"><path d=\"" + square +
                "\" fill-rule=\"evenodd\" fill=\"#990000\" fill-opacity=\"0.25\" stroke=\"none\"/><path d=\"" +
                square +
                "\" fill=\"none\" stroke=\"#0000ff\" stroke-width=\"1\" stroke-opacity=\"0.5\" "
                "stroke-linecap=\"round\" stroke-miterlimit=\"8\" stroke-dasharray=\"3 0\"/></g>");
  styled.LineJoin = WordShapeLineJoin::Bevel;
  // The dashes follow the join directly, so with a bevel join the miter limit of 8 is not written.
  EXPECT_NE(ShapeHtml(styled).find("stroke-linejoin=\"bevel\" stroke-dasharray"), std::string::npos);

  // Paths without figures write nothing; an empty path list draws nothing but the group.
  EXPECT_EQ(ShapeHtml(PathShape({WordShapePath{}})), "<g transform=\"translate(5 5) translate(-5 -5)\"></g>");
}

TEST(WordShapeHtmlTest, LineJoinNoneStrokesEverySegmentAlone) {
  const WordShapeSubpath triangle{{WordShapeSegment::Line(10, 0), WordShapeSegment::Line(5, 8)}, 0, 0, true};
  // The members in order are figures, own paint, plain brightness amount, brightness percent and
  // fill mode.
  WordShape shape = PathShape({{{triangle}, std::nullopt, 0, 0, WordShapePathFill::None}});
  shape.LineColor = "#000000";
  shape.LineJoin = WordShapeLineJoin::None;
  const std::string stroke = "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.25\"/>";
  // Two segments and the closing line from (5, 8) back to (0, 0) give three open paths. As no two
  // lines share a path element, SVG has no corner to join.
  EXPECT_EQ(ShapeHtml(shape), "<g transform=\"translate(5 5) translate(-5 -5)\"><path d=\"M0 0L10 0" + stroke +
                                  "<path d=\"M10 0L5 8" + stroke + "<path d=\"M5 8L0 0" + stroke + "</g>");
  shape.LineJoin = WordShapeLineJoin::Miter;
  EXPECT_EQ(ShapeHtml(shape),
            "<g transform=\"translate(5 5) translate(-5 -5)\"><path d=\"M0 0L10 0L5 8Z" + stroke + "</g>");
}

TEST(WordShapeHtmlTest, PaintsOfPathsAndDefinitionsWrittenOnce) {
  WordShape shape = PathShape({{{Rectangle(10, 10)}}, {{Rectangle(5, 5)}}});
  shape.FillColor = "#ffffff";
  shape.FillPaint = "url(#d)";
  shape.Definitions = "<linearGradient id=\"d\"/>";
  const std::string html = ShapeHtml(shape);
  // Both paths refer to the definition, yet it is written once, ahead of the first path.
  EXPECT_EQ(Count(html, "<defs><linearGradient id=\"d\"/></defs>"), 1u);
  EXPECT_EQ(Count(html, "fill=\"url(#d)\""), 2u);
  EXPECT_LT(html.find("<defs>"), html.find("<path"));

  std::string out;
  // Calls AppendShape directly, since ShapeHtml would clear Definitions only in its copy.
  WordShapeHtml::AppendShape(out, shape, false);
  EXPECT_FALSE(shape.Definitions);  // cleared once written
  out.clear();
  WordShapeHtml::AppendShape(out, shape, false);
  EXPECT_EQ(out.find("<defs>"), std::string::npos);

  // A path's own paint wins over every fill of the shape; the painter comes next, given the path's brightness.
  std::vector<double> asked;
  WordShape painted = PathShape({{{Rectangle(10, 10)}, "#123456"}, {{Rectangle(10, 10)}, std::nullopt, 0, 0,
                                                                     WordShapePathFill::Darken}});
  painted.FillPaint = "url(#unused)";
  painted.FillPainter = [&asked](double b) {
    asked.push_back(b);
    return std::pair<std::optional<std::string>, std::optional<std::string>>{"<g id=\"p\"/>", "url(#p)"};
  };
  const std::string p = ShapeHtml(painted);
  // Asked once, for the darkened second path; the first path has its own paint and never reaches
  // the painter.
  EXPECT_EQ(asked, (std::vector<double>{-0.4}));
  EXPECT_NE(p.find("fill=\"#123456\""), std::string::npos);
  // The painter's definition stands directly before the path that uses it.
  EXPECT_NE(p.find("<defs><g id=\"p\"/></defs><path d=\"M0 0L10 0L10 10L0 10Z\" fill-rule=\"evenodd\" "
                   "fill=\"url(#p)\" stroke=\"none\"/>"),
            std::string::npos);
  EXPECT_EQ(p.find("unused"), std::string::npos);

  // Brightness by luminance: the value change in percent wins over the plain amount.
  WordShape lit = PathShape({{{Rectangle(10, 10)}, std::nullopt, 0.5, 0}, {{Rectangle(10, 10)}, std::nullopt, 0.5, -50}});
  lit.FillColor = "#FF0000";
  const std::string l = ShapeHtml(lit);
  // Plain amount 0.5 moves each channel halfway to 255: red stays FF and the zero channels become
  // 127.5, written as 7F.
  EXPECT_NE(l.find("fill=\"#FF7F7F\""), std::string::npos) << l;
  // The percentage of -50 halves red to 127.5, written here as 80; the amount of 0.5 on the same
  // path has no effect.
  EXPECT_NE(l.find("fill=\"#800000\""), std::string::npos) << l;
}

TEST(WordShapeHtmlTest, MaskOverPathFills) {
  WordShape shape = PathShape({{{Rectangle(10, 10)}}});
  shape.FillColor = "#00ff00";
  shape.LineColor = "#000000";
  // The first member is the mask's markup and the second its bare id, which the writer wraps in
  // `url(#...)`. The masked group holds the fill alone, so the outline is drawn unmasked.
  shape.Mask = WordShapeMask{"<mask id=\"m\"/>", "m"};
  EXPECT_EQ(ShapeHtml(shape),
            "<g transform=\"translate(5 5) translate(-5 -5)\"><defs><mask id=\"m\"/></defs><g mask=\"url(#m)\"><path "
            "d=\"M0 0L10 0L10 10L0 10Z\" fill-rule=\"evenodd\" fill=\"#00ff00\" stroke=\"none\"/></g><path d=\"M0 "
            "0L10 0L10 10L0 10Z\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.25\"/></g>");
}

TEST(WordShapeHtmlTest, GeometryElementAndPictureFillsBetweenSvgElements) {
  std::vector<WordShape> shapes{Box(0, 0, 4, 4), Box(0, 0, 4, 4)};
  shapes[0].Kind = WordShapeKind::Picture;
  std::string out;
  // The width of 0 is raised to 0.01, because SVG draws nothing for a view box without width. The
  // first shape is a picture and leaves no group here; its content belongs to AppendPicture.
  WordShapeHtml::AppendGeometry(out, shapes, 0, 30.5, false);
  const std::string open =
      "<svg class=\"word-shape-geometry\" aria-hidden=\"true\" viewBox=\"0 0 0.01 30.5\" width=\"0.01pt\" "
      "height=\"30.5pt\" style=\"position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible;"
      "pointer-events:none\">";
  EXPECT_EQ(out, open + "<g transform=\"translate(2 2) translate(-2 -2)\"><rect width=\"4\" height=\"4\" "
                        "fill=\"none\" stroke=\"none\"/></g></svg>");

  out.clear();
  WordShapeHtml::AppendGeometry(out, shapes, 10, 10, true);
  EXPECT_NE(out.find("height=\"10pt\" preserveAspectRatio=\"none\" style="), std::string::npos);

  std::vector<WordShape> filled{PathShape({{{Rectangle(10, 10)}}})};
  filled[0].FillPictureId = "0:1";
  out.clear();
  WordShapeHtml::AppendGeometry(out, filled, 10, 10, false);
  EXPECT_EQ(Count(out, "<svg class=\"word-shape-geometry\""), 2u);
  // The first SVG element closes, the picture box follows with its clip, the SVG opens again for the shape.
  const std::size_t close = out.find("</svg>");
  const std::size_t clip = out.find("<svg width=\"0\" height=\"0\"");
  const std::size_t picture = out.find("<span class=\"word-shape-fill-picture\"");
  // The search starts at 1 to skip the first SVG element, which begins at 0.
  const std::size_t reopen = out.find("<svg class=\"word-shape-geometry\"", 1);
  // The first `>` ends the opening tag, so this says that the first SVG element is empty.
  EXPECT_EQ(close, out.find(">") + 1);
  // Six is the length of the closing tag: the clip's SVG follows without a gap.
  EXPECT_EQ(clip, close + 6);
  EXPECT_LT(clip, picture);
  EXPECT_LT(picture, reopen);
  // The group comes after the picture, so the shape's outline is painted over its fill picture.
  EXPECT_LT(reopen, out.find("<g transform"));
}

TEST(WordShapeHtmlTest, FrameStyle) {
  std::string out;
  // 50.125 has an exact binary value, so 50.13 shows that halves are rounded up, not to the even
  // digit. With no wrap given, the frame is laid out inline.
  WordShapeHtml::OpenFrame(out, {.WidthPt = 100, .HeightPt = 50.125}, false, std::nullopt);
  EXPECT_EQ(out,
            "<span class=\"word-shape\" style=\"position:relative;box-sizing:border-box;display:inline-block;"
            "vertical-align:bottom;width:100pt;height:50.13pt;\">");
  out.clear();
  // The extra style comes last, so in CSS it wins over an equal property of the frame.
  WordShapeHtml::OpenFrame(out,
                           {.WidthPt = 100, .HeightPt = 50, .Wrap = WordPictureWrap::Square,
                            .Side = WordPictureSide::Right},
                           true, "z-index:2;");
  EXPECT_EQ(out,
            "<span class=\"word-shape\" style=\"position:relative;box-sizing:border-box;width:100pt;"
            "min-height:50pt;float:right;margin:0pt 0pt 0pt 0pt;z-index:2;\">");
}

TEST(WordShapeHtmlTest, PathDataSegmentsAndFlattening) {
  const WordShapeSubpath rectangle = Rectangle(10, 5);
  EXPECT_EQ(WordShapeHtml::PathData({rectangle}, false), "M0 0L10 0L10 5L0 5Z");
  WordShapeSubpath open{{WordShapeSegment::Curve(1, 2, 3.333, 4, 5, 6)}, -1, 0.5, false};
  EXPECT_EQ(WordShapeHtml::PathData({open}, false), "M-1 0.5C1 2 3.33 4 5 6");
  // closeAll adds a Z to the open figure, while the closed one still gets a single Z.
  EXPECT_EQ(WordShapeHtml::PathData({open, rectangle}, true), "M-1 0.5C1 2 3.33 4 5 6ZM0 0L10 0L10 5L0 5Z");
  EXPECT_EQ(WordShapeHtml::PathData({}, true), "");

  const std::vector<WordShapeSubpath> pieces = WordShapeHtml::Segments(rectangle);
  ASSERT_EQ(pieces.size(), 4u);
  // Each piece starts where the one before it ended. The last piece is the closing line from (0,
  // 5) to (0, 0), which the rectangle has only through its closed flag.
  EXPECT_EQ(pieces[1], (WordShapeSubpath{{WordShapeSegment::Line(10, 5)}, 10, 0, false}));
  EXPECT_EQ(pieces[3], (WordShapeSubpath{{WordShapeSegment::Line(0, 0)}, 0, 5, false}));
  WordShapeSubpath back_home = rectangle;
  back_home.Segments.push_back(WordShapeSegment::Line(0, 0));
  EXPECT_EQ(WordShapeHtml::Segments(back_home).size(), 4u);  // already back at its start: no closing piece

  // The start point and 32 points for the one curve.
  EXPECT_EQ(WordShapeHtml::Flatten(open).size(), 33u);
  const WordShapeSubpath repeated{{WordShapeSegment::Line(0, 0), WordShapeSegment::Line(1, 1),
                                   WordShapeSegment::Line(1, 1)},
                                  0, 0, true};
  // The line to the start and the second line to (1, 1) add no point, and closing the figure does
  // not repeat the start.
  EXPECT_EQ(WordShapeHtml::Flatten(repeated), (std::vector<WordPoint>{{0, 0}, {1, 1}}));
}

TEST(WordShapeHtmlTest, OutlinesInFrameCoordinates) {
  WordShape box = Box(10, 20, 4, 2);
  box.Paths = std::vector<WordShapePath>{};  // an empty list: the box
  WordShape flipped = PathShape({{{Rectangle(4, 2), {{}, 7, 7, false}}}}, 4, 2);  // the second flattens to a point
  flipped.LeftPt = 100;
  flipped.FlipH = true;
  WordShape moved = PathShape({{{Rectangle(1, 1)}}}, 1, 1);
  moved.Transform = WordAffine::Translate(50, 60);
  const auto polygons = WordShapeHtml::Outlines({box, flipped, moved});
  // Three polygons from four outlines, because the figure that is a single point is dropped.
  ASSERT_EQ(polygons.size(), 3u);
  EXPECT_EQ(polygons[0], (std::vector<WordPoint>{{10, 20}, {14, 20}, {14, 22}, {10, 22}}));
  // Mirrored about the centre x = 102: 0 becomes 104 and 4 becomes 100. The points keep their
  // order, so the polygon runs the other way round.
  EXPECT_EQ(polygons[1], (std::vector<WordPoint>{{104, 0}, {100, 0}, {100, 2}, {104, 2}}));
  EXPECT_EQ(polygons[2], (std::vector<WordPoint>{{50, 60}, {51, 60}, {51, 61}, {50, 61}}));

  WordShape turned = Box(0, 0, 10, 20);
  turned.Rotation = 90;
  // Relative to the centre the corner is (-5, -10). A quarter turn with y pointing down makes it
  // (10, -5), which is (15, 5) in the frame. The tolerance is there because the cosine of 90
  // degrees is not exactly 0 in floating point.
  const WordPoint corner = WordShapeHtml::Placement(turned).Apply(0, 0);
  EXPECT_NEAR(corner.X, 15, 1e-9);  // the top-left corner turns about the centre (5, 10) to the top right
  EXPECT_NEAR(corner.Y, 5, 1e-9);
}

}  // namespace
}  // namespace orv::viewer
