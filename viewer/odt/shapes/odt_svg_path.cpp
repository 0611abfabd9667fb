/*
 * Turns SVG path text into subpaths of lines and cubic curves, and reads point lists and view
 * boxes with the same scanner. Parse hands the text to a Parser, whose Run loop takes a command
 * letter and lets Command consume the number groups after it. Both share one byte position, the
 * current point and the open subpath, so a group that cannot be read must put the position back.
 * Commands work in absolute coordinates once the relative origin has been added. Reading ends at
 * the first unreadable item or overflow, and the segments gathered so far are returned.
 */
#include "viewer/odt/shapes/odt_svg_path.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <numbers>
#include <initializer_list>
#include <string>

namespace orv::viewer {

namespace {

// The largest angle one straight piece of an arc should span; a half turn gives 32 pieces and a
// full turn 64.
constexpr double kArcStep = std::numbers::pi / 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Parser {
  std::string_view text;
  std::size_t i = 0;
  std::vector<WordShapeSubpath> finished;
  // The subpath being built; empty before the first command and again after Z.
  std::optional<WordShapeSubpath> current;
  double cx = 0, cy = 0;
  // Absolute control point of the latest curve. It has a meaning for S and T just when previous
  // names a curve of the matching kind, so test previous before using it.
  double lastControlX = 0, lastControlY = 0;
  char previous = ' ';
  // Set when a coordinate overflows; the path ends with what was built before it.
  bool overflow = false;

  // Reads a whole group or nothing: on failure the position returns to the start of the group,
  // though out may already be partly overwritten. In "L 1 2 3" the lone 3 is left in place, and
  // Run stops there because it is not a letter.
  bool Numbers(double* out, int count) {
    std::size_t start = i;
    for (int k = 0; k < count; ++k) {
      auto n = OdtSvgPath::Number(text, i);
      if (!n) {
        i = start;
        return false;
      }
      out[k] = *n;
    }
    return true;
  }

  // Opens a subpath at the current point when none is open. This is what lets drawing go on after
  // Z without a new M, and it starts at (0, 0) if the data begins with a drawing command.
  void Ensure() {
    if (!current) current = WordShapeSubpath{{}, cx, cy, false};
  }
  static bool Finite(std::initializer_list<double> values) {
    for (double v : values)
      if (!std::isfinite(v)) return false;
    return true;
  }
  void Line(double x, double y) {
    if (!Finite({x, y})) {
      overflow = true;
      return;
    }
    Ensure();
    current->Segments.push_back(WordShapeSegment::Line(x, y));
  }
  void Curve(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    if (!Finite({c1x, c1y, c2x, c2y, x, y})) {
      overflow = true;
      return;
    }
    Ensure();
    current->Segments.push_back(WordShapeSegment::Curve(c1x, c1y, c2x, c2y, x, y));
  }
  void Flush() {
    if (current) finished.push_back(std::move(*current));
    // A moved-from optional still holds a value, so it is reset to make Ensure open a new subpath.
    current.reset();
  }

  // One command letter with its repeated parameter groups; false ends the path.
  bool Command(char letter) {
    bool relative = letter >= 'a' && letter <= 'z';
    char command = relative ? static_cast<char>(letter - 'a' + 'A') : letter;
    double ox = relative ? cx : 0, oy = relative ? cy : 0;
    double v[7];
    // Must run after each group, since a relative group counts from the end point of the one
    // before it, not from where the command began.
    auto origin = [&] {
      ox = relative ? cx : 0;
      oy = relative ? cy : 0;
    };
    switch (command) {
      case 'M': {
        bool first = true;
        while (!overflow && Numbers(v, 2)) {
          double x = v[0] + ox, y = v[1] + oy;
          if (!Finite({x, y})) {
            overflow = true;
            return false;
          }
          // The first pair starts a new subpath and further pairs are lines. "m 10 10 20 20"
          // starts at (10, 10) and draws to (30, 30).
          if (first) {
            Flush();
            current = WordShapeSubpath{{}, x, y, false};
            first = false;
          } else {
            Line(x, y);
          }
          cx = x;
          cy = y;
          origin();
        }
        break;
      }
      case 'L':
        while (!overflow && Numbers(v, 2)) {
          Line(v[0] + ox, v[1] + oy);
          cx = v[0] + ox;
          cy = v[1] + oy;
          origin();
        }
        break;
      case 'H':
        while (!overflow && Numbers(v, 1)) {
          Line(v[0] + ox, cy);
          cx = v[0] + ox;
          origin();
        }
        break;
      case 'V':
        while (!overflow && Numbers(v, 1)) {
          Line(cx, v[0] + oy);
          cy = v[0] + oy;
          origin();
        }
        break;
      case 'C':
        while (!overflow && Numbers(v, 6)) {
          Curve(v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy, v[4] + ox, v[5] + oy);
          lastControlX = v[2] + ox;
          lastControlY = v[3] + oy;
          cx = v[4] + ox;
          cy = v[5] + oy;
          origin();
        }
        break;
      case 'S':
        while (!overflow && Numbers(v, 4)) {
          // The first control mirrors the previous second control about the current point: control
          // (2, 2) and point (3, 3) give 2 * 3 - 2 = 4, so (4, 4). After any other command it is
          // the current point itself.
          bool smooth = previous == 'C' || previous == 'S' || previous == 'c' || previous == 's';
          double c1x = smooth ? 2 * cx - lastControlX : cx, c1y = smooth ? 2 * cy - lastControlY : cy;
          Curve(c1x, c1y, v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy);
          lastControlX = v[0] + ox;
          lastControlY = v[1] + oy;
          cx = v[2] + ox;
          cy = v[3] + oy;
          // Set inside the loop so that a repeated group mirrors the control of the group before
          // it.
          previous = 'S';
          origin();
        }
        return true;
      case 'Q':
      case 'T':
        while (!overflow && Numbers(v, command == 'Q' ? 4 : 2)) {
          double qx, qy, x, y;
          if (command == 'Q') {
            qx = v[0] + ox, qy = v[1] + oy, x = v[2] + ox, y = v[3] + oy;
          } else {
            bool smooth = previous == 'Q' || previous == 'T' || previous == 'q' || previous == 't';
            qx = smooth ? 2 * cx - lastControlX : cx;
            qy = smooth ? 2 * cy - lastControlY : cy;
            x = v[0] + ox, y = v[1] + oy;
            previous = 'T';
          }
          // A quadratic curve equals the cubic whose controls lie two thirds of the way from each
          // end to the quadratic control. From (0, 0) by (10, 10) to (20, 0) they are (6.67, 6.67)
          // and (13.33, 6.67).
          Curve(cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y),
                x, y);
          // Keeps the quadratic control, not the cubic ones, because a following T mirrors that
          // point.
          lastControlX = qx;
          lastControlY = qy;
          cx = x;
          cy = y;
          origin();
        }
        if (command == 'T') return true;
        break;
      case 'A':
        while (!overflow) {
          std::size_t start = i;
          auto rx = OdtSvgPath::Number(text, i);
          // Each value is read only if the one before it was, so y alone tells whether the whole
          // group is present.
          auto ry = rx ? OdtSvgPath::Number(text, i) : std::nullopt;
          auto rotation = ry ? OdtSvgPath::Number(text, i) : std::nullopt;
          auto large = rotation ? OdtSvgPath::Flag(text, i) : std::nullopt;
          auto sweep = large ? OdtSvgPath::Flag(text, i) : std::nullopt;
          auto x = sweep ? OdtSvgPath::Number(text, i) : std::nullopt;
          auto y = x ? OdtSvgPath::Number(text, i) : std::nullopt;
          if (!y) {
            i = start;
            break;
          }
          double ex = *x + ox, ey = *y + oy;
          // An arc that ends where it starts draws nothing. The check also keeps Arc from dividing
          // by zero, as does the zero radius case below, which becomes a line.
          if (std::abs(ex - cx) >= 1e-12 || std::abs(ey - cy) >= 1e-12) {
            if (*rx == 0 || *ry == 0) {
              Line(ex, ey);
            } else {
              for (WordPoint p : OdtSvgPath::Arc(cx, cy, *rx, *ry, *rotation, *large, *sweep, ex, ey)) Line(p.X, p.Y);
            }
            cx = ex;
            cy = ey;
          }
          origin();
        }
        break;
      case 'Z':
        if (current) {
          current->Closed = true;
          // Closing moves the current point back to the start, so in "M0,0L10,0L10,10Z L 0 10" the
          // last line starts from (0, 0).
          cx = current->StartX;
          cy = current->StartY;
          Flush();
        }
        break;
      default:
        return false;
    }
    // Stored with its case, hence the tests above for both "c" and "C".
    previous = letter;
    return true;
  }

  std::optional<std::vector<WordShapeSubpath>> Run() {
    for (;;) {
      OdtSvgPath::SkipSpaces(text, i);
      if (i >= text.size()) break;
      char c = text[i];
      if (!IsLetter(c)) {
        // Nothing has been started yet, so the data is rejected; later on, the same stray
        // character just ends the path.
        if (finished.empty() && !current) return std::nullopt;
        break;
      }
      ++i;
      OdtSvgPath::SkipSpaces(text, i);
      if (!Command(c) || overflow) break;
    }
    Flush();
    std::vector<WordShapeSubpath> result;
    // A subpath without segments is dropped: "M 5 5" gives an empty list, not a missing value.
    for (auto& s : finished)
      if (!s.Segments.empty()) result.push_back(std::move(s));
    return result;
  }
};

}  // namespace

void OdtSvgPath::SkipSpaces(std::string_view text, std::size_t& position) {
  while (position < text.size()) {
    if (text[position] == ',') {
      ++position;
      continue;
    }
    // The character is decoded into a separate index, so the position stays put when it is not
    // white space. Malformed UTF-8 yields a negative c and ends the skipping.
    auto next = static_cast<std::int32_t>(position);
    UChar32 c;
    U8_NEXT(text.data(), next, static_cast<std::int32_t>(text.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) return;
    position = static_cast<std::size_t>(next);
  }
}

std::optional<double> OdtSvgPath::Number(std::string_view text, std::size_t& position) {
  SkipSpaces(text, position);
  std::size_t start = position, p = position;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    std::size_t exponentDigits = 0;
    while (q < text.size() && IsDigit(text[q])) ++q, ++exponentDigits;
    // The exponent counts only when it has digits. In "1e 0" the number is 1 and the scan stops
    // before the "e".
    if (exponentDigits > 0) p = q;
  }
  // from_chars takes no leading '+'.
  std::size_t from = start < p && text[start] == '+' ? start + 1 : start;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + from, text.data() + p, value);
  // An out-of-range value is unreadable rather than infinite, so no "inf" reaches the SVG.
  if (ec != std::errc{} || end != text.data() + p || !std::isfinite(value)) return std::nullopt;
  position = p;
  SkipSpaces(text, position);
  return value;
}

// Takes a single character, so flags may be written without a separator: "11" is two flags.
std::optional<bool> OdtSvgPath::Flag(std::string_view text, std::size_t& position) {
  SkipSpaces(text, position);
  if (position >= text.size() || (text[position] != '0' && text[position] != '1')) return std::nullopt;
  bool value = text[position] == '1';
  ++position;
  SkipSpaces(text, position);
  return value;
}

// Converts end points to a centre and two angles, then samples the ellipse. The radii must not be
// zero and the ends must differ; Parser checks both before calling.
std::vector<WordPoint> OdtSvgPath::Arc(double x1, double y1, double rx, double ry, double rotationDegrees,
                                       bool largeArc, bool sweep, double x2, double y2) {
  rx = std::abs(rx);
  ry = std::abs(ry);
  double phi = rotationDegrees * std::numbers::pi / 180;
  double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  // Half the chord, rotated into the axes of the ellipse, with the chord's midpoint as origin.
  double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  double x1p = cosPhi * dx + sinPhi * dy, y1p = -sinPhi * dx + cosPhi * dy;
  double rx2 = rx * rx, ry2 = ry * ry;
  double denominator = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double r = denominator == 0 ? 0 : (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / denominator;
  double cxp = 0, cyp = 0;
  // Negative means the radii cannot span the chord, so both grow in proportion until they just do,
  // with the centre at the midpoint. Radius 5 over a chord of 20 gives (625 - 2500) / 2500 = -0.75
  // and becomes 10.
  if (r < 0) {
    double ratio = rx / ry;
    ry = std::sqrt(x1p * x1p / (ratio * ratio) + y1p * y1p);
    rx = ratio * ry;
  } else {
    // Two ellipses fit the ends; the flags pick the centre through the sign.
    double k = std::sqrt(r) * (largeArc == sweep ? -1 : 1);
    cxp = k * rx * y1p / ry;
    cyp = -k * ry * x1p / rx;
  }
  double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  double theta1 = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // atan2 gives the shorter way round. A full turn is added or taken off when that runs against
  // the sweep: -90 degrees with sweep set becomes 270.
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  double centreX = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2;
  double centreY = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2;
  double pieces = std::ceil(std::abs(delta) / kArcStep);
  // Limited to 4 to 64 pieces. The finite check and the cap come before the cast, as an int cannot
  // hold every double.
  int n = std::isfinite(pieces) ? std::max(static_cast<int>(std::min(pieces, 64.0)), 4) : 4;
  std::vector<WordPoint> points;
  points.reserve(static_cast<std::size_t>(n));
  for (int k = 1; k < n; ++k) {
    double t = theta1 + k * delta / n;
    double ex = rx * std::cos(t), ey = ry * std::sin(t);
    points.push_back({cosPhi * ex - sinPhi * ey + centreX, sinPhi * ex + cosPhi * ey + centreY});
  }
  // The given end is used instead of a computed one, so rounding leaves no gap before the next
  // segment.
  points.push_back({x2, y2});
  return points;
}

std::optional<std::vector<WordPoint>> OdtSvgPath::Points(std::string_view text) {
  std::size_t i = 0;
  SkipSpaces(text, i);
  std::vector<WordPoint> points;
  for (;;) {
    auto x = Number(text, i);
    if (!x) break;
    auto y = Number(text, i);
    if (!y) break;
    points.push_back({*x, *y});
  }
  if (points.empty()) return std::nullopt;
  return points;
}

std::optional<WordRect> OdtSvgPath::ViewBox(std::string_view text) {
  std::size_t i = 0;
  double v[4];
  for (double& value : v) {
    auto n = Number(text, i);
    if (!n) return std::nullopt;
    value = *n;
  }
  return WordRect{v[0], v[1], v[2], v[3]};
}

std::optional<std::vector<WordShapeSubpath>> OdtSvgPath::Parse(std::string_view text) {
  std::size_t i = 0;
  SkipSpaces(text, i);
  // Blank text has to be caught here, because Run would return an empty list for it.
  if (i >= text.size()) return std::nullopt;
  Parser parser;
  parser.text = text;
  return parser.Run();
}

}  // namespace orv::viewer
