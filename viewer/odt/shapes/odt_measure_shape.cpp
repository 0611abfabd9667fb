/*
 * Turns a measure line, given by two end points and its style, into label text and into the
 * geometry of the dimension line, guide lines and label. Label collects the text and fills in
 * measure fields through Field, which formats the length with Value and the unit with MeasureUnit
 * and UnitString. Layout takes the size of the label, so the text has to be known and measured
 * first. It works in the line's own coordinates, u along and v across from the first point, and
 * rotates to the page at the end. Nothing is kept between calls, and an empty style reader yields
 * the defaults.
 */
#include "viewer/odt/shapes/odt_measure_shape.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style.h"

namespace orv::viewer {

namespace {

using odt_shape_ns::kSvg;
using odt_shape_ns::kText;

constexpr double kPi = std::numbers::pi;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN gives 0 and large values stop at
// the integer limits, because converting an out-of-range double is undefined.
std::int64_t RoundAway(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // This constant is 2 to the power 63. INT64_MAX itself has no exact double, so the test must
  // include equality.
  if (r >= 9.2233720368547758e18) return INT64_MAX;
  if (r <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

// A missing reader or property gives an empty string, which matches no keyword, so callers fall
// through to their defaults. The trimmed view is copied because v ends with this function.
std::string Keyword(const OdtStyleReader& style, std::string_view name) {
  auto v = style ? style(name) : std::nullopt;
  return v ? std::string(OdtShapeNumber::Trim(*v)) : std::string();
}

// The fallback, in points, covers a missing reader, a missing property and an unreadable length
// alike.
double StyleLength(const OdtStyleReader& style, std::string_view name, double fallback) {
  auto v = style ? style(name) : std::nullopt;
  return OdtShapeStyle::Length(v).value_or(fallback);
}

double ElementLength(const WordXmlElement& element, std::string_view name) {
  return OdtShapeStyle::Length(element.AttributeValue(kSvg, name)).value_or(0);
}

// Rounded to four decimals, written in the shortest form that reads back the same.
std::string Parameter(double x) {
  // From 1e16 on, neighbouring doubles are at least 2 apart, so there are no decimals to round.
  if (std::abs(x) < 1e16) x = std::nearbyint(x * 10000) / 10000;
  // The comparison also catches negative zero, which would otherwise be written as "-0". NaN and
  // infinity become 0.
  if (x == 0 || !std::isfinite(x)) x = 0;
  // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
  // error code is not needed.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, end);
}

}  // namespace

// The match is exact and case-sensitive. An empty result stands for a missing or unknown unit,
// which the other methods treat as millimetres.
std::string OdtMeasureShape::MeasureUnit(const OdtStyleReader& style) {
  const std::string unit = Keyword(style, "draw:unit");
  for (std::string_view known : {"m", "cm", "ft", "km", "mm", "mi", "pt", "pc", "inch"})
    if (unit == known) return unit;
  return {};
}

// An empty or unknown unit gets the factor 1, in step with UnitString, which calls it "mm".
double OdtMeasureShape::MillimetreTo(std::string_view unit) {
  if (unit == "m") return 0.001;
  if (unit == "cm") return 0.1;
  if (unit == "km") return 0.000001;
  if (unit == "ft") return 0.0032808398950131233;
  if (unit == "mi") return 6.21371192237334e-7;
  if (unit == "pt") return 2.834645669291339;
  if (unit == "pc") return 0.2362204724409449;
  if (unit == "inch") return 0.03937007874015748;
  return 1;
}

std::string OdtMeasureShape::UnitString(std::string_view unit) {
  if (unit == "mi") return "mile(s)";
  if (unit == "pc") return "pica";
  if (unit == "inch") return "\"";
  if (unit == "m" || unit == "cm" || unit == "km" || unit == "ft" || unit == "pt") return std::string(unit);
  return "mm";
}

// Rounds twice, first to hundredths of a millimetre and then to twips, which differs from direct
// conversion: 0.125 points are 4.41, so 4 hundredths, then 2.27, so 2 twips, while 2.5 twips would
// round to 3.
std::int64_t OdtMeasureShape::Twips(double points) {
  const std::int64_t hundredths = RoundAway(points * 2540 / 72);
  return RoundAway(static_cast<double>(hundredths) * 1440 / 2540);
}

std::int64_t OdtMeasureShape::GetLen(std::int64_t dx, std::int64_t dy) {
  // Squaring is done in doubles, since the square of a large int64 would overflow.
  const double x = static_cast<double>(dx), y = static_cast<double>(dy);
  return RoundAway(std::sqrt(x * x + y * y));
}

std::string OdtMeasureShape::MetricString(std::int64_t value, std::int32_t places) {
  // The value is in twips, and 2540/1440 hundredths of a millimetre make one twip. The result is
  // an integer of digits in which the point is placed later: 1440 twips with two places give 2540,
  // then "25.40".
  double x = std::abs(static_cast<double>(value)) * 1.7638888888888888;
  // Fewer than two places drop digits before rounding. With -1 place, 1440 twips give 2.54,
  // rounded to 3, and the zero appended below makes it "30".
  if (places < 2) x /= std::pow(10.0, 2 - static_cast<double>(places));
  if (places > 2) x *= std::pow(10.0, static_cast<double>(places) - 2);
  const double t = std::trunc(x + 0.5);
  // The limit is checked before the cast, because a double beyond the int32 range must not be
  // converted.
  const std::int32_t n = t >= 2147483648.0 ? 2147483647 : static_cast<std::int32_t>(std::max(t, 0.0));
  std::string text = std::to_string(n);
  if (places < 0) {
    // At most the digits an int32 can have: beyond them every digit is a zero anyway.
    text.append(static_cast<std::size_t>(std::min<std::int64_t>(-std::int64_t{places}, 10)), '0');
    places = 0;
  }
  // More places than an int32 has digits only pads zeros; the count is bounded so that no document can ask for more.
  places = std::min(places, 32);
  // Leaves at least one digit before the point: 5 with two places becomes "005" and then "0.05".
  if (places > 0 && static_cast<std::int32_t>(text.size()) <= places)
    text.insert(0, static_cast<std::size_t>(places - static_cast<std::int32_t>(text.size()) + 1), '0');
  std::size_t p = text.size();
  if (places > 0) {
    p = text.size() - static_cast<std::size_t>(places);
    text.insert(p, ".");
  }
  // Commas go in from right to left, starting at the point, so the positions still to come do not
  // shift. Stopping at 3 avoids a leading comma: "123456" becomes "123,456".
  for (std::size_t at = p; at > 3;) {
    at -= 3;
    text.insert(at, ",");
  }
  // The sign comes last so that it is not counted as a digit in the grouping.
  if (value < 0) text.insert(0, "-");
  return text;
}

std::string OdtMeasureShape::Value(const WordXmlElement& element, const OdtStyleReader& style) {
  // Each coordinate is rounded to twips before subtracting, so the length follows the rounded end
  // points.
  const std::int64_t x1 = Twips(ElementLength(element, "x1")), y1 = Twips(ElementLength(element, "y1"));
  const std::int64_t x2 = Twips(ElementLength(element, "x2")), y2 = Twips(ElementLength(element, "y2"));
  std::int64_t length = GetLen(x2 - x1, y2 - y1);
  const std::string unit = MeasureUnit(style);
  if (!unit.empty() && unit != "mm") {
    // The unit factor is applied to the twips, and the fraction is cut before formatting. A 100 mm
    // line is 5669 twips; in centimetres that is 566, which prints as "9.98".
    const double scaled = std::trunc(static_cast<double>(length) * MillimetreTo(unit));
    length = RoundAway(scaled);
  }
  std::int32_t places = 2;
  if (auto text = style ? style("draw:decimal-places") : std::nullopt)
    places = OdtShapeNumber::Int32(*text).value_or(2);
  std::string text = MetricString(length, places);
  // Zeros are stripped only behind a decimal point; otherwise "100" would shrink to "1". "25.40"
  // becomes "25.4", and "25.00" loses its point too.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text.empty() ? "0" : text;
}

std::string OdtMeasureShape::Field(const WordXmlElement& element, const OdtStyleReader& style,
                                   std::optional<std::string_view> kind) {
  // An absent or unknown kind matches none of these and gives an empty text.
  if (kind == std::optional<std::string_view>("value")) return Value(element, style);
  if (kind == std::optional<std::string_view>("unit"))
    return Keyword(style, "draw:show-unit") == "true" ? UnitString(MeasureUnit(style)) : std::string();
  if (kind == std::optional<std::string_view>("gap")) return Keyword(style, "draw:parallel") == "true" ? " " : "";
  return {};
}

std::string OdtMeasureShape::Label(const WordXmlElement& element, const OdtStyleReader& style) {
  std::string label;
  bool first = true;
  for (const WordXmlElement& paragraph : element.Elements()) {
    if (paragraph.NamespaceUri() != kText || (paragraph.LocalName() != "p" && paragraph.LocalName() != "h")) continue;
    // The break goes between paragraphs, so an empty paragraph still takes up a line.
    if (!first) label += '\n';
    first = false;
    // Depth-first without recursion: spans may nest as deep as the document likes.
    std::vector<std::pair<const WordXmlElement*, std::size_t>> stack{{&paragraph, 0}};
    while (!stack.empty()) {
      // These references point into the stack. The index is advanced before any push, because
      // push_back may move the entries and leave both references dangling.
      auto& [at, index] = stack.back();
      const auto nodes = at->Nodes();
      if (index >= nodes.size()) {
        stack.pop_back();
        continue;
      }
      const WordXmlNode& node = nodes[index++];
      const WordXmlElement* child = node.Element();
      if (!child) {
        if (node.Kind() != WordXmlNodeKind::Comment && node.Kind() != WordXmlNodeKind::ProcessingInstruction)
          label += node.Text();
        continue;
      }
      if (child->NamespaceUri() == kText) {
        const std::string_view name = child->LocalName();
        if (name == "s") {
          auto c = child->AttributeValue(kText, "c");
          // A missing, unreadable or non-positive count still means one space.
          std::int32_t count = c ? OdtShapeNumber::Int32(*c).value_or(1) : 1;
          if (count < 1) count = 1;
          // A space run longer than any label could show is cut, so that no attribute can ask for gigabytes.
          label.append(static_cast<std::size_t>(std::min(count, 10000)), ' ');
          continue;
        }
        if (name == "tab") {
          label += '\t';
          continue;
        }
        if (name == "line-break") {
          label += '\n';
          continue;
        }
        // The field is computed afresh, and any text stored inside the element is skipped because
        // it is not pushed.
        if (name == "measure") {
          label += Field(element, style, child->AttributeValue(kText, "kind"));
          continue;
        }
      }
      // Any other element, of whatever namespace, is entered so that its text is kept.
      stack.push_back({child, 0});
    }
  }
  return label;
}

OdtMeasureGeometry OdtMeasureShape::Layout(const WordXmlElement& element, const OdtStyleReader& style,
                                           double labelWidth, double labelHeight, OdtMeasureArrow start,
                                           OdtMeasureArrow end) {
  const double x1 = ElementLength(element, "x1"), y1 = ElementLength(element, "y1");
  const double x2 = ElementLength(element, "x2"), y2 = ElementLength(element, "y2");
  // The defaults are 8 mm, 2 mm and 1 mm in points.
  const double d = StyleLength(style, "draw:line-distance", 22.677165354330707);
  const double overhang = StyleLength(style, "draw:guide-overhang", 5.669291338582677);
  const double guideDistance = StyleLength(style, "draw:guide-distance", 2.8346456692913384);
  const double startGuide = StyleLength(style, "draw:start-guide", 0);
  const double endGuide = StyleLength(style, "draw:end-guide", 0);
  const bool below = Keyword(style, "draw:placing") == "below";
  const bool turned = Keyword(style, "draw:parallel") == "true";
  const std::string align = Keyword(style, "draw:measure-align");
  // Horizontal placement is 1 left of the line, 2 inside and 3 right of it; vertical placement is
  // 1 above, 2 on the line and 3 below. In both, 0 is automatic and is resolved further down.
  int hp = align == "left-outside" ? 1 : align == "inside" ? 2 : align == "right-outside" ? 3 : 0;
  const std::string valign = Keyword(style, "draw:measure-vertical-align");
  int vp = valign == "above" ? 1 : valign == "center" ? 2 : valign == "below" ? 3 : 0;
  const double stroke = StyleLength(style, "svg:stroke-width", 0);
  const double padL = StyleLength(style, "fo:padding-left", 0), padR = StyleLength(style, "fo:padding-right", 0);
  const double padT = StyleLength(style, "fo:padding-top", 0), padB = StyleLength(style, "fo:padding-bottom", 0);

  OdtMeasureGeometry g;
  // The order of the values is fixed, and they are recorded before automatic placement is
  // resolved, so a 0 remains visible. Label size and guide line settings are not included.
  const double inputs[] = {x1,          y1,           x2,         y2,           d,      below ? 1.0 : 0.0,
                           turned ? 1.0 : 0.0, double(hp), double(vp), start.Width, start.Length, end.Width,
                           end.Length,  stroke,       padL,       padR,         padT,   padB};
  for (double v : inputs) {
    if (!g.Parameters.empty()) g.Parameters += ' ';
    g.Parameters += Parameter(v);
  }

  const double theta = std::atan2(y2 - y1, x2 - x1);
  const double length = std::hypot(x2 - x1, y2 - y1);
  // A turned label stands across the line, so its height takes up room along the line and its
  // width across it.
  const double along = turned ? labelHeight : labelWidth, across = turned ? labelWidth : labelHeight;
  bool flipped = false;
  if (labelWidth > 0 || labelHeight > 0) {
    // The reading direction is brought back above -180° before it is compared. Above 45° or below
    // -135° the text is turned by half a circle: a line running right to left has 180°, and its
    // label ends at 0°.
    double phi = turned ? theta - kPi / 2 : theta;
    if (phi < -kPi) phi += 2 * kPi;
    flipped = phi > kPi / 4 || phi < -3 * kPi / 4;
  }
  const double sW = start.Width, sL = start.Length, eW = end.Width, eL = end.Length;
  const double arrows = (sW + sL + eL + eW) * 0.5;
  const double halfStroke = stroke * 0.5;
  // True when the arrows do not fit between the ends. With widths of 4 and lengths of 6 the limit
  // is 4 + 12 = 16.
  bool crowded = length < (sW + eW) * 0.5 + sL + eL;
  if (hp == 0) {
    // A label longer than the line moves out to the left. The room for arrows and label together
    // is tested next, while vp may still be 0, which counts as not centred.
    hp = along > length ? 1 : 2;
    if ((vp == 2 && length < (sW + eW) * 0.5 + sL + eL + along) ||
        (vp != 2 && length < (sW + eW) * 0.125 + along + sL + eL))
      crowded = true;
  }
  if (vp == 0) vp = 1;
  // Positive v is the lower side of a line running left to right. For a line placed below, the
  // swap moves a default label to the side away from the measured points; for a flipped label, it
  // follows the reading direction.
  if (below || (flipped && !turned)) {
    if (vp == 1) {
      vp = 3;
    } else if (vp == 3) {
      vp = 1;
    }
  }
  const double line = below ? d : -d;
  const double c = std::cos(theta), s = std::sin(theta);
  // Rotates by theta about the first point. For a line pointing straight down, (u, v) lands at (x1
  // - v, y1 + u).
  auto page = [&](double u, double v) { return WordPoint{x1 + u * c - v * s, y1 + u * s + v * c}; };
  auto segment = [&](WordPoint a, WordPoint b) {
    return WordShapeSubpath{{WordShapeSegment::Line(b.X, b.Y)}, a.X, a.Y, false};
  };
  auto piece = [&](double u1, double u2, bool startFlag, bool endFlag) {
    g.Parts.push_back({segment(page(u1, line), page(u2, line)), startFlag && sW > 0, endFlag && eW > 0});
  };
  // Stubs outside the ends carry the arrows, which point inwards. With an outside label that is
  // not centred, the stub on its side is lengthened to run along the label. The middle piece is
  // left out when the label sits centred inside.
  if (crowded || hp != 2) {
    double a = arrows, b = arrows;
    if (vp != 2 && hp == 1) a = sL + along;
    if (vp != 2 && hp == 3) b = eL + along;
    piece(-a, 0, false, true);
    piece(length, length + b, true, false);
    if (!(vp == 2 && hp == 2)) piece(0, length, false, false);
  } else if (vp == 2) {
    // Splits the line around the label. With length 100, label 20 and arrow lengths of 8, the gap
    // is (100 - 24) / 2 = 38, so the pieces run from 0 to 38 and from 62 to 100.
    const double gap = (length - ((sL + eL) * 0.25 + along)) * 0.5;
    piece(0, gap, true, false);
    piece(length - gap, length, false, true);
  } else {
    piece(0, length, true, true);
  }
  // Guides begin at the guide distance from the measured points and pass the dimension line by the
  // overhang, by default from about 2.83 to 28.35. A positive start or end guide moves the
  // beginning back towards its point.
  if (below) {
    g.GuideLines.push_back(segment(page(0, guideDistance - startGuide), page(0, d + overhang)));
    g.GuideLines.push_back(segment(page(length, guideDistance - endGuide), page(length, d + overhang)));
  } else {
    g.GuideLines.push_back(segment(page(0, startGuide - guideDistance), page(0, -d - overhang)));
    g.GuideLines.push_back(segment(page(length, endGuide - guideDistance), page(length, -d - overhang)));
  }
  double bl;
  if (hp == 1) {
    // The left edge of the label box in u. A label centred on the line must clear the whole stub,
    // so the arrow length sL is topped up to arrows.
    bl = -(sL + along + arrows * 0.18 + halfStroke) - (vp == 2 ? arrows - sL : 0) - padR;
  } else if (hp == 3) {
    bl = length + eL + arrows * 0.18 + halfStroke + (vp == 2 ? arrows - eL : 0) + padL;
  } else {
    bl = (padL - padR) * 0.5 + (length - along) * 0.5;
  }
  double bt;
  if (vp == 1) {
    // The top edge of the label box in v, kept off the line by half the stroke and a tenth of the
    // arrow measure.
    bt = line - (arrows * 0.1 + across + halfStroke) - padB;
  } else if (vp == 3) {
    bt = halfStroke + arrows * 0.1 + line + padT;
  } else {
    bt = (padT - padB) * 0.5 + line - across * 0.5;
  }
  // The label is given by its centre, so turning it by LabelAngle leaves its position unchanged.
  const WordPoint label = page(bl + along * 0.5, bt + across * 0.5);
  g.LabelX = label.X;
  g.LabelY = label.Y;
  double angle = theta * 180 / kPi - (turned ? 90 : 0) + (flipped ? 180 : 0);
  angle = std::fmod(angle, 360.0);
  // The remainder keeps the sign of the angle, so negative results are lifted into the range from
  // 0 to 360. A tiny negative angle then lands on 360 and is set to 0 next.
  if (angle < 0) angle += 360;
  if (std::abs(angle - 360) < 1e-9) angle = 0;
  g.LabelAngle = angle;
  return g;
}

}  // namespace orv::viewer
