/*
 * Builds a marker by picking an outline drawn in a box of 100 by 100 units, stretching it by the
 * width and length factors and cutting the coordinates to whole numbers. The bounds of that
 * outline then give one scale that brings it to the wanted width. Finally the points are moved so
 * that the line's end point is the origin. No state is kept between calls.
 */
#include "viewer/officeart/word_line_end_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>


namespace orv::viewer {
namespace {

// A line width from a document: negative, not-a-number and infinite widths count as 0.
double UsableWidth(double lineWidth) { return std::isfinite(lineWidth) && lineWidth > 0 ? lineWidth : 0; }

// Truncated toward zero to a whole number, saturating at the int32 range; NaN as 0.
double Whole(double v) {
  // Must come first: NaN fails both range comparisons and would pass through trunc unchanged.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647.0;
  if (v <= -2147483648.0) return -2147483648.0;
  return std::trunc(v);
}

// Classes other than 0 and 2, out-of-range ones included, get the middle factor. Arrows get half a
// unit more than the other types.
double DrawingMlFactor(std::int32_t sizeClass, bool arrow) {
  switch (sizeClass) {
    case 0: return arrow ? 2.5 : 2;
    case 2: return arrow ? 5.5 : 5;
    default: return arrow ? 3.5 : 3;
  }
}

}  // namespace

std::optional<WordLineEndMarker> WordLineEndGeometry::Marker(const WordLineEndStyle& style, double lineWidth) {
  if (style.Type == WordLineEndType::None) return std::nullopt;
  const bool arrow = style.Type == WordLineEndType::Arrow;
  const double wf = DrawingMlFactor(style.Width, arrow), lf = DrawingMlFactor(style.Length, arrow);
  const double lw = UsableWidth(lineWidth);
  // Thin lines share a minimum: a triangle of class 1 is about 5.95 wide for a line width of 1,
  // and 12 for a width of 4.
  const double width = std::max(1.984251968503937, lw) * wf;
  std::vector<WordPoint> design;
  switch (style.Type) {
    case WordLineEndType::Triangle: design = {{50, 0}, {100, 100}, {0, 100}, {50, 0}}; break;
    case WordLineEndType::Stealth: design = {{50, 0}, {100, 100}, {50, 60}, {0, 100}, {50, 0}}; break;
    case WordLineEndType::Diamond: design = {{50, 0}, {100, 50}, {50, 100}, {0, 50}, {50, 0}}; break;
    case WordLineEndType::Arrow: {
      // Half the line width in design units, as 100 units span the marker's width. Line width 4
      // with factor 3.5 gives width 14 and k = 200 / 14, about 14.3, so the shaft matches the
      // line. The minimum of 1 keeps the arms from vanishing at width 0.
      const double k = std::max(1.0, lw * 50 / width);
      design = {{50, 0},           {100, 100 - 1.5 * k}, {100 - 1.5 * k, 100}, {50 + k, 5.5 * k},
                {50 + k, 100},     {50 - k, 100},        {50 - k, 5.5 * k},    {1.5 * k, 100},
                {0, 100 - 1.5 * k}, {50, 0}};
      break;
    }
    default:  // Oval, and any type beyond Arrow
      design = {{50, 0},   {75, 7},   {93, 25}, {100, 50}, {93, 75}, {75, 93}, {50, 100},
                {25, 93},  {7, 75},   {0, 50},  {7, 25},   {25, 7},  {50, 0}};
      break;
  }
  for (WordPoint& p : design) p = {Whole(p.X * wf), Whole(p.Y * lf)};
  double min_x = design[0].X, max_x = min_x, min_y = design[0].Y, max_y = min_y;
  for (const WordPoint& p : design) {
    min_x = std::min(min_x, p.X);
    max_x = std::max(max_x, p.X);
    min_y = std::min(min_y, p.Y);
    max_y = std::max(max_y, p.Y);
  }
  if (!(max_x - min_x > 0)) return std::nullopt;
  // One scale serves both axes, which keeps the ratio of the factors. A triangle with factors 3
  // and 5 at line width 4 spans 300 by 500, so s is 12 / 300 = 0.04 and the length 20.
  const double s = width / (max_x - min_x), cx = (max_x + min_x) / 2, length = s * (max_y - min_y);
  // The share of the length lying before the end point: 0 puts the tip at the origin, 0.5 the
  // centre.
  const double c = style.Type == WordLineEndType::Diamond || style.Type == WordLineEndType::Oval ? 0.5 : 0;
  WordLineEndMarker marker;
  marker.Points.reserve(design.size());
  for (const WordPoint& p : design) marker.Points.push_back({(p.X - cx) * s, s * (p.Y - min_y) - length * c});
  marker.Width = width;
  marker.Consumed = length * (1 - c);
  return marker;
}

}  // namespace orv::viewer
