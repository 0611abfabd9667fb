/*
 * Turns ODF drawing elements into shapes that carry paths, a box, a transform, a fill and a
 * stroke. Add walks the groups and hands the leaves to Shape, which builds the outline in a box
 * whose corner is the origin and keeps the way back to the element's position as a placement. The
 * placement followed by the element's own transform puts the shape on the page; fill, stroke and
 * extrusion come last because they work on the finished outline. Connectors differ: their ends are
 * transformed first, and RouteConnected finds a path unless the stored one still fits.
 */
#include "viewer/odt/shapes/odt_shape_builder.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/utf.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_caption_shape.h"
#include "viewer/odt/shapes/odt_connector_route.h"
#include "viewer/odt/shapes/odt_fill_paint.h"
#include "viewer/odt/shapes/odt_measure_shape.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/odt/shapes/odt_svg_path.h"
#include "viewer/officeart/word_custom_shape_engine.h"

namespace orv::viewer {

namespace {

// Distance of a curve's control point from its end, as a share of the radius, 4/3 * (sqrt(2) - 1):
// with it one cubic comes close to a quarter circle.
constexpr double kKappa = 0.5522847498307935;
constexpr double kPi = std::numbers::pi;

// An ODF angle (degrees, counter-clockwise) as a clockwise angle in radians for y down.
double Clockwise(double degrees) {
  // fmod keeps the sign of its first operand, so angles above 360 come out negative and are lifted
  // by a full turn: 400 gives -40 and then 320.
  double a = std::fmod(360 - degrees, 360.0);
  if (a < 0) a += 360;
  return a * kPi / 180;
}

}  // namespace

// The radii are limited separately, to half the width and half the height, so a corner can become
// elliptical: a box of 100 by 20 with r = 30 gets rx = 30 and ry = 10.
WordShapeSubpath OdtShapeBuilder::RoundedRectangle(double w, double h, double r) {
  const double rx = std::min(r, w / 2), ry = std::min(r, h / 2);
  WordShapeSubpath s;
  s.Closed = true;
  // Written as negated comparisons so that a NaN radius takes the plain rectangle too, as zero and
  // negative ones do. The closing edge is the fourth side.
  if (!(rx > 0) || !(ry > 0)) {
    s.Segments = {WordShapeSegment::Line(w, 0), WordShapeSegment::Line(w, h), WordShapeSegment::Line(0, h)};
    return s;
  }
  const double kx = rx * kKappa, ky = ry * kKappa;
  s.StartX = rx;
  s.Segments = {
      WordShapeSegment::Line(w - rx, 0),
      WordShapeSegment::Curve(w - rx + kx, 0, w, ry - ky, w, ry),
      WordShapeSegment::Line(w, h - ry),
      WordShapeSegment::Curve(w, h - ry + ky, w - rx + kx, h, w - rx, h),
      WordShapeSegment::Line(rx, h),
      WordShapeSegment::Curve(rx - kx, h, 0, h - ry + ky, 0, h - ry),
      WordShapeSegment::Line(0, ry),
      WordShapeSegment::Curve(0, ry - ky, rx - kx, 0, rx, 0),
  };
  return s;
}

std::pair<WordShapeSubpath, bool> OdtShapeBuilder::Ellipse(double w, double h, std::string_view kind,
                                                           double startDegrees, double endDegrees) {
  const WordPoint centre{w / 2, h / 2};
  WordShapeSubpath s;
  if (kind == "full") {
    // Exactly 64 pieces from the middle of the bottom edge; the closing point repeats the start.
    auto points = WordCustomShapeEngine::EllipseSegment(centre, w / 2, h / 2, kPi / 2, 5 * kPi / 2);
    points.pop_back();
    s.StartX = points.front().X;
    s.StartY = points.front().Y;
    for (std::size_t i = 1; i < points.size(); ++i) s.Segments.push_back(WordShapeSegment::Line(points[i].X, points[i].Y));
    s.Closed = true;
    return {s, true};
  }
  // The element's angles run counter-clockwise and those given to EllipseSegment clockwise, so
  // start and end change places. A start of 0 and an end of 90 become 3/2 pi and 0, the quarter at
  // the upper right.
  auto points = WordCustomShapeEngine::EllipseSegment(centre, w / 2, h / 2, Clockwise(endDegrees),
                                                      Clockwise(startDegrees));
  // With the centre as first point, the first line and the closing edge become the two radii.
  // Kinds other than section and arc are closed by a straight chord.
  if (kind == "section") points.insert(points.begin(), centre);
  s.StartX = points.front().X;
  s.StartY = points.front().Y;
  for (std::size_t i = 1; i < points.size(); ++i) s.Segments.push_back(WordShapeSegment::Line(points[i].X, points[i].Y));
  s.Closed = kind != "arc";
  return {s, s.Closed};
}

WordShapeSubpath OdtShapeBuilder::RegularPolygon(const WordXmlElement& element, double width, double height) {
  auto concave = element.AttributeValue(odt_shape_ns::kDraw, "concave");
  return RegularPolygon(element.AttributeValue(odt_shape_ns::kDraw, "corners"), concave && *concave == "true",
                        OdtFillPaint::Percent(element.AttributeValue(odt_shape_ns::kDraw, "sharpness")).value_or(0),
                        width, height);
}

WordShapeSubpath OdtShapeBuilder::RegularPolygon(std::optional<std::string_view> cornersText, bool concave,
                                                 double sharpness, double w, double h) {
  // Missing, unreadable or smaller counts give a triangle, and the cap of 1000 limits the vertices
  // to 1000, or 2000 for a star.
  std::int32_t n = 3;
  if (cornersText)
    if (auto corners = OdtShapeNumber::Int32(*cornersText); corners && *corners > 3) n = std::min(*corners, 1000);
  std::vector<WordPoint> vertices;
  if (!concave) {
    for (std::int32_t i = 0; i < n; ++i) {
      double t = i * 2 * kPi / n - kPi / 2;
      vertices.push_back({std::cos(t), std::sin(t)});
    }
  } else {
    // Odd stars have a tip at the top, even ones an inner vertex.
    const int outerParity = n % 2 == 1 ? 0 : 1;
    for (std::int32_t i = 0; i < 2 * n; ++i) {
      double t = i * kPi / n - kPi / 2;
      // For n = 5 the even indexes are tips, for n = 4 the odd ones, so the four tips stand on the
      // diagonals. A sharpness of 0.25 puts the inner vertices at 0.75 of the radius, and 0 leaves
      // them on the outer circle.
      double r = i % 2 == outerParity ? 1 : 1 - sharpness;
      vertices.push_back({r * std::cos(t), r * std::sin(t)});
    }
  }
  // The bounds of the vertices, not of the unit circle, are stretched to the box. A triangle
  // reaches from y = -1 to 0.5, so a height of 30 gives sy = 20 and its base lies at 30.
  double minX = vertices[0].X, maxX = minX, minY = vertices[0].Y, maxY = minY;
  for (const auto& v : vertices) {
    minX = std::min(minX, v.X);
    maxX = std::max(maxX, v.X);
    minY = std::min(minY, v.Y);
    maxY = std::max(maxY, v.Y);
  }
  const double sx = maxX - minX > 0 ? w / (maxX - minX) : 0;
  const double sy = maxY - minY > 0 ? h / (maxY - minY) : 0;
  WordShapeSubpath s;
  s.StartX = (vertices[0].X - minX) * sx;
  s.StartY = (vertices[0].Y - minY) * sy;
  for (std::size_t i = 1; i < vertices.size(); ++i)
    s.Segments.push_back(WordShapeSegment::Line((vertices[i].X - minX) * sx, (vertices[i].Y - minY) * sy));
  s.Closed = true;
  return s;
}

// Reads a list of operations into one matrix; no text gives the identity. Operations are appended
// with Then, so the one written first acts first on a point: rotate before translate turns about
// the origin and then moves. Characters that begin no known name are stepped over rather than
// ending the parse.
WordAffine OdtShapeBuilder::Transform(std::optional<std::string_view> text) {
  WordAffine m;
  if (!text) return m;
  const std::string_view t = *text;
  std::size_t i = 0;
  static constexpr std::string_view kNames[] = {"rotate", "scale", "translate", "skewX", "skewY", "matrix"};
  auto skip = [&] {
    while (i < t.size()) {
      if (t[i] == ',') {
        ++i;
        continue;
      }
      // The step is tried on a copy of i, so a character that is no space stays unread for the
      // name match. Malformed bytes give a negative c and end the skipping too.
      auto next = static_cast<std::int32_t>(i);
      UChar32 c;
      U8_NEXT(t.data(), next, static_cast<std::int32_t>(t.size()), c);
      if (c < 0 || !OdtShapeNumber::IsSpace(static_cast<std::uint32_t>(c))) return;
      i = static_cast<std::size_t>(next);
    }
  };
  for (;;) {
    skip();
    if (i >= t.size()) break;
    int name = -1;
    for (int k = 0; k < 6; ++k)
      if (t.substr(i).starts_with(kNames[k])) {
        name = k;
        break;
      }
    if (name < 0) {
      // One character, so a multi-byte one is stepped over whole.
      auto next = static_cast<std::int32_t>(i);
      U8_FWD_1(t.data(), next, static_cast<std::int32_t>(t.size()));
      i = static_cast<std::size_t>(next);
      continue;
    }
    i += kNames[name].size();
    for (;;) {
      skip();
      if (i < t.size() && t[i] == '(') {
        ++i;
        continue;
      }
      break;
    }
    // Without a closing bracket the rest of the text is the argument list, and the parse ends
    // after this operation.
    std::size_t close = t.find(')', i);
    std::string_view arguments = t.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i);
    i = close == std::string_view::npos ? t.size() : close + 1;
    std::vector<std::string_view> parts;
    std::size_t p = 0;
    while (p <= arguments.size()) {
      std::size_t q = arguments.find_first_of(" ,", p);
      if (q == std::string_view::npos) q = arguments.size();
      if (q > p) parts.push_back(arguments.substr(p, q - p));
      p = q + 1;
    }
    auto number = [&](std::size_t k, double fallback) {
      return k < parts.size() ? OdtShapeNumber::Double(parts[k]).value_or(fallback) : fallback;
    };
    auto length = [&](std::size_t k) { return k < parts.size() ? OdtShapeStyle::Length(parts[k]).value_or(0) : 0.0; };
    WordAffine op;
    switch (name) {
      case 0:
        // The angle is in radians and counter-clockwise; the sign is turned because y points down.
        op = WordAffine::Rotate(-number(0, 0));
        break;
      case 1:
        // A single factor scales x only; the missing y factor is 1.
        op = WordAffine::Scale(number(0, 1), number(1, 1));
        break;
      case 2:
        op = WordAffine::Translate(length(0), length(1));
        break;
      case 3:
        // The tangent is taken of the radians as written: skewX moves x by -tan(a) * y, and skewY
        // below moves y by -tan(a) * x.
        op = WordAffine{1, 0, -std::tan(number(0, 0)), 1, 0, 0};
        break;
      case 4:
        op = WordAffine{1, -std::tan(number(0, 0)), 0, 1, 0, 0};
        break;
      default:
        // The first four arguments are plain numbers and fall back to the identity; the last two
        // are read as lengths and fall back to 0.
        op = WordAffine{number(0, 1), number(1, 0), number(2, 0), number(3, 1), length(4), length(5)};
        break;
    }
    m = m.Then(op);
  }
  return m;
}

}  // namespace orv::viewer

namespace orv::viewer {

namespace {

// Points in a hundredth of a millimetre, the unit of stored connector paths and of a view box that
// stands in for a missing size.
constexpr double kHundredthMm = 72.0 / 2540;
constexpr std::string_view kDefaultFillColor = "#729fcf";
constexpr std::string_view kDefaultLineColor = "#3465a4";
// Mitres are cut at corners sharper than 15 degrees: 1 / sin(7.5°).
constexpr double kMiterLimit = 7.661297575540;

// Lengths near the double range can still overflow in sums and products; such a shape is dropped rather than
// written with infinite coordinates.
bool AllFinite(const WordAffine& m, double width, double height, const std::vector<WordShapePath>& paths) {
  for (double v : {m.M11, m.M12, m.M21, m.M22, m.OffsetX, m.OffsetY, width, height})
    if (!std::isfinite(v)) return false;
  for (const auto& path : paths)
    for (const auto& subpath : path.Subpaths) {
      if (!std::isfinite(subpath.StartX) || !std::isfinite(subpath.StartY)) return false;
      for (const auto& s : subpath.Segments)
        for (double v : {s.X, s.Y, s.Control1X, s.Control1Y, s.Control2X, s.Control2Y})
          if (!std::isfinite(v)) return false;
    }
  return true;
}

bool Has(const WordXmlElement& element, std::string_view ns, std::string_view name) {
  return element.AttributeValue(ns, name).has_value();
}

// A stored connector path is kept when its ends lie this close to the connector's points: 1/200 mm.
constexpr double kStoredEndTolerance = 0.014173228346456693;
// A route tried for a moved shape must start (or end) this close to the connector's point: 1.5/100 mm.
constexpr double kRouteEndTolerance = 0.04251968503937008;

std::optional<std::string_view> NonEmpty(std::optional<std::string_view> v) {
  return v && !v->empty() ? v : std::nullopt;
}

bool NamesShapes(const WordXmlElement& element) {
  return NonEmpty(element.AttributeValue(odt_shape_ns::kDraw, "start-shape")) ||
         NonEmpty(element.AttributeValue(odt_shape_ns::kDraw, "end-shape"));
}

}  // namespace

bool OdtShapeBuilder::IsShape(const WordXmlElement& element) {
  static constexpr std::string_view kNames[] = {"g",       "line",     "path",      "rect",         "circle",
                                                "caption", "ellipse",  "measure",   "polygon",      "polyline",
                                                "connector", "custom-shape", "regular-polygon"};
  if (element.NamespaceUri() != odt_shape_ns::kDraw) return false;
  for (auto name : kNames)
    if (element.LocalName() == name) return true;
  return false;
}

void OdtShapeBuilder::Add(const WordXmlElement& element, std::vector<OdtDrawnShape>& shapes, int depth) {
  // Depth-first over groups without recursion, so that document nesting cannot exhaust the stack.
  struct Frame {
    const WordXmlElement* element;
    int depth;
  };
  std::vector<Frame> stack{{&element, depth}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.element->NamespaceUri() != odt_shape_ns::kDraw || f.element->LocalName() != "g") {
      if (auto shape = Shape(*f.element)) shapes.push_back(std::move(*shape));
      continue;
    }
    // Only groups are held to the limit: one deeper than kMaxGroupDepth is dropped with its
    // content, while a leaf was already handled above.
    if (f.depth > kMaxGroupDepth) continue;
    std::vector<const WordXmlElement*> children;
    for (const auto& child : f.element->Elements())
      if (IsShape(child)) children.push_back(&child);
    // Pushed in reverse so that the stack gives them back in document order, which becomes the
    // order of the result.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, f.depth + 1});
  }
}

double OdtShapeBuilder::Length(const WordXmlElement& element, std::string_view ns, std::string_view name) {
  return OdtShapeStyle::Length(element.AttributeValue(ns, name)).value_or(0);
}

// Scales about (ox, oy) and then moves by (dx, dy). With v = 10, ox = 4, sx = 2 and dx = 1 the
// result is 6 * 2 + 4 + 1 = 17. Control points go through the same mapping, so a curve stays in
// step with its ends.
WordShapeSubpath OdtShapeBuilder::Shift(const WordShapeSubpath& subpath, double dx, double dy, double sx, double sy,
                                        double ox, double oy) {
  auto x = [&](double v) { return (v - ox) * sx + ox + dx; };
  auto y = [&](double v) { return (v - oy) * sy + oy + dy; };
  WordShapeSubpath out;
  out.StartX = x(subpath.StartX);
  out.StartY = y(subpath.StartY);
  out.Closed = subpath.Closed;
  out.Segments.reserve(subpath.Segments.size());
  for (const auto& s : subpath.Segments)
    out.Segments.push_back(s.IsCurve ? WordShapeSegment::Curve(x(s.Control1X), y(s.Control1Y), x(s.Control2X),
                                                               y(s.Control2Y), x(s.X), y(s.Y))
                                     : WordShapeSegment::Line(x(s.X), y(s.Y)));
  return out;
}

// Curves are flattened first, so a control point outside the curve does not widen the box. Without
// points the result is an empty rectangle at the origin.
WordRect OdtShapeBuilder::Bounds(const std::vector<WordShapeSubpath>& subpaths) {
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const auto& subpath : subpaths)
    for (WordPoint p : OdtShapeStyle::Flatten(subpath)) {
      if (!any) {
        minX = maxX = p.X;
        minY = maxY = p.Y;
        any = true;
        continue;
      }
      minX = std::min(minX, p.X);
      maxX = std::max(maxX, p.X);
      minY = std::min(minY, p.Y);
      maxY = std::max(maxY, p.Y);
    }
  return {minX, minY, maxX - minX, maxY - minY};
}

// Moves the outline to the corner of its bounds and returns the shift back as placement. A line
// from (30, 40) to (10, 90) becomes (20, 0) to (0, 50) in a box of 20 by 50, placed at (10, 40).
OdtPlacedPath OdtShapeBuilder::Absolute(const std::vector<WordShapeSubpath>& subpaths, bool closed) {
  const WordRect b = Bounds(subpaths);
  WordShapePath path;
  path.Fill = closed ? WordShapePathFill::Normal : WordShapePathFill::None;
  for (const auto& s : subpaths) path.Subpaths.push_back(Shift(s, -b.LeftPt, -b.TopPt, 1, 1, 0, 0));
  return {{std::move(path)}, WordAffine::Translate(b.LeftPt, b.TopPt), b.WidthPt, b.HeightPt};
}

std::vector<WordShapeSubpath> OdtShapeBuilder::ViewBoxMap(const std::vector<WordShapeSubpath>& subpaths,
                                                          const WordXmlElement& element, double width,
                                                          double height) {
  auto text = element.AttributeValue(odt_shape_ns::kSvg, "viewBox");
  auto box = text ? OdtSvgPath::ViewBox(*text) : std::nullopt;
  if (!box) return subpaths;
  const double vx = box->LeftPt, vy = box->TopPt, vw = box->WidthPt, vh = box->HeightPt;
  // One missing side is enough to drop the given size: both then come from the view box, read as
  // hundredths of a millimetre.
  if (width == 0 || height == 0) {
    width = vw * kHundredthMm;
    height = vh * kHundredthMm;
  }
  const double sx = vw == 0 ? 1 : width / vw, sy = vh == 0 ? 1 : height / vh;
  std::vector<WordShapeSubpath> out;
  out.reserve(subpaths.size());
  // In Shift the terms in vx leave (v - vx) * sx + vx * kHundredthMm: the corner of the view box
  // lands at its own position in hundredths of a millimetre. For vx = 100 and sx = 0.1, v = 300
  // gives 20 + 2.83.
  for (const auto& s : subpaths) out.push_back(Shift(s, vx * kHundredthMm - vx, vy * kHundredthMm - vy, sx, sy, vx, vy));
  return out;
}

WordShapePath OdtShapeBuilder::Path(const WordShapeSubpath& subpath, bool closed) {
  WordShapePath path;
  path.Subpaths.push_back(subpath);
  path.Fill = closed ? WordShapePathFill::Normal : WordShapePathFill::None;
  return path;
}

// All four corners are transformed, since in a turned shape the extremes can fall on other corners
// than before. The shape's transform is used with the mirroring in it.
WordRect OdtShapeBuilder::SnapBounds(const std::vector<OdtDrawnShape>& shapes) {
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const auto& d : shapes) {
    const WordAffine m = d.Shape.Transform.value_or(WordAffine{});
    const double w = d.Shape.WidthPt, h = d.Shape.HeightPt;
    for (WordPoint corner : {WordPoint{0, 0}, WordPoint{w, 0}, WordPoint{0, h}, WordPoint{w, h}}) {
      WordPoint p = m.Apply(corner);
      if (!any) {
        minX = maxX = p.X;
        minY = maxY = p.Y;
        any = true;
        continue;
      }
      minX = std::min(minX, p.X);
      maxX = std::max(maxX, p.X);
      minY = std::min(minY, p.Y);
      maxY = std::max(maxY, p.Y);
    }
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

// The branches set the paths, the box, the placement and whether the figure is filled; the steps
// after them are common. The result is empty for a group, an unknown element, an outline that
// cannot be read and coordinates that are not finite.
std::optional<OdtDrawnShape> OdtShapeBuilder::Shape(const WordXmlElement& element) {
  using odt_shape_ns::kDraw;
  using odt_shape_ns::kSvg;
  if (element.NamespaceUri() != kDraw) return std::nullopt;
  OdtDrawnShape drawn;
  drawn.Element = &element;
  auto styleName = element.AttributeValue(kDraw, "style-name");
  drawn.Style = OdtShapeStyle(styles_, styleName ? std::optional<std::string>(*styleName) : std::nullopt,
                              gradient_angle_is_tenths_);
  // Refers to the style inside drawn, and styleReader keeps that reference, so drawn has to stay
  // where it is until the shape is complete.
  const OdtShapeStyle& style = drawn.Style;
  const OdtStyleReader styleReader = [&style](std::string_view name) { return style.Get(name); };
  auto transformText = element.AttributeValue(kDraw, "transform");
  if (!transformText) transformText = element.AttributeValue(kSvg, "transform");
  WordAffine t = Transform(transformText);
  double x = Length(element, kSvg, "x"), y = Length(element, kSvg, "y");
  double width = Length(element, kSvg, "width"), height = Length(element, kSvg, "height");

  std::vector<WordShapePath> paths;
  WordAffine placement;
  bool filled = true;
  const std::string_view name = element.LocalName();
  // Lines, measures and connectors: open figures moved to the origin.
  auto placeOpen = [&](const std::vector<WordShapeSubpath>& subpaths) {
    OdtPlacedPath placed = Absolute(subpaths, false);
    paths = std::move(placed.Paths);
    placement = placed.Placement;
    width = placed.Width;
    height = placed.Height;
    filled = false;
  };
  // Paths, polylines and polygons: mapped from their view box and moved to the origin.
  auto placeOutline = [&](const std::vector<WordShapeSubpath>& subpaths) {
    auto mapped = ViewBoxMap(subpaths, element, width, height);
    bool closed = std::all_of(mapped.begin(), mapped.end(), [](const auto& s) { return s.Closed; });
    OdtPlacedPath placed = Absolute(mapped, closed);
    paths = std::move(placed.Paths);
    placement = placed.Placement.Then(WordAffine::Translate(x, y));
    width = placed.Width;
    height = placed.Height;
    filled = closed;
  };
  if (name == "rect") {
    paths.push_back(Path(RoundedRectangle(width, height, Length(element, kDraw, "corner-radius")), true));
    placement = WordAffine::Translate(x, y);
  } else if (name == "circle" || name == "ellipse") {
    if (Has(element, kSvg, "cx") || Has(element, kSvg, "r") || Has(element, kSvg, "rx")) {
      // r wins over rx and ry. With centre and radii all zero, the box from x, y, width and height
      // stays in force. Otherwise cx = 50 and r = 20 give x = 30 and a width of 40.
      const bool circle = Has(element, kSvg, "r");
      const double rx = circle ? Length(element, kSvg, "r") : Length(element, kSvg, "rx");
      const double ry = circle ? rx : Length(element, kSvg, "ry");
      const double cx = Length(element, kSvg, "cx"), cy = Length(element, kSvg, "cy");
      if (cx != 0 || cy != 0 || rx != 0 || ry != 0) {
        width = 2 * rx;
        height = 2 * ry;
        x = cx - rx;
        y = cy - ry;
      }
    }
    auto kind = element.AttributeValue(kDraw, "kind").value_or("full");
    const double start = OdtFillPaint::TenthDegrees(element.AttributeValue(kDraw, "start-angle"), false) / 10;
    const double end = OdtFillPaint::TenthDegrees(element.AttributeValue(kDraw, "end-angle"), false) / 10;
    auto [subpath, closed] = Ellipse(width, height, kind, start, end);
    paths.push_back(Path(subpath, closed));
    filled = closed;
    placement = WordAffine::Translate(x, y);
  } else if (name == "regular-polygon") {
    paths.push_back(Path(RegularPolygon(element, width, height), true));
    placement = WordAffine::Translate(x, y);
  } else if (name == "custom-shape") {
    const WordXmlElement* geometryElement = nullptr;
    for (const auto& child : element.Elements())
      if (child.NamespaceUri() == kDraw && child.LocalName() == "enhanced-geometry") {
        geometryElement = &child;
        break;
      }
    auto geometry = std::make_shared<OdtEnhancedGeometry>(
        OdtEnhancedGeometry::Read(geometryElement, width, height, style.IsFilled(), style.IsStroked()));
    // Tried in this order; when none yields paths, the shape keeps its box but has no outline.
    if (geometry->PlainRectangle) {
      paths.push_back(Path(RoundedRectangle(width, height, 0), true));
    } else if (geometry->Preset) {
      paths = geometry->Preset->Paths;
      if (geometry->Preset->TextRect) drawn.TextArea = *geometry->Preset->TextRect;
    } else if (geometry->Engine) {
      if (auto built = geometry->Engine->Build()) paths = std::move(*built);
      if (auto text = geometry->Engine->TextRect()) drawn.TextArea = *text;
    }
    // Moved only now, because the branches above still read it; the mirroring and the extrusion
    // below find it in drawn.
    drawn.Geometry = std::move(geometry);
    placement = WordAffine::Translate(x, y);
  } else if (name == "path") {
    auto d = element.AttributeValue(kSvg, "d");
    auto subpaths = d ? OdtSvgPath::Parse(*d) : std::nullopt;
    if (!subpaths || subpaths->empty()) return std::nullopt;
    placeOutline(*subpaths);
  } else if (name == "polyline" || name == "polygon") {
    auto text = element.AttributeValue(kDraw, "points");
    auto points = text ? OdtSvgPath::Points(*text) : std::nullopt;
    if (!points || points->empty()) return std::nullopt;
    WordShapeSubpath s;
    s.StartX = points->front().X;
    s.StartY = points->front().Y;
    for (std::size_t i = 1; i < points->size(); ++i) s.Segments.push_back(WordShapeSegment::Line((*points)[i].X, (*points)[i].Y));
    s.Closed = name == "polygon";
    placeOutline({s});
  } else if (name == "line") {
    const double x1 = Length(element, kSvg, "x1"), y1 = Length(element, kSvg, "y1");
    double x2 = Length(element, kSvg, "x2"), y2 = Length(element, kSvg, "y2");
    // No end point at all: a stub of 1/100 mm.
    if (!Has(element, kSvg, "x2") && !Has(element, kSvg, "y2")) x2 = y2 = kHundredthMm;
    WordShapeSubpath s{{WordShapeSegment::Line(x2, y2)}, x1, y1, false};
    placeOpen({s});
  } else if (name == "measure") {
    const bool stroked = style.StrokeKind() != "none";
    if (stroked) {
      drawn.StartMarker = style.Marker("start");
      drawn.EndMarker = style.Marker("end");
    }
    auto arrow = [](const std::optional<WordLineEndMarker>& m) {
      // A centred arrow lies half beyond the point, so only half its length takes up the line.
      return m ? OdtMeasureArrow{m->Width, m->Centred ? m->Length / 2 : m->Length} : OdtMeasureArrow{};
    };
    const std::string label = OdtMeasureShape::Label(element, styleReader);
    // An estimate of 6 pt for each UTF-16 unit: "25.4" counts as 24 pt. A character stored as a
    // surrogate pair counts twice.
    const double labelWidth = static_cast<double>(base::Utf8ToUtf16(label).size()) * 12 * 0.5;
    const OdtMeasureGeometry geometry = OdtMeasureShape::Layout(element, styleReader, labelWidth, 14.4,
                                                                arrow(drawn.StartMarker), arrow(drawn.EndMarker));
    // The guide lines are the shape itself, while the pieces of the dimension line become parts,
    // because arrows are set part by part.
    placeOpen(geometry.GuideLines);
    for (const OdtMeasurePart& part : geometry.Parts) {
      OdtDrawnPart drawnPart;
      drawnPart.Shape.Kind = WordShapeKind::Geometry;
      WordShapePath line = Path(part.Line, false);
      drawnPart.Shape.Paths = std::vector<WordShapePath>{std::move(line)};
      // The parts keep the layout's coordinates and are not moved to the origin, so they need the
      // element's transform alone, without a placement.
      drawnPart.Shape.Transform = t;
      drawnPart.StartMarker = part.StartMarker;
      drawnPart.EndMarker = part.EndMarker;
      drawn.Parts.push_back(std::move(drawnPart));
    }
    drawn.HasMeasureLabel = true;
    drawn.MeasureLabel = label;
    drawn.MeasureLabelX = geometry.LabelX;
    drawn.MeasureLabelY = geometry.LabelY;
    drawn.MeasureLabelAngle = geometry.LabelAngle;
    drawn.MeasureData = geometry.Parameters;
  } else if (name == "caption") {
    const OdtCaptionGeometry g = OdtCaptionShape::Layout(element, styleReader);
    const WordShapeSubpath box =
        Shift(RoundedRectangle(g.Width, g.Height, std::min(g.RadiusX, g.RadiusY)), g.X, g.Y, 1, 1, 0, 0);
    // The leader counts in the bounds, so the shape's box can exceed the text box. A box of 100 by
    // 50 at (0, 0) with a leader reaching (-20, 80) gives bounds of 120 by 80 and a text area
    // starting at (20, 0).
    const WordRect b = Bounds({box, g.Leader});
    paths.push_back(Path(Shift(box, -b.LeftPt, -b.TopPt, 1, 1, 0, 0), true));
    paths.push_back(Path(Shift(g.Leader, -b.LeftPt, -b.TopPt, 1, 1, 0, 0), false));
    placement = WordAffine::Translate(b.LeftPt, b.TopPt);
    width = b.WidthPt;
    height = b.HeightPt;
    drawn.TextArea = {g.X - b.LeftPt, g.Y - b.TopPt, g.Width, g.Height};
  } else if (name == "connector") {
    const double x1 = Length(element, kSvg, "x1"), y1 = Length(element, kSvg, "y1");
    const double x2 = Length(element, kSvg, "x2"), y2 = Length(element, kSvg, "y2");
    const bool names = NamesShapes(element);
    if (!names && x1 == x2 && y1 == y2 && !Has(element, kDraw, "line-skew")) return std::nullopt;
    // Built in page coordinates.
    const WordPoint start = t.Apply(x1, y1), end = t.Apply(x2, y2);
    // The ends already carry the transform; left in t, it would be applied a second time when f is
    // built.
    t = WordAffine{};
    std::vector<WordShapeSubpath> subpaths;
    if (auto d = element.AttributeValue(kSvg, "d"))
      if (auto stored = OdtSvgPath::Parse(*d)) {
        for (auto& s : *stored) s = Shift(s, 0, 0, kHundredthMm, kHundredthMm, 0, 0);
        auto near = [](WordPoint a, WordPoint b) {
          return std::abs(a.X - b.X) <= kStoredEndTolerance && std::abs(a.Y - b.Y) <= kStoredEndTolerance;
        };
        // The stored path is used only when both its ends meet the connector's points; otherwise
        // the route is computed below.
        if (!stored->empty() && !stored->back().Segments.empty() &&
            near(OdtConnectorRoute::EndOf(*stored, true), start) && near(OdtConnectorRoute::EndOf(*stored, false), end))
          subpaths = std::move(*stored);
      }
    if (subpaths.empty()) {
      std::vector<double> skews;
      if (auto skew = element.AttributeValue(kDraw, "line-skew"))
        for (auto piece : OdtShapeNumber::SplitSpaces(*skew)) skews.push_back(OdtShapeStyle::Length(piece).value_or(0));
      subpaths = RouteConnected(element, element.AttributeValue(kDraw, "type").value_or("standard"), start, end, skews);
    }
    placeOpen(subpaths);
  } else {
    return std::nullopt;
  }

  // The placement comes first, then the element's transform, which therefore turns the figure
  // about the origin of the element's coordinates and not about its own corner.
  const WordAffine f = placement.Then(t);
  if (!AllFinite(f, width, height, paths)) return std::nullopt;
  for (const OdtDrawnPart& part : drawn.Parts)
    if (!AllFinite(*part.Shape.Transform, 0, 0, *part.Shape.Paths)) return std::nullopt;
  if (!std::isfinite(drawn.MeasureLabelX) || !std::isfinite(drawn.MeasureLabelY) ||
      !std::isfinite(drawn.MeasureLabelAngle))
    return std::nullopt;

  // Common last steps.
  drawn.Shape.Kind = WordShapeKind::Geometry;
  drawn.Shape.WidthPt = std::max(width, 0.0);
  drawn.Shape.HeightPt = std::max(height, 0.0);
  drawn.Shape.Paths = std::move(paths);
  drawn.Shape.Transform = f;
  if (drawn.Geometry && (drawn.Geometry->MirrorHorizontal || drawn.Geometry->MirrorVertical)) {
    // Only the outline flips about its centre; the text keeps the unmirrored placement.
    const WordPoint c = f.Apply(width / 2, height / 2);
    // The flip follows f, so it runs along the page's axes even when the shape is turned. Moving
    // the centre to the origin and back keeps it in place.
    const WordAffine mirror = WordAffine::Translate(-c.X, -c.Y)
                                  .Then(WordAffine::Scale(drawn.Geometry->MirrorHorizontal ? -1 : 1,
                                                          drawn.Geometry->MirrorVertical ? -1 : 1))
                                  .Then(WordAffine::Translate(c.X, c.Y));
    drawn.Shape.Transform = f.Then(mirror);
  }
  drawn.Transform = f;
  const WordPoint origin = f.Apply(0, 0);
  // Text takes over the turn and the position but no scaling or skew: the direction of the
  // transformed x axis, (M11, M12), gives the angle.
  drawn.TextTransform = WordAffine::Rotate(std::atan2(f.M12, f.M11)).Then(WordAffine::Translate(origin.X, origin.Y));
  // Without a text area of positive size, or with a NaN in its size, the text gets the whole box.
  if (!(drawn.TextArea.WidthPt > 0) || !(drawn.TextArea.HeightPt > 0))
    drawn.TextArea = {0, 0, drawn.Shape.WidthPt, drawn.Shape.HeightPt};
  for (const auto& child : element.Elements())
    if (child.NamespaceUri() == odt_shape_ns::kText &&
        (child.LocalName() == "p" || child.LocalName() == "h" || child.LocalName() == "list")) {
      drawn.HasText = true;
      break;
    }
  drawn.Filled = filled;
  style.ApplyFill(drawn.Shape, {0, 0, drawn.Shape.WidthPt, drawn.Shape.HeightPt}, fill_picture_);
  if (!filled) {
    drawn.Shape.FillColor.reset();
    drawn.Shape.FillPainter = nullptr;
    drawn.Shape.FillPictureId.reset();
    drawn.Shape.Mask.reset();
  }
  style.ApplyStroke(drawn.Shape);
  // The shape of a measure is its guide lines, which carry no arrows; the reset has to follow
  // ApplyStroke, or arrows set there would remain.
  if (name == "measure") {
    drawn.Shape.StartMarker.reset();
    drawn.Shape.EndMarker.reset();
  }
  for (OdtDrawnPart& part : drawn.Parts) {
    style.ApplyStroke(part.Shape);
    if (!part.StartMarker) part.Shape.StartMarker.reset();
    if (!part.EndMarker) part.Shape.EndMarker.reset();
    if (part.Shape.LineJoin == WordShapeLineJoin::Miter) part.Shape.MiterLimit = kMiterLimit;
  }
  if (drawn.Shape.LineJoin == WordShapeLineJoin::Miter) drawn.Shape.MiterLimit = kMiterLimit;
  // Last, because it replaces the paths, the transform and the line colour that the steps above
  // have set.
  if (drawn.Geometry && drawn.Geometry->Extrusion) Extrude(drawn, *drawn.Geometry->Extrusion, f);
  return drawn;
}

// Tries the pairs of start and end candidates and returns the first route whose ends hold. With no
// lookup, no named shape or no fitting pair, the route is made from the two points alone.
std::vector<WordShapeSubpath> OdtShapeBuilder::RouteConnected(const WordXmlElement& element,
                                                              std::optional<std::string_view> type, WordPoint start,
                                                              WordPoint end, const std::vector<double>& skews) {
  using odt_shape_ns::kDraw;
  const bool names = NamesShapes(element);
  if (ConnectedShapes && names) {
    const auto [frameKey, frame] = OdtConnectedShapeTable::FrameOf(element, BlockIndex);
    struct Candidate {
      std::optional<OdtConnectorEnd> End;
      // Set when the route may use a glue point other than the tried one, so its end has to be
      // compared with the connector's point.
      bool Verify = false;
    };
    auto candidates = [&, &frameKey = frameKey, frame = frame](std::string_view prefix, WordPoint point) {
      const std::string side(prefix);
      const auto id = NonEmpty(element.AttributeValue(kDraw, side + "-shape"));
      const OdtConnectedShape* shape = id ? ConnectedShapes(*id) : nullptr;
      // An unknown id still gives one candidate, an end without a shape, so the loops below run
      // for the other end.
      if (!shape) return std::vector<Candidate>{{std::nullopt, false}};
      const auto glueText = element.AttributeValue(kDraw, side + "-glue-point");
      std::int32_t glue = glueText ? OdtShapeNumber::Int32(*glueText).value_or(-1) : -1;
      std::optional<OdtConnectorGluePoint> custom;
      // -1 leaves the glue point open. Ids from 4 up are looked up among the shape's own points,
      // and an id that is not found falls back to -1; 0 to 3 need no such lookup.
      if (glue >= 4) {
        for (const OdtConnectedGluePoint& g : shape->GluePoints)
          if (g.Id == glue) {
            custom = g.Point;
            break;
          }
        if (!custom) glue = -1;
      }
      // In the same frame the coordinates agree, so the shape is used unmoved and the route is not
      // checked.
      if ((!frameKey.empty() && frameKey == shape->FrameKey) || OdtConnectedShapeTable::Contains(*frame, *id))
        return std::vector<Candidate>{{OdtConnectorEnd{shape->SnapRect, glue, custom, std::nullopt}, false}};
      // The shape stands in another frame, in coordinates of its own: it is moved so that a glue point lands on
      // the connector's point.
      std::vector<Candidate> out;
      std::vector<std::int32_t> indexes = glue >= 0 ? std::vector<std::int32_t>{glue}
                                                    : std::vector<std::int32_t>{0, 1, 2, 3};
      for (std::int32_t index : indexes) {
        const OdtConnectorGluePoint p = custom ? *custom : OdtConnectorRoute::VertexGluePoint(shape->SnapRect, index);
        // With the connector's point at (100, 50) and the glue point at (30, 20) the shape moves
        // by (70, 30).
        const OdtConnectedShape moved = shape->Moved(point.X - p.X, point.Y - p.Y);
        std::optional<OdtConnectorGluePoint> movedGlue;
        if (custom)
          for (const OdtConnectedGluePoint& g : moved.GluePoints)
            if (g.Id == glue) {
              movedGlue = g.Point;
              break;
            }
        // The glue value is passed on and not the index: with -1 the router is not told which
        // point the shape was moved for and may use another, hence the check.
        out.push_back({OdtConnectorEnd{moved.SnapRect, glue, movedGlue, std::nullopt}, glue < 0});
      }
      return out;
    };
    const auto starts = candidates("start", start), ends = candidates("end", end);
    auto far = [](WordPoint a, WordPoint b) {
      return std::abs(a.X - b.X) > kRouteEndTolerance || std::abs(a.Y - b.Y) > kRouteEndTolerance;
    };
    for (const Candidate& s : starts)
      for (const Candidate& e : ends) {
        auto route = OdtConnectorRoute::Route(type, start, end, skews, s.End ? &*s.End : nullptr,
                                              e.End ? &*e.End : nullptr);
        if (s.Verify && far(OdtConnectorRoute::EndOf(route, true), start)) continue;
        if (e.Verify && far(OdtConnectorRoute::EndOf(route, false), end)) continue;
        return route;
      }
  }
  // Tells the caller that the connector names shapes but was routed without a lookup, and only if
  // ReportUnresolved asks for that.
  if (names && !ConnectedShapes && ReportUnresolved) ConnectorsUnresolved = true;
  return OdtConnectorRoute::Route(type, start, end, skews, nullptr, nullptr);
}

// Replaces the flat outline by the faces that Project returns. Without faces the shape stays as it
// was.
void OdtShapeBuilder::Extrude(OdtDrawnShape& drawn, const OdtExtrusion& extrusion, const WordAffine& f) {
  WordShape& shape = drawn.Shape;
  const OdtShapeStyle& style = drawn.Style;
  // As soon as the style has a fill, open subpaths are treated as closed.
  const bool closeAll = style.FillKind() != "none";
  std::vector<OdtExtrusionSource> sources;
  if (shape.Paths)
    for (const WordShapePath& path : *shape.Paths) {
      if (path.Fill == WordShapePathFill::None && !path.Stroked) continue;
      OdtExtrusionSource source;
      source.Filled = style.IsFilled();
      for (const WordShapeSubpath& subpath : path.Subpaths)
        source.Polygons.push_back({OdtShapeStyle::Flatten(subpath), closeAll || subpath.Closed});
      sources.push_back(std::move(source));
    }
  auto colour = [&](std::string_view name, std::string_view fallback) {
    return OdtShapeStyle::ParseColor(style.Get(name)).value_or(*OdtShapeStyle::ParseColor(fallback));
  };
  const OdtColor fill = colour("draw:fill-color", kDefaultFillColor);
  const OdtColor secondary = colour("draw:secondary-fill-color", kDefaultFillColor);
  const OdtColor line = colour("svg:stroke-color", kDefaultLineColor);
  const std::string kind = style.FillKind();
  const bool complex = kind == "gradient" || kind == "bitmap";
  // The turn of the shape, which Project gets in degrees with the sign reversed: a quarter turn
  // clockwise is passed as -90.
  const double angle = std::atan2(f.M12, f.M11);
  const bool mirrorH = drawn.Geometry && drawn.Geometry->MirrorHorizontal;
  const bool mirrorV = drawn.Geometry && drawn.Geometry->MirrorVertical;
  const auto faces = extrusion.Project(sources, shape.WidthPt, shape.HeightPt, -angle * 180 / kPi, mirrorH, mirrorV,
                                       fill, secondary, line, complex);
  if (faces.empty()) return;
  std::vector<WordShapePath> paths;
  for (const OdtExtrusionFace& face : faces) {
    WordShapePath path;
    if (face.Wireframe) {
      path.Fill = WordShapePathFill::None;
      path.Stroked = true;
    } else {
      path.Fill = WordShapePathFill::Normal;
      path.Stroked = false;
      path.FillPaint = face.Fill;
    }
    for (const auto& polygon : face.Polygons) {
      if (polygon.empty()) continue;
      WordShapeSubpath s;
      s.StartX = polygon.front().X;
      s.StartY = polygon.front().Y;
      for (std::size_t i = 1; i < polygon.size(); ++i) s.Segments.push_back(WordShapeSegment::Line(polygon[i].X, polygon[i].Y));
      s.Closed = true;
      path.Subpaths.push_back(std::move(s));
    }
    paths.push_back(std::move(path));
  }
  shape.Paths = std::move(paths);
  // In draft mode the lines get the stroke colour and width 0; in other modes the colour is
  // removed, so the stroke of the flat shape does not carry over to the faces.
  if (extrusion.ShadeMode == "draft") {
    shape.LineColor = OdtShapeStyle::Hex(line);
    shape.LineWidthPt = 0;
  } else {
    shape.LineColor.reset();
  }
  shape.StartMarker.reset();
  shape.EndMarker.reset();
  shape.StartArrow = {};
  shape.EndArrow = {};
  const double w = shape.WidthPt, h = shape.HeightPt;
  const WordPoint centre = f.Apply(w / 2, h / 2);
  // Project has been given the turn and the mirroring, so the turn is taken out of f again and the
  // mirrored transform from Shape is overwritten. For a pure quarter turn and a box of 40 by 20
  // the matrix part cancels, which leaves a move by (-20, -10) and then to the centre.
  shape.Transform = WordAffine::Translate(-w / 2, -h / 2)
                        .Then(WordAffine{f.M11, f.M12, f.M21, f.M22, 0, 0})
                        .Then(WordAffine::Rotate(-angle))
                        .Then(WordAffine::Translate(centre.X, centre.Y));
}

}  // namespace orv::viewer
