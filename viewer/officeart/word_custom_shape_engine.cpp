/*
 * Turns a shape's parameters and path commands into drawable paths. Build calls CreateSubPath
 * again and again with two shared cursors, one into the coordinates and one into the commands,
 * until the commands are used up. Each call first runs SetPathSize, whose scales and stretch
 * factors Point and Parameter then read, so these must not be used before it. The figures are
 * gathered in 1/100 mm and converted to points only at the end of Build; TextRect resolves its
 * corners through the same state.
 */
#include "viewer/officeart/word_custom_shape_engine.h"

#include <algorithm>
#include <cmath>

#include "viewer/officeart/word_custom_shape_formula.h"

namespace orv::viewer {
namespace {

// An inch is 2540 hundredths of a millimetre and 72 points.
constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;

// (int)Value: toward zero, NaN as 0, clamped into the int32 range.
std::int32_t ToIndex(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

double Finite(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

WordCustomShapeEngine::WordCustomShapeEngine() = default;
// Defined here and not in the header, which only declares WordCustomShapeEquations: the unique_ptr
// needs the complete type to delete it.
WordCustomShapeEngine::~WordCustomShapeEngine() = default;

// Destroys the table held before. EquationSource is left as it is, so it must not go on referring
// to the old table.
void WordCustomShapeEngine::Own(std::unique_ptr<WordCustomShapeEquations> equations) {
  equations_ = std::move(equations);
}

double WordCustomShapeEngine::AdjustValue(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= AdjustValues.size()) return 0;
  return AdjustValues[static_cast<std::size_t>(index)];
}

// The position in Keywords is the case number in KeywordAt, so the two must keep the same order.
// An unknown name gives 0.
double WordCustomShapeEngine::Keyword(std::u16string_view name) const {
  const auto& k = WordCustomShapeFormula::Keywords;
  const auto found = std::find(k.begin(), k.end(), name);
  return found == k.end() ? 0 : KeywordAt(static_cast<std::int32_t>(found - k.begin()));
}

// Cases 3, 4, 9 and 10 depend on the latest SetPathSize, so the same index can give another value
// for another sub-path. The casts to double keep the edge sums from overflowing int32.
double WordCustomShapeEngine::KeywordAt(std::int32_t index) const {
  switch (index) {
    case 0: return 3.141592653589793;
    case 1: return ViewLeft;
    case 2: return ViewTop;
    case 3: return (static_cast<double>(ViewLeft) + path_width_) * stretch_factor_x_;
    case 4: return (static_cast<double>(ViewTop) + path_height_) * stretch_factor_y_;
    case 5: return StretchX ? *StretchX : -2147483648.0;
    case 6: return StretchY ? *StretchY : -2147483648.0;
    case 7: return HasStroke ? 1 : 0;
    case 8: return HasFill ? 1 : 0;
    case 9: return path_width_;
    case 10: return path_height_;
    case 11: return LogicalWidth;
    case 12: return LogicalHeight;
    default: return 0;
  }
}

std::uint8_t WordCustomShapeEngine::EllipseModeOf(std::optional<std::u16string_view> typeName) {
  if (!typeName) return 0;
  if (typeName->starts_with(u"mso")) return 2;
  static constexpr std::u16string_view kWhole[] = {
      u"sun",         u"ring",          u"smiley",
      u"ellipse",     u"forbidden",     u"flowchart-or",
      u"cloud-callout", u"flowchart-connector", u"flowchart-summing-junction"};
  for (const std::u16string_view name : kWhole) {
    if (*typeName == name) return 1;
  }
  return 0;
}

// Sets the units for one sub-path: its own view size if it has one, else the shape's. The scale
// takes path units to 1/100 mm, so a LogicalWidth of 5400 over a path width of 21600 gives 0.25.
void WordCustomShapeEngine::SetPathSize(std::int32_t pathNumber) {
  WordShapeViewSize size{};
  if (pathNumber >= 0 && static_cast<std::size_t>(pathNumber) < SubViewSizes.size()) {
    size = SubViewSizes[static_cast<std::size_t>(pathNumber)];
  }
  // One zero side discards the whole entry, so width and height come from the same source.
  if (size.Width != 0 && size.Height != 0) {
    path_width_ = size.Width;
    path_height_ = size.Height;
  } else {
    path_width_ = ViewWidth;
    path_height_ = ViewHeight;
  }
  scale_x_ = path_width_ != 0 ? LogicalWidth / path_width_ : 0;
  scale_y_ = path_height_ != 0 ? LogicalHeight / path_height_ : 0;
  // A zero scale would collapse the axis to a line; here the entry's non-zero side is used, or the
  // coordinates pass unscaled.
  if (IsOoxml) {
    if (path_width_ == 0) scale_x_ = size.Width != 0 ? LogicalWidth / size.Width : 1;
    if (path_height_ == 0) scale_y_ = size.Height != 0 ? LogicalHeight / size.Height : 1;
  }
  // Stretching keeps the longer side in proportion and moves only its far edge. For 4000 by 2000
  // and a 21600 square path, r is 2 and scale_x_ drops to 2000 / 21600. Parameter doubles an x of
  // 21600, which still lands on 4000, while 10800 lands on 1000.
  stretch_factor_x_ = 1;
  if (StretchX && LogicalHeight != 0) {
    const double r = LogicalWidth / LogicalHeight;
    if (r > 1) {
      stretch_factor_x_ = r;
      scale_x_ /= r;
    }
  }
  stretch_factor_y_ = 1;
  if (StretchY && LogicalWidth != 0) {
    const double r = LogicalHeight / LogicalWidth;
    if (r > 1) {
      stretch_factor_y_ = r;
      scale_y_ /= r;
    }
  }
}

double WordCustomShapeEngine::Parameter(const WordShapeParameter& p, bool xCheck, bool yCheck) const {
  switch (p.Kind) {
    case WordShapeParameterKind::Normal:
      // Only a literal integer equal to the path size counts as the far edge; results of equations
      // and adjust values are not stretched here.
      if (p.IsInteger) {
        if (xCheck && p.Value == path_width_) return p.Value * stretch_factor_x_;
        if (yCheck && p.Value == path_height_) return p.Value * stretch_factor_y_;
      }
      return p.Value;
    case WordShapeParameterKind::Equation: return Equation(ToIndex(p.Value));
    case WordShapeParameterKind::Adjustment: return AdjustValue(ToIndex(p.Value));
    case WordShapeParameterKind::Right: return path_width_;
    case WordShapeParameterKind::Bottom: return path_height_;
    default: return 0;
  }
}

WordPoint WordCustomShapeEngine::Point(std::size_t index, bool scale, bool stretchCheck) const {
  double x = Parameter(Coordinates[2 * index], stretchCheck, false) - ViewLeft;
  double y = Parameter(Coordinates[2 * index + 1], false, stretchCheck) - ViewTop;
  if (scale) {
    x *= scale_x_;
    y *= scale_y_;
  }
  // A document's wild value must not reach the writer as NaN.
  return {Finite(x), Finite(y)};
}

// The top four bits of ColorData hold the number of entries, followed by signed four-bit entries
// in tens of percent. 0x2F200000 has two: n = 0 gives -10, n = 1 gives 20, and a larger n repeats
// the last.
std::int32_t WordCustomShapeEngine::LuminanceChange(std::int32_t n) const {
  const std::uint32_t c = ColorData;
  const std::int32_t k = static_cast<std::int32_t>(c >> 28);
  if (k == 0) return 0;
  const std::int32_t j = std::min(std::max(n, 0), k - 1);
  // The left shift puts the entry's sign bit on top, and the signed right shift then extends it.
  const std::int32_t field = static_cast<std::int32_t>(c << (4 * j + 4)) >> 28;
  return field * 10;
}

// Runs commands up to EndSubpath or the end of the list and appends no object, one, or a fill and
// stroke pair. The cursors are references, so the next call continues where this one stopped.
// Fill, stroke and luminance switches hold for the whole sub-path wherever they stand in it, and
// the last luminance wins.
void WordCustomShapeEngine::CreateSubPath(std::size_t& pointIndex, std::size_t& segmentIndex,
                                          std::vector<PathObject>& out, std::int32_t pathNumber) {
  std::vector<std::vector<PathPoint>> figures;
  std::vector<bool> closed;
  std::vector<PathPoint> current;
  bool no_fill = false, no_stroke = false;
  double luminance = 0;
  SetPathSize(pathNumber);
  const std::size_t points = Coordinates.size() / 2;
  const auto remaining = [&] { return pointIndex < points ? points - pointIndex : 0; };
  const auto plain = [](WordPoint p) { return PathPoint{p.X, p.Y, 0, 0, 0, 0, false}; };
  const auto append_all = [&](const Points& list) {
    for (const WordPoint& p : list) current.push_back(plain(p));
  };
  // Needs a figure with at least one point. A last point that repeats the first is dropped, unless
  // it ends a curve, whose control points would be lost with it.
  const auto check_closed = [](std::vector<PathPoint>& figure) {
    const PathPoint& a = figure.front();
    const PathPoint& b = figure.back();
    if (std::fabs(a.X - b.X) <= 1e-9 && std::fabs(a.Y - b.Y) <= 1e-9) {
      if (!b.Curve) figure.pop_back();
      return true;
    }
    return false;
  };
  const auto finish_open = [&] {
    // A lone point draws nothing and is discarded, for example after two MoveTo commands in a row.
    if (current.size() > 1) {
      const bool c = check_closed(current);
      figures.push_back(std::move(current));
      closed.push_back(c);
    }
    current.clear();
  };

  // Without commands all the points form one closed polygon.
  if (PathSegments.empty()) {
    for (std::size_t i = 0; i < points; ++i) current.push_back(plain(Point(i, true, true)));
    pointIndex = points;
    if (!current.empty()) {
      figures.push_back(std::move(current));
      closed.push_back(true);
      current.clear();
    }
  } else {
    bool ended = false;
    while (!ended && segmentIndex < PathSegments.size()) {
      const WordPathSegment segment = PathSegments[segmentIndex++];
      // Commands without points do the same however often they repeat: run them once.
      const std::int64_t count = std::max<std::int64_t>(segment.Count, 0);
      switch (segment.Command) {
        case WordPathCommand::MoveTo:
          finish_open();
          if (remaining() > 0) current.push_back(plain(Point(pointIndex++, true, true)));
          break;
        case WordPathCommand::LineTo:
          // The repeat count comes with the shape and may be huge; the points left bound the loop.
          for (std::int64_t r = 0; r < count && remaining() > 0; ++r) {
            current.push_back(plain(Point(pointIndex++, true, true)));
          }
          break;
        case WordPathCommand::CurveTo:
          for (std::int64_t r = 0; r < count && remaining() >= 3; ++r) {
            const WordPoint c1 = Point(pointIndex, true, true);
            const WordPoint c2 = Point(pointIndex + 1, true, true);
            const WordPoint end = Point(pointIndex + 2, true, true);
            pointIndex += 3;
            // A curve with no current point starts at its own first control point.
            if (current.empty()) current.push_back(plain(c1));
            current.push_back({end.X, end.Y, c1.X, c1.Y, c2.X, c2.Y, true});
          }
          break;
        case WordPathCommand::CloseSubpath:
          if (current.size() > 1) {
            figures.push_back(std::move(current));
            closed.push_back(true);
          }
          current.clear();
          break;
        case WordPathCommand::EndSubpath: ended = true; break;
        case WordPathCommand::NoFill: no_fill = true; break;
        case WordPathCommand::NoStroke: no_stroke = true; break;
        case WordPathCommand::AngleEllipseTo:
        case WordPathCommand::AngleEllipse:
          for (std::int64_t r = 0; r < count && remaining() >= 3; ++r) {
            // The plain form starts a new figure for each ellipse, while the To form continues the
            // current one.
            if (segment.Command == WordPathCommand::AngleEllipse) finish_open();
            const WordPoint centre = Point(pointIndex, true, true);
            // Radii are lengths, so they are read without Point, which would subtract the view
            // origin.
            const double rx = Parameter(Coordinates[2 * (pointIndex + 1)], true, false);
            const double ry = Parameter(Coordinates[2 * (pointIndex + 1) + 1], false, true);
            const double a1 = Parameter(Coordinates[2 * (pointIndex + 2)], false, false);
            const double a2 = Parameter(Coordinates[2 * (pointIndex + 2) + 1], false, false);
            pointIndex += 3;
            const double sx = Finite(rx * scale_x_), sy = Finite(ry * scale_y_);
            if (sx == 0 && sy == 0) {
              current.push_back(plain(centre));
            } else {
              append_all(AngleEllipse(centre, sx, sy, Finite(rx), Finite(ry), a1, a2));
            }
          }
          break;
        case WordPathCommand::ArcTo:
        case WordPathCommand::Arc:
        case WordPathCommand::ClockwiseArcTo:
        case WordPathCommand::ClockwiseArc: {
          const bool clockwise =
              segment.Command == WordPathCommand::ClockwiseArcTo || segment.Command == WordPathCommand::ClockwiseArc;
          for (std::int64_t r = 0; r < count && remaining() >= 4; ++r) {
            if (segment.Command == WordPathCommand::Arc || segment.Command == WordPathCommand::ClockwiseArc) {
              finish_open();
            }
            const WordPoint a = Truncated(Point(pointIndex, true, true));
            const WordPoint b = Truncated(Point(pointIndex + 1, true, true));
            const double left = std::min(a.X, b.X), right = std::max(a.X, b.X);
            const double top = std::min(a.Y, b.Y), bottom = std::max(a.Y, b.Y);
            if (right - left != 0 && bottom - top != 0) {
              const WordPoint p3 = Truncated(Point(pointIndex + 2, true, true));
              const WordPoint p4 = Truncated(Point(pointIndex + 3, true, true));
              // Arc only runs anticlockwise, so a clockwise arc is computed from its end to its
              // start and then reversed.
              Points arc = clockwise ? Arc(left, top, right, bottom, p4, p3) : Arc(left, top, right, bottom, p3, p4);
              if (clockwise) std::reverse(arc.begin(), arc.end());
              append_all(arc);
            }
            // An empty box still uses up its four points, or the commands after it would read the
            // wrong ones.
            pointIndex += 4;
          }
          break;
        }
        case WordPathCommand::EllipticalQuadrantX:
        case WordPathCommand::EllipticalQuadrantY: {
          if (count == 0 || remaining() == 0) break;
          std::int64_t done = 0;
          WordPoint previous;
          // A quadrant starts from the coordinate before the cursor. At the very beginning there
          // is none, so the first point becomes the start and counts as one repetition.
          if (pointIndex == 0) {
            previous = Point(0, true, true);
            current.push_back(plain(previous));
            ++pointIndex;
            done = 1;
          } else {
            previous = Point(pointIndex - 1, true, true);
          }
          bool x_first = segment.Command == WordPathCommand::EllipticalQuadrantX;
          for (; done < count && remaining() > 0; ++done) {
            const WordPoint next = Point(pointIndex++, true, true);
            append_all(Quadrant(previous, next, x_first));
            previous = next;
            // Consecutive quadrants alternate between leaving horizontally and leaving vertically.
            x_first = !x_first;
          }
          break;
        }
        case WordPathCommand::QuadraticCurveTo:
          for (std::int64_t r = 0; r < count && remaining() >= 2; ++r) {
            const WordPoint c = Point(pointIndex, true, true);
            const WordPoint p = Point(pointIndex + 1, true, true);
            pointIndex += 2;
            if (current.empty()) {
              current.push_back(plain(p));
              continue;
            }
            // Raises the quadratic curve to an equal cubic, with each control point two thirds of
            // the way from an end to c. On one axis, 0, 3, 6 gives controls 2 and 4.
            const PathPoint p0 = current.back();
            current.push_back({p.X, p.Y, (p0.X + 2 * c.X) / 3, (p0.Y + 2 * c.Y) / 3, (2 * c.X + p.X) / 3,
                               (2 * c.Y + p.Y) / 3, true});
          }
          break;
        case WordPathCommand::ArcAngleTo:
          for (std::int64_t r = 0; r < count && remaining() >= 2; ++r) {
            // Read unscaled because the second pair holds angles, and the radii must match the
            // unscaled ellipse those angles refer to. The scale is applied to the finished points
            // below.
            const WordPoint radii = Point(pointIndex, false, false);
            const WordPoint angles = Point(pointIndex + 1, false, false);
            pointIndex += 2;
            double swing = angles.Y;
            if (IsOoxml) swing = std::clamp(swing, -360.0, 360.0);
            if (!std::isfinite(angles.X) || !std::isfinite(swing) || current.empty()) continue;
            swing = std::clamp(swing, -720.0, 720.0);
            Points arc = ArcAngle(radii.X, radii.Y, angles.X, swing);
            if (arc.empty()) continue;
            // Shifts the arc so that its first point falls on the current point, which is why an
            // arc without a current point is skipped above.
            const double dx = current.back().X - arc.front().X * scale_x_;
            const double dy = current.back().Y - arc.front().Y * scale_y_;
            for (const WordPoint& p : arc) current.push_back(plain({Finite(p.X * scale_x_ + dx), Finite(p.Y * scale_y_ + dy)}));
          }
          break;
        case WordPathCommand::Darken: luminance = -0.4; break;
        case WordPathCommand::DarkenLess: luminance = -0.2; break;
        case WordPathCommand::Lighten: luminance = 0.4; break;
        case WordPathCommand::LightenLess: luminance = 0.2; break;
        case WordPathCommand::Unknown: break;
      }
    }
  }
  // Steps past the end so that the loop in Build, which tests with <=, stops. That test lets an
  // empty command list run once, and this line keeps it from running again.
  if (segmentIndex == PathSegments.size()) ++segmentIndex;
  finish_open();

  if (figures.empty()) return;
  const bool all_closed = std::all_of(closed.begin(), closed.end(), [](bool c) { return c; });
  // One object can carry both fill and stroke only if closing every figure adds no visible line:
  // either all are closed already or nothing is stroked.
  if (!SeparateFillAndStroke && (all_closed || no_stroke)) {
    PathObject object;
    object.Luminance = luminance;
    object.Stroked = HasStroke && !no_stroke;
    if (no_fill) {
      object.Filled = false;
      object.ClosedFlags = closed;
      object.Open = !all_closed;
    } else {
      object.Filled = HasFill;
      object.ClosedFlags.assign(closed.size(), true);
      object.Open = false;
    }
    object.Figures = std::move(figures);
    out.push_back(std::move(object));
    return;
  }
  // Filling needs closed figures, but the outline must keep its gaps, so an open figure yields a
  // closed copy for the fill, followed by the stroke object with the real flags.
  if (HasFill && !no_fill) {
    PathObject copy;
    copy.Figures = figures;
    copy.ClosedFlags.assign(closed.size(), true);
    copy.Luminance = luminance;
    copy.Filled = true;
    copy.FillOnlyCopy = true;
    out.push_back(std::move(copy));
  }
  PathObject stroke;
  stroke.Figures = std::move(figures);
  stroke.ClosedFlags = std::move(closed);
  stroke.Luminance = luminance;
  stroke.Stroked = HasStroke && !no_stroke;
  stroke.Open = !all_closed;
  out.push_back(std::move(stroke));
}

std::optional<std::vector<WordShapePath>> WordCustomShapeEngine::Build() {
  if (Coordinates.size() < 2) return std::nullopt;
  std::vector<PathObject> objects;
  std::size_t point_index = 0, segment_index = 0;
  for (std::int32_t path = 0; segment_index <= PathSegments.size(); ++path) {
    CreateSubPath(point_index, segment_index, objects, path);
  }
  if (SeparateFillAndStroke && objects.size() >= 2) {
    // Closed objects go first; the stable partition keeps the order within both groups.
    std::stable_partition(objects.begin(), objects.end(), [](const PathObject& o) { return !o.Open; });
  }
  std::vector<WordShapePath> paths;
  paths.reserve(objects.size());
  std::int32_t filled_closed = 0;
  for (const PathObject& object : objects) {
    WordShapePath path;
    path.Fill = object.Filled ? WordShapePathFill::Normal : WordShapePathFill::None;
    path.Stroked = object.Stroked;
    path.FillOnlyCopy = object.FillOnlyCopy;
    if (object.Filled && !object.Open) {
      // ColorData entries are counted over filled closed objects only, so an outline between two
      // fills does not use one up.
      if (UseCommandLuminance) path.Luminance = object.Luminance;
      else path.LuminancePercent = LuminanceChange(filled_closed);
      ++filled_closed;
    }
    for (std::size_t f = 0; f < object.Figures.size(); ++f) {
      const auto& figure = object.Figures[f];
      if (figure.empty()) continue;
      constexpr double k = kPointsPerHundredthMm;
      // The first point becomes the start of the subpath, so the segments begin with the second.
      WordShapeSubpath subpath{{}, figure[0].X * k, figure[0].Y * k, object.ClosedFlags[f]};
      subpath.Segments.reserve(figure.size() - 1);
      for (std::size_t i = 1; i < figure.size(); ++i) {
        const PathPoint& p = figure[i];
        subpath.Segments.push_back(p.Curve ? WordShapeSegment::Curve(p.C1X * k, p.C1Y * k, p.C2X * k, p.C2Y * k,
                                                                     p.X * k, p.Y * k)
                                           : WordShapeSegment::Line(p.X * k, p.Y * k));
      }
      path.Subpaths.push_back(std::move(subpath));
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

std::optional<WordRect> WordCustomShapeEngine::TextRect() {
  if (TextFrames.size() < 4) return std::nullopt;
  // Overwrites the scales with those of the first sub-path, whatever Build left behind.
  SetPathSize(0);
  const auto corner = [&](std::size_t i) {
    double x = Parameter(TextFrames[i], true, false) - ViewLeft;
    double y = Parameter(TextFrames[i + 1], false, true) - ViewTop;
    // OOXML frame values are taken as 1/100 mm already and are not scaled.
    if (!IsOoxml) {
      x *= scale_x_;
      y *= scale_y_;
    }
    return Truncated({Finite(x), Finite(y)});
  };
  WordPoint a = corner(0), b = corner(2);
  // Mirrors the frame inside the box. With a LogicalWidth of 1000, edges 100 and 300 become 699
  // and 899, so the width of 200 is kept.
  if (FlipHorizontal) {
    const double x1 = a.X;
    a.X = LogicalWidth - 1 - b.X;
    b.X = LogicalWidth - 1 - x1;
  }
  if (FlipVertical) {
    const double y1 = a.Y;
    a.Y = LogicalHeight - 1 - b.Y;
    b.Y = LogicalHeight - 1 - y1;
  }
  const double width = std::fabs(b.X - a.X), height = std::fabs(b.Y - a.Y);
  // False for zero, for NaN and for a size too small to change 1 when added to it.
  if (!(width + 1 > 1) || !(height + 1 > 1)) return std::nullopt;
  constexpr double k = kPointsPerHundredthMm;
  // The corners may come in either order, so the smaller values give the top left.
  return WordRect{std::min(a.X, b.X) * k, std::min(a.Y, b.Y) * k, width * k, height * k};
}

}  // namespace orv::viewer
