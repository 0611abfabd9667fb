// The extended-chart kinds on a linear value axis: the histogram with its bins and Pareto line, the waterfall,
// the funnel and the box and whisker chart.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

// Boxes a chart draws at most, and the category and series pairs it looks at: a series without categories has a
// box in every category, so a few such series beside many categories could otherwise ask for billions.
constexpr std::int64_t kMaxBoxes = DocxChartEx::kMaxPoints;
constexpr std::int64_t kMaxBoxSlots = std::int64_t{DocxChartEx::kMaxPoints} * 16;

// Counts code points: bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a
// two-byte "é" counts as 1. The label width estimates rely on this, since size() would reserve too
// much room for text outside ASCII.
std::size_t Characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text that is not a number, such as the "auto" of a binning limit, gives the same result as an
// absent attribute.
std::optional<double> Double(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return DocxDrawingNumbers::ParseDouble(*text, true);
}

// "1" or "true" shows, absent shows, anything else hides.
bool Shown(const WordXmlElement* visibility, std::string_view name) {
  const auto value = Copy::Attribute(visibility, name);
  return !value || *value == "1" || *value == "true";
}

// Missing points are dropped, not read as 0. The order matters: the bin counts and whiskers use
// binary search on the result, and Quartile indexes it by rank.
std::vector<double> SortedNumbers(const DocxChartEx::Series& series) {
  std::vector<double> out;
  for (const auto& v : series.Values) {
    if (v) out.push_back(*v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Scott's rule, 3.49 * s * n^(-1/3), with s the sample standard deviation. For 1, 2, 2, 3 the mean
// is 2, s is sqrt(2 / 3) = 0.816 and the width 1.795. Equal numbers give 0, which the caller must
// replace; x must not be empty.
double ScottWidth(const std::vector<double>& x) {
  const auto n = static_cast<double>(x.size());
  const double mean = std::accumulate(x.begin(), x.end(), 0.0) / n;
  double squares = 0;
  for (const double v : x) squares += (v - mean) * (v - mean);
  // With a single number the divisor stays 1, so s is 0 instead of 0 / 0.
  const double s = std::sqrt(squares / std::max(n - 1, 1.0));
  return 3.49 * s * std::pow(n, -1.0 / 3);
}

// ceiling((end - start) / width - 10^-9) as a 32-bit count, at least 1.
std::int32_t BinCount(double start, double end, double width) {
  // The small subtraction keeps rounding noise from adding a bin: a quotient of 2.0000000001 gives
  // 2 bins, not 3. Equal bounds come out as 0 and are raised to 1.
  return std::max(1, DocxDrawingNumbers::Truncate(std::ceil((end - start) / width - 1e-9)));
}

}  // namespace

// A bound set on the axis is used as it stands, while an automatic one takes in 0 and then moves
// outward to a multiple of the step. The step has to come first, from the unrounded range: with a
// minimum of 10 and data up to 23 it is 5, and the maximum becomes 25.
DocxChartEx::ValueScaleResult DocxChartEx::ValueScale(double low, double high) const {
  ValueScaleResult out;
  out.Min = AxisMin ? *AxisMin : std::min(0.0, low);
  out.Max = AxisMax ? *AxisMax : std::max(0.0, high);
  // The step needs a range above 0, so this overrides even a given maximum: bounds of 5 and 5
  // become 5 to 6.
  if (out.Min >= out.Max) out.Max = out.Min + 1;
  // A unit that is not above 0 or would give more than kMaxTicks ticks is replaced, as in the classic charts.
  out.Step = DocxChart::CheckedStep(AxisMajorUnit, out.Min, out.Max);
  // Rounds away from the data, so a low of -3 with step 2 becomes -4.
  if (!AxisMin) out.Min = std::floor(out.Min / out.Step) * out.Step;
  if (!AxisMax) out.Max = std::ceil(out.Max / out.Step) * out.Step;
  if (out.Min >= out.Max) out.Max = out.Min + out.Step;
  return out;
}

// Draws the grid lines and tick labels and returns the geometry that maps values to y. The
// returned Left lies to the right of the title and labels, so a caller must place its columns from
// axis.Left and not from the left it passed in.
DocxChartEx::ValueAxisResult DocxChartEx::ValueAxis(std::string& out, double min, double max, double step,
                                                    double left, double top, double bottom, double right,
                                                    std::optional<std::string_view> format_code,
                                                    std::vector<std::string>* texts) const {
  struct Tick {
    double Value;
    std::string Text;
  };
  // Collected before anything is drawn, because the longest text decides where the grid lines
  // start.
  std::vector<Tick> ticks;
  // Bounded by count as well: a step that is tiny against the start (v + step == v) must still end.
  double v = min;
  // Repeated addition drifts: 0.1 added three times lies just above 0.3. The thousandth of a step
  // keeps such a last tick, and RoundTen removes the drift from its text.
  for (std::int32_t i = 0; i <= DocxChart::kMaxTicks && v <= max + step / 1000; ++i, v += step) {
    ticks.push_back({v, DocxChart::FormatNumber(DocxChart::RoundTen(v), format_code)});
  }
  std::size_t longest = 0;
  for (const Tick& tick : ticks) longest = std::max(longest, Characters(tick.Text));
  // Estimated, not measured: font size 9 at 0.55 of it per character, plus the gap of 4 that the
  // labels keep from the plot. One-digit labels take 9 * 0.55 + 4 = 8.95.
  const double label_width = 9.0 * static_cast<double>(longest) * 0.55 + 4;
  // The title takes its 14 units before the labels take theirs, so it ends up outside them.
  if (ValueAxisTitle) {
    Label(out, texts, left + 6, (top + bottom) / 2, *ValueAxisTitle, 10, "middle", std::nullopt, kSearchable);
    left += 14;
  }
  left += label_width;
  ValueAxisResult axis;
  axis.Min = min;
  axis.Max = max;
  axis.Top = top;
  axis.Bottom = bottom;
  axis.Left = left;
  const std::string text_color = TextColor();
  for (const Tick& tick : ticks) {
    const double y = axis.Y(tick.Value);
    out += "<path d=\"M" + N(left) + " " + N(y) + "H" + N(right) + "\" stroke=\"#D9D9D9\" stroke-width=\"0.75\"/>";
    // Tick texts are computed, so they are neither collected in texts nor marked searchable.
    Label(out, nullptr, left - 4, y + 3, tick.Text, 9, "end", text_color, 0);
  }
  return axis;
}

// A round bracket marks an end that does not belong to the bin, as in "(1.5, 2]". Only the label
// is rounded, 0.1 + 0.2 reading 0.3; the counting in Columns uses the exact bounds.
std::string DocxChartEx::Range(double a, double b, bool open_at_a, bool open_at_b) {
  return std::string(open_at_a ? "(" : "[") + DocxChart::FormatNumber(DocxChart::RoundTen(a), "General") + ", " +
         DocxChart::FormatNumber(DocxChart::RoundTen(b), "General") + (open_at_b ? ")" : "]");
}

// Works in one of two ways: with an aggregation element it sums the values by category text, in
// order of first appearance; otherwise it sorts the numbers and counts them into bins.
std::vector<DocxChartEx::Column> DocxChartEx::Columns(const Series& series) const {
  std::vector<Column> out;
  if (Copy::Child(series.LayoutProperties, "aggregation") != nullptr) {
    const std::vector<std::string>* labels = series.Categories.empty() ? nullptr : &series.Categories.front();
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < series.Values.size(); ++i) {
      // A point without a category is named by its position from 1: categories a, b, a over five
      // points give the columns a, b, 4 and 5.
      std::string label = labels != nullptr && i < labels->size() ? (*labels)[i] : std::to_string(i + 1);
      // out.size() is the index the column gets if the label is new. The label may have been moved
      // into the map by then, so the text is read back through at->first.
      const auto [at, added] = index.try_emplace(std::move(label), out.size());
      if (added) out.push_back({at->first, 0});
      // A missing value adds 0, but its category still keeps a column.
      out[at->second].Value += series.Values[i].value_or(0);
    }
    return out;
  }
  const std::vector<double> x = SortedNumbers(series);
  // The lines below read the first and last number, so they need at least one.
  if (x.empty()) return out;
  const WordXmlElement* binning = Copy::Child(series.LayoutProperties, "binning");
  // "l" makes bins of the form [lo, hi); anything else, an absent attribute included, makes them
  // (lo, hi].
  const bool left_closed = Copy::Attribute(binning, "intervalClosed") == "l";
  const std::optional<double> underflow = Double(Copy::Attribute(binning, "underflow"));
  const std::optional<double> overflow = Double(Copy::Attribute(binning, "overflow"));
  // The bins span only the range between the limits; numbers outside it go to the underflow and
  // overflow columns.
  const double start = underflow.value_or(x.front());
  const double end = overflow.value_or(x.back());

  double width = 0;
  const WordXmlElement* size = Copy::Child(binning, "binSize");
  const WordXmlElement* count = Copy::Child(binning, "binCount");
  // The number is the element's text, or its "val" attribute as the producing applications write it.
  const auto setting = [](const WordXmlElement* e) -> std::string {
    if (e == nullptr) return {};
    std::string text = e->Value();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text = Copy::Attribute(e, "val").value_or("");
    return text;
  };
  // A size or count that is absent, unreadable or not above 0 counts as not given. Size wins over
  // count, and Scott's rule is the last choice, so a count of -3 ends up there.
  const double given_size = DocxDrawingNumbers::ParseDouble(setting(size), true).value_or(0);
  const std::int32_t given_count = DocxDrawingNumbers::ParseInt32(setting(count)).value_or(0);
  // Equal numbers have no spread and give a width of 0. The fallback is the whole range but at
  // least 1, so 4, 4, 4 gives the single bin [4, 5].
  const auto usable = [&](double w) { return w > 0 ? w : std::max(1.0, end - start); };
  if (given_size > 0) {
    width = given_size;
  } else if (given_count > 0) {
    width = (end - start) / given_count;
  } else {
    width = ScottWidth(x);
  }
  width = usable(width);
  // More bins than a chart can show: Scott's rule instead, and when even that gives too many, the range in
  // kMaxBins equal bins.
  if (BinCount(start, end, width) > kMaxBins) width = usable(ScottWidth(x));
  if (BinCount(start, end, width) > kMaxBins) width = (end - start) / kMaxBins;
  // Bounds the loop below even if rounding in the width leaves the computed count above the limit.
  const std::int32_t k = std::min(BinCount(start, end, width), kMaxBins);

  // Counts of x <= v and x < v over the sorted numbers.
  const auto at_most = [&](double v) {
    return static_cast<double>(std::upper_bound(x.begin(), x.end(), v) - x.begin());
  };
  const auto below = [&](double v) { return static_cast<double>(std::lower_bound(x.begin(), x.end(), v) - x.begin()); };
  const auto total = static_cast<double>(x.size());
  if (underflow) {
    // Left-closed bins start with start itself, so the underflow column holds only what lies below it.
    out.push_back({(left_closed ? "<" : "\xE2\x89\xA4") + DocxChart::FormatNumber(start, "General"),
                   left_closed ? below(start) : at_most(start)});
  }
  for (std::int32_t i = 0; i < k; ++i) {
    // The first bin takes start itself because 0 * width is NaN when extreme numbers have made the
    // width infinite.
    const double lo = i == 0 ? start : start + i * width;
    double hi = start + (i + 1) * width;
    const bool first = i == 0, last = i == k - 1;
    // With an overflow column the bins end where it begins; a last bin reaching past it would count its
    // numbers twice.
    if (last) hi = overflow ? end : std::max(hi, end);
    double n = 0;
    // Right-closed bins leave out their lower bound, so without an underflow column the first bin
    // is closed at both ends or the smallest number would be lost. For 1, 2, 2, 3 in two bins, [1,
    // 2] holds 3 - 0 = 3 and (2, 3] holds 4 - 3 = 1.
    if (!left_closed) {
      const bool closed_below = first && !underflow;
      n = at_most(hi) - (closed_below ? below(lo) : at_most(lo));
      out.push_back({Range(lo, hi, !closed_below, false), n});
    } else {
      // The mirror case: without an overflow column the last bin also takes its upper bound, so
      // that the largest number is counted. The same numbers give [1, 2) = 1 and [2, 3] = 4 - 1 =
      // 3.
      const bool closed_above = last && !overflow;
      n = (closed_above ? at_most(hi) : below(hi)) - below(lo);
      out.push_back({Range(lo, hi, false, !closed_above), n});
    }
    // An overflow limit below the underflow limit puts hi below lo and makes the difference
    // negative; such a bin counts as empty.
    out.back().Value = std::max(0.0, n);
  }
  // A number equal to the limit belongs to the last bin when bins are right-closed and to this
  // column when they are left-closed. Left-closed with a limit of 2.5, the numbers 1, 1.5, 2, 2.5,
  // 3 leave 2 here.
  if (overflow) {
    out.push_back({(left_closed ? "\xE2\x89\xA5" : ">") + DocxChart::FormatNumber(end, "General"),
                   left_closed ? total - below(end) : total - at_most(end)});
  }
  return out;
}

// Finds the rank h, counted from 1, and interpolates between its two neighbours. For 1, 2, 3, 4
// and p = 0.25 the exclusive rank is 1.25 and gives 1.25, the inclusive rank is 1.75 and gives
// 1.75. x must be sorted and not empty.
double DocxChartEx::Quartile(const std::vector<double>& x, double p, bool exclusive) {
  const auto n = static_cast<double>(x.size());
  const double h = exclusive ? (n + 1) * p : (n - 1) * p + 1;
  // Small samples can put an exclusive rank outside the data: for 1, 9 and p = 0.75 it is 2.25,
  // which yields 9. The upper check also keeps x[i + 1] below within the vector.
  if (h <= 1) return x.front();
  if (h >= n) return x.back();
  const double k = std::floor(h);
  const auto i = static_cast<std::size_t>(k) - 1;
  return x[i] + (h - k) * (x[i + 1] - x[i]);
}

void DocxChartEx::DrawHistogram(std::string& out, std::vector<std::string>* texts, const Series& main,
                                double left, double top, double right, double bottom) const {
  std::vector<Column> columns = Columns(main);
  const Series* pareto = nullptr;
  for (const Series& series : SeriesList) {
    if (!series.Hidden && series.LayoutId == "paretoLine") {
      pareto = &series;
      break;
    }
  }
  // Sorted before anything is drawn, since the bars and the running sum both follow this order.
  // The stable sort leaves equal columns in their earlier order.
  if (pareto != nullptr) {
    std::stable_sort(columns.begin(), columns.end(),
                     [](const Column& a, const Column& b) { return a.Value > b.Value; });
  }
  if (columns.empty()) return;
  // Room for the percentage labels, which start 4 units to the right of the plot.
  if (pareto != nullptr) right -= 30;
  double baseline = bottom - 14;
  if (CategoryAxisTitle) {
    // Placed from the old baseline; raising the baseline afterwards leaves a row for the column
    // labels between the plot and this title.
    Label(out, texts, (left + right) / 2, baseline + 12, *CategoryAxisTitle, 10, "middle", std::nullopt,
          kSearchable);
    baseline -= 14;
  }
  double largest = columns.front().Value;
  for (const Column& c : columns) largest = std::max(largest, c.Value);
  const ValueScaleResult scale = ValueScale(0, largest);
  const ValueAxisResult axis = ValueAxis(out, scale.Min, scale.Max, scale.Step, left, top, baseline, right,
                                         std::nullopt, texts);
  const double cw = (right - axis.Left) / static_cast<double>(columns.size());
  const std::string color = PointFill(main, -1, Accent(0));
  const bool searchable = Copy::Child(main.LayoutProperties, "aggregation") != nullptr;
  const std::string text_color = TextColor();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const double y = axis.Y(columns[i].Value);
    const double at = static_cast<double>(i) * cw + axis.Left;
    // A column below the axis minimum, or one narrower than its gap, has no extent rather than a negative one.
    out += "<rect x=\"" + N(at + 0.5) + "\" y=\"" + N(y) + "\" width=\"" + N(std::max(0.0, cw - 1)) +
           "\" height=\"" + N(std::max(0.0, axis.Y(scale.Min) - y)) + "\" fill=\"" +
           PointFill(main, static_cast<std::int32_t>(i), color) + "\"/>";
    Label(out, texts, at + cw / 2, baseline + 11, columns[i].Label, 9, "middle", text_color,
          searchable ? kSearchable : 0);
  }
  // The line comes after the bars because SVG paints later elements on top.
  if (pareto == nullptr) return;
  double total = 0;
  for (const Column& c : columns) total += c.Value;
  out += "<path d=\"";
  double running = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    running += columns[i].Value;
    const double x = (static_cast<double>(i) + 0.5) * cw + axis.Left;
    // The line runs over the full plot height as 0 to 100 %, independent of the value axis.
    // Columns 5, 3, 2 on a height of 100 give y = 50, 20 and 0 above a baseline at 100. A total of
    // 0 lies flat on the baseline.
    const double y = total > 0 ? baseline - running / total * (baseline - top) : baseline;
    out += (i == 0 ? "M" : "L") + N(x) + " " + N(y);
  }
  out += "\" fill=\"none\" stroke=\"" + PointFill(*pareto, -1, Accent(1)) + "\" stroke-width=\"2.25\"/>";
  for (const int p : {0, 20, 40, 60, 80, 100}) {
    Label(out, nullptr, right + 4, baseline - p / 100.0 * (baseline - top) + 3, std::to_string(p) + "%", 9, "start",
          text_color, 0);
  }
}

// Turns the points into bars between two levels of a running sum, scales the axis over all those
// levels and then draws. With point 2 as a subtotal, 10, -3, 7 become bars 0 to 10, 10 to 7 and 0
// to 7.
void DocxChartEx::DrawWaterfall(std::string& out, std::vector<std::string>* texts, const Series& main,
                                double left, double top, double right, double bottom) const {
  std::set<std::int32_t> totals;
  if (const WordXmlElement* subtotals = Copy::Child(main.LayoutProperties, "subtotals")) {
    for (const WordXmlElement& idx : subtotals->Elements()) {
      if (idx.LocalName() != "idx") continue;
      // An unreadable index becomes -1, which matches no point.
      totals.insert(DocxDrawingNumbers::ParseInt32(Copy::Attribute(&idx, "val").value_or("")).value_or(-1));
    }
  }
  // From is the level before the point and To the level after it. Kind picks the accent colour: 0
  // for a rise, 1 for a fall, 2 for a total.
  struct Bar {
    double From, To;
    std::int32_t Kind;
  };
  std::vector<Bar> bars;
  double running = 0;
  for (std::size_t i = 0; i < main.Values.size(); ++i) {
    const double g = main.Values[i].value_or(0);
    if (totals.contains(static_cast<std::int32_t>(i))) {
      // A total stands on 0 and shows the point's own number, not the sum so far; the following
      // bars continue from that number.
      bars.push_back({0, g, 2});
      running = g;
    } else {
      bars.push_back({running, running + g, g >= 0 ? 0 : 1});
      running += g;
    }
  }
  if (bars.empty()) return;
  double low = bars.front().From, high = bars.front().From;
  for (const Bar& b : bars) {
    low = std::min({low, b.From, b.To});
    high = std::max({high, b.From, b.To});
  }
  const ValueScaleResult scale = ValueScale(low, high);
  const double baseline = bottom - 14;
  const ValueAxisResult axis = ValueAxis(out, scale.Min, scale.Max, scale.Step, left, top, baseline, right,
                                         main.FormatCode, texts);
  const double s = (right - axis.Left) / static_cast<double>(bars.size());
  const double b = 0.6 * s;
  // Connectors are drawn unless switched off with "0" or "false". Unlike in Shown, any other text
  // leaves them on.
  const bool connectors = [&] {
    const auto value = Copy::Attribute(Copy::Child(main.LayoutProperties, "visibility"), "connectorLines");
    return value != "0" && value != "false";
  }();
  const std::vector<std::string> leaves = Leaves(main);
  const std::string text_color = TextColor();
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& bar = bars[i];
    const double x = axis.Left + static_cast<double>(i) * s + (s - b) / 2;
    // y grows downward, so the rectangle starts at the higher of the two levels, which for a
    // falling bar is From.
    const double y_top = axis.Y(std::max(bar.From, bar.To));
    out += "<rect x=\"" + N(x) + "\" y=\"" + N(y_top) + "\" width=\"" + N(b) + "\" height=\"" +
           N(std::fabs(axis.Y(bar.From) - axis.Y(bar.To))) + "\" fill=\"" +
           PointFill(main, static_cast<std::int32_t>(i), Accent(bar.Kind)) + "\"/>";
    // x + s is the left edge of the next bar, so the line bridges the gap at the level where this
    // bar ends. The last bar has no neighbour to reach.
    if (connectors && i + 1 < bars.size()) {
      out += "<path d=\"M" + N(x + b) + " " + N(axis.Y(bar.To)) + "H" + N(x + s) +
             "\" stroke=\"#A6A6A6\" stroke-width=\"0.75\"/>";
    }
    Label(out, texts, x + b / 2, baseline + 11, i < leaves.size() ? std::string_view(leaves[i]) : "", 9, "middle",
          text_color, kSearchable);
    // Prints the point's own value, such as -3, and not the level reached.
    Label(out, texts, x + b / 2, y_top - 2, DocxChart::FormatNumber(main.Values[i].value_or(0), main.FormatCode), 9,
          "middle", text_color, kSearchable);
  }
}

// Has no value axis: each bar is centred in its row, and its width is the size of the value
// relative to the largest one.
void DocxChartEx::DrawFunnel(std::string& out, std::vector<std::string>* texts, const Series& main, double left,
                             double top, double right, double bottom) const {
  const std::vector<std::string> labels = Leaves(main);
  const std::size_t n = main.Values.size();
  if (n == 0) return;
  std::size_t longest = 0;
  for (const std::string& label : labels) longest = std::max(longest, Characters(label));
  // The same width estimate as for the axis labels, with 6 units for the gap.
  const double x0 = left + 9.0 * static_cast<double>(longest) * 0.55 + 6;
  const double d = right - x0;
  const double m = x0 + d / 2;
  double a = 0;
  for (const auto& v : main.Values) a = std::max(a, std::fabs(v.value_or(0)));
  const double h = (bottom - top) / static_cast<double>(n);
  const std::string bar_color = Accent(0);
  const std::string text_color = TextColor();
  for (std::size_t i = 0; i < n; ++i) {
    const double value = main.Values[i].value_or(0);
    // The sign is ignored for the width: over 100 units, -8, 4 and a missing value get 100, 50 and
    // 0. If all values are 0 the bars have no width, which avoids dividing by 0.
    const double u = a > 0 ? std::fabs(value) / a * d : 0;
    const double t = top + static_cast<double>(i) * h;
    out += "<rect x=\"" + N(m - u / 2) + "\" y=\"" + N(t + 0.1 * h) + "\" width=\"" + N(u) + "\" height=\"" +
           N(0.8 * h) + "\" fill=\"" + PointFill(main, static_cast<std::int32_t>(i), bar_color) + "\"/>";
    const double y = t + h / 2 + 3;
    Label(out, texts, x0 - 4, y, i < labels.size() ? std::string_view(labels[i]) : "", 9, "end", text_color,
          kSearchable);
    // The number keeps the sign that the bar's width leaves out.
    Label(out, texts, m, y, DocxChart::FormatNumber(value, main.FormatCode), 9, "middle", "#FFFFFF", kSearchable);
  }
}

// Works in two passes: the first groups each visible series' numbers by category and finds the
// common range, the second draws a box per category and series. The axis needs the whole range, so
// no box can be drawn during the first pass.
void DocxChartEx::DrawBoxes(std::string& out, std::vector<std::string>* texts, double left, double top,
                            double right, double bottom) const {
  struct BoxSeries {
    const Series* S;
    std::unordered_map<std::size_t, std::vector<double>> ByCategory;  // when the series has category levels
    std::vector<double> All;                                           // when it has none
  };
  std::vector<BoxSeries> boxes;
  // The views point into the category texts of SeriesList, which this const method leaves
  // unchanged.
  std::vector<std::string_view> categories;
  std::unordered_map<std::string_view, std::size_t> category_index;
  // Gives a text its index in order of first appearance. Texts must match exactly, so "a" and "a "
  // are separate categories.
  const auto category = [&](std::string_view text) {
    const auto [at, added] = category_index.try_emplace(text, categories.size());
    if (added) categories.push_back(text);
    return at->second;
  };
  bool any = false;
  double low = 0, high = 0;
  for (const Series& series : SeriesList) {
    if (series.Hidden || series.LayoutId != "boxWhisker") continue;
    // This reference holds only until the next emplace_back, so it must not outlive the iteration.
    BoxSeries& box = boxes.emplace_back();
    box.S = &series;
    if (series.Categories.empty()) {
      category("");
      box.All = SortedNumbers(series);
    } else {
      const std::vector<std::string>& level = series.Categories.front();
      // Registers the texts that have no numbers too, so they keep their label and place on the
      // axis.
      for (const std::string& text : level) category(text);
      // A point past the end of the level belongs to no category and enters no box.
      for (std::size_t i = 0; i < series.Values.size() && i < level.size(); ++i) {
        if (series.Values[i]) box.ByCategory[category(level[i])].push_back(*series.Values[i]);
      }
      for (auto& [c, numbers] : box.ByCategory) std::sort(numbers.begin(), numbers.end());
    }
    for (const auto& v : series.Values) {
      if (!v) continue;
      // The first number sets both bounds, so the initial zeros do not count as data.
      low = any ? std::min(low, *v) : *v;
      high = any ? std::max(high, *v) : *v;
      any = true;
    }
  }
  if (!any) return;
  // A category level without entries leaves this list empty; one blank category keeps nc from
  // being 0 in the division below.
  if (categories.empty()) categories.push_back("");
  const ValueScaleResult scale = ValueScale(std::min(0.0, low), high);
  const double baseline = bottom - 14;
  const ValueAxisResult axis = ValueAxis(out, scale.Min, scale.Max, scale.Step, left, top, baseline, right,
                                         boxes.front().S->FormatCode, texts);
  const auto nc = static_cast<double>(categories.size());
  const auto ns = static_cast<double>(boxes.size());
  const double v = (right - axis.Left) / nc;
  // The boxes of a category share 60 % of its width, and the offset f below centres the group.
  const double e = 0.6 * v / std::max(1.0, ns);
  const std::string text_color = TextColor();
  std::vector<std::string> colors;
  for (std::size_t j = 0; j < boxes.size(); ++j) {
    colors.push_back(PointFill(*boxes[j].S, -1, Accent(static_cast<std::int32_t>(j))));
  }
  std::int64_t slots = 0, drawn = 0;
  for (std::size_t c = 0; c < categories.size(); ++c) {
    Label(out, texts, (static_cast<double>(c) + 0.5) * v + axis.Left, baseline + 11, categories[c], 9, "middle",
          text_color, kSearchable);
    // Pairs without a box also count as slots, because continue still runs ++slots; otherwise
    // sparse series could keep the scan going without ever reaching kMaxBoxes. The category labels
    // are drawn even after a limit is reached.
    for (std::size_t j = 0; j < boxes.size() && slots < kMaxBoxSlots && drawn < kMaxBoxes; ++j, ++slots) {
      const BoxSeries& box = boxes[j];
      const std::vector<double>* numbers = &box.All;
      if (!box.S->Categories.empty()) {
        const auto found = box.ByCategory.find(c);
        // The place stays empty instead of closing up, so a series has the same position in every
        // category.
        if (found == box.ByCategory.end()) continue;
        numbers = &found->second;
      }
      const std::vector<double>& x = *numbers;
      if (x.empty()) continue;
      ++drawn;
      const WordXmlElement* layout = box.S->LayoutProperties;
      // Exclusive is the default; only the exact text "inclusive" changes it.
      const bool exclusive =
          Copy::Attribute(Copy::Child(layout, "statistics"), "quartileMethod") != "inclusive";
      const double q1 = Quartile(x, 0.25, exclusive), median = Quartile(x, 0.5, exclusive),
                   q3 = Quartile(x, 0.75, exclusive);
      const double iqr = q3 - q1;
      // A whisker ends at the outermost number within 1.5 times the quartile distance of the box,
      // not at that fence. For 1 to 9 and 50 the quartiles are 2.75 and 8.25 and the fences -5.5
      // and 16.5, so the whiskers end at 1 and 9, and 50 is an outlier.
      const auto low_end = std::lower_bound(x.begin(), x.end(), q1 - 1.5 * iqr);
      const double lower = low_end == x.end() ? q1 : *low_end;
      const auto high_end = std::upper_bound(x.begin(), x.end(), q3 + 1.5 * iqr);
      const double upper = high_end == x.begin() ? q3 : *(high_end - 1);
      const double f = static_cast<double>(c) * v + axis.Left + (v - ns * e) / 2 + static_cast<double>(j) * e;
      const double cx = f + e / 2;
      // One path holds both whisker lines and their end caps, each cap half as wide as the box's
      // slot.
      out += "<path d=\"M" + N(cx) + " " + N(axis.Y(upper)) + "V" + N(axis.Y(q3)) + "M" + N(cx) + " " +
             N(axis.Y(q1)) + "V" + N(axis.Y(lower)) + "M" + N(cx - e / 4) + " " + N(axis.Y(upper)) + "h" +
             N(e / 2) + "M" + N(cx - e / 4) + " " + N(axis.Y(lower)) + "h" + N(e / 2) +
             "\" stroke=\"#595959\" stroke-width=\"0.75\" fill=\"none\"/>";
      out += "<rect x=\"" + N(f + 0.1 * e) + "\" y=\"" + N(axis.Y(q3)) + "\" width=\"" + N(0.8 * e) +
             "\" height=\"" + N(axis.Y(q1) - axis.Y(q3)) + "\" fill=\"" + colors[j] +
             "\" stroke=\"#595959\" stroke-width=\"0.75\"/>";
      // Drawn after the rectangle, whose fill would otherwise cover it.
      out += "<path d=\"M" + N(f + 0.1 * e) + " " + N(axis.Y(median)) + "h" + N(0.8 * e) +
             "\" stroke=\"#595959\" stroke-width=\"1\"/>";
      const WordXmlElement* visibility = Copy::Child(layout, "visibility");
      if (Shown(visibility, "meanMarker")) {
        // The mean takes in the outliers too, whether or not they are shown.
        const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
        out += "<path d=\"M" + N(cx - 2) + " " + N(axis.Y(mean) - 2) +
               "l4 4m0 -4l-4 4\" stroke=\"#595959\" stroke-width=\"0.75\"/>";
      }
      if (Shown(visibility, "outliers")) {
        for (const double value : x) {
          if (value >= lower && value <= upper) continue;
          out += "<circle cx=\"" + N(cx) + "\" cy=\"" + N(axis.Y(value)) + "\" r=\"1.5\" fill=\"none\" stroke=\"" +
                 colors[j] + "\"/>";
        }
      }
    }
  }
}

}  // namespace orv::viewer
