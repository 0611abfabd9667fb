// The curve geometry of the custom-shape engine: every elliptical element flattened into points, y down (an
// increasing parameter angle runs clockwise on the screen), 64 steps per full turn.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "viewer/officeart/word_custom_shape_engine.h"

namespace orv::viewer {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kStep = kPi / 32;

// Rounds up, so a quarter turn gives 16 steps. The limits are tested before the cast because
// casting NaN or an out-of-range double to an integer is undefined.
std::int64_t Steps(double sweep) {
  const double n = std::ceil(sweep / kStep);
  if (std::isnan(n)) return 0;
  if (n >= 2147483648.0) return 2147483647;
  return static_cast<std::int64_t>(n);
}

// Degrees modulo 360 with the sign of the dividend, then made non-negative.
double Degrees360(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360;
  return d;
}

}  // namespace

// Walks from t0 to t1 with increasing angle. When t1 is not above t0 a full turn is added: 3 pi /
// 2 to pi / 2 sweeps pi, and equal angles draw the whole ellipse.
WordCustomShapeEngine::Points WordCustomShapeEngine::EllipseSegment(WordPoint centre, double rx, double ry,
                                                                    double t0, double t1) {
  const double sweep = t0 < t1 ? t1 - t0 : t1 + 2 * kPi - t0;
  std::int64_t n = Steps(sweep);
  // Even a tiny or NaN sweep gets 4 steps, which keeps the divisor in the loop above zero.
  if (n < 5) n = 4;
  // Callers pass angles within one turn; a wild sweep still draws no more than a few turns' worth.
  n = std::min<std::int64_t>(n, 1024);
  Points points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (std::int64_t i = 0; i <= n; ++i) {
    const double angle = t0 + static_cast<double>(i) * sweep / static_cast<double>(n);
    points.push_back({centre.X + std::cos(angle) * rx, centre.Y + std::sin(angle) * ry});
  }
  return points;
}

double WordCustomShapeEngine::Normalized(double degrees) { return Degrees360(degrees) * kPi / 180; }

// Turns the angle of a ray from the centre into the ellipse parameter where that ray meets the
// curve. With rx 200 and ry 100, 45 degrees gives atan2(2, 1), about 63.4 degrees.
double WordCustomShapeEngine::CircleAngle(double rx, double ry, double degrees) {
  const double d = Degrees360(degrees);
  const double r = d * kPi / 180;
  // On the axes the ray angle and the parameter agree whatever the radii, so no rounding is let
  // in.
  if (d == 0 || d == 90 || d == 180 || d == 270) return r;
  const double a = std::sin(r) * rx, b = std::cos(r) * ry;
  if (a == 0 && b == 0) return 0;
  double t = std::atan2(a, b);
  if (t < 0) t += 2 * kPi;
  return t;
}

// Draws with the scaled radii sx and sy; mode 0 needs the unscaled rx and ry to convert its
// angles. EllipseMode decides whether the angles are ignored, are start and swing, or are start
// and end.
WordCustomShapeEngine::Points WordCustomShapeEngine::AngleEllipse(WordPoint centre, double sx, double sy,
                                                                  double rx, double ry, double angle1,
                                                                  double angle2) const {
  if (!std::isfinite(angle1)) angle1 = 0;
  if (!std::isfinite(angle2)) angle2 = 0;
  if (EllipseMode == 1) return EllipseSegment(centre, sx, sy, 0, 2 * kPi);
  if (EllipseMode == 2) {
    double start = angle1, swing = angle2;
    if (!AnglesInDegrees) {
      start /= 65536;
      swing /= 65536;
    }
    // Guide values can be huge: keep at most two turns, and the start within one (the same direction), so that
    // the half-turn walk below always moves.
    swing = std::clamp(swing, -720.0, 720.0);
    start = std::fmod(start, 360.0);
    // The angles are negated because they count anticlockwise while EllipseSegment runs clockwise.
    // Start 0 and swing 90 give lo = -90 and hi = 0, drawn from 270 degrees up to the full turn
    // and then reversed.
    double lo = -start, hi = -start - swing;
    if (swing > 0) std::swap(lo, hi);
    Points points;
    // Normalized drops whole turns, so a swing of 720 passed in one call would shrink to one turn.
    // Half turns keep the length: 720 is three of them here and a fourth below.
    for (int halves = 0; hi > lo + 180 && halves < 8; ++halves) {
      const Points part = EllipseSegment(centre, sx, sy, Normalized(lo), Normalized(lo + 180));
      points.insert(points.end(), part.begin(), part.end());
      lo += 180;
    }
    const Points last = EllipseSegment(centre, sx, sy, Normalized(lo), Normalized(hi));
    points.insert(points.end(), last.begin(), last.end());
    if (swing > 0) std::reverse(points.begin(), points.end());
    return points;
  }
  const double start = angle1, end = angle2;
  // Both ends convert to practically the same parameter, where rounding could leave a sliver
  // instead of a full turn, so the ellipse is drawn as two halves through start + 180.
  if (std::fabs(std::fabs(end - start) - 360) < 1e-15) {
    const double a = CircleAngle(rx, ry, start), b = CircleAngle(rx, ry, start + 180), e = CircleAngle(rx, ry, end);
    Points points = EllipseSegment(centre, sx, sy, a, b);
    const Points second = EllipseSegment(centre, sx, sy, b, e);
    points.insert(points.end(), second.begin(), second.end());
    return points;
  }
  return EllipseSegment(centre, sx, sy, CircleAngle(rx, ry, start), CircleAngle(rx, ry, end));
}

// Draws anticlockwise on the screen. The points may lie off the ellipse, as only their direction
// from the centre counts. In the box 0, 0, 200, 100, going from (200, 50) to (100, 0) draws the
// upper right quarter.
WordCustomShapeEngine::Points WordCustomShapeEngine::Arc(double left, double top, double right, double bottom,
                                                         WordPoint start, WordPoint end) {
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double rx = cx - left, ry = cy - top;
  // The negated form refuses NaN radii together with empty boxes.
  if (!(rx > 0) || !(ry > 0)) return {};
  const auto parameter_of = [&](WordPoint p) {
    const double phi = std::atan2(cy - p.Y, p.X - cx);
    return std::atan2(rx * std::sin(phi), ry * std::cos(phi));
  };
  const double t0 = parameter_of(start);
  double sweep = parameter_of(end) - t0;
  if (!(sweep > 0)) sweep += 2 * kPi;
  std::int64_t n = Steps(sweep);
  if (n <= 16) n = 16;
  n = std::min<std::int64_t>(n, 1024);
  Points points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (std::int64_t i = 0; i <= n; ++i) {
    const double angle = t0 + static_cast<double>(i) * sweep / static_cast<double>(n);
    points.push_back({cx + rx * std::cos(angle), cy - ry * std::sin(angle)});
  }
  return points;
}

// Joins p to q by a quarter ellipse that leaves p horizontally if xFirst is set, otherwise
// vertically. For p (0, 0), q (10, 10) and xFirst the centre is (0, 10) and the angles run from 3
// pi / 2 to 2 pi. Anticlockwise quarters are computed from q to p and reversed.
WordCustomShapeEngine::Points WordCustomShapeEngine::Quadrant(WordPoint p, WordPoint q, bool xFirst) {
  const double rx = std::fabs(q.X - p.X), ry = std::fabs(q.Y - p.Y);
  const bool left = p.X > q.X, up = p.Y > q.Y;
  WordPoint centre;
  double from = 0, to = 0;
  bool reversed = false;
  if (xFirst) {
    centre = {p.X, q.Y};
    if (left && up) from = kPi / 2, to = kPi;
    else if (left) from = kPi, to = 3 * kPi / 2, reversed = true;
    else if (up) from = 0, to = kPi / 2, reversed = true;
    else from = 3 * kPi / 2, to = 2 * kPi;
  } else {
    centre = {q.X, p.Y};
    if (left && up) from = 3 * kPi / 2, to = 2 * kPi, reversed = true;
    else if (left) from = 0, to = kPi / 2;
    else if (up) from = kPi, to = 3 * kPi / 2;
    else from = kPi / 2, to = kPi, reversed = true;
  }
  Points points = EllipseSegment(centre, rx, ry, from, to);
  if (reversed) std::reverse(points.begin(), points.end());
  return points;
}

// Draws inside a box whose corner is the origin, leaving it to the caller to scale the points and
// move them into place. A positive swing runs clockwise.
WordCustomShapeEngine::Points WordCustomShapeEngine::ArcAngle(double wr, double hr, double startDegrees,
                                                              double swingDegrees) {
  if (wr == 0 && hr == 0) return {{0, 0}};
  if (!std::isfinite(startDegrees) || !std::isfinite(swingDegrees)) return {};
  const double swing = std::clamp(swingDegrees, -720.0, 720.0);
  const double start = std::fmod(startDegrees, 360.0);
  double lo = start, hi = start + swing;
  if (swing < 0) std::swap(lo, hi);
  const WordPoint centre{wr, hr};
  Points points;
  // From a full turn on, lo and hi can convert to the same parameter, so half turns are strung
  // together; RemoveDoublePoints then drops the points repeated at the joins.
  if (swing >= 360 || swing <= -360) {
    for (int halves = 0; hi > lo + 180 && halves < 8; ++halves) {
      const Points part = EllipseSegment(centre, wr, hr, CircleAngle(wr, hr, lo), CircleAngle(wr, hr, lo + 180));
      points.insert(points.end(), part.begin(), part.end());
      lo += 180;
    }
  }
  const Points last = EllipseSegment(centre, wr, hr, CircleAngle(wr, hr, lo), CircleAngle(wr, hr, hi));
  points.insert(points.end(), last.begin(), last.end());
  if (swing < 0) std::reverse(points.begin(), points.end());
  RemoveDoublePoints(points);
  return points;
}

WordPoint WordCustomShapeEngine::Truncated(WordPoint p) { return {std::trunc(p.X), std::trunc(p.Y)}; }

// Goes from the back so that an erase does not shift the indexes still to be visited. Only
// neighbours are compared, so a last point equal to the first stays.
void WordCustomShapeEngine::RemoveDoublePoints(Points& points) {
  for (std::size_t i = points.size(); i-- > 1;) {
    if (std::fabs(points[i].X - points[i - 1].X) < 1e-9 && std::fabs(points[i].Y - points[i - 1].Y) < 1e-9) {
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace orv::viewer
