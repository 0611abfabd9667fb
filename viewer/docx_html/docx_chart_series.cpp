// The plot groups drawn inside the frame: bars and columns, lines and areas, scatter and bubble points inside the
// axes, and pies, doughnuts and radar charts with their own geometry. Loops run over the points a series holds,
// never over categories times series, so a chart of many empty series beside one long one stays linear.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

// DrawPie keeps its angles in degrees and multiplies by this just before each cosine or sine.
constexpr double kDegree = std::numbers::pi / 180;

std::string Point(double x, double y) { return DocxChart::N(x) + " " + DocxChart::N(y); }

// "M" to the first point, "L" to each further one.
std::string Outline(const std::vector<DocxChart::PlotPoint>& points) {
  std::string d;
  // d is empty only before the first point, so that test picks the letter. Both callers leave
  // missing values out of points, which makes the outline run straight across a gap.
  for (const DocxChart::PlotPoint& p : points) d += (d.empty() ? "M" : "L") + Point(p.X, p.Y);
  return d;
}

// Round markers of a line or scatter series' points.
void Markers(std::string& out, const std::vector<DocxChart::PlotPoint>& points, const std::string& color) {
  for (const DocxChart::PlotPoint& p : points) {
    out += "<circle cx=\"" + DocxChart::N(p.X) + "\" cy=\"" + DocxChart::N(p.Y) + "\" r=\"2.5\" fill=\"" + color +
           "\"/>";
  }
}

std::string FillAttributes(const DocxResolvedColor& color) {
  std::string out = " fill=\"" + color.Css + "\"";
  // At full opacity the attribute is left out, since SVG already defaults to 1.
  if (color.Opacity < 1) out += " fill-opacity=\"" + DocxChart::N(color.Opacity) + "\"";
  return out;
}

// Per category below the group's longest series: the sum of the absolute values of its series (gaps count 0).
std::vector<double> AbsoluteSums(const DocxChart::Group& group, std::size_t limit) {
  std::size_t size = 0;
  // The result is as long as the longest series but never longer than limit, so an index is valid
  // only below that size.
  for (const DocxChart::Series& s : group.Series) size = std::max(size, std::min(s.Values.size(), limit));
  std::vector<double> sums(size);
  for (const DocxChart::Series& s : group.Series) {
    for (std::size_t i = 0; i < std::min(s.Values.size(), size); ++i) {
      // Absolute values keep opposite signs from cancelling: series {1, -3} and {3} give {4, 3}.
      if (s.Values[i]) sums[i] += std::fabs(*s.Values[i]);
    }
  }
  return sums;
}

// The sign survives the division: -3 with a sum of 4 gives -0.75. A category whose values are all
// zero yields 0 instead of dividing by zero.
double Share(double v, const std::vector<double>& sums, std::size_t i) {
  return sums[i] != 0 ? v / sums[i] : 0;
}

}  // namespace

// Bar places are first worked out as fractions of the category axis and the value scale, and
// turned into plot units only when it is known which axis runs across. n divides the axis, so it
// must be above zero.
void DocxChart::DrawBars(std::string& out, const Group& group, std::int32_t n, double left, double top,
                         double width, double height, const AxisScale& y, std::int32_t total,
                         std::string_view text_color) const {
  const bool stacked = group.Grouping == "stacked" || group.Grouping == "percentStacked";
  const bool percent = group.Grouping == "percentStacked";
  const auto s = static_cast<double>(group.Series.size());
  const double c = 1.0 / n;
  const double gap = group.GapWidth / 100;
  const double ov = group.Overlap / 100;
  // k is the room a category's bars take, counted in bar widths: three clustered series at overlap
  // 50 need 3 - 2 x 0.5 = 2, while stacked bars share a single width. The gap is counted in the
  // same unit, so the band c divides by k + gap. Four categories, two series, gap 150 and no
  // overlap give b = 0.25 / 3.5, about 0.071 of the axis.
  const double k = stacked ? 1 : s - (s - 1) * ov;
  const double b = c / (k + gap);
  const bool per_point = group.VaryColors && group.Series.size() == 1;
  const std::vector<double> sums = percent ? AbsoluteSums(group, static_cast<std::size_t>(n)) : std::vector<double>();
  // Without vary colours a series has one colour, and one percent total, for all its bars.
  std::vector<double> totals;
  std::vector<DocxResolvedColor> colors;
  for (const Series& series : group.Series) {
    // Taken once per series here, because working the total out again for each label would cost a
    // pass over the series per bar.
    totals.push_back(AbsoluteTotal(series));
    // With per-point colours an unused entry is still pushed, so that colors keeps the same
    // indices as group.Series.
    colors.push_back(per_point ? DocxResolvedColor() : FillOf(group, series, -1, total));
  }

  std::string labels;
  // The series that still hold a point at the category, in group order.
  std::vector<std::size_t> active;
  for (std::size_t j = 0; j < group.Series.size(); ++j) {
    // An empty series never enters the list, which is what makes Values[at] valid in the first
    // round of the loop below.
    if (!group.Series[j].Values.empty()) active.push_back(j);
  }
  for (std::int32_t i = 0; i < n && !active.empty(); ++i) {
    const auto at = static_cast<std::size_t>(i);
    double positive = 0, negative = 0;
    for (const std::size_t j : active) {
      const Series& series = group.Series[j];
      // A gap draws no bar and leaves the stack as it was, so the next series continues from the
      // same sum.
      if (!series.Values[at]) continue;
      double v = *series.Values[at];
      if (percent) v = Share(v, sums, at);
      double from = 0, to = v;
      if (stacked) {
        // Positive and negative values pile up separately on either side of zero: 5, -3, 2 give
        // the segments 0 to 5, 0 to -3 and 5 to 7.
        double& sum = v >= 0 ? positive : negative;
        from = sum;
        to = sum + v;
        sum = to;
      }
      // Half of the gap lies before the first bar and half after the last. With c = 0.25, b = 1/14
      // and gap 1.5, the first bar starts at 0.0536, which is 75 on a plot 1400 wide.
      double x0 = i * c + gap * b * 0.5;
      // Neighbours step by the part of a bar that is not overlapped, so at overlap 100 they
      // coincide. j is the index in the group and not in active, so a series that has run out
      // still keeps its slot.
      if (!stacked) x0 += static_cast<double>(j) * b * (1 - ov);
      // A negative bar runs from its base down to its value, so the ends are put in order before
      // they become a position and a length.
      const double lo = y.Fraction(std::min(from, to));
      const double hi = y.Fraction(std::max(from, to));
      double x, y_top, bar_width, bar_height;
      if (!group.Horizontal) {
        x = x0 * width + left;
        bar_width = b * width;
        // SVG y grows downwards, so the rectangle's top comes from the higher end, measured up
        // from the plot's bottom.
        y_top = top + height - hi * height;
        bar_height = (hi - lo) * height;
      } else {
        x = lo * width + left;
        bar_width = (hi - lo) * width;
        // Categories count up from the bottom, and a rectangle is placed by its upper edge, hence
        // x0 + b. Two categories at gap 150 on a height of 200 give b = 0.2 and x0 = 0.15, so the
        // first bar's y is 200 - 0.35 x 200 = 130.
        y_top = top + height - (x0 + b) * height;
        bar_height = b * height;
      }
      // Per-point colours are chosen out of n points, whereas the series colours prepared above
      // are chosen out of total series.
      const DocxResolvedColor color = per_point ? FillOf(group, series, i, n) : colors[j];
      out += "<rect x=\"" + N(x) + "\" y=\"" + N(y_top) + "\" width=\"" + N(std::max(0.0, bar_width)) +
             "\" height=\"" + N(std::max(0.0, bar_height)) + "\"" + FillAttributes(color) + "/>";
      if (const auto label = LabelText(group, series, i, totals[j])) {
        const std::string_view at_side = LabelPosition(group, series, stacked);
        const bool forward = to >= from;  // the bar's end is its top (or right) side
        const bool base = at_side == "inBase", in_end = at_side == "inEnd", centre = at_side == "ctr";
        if (group.Horizontal) {
          // The 3 units put the baseline below the bar's middle, so that the 9 unit text looks
          // centred on it.
          const double cy = y_top + bar_height * 0.5 + 3, end_x = forward ? x + bar_width : x;
          const double base_x = forward ? x : x + bar_width;
          // Inside the end and outside it face opposite ways; inside the base faces the end.
          const bool rightwards = in_end ? !forward : forward;
          const double edge = base ? base_x : end_x;
          if (centre) {
            Text(labels, x + bar_width * 0.5, cy, *label, 9, text_color, "middle", 0);
          } else {
            // The label starts 2 units from the edge and its anchor makes it run away from that
            // edge. For inEnd on a bar from 0 to 100 it is anchored by its end at 98 and reads
            // back into the bar.
            Text(labels, edge + (rightwards ? 2 : -2), cy, *label, 9, text_color, rightwards ? "start" : "end", 0);
          }
        } else {
          const double cx = x + bar_width * 0.5, top_y = y_top, bottom_y = y_top + bar_height;
          // This is the default, which the lines below replace for the other positions. A positive
          // bar from y 60 to y 100 gets its baseline at 58 outside the end, 83 in the centre, 71
          // inside the end and 97 inside the base.
          double ly = forward ? top_y - 2 : bottom_y + 11;  // outside the end
          if (centre) ly = top_y + bar_height * 0.5 + 3;
          if (in_end) ly = forward ? top_y + 11 : bottom_y - 3;
          if (base) ly = forward ? bottom_y - 3 : top_y + 11;
          Text(labels, cx, ly, *label, 9, text_color, "middle", 0);
        }
      }
    }
    // Dropping a series once its last point is done keeps Values[at] in range for the next
    // category and spares visits to exhausted series. erase_if preserves the order, on which
    // stacking depends.
    std::erase_if(active, [&](std::size_t j) { return group.Series[j].Values.size() <= at + 1; });
  }
  // Labels over every bar: a label drawn before the next series' bar would be covered by it.
  out += labels;
}

std::string_view DocxChart::LabelPosition(const Group& group, const Series& series, bool stacked) {
  // The series' own label settings replace the group's as a whole: if they exist but name no
  // position, the group's position is not consulted.
  const WordXmlElement* settings = series.DataLabels != nullptr ? series.DataLabels : group.DataLabels;
  const std::optional<std::string_view> given = Copy::Attribute(Copy::Child(settings, "dLblPos"), "val");
  for (const std::string_view known : {"ctr", "inEnd", "inBase", "outEnd"}) {
    // Returning the literal rather than the attribute's text means the view does not depend on the
    // XML staying alive. A missing or unlisted value matches nothing and falls through to the
    // default.
    if (given == known) return known;
  }
  // Stacked segments have no outside but the top one's: their labels stand in the middle.
  return stacked ? "ctr" : "outEnd";
}

void DocxChart::PointLabels(std::string& out, const Group& group, const Series& series,
                            const std::vector<PlotPoint>& points, std::string_view text_color) const {
  const double whole = AbsoluteTotal(series);
  for (const PlotPoint& p : points) {
    // The label is looked up by p.Index, the point's place in the series, because its place in
    // points shifts after each gap.
    if (const auto label = LabelText(group, series, p.Index, whole)) {
      Text(out, p.X, p.Y - 4, *label, 9, text_color, "middle", 0);
    }
  }
}

void DocxChart::DrawLines(std::string& out, const Group& group, std::int32_t n, double left, double top,
                          double width, double height, const AxisScale& y, std::int32_t total,
                          std::string_view text_color) const {
  const bool stacked = group.Grouping == "stacked" || group.Grouping == "percentStacked";
  const bool percent = group.Grouping == "percentStacked";
  const std::vector<double> sums = percent ? AbsoluteSums(group, static_cast<std::size_t>(n)) : std::vector<double>();
  std::vector<double> running;
  // Areas that are not stacked close on zero, or on the nearest end of the scale when zero lies
  // outside it: 10 for a scale of 10 to 20, -5 for one of -20 to -5.
  const double zero = std::max(y.Min, std::min(0.0, y.Max));
  const auto y_of = [&](double v) { return top + height - y.Fraction(v) * height; };
  for (const Series& series : group.Series) {
    const std::size_t count = std::min(series.Values.size(), static_cast<std::size_t>(n));
    // The sums carry over from series to series. They grow with zeros when a longer series comes
    // and never shrink, so a short series does not lose the sums of later categories.
    if (stacked && running.size() < count) running.resize(count);
    std::vector<PlotPoint> points;
    std::vector<double> bases;  // the y of each point's base
    for (std::size_t i = 0; i < count; ++i) {
      if (!series.Values[i]) continue;
      double v = *series.Values[i];
      if (percent) v = Share(v, sums, i);
      double base = zero;
      if (stacked) {
        // The base is the sum left by the series before, and the new sum becomes the next one's
        // base: 2 then 3 gives points at 2 and 5. Unlike in DrawBars, both signs share one sum.
        base = running[i];
        v += base;
        running[i] = v;
      }
      // Points stand in the middle of their category's band: three categories on a width of 300
      // give 50, 150 and 250.
      points.push_back({(static_cast<double>(i) + 0.5) / n * width + left, y_of(v), static_cast<std::int32_t>(i)});
      bases.push_back(y_of(base));
    }
    if (points.empty()) continue;
    const std::string outline = Outline(points);
    if (group.Kind == ChartKind::Area) {
      std::string d = outline;
      // The area returns along its bases from right to left, so bases must stay parallel to
      // points. The decrement sits in the condition because the unsigned p could never fall below
      // zero.
      for (std::size_t p = points.size(); p-- > 0;) d += "L" + Point(points[p].X, bases[p]);
      out += "<path d=\"" + d + "Z\"" + FillAttributes(FillOf(group, series, -1, total)) + "/>";
    } else {
      const ChartLine line = LineOf(series, total);
      if (!line.None) {
        out += "<path d=\"" + outline + "\" fill=\"none\" stroke=\"" + line.Color + "\" stroke-width=\"" +
               N(line.Width) + "\" stroke-linejoin=\"round\"/>";
      }
      if (!series.NoMarker) {
        // A series whose line colour is "none" still shows its markers, in the automatic colour.
        Markers(out, points, line.Color == "none" ? AutomaticColor(series.Index, total) : line.Color);
      }
    }
    PointLabels(out, group, series, points, text_color);
  }
}

void DocxChart::DrawScatter(std::string& out, const Group& group, double left, double top, double width,
                            double height, const AxisScale& y, const AxisScale& x, std::int32_t total,
                            std::string_view text_color) const {
  // Without a style only markers are drawn; a style other than "marker" and "none" joins the
  // points.
  const bool lines = group.Kind == ChartKind::Scatter && group.ScatterStyle && *group.ScatterStyle != "marker" &&
                     *group.ScatterStyle != "none";
  std::optional<double> largest;
  // The largest size is sought over the whole group, so bubbles of different series can be
  // compared.
  for (const Series& series : group.Series) {
    for (const auto& size : series.BubbleSizes) {
      if (size) largest = std::max(largest.value_or(0), std::fabs(*size));
    }
  }
  const double biggest = largest.value_or(1);
  for (const Series& series : group.Series) {
    const ChartLine line = LineOf(series, total);
    std::vector<PlotPoint> points;
    for (std::size_t i = 0; i < series.Values.size(); ++i) {
      if (!series.Values[i]) continue;
      const double x_value =
          i < series.XValues.size() && series.XValues[i] ? *series.XValues[i] : static_cast<double>(i) + 1;
      points.push_back({x.Fraction(x_value) * width + left, top + height - y.Fraction(*series.Values[i]) * height,
                        static_cast<std::int32_t>(i)});
    }
    if (group.Kind == ChartKind::Bubble) {
      // Only the colour is used, as bubbles have a fixed opacity of their own that lets
      // overlapping ones show through.
      const std::string fill = FillOf(group, series, -1, total).Css;
      for (const PlotPoint& p : points) {
        const auto at = static_cast<std::size_t>(p.Index);
        const double size =
            at < series.BubbleSizes.size() && series.BubbleSizes[at] ? std::fabs(*series.BubbleSizes[at]) : 1;
        out += "<circle cx=\"" + N(p.X) + "\" cy=\"" + N(p.Y) + "\" r=\"" +
               N(std::sqrt(size / biggest) * std::min(width, height) * 0.125) + "\" fill=\"" + fill +
               "\" fill-opacity=\"0.75\"/>";
      }
    } else {
      if (lines && !line.None && points.size() >= 2) {
        out += "<path d=\"" + Outline(points) + "\" fill=\"none\" stroke=\"" + line.Color + "\" stroke-width=\"" + N(line.Width) +
               "\"/>";
      }
      if (!series.NoMarker) {
        Markers(out, points, line.Color == "none" ? AutomaticColor(series.Index, total) : line.Color);
      }
    }
    PointLabels(out, group, series, points, text_color);
  }
}

// Only the first series is drawn, so the group must hold at least one. Each slice starts where the
// one before ended.
void DocxChart::DrawPie(std::string& out, const Group& group, double left, double top, double right,
                        double bottom, std::string_view text_color) const {
  const Series& series = group.Series.front();
  const double cx = (left + right) * 0.5, cy = (top + bottom) * 0.5;
  const double r = std::max(1.0, std::min(right - left, bottom - top) * 0.5 - 4);
  const bool doughnut = group.Kind == ChartKind::Doughnut;
  const double inner = doughnut ? r * group.HoleSize / 100 : 0;
  const double sum = AbsoluteTotal(series);
  // Nothing is drawn when the total is zero, which also keeps the division for the sweep valid.
  // Written as a negation, the test rejects NaN too.
  if (!(sum > 0)) return;
  const auto at = [&](double radius, double degrees) {
    return Point(cx + radius * std::cos(degrees * kDegree), cy + radius * std::sin(degrees * kDegree));
  };
  const WordXmlElement* ln = Copy::Child(series.Properties, "ln");
  // Slices are outlined in white unless the series has line properties; if those yield no colour,
  // the border is left off.
  const std::optional<std::string> border = ln == nullptr ? std::optional<std::string>("#FFFFFF")
                                                          : PropertiesFill(ln, "#FFFFFF");
  const auto count = static_cast<std::int32_t>(series.Values.size());
  // Angle 0 points right in this geometry and grows clockwise because y runs downwards, so taking
  // off 90 puts a first slice angle of 0 at the top.
  double start = group.FirstSliceAngle - 90;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto& value = series.Values[static_cast<std::size_t>(i)];
    // Gaps and zeros are skipped without moving start, so they leave no space in the circle.
    if (!value || !(std::fabs(*value) > 0)) continue;
    const DocxResolvedColor color = FillOf(group, series, group.VaryColors ? i : -1, count);
    const double sweep = std::fabs(*value) / sum * 360;
    const double end = start + sweep;
    // Two arcs join the same end points on a given circle and side, and SVG needs this flag to
    // take the longer one for a slice over half.
    const std::string large = sweep > 180 ? "1" : "0";
    const std::string radius = N(r) + " " + N(r);
    std::string d;
    // An SVG arc whose ends coincide draws nothing, so a slice this close to the full circle is
    // made of two half circles.
    if (sweep >= 359.999) {
      d = "M" + Point(cx + r, cy) + "A" + radius + " 0 1 1 " + Point(cx - r, cy) + "A" + radius + " 0 1 1 " +
          Point(cx + r, cy) + "Z";
    } else {
      // For a pie the inner radius is 0, so this first point is the centre. A doughnut slice runs
      // clockwise along the outer arc and then back along the inner one, hence the opposite sweep
      // flag there.
      d = "M" + at(inner, start) + "L" + at(r, start) + "A" + radius + " 0 " + large + " 1 " + at(r, end);
      if (doughnut) {
        d += "L" + at(inner, end) + "A" + N(inner) + " " + N(inner) + " 0 " + large + " 0 " + at(inner, start);
      } else {
        d += "L" + Point(cx, cy);
      }
      d += "Z";
    }
    out += "<path d=\"" + d + "\"" + FillAttributes(color);
    out += border ? " stroke=\"" + *border + "\" stroke-width=\"0.75\"/>" : std::string(" stroke=\"none\"/>");
    if (const auto label = LabelText(group, series, i, sum)) {
      const double middle = (start + sweep * 0.5) * kDegree;
      // A doughnut's label sits halfway across the ring, a pie's at 0.65 of the radius, both on
      // the slice's middle angle.
      const double distance = doughnut ? (inner + r) * 0.5 : 0.65 * r;
      Text(out, cx + distance * std::cos(middle), cy + distance * std::sin(middle) + 3, *label, 9, text_color,
           "middle", 0);
    }
    start = end;
  }
}

void DocxChart::DrawRadar(std::string& out, const Group& group, double left, double top, double right,
                          double bottom, std::string_view text_color) const {
  const double cx = (left + right) * 0.5, cy = (top + bottom) * 0.5;
  // The margin leaves room for the category labels, which stand 8 units beyond the spoke ends.
  const double radius = std::max(1.0, std::min(right - left, bottom - top) * 0.5 - 14);
  // Starting from 1 keeps the angle step below from dividing by zero when no series holds a point.
  std::size_t spokes = 1;
  std::optional<double> largest;
  for (const Series& series : group.Series) {
    spokes = std::max(spokes, series.Values.size());
    for (const auto& v : series.Values) {
      // Starting from the first value found, and not from 0, lets a group of only negative values
      // report its true largest.
      if (v) largest = std::max(largest.value_or(*v), *v);
    }
  }
  const auto n = static_cast<std::int32_t>(spokes);
  const AxisScale scale = Scale(0, largest.value_or(1), ValueAxis(), false);
  std::vector<double> cosines(spokes), sines(spokes);
  for (std::size_t k = 0; k < spokes; ++k) {
    // The first spoke points up and the rest follow clockwise: four spokes go up, right, down and
    // left.
    const double angle = static_cast<double>(k) * 2 * std::numbers::pi / n - std::numbers::pi / 2;
    cosines[k] = std::cos(angle);
    sines[k] = std::sin(angle);
  }
  // Gives one corner per spoke, at the value's fraction of the radius. The path is left open, and
  // the callers append the closing "Z".
  const auto polygon = [&](const auto& value_at) {
    std::string d;
    for (std::size_t k = 0; k < spokes; ++k) {
      const double distance = scale.Fraction(value_at(k)) * radius;
      d += (k == 0 ? "M" : "L") + Point(cx + distance * cosines[k], cy + distance * sines[k]);
    }
    return d;
  };
  // Rings and series polygons each write at most half the chart's point budget, so a radar of the largest point
  // count with a fine step or thousands of series stays a sane size.
  const std::int64_t half_budget = kMaxChartPoints / 2;
  std::int64_t ring_points = 0;
  std::int32_t rings = 0;
  // The ring at the minimum would be a mere dot, so the first one is a step above it. Repeated
  // adding can overshoot the maximum slightly, and the thousandth of a step of tolerance keeps the
  // outermost ring from being lost to that.
  for (double v = scale.Min + scale.Step;
       v <= scale.Max + scale.Step / 1000 && rings <= kMaxTicks && ring_points + n <= half_budget;
       v += scale.Step, ++rings, ring_points += n) {
    out += "<path d=\"" + polygon([&](std::size_t) { return v; }) +
           "Z\" fill=\"none\" stroke=\"#D9D9D9\" stroke-width=\"0.75\"/>";
  }
  const std::vector<std::string> categories = CategoryLabels();
  for (std::size_t k = 0; k < spokes; ++k) {
    out += "<path d=\"M" + Point(cx, cy) + "L" + Point(cx + radius * cosines[k], cy + radius * sines[k]) +
           "\" stroke=\"#D9D9D9\" stroke-width=\"0.75\"/>";
    if (k < categories.size()) {
      Text(out, cx + (radius + 8) * cosines[k], cy + (radius + 8) * sines[k] + 3, categories[k], 9, text_color,
           "middle", 0);
    }
  }
  const auto count = static_cast<std::int32_t>(group.Series.size());
  std::int64_t series_points = 0;
  for (const Series& series : group.Series) {
    // The budget is checked before drawing, and the loop stops at the first series that would
    // exceed it. Series without a line are charged as well, which bounds the passes over the
    // series.
    if (series_points + n > half_budget) break;
    series_points += n;
    const ChartLine line = LineOf(series, count);
    if (line.None) continue;
    const std::string d = polygon([&](std::size_t k) {
      // Missing values and those past a short series' end count as 0, so each polygon has a corner
      // on every spoke.
      return k < series.Values.size() && series.Values[k] ? *series.Values[k] : 0.0;
    });
    out += "<path d=\"" + d + "Z\" fill=\"none\" stroke=\"" + line.Color + "\" stroke-width=\"" + N(line.Width) +
           "\"/>";
  }
}

}  // namespace orv::viewer
