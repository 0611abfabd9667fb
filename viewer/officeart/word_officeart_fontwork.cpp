/*
 * Turns a text into lines set on the guide curves of a shape. Place flattens the curves to
 * polylines, deals the text lines to lanes and gives each line a baseline, an offset from it and a
 * font size. Lines then turns those records into path data and lengths. Apply runs FitInside
 * between the two steps and writes the result into the shape, while Layout skips the fitting and
 * can return lines outside the frame. No state is shared: the records carry copies of their
 * baselines, so one line can be changed without touching its neighbours.
 */
#include "viewer/officeart/word_officeart_fontwork.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

double Distance(WordPoint a, WordPoint b) { return std::hypot(b.X - a.X, b.Y - a.Y); }

// Line breaks: CR LF, a lone CR and U+000B (a vertical tab) all end a line; empty lines are kept.
std::vector<std::string> SplitLines(std::string_view text) {
  // Starting with one empty line means that the result is never empty, so Place can compute
  // lines.size() - 1 without wrapping below zero.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\v') {
      // Steps over the LF of a CR LF pair; otherwise the pair would count as two breaks and add an
      // empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

}  // namespace

// One laid-out line before it becomes markup: its lane's baseline, its offset from it and its font size.
struct WordOfficeArtFontwork::Placed {
  // Still without the offset; Lines and FitInside apply it when they need the real position.
  Polyline Baseline;
  double Offset = 0;
  double FontSize = 0;
  std::string Text;
  double LineHeight = 0;
  // Set only for paired guides. FitInside also reads Upper to tell the paired lanes from the
  // single ones.
  std::optional<std::string> Upper, Lower;
  // Index is the line's place within its lane and Count the number of lines in that lane, so each
  // lane in use has exactly one record with Index 0.
  std::int32_t Index = 0, Count = 0;
};

void WordOfficeArtFontwork::Apply(WordShape& shape, std::string_view text, std::string_view fontFamily,
                                  std::int32_t align) {
  shape.TextAlign = align;
  // A shape without a path list is laid out on an empty one, which gives no lines.
  std::vector<Placed> placed = Place(shape.Paths ? *shape.Paths : std::vector<WordShapePath>{}, text, shape.HeightPt);
  FitInside(placed, shape.WidthPt, shape.HeightPt);
  shape.TextOnPaths = Lines(placed);
  shape.FontFamily = std::string(fontFamily);
  shape.TextFill = shape.FillPaint ? *shape.FillPaint : shape.FillColor ? *shape.FillColor : "#000000";
  shape.Kind = WordShapeKind::Geometry;
  // Must come after Place, which reads the guides from these same paths.
  shape.Paths.emplace();
}

std::vector<WordShapeTextOnPath> WordOfficeArtFontwork::Layout(const std::vector<WordShapePath>& paths,
                                                               std::string_view text, double height) {
  return Lines(Place(paths, text, height));
}

std::vector<WordOfficeArtFontwork::Placed> WordOfficeArtFontwork::Place(const std::vector<WordShapePath>& paths,
                                                                        std::string_view text, double height) {
  std::vector<Polyline> guides;
  for (const WordShapePath& path : paths) {
    if (path.FillOnlyCopy) continue;
    for (const WordShapeSubpath& figure : path.Subpaths) {
      Polyline polyline = Flatten(figure);
      // A figure of a single point has no direction to set text along, and counting it would also
      // upset the odd or even choice below.
      if (polyline.size() >= 2) guides.push_back(std::move(polyline));
    }
  }
  std::vector<Placed> result;
  // From here on there is at least one guide and so at least one lane, which the divisions below
  // rely on.
  if (guides.empty() || text.empty()) return result;

  const bool pair = guides.size() % 2 == 0;
  const std::size_t lanes = pair ? guides.size() / 2 : guides.size();
  const std::vector<std::string> lines = SplitLines(text);
  // The frame height over the line count of the fullest lane, rounded up: 4 lines on 3 lanes give
  // (4 - 1) / 3 + 1 = 2, so a height of 120 gives 60.
  const double e = height / static_cast<double>((lines.size() - 1) / lanes + 1);

  std::size_t next = 0, lanes_left = lanes;
  for (std::size_t lane = 0; lane < lanes && next < lines.size(); ++lane, --lanes_left) {
    const std::size_t left = lines.size() - next;
    // Shares out what is left, rounded up, so earlier lanes take the surplus: 4 lines on 3 lanes
    // go 2, 1, 1. The loop condition keeps left at 1 or more, so left - 1 cannot wrap.
    const std::size_t count = (left - 1) / lanes_left + 1;
    Polyline baseline;
    double f = e;
    std::optional<std::string> upper_data, lower_data;
    if (pair) {
      const Polyline& upper = guides[2 * lane];
      const Polyline& lower = guides[2 * lane + 1];
      baseline = Between(upper, lower, 0.5);
      // Between two guides the gap sets the size, not the frame: a mean gap of 20 with two lines
      // gives 10 each.
      f = MeanGap(upper, lower) / static_cast<double>(count);
      upper_data = PathData(upper);
      lower_data = PathData(lower);
    } else {
      baseline = guides[lane];
    }
    for (std::size_t j = 0; j < count; ++j, ++next) {
      // Spreads the lines evenly about the baseline: three lines of 20 get -20, 0 and 20, two get
      // -10 and 10.
      const double o = (static_cast<double>(j) - (static_cast<double>(count) - 1) / 2) * f;
      result.push_back({baseline, o, f, lines[next], e, upper_data, lower_data, static_cast<std::int32_t>(j),
                        static_cast<std::int32_t>(count)});
    }
  }
  return result;
}

std::vector<WordShapeTextOnPath> WordOfficeArtFontwork::Lines(const std::vector<Placed>& placed) {
  std::vector<WordShapeTextOnPath> result;
  result.reserve(placed.size());
  for (const Placed& p : placed) {
    const Polyline line_path = p.Offset == 0 ? p.Baseline : Offset(p.Baseline, p.Offset);
    result.push_back({PathData(line_path), Length(line_path), p.FontSize, p.Text, p.LineHeight, p.Upper, p.Lower,
                      p.Index, p.Count});
  }
  return result;
}

void WordOfficeArtFontwork::FitInside(std::vector<Placed>& placed, double width, double height) {
  // Written as negated comparisons so that a NaN size also leaves the lines as they are.
  if (placed.empty() || !(width > 0) || !(height > 0)) return;
  // Lines that stand on a guide of their own (the arches, the circle, the button's three lanes) keep the stack of
  // each lane within half the frame's height shared by the lanes: taller ones could not follow the curve without
  // leaving the frame or covering the next lane.
  std::size_t lanes = 0;
  for (const Placed& p : placed) lanes += p.Index == 0 ? 1 : 0;
  const double room = height / 2 / static_cast<double>(std::max<std::size_t>(lanes, 1));
  for (Placed& p : placed) {
    // Paired lanes already take their size from the gap between their guides.
    if (p.Upper) continue;
    // The same product for all lines of a lane, so they shrink by the same factor. One lane of
    // three lines of 20 in a height of 60 has a stack of 60 and room for 30, so the size drops to
    // 10 and the offsets to -10, 0 and 10.
    const double stack = p.FontSize * p.Count;
    if (stack > room) {
      const double k = room / stack;
      p.FontSize *= k;
      p.Offset *= k;
    }
  }
  // The band each line draws. The writer centres the text on its path, so a line reaches half of its font's ascent
  // plus descent to either side; the browser chooses the font, so the band is taken at the tallest common metrics
  // (ascent 1.1 em, descent 0.3 em; the tall sans fonts come to about 1.36 em together).
  constexpr double kAscentEm = 1.1, kDescentEm = 0.3;
  constexpr double kHalfBandEm = (kAscentEm + kDescentEm) / 2;
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  for (const Placed& p : placed) {
    const Polyline path = p.Offset == 0 ? p.Baseline : Offset(p.Baseline, p.Offset);
    for (const double side : {-kHalfBandEm * p.FontSize, kHalfBandEm * p.FontSize}) {
      for (const WordPoint q : Offset(path, side)) {
        left = std::min(left, q.X);
        right = std::max(right, q.X);
        top = std::min(top, q.Y);
        bottom = std::max(bottom, q.Y);
      }
    }
  }
  // The limits are still crossed if no point was measured, and then there is nothing to fit.
  if (!(right >= left && bottom >= top)) return;
  constexpr double kSlack = 0.01;
  if (left >= -kSlack && top >= -kSlack && right <= width + kSlack && bottom <= height + kSlack) return;
  // Shrink all lines alike about the band's centre until the band fits, then move it inside the frame, as little
  // as it takes.
  const double k = std::min({1.0, width / std::max(right - left, 1e-9), height / std::max(bottom - top, 1e-9)});
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double half_w = (right - left) * k / 2, half_h = (bottom - top) * k / 2;
  // The nearest centre that keeps the band inside. With a width of 100 and a band from -20 to 80
  // at k = 1, cx is 30 and half_w 50, so tx becomes 50 and the band moves right by 20.
  const double tx = std::clamp(cx, half_w, width - half_w), ty = std::clamp(cy, half_h, height - half_h);
  for (Placed& p : placed) {
    for (WordPoint& q : p.Baseline) q = {tx + (q.X - cx) * k, ty + (q.Y - cy) * k};
    // Offsets and sizes are lengths, so they take the scale but not the shift.
    p.Offset *= k;
    p.FontSize *= k;
  }
}

WordOfficeArtFontwork::Polyline WordOfficeArtFontwork::Flatten(const WordShapeSubpath& figure) {
  Polyline points{{figure.StartX, figure.StartY}};
  for (const WordShapeSegment& s : figure.Segments) {
    if (!s.IsCurve) {
      points.push_back({s.X, s.Y});
      continue;
    }
    // A copy, not a reference: the push_back calls below may move the vector's storage, and all 16
    // points need the curve's own start.
    const WordPoint p0 = points.back();
    for (int i = 1; i <= 16; ++i) {
      const double t = i / 16.0, u = 1 - t;
      // The cubic Bézier weights. At i = 16 u is 0, so the last point is exactly the segment's
      // end.
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      points.push_back({a * p0.X + b * s.Control1X + c * s.Control2X + d * s.X,
                        a * p0.Y + b * s.Control1Y + c * s.Control2Y + d * s.Y});
    }
  }
  if (figure.Closed) points.push_back({figure.StartX, figure.StartY});
  return points;
}

double WordOfficeArtFontwork::Length(const Polyline& polyline) {
  double length = 0;
  for (std::size_t i = 1; i < polyline.size(); ++i) length += Distance(polyline[i - 1], polyline[i]);
  return length;
}

WordPoint WordOfficeArtFontwork::At(const Polyline& polyline, double t) {
  if (polyline.empty()) return {};
  // The order of the tests turns a NaN into 0.
  t = t > 1 ? 1 : (t > 0 ? t : 0);
  const double target = t * Length(polyline);
  double walked = 0;
  for (std::size_t i = 1; i < polyline.size(); ++i) {
    const double segment = Distance(polyline[i - 1], polyline[i]);
    // Skipping segments of no length avoids dividing zero by zero when points repeat.
    if (segment > 0 && walked + segment >= target) {
      const double k = (target - walked) / segment;
      return {polyline[i - 1].X + (polyline[i].X - polyline[i - 1].X) * k,
              polyline[i - 1].Y + (polyline[i].Y - polyline[i - 1].Y) * k};
    }
    walked += segment;
  }
  // Reached when all the points coincide, or when rounding leaves the target just past the last
  // segment.
  return polyline.back();
}

WordOfficeArtFontwork::Polyline WordOfficeArtFontwork::Between(const Polyline& a, const Polyline& b, double t) {
  Polyline points;
  points.reserve(65);
  for (int k = 0; k <= 64; ++k) {
    // Both curves are sampled by fraction of their own length, so they may differ in point count
    // and length.
    const WordPoint p = At(a, k / 64.0), q = At(b, k / 64.0);
    points.push_back({p.X + (q.X - p.X) * t, p.Y + (q.Y - p.Y) * t});
  }
  return points;
}

double WordOfficeArtFontwork::MeanGap(const Polyline& a, const Polyline& b) {
  double sum = 0;
  for (int k = 0; k <= 16; ++k) sum += Distance(At(a, k / 16.0), At(b, k / 16.0));
  return sum / 17;
}

WordOfficeArtFontwork::Polyline WordOfficeArtFontwork::Offset(const Polyline& polyline, double d) {
  Polyline moved = polyline;
  const std::size_t n = polyline.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The direction at a point is the chord between its neighbours; an end point uses its one
    // segment. Reading from polyline rather than moved keeps points already shifted out of the
    // sum.
    const WordPoint from = polyline[i == 0 ? 0 : i - 1];
    const WordPoint to = polyline[i + 1 < n ? i + 1 : i];
    const double dx = to.X - from.X, dy = to.Y - from.Y;
    const double length = std::hypot(dx, dy);
    // Neighbours that coincide give no normal, so the point stays where it is.
    if (!(length > 0)) continue;
    moved[i].X += -dy / length * d;
    moved[i].Y += dx / length * d;
  }
  return moved;
}

std::string WordOfficeArtFontwork::PathData(const Polyline& polyline) {
  std::string d;
  for (std::size_t i = 0; i < polyline.size(); ++i) {
    d += i ? 'L' : 'M';
    WordShapeText::AppendNumber(d, polyline[i].X);
    d += ' ';
    WordShapeText::AppendNumber(d, polyline[i].Y);
  }
  return d;
}

}  // namespace orv::viewer
