// shape-sheet [--screenshot PNG [--dark]] [--rtf RTF] [--odt FILE.fodt] OUT.html: writes a page of drawings built
// in code and drawn by the shape writer (every kind and path form, turned and flipped groups, gradients, patterns,
// picture fills with a mask, line ends, dashes and joins, text boxes, fontwork, OfficeArt fills, OfficeArt presets,
// custom geometry), over the viewer's base stylesheet and recoloured for light and dark pages as the host shows
// them. Beside each sample the page says what it must look like. With --screenshot it also shoots the page with
// headless Chromium (--dark: the browser's forced dark mode); with --rtf it writes the RTF document whose drawings
// the page shows parsed, for another program to lay out. With --odt the page shows instead every drawing element
// of a flat OpenDocument text, built over the file's styles by the ODT shape builder and drawn where it stands on
// its page, to be set beside another program's rendering of the same file. With --odt-window FILE (repeatable)
// the page shows instead the first 50 blocks of each .odt or .fodt as the viewer renders them, pictures inlined,
// each under the expectations that the reviewer checks against the other program's rendering.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "base/html_entities.h"
#include "base/utf.h"
#include "testing/odt_package_builder.h"
#include "testing/headless_chromium.h"
#include "testing/mime_archive_writer.h"
#include "testing/rtf/rtf_memory_stream.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_size.h"
#include "viewer/odt/odt_block_html_renderer.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_windowed_document.h"
#include "viewer/odt/shapes/odt_connected_shape_table.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/officeart/word_officeart_color.h"
#include "viewer/officeart/word_officeart_fill.h"
#include "viewer/officeart/word_custom_shape_engine.h"
#include "viewer/officeart/word_custom_shape_formula.h"
#include "viewer/officeart/word_officeart_fontwork.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/docx_html/docx_shape_geometry.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/officeart/word_officeart_shape_types.h"
#include "viewer/officeart/word_shape_groups.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/officeart/word_shape_text.h"
#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_parser.h"
#include "viewer/rtf/rtf_shape_drawing.h"
#include "viewer/rtf/rtf_sink.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;

// Geometry helpers, all in box coordinates.

WordShapeSubpath Poly(std::vector<WordPoint> points, bool closed) {
  // Needs at least one point, since the first becomes the figure's start and the others its line
  // segments. A closed figure joins back to the start by its flag, so callers don't repeat the
  // first point: a rectangle is four points and three segments.
  WordShapeSubpath figure{{}, points[0].X, points[0].Y, closed};
  for (std::size_t i = 1; i < points.size(); ++i) figure.Segments.push_back(WordShapeSegment::Line(points[i].X, points[i].Y));
  return figure;
}

// Four cubic curves, from the right-most point over the bottom, the left and the top back to the
// start, which is clockwise with y growing downwards. k is the usual control distance for a
// quarter circle drawn as one cubic: with a radius of 44 the control points lie about 24.3 from
// the axis points.
WordShapeSubpath Ellipse(double cx, double cy, double rx, double ry) {
  constexpr double k = 0.5522847498;
  WordShapeSubpath e{{}, cx + rx, cy, true};
  e.Segments = {WordShapeSegment::Curve(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry),
                WordShapeSegment::Curve(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy),
                WordShapeSegment::Curve(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry),
                WordShapeSegment::Curve(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy)};
  return e;
}

// Sets 2 * spikes corners at equal angles, the even ones on the outer radius and the odd ones on
// the inner, beginning straight up. Five spikes give ten corners 36 degrees apart, and around (45,
// 45) with an outer radius of 44 the first is (45, 1).
WordShapeSubpath Star(double cx, double cy, double outer, double inner, int spikes) {
  std::vector<WordPoint> points;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / spikes;
    const double r = i % 2 ? inner : outer;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return Poly(points, true);
}

// Starts at the notch, goes round the left lobe down to the tip and comes back up the right side.
// At 80 x 70 the notch is (40, 21) and the tip (40, 70). The outer control points lie on the box
// edges, so the curves stay inside the box.
WordShapeSubpath Heart(double w, double h) {
  WordShapeSubpath heart{{}, w / 2, h * 0.3, true};
  heart.Segments = {WordShapeSegment::Curve(w * 0.5, 0, 0, 0, 0, h * 0.3),
                    WordShapeSegment::Curve(0, h * 0.6, w * 0.5, h * 0.8, w * 0.5, h),
                    WordShapeSegment::Curve(w * 0.5, h * 0.8, w, h * 0.6, w, h * 0.3),
                    WordShapeSegment::Curve(w, 0, w * 0.5, 0, w * 0.5, h * 0.3)};
  return heart;
}

// An "F"-like flag: shows every turn and mirror at a glance.
WordShapeSubpath Flag(double w, double h) {
  // The stem is 35% of the width, the top bar runs the full width and the middle bar three
  // quarters of it. At 60 x 70 that is a 21pt stem with bars reaching 60 and 45pt.
  return Poly({{0, 0}, {w, 0}, {w, h * 0.25}, {w * 0.35, h * 0.25}, {w * 0.35, h * 0.45}, {w * 0.75, h * 0.45},
               {w * 0.75, h * 0.65}, {w * 0.35, h * 0.65}, {w * 0.35, h}, {0, h}},
              true);
}

// The figures become one path and are filled together, so a figure inside another cuts a hole, as
// in the ring. Figures that should be painted one over the other need a path each.
WordShapePath Filled(std::vector<WordShapeSubpath> figures, WordShapePathFill fill = WordShapePathFill::Normal) {
  WordShapePath path;
  path.Subpaths = std::move(figures);
  path.Fill = fill;
  return path;
}

// Only the interior is switched off. Whether an outline shows, and in which colour, is still up to
// the shape's LineColor.
WordShapePath Stroke(std::vector<WordShapeSubpath> figures) {
  WordShapePath path = Filled(std::move(figures), WordShapePathFill::None);
  return path;
}

// Sets the box and nothing else. Kind, colours and line stay at the defaults of WordShape until
// the caller fills them in.
WordShape At(double left, double top, double w, double h) {
  WordShape s;
  s.LeftPt = left;
  s.TopPt = top;
  s.WidthPt = w;
  s.HeightPt = h;
  return s;
}

// The paths are in box coordinates from 0,0 to w,h, while left and top place that box in the cell.
// Passing nullopt for fill or line leaves that part undrawn; leaving the arguments out gives the
// blue fill and dark outline. Paths is set even for an empty list, so a caller may push paths onto
// it afterwards.
WordShape Drawn(double left, double top, double w, double h, std::vector<WordShapePath> paths,
                std::optional<std::string> fill = "#5B9BD5", std::optional<std::string> line = "#1F3864") {
  WordShape s = At(left, top, w, h);
  s.Kind = WordShapeKind::Geometry;
  s.Paths = std::move(paths);
  s.FillColor = std::move(fill);
  s.LineColor = std::move(line);
  s.LineWidthPt = 1;
  return s;
}

// A full-size rectangle comes first and the extra paths are laid after it. The box sits at 0,0, so
// callers that want a margin move LeftPt and TopPt themselves.
WordShape Box(double w, double h, std::vector<WordShapePath> extra = {}) {
  std::vector<WordShapePath> paths{Filled({Poly({{0, 0}, {w, 0}, {w, h}, {0, h}}, true)})};
  for (WordShapePath& p : extra) paths.push_back(std::move(p));
  return Drawn(0, 0, w, h, std::move(paths));
}

// One drawing as a renderer writes it, with a caption below.
struct Cell {
  std::string Caption;
  // The size in points that the shapes are placed in. It is also the size of the frame, unless
  // FrameWidth gives a wider one.
  double Width;
  double Height;
  std::vector<WordShape> Shapes;
  bool Stretch = false;
  double FrameWidth = 0;  // a frame larger than the drawing: the stretched SVG fills it
};

// The geometry of the whole cell is written in one call, then pictures and texts are appended as
// separate markup in shape order. They therefore follow the vector drawing even when their shape
// comes early in the list.
std::string CellHtml(Cell cell) {
  std::string html = "<span class=\"cell\">";
  // Only the frame takes FrameWidth. AppendGeometry below is still given the drawing's own width,
  // and the difference between the two is what the stretched sample shows.
  WordShapeHtml::OpenFrame(html, {.WidthPt = cell.FrameWidth > 0 ? cell.FrameWidth : cell.Width, .HeightPt = cell.Height},
                           false, std::nullopt);
  WordShapeHtml::AppendGeometry(html, cell.Shapes, cell.Width, cell.Height, cell.Stretch);
  for (const WordShape& shape : cell.Shapes) {
    if (shape.Kind == WordShapeKind::Picture) {
      WordShapeHtml::AppendPicture(html, shape);
    } else if (shape.DrawingTextHtml) {
      WordShapeHtml::AppendDrawingText(html, shape, *shape.DrawingTextHtml);
    }
  }
  html += "</span><span class=\"caption\">";
  // Captions are plain text and are escaped here, so callers must not pass markup in them.
  WordHtmlText::AppendEncoded(html, cell.Caption);
  html += "</span></span>";
  return html;
}

// Takes the cells by value and moves each into CellHtml, so the shape lists are not copied again.
std::string Row(std::vector<Cell> cells) {
  std::string html = "<div class=\"row\">";
  for (Cell& cell : cells) html += CellHtml(std::move(cell));
  return html + "</div>";
}

std::string Kinds() {
  WordShape rectangle = At(10, 10, 80, 50);
  rectangle.FillColor = "#ED7D31";
  rectangle.LineColor = "#843C0C";
  rectangle.LineWidthPt = 2;
  WordShape plain = At(10, 10, 80, 50);
  plain.Kind = WordShapeKind::PlainRectangle;
  plain.FillColor = "#A9D18E";
  // Has a kind and a fill but no paths. The strong red would stand out at once if something were
  // painted after all.
  WordShape nothing = At(10, 10, 80, 50);
  nothing.Kind = WordShapeKind::Geometry;
  nothing.FillColor = "#FF0000";
  WordShape star = Drawn(5, 5, 90, 90, {Filled({Star(45, 45, 44, 18, 5)})}, "#FFC000", "#7F6000");
  WordShape heart = Drawn(10, 10, 80, 70, {Filled({Heart(80, 70)})}, "#C00000", "#600000");
  // Both ellipses lie in one path, radius 22 inside radius 44, which is what makes the inner one a
  // hole.
  WordShape ring = Drawn(5, 5, 90, 90, {Filled({Ellipse(45, 45, 44, 44), Ellipse(45, 45, 22, 22)})}, "#70AD47",
                         "#385723");
  WordShape zigzag = Drawn(5, 5, 90, 60, {Stroke({Poly({{0, 60}, {20, 0}, {40, 60}, {60, 0}, {80, 60}}, false)})},
                           std::nullopt, "#7030A0");
  zigzag.LineWidthPt = 3;
  // A cube: the top lighter, the side darker, the front plain; the outline only around the whole.
  const std::vector<WordPoint> front{{0, 25}, {60, 25}, {60, 85}, {0, 85}};
  // The top and side faces reuse corners of the front, (0, 25), (60, 25) and (60, 85), so that no
  // gap shows between the three separately shaded paths.
  const std::vector<WordPoint> top{{0, 25}, {25, 0}, {85, 0}, {60, 25}};
  const std::vector<WordPoint> side{{60, 25}, {85, 0}, {85, 60}, {60, 85}};
  WordShape cube = Drawn(5, 5, 85, 85,
                         {Filled({Poly(front, true)}), Filled({Poly(top, true)}, WordShapePathFill::Lighten),
                          Filled({Poly(side, true)}, WordShapePathFill::Darken)},
                         "#4472C4", "#1F3864");
  WordShape luminance = Drawn(5, 5, 90, 90, {}, "#4472C4", "#1F3864");
  // Four bands of 22pt fill 88 of the 90pt height. Their LuminancePercent runs -60, -20, 20, 60,
  // so one fill colour yields two darker and two lighter bands.
  for (int i = 0; i < 4; ++i) {
    WordShapePath band = Filled({Poly({{0, i * 22.0}, {90, i * 22.0}, {90, i * 22.0 + 22}, {0, i * 22.0 + 22}}, true)});
    band.LuminancePercent = -60 + 40 * i;
    luminance.Paths->push_back(band);
  }
  // The disc has a path and a paint of its own. Put into the square's path it would cut a hole
  // instead of lying on top.
  WordShapePath explicit_paint = Filled({Ellipse(45, 45, 30, 30)});
  explicit_paint.FillPaint = "#FFD966";
  WordShape painted = Drawn(5, 5, 90, 90, {Filled({Poly({{0, 0}, {90, 0}, {90, 90}, {0, 90}}, true)}), explicit_paint},
                            "#8FAADC", "#1F3864");
  WordShape picture = At(10, 10, 80, 60);
  picture.Kind = WordShapeKind::Picture;
  // Pictures are named by id. "photo" and "tile" are the two ids that PictureScript fills in, so
  // another id here needs an entry there.
  picture.PictureId = "photo";
  return Row({{"Rectangle: orange box, brown 2pt outline", 100, 70, {rectangle}},
              {"PlainRectangle: green box, no outline", 100, 70, {plain}},
              {"Geometry without paths: nothing drawn", 100, 70, {nothing}},
              {"Five-point star of straight lines", 100, 100, {star}},
              {"Heart of four curves", 100, 90, {heart}},
              {"Ring: even-odd hole", 100, 100, {ring}},
              {"Open zigzag: stroke only", 100, 70, {zigzag}},
              {"Cube: top lighter, side darker", 95, 95, {cube}},
              {"Bands of -60, -20, +20, +60% value", 100, 100, {luminance}},
              {"Path paint: yellow disc over blue", 100, 100, {painted}},
              {"Picture shape (picture part)", 100, 80, {picture}}});
}

std::string Turns() {
  // The box is centred in its 100 x 100 cell, 20 + 30 = 50 across and 15 + 35 = 50 down. A turn
  // about the centre thus leaves the flag in the middle, and the cells can be compared directly.
  const auto flag = [](double rotation, bool h, bool v) {
    WordShape s = Drawn(20, 15, 60, 70, {Filled({Flag(60, 70)})}, "#5B9BD5", "#1F3864");
    s.Rotation = rotation;
    s.FlipH = h;
    s.FlipV = v;
    return s;
  };
  // A group of two flags turned by 45 degrees as a whole, then the same group mirrored.
  const auto group = [&](bool flip) {
    // The two flags span x from 10 to 90 and y from 20 to 80, exactly the 80 x 60 group box at 10,
    // 20 given to Turn. If a flag moves, that box has to follow, or the group turns about a point
    // that is no longer its centre.
    std::vector<WordShape> shapes;
    WordShape a = Drawn(10, 20, 40, 50, {Filled({Flag(40, 50)})}, "#ED7D31", "#843C0C");
    WordShape b = Drawn(60, 40, 30, 40, {Filled({Flag(30, 40)})}, "#70AD47", "#385723");
    shapes = {a, b};
    WordShapeGroups::Turn(shapes, 0, 10, 20, 80, 60, 45, flip, false);
    return shapes;
  };
  WordShape skewed = Drawn(0, 0, 60, 60, {Filled({Flag(60, 60)})}, "#FFC000", "#7F6000");
  // Each point moves right by 0.4 of its height coordinate, so the lower edge shifts by 24pt. With
  // the offset of 10 the skewed box ends at 10 + 60 + 24 = 94 and still fits the 100pt cell.
  skewed.Transform = WordAffine{1, 0, 0.4, 1, 10, 20};
  skewed.GroupAttributes = " opacity=\"0.6\"";
  return Row({{"Flag as built", 100, 100, {flag(0, false, false)}},
              {"Rotated 30 degrees clockwise", 100, 100, {flag(30, false, false)}},
              {"FlipH: mirrored left-right", 100, 100, {flag(0, true, false)}},
              {"FlipV: mirrored top-bottom", 100, 100, {flag(0, false, true)}},
              {"FlipH and 30 degrees", 100, 100, {flag(30, true, false)}},
              {"Group turned 45 degrees", 100, 100, group(false)},
              {"Same group, mirrored left-right", 100, 100, group(true)},
              {"Skew matrix, 60% opacity", 100, 100, {skewed}}});
}

// A 90 x 60 box with a 5pt margin on each side fills the 100 x 70 cells below. The blue FillColor
// from Drawn remains set beside the gradient stops.
WordShape GradientBox(std::vector<WordShapeGradientStop> stops) {
  WordShape s = Box(90, 60);
  s.LeftPt = 5;
  s.TopPt = 5;
  s.GradientStops = std::move(stops);
  return s;
}

// The stops run from 0 to 1, and the samples differ only in how that run is laid over the box.
// Most boxes start from the same three colours, so a difference between two cells comes from the
// setting named in the caption.
std::string Gradients() {
  const std::vector<WordShapeGradientStop> blue_gold = {{"#1F3864", 0}, {"#5B9BD5", 0.5}, {"#FFC000", 1}};
  WordShape left = GradientBox(blue_gold);
  WordShape diagonal = GradientBox(blue_gold);
  diagonal.GradientAngle = 45;
  WordShape down = GradientBox(blue_gold);
  down.GradientAngle = 90;
  WordShape radial = GradientBox({{"#FFFFFF", 0}, {"#C00000", 1}});
  radial.RadialGradient = true;
  radial.FocusX = 0.3;
  radial.FocusY = 0.3;
  WordShape rectangular = GradientBox({{"#FFFFFF", 0}, {"#2E75B6", 1}});
  rectangular.RectangularGradient = true;
  // A copy of the sample before it, so it keeps the rectangular kind and the colours and changes
  // the focus alone.
  WordShape off_centre = rectangular;
  off_centre.FocusX = 0.25;
  off_centre.FocusY = 0.75;
  WordShape faded = GradientBox({{"#70AD47", 0}, {"#70AD47", 1}});
  // One opacity for each stop, in the same order. Both stops have the same green, so the fade
  // comes from the opacities 1 and 0 and not from a change of colour.
  faded.StopOpacities = std::vector<double>{1, 0};
  WordShape box_gradient = At(5, 5, 90, 60);  // a box without paths takes the gradient too
  box_gradient.GradientStops = blue_gold;
  WordShape cube = Drawn(5, 5, 85, 85,
                         {Filled({Poly({{0, 25}, {60, 25}, {60, 85}, {0, 85}}, true)}),
                          Filled({Poly({{0, 25}, {25, 0}, {85, 0}, {60, 25}}, true)}, WordShapePathFill::Lighten),
                          Filled({Poly({{60, 25}, {85, 0}, {85, 60}, {60, 85}}, true)}, WordShapePathFill::Darken)});
  cube.GradientStops = blue_gold;
  return Row({{"0 degrees: dark blue left to gold right", 100, 70, {left}},
              {"45 degrees: from top left", 100, 70, {diagonal}},
              {"90 degrees: dark blue top to gold bottom", 100, 70, {down}},
              {"Radial: white centre at 30%, 30%", 100, 70, {radial}},
              {"Rectangular: white centre, blue edges", 100, 70, {rectangular}},
              {"Rectangular with focus at 25%, 75%", 100, 70, {off_centre}},
              {"Green fading out to the right", 100, 70, {faded}},
              {"Box without paths, same gradient", 100, 70, {box_gradient}},
              {"Gradient cube: top lighter, side darker", 95, 95, {cube}}});
}

std::string Patterns() {
  // The eight bytes are the rows of an 8 x 8 tile. Set cells take the pattern colour at the given
  // opacity, and the others show the fill beneath, or the page where fill is nullopt. With 0x81
  // the outermost cells of each row are set, so neighbouring tiles meet in columns two cells wide.
  const auto patterned = [](std::vector<std::uint8_t> rows, const char* color, double opacity,
                            std::optional<std::string> fill) {
    WordShape s = Drawn(5, 5, 90, 60, {Filled({Ellipse(45, 30, 44, 29)})}, std::move(fill), "#404040");
    s.Pattern = WordShapePattern{color, opacity, std::move(rows)};
    return s;
  };
  return Row({{"Diagonal stripes over pale yellow", 100, 70,
               {patterned({0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, "#C00000", 1, "#FFF2CC")}},
              {"Checker at 50% over blue", 100, 70,
               {patterned({0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}, "#000000", 0.5, "#9DC3E6")}},
              {"Grid only: no fill beneath", 100, 70,
               {patterned({0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, "#385723", 1, std::nullopt)}},
              {"Edge cells 0x81 on every row", 100, 70,
               {patterned({0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81}, "#7030A0", 1, "#E2F0D9")}}});
}

// The mask content is measured in units of the shape's bounding box, so one unit square covers a
// shape of any size. It works by alpha: the gradient's opacity falls from 1 to 0 and the colour
// does not matter. Ids are shared by the whole page, so these two must not be used by another
// sample.
constexpr const char* kFadeMask =
    "<linearGradient id=\"sheet-fade-gradient\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\"><stop offset=\"0\" "
    "stop-opacity=\"1\"/><stop offset=\"1\" stop-opacity=\"0\"/></linearGradient><mask id=\"sheet-fade\" "
    "maskContentUnits=\"objectBoundingBox\" style=\"mask-type:alpha\"><rect width=\"1\" height=\"1\" "
    "fill=\"url(#sheet-fade-gradient)\"/></mask>";

std::string PictureFills() {
  // Without a fill colour, whatever the picture leaves uncovered shows the page. Each shape starts
  // with the landscape and default picture settings, and the samples below change only what their
  // caption names.
  const auto filled = [](std::vector<WordShapeSubpath> figure) {
    WordShape s = Drawn(5, 5, 110, 70, {Filled(std::move(figure))}, std::nullopt, "#404040");
    s.FillPictureId = "photo";
    return s;
  };
  WordShape stretched = filled({Poly({{0, 0}, {110, 0}, {110, 70}, {0, 70}}, true)});
  // The insets are fractions of the box: 10% of 110 x 70 is 11pt at the sides and 7pt above and
  // below, which leaves 88 x 56pt for the picture.
  stretched.PictureFill = {.FillLeft = 0.1, .FillTop = 0.1, .FillRight = 0.1, .FillBottom = 0.1, .Opacity = 1};
  WordShape oval = filled({Ellipse(55, 35, 54, 34)});
  WordShape tiled = filled({Poly({{0, 0}, {110, 0}, {110, 70}, {0, 70}}, true)});
  tiled.FillPictureId = "tile";
  tiled.PictureFill = {.TileX = 25, .TileY = 25, .TileWidth = 20, .TileHeight = 20, .Opacity = 1, .Tiled = true};
  // Copied once the tiling is set up, so both samples have the same grid and differ only in the
  // row shift. Half of a 20pt tile is 10pt.
  WordShape shifted = tiled;
  shifted.TileOffsetX = 0.5;
  WordShape star = filled({Star(55, 35, 34, 14, 6)});
  star.Rotation = 20;
  star.PictureFill.Opacity = 0.6;
  WordShape masked = filled({Poly({{0, 0}, {110, 0}, {110, 70}, {0, 70}}, true)});
  // The first value is the markup that defines the mask, the second the id by which the shape
  // refers to it. The id must match the one inside kFadeMask.
  masked.Mask = WordShapeMask{kFadeMask, "sheet-fade"};
  return Row({{"Stretched with 10% insets, outlined", 120, 80, {stretched}},
              {"Clipped to an oval", 120, 80, {oval}},
              {"Tiles of 20pt from -5pt", 120, 80, {tiled}},
              {"Odd rows shifted half a tile", 120, 80, {shifted}},
              {"Star turned 20 degrees, 60% opacity", 120, 80, {star}},
              {"Masked: fades out to the right", 120, 80, {masked}}});
}

// One level line from x = 10 to 190, which leaves 10pt at either end of the 200pt cell for
// arrowheads and caps. The box is only 20pt tall, so callers that place lines lower down raise
// HeightPt to the 120 of their cell.
WordShape Arrow(double y, WordLineEndStyle start, WordLineEndStyle end, double width = 1.5) {
  WordShape s = Drawn(0, 0, 200, 20, {Stroke({Poly({{10, y}, {190, y}}, false)})}, std::nullopt, "#1F3864");
  s.LineWidthPt = width;
  s.StartArrow = start;
  s.EndArrow = end;
  return s;
}

std::string LineEnds() {
  std::vector<WordShape> families;
  const WordLineEndType types[] = {WordLineEndType::Triangle, WordLineEndType::Stealth, WordLineEndType::Diamond,
                                   WordLineEndType::Oval, WordLineEndType::Arrow};
  for (int i = 0; i < 5; ++i) {
    // The five lines lie at y = 12, 34, 56, 78 and 100. They all use the same box and differ in y
    // inside it, not in TopPt.
    WordShape s = Arrow(12 + 22.0 * i, {types[i], 1, 1}, {types[i], 1, 1});
    s.HeightPt = 120;
    families.push_back(s);
  }
  std::vector<WordShape> sizes;
  for (int w = 0; w < 3; ++w) {
    for (int l = 0; l < 3; ++l) {
      // The width size steps in the outer loop and the length size in the inner one, so each group
      // of three lines has one width. Width 2 with length 1 lies at 10 + 12 * 7 = 94. The empty
      // first style leaves the start of the line bare.
      WordShape s = Arrow(10 + 12.0 * (w * 3 + l), {}, {WordLineEndType::Triangle, w, l}, 1);
      s.HeightPt = 120;
      sizes.push_back(s);
    }
  }
  std::vector<WordShape> office;
  for (int type = 1; type <= 5; ++type) {
    // These lines get finished markers from LineEnd in StartMarker and EndMarker, whereas the rows
    // above name a type and sizes in StartArrow and EndArrow. Both ways of giving a line end are
    // thus on the page.
    WordShape s = Arrow(12 + 22.0 * (type - 1), {}, {}, 2);
    s.HeightPt = 120;
    s.StartMarker = WordOfficeArtShapeTypes::LineEnd(type, 1, 1, 2).Marker;
    s.EndMarker = WordOfficeArtShapeTypes::LineEnd(type, 2, 2, 2).Marker;
    office.push_back(s);
  }
  WordShape curve = Drawn(0, 0, 200, 120, {}, std::nullopt, "#C00000");
  // Runs from (10, 100) to (190, 20). The last control point (140, 120) makes it arrive steeply
  // upwards, so an arrowhead aimed along the straight line between the ends would look plainly
  // wrong.
  curve.Paths = std::vector<WordShapePath>{
      Stroke({{{WordShapeSegment::Curve(60, 0, 140, 120, 190, 20)}, 10, 100, false}})};
  curve.LineWidthPt = 2;
  curve.StartArrow = {WordLineEndType::Oval, 1, 1};
  curve.EndArrow = {WordLineEndType::Arrow, 2, 2};
  WordShape closed = Drawn(0, 0, 200, 120, {Stroke({Poly({{40, 20}, {160, 20}, {100, 100}}, true)})}, std::nullopt,
                           "#385723");
  closed.LineWidthPt = 2;
  // Arrowheads are asked for at both ends although a closed figure has no ends, so none may
  // appear.
  closed.StartArrow = closed.EndArrow = {WordLineEndType::Triangle, 2, 2};
  WordShape ring = Arrow(60, {}, {}, 3);
  ring.HeightPt = 120;
  // The outer diamond has its tip at 0,0, is widest at 12 and ends at 24. The second polygon, from
  // 6 to 18, is half that size and forms the hole.
  ring.EndMarker = WordLineEndMarker{
      {{0, 0}, {12, 12}, {0, 24}, {-12, 12}}, 24, 24, std::vector<std::vector<WordPoint>>{{{0, 6}, {6, 12}, {0, 18}, {-6, 12}}},
      24, true};
  return Row({{"Triangle, stealth, diamond, oval, arrow at both ends", 200, 120, families},
              {"Triangle end: width small/medium/large x length small/medium/large", 200, 120, sizes},
              {"OfficeArt 1-5: medium start, large end", 200, 120, office},
              {"Curve: oval start, large open arrow end", 200, 120, {curve}},
              {"Closed triangle: no arrowheads", 200, 120, {closed}},
              {"Ready marker with a hole (even-odd)", 200, 120, {ring}}});
}

std::string Strokes() {
  std::vector<WordShape> dashes;
  // Each list alternates dash and gap lengths, and the empty one is a solid line. The caption
  // names them in this order, so the two have to be changed together.
  const std::vector<std::vector<double>> patterns = {{}, {4, 2}, {1, 1}, {8, 3, 1, 3}, {0.1, 2}};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    WordShape s = Arrow(12 + 22.0 * static_cast<double>(i), {}, {}, 2);
    s.HeightPt = 120;
    s.Dash = patterns[i];
    // A dash of 0.1 is almost nothing by itself. The round cap adds half a line width at both ends
    // and so turns each dash into a dot.
    if (i == 4) s.LineCap = WordShapeLineCap::Round;
    dashes.push_back(s);
  }
  std::vector<WordShape> caps;
  const WordShapeLineCap cap_kinds[] = {WordShapeLineCap::Flat, WordShapeLineCap::Round, WordShapeLineCap::Square};
  for (int i = 0; i < 3; ++i) {
    // At 14pt thick, round and square caps reach 7pt beyond the end points, which still fits the
    // 10pt margin that Arrow leaves. The lines lie at y = 20, 55 and 90, so they do not touch.
    WordShape s = Arrow(20 + 35.0 * i, {}, {}, 14);
    s.HeightPt = 120;
    s.LineCap = cap_kinds[i];
    s.LineColor = "#7030A0";
    caps.push_back(s);
  }
  std::vector<WordShape> joins;
  const WordShapeLineJoin join_kinds[] = {WordShapeLineJoin::Miter, WordShapeLineJoin::Round,
                                          WordShapeLineJoin::Bevel, WordShapeLineJoin::None};
  for (int i = 0; i < 4; ++i) {
    // Four peaks in boxes 40pt wide and 48pt apart, at 5, 53, 101 and 149. The last box ends at
    // 189, within the 200pt cell.
    WordShape s = Drawn(5 + 48.0 * i, 20, 40, 80, {Stroke({Poly({{2, 80}, {20, 20}, {38, 80}}, false)})},
                        std::nullopt, "#ED7D31");
    s.LineWidthPt = 8;
    s.LineJoin = join_kinds[i];
    joins.push_back(s);
  }
  WordShape limited = Drawn(5, 5, 190, 110, {Stroke({Poly({{10, 100}, {95, 10}, {180, 100}}, false),
                                                      Poly({{10, 100}, {95, 80}, {180, 100}}, false)})},
                            std::nullopt, "#2E75B6");
  limited.LineWidthPt = 6;
  limited.MiterLimit = 1.5;
  // Drawn for a 100pt cell but shown in a 200pt frame, so x is scaled by 2 and y by 1. The 88 x 48
  // oval becomes 176 x 48, while its outline has to keep the same thickness all round.
  WordShape stretched = Drawn(5, 5, 90, 50, {Filled({Ellipse(45, 25, 44, 24)})}, "#FBE5D6", "#C55A11");
  stretched.LineWidthPt = 2;
  return Row({{"Solid, 4-2, 1-1, 8-3-1-3, round dots", 200, 120, dashes},
              {"Caps: flat, round, square (14pt)", 200, 120, caps},
              {"Joins: miter, round, bevel, none (8pt)", 200, 120, joins},
              {"Miter limit 1.5: both peaks bevelled", 200, 120, {limited}},
              {"Stretched to a frame twice as wide: a wide oval, its outline still 2pt", 100, 60, {stretched}, true,
               200}});
}

// The box is centred in a 150 x 100 cell, at 20 + 55 = 75 and 20 + 30 = 50. The text is put into
// the paragraph as it is, so it must already be valid HTML. Rotation and flips belong to the
// shape, and the shape writer decides what they do to the text.
WordShape TextShape(double rotation, bool flip_h, bool flip_v, const char* text) {
  WordShape s = Drawn(20, 20, 110, 60, {Filled({Flag(110, 60)})}, "#DEEBF7", "#2E75B6");
  s.Rotation = rotation;
  s.FlipH = flip_h;
  s.FlipV = flip_v;
  s.TextStyle.InsetLeftPt = s.TextStyle.InsetRightPt = 4;
  s.TextStyle.InsetTopPt = s.TextStyle.InsetBottomPt = 2;
  s.DrawingTextHtml = std::string("<p style=\"text-align:center\">") + text + "</p>";
  return s;
}

std::string Texts() {
  WordShape top = TextShape(0, false, false, "Anchored at the top");
  WordShape middle = TextShape(0, false, false, "Anchored in the middle");
  middle.TextAnchor = "ctr";
  WordShape bottom = TextShape(0, false, false, "Anchored at the bottom");
  bottom.TextAnchor = "b";
  WordShape turned = TextShape(90, false, false, "Turned 90");
  turned.TextAnchor = "ctr";
  // The centre moves to 35 + 30 = 65, and with 55pt on either side the turned box runs from 10 to
  // 120 in the 130pt frame.
  turned.TopPt = 35;  // the turned box stands 110pt tall: keep it inside its taller frame
  WordShape mirrored = TextShape(0, true, false, "FlipH: not mirrored");
  mirrored.TextAnchor = "ctr";
  WordShape upside = TextShape(0, false, true, "FlipV: upside down");
  upside.TextAnchor = "ctr";
  WordShape inner = TextShape(30, false, false, "Inner rectangle");
  // In box coordinates this rectangle is centred at (65, 30), while the shape's centre is (55,
  // 30). A turn about the wrong one of the two would therefore put the text in a visibly different
  // place. The half-transparent background makes its edges visible.
  inner.TextRect = WordRect{30, 10, 70, 40};
  inner.TextStyle.ExtraCss = "background:rgba(255,255,255,0.6);";
  WordShape rtl = TextShape(0, false, false, "");
  // Replaces the paragraph that TextShape built, because the direction has to stand on the
  // paragraph itself.
  rtl.DrawingTextHtml = "<p dir=\"rtl\" style=\"text-align:center\">טקסט בתוך צורה</p>";
  rtl.TextAnchor = "ctr";
  return Row({{"Top", 150, 100, {top}},
              {"Middle", 150, 100, {middle}},
              {"Bottom", 150, 100, {bottom}},
              {"Rotated 90: text turns with it", 150, 130, {turned}},
              {"FlipH: flag mirrored, text reads normally", 150, 100, {mirrored}},
              {"FlipV: flag and text turned 180", 150, 100, {upside}},
              {"Text rectangle 70 x 40, turned 30 about the centre", 150, 100, {inner}},
              {"Hebrew text, centred", 150, 100, {rtl}}});
}

// The text height is the frame's over the lines of the fullest lane.
WordShape Fontwork(std::vector<WordShapeSubpath> guides, const char* text, std::optional<std::string> fill,
                   double height = 100) {
  // The guides go in as an unfilled path, and the shape has no line colour. Apply comes last, as
  // it works on the box, paths and fill already set here.
  WordShape s = Drawn(10, 10, 200, height, {Stroke(std::move(guides))}, std::move(fill), std::nullopt);
  WordOfficeArtFontwork::Apply(s, text, "Arial", 1);
  return s;
}

std::string FontworkSamples() {
  // The guide climbs from y = 90 at both ends to y = 30 in the middle. Two lines share this single
  // guide, so in the 50pt frame each gets 50 / 2 = 25pt of height.
  WordShapeSubpath arch{{WordShapeSegment::Curve(50, 10, 150, 10, 200, 90)}, 0, 90, false};
  WordShape single = Fontwork({arch}, "Arch of text\nsecond line", "#C00000", 50);
  single.TextStroke = "#600000";
  single.TextStrokeWidthPt = 0.5;
  WordShapeSubpath upper{{WordShapeSegment::Curve(60, -10, 140, 40, 200, 10)}, 0, 20, false};
  WordShapeSubpath lower{{WordShapeSegment::Curve(60, 70, 140, 120, 200, 80)}, 0, 90, false};
  // One line with two guides: the text is fitted between the curves, not set on one of them. No
  // fill colour is given, and the page expects black text.
  WordShape pair = Fontwork({upper, lower}, "Wave between guides", std::nullopt);
  // Four lines on three guides are dealt out as 2, 1 and 1. The fullest guide holds two, which
  // makes the text 44 / 2 = 22pt high on all three.
  WordShape three = Fontwork({Poly({{0, 15}, {200, 15}}, false), Poly({{0, 55}, {200, 55}}, false),
                              Poly({{0, 88}, {200, 88}}, false)},
                             "one\ntwo\nthree\nfour", "#385723", 44);
  WordShape gradient = Drawn(10, 10, 200, 70, {Stroke({Poly({{0, 35}, {200, 35}}, false)})});
  WordOfficeArtFillProperties fill;
  fill.FillType = 7;
  fill.Color = "#FFC000";
  fill.BackColor = "#C00000";
  // The fill is put on the shape before the text is laid out, the same order in which the helper
  // above sets its colour.
  WordOfficeArtFill::Apply(gradient, fill);
  WordOfficeArtFontwork::Apply(gradient, "Gradient", "Arial Black", 1);
  return Row({{"Single guide: two lines on an arch, red with an outline", 220, 120, {single}},
              {"Pair lane: text fills the band between two waves", 220, 120, {pair}},
              {"Three guides, four lines: 2, 1, 1", 220, 120, {three}},
              {"OfficeArt gradient fill: red top to gold bottom", 220, 120, {gradient}}});
}

// A one-bit 8 x 8 bitmap of bricks, bottom-up, as OfficeArt pattern fills carry it.
std::vector<std::uint8_t> Bricks() {
  // Starts with the standard 40-byte bitmap header: its own size, then width and height at offsets
  // 4 and 8, one plane at 12 and one bit per pixel at 14. The fields are little-endian and their
  // values below 256, so writing the low byte is enough.
  std::vector<std::uint8_t> dib(40, 0);
  dib[0] = 40;
  dib[4] = 8;
  dib[8] = 8;
  dib[12] = 1;
  dib[14] = 1;
  for (const std::uint8_t b : {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}) dib.push_back(b);  // black, then white
  const std::uint8_t rows[8] = {0xFF, 0x80, 0x80, 0x80, 0xFF, 0x08, 0x08, 0x08};
  // A bitmap with positive height is stored bottom row first, hence the backward loop. Each row
  // must fill four bytes, so its single byte of pixels is followed by three zeros. Header, colours
  // and rows come to 40 + 8 + 32 = 80 bytes.
  for (int r = 7; r >= 0; --r) dib.insert(dib.end(), {rows[r], 0, 0, 0});
  return dib;
}

std::string OfficeArtFills() {
  // Takes the properties by value and applies them to a fresh 90 x 60 box each time, so no sample
  // inherits a setting from another shape.
  const auto filled = [](WordOfficeArtFillProperties p) {
    WordShape s = Box(90, 60);
    s.LeftPt = 5;
    s.TopPt = 5;
    WordOfficeArtFill::Apply(s, p);
    return s;
  };
  WordOfficeArtFillProperties gradient;
  gradient.FillType = 7;
  gradient.Color = "#2E75B6";
  gradient.BackColor = "#FFFFFF";
  // This and the next few samples are copies of the plain two-colour gradient with one property
  // changed. A new colour there changes them as well, and their captions name the colours.
  WordOfficeArtFillProperties swapped = gradient;
  swapped.Focus = 100;
  WordOfficeArtFillProperties middle = gradient;
  middle.Focus = 50;
  WordOfficeArtFillProperties turned = gradient;
  // The angle is a fixed-point number with 16 fraction bits, so -45 degrees is -45 * 65536.
  turned.Angle = -45 * 65536;
  WordOfficeArtFillProperties shape_shade = gradient;
  shape_shade.FillType = 6;
  WordOfficeArtFillProperties point = gradient;
  point.FillType = 5;
  // The same fixed-point form as a fraction of the box: 16384 / 65536 = 0.25, a point a quarter in
  // from the left and from the top. The shade colours run from the outside to that point, white
  // first and red last.
  point.ToRight = point.ToBottom = 16384;
  point.ShadeColors = std::vector<WordOfficeArtShadeColor>{{"#FFFFFF", 0}, {"#FFC000", 0.5}, {"#C00000", 1}};
  WordOfficeArtFillProperties pattern;
  pattern.FillType = 1;
  // The bytes from Bricks go through the bitmap reader first, so the sample covers the reading of
  // a stored bitmap as well as the fill made from it.
  const WordOfficeArtDibPixels bricks = WordOfficeArtFill::DibPixels(Bricks());
  pattern.PatternBits = bricks.Pixels;
  pattern.PatternWidth = bricks.Width;
  pattern.PatternHeight = bricks.Height;
  // Colour values hold red in the lowest byte, then green, then blue. 0x0000C0 is therefore a dark
  // red and not a blue.
  pattern.Color = WordOfficeArtColor::Css(0x0000C0, WordOfficeArtColor::kFillColor, nullptr, false);
  pattern.BackColor = WordOfficeArtColor::Css(0x10FF01F0, WordOfficeArtColor::kFillBackColor, nullptr, false);
  WordOfficeArtFillProperties system;
  // Stands in for the property table of a shape and knows the line colour alone: red 0x20, green
  // 0x50, blue 0xA0. The colour resolved below refers to it, so the box must come out as a darker
  // form of that blue.
  const auto lookup = [](std::int32_t property) -> std::optional<std::uint32_t> {
    if (property == WordOfficeArtColor::kLineColor) return 0x00A05020;
    return std::nullopt;
  };
  system.Color = WordOfficeArtColor::Css(0x10B001F2, WordOfficeArtColor::kFillColor, lookup, false);
  return Row({{"Angle 0, focus 0: white top, blue bottom", 100, 70, {filled(gradient)}},
              {"Focus 100: blue top, white bottom", 100, 70, {filled(swapped)}},
              {"Focus 50: blue, white, blue", 100, 70, {filled(middle)}},
              {"Angle -45 (315): white bottom left, blue top right", 100, 70, {filled(turned)}},
              {"Shade following the shape: blue outside, white centre", 100, 70, {filled(shape_shade)}},
              {"Shade from the point at 25%, 25%: white, gold, red", 100, 70, {filled(point)}},
              {"DIB bricks: dark red on FE FE FE", 100, 70, {filled(pattern)}},
              {"System line colour darkened: dark blue", 100, 70, {filled(system)}}});
}

// OfficeArt presets through WordOfficeArtShapeTypes::Apply, as the RTF and .doc readers draw them.
WordShape Preset(std::int32_t type, double w, double h, std::vector<std::optional<std::int32_t>> adjust = {}) {
  // Box and colours are set before Apply, which builds the geometry for the given size. An empty
  // adjust list asks for the defaults. The offset of 4 is the margin that callers allow for by
  // making their cells 8pt larger than the shape.
  WordShape s = At(4, 4, w, h);
  s.FillColor = "#5B9BD5";
  s.LineColor = "#1F3864";
  s.LineWidthPt = 1;
  WordOfficeArtShapeTypes::Apply(s, type, adjust);
  return s;
}

std::string Presets() {
  std::vector<Cell> cells;
  // The six types that FallbackTypes skips, and the two lists have to stay in step. Each is drawn
  // square, wide and tall, so a part that should keep its proportions, or should stretch, can be
  // told apart.
  for (const std::int32_t type : {1, 3, 5, 16, 203, 204}) {
    // NameOfType may have no name for a type, and the label then reads sinusoid. A further
    // nameless type in this list would get that label too.
    const std::string label(WordOfficeArtShapeDefinitions::NameOfType(type).value_or("sinusoid"));
    cells.push_back({label + " 40 x 40", 48, 48, {Preset(type, 40, 40)}});
    cells.push_back({label + " 100 x 50", 108, 58, {Preset(type, 100, 50)}});
    cells.push_back({label + " 50 x 90", 58, 98, {Preset(type, 50, 90)}});
  }
  // Adjust values count in units of 21600 to the full side. 0 puts the apex at the left edge, and
  // 16200 / 21600 puts it three quarters along.
  cells.push_back({"isosceles-triangle, adjust 0", 108, 58, {Preset(5, 100, 50, {0})}});
  cells.push_back({"isosceles-triangle, adjust 16200", 108, 58, {Preset(5, 100, 50, {16200})}});
  cells.push_back({"cube, adjust 10800", 108, 108, {Preset(16, 100, 100, {10800})}});
  cells.push_back({"teardrop, adjust 10800: its point pulled into the centre", 108, 108, {Preset(203, 100, 100, {10800})}});
  // Comes out as a plain box because no preset fallback is installed while this runs.
  // FallbackTypes installs one later in Page and removes it again.
  cells.push_back({"round-rectangle (no row): the box", 108, 58, {Preset(2, 100, 50)}});
  return Row(std::move(cells));
}

// Every DrawingML preset (then every text warp) by name at 80 x 50 with its default adjust values, the text
// rectangle dashed in red.
std::string DrawingMlPresets(const DocxPresetTable& table) {
  std::vector<Cell> cells;
  // Used for both tables, shapes and text warps, and draws whatever names the table lists. A
  // definition that yields no paths still gets a cell with its caption, so a missing drawing
  // leaves a visible gap.
  for (const std::string_view name : table.Names()) {
    DocxTextRectangle text;
    // The null argument asks for the default adjust values. The text rectangle comes back through
    // the last parameter, with Given telling whether the preset defines one.
    auto paths = DocxShapeGeometry::DefinitionPaths(*table.Find(name), nullptr, 80, 50, 0, 0, text);
    std::vector<WordShape> shapes{Drawn(4, 4, 80, 50, paths.value_or(std::vector<WordShapePath>{}))};
    if (text.Given) {
      // The rectangle is relative to the shape's box, which stands 4pt into the cell, so the same
      // 4pt is added here.
      WordShape rect = Drawn(4 + text.X, 4 + text.Y, text.Width, text.Height,
                             {Filled({Poly({{0, 0}, {text.Width, 0}, {text.Width, text.Height}, {0, text.Height}}, true)})},
                             std::nullopt, "#C00000");
      rect.LineWidthPt = 0.5;
      rect.Dash = {3, 2};
      shapes.push_back(std::move(rect));
    }
    cells.push_back({std::string(name), 88, 58, std::move(shapes)});
  }
  return Row(std::move(cells));
}

// The OfficeArt types without a row of their own, drawn through the fallback from their DrawingML preset.
std::string FallbackTypes() {
  // The fallback is a setting shared by all users of WordOfficeArtGeometry, not one of this
  // function. It has to be in place before the first Preset call in the loop.
  DocxPresetFallback::Install();
  std::vector<Cell> cells;
  for (std::int32_t type = 0; type < 256; ++type) {
    const auto name = WordOfficeArtShapeDefinitions::DrawingMlNameOfType(type);
    // Skips numbers without a DrawingML name and the six types that Presets draws from their own
    // geometry.
    if (!name || type == 1 || type == 3 || type == 5 || type == 16 || type == 203 || type == 204) continue;
    cells.push_back({std::to_string(type) + " " + std::string(*name), 88, 58, {Preset(type, 80, 50)}});
  }
  // Cleared before returning, because RtfDrawings runs later in Page and its preset shapes would
  // otherwise find the fallback still installed.
  WordOfficeArtGeometry::SetPresetFallback({});
  return Row(std::move(cells));
}

using C = WordPathCommand;

// One drawing of the engine's paths in a 100 x 100 box; view box 21600 unless set.
WordShape Engined(WordCustomShapeEngine& e, double w = 100, double h = 100) {
  // Turns points into hundredths of a millimetre, 2540 to the inch against 72 points: 100pt gives
  // about 3528. The engine is changed in place, and this must happen before Build. If Build
  // returns nothing, the cell stays empty.
  e.LogicalWidth = w * 2540 / 72;
  e.LogicalHeight = h * 2540 / 72;
  WordShape s = Drawn(4, 4, w, h, e.Build().value_or(std::vector<WordShapePath>{}));
  s.LineWidthPt = 1.5;
  return s;
}

// Appends plain numbers as a flat list of x and y, or radii and angles, which the path commands
// use up in order. Repeated calls extend the list, so the coordinates must be added in the order
// of the commands that consume them.
void Points(WordCustomShapeEngine& e, std::vector<double> xy) {
  for (const double v : xy) e.Coordinates.push_back({WordShapeParameterKind::Normal, v, true});
}

// The vertices are a flat list of x, y pairs in a square of 21600 units, scaled to 100pt, so 10800
// lands at 50. The words say how to use them and consume the points from the front.
WordShape Record(std::vector<std::int32_t> vertices, std::vector<std::uint16_t> words) {
  return Drawn(4, 4, 100, 100,
               WordOfficeArtGeometry::Custom(vertices, words, {}, {}, 0, 0, 21600, 21600, 100, 100));
}

std::string RecordGeometry() {
  // Arcs in a box: counter-clockwise from the right-most point to the top, and clockwise the same way.
  const WordShape arc = Record({0, 0, 21600, 21600, 21600, 10800, 10800, 0}, {0xA304, 0x8000});
  // The same four points as the arc before: two corners of the ellipse's box, the start and the
  // end. Only the command word differs, and with it the quarter turn becomes the other three
  // quarters.
  const WordShape clockwise = Record({0, 0, 21600, 21600, 21600, 10800, 10800, 0}, {0xA504, 0x8000});
  // Quadrants alternating x first and y first round a diamond of corners.
  const WordShape quadrants =
      Record({10800, 0, 21600, 10800, 10800, 21600, 0, 10800, 10800, 0}, {0x4000, 0xA704, 0x6001, 0x8000});
  // The vertices are those of the circle above, unchanged. Each quarter now leaves its corner in
  // the other direction, which turns the bulging arcs inwards.
  const WordShape quadrants_y =
      Record({10800, 0, 21600, 10800, 10800, 21600, 0, 10800, 10800, 0}, {0x4000, 0xA804, 0x6001, 0x8000});
  // Mode 2 (records): start 0, swing 270 degrees in 16.16.
  const WordShape ellipse2 =
      Record({10800, 10800, 9000, 6000, 0, 270 * 65536}, {0xA203, 0x8000});
  WordCustomShapeEngine mode0;  // OpenDocument polar angles 0 to 135
  // Centre, radii, then start and end angle. The angles here are plain degrees, unlike the
  // fixed-point ones of the record form. The three pairs belong to a single AngleEllipse command.
  Points(mode0, {10800, 10800, 9000, 6000, 0, 135});
  mode0.PathSegments = {{C::AngleEllipse, 1}, {C::EndSubpath, 0}};
  WordCustomShapeEngine mode1;  // whole ellipses whatever the angles
  Points(mode1, {10800, 10800, 9000, 6000, 0, 45});
  mode1.EllipseMode = 1;
  mode1.PathSegments = {{C::AngleEllipse, 1}, {C::CloseSubpath, 0}, {C::EndSubpath, 0}};
  WordCustomShapeEngine quadratic;
  // The control point lies above the box, but the curve only goes half of the way towards it. At
  // the middle y is 5000 - 4000 + 5000 = 6000, about 28pt down in the 100pt box.
  Points(quadratic, {1000, 20000, 10800, -8000, 20600, 20000});
  quadratic.PathSegments = {{C::MoveTo, 1}, {C::QuadraticCurveTo, 1}, {C::EndSubpath, 0}};
  WordCustomShapeEngine arc_angle;  // from the left middle, radii 8000, start 180, swing -180: the upper half
  // The start (2000, 10800) is the left-most point of a circle with radii of 8800. Its centre is
  // therefore (10800, 10800), and the arc ends at x = 19600.
  Points(arc_angle, {2000, 10800, 8800, 8800, 180, -180});
  arc_angle.PathSegments = {{C::MoveTo, 1}, {C::ArcAngleTo, 1}, {C::EndSubpath, 0}};
  WordCustomShapeEngine no_fill;  // a closed box drawn as an outline only
  Points(no_fill, {2000, 2000, 19600, 2000, 19600, 19600, 2000, 19600});
  // NoFill consumes no points. MoveTo takes the first of the four corners and LineTo the other
  // three, and CloseSubpath draws the last side.
  no_fill.PathSegments = {{C::NoFill, 0}, {C::MoveTo, 1}, {C::LineTo, 3}, {C::CloseSubpath, 0}, {C::EndSubpath, 0}};
  WordCustomShapeEngine no_stroke;
  Points(no_stroke, {2000, 2000, 19600, 2000, 19600, 19600, 2000, 19600});
  no_stroke.PathSegments = {{C::NoStroke, 0}, {C::MoveTo, 1}, {C::LineTo, 3}, {C::CloseSubpath, 0},
                            {C::EndSubpath, 0}};
  WordCustomShapeEngine steps;  // three bands with the luminance steps of colour data 0x302e0000
  steps.ColorData = 0x302e0000;
  for (int band = 0; band < 3; ++band) {
    // The bands start at 1000, 7800 and 14600 and are 6000 high, which leaves gaps of 800. Each
    // pass adds four points and the commands that use them, so the two lists stay matched. Ending
    // the subpath after each band is what lets every band take its own luminance step.
    const double top = 1000 + band * 6800, bottom = top + 6000;
    Points(steps, {1000, top, 20600, top, 20600, bottom, 1000, bottom});
    steps.PathSegments.insert(steps.PathSegments.end(),
                              {{C::MoveTo, 1}, {C::LineTo, 3}, {C::CloseSubpath, 0}, {C::EndSubpath, 0}});
  }
  WordCustomShapeEngine open;  // an open zigzag: a fill-only copy beside the stroke
  Points(open, {1000, 20000, 6000, 3000, 11000, 20000, 16000, 3000, 20600, 20000});
  open.PathSegments = {{C::MoveTo, 1}, {C::LineTo, 4}, {C::EndSubpath, 0}};
  WordCustomShapeEngine formulas;  // a star from guide formulas over the adjust value
  formulas.AdjustValues = {4000};
  // The second formula gives 10800 - 4000 = 6800, where $0 is the adjust value. The loop below
  // computes 800 for the same point, so the dent in the top spike shows that the formula was used.
  WordCustomShapeEquations::Install(formulas, {u"width/2", u"10800-$0 "});
  for (int i = 0; i < 10; ++i) {
    const double a = -3.141592653589793 / 2 + i * 3.141592653589793 / 5;
    const double r = i % 2 ? 4000 : 10000;
    Points(formulas, {10800 + r * std::cos(a), 10800 + r * std::sin(a)});
  }
  // Replaces x and y of the first corner with references to formulas 0 and 1. The points must have
  // been added already, as these entries are overwritten and not inserted.
  formulas.Coordinates[0] = {WordShapeParameterKind::Equation, 0, true};
  formulas.Coordinates[1] = {WordShapeParameterKind::Equation, 1, true};
  return Row({{"ArcTo: counter-clockwise from the right to the top (a quarter, not three)", 108, 108, {arc}},
              {"ClockwiseArcTo: clockwise from the right to the top (three quarters)", 108, 108, {clockwise}},
              {"Quadrants x first: a circle through the four edge midpoints", 108, 108, {quadrants}},
              {"Quadrants y first: four inward cusps (a star of four arcs)", 108, 108, {quadrants_y}},
              {"Angle ellipse mode 2: start 0, swing 270 counter-clockwise (the bottom-right quarter cut off)", 108, 108,
               {ellipse2}},
              {"Angle ellipse mode 0: polar 0 to 135 degrees, clockwise on screen (below the centre)", 108, 108,
               {Engined(mode0)}},
              {"Angle ellipse mode 1: the whole ellipse whatever the angles", 108, 108, {Engined(mode1)}},
              {"Quadratic curve: one hump rising above the middle", 108, 108, {Engined(quadratic)}},
              {"ArcAngleTo: the upper half circle from the left", 108, 108, {Engined(arc_angle)}},
              {"NoFill: an outlined square without fill", 108, 108, {Engined(no_fill)}},
              {"NoStroke: a filled square without outline", 108, 108, {Engined(no_stroke)}},
              {"Colour data 0x302e0000: bands unchanged, 20% lighter, 20% darker", 108, 108, {Engined(steps)}},
              {"Open zigzag: filled as if closed, the outline left open", 108, 108, {Engined(open)}},
              {"Guide formulas: a star whose top point moves down with the adjust value", 108, 108,
               {Engined(formulas)}}});
}

// An RTF document of drawings, one paragraph each, with what it must look like.
struct RtfSample {
  // Plain text shown under the drawing. RtfDocument leaves it out, so it doesn't reach the RTF
  // file.
  const char* caption;
  // A complete RTF group with balanced braces. RtfDocument pastes it into a paragraph unchanged.
  std::string shape;
};

// Writes one shape property as a name and value group. Nothing is escaped, so a value with a brace
// or backslash has to be valid RTF already.
std::string Sp(std::string_view name, std::string_view value) {
  return "{\\sp{\\sn " + std::string(name) + "}{\\sv " + std::string(value) + "}}";
}

// The wrap mode is fixed at 3. The group sample and the one with wrap 4 therefore write their
// outer braces by hand and do not go through here.
std::string Shp(std::string_view box, std::string_view body) {
  return "{\\shp{\\*\\shpinst" + std::string(box) + "\\shpwr3" + std::string(body) + "}}";
}

// The same bitmap that OfficeArtFills uses, written as hex digits inside a picture group. The
// pattern sample in RTF can thus be compared with the one built in code.
std::string BricksHex() {
  std::string hex = "{\\pict\\dibitmap0\\picw8\\pich8 ";
  for (const std::uint8_t b : Bricks()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex + "}";
}

std::vector<RtfSample> RtfSamples() {
  // RTF measures in twips, 20 to a point, so this box is 120 x 80pt.
  const std::string box = "\\shpleft0\\shptop0\\shpright2400\\shpbottom1600";
  // Colours are decimal numbers with red lowest: 14058300 = 60 + 131 * 256 + 214 * 65536, that is
  // red 60, green 131, blue 214. The line colour is a darker blue in the same form.
  const std::string blue = Sp("fillColor", "14058300") + Sp("lineColor", "6567200");
  // Angles and font sizes are fixed-point with 16 fraction bits: 1966080 / 65536 = 30 degrees and
  // 1179648 / 65536 = 18pt. Array values begin with the element size in bytes and the element
  // count, so "8;3;" must be followed by exactly three points. RtfDrawings pairs captions with
  // drawings by position, hence each sample must give one outermost shape.
  return {
      {"Turned (30 degrees) and mirrored group: an orange ellipse top left, a blue triangle from pVerticies bottom "
       "right, mirrored so the ellipse is top right",
       "{\\shpgrp{\\*\\shpinst\\shpleft0\\shptop0\\shpright2400\\shpbottom2400\\shpwr3" + Sp("rotation", "1966080") +
           Sp("fFlipH", "1") + Sp("groupLeft", "0") + Sp("groupTop", "0") + Sp("groupRight", "1000") +
           Sp("groupBottom", "1000") + "{\\shp{\\*\\shpinst" + Sp("relLeft", "0") + Sp("relTop", "0") +
           Sp("relRight", "500") + Sp("relBottom", "500") + Sp("shapeType", "3") + Sp("fillColor", "3243501") +
           "}}{\\shp{\\*\\shpinst" + Sp("relLeft", "500") + Sp("relTop", "500") + Sp("relRight", "1000") +
           Sp("relBottom", "1000") + Sp("geoRight", "10") + Sp("geoBottom", "10") +
           Sp("pVerticies", "8;3;(0,10);(5,0);(10,10)") + Sp("pSegmentInfo", "2;4;16384;2;24577;32768") + blue +
           "}}}}"},
      {"Custom geometry: a closed arch (two sides and a clockwise arc over the top) from pVerticies and "
       "pSegmentInfo",
       Shp(box, Sp("geoRight", "21600") + Sp("geoBottom", "21600") +
                    Sp("pVerticies",
                       "8;7;(0,21600);(0,10800);(0,0);(21600,21600);(0,10800);(21600,10800);(21600,21600)") +
                    Sp("pSegmentInfo", "2;6;16384;1;42244;1;24577;32768") + blue)},
      {"Two-colour gradient, focus 50: blue, white, blue bands",
       Shp(box, Sp("shapeType", "1") + Sp("fillType", "7") + Sp("fillColor", "12874308") +
                    Sp("fillBackColor", "16777215") + Sp("fillFocus", "50"))},
      {"Shade from a point (fillShadeColors): white at the centre, gold, red at the corners",
       Shp(box, Sp("shapeType", "1") + Sp("fillType", "5") + Sp("fillToRight", "32768") +
                    Sp("fillToBottom", "32768") + Sp("fillColor", "192") + Sp("fillBackColor", "16777215") +
                    Sp("fillShadeColors", "8;3;(16777215,0);(49407,32768);(192,65536)"))},
      {"DIB pattern: dark red bricks on a near-white back",
       Shp(box, Sp("shapeType", "1") + Sp("fillType", "1") + Sp("fillColor", "192") +
                    Sp("fillBackColor", "16711422") + "{\\sp{\\sn fillBlip}{\\sv " + BricksHex() + "}}")},
      {"Dashed line (long dash dot) with a stealth start and an open arrow end",
       Shp("\\shpleft0\\shptop0\\shpright2400\\shpbottom400",
           Sp("pVerticies", "8;2;(0,10800);(21600,10800)") + Sp("pSegmentInfo", "2;3;16384;1;32768") +
               Sp("fFilled", "0") + Sp("lineWidth", "25400") + Sp("lineDashing", "9") + Sp("lineColor", "6567200") +
               Sp("lineStartArrowhead", "2") + Sp("lineEndArrowhead", "5") + Sp("lineEndArrowWidth", "2"))},
      {"Simple text box with a green frame and pale green fill",
       Shp(box, Sp("shapeType", "202") + Sp("fillColor", "14348258") + Sp("lineColor", "5287936") +
                    "{\\shptxt Text in a plain box\\par}")},
      {"Text inside a drawn ellipse, turned 15 degrees",
       Shp(box, Sp("shapeType", "3") + Sp("rotation", "983040") + blue + "{\\shptxt Inside the ellipse\\par}")},
      {"WordArt as fontwork (fGtext 1): red text along an arch given by pVerticies",
       Shp(box, Sp("shapeType", "136") + Sp("fillColor", "255") + Sp("gtextUNICODE", "Fontwork arch") +
                    Sp("pVerticies", "8;5;(0,21600);(0,0);(21600,43200);(0,21600);(21600,21600)") +
                    Sp("pSegmentInfo", "2;3;16384;42244;32768") +
                    Sp("gtextFont", "Arial") + Sp("fGtext", "1"))},
      {"WordArt as a span (fGtext 0): centred 18pt text in a box",
       Shp(box, Sp("shapeType", "1") + Sp("gtextUNICODE", "Word art span") + Sp("gtextFont", "Georgia") +
                    Sp("gtextSize", "1179648") + Sp("fGtext", "0") + blue)},
      {"Wrap 4 around a cube: the contour follows the drawn outline",
       "{\\shp{\\*\\shpinst" + box + "\\shpwr4" + Sp("shapeType", "16") + blue + "}}"},
  };
}

// Used for the page and for the file written by --rtf, so another program lays out exactly what
// the page shows. Each sample gets a paragraph of its own, in the order of RtfSamples.
std::string RtfDocument() {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\n";
  for (const RtfSample& sample : RtfSamples()) rtf += "\\pard " + sample.shape + "\\par\n";
  return rtf + "}\n";
}

// Draws each outermost shape of a parsed document as the RTF block renderer does.
class RtfDrawingSink : public RtfSink {
 public:
  // One piece of HTML for each shape the parser finishes, in document order. RtfDrawings relies on
  // that order.
  std::vector<std::string> drawings;

  // The pattern sample carries its bitmap inside the document, so the sink must say that it wants
  // picture data.
  bool ReadsPictures() const override { return true; }
  // Text is kept only while a text box is open, and goes into that shape as escaped UTF-8. Text
  // outside a text box is dropped.
  void Text(std::u16string_view text, const RtfGroupState&) override {
    if (text_of_) text_of_->TextHtml += WordHtmlText::Encode(orv::base::Utf16ToUtf8(text));
  }
  // The pointer refers to an object of the parser and is not owned. TextBoxEnd clears it, so that
  // later text cannot be written to a shape that is no longer open.
  void TextBoxStart(RtfShapePlacement& shape) override { text_of_ = &shape; }
  void TextBoxEnd() override { text_of_ = nullptr; }
  void ShapeEnd(RtfShapePlacement& shape, const RtfGroupState&) override {
    // Runs before FormOf because it may alter the shape, and both the choice of form and the
    // output must see the altered one.
    RtfShapeDrawing::WrapWordArt(shape);
    std::string html;
    switch (RtfShapeDrawing::FormOf(shape)) {
      case RtfShapeDrawing::Form::Picture: html = "[picture]"; break;
      case RtfShapeDrawing::Form::TextBox: RtfShapeDrawing::AppendTextBox(html, shape, 400, 0); break;
      case RtfShapeDrawing::Form::Drawing:
        // Whatever picture a drawing asks for is answered with the id "tile", which PictureScript
        // serves. A picture fill other than the pattern would thus show the tile.
        RtfShapeDrawing::AppendDrawing(html, shape, 400, 0,
                                       [](const RtfPicture&) { return std::optional<std::string>("tile"); });
        break;
    }
    drawings.push_back(std::move(html));
  }
  // The remaining callbacks do nothing, since the page shows the drawings and none of the
  // document's running text, tables, notes or fields.
  void ParagraphEnd(const RtfGroupState&, bool) override {}
  void CellEnd(const RtfGroupState&, bool) override {}
  void RowEnd(const RtfGroupState&, bool) override {}
  void Break(RtfWord, const RtfGroupState&) override {}
  void FootnoteEnd(bool) override {}
  void FootnoteMark(const RtfGroupState&) override {}
  void GroupClosed(std::int32_t) override {}
  void FieldInstruction(const std::string&) override {}
  void FieldResultStart() override {}

 private:
  RtfShapePlacement* text_of_ = nullptr;
};

std::string RtfDrawings() {
  RtfDrawingSink sink;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, true);
  const std::string rtf = RtfDocument();
  orv::testing::RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
  const std::vector<RtfSample> samples = RtfSamples();
  std::string html = "<div class=\"row\">";
  // Stops at the shorter of the two lists, so a shape that the parser did not deliver shortens the
  // row instead of reading past the end.
  for (std::size_t i = 0; i < sink.drawings.size() && i < samples.size(); ++i) {
    // The drawing is finished markup and goes in as it is. Only the caption needs escaping.
    html += "<span class=\"cell\" style=\"width:150pt\">" + sink.drawings[i] + "<span class=\"caption\">";
    WordHtmlText::AppendEncoded(html, samples[i].caption);
    html += "</span></span>";
  }
  return html + "</div>";
}

// Small SVG pictures, served to the page the way the host serves picture ids.
std::string PictureScript() {
  // Colours are written with %23, because a bare number sign would begin the fragment of the data
  // address and cut the picture off. The SVG uses single quotes since the script puts it between
  // double quotes.
  const char* const photo =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 120 80'><defs><linearGradient id='s' x2='0' "
      "y2='1'><stop offset='0' stop-color='%2387CEEB'/><stop offset='1' stop-color='%23E0F6FF'/></linearGradient>"
      "</defs><rect width='120' height='80' fill='url(%23s)'/><circle cx='90' cy='22' r='12' fill='%23FFC000'/>"
      "<path d='M0 80L35 35L60 60L80 45L120 80Z' fill='%23548235'/></svg>";
  const char* const tile =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'><rect width='20' height='20' "
      "fill='%23FBE5D6'/><circle cx='10' cy='10' r='6' fill='%23C55A11'/></svg>";
  std::string script = "<script>\nconst pictures = {\n";
  script += std::string("  \"photo\": \"data:image/svg+xml;utf8,") + photo + "\",\n";
  script += std::string("  \"tile\": \"data:image/svg+xml;utf8,") + tile + "\",\n";
  // Gives each img that carries a picture id its address. The script must stand after those
  // elements, as it runs once and sees only what has been parsed by then.
  script +=
      "};\nfor (const img of document.querySelectorAll('img[data-word-picture]')) "
      "img.src = pictures[img.dataset.wordPicture];\n</script>\n";
  return script;
}

// The title and the expectation are plain text that Page escapes. The html is finished markup and
// is only recoloured.
struct Sample {
  const char* title;
  const char* expect;
  std::string html;
};

std::string Page() {
  // Font sizes are in half points, so this is 10pt.
  WordRunFormatting defaults;
  defaults.FontName = "Calibri";
  defaults.SizeHalfPoints = 20;
  // The functions run in the order of the list. FallbackTypes installs and removes the shared
  // preset fallback, so Presets before it and RtfDrawings after it both draw without one.
  const Sample samples[] = {
      {"Kinds and path forms",
       "An orange box with a brown outline; a green box without outline; an empty frame (geometry without paths "
       "draws nothing); a gold star; a red heart of curves; a green ring with a hole; a purple open zigzag without "
       "fill; a blue cube whose top is lighter and side darker; four blue bands from dark to light; a yellow disc "
       "on a blue square; the landscape picture as a picture part.",
       Kinds()},
      {"Rotation, flips and groups",
       "The flag (an F whose bars point right) as built, turned 30 degrees clockwise, mirrored so the bars point "
       "left, mirrored upside down (bars at the bottom), mirrored and turned; a group of an orange and a green flag "
       "turned 45 degrees as a whole, and the same group mirrored (the flags swap sides and point left); a gold flag "
       "skewed to the right at 60% opacity.",
       Turns()},
      {"Gradients",
       "Dark blue through light blue to gold: left to right, from the top-left corner, top to bottom; a radial red "
       "with a white centre up and left; white centres running out to blue edges along the box (a diamond-like "
       "cross), the second with its centre low and left; green fading out to the right; a box without paths with "
       "the same gradient; the gradient cube with a lighter top and a darker side.",
       Gradients()},
      {"Patterns",
       "Ovals with 8 x 8 tiles of 6pt laid over their fill: red diagonal stripes on pale yellow, a grey checker over "
       "blue, a green grid with the page showing through, purple columns at the tile edges on pale green.",
       Patterns()},
      {"Picture fills",
       "The landscape picture inside a grey-outlined box with a 10% margin; clipped to an oval; tiled with 20pt "
       "tiles whose grid starts 5pt outside the top-left corner; the same with every odd row shifted by half a "
       "tile; a six-point star of the picture turned 20 degrees at 60% opacity; the full picture fading out to the "
       "right under a mask.",
       PictureFills()},
      {"Line ends",
       "Arrowheads sit on the line ends and point outwards, the line stops under them without a gap: five families; "
       "nine triangle sizes growing wider row by row and longer within a row; the OfficeArt triangle, stealth, "
       "diamond, oval and open arrow with a small start and a large end; a red curve with an oval start and a large "
       "open arrow at its end, following the curve's direction; a closed triangle without any arrowheads; a "
       "diamond end with a diamond hole, the line stopping at its back.",
       LineEnds()},
      {"Dashes, caps and joins",
       "Five lines: solid, long dashes, short dashes, dash-dot, round dots; thick purple lines with flat ends, round "
       "ends and square ends reaching past the line's end points; orange peaks with a sharp, a round, a cut and a "
       "broken (separately stroked, overlapping) join; two blue peaks both cut by the miter limit; an oval drawn "
       "100pt wide and stretched to a 200pt frame, its outline as thin at the sides as at the top.",
       Strokes()},
      {"Text boxes and anchored text",
       "Pale blue flags with text: at the top, in the middle, at the bottom; turned 90 degrees with the shape; in a "
       "mirrored flag the text still reads left to right; in an upside-down flag the text is upside down; a smaller "
       "text rectangle with a white veil, turned 30 degrees about the shape's centre; Hebrew text right to left.",
       Texts()},
      {"Fontwork",
       "Two red outlined lines following an arch, the first above the second; black text stretched between two "
       "waves (the guides are not drawn); four green lines on three straight guides: two on the first, one on each "
       "other; a word filled with a red-to-gold gradient.",
       FontworkSamples()},
      {"OfficeArt fills",
       "Two-colour gradients: white at the top, blue at the bottom; reversed; blue-white-blue bands; a diagonal "
       "from white at the bottom left to blue at the top right; concentric rectangles from blue edges to a white "
       "centre; rectangles shrinking towards "
       "a point up and left, white outside through gold to red; dark red bricks on a near-white back; a plain dark "
       "blue box from a system colour.",
       OfficeArtFills()},
      {"OfficeArt presets",
       "Blue shapes with dark outlines at 40 x 40, 100 x 50 and 50 x 90: rectangle; ellipse; isosceles triangle "
       "with its apex at the middle of the top; cube with a lighter top and a darker side; teardrop with its point "
       "at the top right; sinusoid, one wave left open. Then the triangle with its apex at the left edge and three "
       "quarters along; a deeper cube; the teardrop with its point pulled into its centre; type 2 (no geometry of its own) as a plain box.",
       Presets()},
      {"DrawingML presets",
       "All 187 ECMA-376 preset shapes by name at 80 x 50 points with their default adjust values, filled blue "
       "with dark outlines (darker and lighter faces where the preset shades them), the text rectangle dashed in "
       "red. Set beside another office program's rendering of a .docx holding the same presets.",
       DrawingMlPresets(DocxShapeGeometry::LoadPresets())},
      {"DrawingML text warps",
       "The 40 preset text warps at 80 x 50: the guide lines WordArt text is laid along (filled where closed).",
       DrawingMlPresets(DocxShapeGeometry::LoadTextWarps())},
      {"OfficeArt types through the DrawingML fallback",
       "Every OfficeArt shape type without geometry of its own that has a DrawingML preset or text warp, drawn "
       "from it at 80 x 50 with default adjust values; the caption gives the type and the preset name.",
       FallbackTypes()},
      {"Custom geometry",
       "Record and engine path commands, each described under its drawing.",
       RecordGeometry()},
      {"RTF drawings",
       "An RTF document (shape-sheet --rtf writes it) parsed and drawn as the RTF renderer draws it; each drawing "
       "is described under it.",
       RtfDrawings()},
  };

  // The page's own colours use light-dark(), so one file serves both colour schemes. The viewer's
  // style sheet follows in a second style element, where its rules win over equally specific ones
  // given here.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Shape writer samples</title>\n<style>\n"
      ":root { color-scheme: light dark; --zuz-text: light-dark(#1b1b1b, #e6e6e6); --zuz-link: light-dark(#0645ad, "
      "#8ab4f8); --zuz-rule: light-dark(#bbb, #555); --zuz-muted: light-dark(#999, #888); --zuz-muted-strong: "
      "light-dark(#888, #aaa); --zuz-table-border: light-dark(#999, #666); --zuz-frame-border: light-dark(#c8c8c8, "
      "#555); }\nbody { background: light-dark(#fff, #161616); color: var(--zuz-text); margin: 12px 18px; }\n"
      ".sample { border-top: 1px solid var(--zuz-rule); padding: 4px 0 8px; }\n"
      ".sample h2 { font: bold 14px sans-serif; margin: 2px 0; }\n"
      ".expect { font: 11px sans-serif; color: var(--zuz-muted-strong); margin: 0 0 6px; max-width: 80em; }\n"
      ".row { display: flex; flex-wrap: wrap; gap: 10px 14px; align-items: flex-start; }\n"
      ".cell { display: inline-flex; flex-direction: column; align-items: center; }\n"
      ".cell > .word-shape { outline: 1px dotted var(--zuz-rule); }\n"
      ".caption { font: 10px sans-serif; color: var(--zuz-muted-strong); max-width: 150pt; text-align: center; "
      "margin-top: 3px; }\n</style>\n<style>\n";
  page += WordHtmlColor::ThemeAwareStyleSheet(WordDocumentHtmlStylesheet::Build(defaults, false));
  page += "\n</style></head><body>\n";
  page +=
      "<p class=\"expect\">Colours are named as on a light page. On a dark page the viewer's theme-aware colours "
      "keep each hue and swap its lightness: white backgrounds turn near-black, dark blues and reds turn light.</p>\n";
  for (const Sample& sample : samples) {
    page += "<section class=\"sample\"><h2>";
    WordHtmlText::AppendEncoded(page, sample.title);
    page += "</h2><p class=\"expect\">";
    WordHtmlText::AppendEncoded(page, sample.expect);
    page += "</p><div class=\"word-document\">\n";
    // Only the sample markup is recoloured, one section at a time. The page's own rules already
    // adapt, and the picture script must not be touched.
    page += WordHtmlColor::ThemeAwareMarkup(sample.html);
    page += "\n</div></section>\n";
  }
  // Placed after the last section, since the script looks for images already in the page.
  page += PictureScript();
  page += "</body></html>\n";
  return page;
}

// --odt: every drawing element of a flat OpenDocument text, built over the file's own styles and drawn at its
// place on its page, one frame per page, with the element's text and measure labels over the drawing.

std::string OdtDrawingText(const WordXmlElement& element) {
  // Takes only the direct children in the text namespace, so geometry and nested drawings add no
  // text. An element without paragraphs gives an empty string. Each paragraph becomes a
  // block-level span because the result is placed inside another span.
  std::string html;
  for (const WordXmlElement& child : element.Elements()) {
    if (child.NamespaceUri() != odt_shape_ns::kText) continue;
    html += "<span style=\"display:block\">";
    WordHtmlText::AppendEncoded(html, OdtBlockHtmlRenderer::PlainText(child));
    html += "</span>";
  }
  return html;
}

// The content is inserted unescaped, so callers pass markup or text they have already encoded.
// align is a flex keyword: with the column direction it moves the lines up or down, and text-align
// centres them sideways.
void AppendOdtBox(std::string& html, const WordRect& box, const WordAffine& t, std::string_view content,
                  std::string_view align) {
  html += "<span style=\"position:absolute;left:0;top:0;display:flex;flex-direction:column;justify-content:";
  html += align;
  html += ";text-align:center;font:9pt sans-serif;overflow-wrap:anywhere;width:";
  WordShapeText::AppendNumber(html, box.WidthPt);
  html += "pt;height:";
  WordShapeText::AppendNumber(html, box.HeightPt);
  html += "pt;transform-origin:0 0;transform:";
  // The box is first moved to its place and then transformed with the drawing. This is why the
  // element itself stands at 0,0 with its origin in the corner: its whole position comes from the
  // transform.
  const WordAffine m = WordAffine::Translate(box.LeftPt, box.TopPt).Then(t);
  // The offset is written apart from the matrix because matrix() takes bare numbers, which count
  // as pixels, while translate() accepts points. The browser applies the rightmost function first,
  // so the matrix acts before the offset, as in m.
  html += "translate(";
  WordShapeText::AppendNumber(html, m.OffsetX);
  html += "pt,";
  WordShapeText::AppendNumber(html, m.OffsetY);
  html += "pt) matrix(";
  // Each number brings its own comma, and the two zeros that follow complete the six values of
  // matrix().
  for (const double v : {m.M11, m.M12, m.M21, m.M22}) {
    WordShapeText::AppendNumber(html, v);
    html += ',';
  }
  html += "0,0)\">";
  html += content;
  html += "</span>";
}

struct OdtSheet {
  // Collects the page frames while they are drawn and is replaced by the complete HTML document at
  // the end of BuildOdtSheet.
  std::string Html;
  // Counts the drawn shapes without the extra parts some of them bring along. main prints it, so
  // an empty or short result shows without opening the page.
  std::size_t Shapes = 0;
  std::size_t Pages = 0;
};

// Works in passes: read styles and body, record the shapes that connectors can attach to, build
// the drawings by page, then write each page. Returns nothing when the file cannot be opened,
// holds broken XML or has no body. main reports that.
std::optional<OdtSheet> BuildOdtSheet(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto bytes = WordXmlBytes::AsBytes(text);

  // Styles first, then the body as one tree.
  OdtStyleCascade cascade;
  std::optional<WordXmlDocument> body;
  // A4 in points, used when the file states no page size. A page layout in the automatic styles
  // overrides it, the last one found counts, and the result applies to every page frame.
  double pageWidth = 595.3, pageHeight = 841.9;
  try {
    WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
    bool more = reader.Read();
    // Each branch moves the reader on itself and sets more, because loading an element already
    // consumes its content. A new branch that forgets this would meet the same node for ever.
    while (more) {
      // Only direct children of the root count as sections; an element of the same name deeper
      // down is ignored.
      const bool office = reader.NodeType() == WordXmlNodeType::Element &&
                          reader.NamespaceUri() == "urn:oasis:names:tc:opendocument:xmlns:office:1.0" &&
                          reader.Depth() == 1;
      if (office && reader.LocalName() == "styles") {
        more = OdtPackage::ReadNamedStyles(reader, cascade);
      } else if (office && (reader.LocalName() == "font-face-decls" || reader.LocalName() == "automatic-styles")) {
        auto section = std::make_shared<WordXmlDocument>(WordDocumentXml::LoadElement(reader));
        // Looks for the page size while this function still holds the section. A few lines on, the
        // pointer is moved into the cascade and is empty here.
        for (const WordXmlElement& e : section->Root()->Descendants())
          if (e.LocalName() == "page-layout-properties") {
            pageWidth = OdtShapeStyle::Length(e.AttributeValue(odt_shape_ns::kFo, "page-width").value_or(""))
                            .value_or(pageWidth);
            pageHeight = OdtShapeStyle::Length(e.AttributeValue(odt_shape_ns::kFo, "page-height").value_or(""))
                             .value_or(pageHeight);
          }
        cascade.AddSection(std::move(section));
        more = reader.Read();
      } else if (office && reader.LocalName() == "body") {
        body = WordDocumentXml::LoadElement(reader);
        more = reader.Read();
      } else {
        more = reader.Read();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shape-sheet: %s: %s\n", path.c_str(), e.what());
    return std::nullopt;
  }
  if (!body) return std::nullopt;
  // Plain pointers into the body tree, so body must stay alive and unchanged as long as they are
  // used. The position in this list is the block number given to the builder and to the frame
  // keys.
  std::vector<const WordXmlElement*> blocks;
  for (const WordXmlElement& e : body->Root()->Elements())
    if (e.LocalName() == "text")
      for (const WordXmlElement& block : e.Elements()) blocks.push_back(&block);

  // Fill pictures held inline, served to the page under ids of their own.
  std::vector<std::pair<std::string, std::string>> pictures;
  // Called by the builder for each picture fill. It stores the picture in the list above and
  // returns an id for it. It holds that list by reference, so the builder must not be used after
  // this function returns.
  const OdtFillPictureResolver resolver = [&](const WordXmlElement& image) -> std::optional<OdtFillPicture> {
    for (const WordXmlElement& child : image.Elements()) {
      if (child.LocalName() != "binary-data") continue;
      const auto data = OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice(child.Value());
      if (!data) return std::nullopt;
      // The list's present length makes the id, and the entry is added right after, so ids do not
      // repeat. Without a readable size the picture keeps 0 x 0, and HasNaturalSize stays false.
      OdtFillPicture picture{"odt-picture-" + std::to_string(pictures.size()), false, 0, 0};
      if (const auto size = WordPictureSize::Read(*data)) {
        picture.HasNaturalSize = true;
        picture.WidthPt = size->WidthPt;
        picture.HeightPt = size->HeightPt;
      }
      const std::string encoded(child.Value());
      // The address goes into a one-line script string, so line breaks and other characters
      // outside the Base64 alphabet must go. The original text is reused here, and the decoded
      // bytes serve only to find size and type.
      std::string clean;
      for (const char c : encoded)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
      // Looks for the letters PNG that follow the first byte of a PNG signature. Whatever does not
      // have them is labelled JPEG.
      const bool png = data->size() > 4 && (*data)[1] == 'P' && (*data)[2] == 'N' && (*data)[3] == 'G';
      pictures.emplace_back(picture.Id, std::string("data:") + (png ? "image/png" : "image/jpeg") + ";base64," + clean);
      return picture;
    }
    return std::nullopt;
  };
  OdtShapeBuilder builder(&cascade, false, resolver);

  // The drawing elements that are their own frame, by block, as the document records its connectable shapes.
  const auto frames = [&](std::int32_t b) {
    return OdtConnectedShapeTable::FramesOf(*blocks[static_cast<std::size_t>(b)], b);
  };
  OdtConnectedShapeTable::Shapes connectable;
  for (std::int32_t b = 0; b < static_cast<std::int32_t>(blocks.size()); ++b) {
    // The block number must be set before the builder works on a block, here and in the second
    // pass, so that both passes see a frame under the same block.
    builder.BlockIndex = b;
    for (const auto& [key, frame] : frames(b)) OdtConnectedShapeTable::Record(*frame, key, builder, connectable);
  }
  // The table is complete before anything is drawn. A connector can therefore attach to a shape in
  // a later block, as in shapes.fodt, where the ellipse follows the connector.
  const OdtConnectedShapeTable table(std::move(connectable));
  builder.ConnectedShapes = [&](std::string_view id) { return table.Find(id); };

  std::map<std::string, std::vector<OdtDrawnShape>> pages;
  for (std::int32_t b = 0; b < static_cast<std::int32_t>(blocks.size()); ++b) {
    builder.BlockIndex = b;
    for (const auto& [key, frame] : frames(b)) {
      // A key such as "p:3" belongs to a frame on page 3. Frames with other keys have no page
      // number and are gathered on page 1.
      std::vector<OdtDrawnShape>& drawn = pages[key.starts_with("p:") ? key.substr(2) : std::string("1")];
      // A frame is a shape or a link around shapes. For a link its direct children are drawn, and
      // other frames are passed over.
      if (OdtShapeBuilder::IsShape(*frame)) {
        builder.Add(*frame, drawn);
      } else if (frame->LocalName() == "a") {
        for (const WordXmlElement& child : frame->Elements())
          if (OdtShapeBuilder::IsShape(child)) builder.Add(child, drawn);
      }
    }
  }

  OdtSheet sheet;
  for (auto& [page, drawn] : pages) {
    ++sheet.Pages;
    sheet.Shapes += drawn.size();
    std::vector<WordShape> shapes;
    for (OdtDrawnShape& d : drawn) {
      // Copies, because the drawn shapes are needed again below for their texts. A shape's parts
      // follow it directly and so lie over it, but beneath the next shape.
      shapes.push_back(d.Shape);
      for (const OdtDrawnPart& part : d.Parts) shapes.push_back(part.Shape);
    }
    std::string& html = sheet.Html;
    html += "<div class=\"page\"><span class=\"caption\">Page ";
    WordHtmlText::AppendEncoded(html, page);
    html += "</span>";
    WordShapeHtml::OpenFrame(html, {.WidthPt = pageWidth, .HeightPt = pageHeight}, false, "background:#fff;");
    WordShapeHtml::AppendGeometry(html, shapes, pageWidth, pageHeight, false);
    // A second loop over the same shapes, after the geometry is written, so that text lies over
    // the drawings.
    for (const OdtDrawnShape& d : drawn) {
      if (d.HasText && d.Element) {
        const std::string valign =
            d.Style.Get("draw:textarea-vertical-align").value_or("middle") == "top"      ? "flex-start"
            : d.Style.Get("draw:textarea-vertical-align").value_or("middle") == "bottom" ? "flex-end"
                                                                                          : "center";
        // A custom shape's text turns about the text area's centre, counter-clockwise; a quarter turn swaps the
        // box's sides so the lines run along the long side.
        WordRect area = d.TextArea;
        WordAffine place = d.TextTransform;
        // A zero angle leaves area and transform as the builder gave them.
        if (d.Geometry && d.Geometry->TextRotateAngle != 0) {
          const double cx = area.LeftPt + area.WidthPt / 2, cy = area.TopPt + area.HeightPt / 2;
          // Turns that differ by 180 degrees need the same box: 270 gives 90 and swaps the sides,
          // while 180 gives 0 and does not.
          const double turns = std::fmod(std::abs(d.Geometry->TextRotateAngle), 180.0);
          // Keeps the centre and exchanges width and height. An area of 100 x 40 at 0,0 becomes 40
          // x 100 at 30,-30, still centred on (50, 20).
          if (turns > 45 && turns < 135) area = {cx - area.HeightPt / 2, cy - area.WidthPt / 2, area.HeightPt, area.WidthPt};
          // Moves the centre to the origin, turns, moves it back and then applies the shape's own
          // text transform. The sign is reversed because a positive turn is clockwise when y grows
          // downwards, while the stored angle counts the other way.
          place = WordAffine::Translate(-cx, -cy)
                      .Then(WordAffine::Rotate(-d.Geometry->TextRotateAngle * std::numbers::pi / 180))
                      .Then(WordAffine::Translate(cx, cy))
                      .Then(place);
        }
        // A shape with a measure label shows that label below and not its paragraphs too, or the
        // two would overprint.
        if (!d.HasMeasureLabel) AppendOdtBox(html, area, place, OdtDrawingText(*d.Element), valign);
      }
      if (d.HasMeasureLabel && d.MeasureLabel) {
        std::string label;
        WordHtmlText::AppendEncoded(label, *d.MeasureLabel);
        // The label box is 80 x 14, so -40, -7 brings its middle to the origin. It is turned there
        // and then moved, which puts the middle of the label on the given point whatever the
        // angle.
        const WordAffine turn = WordAffine::Translate(-40, -7)
                                    .Then(WordAffine::Rotate(-d.MeasureLabelAngle * std::numbers::pi / 180))
                                    .Then(WordAffine::Translate(d.MeasureLabelX, d.MeasureLabelY));
        AppendOdtBox(html, {0, 0, 80, 14}, turn, label, "center");
      }
    }
    html += "</span></div>\n";
  }

  std::string script = "<script>\nconst pictures = {\n";
  // Needs no escaping: the ids are made above, and the cleaned Base64 contains no quotes or
  // backslashes.
  for (const auto& [id, uri] : pictures) script += "  \"" + id + "\": \"" + uri + "\",\n";
  script += "};\nfor (const img of document.querySelectorAll('img[data-word-picture]')) "
            "img.src = pictures[img.dataset.wordPicture];\n</script>\n";
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  WordHtmlText::AppendEncoded(page, std::filesystem::path(path).filename().string());
  page += "</title>\n<style>\nbody { background: #eee; margin: 12px; }\n.page { display: inline-block; margin: 0 12px "
          "12px 0; }\n.caption { display: block; font: 11px sans-serif; color: #666; }\n</style>\n<style>\n";
  WordRunFormatting defaults;
  defaults.FontName = "Liberation Sans";
  defaults.SizeHalfPoints = 18;
  page += WordDocumentHtmlStylesheet::Build(defaults, false);
  page += "\n</style></head><body><div class=\"word-document\">\n";
  // Puts head and script round the collected pages. The script comes last so that the images exist
  // when it runs.
  sheet.Html = page + sheet.Html + "</div>\n" + script + "</body></html>\n";
  return sheet;
}

// What the reviewer checks in each document's windows, by file name.
std::string Expectations(const std::string& name) {
  // The keys are the file names that WriteGalleryFiles writes, and the texts follow the order of
  // the drawings in them. A file renamed there, or a drawing added, has to be matched here.
  static const std::map<std::string, std::string, std::less<>> kExpectations = {
      {"frames.fodt",
       "Pictures inline and on their own lines, floating left and right with text beside them, one over the text, "
       "one 2 cm from the left; a floating picture whose text follows its triangular contour; text boxes with a "
       "red hairline border, a dashed black border and none, with paddings, one taller than its 1 cm as its text "
       "grows, one whose text sits at the bottom, and gradient, hatch and bitmap backgrounds behind their text; "
       "a red-to-blue gradient turned 90 degrees in the file of an older producer as in the reference."},
      {"shapes.fodt",
       "A group of three rectangles as one drawing; a rounded custom shape with centred text that grows with it; "
       "vertical text; text that does not wrap; a measure with its label; hollow and outlined fontwork letters; a "
       "connector from a rectangle to an ellipse two paragraphs further on."},
  };
  // Looks up the bare file name without its folder. Any other document gets the general sentence.
  const auto found = kExpectations.find(name);
  if (found != kExpectations.end()) return found->second;
  return "Every drawing, picture and text box in the place, size, colours and text of the reference beside it.";
}

// The windows of the documents as the viewer renders them, every picture they name given its bytes.
std::string OdtWindowsPage(const std::vector<std::string>& files) {
  // Declared outside the loop so that the folder for the index files outlasts each document opened
  // below.
  orv::testing::TempDir cache;
  WordIndexPolicy policy;
  policy.IndexFolder = cache.path().string();
  std::string body;
  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    body += "<section class=\"gallery-file\"><h2 class=\"caption\">";
    WordHtmlText::AppendEncoded(body, name);
    body += "</h2><p class=\"caption\">";
    WordHtmlText::AppendEncoded(body, Expectations(name));
    body += "</p><div class=\"word-document gallery-page\">";
    try {
      // The flat form is chosen by the ending .fodt, compared exactly. Any other name is opened as
      // a package.
      auto document = OdtWindowedDocument::Open(file, file.ends_with(".fodt"), &policy, nullptr, {});
      for (const auto& block : document->RenderBlocks(0, 50)) {
        std::string html = block.Html;
        constexpr std::string_view kId = "data-word-picture=\"";
        // The search goes on one character further each time. The inserted text stands behind the
        // match and cannot contain the attribute name, so the loop moves on to the next picture.
        for (std::size_t at = html.find(kId); at != std::string::npos; at = html.find(kId, at + 1)) {
          const std::size_t start = at + kId.size(), end = html.find('"', start);
          if (end == std::string::npos) break;
          // The id stands in the markup in escaped form, and the document knows the plain one.
          // Without decoding, an id with an ampersand would not be found.
          const std::string id = orv::base::HtmlEntities::Decode(html.substr(start, end - start), orv::base::HtmlEntities::Context::Attribute);
          if (const auto picture = document->ReadPicture(id)) {
            const std::string src =
                " src=\"data:" + picture->ContentType + ";base64," +
                orv::testing::EncodeBase64(std::string(picture->Bytes.begin(), picture->Bytes.end())) + "\"";
            // end is the closing quote of the id, so the new attribute starts right behind it; its
            // text begins with a space for that reason. A picture the document cannot supply stays
            // without an address.
            html.insert(end + 1, src);
          }
        }
        body += html;
        body += '\n';
      }
    } catch (const std::exception& e) {
      // A file that fails is noted in its own section and the next one is still rendered. Blocks
      // added before the failure remain, and the closing tags below are written either way.
      body += "<p class=\"caption\">cannot open: ";
      WordHtmlText::AppendEncoded(body, e.what());
      body += "</p>";
    }
    body += "</div></section>\n";
  }
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>ODT windows</title>\n"
                     "<style>\nbody { background: #eee; margin: 12px; }\n.gallery-page { background: #fff; width: 17cm; "
                     "padding: 1cm; margin-bottom: 24px; }\n.caption { display: block; font: 12px sans-serif; color: #444; "
                     "max-width: 19cm; }\n</style>\n<style>\n";
  // 24 half points, that is 12pt.
  WordRunFormatting defaults;
  defaults.FontName = "Liberation Serif";
  defaults.SizeHalfPoints = 24;
  page += WordDocumentHtmlStylesheet::Build(defaults, false);
  page += "\n</style></head><body>\n" + body + "</body></html>\n";
  return page;
}

// The flat files whose windows the gallery shows beside the reference rendering.
void WriteGalleryFiles(const std::filesystem::path& folder) {
  // Creates missing parent folders too and accepts a folder that already exists.
  std::filesystem::create_directories(folder);
  // A 1 x 1 blue PNG, stretched by its frames.
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  // The properties are ready-made attributes, pasted in unescaped. The name is what the drawings
  // in the bodies refer to, so the two must match.
  const auto graphic = [](const std::string& name, const std::string& properties) {
    return "<style:style style:name=\"" + name + "\" style:family=\"graphic\"><style:graphic-properties " +
           properties + "/></style:style>";
  };
  // inner goes behind the image but still inside the frame, which is where the contour polygon has
  // to stand. The anchor is part of attributes, so each caller must give one.
  const auto picture = [&](const std::string& style, const std::string& attributes, const std::string& inner = "") {
    return "<draw:frame draw:style-name=\"" + style + "\" svg:width=\"2cm\" svg:height=\"1.5cm\" " + attributes +
           "><draw:image><office:binary-data>" + png + "</office:binary-data></draw:image>" + inner + "</draw:frame>";
  };
  // Anchored as a character, so several boxes stand side by side in one line, and the blank at the
  // end keeps them apart. A minimum height goes on the text box, not on the frame.
  const auto box = [](const std::string& style, const std::string& text, const std::string& box_attributes = "") {
    return "<draw:frame draw:style-name=\"" + style + "\" text:anchor-type=\"as-char\" svg:width=\"4cm\" "
           "svg:height=\"2cm\"><draw:text-box " + box_attributes + "><text:p>" + text +
           "</text:p></draw:text-box></draw:frame> ";
  };
  // Long enough, mostly used twice in a row, for the text to run beside a picture and then on
  // below it.
  const std::string words = " The quick brown fox jumps over the lazy dog, and the text flows on around the frame "
                            "for a while longer so that the wrapping shows.";
  orv::testing::OdtPackageBuilder frames;
  // Expectations describes the gradient as coming from the file of an older producer, and this
  // line is what names such a producer.
  frames.Meta = "<meta:generator>OpenOffice/4.1.7$Win32 OpenOffice.org_project/417m1$Build-9800</meta:generator>";
  frames.Version = "1.2";
  // Angles are in tenths of a degree: 900 is the 90 degree gradient and 450 a hatch at 45 degrees.
  // The names Grad, Hat and Img are what the box styles below refer to.
  frames.Styles =
      "<draw:gradient draw:name=\"Grad\" draw:style=\"linear\" draw:start-color=\"#ff0000\" "
      "draw:end-color=\"#0000ff\" draw:angle=\"900\" draw:border=\"0%\"/><draw:hatch draw:name=\"Hat\" "
      "draw:style=\"single\" draw:color=\"#000000\" draw:distance=\"0.1cm\" draw:rotation=\"450\"/>"
      "<draw:fill-image draw:name=\"Img\"><office:binary-data>" + png + "</office:binary-data></draw:fill-image>";
  // One style for each paragraph or box in the body, differing in wrap and position for the
  // pictures, and in border and background for the text boxes.
  frames.ContentAutomaticStyles =
      graphic("inline", "") + graphic("line", "style:wrap=\"none\" style:horizontal-pos=\"center\" "
                                              "style:horizontal-rel=\"paragraph\"") +
      graphic("left", "style:wrap=\"parallel\" style:horizontal-pos=\"left\" fo:margin-right=\"0.2cm\"") +
      graphic("right", "style:wrap=\"dynamic\" style:horizontal-pos=\"right\" fo:margin-left=\"0.2cm\"") +
      graphic("over", "style:wrap=\"run-through\" style:run-through=\"foreground\"") +
      graphic("offset", "style:wrap=\"none\" style:horizontal-pos=\"from-left\" style:horizontal-rel=\"paragraph\"") +
      graphic("contour", "style:wrap=\"parallel\" style:wrap-contour=\"true\" style:wrap-contour-mode=\"outside\" "
                         "style:horizontal-pos=\"left\"") +
      graphic("red", "fo:border=\"0.06pt solid #ff0000\" fo:padding=\"0.1cm\"") +
      graphic("dotted", "fo:border=\"0.5pt dotted\" fo:padding=\"0.2cm\" fo:background-color=\"#ffffcc\"") +
      graphic("none", "fo:border=\"none\" draw:fill=\"solid\" draw:fill-color=\"#ccffcc\"") +
      graphic("bottom", "fo:border=\"0.5pt solid #000000\" draw:textarea-vertical-align=\"bottom\"") +
      graphic("gradient", "draw:fill=\"gradient\" draw:fill-gradient-name=\"Grad\" fo:border=\"0.5pt solid #000000\"") +
      graphic("hatch", "draw:fill=\"hatch\" draw:fill-hatch-name=\"Hat\" fo:border=\"0.5pt solid #000000\"") +
      graphic("bitmap", "draw:fill=\"bitmap\" draw:fill-image-name=\"Img\" style:repeat=\"stretch\" "
                        "fo:border=\"0.5pt solid #000000\"");
  // The contour is a triangle in a view box of 2000 x 1500 over a 2 x 1.5 cm picture, with its
  // point at the middle of the right side. Lines beside it should be indented most at half height.
  // The first bottom box has a minimum of 1 cm and a long text, so it has to grow.
  frames.Body =
      "<text:p>Inline " + picture("inline", "text:anchor-type=\"as-char\"") + " in the line.</text:p>"
      "<text:p>" + picture("line", "text:anchor-type=\"paragraph\"") + "Centred on its own line." + words + "</text:p>"
      "<text:p>" + picture("left", "text:anchor-type=\"paragraph\"") + "Floating left." + words + words + "</text:p>"
      "<text:p>" + picture("right", "text:anchor-type=\"paragraph\"") + "Floating right." + words + words + "</text:p>"
      "<text:p>" + picture("over", "text:anchor-type=\"paragraph\"") + "Under the picture." + words + "</text:p>"
      "<text:p>" + picture("offset", "text:anchor-type=\"paragraph\" svg:x=\"2cm\"") + "2 cm from the left.</text:p>"
      "<text:p>" + picture("contour", "text:anchor-type=\"paragraph\"",
                           "<draw:contour-polygon svg:width=\"2cm\" svg:height=\"1.5cm\" svg:viewBox=\"0 0 2000 "
                           "1500\" draw:points=\"0,0 2000,750 0,1500\"/>") +
      "Along the triangle." + words + words + "</text:p>"
      "<text:p>" + box("red", "red hairline") + box("dotted", "dashed black") + box("none", "no border") +
      "</text:p><text:p>" + box("bottom", "grows with its text: one two three four five six seven eight nine ten "
                                          "eleven twelve thirteen", "fo:min-height=\"1cm\"") +
      box("bottom", "at the bottom") + "</text:p><text:p>" + box("gradient", "gradient") + box("hatch", "hatch") +
      box("bitmap", "bitmap") + "</text:p>";
  frames.BuildFlatTo(folder / "frames.fodt");

  orv::testing::OdtPackageBuilder shapes;
  // Must end in the two characters of a self-closing tag, because the fontwork variant is made by
  // inserting an attribute just in front of them.
  const std::string geometry =
      "<draw:enhanced-geometry svg:viewBox=\"0 0 21600 21600\" draw:type=\"rectangle\" "
      "draw:enhanced-path=\"M 0 0 L 21600 0 21600 21600 0 21600 Z N\"/>";
  // The arrow style has a stroke but no arrowheads. It serves the measure and the connector, and
  // plain serves the group and both connected shapes.
  shapes.ContentAutomaticStyles =
      graphic("plain", "draw:fill=\"solid\" draw:fill-color=\"#99ccff\"") +
      graphic("grow", "draw:fill=\"solid\" draw:fill-color=\"#ffcc99\" draw:auto-grow-height=\"true\" "
                      "draw:textarea-vertical-align=\"middle\" draw:textarea-horizontal-align=\"center\"") +
      graphic("vertical", "style:writing-mode=\"tb-rl\"") + graphic("nowrap", "fo:wrap-option=\"no-wrap\"") +
      graphic("hollow", "draw:fill=\"none\"") +
      graphic("outlined", "draw:fill=\"solid\" draw:fill-color=\"#ffff00\" svg:stroke-color=\"#ff0000\" "
                          "svg:stroke-width=\"0.05cm\"") +
      graphic("arrow", "draw:stroke=\"solid\" svg:stroke-color=\"#000000\"");
  // The text comes before the geometry inside the shape. Each shape is 4 x 2 cm and anchored as a
  // character, with a blank behind it to separate it from the next.
  const auto custom = [&](const std::string& style, const std::string& text, const std::string& geometry_text) {
    return "<draw:custom-shape draw:style-name=\"" + style + "\" text:anchor-type=\"as-char\" svg:width=\"4cm\" "
           "svg:height=\"2cm\"><text:p>" + text + "</text:p>" + geometry_text + "</draw:custom-shape> ";
  };
  std::string fontwork = geometry;
  // Inserts in front of the closing slash, so the new attribute ends up inside the tag. The rest
  // of the geometry is the same rectangle as for the other custom shapes.
  fontwork.insert(fontwork.size() - 2, " draw:text-path=\"true\"");
  // The connector names its shapes by id and stands between them: the rectangle comes two
  // paragraphs earlier, the ellipse in the next one. Drawing it right needs the positions of both,
  // including the one not yet reached. The three rectangles in the first paragraph form one group
  // and must appear as one drawing.
  shapes.Body =
      "<text:p><draw:g text:anchor-type=\"as-char\"><draw:rect draw:style-name=\"plain\" svg:x=\"0cm\" "
      "svg:y=\"0cm\" svg:width=\"2cm\" svg:height=\"1cm\"/><draw:rect draw:style-name=\"plain\" svg:x=\"3cm\" "
      "svg:y=\"0cm\" svg:width=\"2cm\" svg:height=\"1cm\"/><draw:rect draw:style-name=\"plain\" svg:x=\"1.5cm\" "
      "svg:y=\"1.5cm\" svg:width=\"2cm\" svg:height=\"1cm\"/></draw:g></text:p>"
      "<text:p>" + custom("grow", "centred text that grows with its shape over several lines of words", geometry) +
      custom("vertical", "vertical text", geometry) + custom("nowrap", "text that does not wrap at all", geometry) +
      "</text:p><text:p><draw:measure draw:style-name=\"arrow\" text:anchor-type=\"as-char\" svg:x1=\"0cm\" "
      "svg:y1=\"1cm\" svg:x2=\"6cm\" svg:y2=\"1cm\"/></text:p>"
      "<text:p>" + custom("hollow", "HOLLOW", fontwork) + custom("outlined", "OUTLINED", fontwork) + "</text:p>"
      "<text:p><draw:rect draw:id=\"from\" draw:style-name=\"plain\" text:anchor-type=\"paragraph\" "
      "svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"3cm\" svg:height=\"1.5cm\"/></text:p><text:p>between</text:p>"
      "<text:p><draw:connector draw:style-name=\"arrow\" text:anchor-type=\"paragraph\" draw:type=\"standard\" "
      "draw:start-shape=\"from\" draw:start-glue-point=\"2\" draw:end-shape=\"to\" draw:end-glue-point=\"0\" "
      "svg:x1=\"3cm\" svg:y1=\"0.75cm\" svg:x2=\"8cm\" svg:y2=\"3cm\"/></text:p>"
      "<text:p><draw:ellipse draw:id=\"to\" draw:style-name=\"plain\" text:anchor-type=\"paragraph\" "
      "svg:x=\"7cm\" svg:y=\"0cm\" svg:width=\"2cm\" svg:height=\"2cm\"/></text:p>";
  shapes.BuildFlatTo(folder / "shapes.fodt");
}

constexpr const char* kUsage =
    "usage: shape-sheet [--force] [--screenshot PNG [--dark]] [--rtf RTF] [--odt FILE.fodt | --odt-window FILE...]\n"
    "                   OUT.html\n"
    "       shape-sheet --write-gallery FOLDER\n"
    "Existing files are not overwritten without --force, and an input never is.\n";

int Usage() { return orv::tools::UsageError(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, png, rtf_path, odt_path;
  std::vector<std::string> windows;
  bool dark = false;
  bool force = false;
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  // Handled before the other options and only when nothing else is given. It writes the two
  // gallery files and no page.
  if (argc == 3 && std::string_view(argv[1]) == "--write-gallery") {
    try {
      WriteGalleryFiles(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shape-sheet: %s: %s\n", argv[2], e.what());
      return 1;
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that takes a value is recognised only if another argument follows. As the last
    // argument it falls through to the final branch and gives the usage message.
    if (arg == "--screenshot" && i + 1 < argc) {
      png = argv[++i];
    } else if (arg == "--rtf" && i + 1 < argc) {
      rtf_path = argv[++i];
    } else if (arg == "--odt" && i + 1 < argc) {
      odt_path = argv[++i];
    } else if (arg == "--odt-window" && i + 1 < argc) {
      windows.emplace_back(argv[++i]);
    } else if (arg == "--dark") {
      dark = true;
    } else if (arg == "--force") {
      force = true;
    } else if (!orv::tools::LooksLikeOption(arg) && out_path.empty()) {
      out_path = argv[i];
    } else {
      return Usage();
    }
  }
  // The three sources of a page exclude each other: --rtf writes the document behind the built-in
  // samples, which the page does not show with --odt or --odt-window. --dark affects the
  // screenshot alone and so is refused without one.
  if (out_path.empty() || (dark && png.empty()) || (!odt_path.empty() && !rtf_path.empty()) ||
      (!windows.empty() && (!odt_path.empty() || !rtf_path.empty())))
    return Usage();
  std::vector<std::string> inputs = windows;
  inputs.push_back(odt_path);
  // All outputs are checked before any work is done, so a refusal of the last one leaves nothing
  // half written. The input files go along so that none of them can be named as an output.
  for (const std::string& output : {out_path, rtf_path, png}) {
    if (output.empty()) continue;
    if (const auto refusal = orv::tools::OutputRefusal(output, force, inputs)) {
      std::fprintf(stderr, "shape-sheet: %s\n", refusal->c_str());
      return 1;
    }
  }

  // The page is built completely in memory before OUT.html is opened. Opening truncates the file,
  // so an error while building leaves an existing page as it was.
  std::string page;
  try {
    if (!windows.empty()) {
      page = OdtWindowsPage(windows);
    } else if (odt_path.empty()) {
      page = Page();
    } else {
      auto sheet = BuildOdtSheet(odt_path);
      if (!sheet) {
        std::fprintf(stderr, "shape-sheet: cannot read %s\n", odt_path.c_str());
        return 1;
      }
      std::printf("%s: %zu shapes on %zu pages\n", odt_path.c_str(), sheet->Shapes, sheet->Pages);
      page = std::move(sheet->Html);
    }
  } catch (const std::exception& e) {
    // With several windows the first file is named. For the built-in page there is no source, and
    // the message goes out without a name.
    const std::string source = !windows.empty() ? windows.front() : odt_path;
    std::fprintf(stderr, "shape-sheet: %s%s\n", source.empty() ? "" : (source + ": ").c_str(), e.what());
    return 1;
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << page;
  // Closing flushes the last buffered bytes, and the stream is tested only afterwards. Tested
  // earlier, a full disk could go unnoticed.
  out.close();
  if (!out) {
    std::fprintf(stderr, "shape-sheet: cannot write %s\n", out_path.c_str());
    return 1;
  }
  if (!rtf_path.empty()) {
    std::ofstream rtf(rtf_path, std::ios::binary | std::ios::trunc);
    // Builds the document afresh, which gives the same text that RtfDrawings parsed for the page.
    rtf << RtfDocument();
    rtf.close();
    if (!rtf) {
      std::fprintf(stderr, "shape-sheet: cannot write %s\n", rtf_path.c_str());
      return 1;
    }
  }
  // From here on only the screenshot is left. If it fails, the exit status is 1 but the page and
  // the RTF file are already written and stay.
  if (png.empty()) return 0;
  if (!orv::testing::HeadlessChromium::Available()) {
    std::fprintf(stderr, "shape-sheet: %s is not installed\n", orv::testing::HeadlessChromium::kPath);
    return 1;
  }
  orv::testing::TempDir profile;
  // A file address needs an absolute path, while the user may have given a relative one.
  const std::string url = "file://" + std::filesystem::absolute(out_path).string();
  if (!orv::testing::HeadlessChromium::Screenshot(url, png, profile.path(), 1400, 6000, dark)) {
    std::fprintf(stderr, "shape-sheet: Chromium made no screenshot\n");
    return 1;
  }
  return 0;
}
