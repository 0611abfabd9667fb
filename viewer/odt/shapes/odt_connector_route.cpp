/*
 * Computes the path of a connector between two free points or shapes. Route converts everything to
 * whole hundredths of a millimetre, runs the outer CalcEdgeTrack twice and turns the resulting
 * track into lines and curves in points. That search tries the allowed glue points and leaving
 * angles, while the inner CalcEdgeTrack builds and rates one track for each combination, and the
 * lowest rating wins. The first run shows which lines the track has, SetAttrToEdgeInfo then hands
 * the skew values to those lines, and the second run moves them. EdgeInfo and the two connections
 * carry the state from one run to the next, so the order of these steps matters.
 */
#include "viewer/odt/shapes/odt_connector_route.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.h"

namespace orv::viewer {

namespace {

using LP = OdtConnectorRoute::LP;
using LR = OdtConnectorRoute::LR;
using EdgeInfo = OdtConnectorRoute::EdgeInfo;
using Track = OdtConnectorRoute::Track;

// Routing keeps every coordinate within ±2^53 hundredths of a millimetre (some 90 million km), so that no sum or
// difference of the track arithmetic can overflow; document values beyond it are pulled in.
constexpr std::int64_t kLimit = std::int64_t{1} << 53;

// A NaN comes back from ToHundredthMm as 0, and infinities end up at the limit.
std::int64_t Hmm(double points) {
  return std::clamp(OdtConnectorRoute::ToHundredthMm(points), -kLimit, kLimit);
}

LR RectHmm(const OdtSnapRect& r) { return LR::FromPointSize(Hmm(r.X), Hmm(r.Y), Hmm(r.Width), Hmm(r.Height)); }

// Angles are in hundredths of a degree and run anticlockwise from the right: 0 is right, 9000 up,
// 18000 left and 27000 down.
bool Horizontal(std::int64_t angle) { return angle == 0 || angle == 18000; }
bool Vertical(std::int64_t angle) { return angle == 9000 || angle == 27000; }

// Gives the escape bit of an angle, which the search tests against the set of sides a glue point
// allows. The default serves 27000, the one other angle the search uses.
std::uint8_t EscapeOf(std::int64_t angle) {
  switch (angle) {
    case 0: return static_cast<std::uint8_t>(OdtGlueEscape::Right);
    case 9000: return static_cast<std::uint8_t>(OdtGlueEscape::Top);
    case 18000: return static_cast<std::uint8_t>(OdtGlueEscape::Left);
    default: return static_cast<std::uint8_t>(OdtGlueEscape::Bottom);
  }
}

// The added 1 rounds an odd positive sum up, so 3 and 4 meet at 4.
std::int64_t Half(std::int64_t a, std::int64_t b) { return (a + b + 1) / 2; }

std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }

LP Clamped(LP p, const LR& r) {
  if (p.X < r.Left) p.X = r.Left;
  if (p.X > r.Right) p.X = r.Right;
  if (p.Y < r.Top) p.Y = r.Top;
  if (p.Y > r.Bottom) p.Y = r.Bottom;
  return p;
}

// 9000 up, 27000 down, 18000 left, 0 right or no move, 1 for a move in both directions.
std::int64_t Direction(LP from, LP to) {
  const bool dx = from.X != to.X, dy = from.Y != to.Y;
  if (dx && dy) return 1;
  if (dy) return to.Y < from.Y ? 9000 : 27000;
  if (dx && to.X < from.X) return 18000;
  return 0;
}

// The comparisons are strict: a point on the edge counts as outside, so a track may run along a
// rectangle without a penalty.
bool Inside(const LR& r, LP p) { return r.Left < p.X && p.X < r.Right && r.Top < p.Y && p.Y < r.Bottom; }

// True only for a segment that passes right through, from one side to the other; a segment that
// stops inside is left to Inside. One that is not level is taken to be upright and judged by the x
// of its first point.
bool Crosses(const LR& r, LP a, LP b) {
  if (a.Y == b.Y)
    return r.Top < a.Y && a.Y < r.Bottom &&
           ((a.X <= r.Left && b.X >= r.Right) || (b.X <= r.Left && a.X >= r.Right));
  return r.Left < a.X && a.X < r.Right && ((a.Y <= r.Top && b.Y >= r.Bottom) || (b.Y <= r.Top && a.Y >= r.Bottom));
}

// The limit on coordinates keeps both differences well within 64 bits, and the sum is formed
// without a sign.
std::uint64_t Manhattan(LP a, LP b) {
  return static_cast<std::uint64_t>(Abs(a.X - b.X)) + static_cast<std::uint64_t>(Abs(a.Y - b.Y));
}

}  // namespace

LR LR::FromPointSize(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  // The far edge belongs to the rectangle: from 0, a size of 100 ends at 99, a size of -100 at
  // -99, and a size of 0 at the origin itself.
  auto far = [](std::int64_t origin, std::int64_t size) {
    return size > 0 ? origin + size - 1 : size < 0 ? origin + size + 1 : origin;
  };
  return {x, y, far(x, width), far(y, height)};
}

// Gives the index of a movable line's first point. Kinds 0 and 1 count from the start, 2 and 3
// from the end, and others name the middle line. In a track of 6 points, kind 0 is the line from
// point 1 to 2, kind 3 the line from 2 to 3 and kind 2 the line from 3 to 4. On a short track the
// result can be negative, which ApplyOffset has to catch.
std::int64_t EdgeInfo::PolyIndex(int kind, std::int64_t count) const {
  switch (kind) {
    case 0: return 1;
    case 1: return 2;
    case 2: return count - 3;
    case 3: return count - 4;
    default: return MiddleLine;
  }
}

bool EdgeInfo::IsHorizontalLine(int kind, std::int64_t count) const {
  const std::int64_t i = PolyIndex(kind, count);
  if (kind == 2 || kind == 3) return Horizontal(EndAngle) != ((count - i) % 2 != 0);
  return Horizontal(StartAngle) != (i % 2 != 0);
}

// A line can only be shifted across its own direction, so the value goes to Y for a level line and
// to X for an upright one. The result tells which of the two it was.
bool EdgeInfo::SetLineOffset(int kind, std::int64_t count, std::int64_t value) {
  const bool horizontal = IsHorizontalLine(kind, count);
  // Kinds above 3 share slot 4, that of the middle line.
  LP& offset = Offsets[kind > 3 ? 4 : kind];
  if (horizontal) {
    offset.Y = value;
  } else {
    offset.X = value;
  }
  return horizontal;
}

std::int64_t OdtConnectorRoute::ToHundredthMm(double points) {
  // 72 points make one inch, or 2540 hundredths of a millimetre, so 36 pt gives 1270.
  const double v = points * 2540 / 72;
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Compared with 2^63 as a double, because converting an out-of-range double to an integer is
  // undefined and the largest 64-bit integer has no exact double.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

double OdtConnectorRoute::ToPoints(std::int64_t hundredths) { return static_cast<double>(hundredths) * 72 / 2540; }

// Computes a * b / c through a 128-bit product, so the multiplication cannot overflow. Half of c
// is added to the magnitude first, which for a positive c rounds halves away from zero: 5 * 1 / 2
// gives 3 and -5 * 1 / 2 gives -3. A quotient beyond 64 bits is held at the limit, and a zero
// divisor gives a fixed large number instead of a fault.
std::int64_t OdtConnectorRoute::BigMulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  if (c == 0) return 2147483647;
  const __int128 product = static_cast<__int128>(a) * b;
  const __int128 magnitude = (product < 0 ? -product : product) + (c / 2 < 0 ? -(c / 2) : c / 2);
  __int128 q = magnitude / c;
  if (product < 0) q = -q;
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp<__int128>(q, -kMax - 1, kMax));
}

// The four standard points run clockwise from the top: 0 top, 1 right, 2 bottom, 3 left. For
// another index the origin is pulled into the rectangle, which gives the point nearest to (0, 0).
LP OdtConnectorRoute::VertexGluePointHmm(const LR& r, std::int32_t index) {
  const LP c = r.Center();
  LP p;
  switch (index) {
    case 0: p = {c.X, r.Top}; break;
    case 1: p = {r.Right, c.Y}; break;
    case 2: p = {c.X, r.Bottom}; break;
    case 3: p = {r.Left, c.Y}; break;
    default: p = {0, 0}; break;
  }
  return Clamped(p, r);
}

// Allows the sides the point is closest to. Distances that differ by less than 2 count as equal,
// since whole numbers and inclusive edges can put a centre off by one. For the middle of the top
// edge of a rectangle from (0, 0) to (99, 49), dy is 0 and dx about 49, so the answer is Top.
OdtGlueEscape OdtConnectorRoute::CalcEscAngle(const LR& r, LP p) {
  const std::int64_t dl = p.X - r.Left, dr = r.Right - p.X, dt = p.Y - r.Top, db = r.Bottom - p.Y;
  const bool across = Abs(dl - dr) < 2, down = Abs(dt - db) < 2;
  const std::int64_t dx = std::min(dl, dr), dy = std::min(dt, db);
  using E = OdtGlueEscape;
  auto bits = [](E e) { return static_cast<std::uint8_t>(e); };
  if (across && down) return E::All;
  // As close to an upright side as to a level one: both are allowed. The top left corner gives
  // Left and Top together.
  if (Abs(dx - dy) < 2) {
    std::uint8_t v = 0;
    if (across) v |= bits(E::Horizontal);
    if (down) v |= bits(E::Vertical);
    v |= bits(dl < dr ? E::Left : E::Right);
    v |= bits(dt < db ? E::Top : E::Bottom);
    return static_cast<E>(v);
  }
  // Here the top or bottom is closer than the left or right; a point midway between the two may
  // leave by either.
  if (dx >= dy) return down ? E::Vertical : dt < db ? E::Top : E::Bottom;
  return across ? E::Horizontal : dl < dr ? E::Left : E::Right;
}

OdtConnectorGluePoint OdtConnectorRoute::VertexGluePoint(const OdtSnapRect& rect, std::int32_t index) {
  const LR r = RectHmm(rect);
  const LP p = VertexGluePointHmm(r, index);
  return {ToPoints(p.X), ToPoints(p.Y), CalcEscAngle(r, p)};
}

OdtConnectorGluePoint OdtConnectorRoute::UserGluePoint(const OdtSnapRect& rect, std::int64_t x, std::int64_t y,
                                                       std::optional<std::string_view> align, OdtGlueEscape escape) {
  const LR r = RectHmm(rect);
  static constexpr std::string_view kAligns[] = {"top-left", "top",         "top-right", "left",        "center",
                                                 "right",    "bottom-left", "bottom",    "bottom-right"};
  const std::string_view a = align.value_or("");
  // An unknown align value is treated like a missing one, so the offsets are then read as
  // proportions from the centre.
  const bool aligned = align && std::find(std::begin(kAligns), std::end(kAligns), a) != std::end(kAligns);
  x = std::clamp(x, -kLimit, kLimit);
  y = std::clamp(y, -kLimit, kLimit);
  // With an extent of 1000, an x of 2500 becomes 250 to the right of the centre. At 5000 the edge
  // is reached, and larger values are cut back by the clamp below.
  if (!aligned) {
    // Proportions in 1/10000 of the extent; the product is exact.
    x = static_cast<std::int64_t>(static_cast<__int128>(x) * (r.Right - r.Left) / 10000);
    y = static_cast<std::int64_t>(static_cast<__int128>(y) * (r.Bottom - r.Top) / 10000);
  }
  const LP c = r.Center();
  LP p;
  p.X = (a == "top-right" || a == "right" || a == "bottom-right") ? r.Right + x
        : (a == "top-left" || a == "left" || a == "bottom-left")  ? r.Left + x
                                                                   : c.X + x;
  // The test of `aligned` is needed because only prefixes are compared here: an unknown word may
  // also begin with "top" or "bottom" and must count from the centre.
  p.Y = a.starts_with("bottom") && aligned ? r.Bottom + y : a.starts_with("top") && aligned ? r.Top + y : c.Y + y;
  p = Clamped(p, r);
  return {ToPoints(p.X), ToPoints(p.Y), escape};
}

OdtConnectorRoute::Connection OdtConnectorRoute::MakeConnection(const OdtConnectorEnd* end) {
  Connection c;
  // No shape at this end: the connection stays unconnected, and the search uses the end of the
  // track instead.
  if (!end) return c;
  c.IsConnected = true;
  c.SnapRect = RectHmm(end->SnapRect);
  c.BoundRect = RectHmm(end->BoundRect.value_or(end->SnapRect));
  // A negative index leaves the choice open, and the search then tries all four standard points.
  c.BestGlue = end->GlueIndex < 0;
  c.GlueId = end->GlueIndex < 0 ? 0 : end->GlueIndex;
  // Indexes from 4 up stand for a point of the shape's own. When none is supplied, the centre of
  // the snap rectangle takes its place.
  if (end->GlueIndex >= 4) {
    if (end->CustomGlue) {
      c.CustomPoint = {Hmm(end->CustomGlue->X), Hmm(end->CustomGlue->Y)};
      c.CustomEscape = end->CustomGlue->Escape;
    } else {
      const OdtSnapRect& s = end->SnapRect;
      c.CustomPoint = {Hmm(s.X + s.Width * 0.5), Hmm(s.Y + s.Height * 0.5)};
      c.CustomEscape = OdtGlueEscape::Smart;
    }
  }
  return c;
}

std::pair<std::uint8_t, LP> OdtConnectorRoute::TakeGluePoint(const Connection& c, std::int32_t index) {
  // The escape of 0 for a standard point tells the search to work out the sides with CalcEscAngle.
  if (index < 4) return {0, VertexGluePointHmm(c.SnapRect, index)};
  return {static_cast<std::uint8_t>(c.CustomEscape), c.CustomPoint};
}

// Builds the leg from p in direction a: out to the edge of w, or further if m lies beyond it. If m
// lies behind that edge, the leg turns and goes round w on the side of m. With w from (0, 0) to
// (600, 400), p at (500, 200), a = 0 and m at (300, 250), it goes to (600, 200), down to (600,
// 400) below the rectangle and back to (300, 400).
std::vector<LP> OdtConnectorRoute::CalcObjToCenter(LP p, std::int64_t a, LR w, LP m) {
  std::vector<LP> leg{p};
  LP q = p;
  if (a == 0) q.X = std::max(w.Right, m.X);
  if (a == 18000) q.X = std::min(w.Left, m.X);
  if (a == 9000) q.Y = std::min(w.Top, m.Y);
  if (a == 27000) q.Y = std::max(w.Bottom, m.Y);
  leg.push_back(q);
  if ((a == 18000 && m.X > q.X) || (a == 0 && m.X < q.X)) {
    const std::int64_t y = m.Y < q.Y ? std::min(m.Y, w.Top) : std::max(m.Y, w.Bottom);
    leg.push_back({q.X, y});
    if (y != m.Y) leg.push_back({m.X, y});
  }
  if ((a == 9000 && m.Y > q.Y) || (a == 27000 && m.Y < q.Y)) {
    const std::int64_t x = m.X < q.X ? std::min(m.X, w.Left) : std::max(m.X, w.Right);
    leg.push_back({x, q.Y});
    if (x != m.X) leg.push_back({x, m.Y});
  }
  return leg;
}

Track OdtConnectorRoute::CalcEdgeTrack(int kind, LP s, std::int64_t a1, LR b1, LR w1, LP e, std::int64_t a2,
                                       LR b2, LR w2, std::uint64_t& quality, EdgeInfo& info) {
  // Angles and line counts are written afresh for each track, while the offsets in info are input
  // and stay unchanged. b1 and b2 are the tight bounds, w1 and w2 the widened ones; the latter are
  // copies and may be altered below.
  info.StartAngle = a1;
  info.EndAngle = a2;
  info.StartLines = 1;
  info.EndLines = 1;
  info.MiddleLine = kNoMiddleLine;
  Track track;
  if (kind == 2) {
    track.Points = {s, e};
    track.Flags = {0, 0};
    quality = Manhattan(s, e);
    return track;
  }
  if (kind == 1) {
    // Each end runs straight to the edge of its widened rectangle, and a single line, slanted if
    // need be, joins the two stubs.
    std::vector<LP> p{s, s, e, e};
    if (a1 == 0) p[1].X = w1.Right;
    if (a1 == 18000) p[1].X = w1.Left;
    if (a1 == 9000) p[1].Y = w1.Top;
    if (a1 == 27000) p[1].Y = w1.Bottom;
    if (a2 == 0) p[2].X = w2.Right;
    if (a2 == 18000) p[2].X = w2.Left;
    if (a2 == 9000) p[2].Y = w2.Top;
    if (a2 == 27000) p[2].Y = w2.Bottom;
    // Measured before the offsets are added, so that skew values do not influence which glue
    // points and angles win.
    quality = Manhattan(p[0], p[1]) + Manhattan(p[1], p[2]) + Manhattan(p[2], p[3]);
    info.StartLines = 2;
    info.EndLines = 2;
    if (Horizontal(a1)) {
      p[1].X += info.Offsets[0].X;
    } else {
      p[1].Y += info.Offsets[0].Y;
    }
    if (Horizontal(a2)) {
      p[2].X += info.Offsets[2].X;
    } else {
      p[2].Y += info.Offsets[2].Y;
    }
    track.Points = std::move(p);
    track.Flags.assign(4, 0);
    return track;
  }

  // Later steps may move w1 and w2, but penalties are counted against the rectangles as they were
  // given.
  const LR givenW1 = w1, givenW2 = w2;
  // 1. The meeting point between the two wide rectangles.
  LP m;
  const LP c1 = w1.Center(), c2 = w2.Center();
  // Apart, the rectangles meet in the middle of the gap; overlapping, in the middle of the stretch
  // they share. Spans of 0 to 100 and 200 to 300 give 150, while 0 to 100 and 60 to 300 give 80.
  if (w1.Left > w2.Right || w1.Right < w2.Left) {
    m.X = c1.X < c2.X ? Half(w1.Right, w2.Left) : Half(w1.Left, w2.Right);
  } else {
    m.X = Half(std::max(w1.Left, w2.Left), std::min(w1.Right, w2.Right));
  }
  if (w1.Top > w2.Bottom || w1.Bottom < w2.Top) {
    m.Y = c1.Y < c2.Y ? Half(w1.Bottom, w2.Top) : Half(w1.Top, w2.Bottom);
  } else {
    m.Y = Half(std::max(w1.Top, w2.Top), std::min(w1.Bottom, w2.Bottom));
  }
  const std::int64_t leftmost = std::min(w1.Left, w2.Left), rightmost = std::max(w1.Right, w2.Right);
  const std::int64_t topmost = std::min(w1.Top, w2.Top), bottommost = std::max(w1.Bottom, w2.Bottom);
  bool squeezed = false;

  if (a1 == a2) {
    // 2. Both ends leave the same way.
    if (Vertical(a1)) m.X = Half(s.X, e.X);
    if (Horizontal(a1)) m.Y = Half(s.Y, e.Y);
    // The meeting line normally goes to the outermost edge in the common direction, so both legs
    // reach it without turning back. When one rectangle stands apart and right in the path of the
    // other end, the line stays in the gap between them.
    const bool sOut2x = s.X <= w2.Left || s.X >= w2.Right, sOut2y = s.Y <= w2.Top || s.Y >= w2.Bottom;
    const bool eOut1x = e.X <= w1.Left || e.X >= w1.Right, eOut1y = e.Y <= w1.Top || e.Y >= w1.Bottom;
    if (a1 == 18000 && (sOut2y || w1.Left < w2.Right) && (eOut1y || w2.Left < w1.Right)) m.X = leftmost;
    if (a1 == 0 && (sOut2y || w1.Right > w2.Left) && (eOut1y || w2.Right > w1.Left)) m.X = rightmost;
    if (a1 == 9000 && (sOut2x || w1.Top < w2.Bottom) && (eOut1x || w2.Top < w1.Bottom)) m.Y = topmost;
    if (a1 == 27000 && (sOut2x || w1.Bottom > w2.Top) && (eOut1x || w2.Bottom > w1.Top)) m.Y = bottommost;
  } else if (Horizontal(a1) && Horizontal(a2)) {
    // 3. Facing each other across, or away from each other.
    LR& l = a1 == 0 ? w1 : w2;
    LR& r = a1 == 0 ? w2 : w1;
    // l belongs to the end that leaves to the right and r to the one that leaves to the left; both
    // are references, so changes below reach w1 and w2. h and g are the edges that face each
    // other, without the margins.
    const std::int64_t h = a1 == 0 ? b1.Right : b2.Right, g = a1 == 0 ? b2.Left : b1.Left;
    if (r.Top < l.Bottom && l.Top < r.Bottom && r.Left < l.Right) {
      if (h <= g && ((w2.Top < s.Y && s.Y < w2.Bottom) || (w1.Top < e.Y && e.Y < w1.Bottom))) {
        // The margins overlap but the shapes do not, so the gap is shared in proportion to the
        // margins. With h = 1000, g = 1400 and margins of 500, l.Right is 1500 and r.Left is 900;
        // t1 and t2 are 500, the gap is 400 and both edges move to 1200. The divisor is above zero
        // here, because r.Left < l.Right and h <= g.
        const std::int64_t t1 = l.Right - h, t2 = g - r.Left, gap = g - h;
        const std::int64_t meet = h + BigMulDiv(t1, gap, t1 + t2);
        l.Right = meet;
        r.Left = meet;
        squeezed = true;
      } else {
        // No way between the shapes: the track goes over or under both, whichever is closer to m,
        // and a tie goes over the top. m.X then moves to the outer side of the rectangle that lies
        // further towards that detour.
        const bool top = Abs(topmost - m.Y) <= Abs(bottommost - m.Y);
        m.Y = top ? topmost : bottommost;
        m.X = (l.Center().Y < r.Center().Y) == top ? l.Left : r.Right;
      }
    }
  } else if (Vertical(a1) && Vertical(a2)) {
    LR& t = a1 == 27000 ? w1 : w2;
    LR& b = a1 == 27000 ? w2 : w1;
    // The previous case with the axes swapped: t leaves downwards and b upwards, and a tie in the
    // detour goes to the left.
    const std::int64_t h = a1 == 27000 ? b1.Bottom : b2.Bottom, g = a1 == 27000 ? b2.Top : b1.Top;
    if (t.Right > b.Left && t.Left < b.Right && t.Bottom > b.Top) {
      if (h <= g && ((w2.Left < s.X && s.X < w2.Right) || (w1.Left < e.X && e.X < w1.Right))) {
        const std::int64_t t1 = t.Bottom - h, t2 = g - b.Top, gap = g - h;
        const std::int64_t meet = h + BigMulDiv(t1, gap, t1 + t2);
        t.Bottom = meet;
        b.Top = meet;
        squeezed = true;
      } else {
        const bool left = Abs(leftmost - m.X) <= Abs(rightmost - m.X);
        m.X = left ? leftmost : rightmost;
        m.Y = (t.Center().X < b.Center().X) == left ? t.Top : b.Bottom;
      }
    }
  } else {
    // 4. One horizontal, one vertical: a corner when the ends allow it, else round the rectangles.
    const bool overlap = w1.Right > w2.Left && w1.Left < w2.Right && w1.Bottom > w2.Top && w1.Top < w2.Bottom;
    // When the margins overlap, the corner test falls back on the tight bounds, so that shapes
    // close together can still be joined by a single corner.
    const LR r1 = overlap ? b1 : w1, r2 = overlap ? b2 : w2;
    // A single corner works when each end has the other ahead of it. If s leaves to the right and
    // e upwards, e must lie right of the first rectangle and s above the second; the corner is
    // then at (e.X, s.Y).
    const bool direct =
        (((a1 == 0 && r1.Right <= e.X) || (a1 == 18000 && r1.Left >= e.X)) &&
         ((a2 == 27000 && r2.Bottom <= s.Y) || (a2 == 9000 && r2.Top >= s.Y))) ||
        (((a2 == 0 && r2.Right <= s.X) || (a2 == 18000 && r2.Left >= s.X)) &&
         ((a1 == 27000 && r1.Bottom <= e.Y) || (a1 == 9000 && r1.Top >= e.Y)));
    if (direct) {
      m = Horizontal(a1) ? LP{e.X, s.Y} : LP{s.X, e.Y};
      // The legs must use the rectangles that passed the test, because CalcObjToCenter would
      // otherwise run on to the widened edge and past the corner.
      w1 = r1;
      w2 = r2;
    } else if ((((a1 == 0 && w1.Right > w2.Left) || (a1 == 18000 && w1.Left < w2.Right)) &&
                ((a2 == 27000 && w2.Bottom > w1.Top) || (a2 == 9000 && w2.Top < w1.Bottom))) ||
               (((a2 == 0 && w2.Right > w1.Left) || (a2 == 18000 && w2.Left < w1.Right)) &&
                ((a1 == 27000 && w1.Bottom > w2.Top) || (a1 == 9000 && w1.Top < w2.Bottom)))) {
      // The way is blocked, so m moves to the outer edges on the sides the two ends leave by:
      // right and up give rightmost and topmost.
      if (a1 == 0 || a2 == 0) m.X = rightmost;
      if (a1 == 18000 || a2 == 18000) m.X = leftmost;
      if (a1 == 27000 || a2 == 27000) m.Y = bottommost;
      if (a1 == 9000 || a2 == 9000) m.Y = topmost;
    }
  }

  // 5. The two legs towards the meeting point.
  std::vector<LP> leg1 = CalcObjToCenter(s, a1, w1, m), leg2 = CalcObjToCenter(e, a2, w2, m);
  info.StartLines = static_cast<std::int32_t>(leg1.size()) - 1;
  info.EndLines = static_cast<std::int32_t>(leg2.size()) - 1;

  // 6. Joined into one track.
  auto level = [](const std::vector<LP>& leg) { return leg.size() >= 2 && leg.back().Y == leg[leg.size() - 2].Y; };
  const LP p1 = leg1.back(), p2 = leg2.back();
  // Both legs end at the same point. If their last lines run in the same direction, the point is
  // no corner and leaves both legs; otherwise it is a corner, and dropLast below keeps just one
  // copy.
  if (p1 == p2 && level(leg1) == level(leg2)) {
    leg1.pop_back();
    leg2.pop_back();
  }
  std::size_t k1 = leg1.size();
  const std::size_t k2 = leg2.size();
  // The legs end diagonally apart, so m joins them as an extra corner. The side with fewer lines
  // is credited with the new line, and the middle line is set only when the two sides were uneven.
  if (p1.X != p2.X && p1.Y != p2.Y) {
    leg1.push_back(m);
    if (info.StartLines == info.EndLines) {
      ++info.StartLines;
      ++info.EndLines;
    } else if (info.StartLines > info.EndLines) {
      ++info.EndLines;
      info.MiddleLine = static_cast<std::int32_t>(k1) - 1;
    } else {
      ++info.StartLines;
      info.MiddleLine = static_cast<std::int32_t>(k1);
    }
  } else if ((p1.X != p2.X || p1.Y != p2.Y) && k1 + k2 >= 4) {
    info.MiddleLine = static_cast<std::int32_t>(k1) - 1;
  }
  // k1 was taken before m could be added, so leg1[k1 - 1] is the last point of the leg itself.
  const bool dropLast = k1 >= 2 && k2 >= 2 && leg2.back() == leg1[k1 - 1];
  // The second leg was built from e inwards and is added backwards, so the track ends at e.
  for (std::size_t i = leg2.size(); i-- > 0;) {
    if (i == leg2.size() - 1 && dropLast) continue;
    leg1.push_back(leg2[i]);
  }
  std::vector<LP>& p = leg1;
  const std::size_t n = p.size();

  // 7. The class of the track.
  char shape = '?';
  if (n == 2) shape = 'I';
  if (n == 3) shape = 'L';
  if (n == 4) shape = a1 == a2 ? 'U' : 'Z';
  if (n == 6) {
    if (a1 == a2) {
      shape = '4';
    } else if (p[1].Y == p[2].Y) {
      shape = (p[1].X < p[2].X) != (p[3].X < p[4].X) ? 'C' : 'S';
    } else {
      shape = (p[1].Y < p[2].Y) != (p[3].Y < p[4].Y) ? 'C' : 'S';
    }
  }
  // These shapes replace the counts from step 6. A 'U' or 'Z' has one movable line, from point 1
  // to 2; a 'C' or 'S' has three, at 1, 2 and 3, one for each skew value.
  if (shape == 'I' || shape == 'L' || shape == 'U' || shape == 'Z') {
    info.StartLines = 1;
    info.EndLines = 1;
    info.MiddleLine = shape == 'U' || shape == 'Z' ? 1 : kNoMiddleLine;
  } else if (shape == 'C' || shape == 'S') {
    info.StartLines = 2;
    info.EndLines = 2;
    info.MiddleLine = 2;
  }

  // 8. Quality: length, plus penalties for bad escapes and for points and segments inside the rectangles.
  bool overflow = false;
  auto add = [&overflow](std::uint64_t& sum, std::uint64_t v) {
    if (__builtin_add_overflow(sum, v, &sum)) overflow = true;
  };
  std::uint64_t length = 0;
  for (std::size_t i = 1; i < n; ++i) add(length, Manhattan(p[i - 1], p[i]));
  // A 'Z' pays no charge per point and even gets a small bonus, larger when its outer lines are
  // long compared with the middle one. Outer lines of 300 in total and a middle of 400 earn 4,
  // since (400 / 4) * 3 is 300. The length is not allowed to fall below zero.
  if (shape == 'Z') {
    const std::uint64_t o = Manhattan(p[0], p[1]) + Manhattan(p[2], p[3]), c = Manhattan(p[1], p[2]);
    std::uint64_t bonus = o >= c ? 6 : o >= (c / 4) * 3 ? 4 : o >= (c / 4) * 2 ? 2 : 0;
    if (p[0].Y != p[1].Y) bonus += 1;
    length = length > bonus ? length - bonus : 0;
  } else if (n > 2) {
    // Other tracks with corners pay for each point, so at ordinary lengths fewer corners beat a
    // shorter way. Sixteen points would cost as much as a whole penalty, hence the cut at 15.
    add(length, static_cast<std::uint64_t>(n) * 16777216);
    if (n > 15) overflow = true;
  }
  std::uint64_t penalties = squeezed ? 1 : 0;
  if (n >= 2) {
    if (Direction(p[0], p[1]) != a1) ++penalties;
    // Looks from the last point back to the one before it, because a2 is the direction in which
    // the track leaves e.
    if (Direction(p[n - 1], p[n - 2]) != a2) ++penalties;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const bool in1 = Inside(givenW1, p[i]), in2 = Inside(givenW2, p[i]);
    // An end point usually lies within its own margin, so it costs something only when it is
    // inside both rectangles; a point in between pays for each one it is in. Crossings are looked
    // for only when the point costs nothing, so that a segment is not charged twice.
    const std::uint64_t cost = i == 0 || i == n - 1 ? (in1 && in2 ? 1 : 0) : (in1 ? 1 : 0) + (in2 ? 1 : 0);
    penalties += cost;
    if (i > 0 && cost == 0) {
      if (Crosses(givenW1, p[i - 1], p[i])) ++penalties;
      if (Crosses(givenW2, p[i - 1], p[i])) ++penalties;
    }
  }
  if (n < 2) ++penalties;
  std::uint64_t q = length;
  const bool wrapped = __builtin_add_overflow(q, penalties * 268435456, &q);
  // Tracks too bad to measure get one less than the value the search starts with, so such a track
  // is taken only if nothing else has been found before it.
  if (wrapped || penalties > 15 || overflow || q == 4294967295u) q = 4294967294u;
  quality = q;

  // 9. The skew offsets.
  track.Points = std::move(p);
  track.Flags.assign(n, 0);
  // The offsets come after the rating, so a skew moves lines without changing which track wins.
  if (info.MiddleLine != kNoMiddleLine) ApplyOffset(info, track, 4, true);
  if (info.StartLines > 1) ApplyOffset(info, track, 0, true);
  if (info.StartLines > 2) ApplyOffset(info, track, 1, true);
  if (info.EndLines > 1) ApplyOffset(info, track, 2, true);
  if (info.EndLines > 2) ApplyOffset(info, track, 3, true);

  // 10. Curves through the corners of the track.
  if (kind == 3 && n >= 3) {
    // Flag 2 marks a control point and 3 a joint on the curve; Route relies on control points
    // coming in pairs with an end point after them.
    auto& pt = track.Points;
    auto& fl = track.Flags;
    auto minus = [](LP a, LP b, std::int64_t d) { return LP{(a.X - b.X) / d, (a.Y - b.Y) / d}; };
    auto moved = [](LP a, LP by, int sign) { return LP{a.X + sign * by.X, a.Y + sign * by.Y}; };
    if (shape == 'L') {
      // The corner gives way to two control points, each a third of the way back along its line. A
      // corner at (90, 0) between (0, 0) and (90, 60) becomes (60, 0) and (90, 20).
      const LP p0 = pt[0], p1 = pt[1], p2 = pt[2];
      pt = {p0, moved(p1, minus(p1, p0, 3), -1), moved(p1, minus(p1, p2, 3), -1), p2};
      fl = {0, 2, 2, 0};
    } else if (n >= 4 && n <= 6) {
      // The first and last bends move outwards by half the length of their end line: from (0, 0),
      // a bend at (40, 0) becomes a control point at (60, 0). With four points this already makes
      // one complete curve.
      const LP first = minus(pt[1], pt[0], 2), last = minus(pt[n - 2], pt[n - 1], 2);
      pt[1] = moved(pt[1], first, 1);
      pt[n - 2] = moved(pt[n - 2], last, 1);
      fl[1] = 2;
      fl[n - 2] = 2;
      if (n == 5) {
        const LP p1 = pt[1], p2 = pt[2], p3 = pt[3];
        // The middle bend becomes a joint halfway between the two control points beside it, so the
        // curves pass into each other without a kink.
        const LP before = moved(p2, minus(p2, p1, 2), -1);
        const LP after = moved(p2, minus(p2, p3, 2), -1);
        const LP joint{p2.X - (2 * p2.X - p1.X - p3.X) / 4, p2.Y - (2 * p2.Y - p1.Y - p3.Y) / 4};
        pt = {pt[0], p1, before, joint, after, p3, pt[4]};
        fl = {0, 2, 2, 3, 2, 2, 0};
      } else if (n == 6) {
        const LP p2 = pt[2], p3 = pt[3];
        // The joint is the middle of the line from p2 to p3. Those two points serve as the
        // controls on either side of it, so the direction carries on across the joint.
        const LP middle = moved(p2, minus(p2, p3, 2), -1);
        pt = {pt[0], pt[1], p2, middle, p3, pt[4], pt[5]};
        fl = {0, 2, 2, 3, 2, 2, 0};
      }
    }
  }
  return track;
}

Track OdtConnectorRoute::CalcEdgeTrack(int kind, const Track& track, Connection& c1, Connection& c2,
                                       EdgeInfo& info) {
  if (track.Points.empty()) throw base::IndexOutOfRangeError("Connector route: the track has no points.");
  LP s = track.Points.front(), e = track.Points.back();
  // A connected end keeps 500 hundredths, or 5 mm, of distance round its bounds. A free end is a
  // rectangle of a single point and blocks nothing.
  auto rects = [](const Connection& c, LP p, LR& bound, LR& wide) {
    if (c.IsConnected) {
      bound = c.BoundRect;
      wide = {bound.Left - 500, bound.Top - 500, bound.Right + 500, bound.Bottom + 500};
    } else {
      bound = wide = {p.X, p.Y, p.X, p.Y};
    }
  };
  LR b1, w1, b2, w2;
  rects(c1, s, b1, w1);
  rects(c2, e, b2, w2);
  // Yields a single index unless the choice is open. For a free end the index is not used to find
  // a point; it just makes the loop run once.
  auto glues = [](const Connection& c) {
    if (c.IsConnected && c.BestGlue) return std::vector<std::int32_t>{0, 1, 2, 3};
    return std::vector<std::int32_t>{c.GlueId};
  };
  static constexpr std::int64_t kAngles[] = {0, 9000, 18000, 27000};
  std::uint64_t best = 4294967295u;
  bool found = false;
  Track bestTrack;
  EdgeInfo bestInfo;
  std::int32_t bestI1 = 0, bestI2 = 0;
  for (std::int32_t i1 : glues(c1)) {
    // All bits set: a free end may leave in any direction.
    std::uint8_t esc1 = 255;
    if (c1.IsConnected) {
      auto [escape, point] = TakeGluePoint(c1, i1);
      s = point;
      esc1 = escape != 0 ? escape : static_cast<std::uint8_t>(CalcEscAngle(c1.SnapRect, s));
    }
    for (std::int32_t i2 : glues(c2)) {
      std::uint8_t esc2 = 255;
      if (c2.IsConnected) {
        auto [escape, point] = TakeGluePoint(c2, i2);
        e = point;
        esc2 = escape != 0 ? escape : static_cast<std::uint8_t>(CalcEscAngle(c2.SnapRect, e));
      }
      for (std::int64_t a1 : kAngles) {
        if (!(EscapeOf(a1) & esc1)) continue;
        for (std::int64_t a2 : kAngles) {
          if (!(EscapeOf(a2) & esc2)) continue;
          // Each attempt gets a copy, because the inner function overwrites angles and line
          // counts; the offsets come along with it.
          EdgeInfo copy = info;
          std::uint64_t quality = 0;
          Track candidate = CalcEdgeTrack(kind, s, a1, b1, w1, e, a2, b2, w2, quality, copy);
          // Strictly less, so the first of several equal tracks stays. The order of glue points
          // and of angles (right, up, left, down) thus breaks ties.
          if (quality < best) {
            best = quality;
            bestTrack = std::move(candidate);
            bestInfo = copy;
            bestI1 = i1;
            bestI2 = i2;
            found = true;
          }
        }
      }
    }
  }
  if (!found) return track;
  // Only an end with an open choice takes over the winning index. BestGlue stays set, so the next
  // run searches all four points again.
  if (c1.BestGlue) c1.GlueId = bestI1;
  if (c2.BestGlue) c2.GlueId = bestI2;
  info = bestInfo;
  return bestTrack;
}

void OdtConnectorRoute::SetAttrToEdgeInfo(int kind, const std::array<std::int64_t, 3>& v, EdgeInfo& info,
                                          const Track& track) {
  const auto n = static_cast<std::int64_t>(track.Points.size());
  if (kind == 0 || kind == 3) {
    std::size_t next = 0;
    auto take = [&](int lineKind) {
      if (next < v.size()) info.SetLineOffset(lineKind, n, v[next++]);
    };
    if (info.StartLines >= 2) take(0);
    if (info.StartLines >= 3) take(1);
    if (info.MiddleLine != kNoMiddleLine) take(4);
    if (info.EndLines >= 3) take(3);
    if (info.EndLines >= 2) take(2);
  } else if (kind == 1) {
    // Here a skew changes the length of a stub along its own direction: v[0] at the start and v[1]
    // at the end. v[2] plays no part.
    if (Horizontal(info.StartAngle)) {
      info.Offsets[0].X = v[0];
    } else {
      info.Offsets[0].Y = v[0];
    }
    if (Horizontal(info.EndAngle)) {
      info.Offsets[2].X = v[1];
    } else {
      info.Offsets[2].Y = v[1];
    }
  }
}

void OdtConnectorRoute::ApplyOffset(const EdgeInfo& info, Track& track, int kind, bool apply) {
  if (!apply) return;
  const auto n = static_cast<std::int64_t>(track.Points.size());
  const std::int64_t i = info.PolyIndex(kind, n);
  // A line the track does not have moves nothing.
  if (i < 0 || i + 1 >= n) return;
  const LP o = info.OffsetPoint(kind);
  const auto at = static_cast<std::size_t>(i);
  // Both ends of the line move by the same amount across its direction, so the line keeps its
  // angle and its neighbours merely grow or shrink.
  if (info.IsHorizontalLine(kind, n)) {
    track.AdjustY(at, o.Y);
    track.AdjustY(at + 1, o.Y);
  } else {
    track.AdjustX(at, o.X);
    track.AdjustX(at + 1, o.X);
  }
}

std::vector<WordShapeSubpath> OdtConnectorRoute::Route(std::optional<std::string_view> kindText, WordPoint start,
                                                       WordPoint end, const std::vector<double>& skews,
                                                       const OdtConnectorEnd* startEnd,
                                                       const OdtConnectorEnd* endEnd) {
  const std::string_view k = kindText.value_or("standard");
  // A missing or unknown kind is treated as standard.
  const int kind = k == "curve" ? 3 : k == "line" ? 2 : k == "lines" ? 1 : 0;
  Connection c1 = MakeConnection(startEnd), c2 = MakeConnection(endEnd);
  std::array<std::int64_t, 3> skew{};
  // Skew values that are not given stay 0, and those after the third are ignored.
  for (std::size_t i = 0; i < skews.size() && i < 3; ++i) skew[i] = Hmm(skews[i]);
  Track track;
  track.Points = {{Hmm(start.X), Hmm(start.Y)}, {Hmm(end.X), Hmm(end.Y)}};
  track.Flags = {0, 0};
  EdgeInfo info;
  const Track first = CalcEdgeTrack(kind, track, c1, c2, info);
  SetAttrToEdgeInfo(kind, skew, info, first);
  // Starts from the first track, whose end points still supply the positions of free ends. As the
  // rating ignores offsets, this run settles on the same glue points and angles as the first and
  // differs only in the lines it moves.
  const Track final = CalcEdgeTrack(kind, first, c1, c2, info);

  WordShapeSubpath subpath;
  const auto& p = final.Points;
  subpath.StartX = ToPoints(p[0].X);
  subpath.StartY = ToPoints(p[0].Y);
  for (std::size_t i = 1; i < p.size();) {
    // A control point takes the next control point and the end point with it, three entries in
    // all. The flags 0, 2, 2, 3, 2, 2, 0 therefore give two curves, ending at points 3 and 6. The
    // bound keeps the step within the track.
    if (final.Flags[i] == 2 && i + 2 < p.size()) {
      subpath.Segments.push_back(WordShapeSegment::Curve(ToPoints(p[i].X), ToPoints(p[i].Y), ToPoints(p[i + 1].X),
                                                         ToPoints(p[i + 1].Y), ToPoints(p[i + 2].X),
                                                         ToPoints(p[i + 2].Y)));
      i += 3;
    } else {
      subpath.Segments.push_back(WordShapeSegment::Line(ToPoints(p[i].X), ToPoints(p[i].Y)));
      i += 1;
    }
  }
  return {std::move(subpath)};
}

WordPoint OdtConnectorRoute::EndOf(const std::vector<WordShapeSubpath>& subpaths, bool start) {
  if (subpaths.empty()) throw base::IndexOutOfRangeError("Connector route: the path has no subpaths.");
  if (start) return {subpaths.front().StartX, subpaths.front().StartY};
  const WordShapeSubpath& last = subpaths.back();
  // A subpath without segments ends where it starts.
  if (last.Segments.empty()) return {last.StartX, last.StartY};
  return {last.Segments.back().X, last.Segments.back().Y};
}

}  // namespace orv::viewer
