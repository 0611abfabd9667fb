// What a chart's drawing takes besides geometry: series and point colours (explicit DrawingML colours or the
// chart style's automatic colours), legend entries, data-label texts, category labels and the searchable texts.
// Every colour is resolved through the chart's theme and comes out as "#RRGGBB" or "none".
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

// Derives what the drawing and search code need from the chart model that was read. An explicit
// fill or line colour wins; without one, a series or point index picks an entry of the style's
// pattern, which goes through the same resolver as a colour read from the part. Legend entries
// take their colours from the fill and line methods, and the search texts gather category labels,
// legend captions and data labels. The methods only read the model and can be called in any order.
constexpr std::string_view kFallbackColor = "#4472C4";

std::vector<DocxChart::PatternEntry> Tinted(const std::array<std::int32_t, 6>& tints) {
  std::vector<DocxChart::PatternEntry> pattern;
  for (const std::int32_t tint : tints) pattern.push_back({"dk1", "tint", tint});
  return pattern;
}

// Empty both when there is no solid fill and when its colour does not resolve; a caller that must
// tell these apart looks for the child itself first, as PropertiesFill does.
std::optional<DocxResolvedColor> Solid(const WordXmlElement* properties, const DocxTheme* theme) {
  return DocxDrawingColor::Resolve(Copy::Child(properties, "solidFill"), theme);
}

}  // namespace

// Builds a temporary document shaped like a parsed fill, a wrapper around "schemeClr" with one
// child per modifier, so that automatic colours resolve like explicit ones. Only the colour string
// is kept; the opacity is dropped.
std::optional<std::string> DocxChart::SchemeColor(
    std::string_view scheme, const std::vector<std::pair<std::string_view, std::int32_t>>& modifiers) const {
  WordXmlDocument choice;
  WordXmlElement& root = choice.SetRoot({}, "c", {});
  WordXmlElement& color = choice.AppendElement(root, {}, "schemeClr", {});
  choice.AddAttribute(color, {}, "val", {}, scheme);
  for (const auto& [name, value] : modifiers) {
    choice.AddAttribute(choice.AppendElement(color, {}, name, {}), {}, "val", {}, std::to_string(value));
  }
  auto resolved = DocxDrawingColor::Resolve(choice.Root(), Theme);
  if (!resolved) return std::nullopt;
  return std::move(resolved->Css);
}

// Styles repeat in blocks of eight: one grey, one with all six accents, then six with a single
// accent. Style 3 gives s = 2 and r = 2, so accent1; style 48 gives r = 7, so accent6. The pattern
// is never empty, which AutomaticColor relies on when it divides by its size.
std::vector<DocxChart::PatternEntry> DocxChart::StylePattern() const {
  static constexpr std::array<std::string_view, 6> kAccents = {"accent1", "accent2", "accent3",
                                                                "accent4", "accent5", "accent6"};
  // Must come before the grey case below, which would also match, since 40 % 8 is 0.
  if (Style == 41) return Tinted({5000, 55000, 78000, 15000, 70000, 30000});
  const std::int32_t s = Style >= 1 && Style <= 48 ? Style - 1 : 1;
  const std::int32_t r = s % 8;
  if (r == 0) return Tinted({88500, 55000, 78000, 92500, 70000, 30000});
  if (r == 1) {
    std::vector<PatternEntry> pattern;
    for (const std::string_view accent : kAccents) pattern.push_back({accent, std::nullopt, 0});
    return pattern;
  }
  return {{kAccents[static_cast<std::size_t>(r - 2)], std::nullopt, 0}};
}

// The index modulo the pattern size picks the entry, and the quotient is the cycle, which sets the
// brightness from dark to light. Seven series on six accents make 3 cycles: index 0 gets t = 1/3 *
// 1.4 - 0.7, about -0.233, hence a shade near 76.7%; index 6 gets about +0.233, hence a tint near
// 76.7%.
std::string DocxChart::AutomaticColor(std::int32_t index, std::int32_t count) const {
  const std::vector<PatternEntry> pattern = StylePattern();
  const std::int64_t n = static_cast<std::int64_t>(pattern.size());
  // A negative index has a negative remainder in C++, so n is added and the remainder taken again:
  // -1 of six becomes 5.
  const PatternEntry& entry = pattern[static_cast<std::size_t>(((index % n) + n) % n)];
  const std::int64_t cycle = index / n;
  // Widened before subtracting, so the smallest 32-bit count cannot overflow. Adding 2 puts a lone
  // cycle at t = 0, where the colour stays unchanged.
  const std::int64_t cycles = std::max<std::int64_t>(std::int64_t{count} - 1, 0) / n + 2;
  const double t = static_cast<double>(cycle + 1) / static_cast<double>(cycles) * 1.4 - 0.7;
  // An index far outside count drives t out of range; the clamp keeps both modifier values below
  // from going negative.
  const std::int32_t v = DocxDrawingNumbers::Truncate(std::clamp(t * 100000 + 0.5, -100000.0, 100000.0));

  std::vector<std::pair<std::string_view, std::int32_t>> modifiers;
  // The pattern's own tint goes first, so the cycle's shade or tint acts on the colour already
  // tinted.
  if (entry.Modifier) modifiers.emplace_back(*entry.Modifier, entry.Value);
  if (v < 0) modifiers.emplace_back("shade", v + 100000);
  if (v > 0) modifiers.emplace_back("tint", 100000 - v);
  const std::optional<std::string> color = SchemeColor(entry.Scheme, modifiers);
  return color ? *color : std::string(kFallbackColor);
}

// A negative point asks for the series as a whole. The solid fill is tried first, then the first
// gradient stop, then the automatic colour, the only one that uses count.
DocxResolvedColor DocxChart::FillOf(const Group& group, const Series& series, std::int32_t point,
                                    std::int32_t count) const {
  const WordXmlElement* properties = series.Properties;
  if (point >= 0) {
    const auto found = series.PointProperties.find(point);
    // Point properties replace the series' properties outright: a point whose own hold no usable
    // fill gets the automatic colour, even when the series has an explicit one.
    if (found != series.PointProperties.end()) properties = found->second;
  }
  if (auto solid = Solid(properties, Theme)) return *solid;
  if (auto stop = DocxDrawingColor::Resolve(
          Copy::Child(Copy::Child(Copy::Child(properties, "gradFill"), "gsLst"), "gs"), Theme)) {
    return *stop;
  }
  // With varied colours the point number stands in for the series index, so count must then be the
  // number of points.
  return {AutomaticColor(group.VaryColors && point >= 0 ? point : series.Index, count), 1};
}

// The automatic colour follows the series index alone; point properties and varied colours play no
// part. Widths are stored in EMU, 12700 to the point, so 25400 gives 2, and a missing or
// unreadable width keeps 2.25.
DocxChart::ChartLine DocxChart::LineOf(const Series& series, std::int32_t count) const {
  const WordXmlElement* ln = Copy::Child(series.Properties, "ln");
  if (Copy::Child(ln, "noFill") != nullptr) return {"none", 0, true};
  ChartLine line;
  line.Width = 2.25;
  if (const auto w = Copy::Attribute(ln, "w")) {
    if (const auto emu = DocxDrawingNumbers::ParseDouble(*w, true)) {
      // Width 0 is the hairline producers write for their thinnest line: drawn one pixel wide, not invisible.
      // Other widths draw no thinner than the shapes' thinnest line.
      line.Width = *emu <= 0 ? 0.75 : std::max(0.25, *emu / 12700);
    }
  }
  const auto color = Solid(ln, Theme);
  line.Color = color ? color->Css : AutomaticColor(series.Index, count);
  return line;
}

// The fallback applies only where the properties say nothing about a solid fill or none. "noFill"
// wins over a "solidFill" beside it, and a solid fill that does not resolve gives no colour rather
// than the fallback.
std::optional<std::string> DocxChart::PropertiesFill(const WordXmlElement* properties,
                                                     std::optional<std::string_view> fallback) const {
  const auto give_fallback = [&]() -> std::optional<std::string> {
    if (!fallback) return std::nullopt;
    return std::string(*fallback);
  };
  if (properties == nullptr) return give_fallback();
  if (Copy::Child(properties, "noFill") != nullptr) return std::nullopt;
  if (Copy::Child(properties, "solidFill") == nullptr) return give_fallback();
  const auto color = Solid(properties, Theme);
  if (!color) return std::nullopt;
  return color->Css;
}

const DocxChart::Axis* DocxChart::CategoryAxis() const {
  for (const Axis& axis : Axes) {
    if (axis.IsCategory) return &axis;
  }
  return nullptr;
}

const DocxChart::Axis* DocxChart::ValueAxis() const {
  for (const Axis& axis : Axes) {
    if (!axis.IsCategory) return &axis;
  }
  return nullptr;
}

std::vector<std::string> DocxChart::CategoryLabels() const {
  const Group* group = nullptr;
  for (const Group& g : Groups) {
    if (g.Kind == ChartKind::Bar || g.Kind == ChartKind::Line || g.Kind == ChartKind::Area ||
        g.Kind == ChartKind::Radar) {
      group = &g;
      break;
    }
  }
  if (group == nullptr) return {};
  // Only an axis marked deleted hides the labels; a chart with no category axis keeps them.
  if (const Axis* axis = CategoryAxis(); axis != nullptr && axis->Deleted) return {};
  std::size_t count = 0;
  for (const Series& s : group->Series) {
    // The first series with categories supplies the whole list, even if a later one is longer. If
    // none has any, the longest series sets the count: 2 and 3 values give "1", "2", "3".
    if (!s.Categories.empty()) return s.Categories;
    count = std::max(count, s.Values.size());
  }
  std::vector<std::string> numbers;
  for (std::size_t i = 1; i <= count; ++i) numbers.push_back(std::to_string(i));
  return numbers;
}

std::vector<DocxChart::LegendEntry> DocxChart::LegendEntries() const {
  std::vector<LegendEntry> entries;
  if (!LegendPosition) return entries;
  std::int32_t total = 0;
  for (const Group& g : Groups) total += static_cast<std::int32_t>(g.Series.size());
  std::int64_t e = 0;
  for (const Group& g : Groups) {
    // Varied colours give one entry per point only while the group has a single series.
    const bool per_point = g.VaryColors && g.Series.size() == 1 &&
                           (g.Kind == ChartKind::Bar || g.Kind == ChartKind::Line || g.Kind == ChartKind::Area ||
                            g.Kind == ChartKind::Pie || g.Kind == ChartKind::Doughnut);
    if (per_point) {
      const Series& s = g.Series.front();
      std::vector<std::string> labels = s.Categories;
      if (labels.empty()) {
        for (std::size_t i = 1; i <= s.Values.size(); ++i) labels.push_back(std::to_string(i));
      }
      const auto count = static_cast<std::int32_t>(labels.size());
      for (std::int32_t i = 0; i < count; ++i) {
        // Skipping leaves i and count as they are, so the remaining points keep their colours.
        if (DeletedLegendEntries.contains(i)) continue;
        entries.push_back({labels[static_cast<std::size_t>(i)], FillOf(g, s, i, count).Css, false});
      }
      ++e;
      continue;
    }
    const std::size_t group_start = entries.size();
    for (const Series& s : g.Series) {
      // e also counts deleted series and runs on across groups; it is range-checked before it is
      // narrowed.
      const bool deleted = e <= INT32_MAX && DeletedLegendEntries.contains(static_cast<std::int32_t>(e));
      ++e;
      if (deleted) continue;
      LegendEntry entry;
      entry.Caption = s.Name ? *s.Name : "Series" + std::to_string(std::int64_t{s.Index} + 1);
      if (g.Kind == ChartKind::Line || g.Kind == ChartKind::Scatter || g.Kind == ChartKind::Radar) {
        entry.Color = LineOf(s, total).Color;
        entry.IsLine = true;
      } else {
        entry.Color = FillOf(g, s, -1, total).Css;
      }
      entries.push_back(std::move(entry));
    }
    // A stack grows upwards from its first series; a legend in a column beside it reads from the top down.
    const bool stacked = g.Grouping == "stacked" || g.Grouping == "percentStacked";
    const bool upwards = !g.Horizontal && (g.Kind == ChartKind::Bar || g.Kind == ChartKind::Area ||
                                           g.Kind == ChartKind::Line);
    const bool column = *LegendPosition == "r" || *LegendPosition == "l" || *LegendPosition == "tr";
    if (stacked && upwards && column) {
      // Turns round this group's entries only, after deletions were matched in series order.
      // Stacked A, B, C with the legend at "r" reads C, B, A; at "b" it stays A, B, C.
      std::reverse(entries.begin() + static_cast<std::ptrdiff_t>(group_start), entries.end());
    }
  }
  return entries;
}

// Absolute values keep negative ones from cancelling: -1 and 3 total 4, giving shares of 25% and
// 75%.
double DocxChart::AbsoluteTotal(const Series& series) {
  double total = 0;
  for (const auto& value : series.Values) {
    if (value) total += std::fabs(*value);
  }
  return total;
}

std::optional<std::string> DocxChart::LabelText(const Group& group, const Series& series,
                                                std::int32_t point) const {
  return LabelText(group, series, point, AbsoluteTotal(series));
}

std::optional<std::string> DocxChart::LabelText(const Group& group, const Series& series, std::int32_t point,
                                                double total) const {
  // A series' settings replace the group's entirely; flags are not merged.
  const WordXmlElement* settings = series.DataLabels != nullptr ? series.DataLabels : group.DataLabels;
  if (settings == nullptr || Flag(Copy::Child(settings, "delete"))) return std::nullopt;
  std::vector<std::string> parts;
  if (Flag(Copy::Child(settings, "showSerName")) && series.Name) parts.push_back(*series.Name);
  const bool in_values = point >= 0 && static_cast<std::size_t>(point) < series.Values.size();
  const std::optional<double>* entry = in_values ? &series.Values[static_cast<std::size_t>(point)] : nullptr;
  // Null for a gap and for a point out of range. The series name and category do not depend on it,
  // so a gap can still carry a label.
  const double* value = entry != nullptr && entry->has_value() ? &**entry : nullptr;
  if (Flag(Copy::Child(settings, "showCatName")) && point >= 0 &&
      static_cast<std::size_t>(point) < series.Categories.size()) {
    parts.push_back(series.Categories[static_cast<std::size_t>(point)]);
  }
  if (Flag(Copy::Child(settings, "showVal")) && value != nullptr) {
    const auto code = Copy::Attribute(Copy::Child(settings, "numFmt"), "formatCode");
    parts.push_back(FormatNumber(*value, code ? code : std::optional<std::string_view>(series.FormatCode), Date1904));
  }
  // A series of zeros has a total of 0 and gets no percentage, which avoids dividing by zero.
  if (Flag(Copy::Child(settings, "showPercent")) && value != nullptr && total > 0) {
    parts.push_back(FormatNumber(std::fabs(*value) / total, "0%"));
  }
  if (parts.empty()) return std::nullopt;
  std::string text = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

// Series names are found only through the legend or a label that shows them.
std::vector<std::string> DocxChart::Texts() const {
  std::vector<std::string> texts;
  if (Title) texts.push_back(*Title);
  for (const Axis& axis : Axes) {
    if (!axis.Deleted && axis.Title) texts.push_back(*axis.Title);
  }
  for (std::string& label : CategoryLabels()) texts.push_back(std::move(label));
  for (LegendEntry& entry : LegendEntries()) texts.push_back(std::move(entry.Caption));
  for (const Group& group : Groups) {
    for (const Series& series : group.Series) {
      const double total = AbsoluteTotal(series);
      for (std::size_t i = 0; i < series.Values.size(); ++i) {
        if (auto label = LabelText(group, series, static_cast<std::int32_t>(i), total)) {
          texts.push_back(std::move(*label));
        }
      }
    }
  }
  return texts;
}

}  // namespace orv::viewer
