/*
 * Turns gradient and hatch fills into SVG markup. Gradient reads an element into a model of sorted
 * stops, geometry and step count; Breakpoints expands the stops into bands or leaves them for
 * smooth interpolation; GradientContent draws the result over a box. GradientPaint and HatchPaint
 * hand their content to Pattern, which wraps it, with an optional transparency mask, in a single
 * large tile and returns the definitions with a url reference to it. Definitions accumulate in a
 * string, and each id is a hash of the markup it names, so equal input gives equal ids and the
 * reference resolves only if the definitions are written out too.
 */
#include "viewer/odt/shapes/odt_fill_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {

namespace {

using WordShapeText::Number6;

constexpr double kPi = std::numbers::pi;

// A stop whose colour is already CSS text, so StopsHtml can detect repeats by comparing strings
// after rounding to 8 bits.
struct ColorStop {
  std::string Color;
  double Offset;
};

OdtColor Channels(const OdtFillPaint::Stop& s) { return {s.R, s.G, s.B}; }

// Offsets clamped and never decreasing; a stop equal to the one written before it is left out.
std::string StopsHtml(const std::vector<ColorStop>& stops) {
  std::string out;
  double highest = 0;
  bool written = false;
  double lastOffset = 0;
  std::string lastColor;
  for (const ColorStop& stop : stops) {
    double offset = std::clamp(stop.Offset, 0.0, 1.0);
    // Offsets 0, 0.5, 0.3 come out as 0, 0.5, 0.5. Two stops at one offset with different colours
    // are both kept, since that pair is what makes a hard edge between bands.
    if (!(offset >= highest)) offset = highest;  // NaN too
    highest = offset;
    if (written && offset == lastOffset && stop.Color == lastColor) continue;
    out += "<stop offset=\"" + Number6(offset) + "\" stop-color=\"" + stop.Color + "\"/>";
    written = true;
    lastOffset = offset;
    lastColor = stop.Color;
  }
  return out;
}

// Registers a gradient under the hash of its markup; the id goes before the first space.
std::string Define(std::string& defs, std::string markup) {
  // The hash is taken before the id is inserted, as the id cannot be part of its own input.
  // Identical markup therefore gets the same id each time, though it is appended to defs again.
  std::string id = "odt-gradient-" + WordShapeText::StableHash(markup);
  const std::size_t space = markup.find(' ');
  markup.insert(space == std::string::npos ? markup.size() : space, " id=\"" + id + "\"");
  defs += markup;
  return id;
}

std::string RectMarkup(double x, double y, double w, double h, std::string_view fill) {
  return "<rect x=\"" + Number6(x) + "\" y=\"" + Number6(y) + "\" width=\"" + Number6(w) + "\" height=\"" +
         Number6(h) + "\" fill=\"" + std::string(fill) + "\"/>";
}

// The mask element of a transparency gradient over the box, with its content's definitions before it.
std::pair<std::string, std::string> MaskMarkup(const OdtFillPaint::GradientModel& t, const WordRect& box,
                                               bool smooth) {
  std::string defs;
  // Mask colours are grey opacity levels, not visible colours, so no colour function may alter
  // them.
  const OdtFillPaint::ColorFunction identity = [](const OdtColor& c) { return c; };
  const std::string content = OdtFillPaint::GradientContent(t, box, identity, defs, smooth);
  const double r = OdtFillPaint::Reach(box.WidthPt, box.HeightPt);
  std::string element = "<mask maskUnits=\"userSpaceOnUse\" x=\"" + Number6(box.LeftPt - r) + "\" y=\"" +
                        Number6(box.TopPt - r) + "\" width=\"" + Number6(box.WidthPt + 2 * r) + "\" height=\"" +
                        Number6(box.HeightPt + 2 * r) + "\">" + content + "</mask>";
  std::string id = "odt-fill-mask-" + WordShapeText::StableHash(defs + element);
  element.insert(5, " id=\"" + id + "\"");
  defs += element;
  return {std::move(defs), std::move(id)};
}

}  // namespace

std::string OdtFillPaint::Stop::ToString() const {
  return "Stop { Offset = " + Number6(Offset) + ", R = " + Number6(R) + ", G = " + Number6(G) + ", B = " +
         Number6(B) + " }";
}

// Returns a fraction: both "50%" and "50" give 0.5, because the sign is optional. Missing or
// unreadable text gives none, which leaves the default to the caller.
std::optional<double> OdtFillPaint::Percent(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = OdtShapeNumber::Trim(*text);
  if (!t.empty() && t.back() == '%') t.remove_suffix(1);
  auto value = OdtShapeNumber::Double(t);
  if (!value) return std::nullopt;
  return *value / 100;
}

// Gives whole tenths of a degree from 0 up to but not including 3600; missing or unreadable text
// and unknown units give 0. "-90deg" becomes -900 and wraps to 2700, "100grad" becomes 900. A bare
// "450" is 450 when unitless means tenths, otherwise 4500, which wraps to 900.
double OdtFillPaint::TenthDegrees(std::optional<std::string_view> text, bool unitlessMeansTenths) {
  if (!text) return 0;
  std::string_view t = OdtShapeNumber::Trim(*text);
  if (t.empty()) return 0;
  std::size_t n = 0;
  while (n < t.size()) {
    char c = t[n];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      ++n;
    } else if (c == 'e' || c == 'E') {
      // An "e" belongs to the number only when a digit or sign follows; otherwise the number ends
      // here and the "e" starts the unit.
      char next = n + 1 < t.size() ? t[n + 1] : '\0';
      if (!((next >= '0' && next <= '9') || next == '+' || next == '-')) break;
      ++n;
    } else {
      break;
    }
  }
  auto number = OdtShapeNumber::Double(t.substr(0, n));
  if (!number) return 0;
  std::string_view unit = t.substr(n);
  double tenths;
  if (unit == "deg") {
    tenths = *number * 10;
  } else if (unit == "grad") {
    tenths = *number * 9;
  } else if (unit == "rad") {
    tenths = *number * 1800 / std::numbers::pi;
  } else if (unit.empty()) {
    tenths = unitlessMeansTenths ? *number : *number * 10;
  } else {
    return 0;
  }
  double rounded = std::nearbyint(tenths);
  // An infinite or NaN angle stops here, before fmod, which has no finite result for it.
  if (!std::isfinite(rounded)) return 0;
  double a = std::fmod(rounded, 3600);
  if (a < 0) a += 3600;
  return a == 3600 ? 0 : a;
}


// Builds the model, or none for a null element. A transparency gradient returns early with two
// grey stops; colour gradients go on to read stop children, fall back to the start and end
// colours, and have the intensities applied last.
std::optional<OdtFillPaint::GradientModel> OdtFillPaint::Gradient(const WordXmlElement* element, bool transparency,
                                                                 bool angleIsTenths, std::int32_t steps) {
  using odt_shape_ns::kDraw;
  if (!element) return std::nullopt;
  GradientModel m;
  m.Style = std::string(element->AttributeValue(kDraw, "style").value_or("linear"));
  m.Steps = std::max(steps, 0);
  m.CenterX = Percent(element->AttributeValue(kDraw, "cx")).value_or(0);
  m.CenterY = Percent(element->AttributeValue(kDraw, "cy")).value_or(0);
  m.Border = std::clamp(Percent(element->AttributeValue(kDraw, "border")).value_or(0), 0.0, 1.0);
  // TenthDegrees yields tenths, so 900 is divided to 90 degrees and stored as pi/2 radians.
  m.Angle = TenthDegrees(element->AttributeValue(kDraw, "angle"), angleIsTenths) / 10 * kPi / 180;
  if (transparency) {
    auto level = [&](std::string_view name) {
      const double p = Percent(element->AttributeValue(kDraw, name)).value_or(0);
      // The level passes through a whole 0 to 255 transparency, cutting off the fraction: "50%"
      // gives 127.5, cut to 127, and so an opacity of 1 - 127/255, about 0.502. A missing
      // attribute counts as 0%, which is black in the mask and hides the fill.
      const double t = std::trunc((100 - 100 * p) * 255 / 100);
      return 1 - t / 255;
    };
    const double start = level("start"), end = level("end");
    m.Stops = {{0, start, start, start}, {1, end, end, end}};
    return m;
  }
  for (const WordXmlElement& child : element->Elements()) {
    // Child elements and their attributes are matched by local name alone, whatever their
    // namespace prefix. A stop that is not of type "rgb" or has no readable offset is skipped,
    // while an unreadable colour keeps the stop with the default colour.
    if (child.LocalName() != "gradient-stop") continue;
    std::optional<std::string_view> type, offset, value;
    for (const auto& a : child.Attributes()) {
      if (a.localName == "color-type") type = a.value;
      if (a.localName == "offset") offset = a.value;
      if (a.localName == "color-value") value = a.value;
    }
    if (type != std::optional<std::string_view>("rgb") || !offset) continue;
    const auto at = OdtShapeNumber::Double(*offset);
    if (!at) continue;
    const OdtColor c = OdtShapeStyle::ParseColor(value).value_or(OdtColor{});
    m.Stops.push_back({std::clamp(*at, 0.0, 1.0), c.R, c.G, c.B});
  }
  // The sort has to be stable: two stops at the same offset form a hard edge, and swapping them
  // would swap the colours on its two sides.
  std::stable_sort(m.Stops.begin(), m.Stops.end(), [](const Stop& a, const Stop& b) { return a.Offset < b.Offset; });
  if (m.Stops.empty()) {
    const OdtColor a = OdtShapeStyle::ParseColor(element->AttributeValue(kDraw, "start-color")).value_or(OdtColor{});
    const OdtColor b = OdtShapeStyle::ParseColor(element->AttributeValue(kDraw, "end-color")).value_or(OdtColor{});
    m.Stops = {{0, a.R, a.G, a.B}, {1, b.R, b.G, b.B}};
  }
  const double s = std::clamp(Percent(element->AttributeValue(kDraw, "start-intensity")).value_or(1), 0.0, 1.0);
  const double e = std::clamp(Percent(element->AttributeValue(kDraw, "end-intensity")).value_or(1), 0.0, 1.0);
  if (s != 1 || e != 1) {
    for (Stop& stop : m.Stops) {
      // The intensity is interpolated along the gradient: with a start of 100% and an end of 50%,
      // a stop at 0.5 has its channels multiplied by 0.75.
      const double k = (1 - stop.Offset) * s + stop.Offset * e;
      stop.R *= k;
      stop.G *= k;
      stop.B *= k;
    }
  }
  return m;
}

// True if SVG's own interpolation between two stops can stand for the gradient: no step count set,
// one of three styles, and exactly two stops at 0 and 1. Anything else is drawn in bands.
bool OdtFillPaint::IsDrawnSmooth(const GradientModel& m) {
  return m.Steps == 0 && (m.Style == "linear" || m.Style == "axial" || m.Style == "radial") && m.Stops.size() == 2 &&
         m.Stops[0].Offset == 0 && m.Stops[1].Offset == 1;
}

// Compares geometry, step count and stop offsets but not colours, so a colour gradient can match a
// transparency gradient. The centre is ignored for linear and axial, which do not use it, and the
// angle for radial, where turning a circle changes nothing.
bool OdtFillPaint::HasSameDefinition(const GradientModel& a, const GradientModel& b) {
  if (a.Style != b.Style || a.Border != b.Border || a.Steps != b.Steps) return false;
  const bool centred = a.Style != "linear" && a.Style != "axial";
  if (centred && (a.CenterX != b.CenterX || a.CenterY != b.CenterY)) return false;
  if (a.Style != "radial" && a.Angle != b.Angle) return false;
  if (a.Stops.size() != b.Stops.size()) return false;
  for (std::size_t i = 0; i < a.Stops.size(); ++i)
    if (a.Stops[i].Offset != b.Stops[i].Offset) return false;
  return true;
}

std::int32_t OdtFillPaint::StepCount(std::int32_t requested, const Stop& a, const Stop& b) {
  const double difference = std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
  // One band for each two 8-bit levels of the channel that changes most: black to white gives 128
  // bands, a difference of 0.1 gives trunc(13.25) = 13. A requested count can lower this but not
  // raise it, and the result is at least 1.
  const double f = std::trunc(difference * 127.5 + 0.5);
  // Channels outside 0..1 cannot make more bands than a full swing.
  const std::int32_t bands = std::isfinite(f) ? static_cast<std::int32_t>(std::clamp(f, 0.0, 128.0)) : 1;
  const std::int32_t n = requested == 0 ? bands : std::min(bands, requested);
  return n < 2 ? 1 : n;
}

// Lists offset and colour pairs from 0 to 1. A band is two points of equal colour, and
// neighbouring bands share an offset, which makes the edge between them sharp. An empty color
// function leaves colours alone; otherwise it is applied after interpolation, to each band's own
// colour. No stops give an empty list, which GradientContent replaces.
std::vector<OdtFillPaint::Breakpoint> OdtFillPaint::Breakpoints(const GradientModel& m, const ColorFunction& color,
                                                               bool smooth) {
  std::vector<Breakpoint> out;
  auto add = [&](double offset, const OdtColor& c) {
    const Breakpoint p{offset, color ? color(c) : c};
    if (!out.empty() && out.back() == p) return;
    out.push_back(p);
  };
  if (m.Stops.empty()) return out;
  if (m.Stops.size() == 1) {
    add(0, Channels(m.Stops[0]));
    add(1, Channels(m.Stops[0]));
    return out;
  }
  // Extends the first colour back to 0 when the first stop starts later; the add of the last stop
  // at 1 does the same at the other end. Where the stops already reach the ends, add drops the
  // repeated point.
  add(0, Channels(m.Stops.front()));
  for (std::size_t i = 0; i + 1 < m.Stops.size(); ++i) {
    const Stop& a = m.Stops[i];
    const Stop& b = m.Stops[i + 1];
    if (!(a.Offset < b.Offset)) continue;  // a hard edge
    if (smooth) {
      add(a.Offset, Channels(a));
      add(b.Offset, Channels(b));
      continue;
    }
    const std::int32_t n = StepCount(m.Steps, a, b);
    const double span = b.Offset - a.Offset;
    for (std::int32_t j = 0; j < n; ++j) {
      // Dividing by n - 1 makes the first band exactly a's colour and the last exactly b's. Black
      // to white in 3 steps gives 0, 0.5 and 1 over equal thirds. A single band takes a's colour,
      // avoiding a division by zero.
      const double t = n == 1 ? 0 : static_cast<double>(j) / (n - 1);
      const OdtColor c{a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
      add(a.Offset + j * span / n, c);
      add(a.Offset + (j + 1) * span / n, c);
    }
  }
  add(1, Channels(m.Stops.back()));
  return out;
}

std::int32_t OdtFillPaint::Byte(double value) {
  // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it is
  // caught first.
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(value, 0.0, 1.0) * 255));
}

// Writes "#" and six lower-case digits: {1, 0.5, 0} gives "#ff8000", as 127.5 rounds to the even
// 128.
std::string OdtFillPaint::Css(const OdtColor& c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (double channel : {c.R, c.G, c.B}) {
    const std::int32_t b = Byte(channel);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The margin drawn around a box on each side: 500 for a box of 100 by 50, and never below 104 for
// an empty one. GradientContent, MaskMarkup and Pattern share it, so that background, mask and
// tile cover the same area.
double OdtFillPaint::Reach(double width, double height) { return std::max({width, height, 1.0}) * 4 + 100; }

// Returns the drawing in the box's own coordinates and appends the gradients it refers to to defs.
// The first colour is laid over the box and its margin, and the style's shape is painted on top.
std::string OdtFillPaint::GradientContent(const GradientModel& m, const WordRect& box, const ColorFunction& color,
                                          std::string& defs, bool smooth) {
  std::vector<Breakpoint> points = Breakpoints(m, color, smooth);
  if (points.empty()) points = {{0, {}}, {1, {}}};
  const double x = box.LeftPt, y = box.TopPt, w = box.WidthPt, h = box.HeightPt;
  const double r = Reach(w, h);
  const std::string first = Css(points.front().Color);
  const double b = m.Border;
  // SVG's rotate turns clockwise for positive angles because y points down; negating makes the
  // model's angle counter-clockwise.
  const double theta = -m.Angle;
  const double degrees = theta * 180 / kPi;
  std::string out = RectMarkup(x - r, y - r, w + 2 * r, h + 2 * r, first);

  if (m.Style == "radial" || m.Style == "ellipsoid") {
    const bool radial = m.Style == "radial";
    const double rx0 = radial ? std::sqrt(w * w + h * h) : w * std::numbers::sqrt2;
    const double ry0 = radial ? rx0 : h * std::numbers::sqrt2;
    const bool smoothRadial = smooth && radial;
    // The border takes effect in one of two ways. Bands shrink the whole radius: a box of 30 by 40
    // has a half diagonal of 25, and a border of 0.2 leaves 20. A smooth radial keeps the full
    // radius and instead fills the inner part, up to the border fraction, with the last colour.
    const double k = smoothRadial ? 1 : 1 - b;
    const double rx = k * 0.5 * rx0, ry = k * 0.5 * ry0;
    const double cx = x + m.CenterX * w, cy = y + m.CenterY * h;
    std::vector<ColorStop> stops;
    if (smoothRadial) {
      const std::string last = Css(points.back().Color);
      stops = {{last, 0}, {last, b}, {first, 1}};
    } else {
      // The model runs from the outside in, but SVG radial offsets run from the centre out, so the
      // points are reversed and each offset becomes 1 - offset.
      for (auto it = points.rbegin(); it != points.rend(); ++it) stops.push_back({Css(it->Color), 1 - it->Offset});
    }
    std::string transform;
    if (!radial) {
      const double ratio = ry0 == 0 ? 1 : rx0 / ry0;
      if (ratio > 1) {
        transform = " gradientTransform=\"scale(" + Number6(ratio) + " 1)\"";
      } else if (ratio > 0) {
        transform = " gradientTransform=\"scale(1 " + Number6(1 / ratio) + ")\"";
      }
    }
    const std::string id = Define(defs, "<radialGradient gradientUnits=\"userSpaceOnUse\" cx=\"0\" cy=\"0\" r=\"1\"" +
                                            transform + ">" + StopsHtml(stops) + "</radialGradient>");
    out += "<g transform=\"translate(" + Number6(cx) + " " + Number6(cy) + ") rotate(" +
           Number6(radial ? 0 : degrees) + ") scale(" + Number6(std::max(1e-9, rx)) + " " +
           Number6(std::max(1e-9, ry)) + ")\"><rect x=\"-1\" y=\"-1\" width=\"2\" height=\"2\" fill=\"url(#" + id +
           ")\"/></g>";
    return out;
  }

  if (m.Style == "square" || m.Style == "rectangular") {
    double sx = w, sy = h;
    if (m.Style == "square") sx = sy = std::max(w, h);
    if (theta != 0) {
      const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
      // The size of the upright box around the turned one: 100 by 50 turned by 90 degrees becomes
      // 50 by 100, so the rotated figure still covers the original.
      const double rsx = sx * c + sy * s, rsy = sy * c + sx * s;
      sx = rsx;
      sy = rsy;
    }
    // The shorter half side, mm, is how deep all four sides reach inwards. With equal depth, the
    // colours of neighbouring sides meet along the diagonals.
    const double hx = (1 - b) * 0.5 * sx, hy = (1 - b) * 0.5 * sy, mm = std::min(hx, hy);
    const double cx = x + m.CenterX * w, cy = y + m.CenterY * h;
    // With no depth left, as for a border of 1 or an empty box, the plain background is the whole
    // result.
    if (!(mm > 0)) return out;
    std::vector<ColorStop> stops;
    for (const Breakpoint& p : points) stops.push_back({Css(p.Color), p.Offset});
    const std::string stopsHtml = StopsHtml(stops);
    out += "<g transform=\"translate(" + Number6(cx) + " " + Number6(cy) + ") rotate(" + Number6(degrees) + ")\">";
    auto point = [](double px, double py) { return Number6(px) + " " + Number6(py); };
    struct Trapezoid {
      double P[8];
      double From[2];
      double To[2];
    };
    // Four sides, each with its outline and the gradient line from its outer edge inwards. For hx
    // 50, hy 25 and mm 25 the top runs (-50,-25), (50,-25), (25,0), (-25,0), so top and bottom
    // meet in a ridge; in a square they shrink to triangles.
    const Trapezoid sides[] = {
        {{-hx, -hy, hx, -hy, hx - mm, mm - hy, mm - hx, mm - hy}, {0, -hy}, {0, mm - hy}},
        {{-hx, hy, mm - hx, hy - mm, hx - mm, hy - mm, hx, hy}, {0, hy}, {0, hy - mm}},
        {{-hx, -hy, mm - hx, mm - hy, mm - hx, hy - mm, -hx, hy}, {-hx, 0}, {mm - hx, 0}},
        {{hx, -hy, hx, hy, hx - mm, hy - mm, hx - mm, mm - hy}, {hx, 0}, {hx - mm, 0}},
    };
    for (const Trapezoid& t : sides) {
      const std::string id =
          Define(defs, "<linearGradient gradientUnits=\"userSpaceOnUse\" x1=\"" + Number6(t.From[0]) + "\" y1=\"" +
                           Number6(t.From[1]) + "\" x2=\"" + Number6(t.To[0]) + "\" y2=\"" + Number6(t.To[1]) + "\">" +
                           stopsHtml + "</linearGradient>");
      out += "<path d=\"M" + point(t.P[0], t.P[1]) + "L" + point(t.P[2], t.P[3]) + "L" + point(t.P[4], t.P[5]) + "L" +
             point(t.P[6], t.P[7]) + "Z\" fill=\"url(#" + id + ")\"/>";
    }
    out += "</g>";
    return out;
  }

  // Linear, axial and any other style.
  double bw = w, bh = h;
  if (theta != 0) {
    const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
    bw = w * c + h * s;
    bh = h * c + w * s;
  }
  std::vector<ColorStop> stops;
  if (m.Style == "axial") {
    std::vector<ColorStop> half;
    // Half of an axial gradient, from the middle outwards, which is then mirrored. A border of 0.2
    // puts the first colour at 0.5 and the last at 0.9, with the mirrored half running from 0.1 to
    // 0.5.
    for (const Breakpoint& p : points) half.push_back({Css(p.Color), (1 - b) * 0.5 * p.Offset + 0.5});
    for (auto it = half.rbegin(); it != half.rend(); ++it) stops.push_back({it->Color, 1 - it->Offset});
    stops.insert(stops.end(), half.begin(), half.end());
  } else {
    // The border comes before the gradient: at 0.2, offset 0 moves to 0.2 and 0.5 to 0.6. SVG
    // extends the first stop's colour over the part before it.
    for (const Breakpoint& p : points) stops.push_back({Css(p.Color), (1 - b) * p.Offset + b});
  }
  const std::string id = Define(defs, "<linearGradient gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"" +
                                          Number6(bh) + "\">" + StopsHtml(stops) + "</linearGradient>");
  // Read from the right, the transforms centre the turned box on the origin, rotate it and move it
  // to the box's centre, so the gradient's 0 to bh spans it exactly. The rectangle overshoots on
  // all sides to leave no bare corners after the rotation.
  out += "<g transform=\"translate(" + Number6(x + 0.5 * w) + " " + Number6(y + 0.5 * h) + ") rotate(" +
         Number6(degrees) + ") translate(" + Number6(-0.5 * bw) + " " + Number6(-0.5 * bh) + ")\">" +
         RectMarkup(-r - bw, -r - bh, 2 * r + 3 * bw, 2 * r + 3 * bh, "url(#" + id + ")") + "</g>";
  return out;
}

WordShapeMask OdtFillPaint::Mask(const GradientModel& transparency, const WordRect& box) {
  auto [defs, id] = MaskMarkup(transparency, box, IsDrawnSmooth(transparency));
  return {std::move(defs), std::move(id)};
}

// Wraps content, drawn in the shape's coordinates, in one tile reaching past the box by the margin
// on each side, so repeats fall outside the shape. Mask definitions are added before the hash is
// taken, so a different mask gives a different pattern id.
OdtFillPaint::Paint OdtFillPaint::Pattern(std::string defs, const std::string& content,
                                          const GradientModel* transparency, const WordRect& box, bool smoothMask) {
  std::string inner = content;
  if (transparency) {
    auto [maskDefs, id] = MaskMarkup(*transparency, box, smoothMask);
    defs += maskDefs;
    inner = "<g mask=\"url(#" + id + ")\">" + inner + "</g>";
  }
  const double x = box.LeftPt, y = box.TopPt, r = Reach(box.WidthPt, box.HeightPt);
  // Tile content is measured from the tile's corner, so it is shifted back: with a left edge of 10
  // and a margin of 500 the tile starts at -490, and content at 10 moves to 500, landing at 10
  // again.
  std::string pattern = "<pattern patternUnits=\"userSpaceOnUse\" x=\"" + Number6(x - r) + "\" y=\"" + Number6(y - r) +
                        "\" width=\"" + Number6(box.WidthPt + 2 * r) + "\" height=\"" +
                        Number6(box.HeightPt + 2 * r) + "\"><g transform=\"translate(" + Number6(r - x) + " " +
                        Number6(r - y) + ")\">" + inner + "</g></pattern>";
  const std::string id = "odt-fill-" + WordShapeText::StableHash(defs + pattern);
  pattern.insert(8, " id=\"" + id + "\"");
  defs += pattern;
  return {std::move(defs), "url(#" + id + ")"};
}

OdtFillPaint::Paint OdtFillPaint::GradientPaint(const GradientModel& model, const GradientModel* transparency,
                                                const WordRect& box, const ColorFunction& color,
                                                bool fillOpacityBelowOne, bool solid) {
  // When the fill and its transparency share one definition, both are drawn in bands rather than
  // smoothly, unless solid is set. A fill opacity below one forces bands for the fill alone.
  const bool same = transparency && !solid && HasSameDefinition(model, *transparency);
  const bool smooth = IsDrawnSmooth(model) && !fillOpacityBelowOne && !same;
  std::string defs;
  const std::string content = GradientContent(model, box, color, defs, smooth);
  const bool smoothMask = transparency && IsDrawnSmooth(*transparency) && !same;
  return Pattern(std::move(defs), content, transparency, box, smoothMask);
}

// Draws an optional background over the box, then one set of parallel lines for each angle in
// families. Both colours go through colorFunction if there is one.
OdtFillPaint::Paint OdtFillPaint::HatchPaint(std::string_view style, const OdtColor& color, double distance,
                                             double angle, std::optional<OdtColor> background,
                                             const GradientModel* transparency, const WordRect& box,
                                             const ColorFunction& colorFunction) {
  auto adapt = [&](const OdtColor& c) { return colorFunction ? colorFunction(c) : c; };
  const double x = box.LeftPt, y = box.TopPt, w = box.WidthPt, h = box.HeightPt;
  std::string content;
  if (background) content += RectMarkup(x, y, w, h, Css(adapt(*background)));
  const std::string line = Css(adapt(color));
  std::vector<double> families;
  // "double" adds a set at right angles, "triple" a further one at 45 degrees; any other style is
  // a single set.
  if (style == "triple") {
    families = {angle - kPi / 4, angle - kPi / 2, angle};
  } else if (style == "double") {
    families = {angle - kPi / 2, angle};
  } else {
    families = {angle};
  }
  for (double a : families) {
    double d = w, e = h;
    if (a != 0) {
      const double c = std::abs(std::cos(-a)), s = std::abs(std::sin(-a));
      d = w * c + h * s;
      e = h * c + w * s;
    }
    // A distance that is zero, negative or not finite gives no spacing, and the turned box's
    // height is then divided into 10.
    const double spacing = distance > 0 && std::isfinite(distance) ? std::max(distance, e / 2000) : 0;
    const double count = spacing != 0 ? e / spacing : 10;
    // The 1/2000 floor bounds the count at 2000 lines.
    const double n = std::isfinite(count) ? std::round(std::min(count, 2000.0) + 0.5) : 0;
    const double step = e / count;
    content += "<g transform=\"translate(" + Number6(x + 0.5 * w) + " " + Number6(y + 0.5 * h) + ") rotate(" +
               Number6(-a * 180 / kPi) + ") translate(" + Number6(-0.5 * d) + " " + Number6(-0.5 * e) +
               ")\" stroke=\"" + line + "\" stroke-width=\"0.75\"><path d=\"";
    // n - 1 is the number of whole spacings that fit: a height of 105 at a distance of 10 gives a
    // count of 10.5, n = 11, and lines at 10, 20 and on to 100. A height of 0 with a valid
    // distance gives n = 1 and draws nothing.
    for (double i = 1; i <= n - 1; ++i) content += "M0 " + Number6(i * step) + "H" + Number6(d);
    content += "\" fill=\"none\"/></g>";
  }
  const bool smoothMask = transparency && IsDrawnSmooth(*transparency);
  return Pattern(std::string(), content, transparency, box, smoothMask);
}

}  // namespace orv::viewer
