/*
 * Turns a callout element and its style into a box with corner radii and a leader polyline, all in
 * one pass. Box and caption point come from the element's attributes, while leader type, gap and
 * escape come through the style reader. One candidate attachment point is computed on a vertical
 * side and one on a horizontal edge; the escape direction and leader type pick between them, and
 * the leader is then built to end there.
 */
#include "viewer/odt/shapes/odt_caption_shape.h"

#include <algorithm>
#include <string>

#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style.h"

namespace orv::viewer {

OdtCaptionGeometry OdtCaptionShape::Layout(const WordXmlElement& element, const OdtStyleReader& style) {
  using odt_shape_ns::kDraw;
  using odt_shape_ns::kSvg;
  auto length = [&](std::string_view ns, std::string_view name) {
    return OdtShapeStyle::Length(element.AttributeValue(ns, name)).value_or(0);
  };
  // Yields an empty string when there is no style reader or no value, so the comparisons below
  // fall through to their default branches.
  auto keyword = [&](std::string_view name) {
    auto v = style ? style(name) : std::nullopt;
    return v ? std::string(OdtShapeNumber::Trim(*v)) : std::string();
  };
  OdtCaptionGeometry g;
  g.X = length(kSvg, "x");
  g.Y = length(kSvg, "y");
  g.Width = length(kSvg, "width");
  g.Height = length(kSvg, "height");
  const double r = length(kDraw, "corner-radius");
  // The outer max keeps a negative radius or width from giving a negative result. A radius of 15
  // on a 100 by 20 box gives 15 across and 10 down.
  g.RadiusX = std::max(std::min(r, g.Width * 0.5), 0.0);
  g.RadiusY = std::max(std::min(r, g.Height * 0.5), 0.0);
  // The caption point is stored relative to the box's top left corner, hence the added origin.
  const WordPoint p{g.X + length(kDraw, "caption-point-x"), g.Y + length(kDraw, "caption-point-y")};

  const std::string type = keyword("draw:caption-type");
  enum class Kind { Straight, Angled, Knee };
  const Kind kind = type == "straight-line" ? Kind::Straight : type == "angled-line" ? Kind::Angled : Kind::Knee;
  const std::string escapeDirection = keyword("draw:caption-escape-direction");
  const double gap = OdtShapeStyle::Length(style ? style("draw:caption-gap") : std::nullopt).value_or(0);
  const double lineLength = OdtShapeStyle::Length(style ? style("draw:caption-line-length") : std::nullopt).value_or(0);
  const bool fixedLength = keyword("draw:caption-fit-line-length") == "false";
  double ex = 0.5 * g.Width, ey = 0.5 * g.Height;
  const std::string escape = keyword("draw:caption-escape");
  if (!escape.empty() && escape.back() == '%') {
    // A percentage scales each axis separately: 25% of a 200 by 80 box gives 50 and 20. An
    // unreadable number counts as 50.
    const double t = OdtShapeNumber::Double(std::string_view(escape).substr(0, escape.size() - 1)).value_or(50) / 100;
    ex = t * g.Width;
    ey = t * g.Height;
  } else if (!escape.empty()) {
    if (auto v = OdtShapeStyle::Length(escape)) ex = ey = *v;
  }

  enum class Side { Left, Right, Top, Bottom };
  const double left = g.X - gap, right = g.X + g.Width + gap;
  // True when the point lies left of the middle; an exact tie goes right.
  const bool useLeft = right - p.X > p.X - left;
  const WordPoint sidePoint{useLeft ? left : right, g.Y + ey};
  const double top = g.Y - gap, bottom = g.Y + g.Height + gap;
  const bool useTop = bottom - p.Y > p.Y - top;
  const WordPoint edgePoint{g.X + ex, useTop ? top : bottom};
  bool topOrBottom;
  if (escapeDirection == "auto") {
    auto squared = [&](WordPoint q) { return (q.X - p.X) * (q.X - p.X) + (q.Y - p.Y) * (q.Y - p.Y); };
    const double dS = squared(sidePoint), dT = squared(edgePoint);
    // A straight leader takes the farther candidate, the other types the nearer one.
    topOrBottom = kind == Kind::Straight ? dS <= dT : dS > dT;
  } else if (escapeDirection == "vertical") {
    topOrBottom = kind != Kind::Straight;
  } else {
    topOrBottom = kind == Kind::Straight;
  }
  const WordPoint e = topOrBottom ? edgePoint : sidePoint;
  const Side side = topOrBottom ? (useTop ? Side::Top : Side::Bottom) : (useLeft ? Side::Left : Side::Right);

  std::vector<WordPoint> points;
  if (kind == Kind::Straight) {
    // The start shares one coordinate with the caption point and the other with the attachment
    // point, keeping the line parallel to an axis.
    points = topOrBottom ? std::vector<WordPoint>{{p.X, e.Y}, e} : std::vector<WordPoint>{{e.X, p.Y}, e};
  } else if (kind == Kind::Angled) {
    points = {p, e};
  } else {
    WordPoint knee;
    if (!topOrBottom) {
      // With a fixed length of 20 and a left attachment at 90, the knee sits at 70; otherwise it
      // is halfway to the caption point.
      knee = fixedLength ? WordPoint{side == Side::Left ? e.X - lineLength : e.X + lineLength, e.Y}
                         : WordPoint{(p.X + e.X) * 0.5, e.Y};
    } else {
      knee = fixedLength ? WordPoint{e.X, side == Side::Top ? e.Y - lineLength : e.Y + lineLength}
                         : WordPoint{e.X, (p.Y + e.Y) * 0.5};
    }
    points = {p, knee, e};
  }
  g.Leader.StartX = points[0].X;
  g.Leader.StartY = points[0].Y;
  for (std::size_t i = 1; i < points.size(); ++i) g.Leader.Segments.push_back(WordShapeSegment::Line(points[i].X, points[i].Y));
  return g;
}

}  // namespace orv::viewer
