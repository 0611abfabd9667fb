// The frame every classic chart shares (root element, background, title, legend, plot box), the text writer, the
// axis scale and the axes with their grid and tick labels. Every tick loop is bounded by a count as well as by
// its condition: a step tiny against its start (v + step == v) ends after kMaxTicks + 1 ticks.
#include <algorithm>
#include <cmath>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

// Legend widths count UTF-16 code units: a code point above U+FFFF counts two.
double Utf16Length(std::string_view text) {
  double length = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) are skipped, so a lead byte counts one and the lead of a
    // four-byte sequence one more: C3 A9 F0 9F 98 80 gives 1 + 2 = 3.
    if ((byte & 0xC0) != 0x80) ++length;
    if (byte >= 0xF0) ++length;
  }
  return length;
}

// Splits at line feeds. Empty text gives one empty line, and a trailing line feed gives an empty
// last one. The views point into the argument, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// A value axis tick. Labels are made before the plot box is settled, because their longest one
// decides the box's left edge; Value is kept to place the tick afterwards.
struct Tick {
  std::string Label;
  double Value = 0;
};

// Values from the scale's minimum to its maximum by its step, at most kMaxTicks + 1 of them.
template <typename F>
void ForEachTick(const DocxChart::AxisScale& scale, F&& visit) {
  std::int32_t count = 0;
  // The thousandth of a step absorbs the error of repeated addition: 0.1 added three times is
  // 0.30000000000000004, which a bare comparison with a maximum of 0.3 would drop. A NaN bound
  // ends the loop at once.
  for (double v = scale.Min; v <= scale.Max + scale.Step / 1000 && count <= DocxChart::kMaxTicks;
       v += scale.Step, ++count) {
    visit(v);
  }
}

}  // namespace

// Appends one text element whose anchor point is x on the baseline y. The text, the fill and the
// anchor go through the encoder, so document text cannot open markup of its own.
void DocxChart::Text(std::string& out, double x, double y, std::string_view text, double size, std::string_view fill,
                     std::string_view anchor, double rotation, bool bold) {
  out += "<text x=\"" + N(x) + "\" y=\"" + N(y) + "\" font-size=\"" + N(size) + "\" fill=\"";
  WordHtmlText::AppendEncoded(out, fill);
  out += "\" text-anchor=\"";
  WordHtmlText::AppendEncoded(out, anchor);
  out += '"';
  if (bold) out += " font-weight=\"bold\"";
  // Turning about (x, y) and not about the origin keeps the anchor point where the caller put it;
  // -90 makes an axis title read upwards.
  if (rotation != 0) out += " transform=\"rotate(" + N(rotation) + " " + N(x) + " " + N(y) + ")\"";
  out += '>';
  WordHtmlText::AppendEncoded(out, text);
  out += "</text>";
}

// The 22 covers what is not caption: Svg starts the caption 14 after the entry's left edge, which
// leaves 8 before the next column. "North" at font size 9 takes 5 x 5.4 + 22 = 49.
double DocxChart::LegendEntryWidth(std::string_view caption) {
  // 0.6 em a code unit: as wide as the broad sans fonts that stand in for a missing "Calibri".
  return Utf16Length(caption) * kLegendFontSize * 0.6 + 22;
}

std::string DocxChart::FittedCaption(std::string_view caption, double width) {
  if (LegendEntryWidth(caption) <= width) return std::string(caption);
  // Whole code points while they fit with the ellipsis.
  const double room = (width - 22) / (kLegendFontSize * 0.6) - 1;
  // The room inverts LegendEntryWidth and keeps one unit back for the ellipsis. A width of 100
  // gives 78 / 5.4 - 1 = 13.4, so 13 units are kept and the result measures 14 x 5.4 + 22 = 97.6.
  std::string fitted;
  double units = 0;
  for (std::size_t i = 0; i < caption.size();) {
    const auto lead = static_cast<unsigned char>(caption[i]);
    std::size_t length = 1;
    while (i + length < caption.size() && (static_cast<unsigned char>(caption[i + length]) & 0xC0) == 0x80) ++length;
    const double code_units = lead >= 0xF0 ? 2 : 1;
    // Stops before the code point that would not fit, so a UTF-8 sequence is never cut in two.
    // With room for less than one unit the result is the ellipsis alone.
    if (units + code_units > room) break;
    units += code_units;
    fitted.append(caption.substr(i, length));
    i += length;
  }
  return fitted + "\u2026";
}

// Finds the largest number of columns whose widths add up to no more than the width, trying from
// many to few. Entries fill the grid row by row, so entry i stands in column i % columns, and Svg
// must place them by the same rule.
DocxChart::LegendGrid DocxChart::LegendLayout(const std::vector<LegendEntry>& entries, double width,
                                              std::size_t max_rows) {
  LegendGrid grid;
  // A grid for no entries has no columns. Svg divides by the column count, so it asks for a layout
  // only when there are entries.
  if (entries.empty()) return grid;
  std::vector<double> widths;
  widths.reserve(entries.size());
  // A caption too long for the frame counts as the full width here; Svg later cuts it with
  // FittedCaption.
  for (const LegendEntry& e : entries) widths.push_back(std::min(LegendEntryWidth(e.Caption), width));
  // Every entry is at least 22 wide, so no more columns than that fit need trying; one column always fits.
  const auto most = static_cast<std::size_t>(std::max(1.0, std::floor(width / 22)));
  for (std::size_t columns = std::min(entries.size(), most); columns >= 1; --columns) {
    std::vector<double> column_widths(columns, 0);
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // With two columns, entries 0, 2, 4 share the first width and 1, 3, 5 the second, each as
      // wide as its widest entry.
      column_widths[i % columns] = std::max(column_widths[i % columns], widths[i]);
    }
    double total = 0;
    for (const double c : column_widths) total += c;
    // A single column is accepted whatever its total, so the loop leaves with at least one column
    // and the unsigned counter is not taken below 1.
    if (total <= width || columns == 1) {
      grid.ColumnWidths = std::move(column_widths);
      grid.Width = total;
      break;
    }
  }
  // Entries past the row limit are left out: four entries in two columns with one row allowed show
  // two.
  grid.Shown = std::min(entries.size(), max_rows * grid.ColumnWidths.size());
  return grid;
}

// Draws the key inside the 14 points before the caption: a line from x to x + 10, or a square of 7
// from x + 2 to x + 9. The point (x, y) is the entry's top left corner.
void DocxChart::LegendKey(std::string& out, double x, double y, std::string_view color, bool is_line) {
  if (is_line) {
    out += "<path d=\"M" + N(x) + " " + N(y + 5) + "h" + N(10) + "\" stroke=\"";
    WordHtmlText::AppendEncoded(out, color);
    out += "\" stroke-width=\"2\"/>";
  } else {
    out += "<rect x=\"" + N(x + 2) + "\" y=\"" + N(y + 1) + "\" width=\"7\" height=\"7\" fill=\"";
    WordHtmlText::AppendEncoded(out, color);
    out += "\"/>";
  }
}

// Turns a data range and the axis' optional settings into bounds and a step. Bounds given by the
// axis are kept unless they cross; the others are widened to include zero and rounded out to whole
// steps.
DocxChart::AxisScale DocxChart::Scale(double low, double high, const Axis* axis, bool percent, bool room) {
  const std::optional<double> given_min = axis != nullptr ? axis->Min : std::nullopt;
  const std::optional<double> given_max = axis != nullptr ? axis->Max : std::nullopt;
  const std::optional<double> unit = axis != nullptr ? axis->MajorUnit : std::nullopt;
  AxisScale scale;
  // Percent scales work in fractions, 0 to 1 by 0.1, and ignore the data range. They return before
  // the rounding, so they get no extra step above 100%.
  if (percent) {
    scale.Min = given_min.value_or(0);
    scale.Max = given_max.value_or(1);
    scale.Step = CheckedStep(unit.value_or(0.1), scale.Min, scale.Max);
    return scale;
  }
  double min = given_min ? *given_min : std::min(0.0, low);
  double max = given_max ? *given_max : std::max(0.0, high);
  // Equal or crossed bounds would leave no range to divide: 5 and 2 become 5 to 6, and data that
  // is all zero becomes 0 to 1.
  if (min >= max) max = min + 1;
  const double step = CheckedStep(unit, min, max);
  // Rounding outwards may overflow at the ends of the double range; such a bound stays as it was.
  // Out to the next major unit; with room, data that ends on one still gets a unit more, so that the tallest bar
  // does not touch the plot's edge.
  if (double rounded = std::floor(min / step) * step; !given_min && std::isfinite(rounded)) {
    // The test for a negative minimum keeps the axis of positive data starting at 0. With a step
    // of 5, -10 is already a multiple and moves to -15.
    if (room && min < 0 && std::abs(rounded - min) <= step * 1e-9) rounded -= step;
    // Taking off the extra step can overflow too, hence a second check.
    if (std::isfinite(rounded)) min = rounded;
  }
  // With a step of 5, 12 goes to 15. With a step of 20, 60 stays 60, or goes to 80 with room. The
  // tolerance is needed because 0.3 / 0.1 * 0.1, rounded up, comes out as 0.30000000000000004, not
  // 0.3.
  if (double rounded = std::ceil(max / step) * step; !given_max && std::isfinite(rounded)) {
    if (room && max > 0 && std::abs(rounded - max) <= step * 1e-9) rounded += step;
    if (std::isfinite(rounded)) max = rounded;
  }
  // At magnitudes such as 1e300, adding 1 changes nothing, so the bounds may still be equal here;
  // a whole step is tried instead.
  if (min >= max) max = min + step;
  scale.Min = min;
  scale.Max = max;
  scale.Step = step;
  return scale;
}

// Draws from back to front, since later SVG elements cover earlier ones. The title and then the
// legend take their share of the box left, top, right, bottom, and the plot gets what remains.
std::string DocxChart::Svg(double width, double height) const {
  // NaN, infinite and too small sizes become 1, so the view box has a positive area and the
  // divisions below stay finite.
  const double w = std::isfinite(width) && width >= 1 ? width : 1;
  const double h = std::isfinite(height) && height >= 1 ? height : 1;
  // One user unit is one point. The style's 100% sizes override the width and height attributes,
  // so the drawing scales with its container.
  std::string out = "<svg class=\"word-chart\" aria-hidden=\"true\" viewBox=\"0 0 " + N(w) + " " + N(h) +
                    "\" width=\"" + N(w) + "pt\" height=\"" + N(h) +
                    "pt\" style=\"position:absolute;left:0;top:0;width:100%;height:100%;overflow:hidden\" "
                    "font-family=\"Calibri, sans-serif\">";

  const std::string_view background = Style < 33 ? "bg1" : Style <= 40 ? "lt1" : "dk1";
  const std::string default_fill = SchemeColor(background, {}).value_or("#FFFFFF");
  // An empty result means no fill and is written as "none"; the style's background is what the
  // chart gets when its properties name no fill.
  const std::string fill = PropertiesFill(ChartSpaceProperties, default_fill).value_or("none");
  const WordXmlElement* ln = Copy::Child(ChartSpaceProperties, "ln");
  std::optional<DocxResolvedColor> border;
  // Without line properties, with noFill, or with a colour that does not resolve, the border stays
  // empty and the frame is written with stroke "none".
  if (ln != nullptr && Copy::Child(ln, "noFill") == nullptr) {
    border = DocxDrawingColor::Resolve(Copy::Child(ln, "solidFill"), Theme);
  }
  out += "<rect width=\"" + N(w) + "\" height=\"" + N(h) + "\" fill=\"" + fill + "\"";
  out += border ? " stroke=\"" + border->Css + "\" stroke-width=\"0.75\"/>" : std::string(" stroke=\"none\"/>");

  // The amounts are thousandths of a percent. For a black text colour, 65% of its luminance plus
  // 35% gives 0.35 x 255 = 89, which is #595959, the same as the fallback.
  const std::string text_color = SchemeColor("tx1", {{"lumMod", 65000}, {"lumOff", 35000}}).value_or("#595959");
  double left = 6, top = 6, right = w - 6, bottom = h - 6;

  if (Title) {
    const std::vector<std::string_view> lines = Lines(*Title);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Text(out, w * 0.5, 20 + 16.8 * static_cast<double>(i), lines[i], 14, text_color, "middle", 0, TitleBold);
    }
    // The lines are 16.8 apart, 1.2 times the font size of 14. One line moves the top to 30.8, two
    // to 47.6.
    top = 6 + 8 + 16.8 * static_cast<double>(lines.size());
  }

  const std::vector<LegendEntry> entries = LegendEntries();
  if (!entries.empty()) {
    // Read without a check: this relies on LegendEntries returning nothing when the chart has no
    // legend position.
    const std::string& position = *LegendPosition;
    if (position == "r" || position == "l" || position == "tr") {
      double longest = 0;
      for (const LegendEntry& e : entries) longest = std::max(longest, Utf16Length(e.Caption));
      // Side legends take at most a third of the width. "North" needs 5 x 4.95 + 18 = 42.75, so in
      // a chart 300 wide it starts at 294 - 42.75 = 251.25.
      const double legend_width = std::min(w / 3, longest * 9 * 0.55 + 18);
      double y = (top + bottom) * 0.5 - 13 * static_cast<double>(entries.size()) * 0.5;
      const double x = position == "l" ? 6 : right - legend_width;
      for (const LegendEntry& e : entries) {
        LegendKey(out, x, y, e.Color, e.IsLine);
        Text(out, x + 14, y + 8, e.Caption, 9, text_color, "start", 0);
        y += 13;
      }
      if (position == "l") {
        // The legend's width, the margin of 6 before it and a gap of 6 after it.
        left = legend_width + 6 + 6;
      } else {
        right -= legend_width + 6;
      }
    } else {
      // As many centred rows as the entries need within the frame, taking at most half of the height left.
      const double row_width = std::max(w - 12, 1.0);
      const auto max_rows = static_cast<std::size_t>(std::max(1.0, std::floor((bottom - top) * 0.5 / 13)));
      const LegendGrid grid = LegendLayout(entries, row_width, max_rows);
      const std::size_t columns = grid.ColumnWidths.size();
      // The row count is rounded up, so a partly filled last row gets its full 13. This height is
      // the legend's and hides the parameter, whose checked value is h.
      const double height = 13 * std::ceil(static_cast<double>(grid.Shown) / static_cast<double>(columns));
      const double start_x = std::max(6.0, w * 0.5 - grid.Width * 0.5);
      const double start_y = position == "t" ? top : bottom - height;
      double x = start_x, y = start_y;
      for (std::size_t i = 0; i < grid.Shown; ++i) {
        // Entry 0 also has remainder 0, but it must stay in the first row.
        if (i > 0 && i % columns == 0) {
          x = start_x;
          y += 13;
        }
        const LegendEntry& e = entries[i];
        LegendKey(out, x, y, e.Color, e.IsLine);
        // Cutting to the row width is enough: a caption is cut only when its entry fills the whole
        // row, which then has one column. Shorter captions already fit their column.
        Text(out, x + 14, y + 8, FittedCaption(e.Caption, row_width), kLegendFontSize, text_color, "start", 0);
        x += grid.ColumnWidths[i % columns];
      }
      if (position == "t") {
        top += height + 6;
      } else {
        bottom -= height + 6;
      }
    }
  }

  // The fractions are of the whole frame and replace the box computed so far. The title and the
  // legend are already drawn and do not move: X 0.25 and W 0.5 in a width of 400 give 100 to 300.
  if (ManualLayout) {
    left = ManualLayout->X * w;
    top = ManualLayout->Y * h;
    right = (ManualLayout->X + ManualLayout->W) * w;
    bottom = (ManualLayout->Y + ManualLayout->H) * h;
  }

  if (!Groups.empty()) {
    // The first group alone decides how the plot is drawn. DrawAxes reads the first group without
    // a check, so it must stay behind this test for an empty list.
    const Group& first = Groups.front();
    if (first.Kind == ChartKind::Pie || first.Kind == ChartKind::Doughnut) {
      DrawPie(out, first, left, top, right, bottom, text_color);
    } else if (first.Kind == ChartKind::Radar) {
      DrawRadar(out, first, left, top, right, bottom, text_color);
    } else {
      DrawAxes(out, left, top, right, bottom, text_color);
    }
  }
  out += "</svg>";
  return out;
}

// Works in a fixed order: choose the axes, find the scales, make the tick labels, take space for
// titles and labels off the box, and only then draw. Anything placed by a scale needs the final
// box, so new space must be taken before plot_width is computed.
void DocxChart::DrawAxes(std::string& out, double left, double top, double right, double bottom,
                         std::string_view text_color) const {
  const Axis* value_axis = ValueAxis();
  const Axis* category_axis = CategoryAxis();
  bool horizontal = false, percent = false;
  std::size_t longest_values = 0;
  std::int32_t total = 0;
  for (const Group& g : Groups) {
    // One horizontal bar group turns the axes for the whole chart.
    horizontal = horizontal || (g.Kind == ChartKind::Bar && g.Horizontal);
    percent = percent || g.Grouping == "percentStacked";
    total += static_cast<std::int32_t>(g.Series.size());
    for (const Series& s : g.Series) longest_values = std::max(longest_values, s.Values.size());
  }
  const bool xy = Groups.front().Kind == ChartKind::Scatter || Groups.front().Kind == ChartKind::Bubble;
  // An xy chart's x axis is its second value axis, unless the positions say otherwise: producers write the x axis
  // first, placed at the bottom or top, and the value (y) axis beside the plot.
  const Axis* x_value_axis = nullptr;
  if (xy) {
    const Axis* first = nullptr;
    for (const Axis& a : Axes) {
      if (a.IsCategory) continue;
      if (first == nullptr) {
        first = &a;
      } else {
        x_value_axis = &a;
        break;
      }
    }
    const auto across = [](const Axis* a) { return a != nullptr && (a->Position == "b" || a->Position == "t"); };
    // Swaps only when the first value axis lies across and the second does not. Without positions
    // neither counts as across, and the second stays the x axis.
    if (x_value_axis != nullptr && across(first) && !across(x_value_axis)) {
      value_axis = x_value_axis;
      x_value_axis = first;
    }
  }
  const std::vector<std::string> categories = CategoryLabels();
  // At least 1, because the label positions divide by it.
  const auto n = static_cast<std::int32_t>(std::max<std::size_t>(longest_values, 1));

  // The data range; a gap and an index past a series' end count 0, which the range always holds.
  double low = 0, high = 0;
  const auto widen = [&](double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  };
  for (const Group& g : Groups) {
    if (g.Grouping == "stacked") {
      std::size_t size = 0;
      for (const Series& s : g.Series) size = std::max(size, s.Values.size());
      std::vector<double> positive(size), negative(size);
      for (const Series& s : g.Series) {
        for (std::size_t i = 0; i < s.Values.size(); ++i) {
          // Positive and negative values stack away from zero separately: 3, -2 and 4 in one
          // category reach 7 and -2, not 5. Gaps add nothing.
          if (s.Values[i]) (*s.Values[i] >= 0 ? positive : negative)[i] += *s.Values[i];
        }
      }
      for (std::size_t i = 0; i < size; ++i) {
        widen(positive[i]);
        widen(negative[i]);
      }
    } else {
      for (const Series& s : g.Series) {
        for (const auto& v : s.Values) {
          if (v) widen(*v);
        }
      }
    }
  }
  const AxisScale y_scale = Scale(low, high, value_axis, percent, true);

  // The scale for categories, one unit each. It is replaced only when the first group is an xy
  // one, so a scatter group behind a bar group is drawn on this one.
  AxisScale x_scale{0, static_cast<double>(n), 1};
  if (xy) {
    std::optional<double> smallest, largest;
    const auto collect = [&](double v) {
      smallest = smallest ? std::min(*smallest, v) : v;
      largest = largest ? std::max(*largest, v) : v;
    };
    for (const Group& g : Groups) {
      for (const Series& s : g.Series) {
        // A series without x values is placed at 1, 2, 3 and so on, so its first and last
        // positions are enough for the range.
        if (s.XValues.empty()) {
          if (!s.Values.empty()) {
            collect(1);
            collect(static_cast<double>(s.Values.size()));
          }
        } else {
          for (const auto& x : s.XValues) {
            if (x) collect(*x);
          }
        }
      }
    }
    const Axis* x_axis = x_value_axis != nullptr ? x_value_axis : category_axis;
    x_scale = Scale(smallest.value_or(0), largest.value_or(1), x_axis, false);
    // From here on the x axis stands in for the category axis, so its title and its deleted flag
    // are the ones used below.
    if (x_axis != nullptr && !x_axis->IsCategory) category_axis = x_axis;
  }
  const bool category_deleted = category_axis != nullptr && category_axis->Deleted;

  std::string_view format = "General";
  // The axis' own format wins, then percent, then the format of the first series. The view points
  // into the chart or a literal, and both outlive its use here.
  if (value_axis != nullptr && value_axis->FormatCode) {
    format = *value_axis->FormatCode;
  } else if (percent) {
    format = "0%";
  } else if (Groups.front().Series.front().FormatCode) {
    format = *Groups.front().Series.front().FormatCode;
  }
  std::vector<Tick> ticks;
  double longest_tick = 0;
  if (value_axis == nullptr || !value_axis->Deleted) {
    ForEachTick(y_scale, [&](double v) {
      // The label comes from the rounded value, while the tick keeps the unrounded one for its
      // position.
      ticks.push_back({FormatNumber(RoundTen(v), format, Date1904), v});
      longest_tick = std::max(longest_tick, Utf16Length(ticks.back().Label));
    });
  }
  const double label_column = ticks.empty() ? 0 : 4 + 9 * 0.55 * longest_tick;

  // A deleted value axis still shows its title, unlike the category axis below. Titles take their
  // space before the labels do, so they end up outside them.
  if (value_axis != nullptr && value_axis->Title) {
    if (!horizontal) {
      left += 14;
      Text(out, left - 6, (top + bottom) * 0.5, *value_axis->Title, 10, text_color, "middle", -90);
    } else {
      bottom -= 14;
      Text(out, (left + right) * 0.5, bottom + 12, *value_axis->Title, 10, text_color, "middle", 0);
    }
  }
  if (category_axis != nullptr && category_axis->Title && !category_axis->Deleted) {
    if (!horizontal) {
      bottom -= 14;
      Text(out, (left + right) * 0.5, bottom + 12, *category_axis->Title, 10, text_color, "middle", 0);
    } else {
      left += 14;
      Text(out, left - 6, (top + bottom) * 0.5, *category_axis->Title, 10, text_color, "middle", -90);
    }
  }
  if (!horizontal) {
    left += label_column;
    bottom -= category_deleted ? 0 : 13;
  } else {
    bottom -= 13;
    if (!category_deleted) {
      double longest = 0;
      for (const std::string& c : categories) longest = std::max(longest, Utf16Length(c));
      // Long category names may take at most a third of the width left, so that the bars keep the
      // rest.
      left += std::min((right - left) / 3, 6 + 9 * 0.55 * longest);
    }
  }

  const double plot_width = std::max(1.0, right - left);
  const double plot_height = std::max(1.0, bottom - top);
  if (const auto plot_fill = PropertiesFill(PlotAreaProperties, std::nullopt)) {
    out += "<rect x=\"" + N(left) + "\" y=\"" + N(top) + "\" width=\"" + N(plot_width) + "\" height=\"" +
           N(plot_height) + "\" fill=\"" + *plot_fill + "\"/>";
  }
  const std::string grid = SchemeColor("tx1", {{"lumMod", 15000}, {"lumOff", 85000}}).value_or("#D9D9D9");
  // A chart without a value axis gets grid lines. A deleted axis gets none whatever its setting,
  // because it has no ticks to loop over.
  const bool grid_lines = value_axis == nullptr || value_axis->MajorGridlines;
  for (const Tick& tick : ticks) {
    const double f = y_scale.Fraction(tick.Value);
    if (!horizontal) {
      const double y = bottom - f * plot_height;
      if (grid_lines) {
        out += "<path d=\"M" + N(left) + " " + N(y) + "H" + N(right) + "\" stroke=\"" + grid +
               "\" stroke-width=\"0.75\"/>";
      }
      Text(out, left - 4, y + 3, tick.Label, 9, text_color, "end", 0);
    } else {
      const double x = left + f * plot_width;
      if (grid_lines) {
        out += "<path d=\"M" + N(x) + " " + N(top) + "V" + N(bottom) + "\" stroke=\"" + grid +
               "\" stroke-width=\"0.75\"/>";
      }
      Text(out, x, bottom + 11, tick.Label, 9, text_color, "middle", 0);
    }
  }

  if (xy) {
    ForEachTick(x_scale, [&](double v) {
      Text(out, left + x_scale.Fraction(v) * plot_width, bottom + 11, FormatNumber(RoundTen(v), "General"), 9,
           text_color, "middle", 0);
    });
  } else if (!category_deleted) {
    for (std::int32_t i = 0; i < n; ++i) {
      const std::string label = static_cast<std::size_t>(i) < categories.size()
                                    ? categories[static_cast<std::size_t>(i)]
                                    : std::to_string(i + 1);
      // The middle of the category's slot: four categories stand at 0.125, 0.375, 0.625 and 0.875.
      const double f = (i + 0.5) / n;
      if (!horizontal) {
        Text(out, left + f * plot_width, bottom + 11, label, 9, text_color, "middle", 0);
      } else {
        // Measured up from the bottom, so the first category of a horizontal chart is the lowest.
        Text(out, left - 4, bottom - f * plot_height + 3, label, 9, text_color, "end", 0);
      }
    }
  }

  // Drawn after the grid so that the data covers it. The total counts the series of all groups,
  // not just of the one being drawn.
  for (const Group& g : Groups) {
    switch (g.Kind) {
      case ChartKind::Bar:
        DrawBars(out, g, n, left, top, plot_width, plot_height, y_scale, total, text_color);
        break;
      case ChartKind::Line:
      case ChartKind::Area:
        DrawLines(out, g, n, left, top, plot_width, plot_height, y_scale, total, text_color);
        break;
      case ChartKind::Scatter:
      case ChartKind::Bubble:
        DrawScatter(out, g, left, top, plot_width, plot_height, y_scale, x_scale, total, text_color);
        break;
      // Kinds without axes, such as a pie behind a bar group, are not drawn.
      default:
        break;
    }
  }
  // The base line comes last so that bars and areas do not cover it.
  out += "<path d=\"M" + N(left) + " " + N(bottom) + "H" + N(right) + "\" stroke=\"" + grid +
         "\" stroke-width=\"0.75\"/>";
}

}  // namespace orv::viewer
