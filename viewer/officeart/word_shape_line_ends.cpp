// The shape writer's line ends: an open figure drawn shortened under its markers, then the markers over it.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "viewer/html/word_html_text.h"
#include "viewer/officeart/word_line_end_geometry.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

using WordShapeText::AppendNumber;

void AppendPoint(std::string& out, WordPoint p) {
  AppendNumber(out, p.X);
  out += ' ';
  AppendNumber(out, p.Y);
}

// A marker already stored on the shape takes precedence. Otherwise one is computed from the arrow
// style and line width, which can yield none, and the caller then leaves that end bare.
std::optional<WordLineEndMarker> MarkerOf(const std::optional<WordLineEndMarker>& ready,
                                          const WordLineEndStyle& style, double lineWidth) {
  if (ready) return ready;
  return WordLineEndGeometry::Marker(style, lineWidth);
}

}  // namespace

// cumulative[i] holds the length of the polyline up to points[i] and must not decrease. The walk
// stops at the first segment whose end reaches the distance, then interpolates inside it.
// Distances below zero give the first point, those past the end the last one.
WordPoint WordShapeHtml::PointAt(const std::vector<WordPoint>& points, const std::vector<double>& cumulative,
                                 double distance) {
  if (points.empty()) return {};
  if (points.size() == 1 || cumulative.size() < points.size()) return points.front();
  // The index stops at the last point, so points[i] stays valid. The negated test sends a NaN
  // distance to the last segment.
  std::size_t i = 1;
  while (i + 1 < points.size() && !(distance <= cumulative[i])) ++i;
  const double span = cumulative[i] - cumulative[i - 1];
  double t = 0;
  // Coinciding points make a segment of length zero; t then stays 0 instead of dividing by zero.
  if (span > 0) t = std::clamp((distance - cumulative[i - 1]) / span, 0.0, 1.0);
  if (std::isnan(t)) t = 0;
  const WordPoint a = points[i - 1], b = points[i];
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
}

void WordShapeHtml::AppendWithLineEnds(std::string& out, const WordShapeSubpath& figure, const WordShape& shape,
                                       std::string_view strokeAttributes, std::string_view lineColor) {
  const std::vector<WordPoint> pts = Flatten(figure);
  std::vector<double> cum(pts.size(), 0);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    cum[i] = cum[i - 1] + std::hypot(pts[i].X - pts[i - 1].X, pts[i].Y - pts[i - 1].Y);
  }
  const double total = cum.back();
  // A figure without length gives the markers no direction, so nothing is drawn. The negated test
  // also leaves on a NaN length.
  if (!(total > 0)) return;

  const std::optional<WordLineEndMarker> start = MarkerOf(shape.StartMarker, shape.StartArrow, shape.LineWidthPt);
  const std::optional<WordLineEndMarker> end = MarkerOf(shape.EndMarker, shape.EndArrow, shape.LineWidthPt);
  double a = 0, b = total;
  WordPoint start_base, end_base;
  if (start) {
    start_base = PointAt(pts, cum, std::min(start->Consumed, total));
    // The line runs on under the marker by a fifteenth of its width, so no gap shows at the base.
    // With a length and width of 5.95 it is trimmed by 5.95 - 0.40 = 5.56.
    a = start->Consumed - start->Width / 15;
  }
  if (end) {
    end_base = PointAt(pts, cum, std::max(0.0, total - end->Consumed));
    b = total - end->Consumed + end->Width / 15;
  }
  const double from = std::max(0.0, a), to = std::min(total, b);
  // When the markers use up the whole length, from reaches to and the line is left out, but the
  // markers are still drawn.
  if (from < to) {
    out += "<path d=\"M";
    AppendPoint(out, PointAt(pts, cum, from));
    for (std::size_t j = 1; j < pts.size(); ++j) {
      // Strict comparisons, because both trimmed ends are written separately and a vertex lying on
      // one would appear twice.
      if (cum[j] > from && cum[j] < to) {
        out += 'L';
        AppendPoint(out, pts[j]);
      }
    }
    out += 'L';
    AppendPoint(out, PointAt(pts, cum, to));
    out += '"';
    out += strokeAttributes;
    out += "/>";
  }
  // Written after the line, since later SVG elements paint over earlier ones. The tip is the
  // figure's true end point, and on a bent figure the marker follows the chord from base to tip.
  if (start) AppendMarker(out, *start, pts.front(), start_base, lineColor, shape.LineOpacity);
  if (end) AppendMarker(out, *end, pts.back(), end_base, lineColor, shape.LineOpacity);
}

void WordShapeHtml::AppendMarker(std::string& out, const WordLineEndMarker& marker, WordPoint tip, WordPoint base,
                                 std::string_view color, double opacity) {
  // Marker points have their tip at the origin and their body along +Y, so the extra quarter turn
  // lays +Y from the tip back to the base. For tip (100, 0) and base (94.05, 0) the angle is 90
  // degrees, and (2.98, 5.95) lands on (94.05, 2.98).
  const double angle = std::atan2(tip.Y - base.Y, tip.X - base.X) + std::numbers::pi / 2;
  const double c = std::cos(angle), s = std::sin(angle);
  out += "<path d=\"";
  const auto polygon = [&](const std::vector<WordPoint>& points) {
    if (points.empty()) return;
    for (std::size_t i = 0; i < points.size(); ++i) {
      out += i ? 'L' : 'M';
      const WordPoint p = points[i];
      AppendPoint(out, {c * p.X - s * p.Y + tip.X, s * p.X + c * p.Y + tip.Y});
    }
    out += 'Z';
  };
  polygon(marker.Points);
  // All polygons share one path, so with the even-odd rule a further polygon inside the first one
  // cuts a hole in it.
  const bool more = marker.MorePolygons && !marker.MorePolygons->empty();
  if (more) {
    for (const std::vector<WordPoint>& points : *marker.MorePolygons) polygon(points);
  }
  out += more ? "\" fill-rule=\"evenodd\" fill=\"" : "\" fill=\"";
  WordHtmlText::AppendEncoded(out, color);
  out += '"';
  if (opacity < 1) {
    out += " fill-opacity=\"";
    out += WordShapeText::Opacity(opacity);
    out += '"';
  }
  out += " stroke=\"none\"/>";
}

}  // namespace orv::viewer
