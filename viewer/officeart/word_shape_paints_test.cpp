// Gradients, the rectangular gradient, the pattern layer, clip paths and picture fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/officeart/word_shape_html.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

// A shape at the default position with a two-stop gradient, black at offset 0 and white at offset
// 1. Tests that need no gradient, or one turned or faded, change the returned copy.
WordShape Sized(double w, double h) {
  WordShape shape;
  shape.WidthPt = w;
  shape.HeightPt = h;
  shape.GradientStops = {{{"#000000", 0}, {"#FFFFFF", 1}}};
  return shape;
}

// Builds the expected definition from markup written without an id. The hash is taken over that
// bare markup, and the id then goes in at the first blank, right after the element name, so the id
// never feeds into its own hash. The markup must hold a blank: without one the second substr
// throws.
std::string Named(const std::string& prefix, const std::string& markup) {
  const std::string id = prefix + WordShapeText::StableHash(markup);
  const std::size_t blank = markup.find(' ');
  return "<defs>" + markup.substr(0, blank) + " id=\"" + id + "\"" + markup.substr(blank) + "</defs>";
}

// Each search starts one character past the last hit, so overlapping hits count too. The part must
// not be empty.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WordShapePaintsTest, LinearAndRadialGradients) {
  const std::string stops = "<stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" stop-color=\"#FFFFFF\"/>";
  const struct {
    double angle;
    const char* line;
  } cases[] = {
      {0, "x1=\"0\" y1=\"25\" x2=\"100\" y2=\"25\""},   // left to right
      {90, "x1=\"50\" y1=\"0\" x2=\"50\" y2=\"50\""},   // top to bottom
      {180, "x1=\"100\" y1=\"25\" x2=\"0\" y2=\"25\""},
      {45, "x1=\"12.5\" y1=\"-12.5\" x2=\"87.5\" y2=\"62.5\""},  // just covers the box's corners
  };
  // At 45 degrees the box's half sizes 50 and 25 project onto the direction as (50 + 25) / sqrt 2
  // = 53.03, which is 37.5 along each axis. From the centre 50,25 that gives 12.5,-12.5 and
  // 87.5,62.5, so the line may start and end outside the box.
  for (const auto& c : cases) {
    WordShape shape = Sized(100, 50);
    shape.GradientAngle = c.angle;
    std::string out;
    // The returned id must match the one written into the definition, since a fill refers to it by
    // that name.
    const auto id = WordShapeHtml::AppendGradient(out, shape, 0);
    const std::string markup =
        std::string("<linearGradient gradientUnits=\"userSpaceOnUse\" ") + c.line + ">" + stops + "</linearGradient>";
    EXPECT_EQ(out, Named("word-shape-gradient-", markup)) << c.angle;
    EXPECT_EQ(id, "word-shape-gradient-" + WordShapeText::StableHash(markup));
  }

  // The focus moves the centre to 0.25 * 100 = 25, while the radius stays half the box's diagonal,
  // sqrt(50² + 25²) = 55.9, wherever the focus lies.
  WordShape radial = Sized(100, 50);
  radial.RadialGradient = true;
  radial.FocusX = 0.25;
  radial.StopOpacities = std::vector<double>{0.5};  // the second stop has none: opacity 1
  std::string out;
  // The last argument darkens the stop colours when negative: at -0.5 white goes from 255 to
  // 127.5, written as 7F, and black stays black.
  WordShapeHtml::AppendGradient(out, radial, -0.5);
  EXPECT_EQ(out, Named("word-shape-gradient-",
                       "<radialGradient gradientUnits=\"userSpaceOnUse\" cx=\"25\" cy=\"25\" r=\"55.9\"><stop "
                       "offset=\"0\" stop-color=\"#000000\" stop-opacity=\"0.5\"/><stop offset=\"1\" "
                       "stop-color=\"#7F7F7F\"/></radialGradient>"));

  // Without stops there is neither an id nor any output, so a caller can tell from the result that
  // it has to paint in another way.
  WordShape none = Sized(10, 10);
  none.GradientStops.reset();
  out.clear();
  EXPECT_FALSE(WordShapeHtml::AppendGradient(out, none, 0));
  EXPECT_EQ(out, "");
}

// The ids hash the gradient's markup, which is in the shape's own coordinates. A shift of the
// shape therefore must not reach the gradient, or the two ids would differ.
TEST(WordShapePaintsTest, EqualGradientsShareOneIdAcrossShapesAndRuns) {
  std::vector<WordShape> shapes;
  for (int i = 0; i < 2; ++i) {
    WordShape shape = Sized(40, 20);
    shape.LeftPt = 50.0 * i;  // placement differs, the gradient does not
    shape.GradientAngle = 30;
    shapes.push_back(shape);
  }
  // Copied before the first call, so that both runs start from equal input whatever the writer
  // does to its shapes.
  std::vector<WordShape> again = shapes;
  std::string first, second;
  WordShapeHtml::AppendGeometry(first, shapes, 100, 20, false);
  WordShapeHtml::AppendGeometry(second, again, 100, 20, false);
  EXPECT_EQ(first, second);
  const std::size_t at = first.find("fill=\"url(#word-shape-gradient-");
  ASSERT_NE(at, std::string::npos);
  // Cuts out the reference from the fill attribute up to the closing bracket. The definition
  // itself starts with an id attribute and does not match, so the count of 2 stands for the two
  // shapes that use it.
  const std::string paint = first.substr(at, first.find(')', at) - at);
  EXPECT_EQ(Count(first, paint), 2u);
}

TEST(WordShapePaintsTest, RectangularGradientRunsFromTheEdgesToTheFocus) {
  const std::string stops = "<stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" stop-color=\"#FFFFFF\"/>";
  // Runs the writer with a dummy outline and collects the path of each piece. A piece directly
  // follows the definition of its own linear gradient, and the search text relies on that order;
  // the clip path and the base path follow no gradient and so are left out.
  const auto pieces = [&](const WordShape& shape) {
    std::string out;
    WordShapeHtml::AppendRectangularGradient(out, shape, "M0 0Z", 0);
    std::vector<std::string> quads;
    for (std::size_t at = out.find("</linearGradient></defs><path d=\""); at != std::string::npos;
         at = out.find("</linearGradient></defs><path d=\"", at + 1)) {
      const std::size_t begin = out.find("d=\"", at) + 3;
      quads.push_back(out.substr(begin, out.find('"', begin) - begin));
    }
    return std::pair{out, quads};
  };
  // The pieces come in the order top, bottom, left, right. Each has two outer corners and two
  // inner ones; in a square the inner corners fall together, hence the repeated 5 5.
  const auto [square, square_quads] = pieces(Sized(10, 10));
  // The four triangles meet in the centre.
  EXPECT_EQ(square_quads, (std::vector<std::string>{"M0 0L10 0L5 5L5 5Z", "M0 10L5 5L5 5L10 10Z",
                                                    "M0 0L5 5L5 5L0 10Z", "M10 0L10 10L5 5L5 5Z"}));
  // The clip's id hashes the path data alone. The base path under the pieces takes the last stop's
  // colour.
  const std::string clip = "word-shape-clip-" + WordShapeText::StableHash("M0 0Z");
  EXPECT_TRUE(square.starts_with("<defs><clipPath id=\"" + clip +
                                 "\"><path d=\"M0 0Z\" clip-rule=\"evenodd\"/></clipPath></defs><g clip-path=\"url(#" +
                                 clip + ")\"><path d=\"M0 0Z\" fill-rule=\"evenodd\" fill=\"#FFFFFF\" "
                                 "stroke=\"none\"/>"))
      << square;
  // The top piece's gradient runs from y 5, the focus, to y 0, the edge. Offset 0 thus lies at the
  // focus and the last stop at the edge, which is why the base under the pieces has the last
  // stop's colour.
  EXPECT_NE(square.find(Named("word-shape-gradient-",
                              "<linearGradient gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"5\" x2=\"0\" y2=\"0\">" +
                                  stops + "</linearGradient>")),
            std::string::npos);
  EXPECT_TRUE(square.ends_with("</g>"));

  // A wide box: trapezoids at the top and bottom, triangles at the sides; the focus moves the whole figure.
  WordShape wide = Sized(100, 50);
  // The inset is half the shorter side, 25, so the inner line of the centred figure runs from 25
  // to 75. A focus of 0.6 shifts everything by (0.6 - 0.5) * 100 = 10: the outer corners go to 10
  // and 110, the inner ones to 35 and 85. What passes the box is left to the clip.
  wide.FocusX = 0.6;
  EXPECT_EQ(pieces(wide).second, (std::vector<std::string>{"M10 0L110 0L85 25L35 25Z", "M10 50L35 25L85 25L110 50Z",
                                                           "M10 0L35 25L35 25L10 50Z", "M110 0L110 50L85 25L85 25Z"}));
  // The base colour's opacity counts only when every stop has one.
  WordShape faded = Sized(10, 10);
  faded.StopOpacities = std::vector<double>{1, 0.25};
  EXPECT_NE(pieces(faded).first.find("fill=\"#FFFFFF\" fill-opacity=\"0.25\""), std::string::npos);
  // One opacity for two stops leaves the last stop without one, so the base path gets no
  // fill-opacity at all.
  faded.StopOpacities = std::vector<double>{0.25};
  EXPECT_EQ(pieces(faded).first.find("fill-opacity"), std::string::npos);

  // A box without width has no figure to draw, and not even the clip is written.
  EXPECT_EQ(pieces(Sized(0, 10)).first, "");
}

TEST(WordShapePaintsTest, PatternLayerCells) {
  // A row is one byte with its highest bit at the left, and a cell is 0.75 wide, so eight cells
  // make the tile of 6. The first row sets cells 0 and 7, at x 0 and 7 * 0.75 = 5.25; the last row
  // sets cell 7, at 5.25 both ways.
  const WordShapePattern pattern{"#336699", 0.5, {0x81, 0, 0, 0, 0, 0, 0, 0x01}};
  std::string out;
  WordShapeHtml::AppendPattern(out, Sized(10, 10), "M0 0L10 0L10 10Z", pattern, 0);
  const std::string tile =
      "<pattern patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\"><path d=\"M0 0h0.75v0.75h-0.75ZM5.25 "
      "0h0.75v0.75h-0.75ZM5.25 5.25h0.75v0.75h-0.75Z\" fill=\"#336699\" fill-opacity=\"0.5\"/></pattern>";
  // Only the tile goes into the hash, not the outline it fills, so different shapes with the same
  // pattern get the same id.
  const std::string id = "word-shape-pattern-" + WordShapeText::StableHash(tile);
  EXPECT_EQ(out, Named("word-shape-pattern-", tile) + "<path d=\"M0 0L10 0L10 10Z\" fill-rule=\"evenodd\" fill=\"url(#" +
                     id + ")\" stroke=\"none\"/>");
  // Fewer than eight rows: the missing ones are empty.
  out.clear();
  // An opacity of 1 is the default in SVG and is not written.
  WordShapeHtml::AppendPattern(out, Sized(10, 10), "M0 0Z", {"#000000", 1, {0x80}}, 0);
  EXPECT_NE(out.find("<path d=\"M0 0h0.75v0.75h-0.75Z\" fill=\"#000000\"/>"), std::string::npos);
}

// A rectangle with a picture as its fill. The gradient from Sized is removed, and one closed path
// traces the whole box, so the clip comes out as the unit square at any size.
WordShape PictureShape(double w, double h) {
  WordShape shape = Sized(w, h);
  shape.GradientStops.reset();
  shape.FillPictureId = "4:2";
  shape.Paths = std::vector<WordShapePath>{
      {{{{WordShapeSegment::Line(w, 0), WordShapeSegment::Line(w, h), WordShapeSegment::Line(0, h)}, 0, 0, true}}}};
  return shape;
}

// Lists the left and top of each picture in writing order. The search begins behind the first img
// tag because the wrapping span has a left of its own, which must not be counted. Markup without a
// picture gives an empty list.
std::vector<std::string> PicturePlaces(const std::string& html) {
  std::vector<std::string> places;
  for (std::size_t at = html.find("left:", html.find("<img")); at != std::string::npos;
       at = html.find("max-width:none;left:", at + 1)) {
    const std::size_t begin = html.find("left:", at);
    places.push_back(html.substr(begin, html.find(";width", begin) - begin));
  }
  return places;
}

TEST(WordShapePaintsTest, StretchedPictureFill) {
  WordShape shape = PictureShape(100, 50);
  shape.LeftPt = 3;
  shape.TopPt = 4;
  // The insets are fractions of the box: 0.1 of 100 and of 50 put the picture at 10,5, and taking
  // them off both sides leaves 80 by 40.
  shape.PictureFill = {.FillLeft = 0.1, .FillTop = 0.1, .FillRight = 0.1, .FillBottom = 0.1, .Opacity = 0.5};
  std::string out;
  WordShapeHtml::AppendPictureFill(out, shape);
  // The clip is measured in fractions of the box, and the "bbox" in front of the hashed path keeps
  // its id apart from that of a clip with the same path in user units.
  const std::string clip = "word-shape-clip-" + WordShapeText::StableHash("bboxM0 0L1 0L1 1L0 1Z");
  EXPECT_EQ(out, "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\"><defs><clipPath "
                 "id=\"" + clip + "\" clipPathUnits=\"objectBoundingBox\"><path d=\"M0 0L1 0L1 1L0 1Z\" "
                 "clip-rule=\"evenodd\"/></clipPath></defs></svg><span class=\"word-shape-fill-picture\" "
                 "style=\"position:absolute;display:block;overflow:hidden;left:3pt;top:4pt;width:100pt;height:50pt;"
                 "clip-path:url(#" + clip + ");opacity:0.5;\"><img class=\"word-picture\" alt=\"\" "
                 "data-word-picture=\"4:2\" loading=\"lazy\" decoding=\"async\" style=\"position:absolute;"
                 "max-width:none;left:10pt;top:5pt;width:80pt;height:40pt;\"/></span>");

  // Turned about its centre, or placed by the transform in CSS pixels.
  shape.Rotation = 30;
  // Turning and flipping act on the whole box, so the clip keeps its id. The flip stands last in
  // the list and is therefore applied first.
  shape.FlipH = true;
  out.clear();
  WordShapeHtml::AppendPictureFill(out, shape);
  EXPECT_NE(out.find("clip-path:url(#" + clip + ");transform:rotate(30deg) scale(-1,1);opacity:0.5;"),
            std::string::npos);
  // With a transform the placement, rotation and flip are no longer written. The shift goes from
  // points to CSS pixels at 4/3, so 3,6 becomes 4,8, while the four scale and turn factors have no
  // unit and stay as they are.
  shape.Transform = WordAffine::Translate(3, 6);
  out.clear();
  WordShapeHtml::AppendPictureFill(out, shape);
  EXPECT_NE(out.find("overflow:hidden;left:0;top:0;width:100pt;height:50pt;clip-path:url(#" + clip +
                     ");transform-origin:0 0;transform:matrix(1,0,0,1,4,8);opacity"),
            std::string::npos);

  // Unfilled paths do not clip; a mask's definitions ride with the clip and the box is masked.
  (*shape.Paths)[0].Fill = WordShapePathFill::None;
  // The mask brings its own id, which is used as given and not hashed.
  shape.Mask = WordShapeMask{"<mask id=\"m1\"></mask>", "m1"};
  out.clear();
  WordShapeHtml::AppendPictureFill(out, shape);
  EXPECT_NE(out.find("<path d=\"\" clip-rule=\"evenodd\"/></clipPath><mask id=\"m1\"></mask></defs></svg>"),
            std::string::npos);
  EXPECT_NE(out.find("opacity:0.5;mask:url(#m1);-webkit-mask:url(#m1);\">"), std::string::npos);
}

TEST(WordShapePaintsTest, TiledPictureFill) {
  WordShape shape = PictureShape(30, 20);
  // The grid is moved back by whole tiles to the last start at or before the box's edge: 25 lies
  // on the same grid as 5 and -5. Columns at -5, 5, 15, 25 cover the width of 30, and rows at -5,
  // 5, 15 the height of 20.
  shape.PictureFill = {.TileX = 25, .TileY = 25, .TileWidth = 10, .TileHeight = 10, .Opacity = 1, .Tiled = true};
  std::string out;
  WordShapeHtml::AppendPictureFill(out, shape);
  // The grid starts at -5 both ways: four columns, three rows.
  const auto places = PicturePlaces(out);
  ASSERT_EQ(places.size(), 12u);
  EXPECT_EQ(places.front(), "left:-5pt;top:-5pt");
  // Tiles are written row by row, so index 3 is the end of the first row.
  EXPECT_EQ(places[3], "left:25pt;top:-5pt");
  EXPECT_EQ(places.back(), "left:25pt;top:15pt");
  EXPECT_NE(out.find("width:10pt;height:10pt;\"/>"), std::string::npos);

  // Odd rows shift right by half a tile, starting one tile further left.
  shape.TileOffsetX = 0.5;
  out.clear();
  WordShapeHtml::AppendPictureFill(out, shape);
  // The extra column makes five per row, so index 5 opens the second row, at -15 plus half a tile,
  // 5. Without starting further left, that shift would bare the left edge.
  const auto shifted = PicturePlaces(out);
  EXPECT_EQ(shifted.front(), "left:-15pt;top:-5pt");
  EXPECT_EQ(shifted[5], "left:-10pt;top:5pt");

  // Tiny tiles are raised to 1/256 of the box, and far shifts and far origins stay bounded and exact.
  shape.PictureFill.TileWidth = 1e-9;
  shape.PictureFill.TileX = 1e300;
  shape.TileOffsetX = 1e9;
  out.clear();
  WordShapeHtml::AppendPictureFill(out, shape);
  // Taken literally, a width of 1e-9 would need 3e10 tiles per row. At 30 / 256 a row takes about
  // 256, so the lower bound shows that the box is still covered.
  EXPECT_LT(Count(out, "<img"), 300u * 300u);
  EXPECT_GT(Count(out, "<img"), 256u);
}

}  // namespace
}  // namespace orv::viewer
