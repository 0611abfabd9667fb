// The chart model read from a chart part's namespace-free copy in one pass. Every number and text comes from the
// caches stored in the part. Point lists are bounded per list (kMaxPoints) and per chart (kMaxChartPoints), so a
// declared point count or a point index far past the real data cannot make the model or its drawing huge.
#include <algorithm>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

// Follows one child name after another and returns the element at the end. The loop has no null
// test of its own, so a missing step is left to Copy::Child, which receives the null element for
// the rest of the names.
const WordXmlElement* Path(const WordXmlElement* element, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) element = Copy::Child(element, name);
  return element;
}

// Keeps a missing element (no value) apart from an element without text (an empty string). Titles
// and format codes depend on this difference, because their fallbacks look at whether a value is
// present.
std::optional<std::string> TextOf(const WordXmlElement* element) {
  if (element == nullptr) return std::nullopt;
  return element->Value();
}

// The text of an element; a leaf of the copy holds it in one node, which is used without a copy.
std::string_view TextView(const WordXmlElement& element, std::string& scratch) {
  const auto nodes = element.Nodes();
  if (nodes.empty()) return {};
  if (nodes.size() == 1 && nodes[0].IsText()) return nodes[0].Text();
  // The returned view points into scratch here, so the caller's string must outlive the view and
  // stay unchanged while it is used.
  scratch = element.Value();
  return scratch;
}

// A 32-bit decimal integer with optional white space and sign; anything else is unreadable.
std::optional<std::int32_t> Integer(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return DocxDrawingNumbers::ParseInt32(*text);
}

// Maps a plot area child to the kind it is drawn as. Stock and surface charts are treated as
// lines, and Read then fixes their grouping to "standard". The empty result is how Read tells
// chart elements from other plot area children and skips the latter.
std::optional<ChartKind> KindOf(std::string_view name) {
  if (name == "barChart" || name == "bar3DChart") return ChartKind::Bar;
  if (name == "lineChart" || name == "line3DChart" || name == "stockChart" || name == "surfaceChart" ||
      name == "surface3DChart") {
    return ChartKind::Line;
  }
  if (name == "areaChart" || name == "area3DChart") return ChartKind::Area;
  if (name == "pieChart" || name == "pie3DChart" || name == "ofPieChart") return ChartKind::Pie;
  if (name == "doughnutChart") return ChartKind::Doughnut;
  if (name == "scatterChart") return ChartKind::Scatter;
  if (name == "radarChart") return ChartKind::Radar;
  if (name == "bubbleChart") return ChartKind::Bubble;
  return std::nullopt;
}

// The length of a point list: the declared count (a negative one as 0) or the highest usable index + 1, whichever
// is larger, and never more than the list cap or what the chart's budget has left. Points past it are ignored.
std::int32_t ListLength(const WordXmlElement& cache, std::int64_t budget) {
  // The clamp turns a negative budget into 0. With a budget of 3, a declared count of 2 and points
  // at indexes 0 and 5, the limit is 3, index 5 is ignored, index 0 needs a length of 1, and the
  // result is 2.
  const std::int64_t limit = std::clamp<std::int64_t>(budget, 0, DocxChart::kMaxPoints);
  std::int64_t length = std::max(0, Integer(DocxChart::Value(Copy::Child(&cache, "ptCount"))).value_or(0));
  for (const WordXmlElement& pt : cache.Elements()) {
    if (pt.LocalName() != "pt") continue;
    const auto idx = Integer(Copy::Attribute(&pt, "idx"));
    // An index at or past the limit must not lengthen the list: one stray huge index would
    // otherwise stretch it to the full limit with empty points.
    if (idx && *idx >= 0 && *idx < limit) length = std::max<std::int64_t>(length, std::int64_t{*idx} + 1);
  }
  return static_cast<std::int32_t>(std::min(length, limit));
}

}  // namespace

// A missing element, a missing val or any text other than "1" or "true" reads as false. Read
// handles date1904 by itself because there a missing val has to count as true.
bool DocxChart::Flag(const WordXmlElement* element) {
  const auto value = Value(element);
  return value && (*value == "1" || *value == "true");
}

std::optional<std::string_view> DocxChart::Value(const WordXmlElement* element) {
  return Copy::Attribute(element, "val");
}

std::optional<double> DocxChart::Number(const WordXmlElement* element) {
  const auto value = Value(element);
  if (!value) return std::nullopt;
  return DocxDrawingNumbers::ParseDouble(*value, true);
}

// Joins the text of runs and fields, with a line break between paragraphs. An empty paragraph
// still counts: paragraphs A, empty and B give A, two line breaks, then B. The separate flag is
// needed because testing for empty text would lose the break after an empty first paragraph.
std::string DocxChart::RichText(const WordXmlElement& rich) {
  std::string text;
  bool first = true;
  for (const WordXmlElement& p : rich.Elements()) {
    if (p.LocalName() != "p") continue;
    if (!first) text += '\n';
    first = false;
    for (const WordXmlElement& run : p.Elements()) {
      if (run.LocalName() != "r" && run.LocalName() != "fld") continue;
      if (const WordXmlElement* t = Copy::Child(&run, "t")) text += t->Value();
    }
  }
  return text;
}

// Rich text wins over a cached string reference. A rich element without any runs yields an empty
// string, not a missing value, so Read does not replace it with the series name.
std::optional<std::string> DocxChart::TitleText(const WordXmlElement* title) {
  const WordXmlElement* tx = Copy::Child(title, "tx");
  if (const WordXmlElement* rich = Copy::Child(tx, "rich")) return RichText(*rich);
  if (const WordXmlElement* cache = Path(tx, {"strRef", "strCache"})) return TextOf(Path(cache, {"pt", "v"}));
  return std::nullopt;
}

// Looks from the most specific setting to the least: the first run's own properties, the paragraph
// defaults, then the title's txPr defaults. An explicit "0" at one level ends the search with
// false; a level without the attribute passes on to the next. With no setting at all the title is
// bold.
bool DocxChart::TitleIsBold(const WordXmlElement* title) {
  const auto bold = [](const WordXmlElement* properties) -> std::optional<bool> {
    const std::optional<std::string_view> b = Copy::Attribute(properties, "b");
    if (!b) return std::nullopt;
    return *b == "1" || *b == "true";
  };
  const WordXmlElement* rich = Path(title, {"tx", "rich"});
  const WordXmlElement* paragraph = Copy::Child(rich, "p");
  if (paragraph != nullptr) {
    for (const WordXmlElement& run : paragraph->Elements()) {
      if (run.LocalName() != "r" && run.LocalName() != "fld") continue;
      if (const auto own = bold(Copy::Child(&run, "rPr"))) return *own;
      // Later runs are not consulted. If the first run or field says nothing about bold, the
      // paragraph defaults decide for the whole title.
      break;
    }
    if (const auto defaults = bold(Path(paragraph, {"pPr", "defRPr"}))) return *defaults;
  }
  if (const auto text = bold(Path(title, {"txPr", "p", "pPr", "defRPr"}))) return *text;
  return true;
}

// A literal v directly under tx is preferred to the cached text of a string reference. No value
// means the series has no stored name.
std::optional<std::string> DocxChart::SeriesName(const WordXmlElement* tx) {
  if (tx == nullptr) return std::nullopt;
  if (const WordXmlElement* v = Copy::Child(tx, "v")) return v->Value();
  return TextOf(Path(tx, {"strRef", "strCache", "pt", "v"}));
}

// For callers without a chart-wide budget: the list gets a fresh one of kMaxPoints, and what is
// left of it is dropped.
std::vector<std::string> DocxChart::Strings(const WordXmlElement* data) {
  std::int64_t budget = kMaxPoints;
  return Strings(data, budget);
}

// Takes the first source present, in the order string reference, string literal, number reference,
// number literal, multi-level reference. The length found is charged to the caller's budget, so
// gaps count as well as filled points. Positions without a point stay empty strings, which keeps
// each label at its own index.
std::vector<std::string> DocxChart::Strings(const WordXmlElement* data, std::int64_t& budget, bool date1904) {
  const WordXmlElement* cache = Path(data, {"strRef", "strCache"});
  if (cache == nullptr) cache = Copy::Child(data, "strLit");
  if (cache == nullptr) cache = Path(data, {"numRef", "numCache"});
  if (cache == nullptr) cache = Copy::Child(data, "numLit");
  if (cache == nullptr) cache = Path(data, {"multiLvlStrRef", "multiLvlStrCache", "lvl"});
  if (cache == nullptr) return {};
  const std::optional<std::string> cache_code = TextOf(Copy::Child(cache, "formatCode"));
  // Numeric categories are turned into display text below, with dates counted according to
  // date1904. Text that does not parse as a number is kept as stored.
  const bool numeric = Copy::Child(data, "numRef") != nullptr || Copy::Child(data, "numLit") != nullptr;
  const std::int32_t length = ListLength(*cache, budget);
  budget -= length;
  std::vector<std::string> result(static_cast<std::size_t>(length));
  for (const WordXmlElement& pt : cache->Elements()) {
    if (pt.LocalName() != "pt") continue;
    const auto idx = Integer(Copy::Attribute(&pt, "idx"));
    if (!idx || *idx < 0 || *idx >= length) continue;
    const WordXmlElement* v = Copy::Child(&pt, "v");
    std::string scratch;
    std::string text(v != nullptr ? TextView(*v, scratch) : std::string_view());
    if (numeric) {
      if (const auto number = DocxDrawingNumbers::ParseDouble(text, true)) {
        // A point's own format code overrides the one of the cache. The fallback is a view into
        // cache_code, which therefore has to stay alive through the loop.
        const auto point_code = Copy::Attribute(&pt, "formatCode");
        text = FormatNumber(*number, point_code ? point_code : std::optional<std::string_view>(cache_code),
                            date1904);
      }
    }
    // When two points share an index, the later one wins, even if it has no v and so stores an
    // empty text.
    result[static_cast<std::size_t>(*idx)] = std::move(text);
  }
  return result;
}

std::pair<std::vector<std::optional<double>>, std::optional<std::string>> DocxChart::Numbers(
    const WordXmlElement* data) {
  std::int64_t budget = kMaxPoints;
  return Numbers(data, budget);
}

// Reads a number cache, or a number literal if there is none, and charges its length to the
// budget. The result is indexed by point: a gap, a missing v or unreadable text leaves an empty
// optional rather than 0, so a missing value stays distinct from a real zero.
std::pair<std::vector<std::optional<double>>, std::optional<std::string>> DocxChart::Numbers(
    const WordXmlElement* data, std::int64_t& budget) {
  const WordXmlElement* cache = Path(data, {"numRef", "numCache"});
  if (cache == nullptr) cache = Copy::Child(data, "numLit");
  if (cache == nullptr) return {};
  const std::int32_t length = ListLength(*cache, budget);
  budget -= length;
  std::vector<std::optional<double>> values(static_cast<std::size_t>(length));
  for (const WordXmlElement& pt : cache->Elements()) {
    if (pt.LocalName() != "pt") continue;
    const auto idx = Integer(Copy::Attribute(&pt, "idx"));
    if (!idx || *idx < 0 || *idx >= length) continue;
    const WordXmlElement* v = Copy::Child(&pt, "v");
    if (v == nullptr) continue;
    std::string scratch;
    if (const auto number = DocxDrawingNumbers::ParseDouble(TextView(*v, scratch), true)) {
      values[static_cast<std::size_t>(*idx)] = *number;
    }
  }
  return {std::move(values), TextOf(Copy::Child(cache, "formatCode"))};
}

DocxChart::Series DocxChart::ReadSeries(const WordXmlElement& ser) {
  std::int64_t budget = kMaxChartPoints;
  return ReadSeries(ser, budget);
}

// The lists draw on one budget in the order categories, values, x values, bubble sizes, so the
// later ones are cut first. If the per-list cap is not lower, a budget of 10 with 6 categories and
// 6 values keeps 6 and 4, and leaves nothing for the rest.
DocxChart::Series DocxChart::ReadSeries(const WordXmlElement& ser, std::int64_t& budget, bool date1904) {
  Series s;
  s.Index = Integer(Value(Copy::Child(&ser, "idx"))).value_or(0);
  s.Order = Integer(Value(Copy::Child(&ser, "order"))).value_or(0);
  s.Name = SeriesName(Copy::Child(&ser, "tx"));
  // Property and label pointers refer into the parsed tree and own nothing. They stay valid as
  // long as the document does; Read ensures that by storing the document in the model.
  s.Properties = Copy::Child(&ser, "spPr");
  s.DataLabels = Copy::Child(&ser, "dLbls");
  s.NoMarker = Value(Path(&ser, {"marker", "symbol"})) == "none";
  const WordXmlElement* x_values = Copy::Child(&ser, "xVal");
  const WordXmlElement* categories = Copy::Child(&ser, "cat");
  // Without cat, the x values also serve as category texts. They are then read twice, once as text
  // and once as numbers, and charged to the budget both times.
  s.Categories = Strings(categories != nullptr ? categories : x_values, budget, date1904);
  const WordXmlElement* values = Copy::Child(&ser, "val");
  std::tie(s.Values, s.FormatCode) = Numbers(values != nullptr ? values : Copy::Child(&ser, "yVal"), budget);
  s.XValues = Numbers(x_values, budget).first;
  s.BubbleSizes = Numbers(Copy::Child(&ser, "bubbleSize"), budget).first;
  for (const WordXmlElement& point : ser.Elements()) {
    if (point.LocalName() != "dPt") continue;
    const auto idx = Integer(Value(Copy::Child(&point, "idx")));
    const WordXmlElement* properties = Copy::Child(&point, "spPr");
    // Keyed by point index, so a later dPt for the same point replaces the earlier one. A dPt
    // without readable idx or without spPr leaves no entry.
    if (idx && properties != nullptr) s.PointProperties[*idx] = properties;
  }
  return s;
}

// Returns nothing without a document or a chart element; other missing parts leave defaults in the
// model. The date system is read before the plot area because category texts are formatted with
// it, and the title fallback comes last because it needs the finished groups.
std::optional<DocxChart> DocxChart::Read(std::shared_ptr<const WordXmlDocument> namespace_free_copy,
                                         const DocxTheme* theme) {
  if (namespace_free_copy == nullptr) return std::nullopt;
  const WordXmlElement* root = namespace_free_copy->Root();
  const WordXmlElement* chart = Copy::Child(root, "chart");
  if (chart == nullptr) return std::nullopt;
  DocxChart model;
  // The model shares ownership of the tree, which keeps its element pointers valid. The parameter
  // is empty after this move, so root has to be fetched before it.
  model.tree_ = std::move(namespace_free_copy);
  model.Theme = theme;
  if (const auto style = Integer(Value(Copy::Child(root, "style")))) {
    model.Style = *style;
  } else if (const auto fallback = Integer(Value(Path(root, {"AlternateContent", "Fallback", "style"})))) {
    model.Style = *fallback;
  }
  model.ChartSpaceProperties = Copy::Child(root, "spPr");
  if (const WordXmlElement* date1904 = Copy::Child(root, "date1904")) {
    const std::optional<std::string_view> on = Copy::Attribute(date1904, "val");
    // An element without val switches the 1904 date system on, as does "1" or "true".
    model.Date1904 = !on || *on == "1" || *on == "true";
  }
  const WordXmlElement* title = Copy::Child(chart, "title");
  if (title != nullptr) {
    model.Title = TitleText(title);
    model.TitleBold = TitleIsBold(title);
  }

  const WordXmlElement* plot_area = Copy::Child(chart, "plotArea");
  model.PlotAreaProperties = Copy::Child(plot_area, "spPr");
  if (const WordXmlElement* layout = Path(plot_area, {"layout", "manualLayout"})) {
    const auto w = Number(Copy::Child(layout, "w"));
    const auto h = Number(Copy::Child(layout, "h"));
    // A manual layout counts when both width and height are readable; a missing x or y then
    // becomes 0.
    if (w && h) {
      model.ManualLayout = LayoutBox{Number(Copy::Child(layout, "x")).value_or(0),
                                     Number(Copy::Child(layout, "y")).value_or(0), *w, *h};
    }
  }
  // One budget serves all series of all groups in document order, so when a chart exceeds it, the
  // series read last lose their points.
  std::int64_t budget = kMaxChartPoints;
  if (plot_area != nullptr) {
    for (const WordXmlElement& element : plot_area->Elements()) {
      const std::string_view name = element.LocalName();
      if (name == "catAx" || name == "dateAx" || name == "serAx" || name == "valAx") {
        Axis axis;
        axis.Id = std::string(Value(Copy::Child(&element, "axId")).value_or(""));
        axis.IsCategory = name != "valAx";
        axis.Deleted = Flag(Copy::Child(&element, "delete"));
        if (const WordXmlElement* axis_title = Copy::Child(&element, "title")) axis.Title = TitleText(axis_title);
        if (const auto code = Copy::Attribute(Copy::Child(&element, "numFmt"), "formatCode")) {
          axis.FormatCode = std::string(*code);
        }
        axis.MajorGridlines = Copy::Child(&element, "majorGridlines") != nullptr;
        if (const auto position = Value(Copy::Child(&element, "axPos"))) axis.Position = std::string(*position);
        axis.Min = Number(Path(&element, {"scaling", "min"}));
        axis.Max = Number(Path(&element, {"scaling", "max"}));
        axis.MajorUnit = Number(Copy::Child(&element, "majorUnit"));
        // Axis ids stay unique in the model. A repeated id overwrites the earlier axis in its
        // slot, so the order of the axes is that of the first appearance of each id.
        const auto same = std::find_if(model.Axes.begin(), model.Axes.end(),
                                       [&](const Axis& a) { return a.Id == axis.Id; });
        if (same != model.Axes.end()) {
          *same = std::move(axis);
        } else {
          model.Axes.push_back(std::move(axis));
        }
        continue;
      }
      const auto kind = KindOf(name);
      if (!kind) continue;
      Group group;
      group.Kind = *kind;
      group.Horizontal = Value(Copy::Child(&element, "barDir")) == "bar";
      const auto grouping = Value(Copy::Child(&element, "grouping"));
      if (grouping) group.Grouping = std::string(*grouping);
      if (name == "stockChart" || name == "surfaceChart" || name == "surface3DChart") group.Grouping = "standard";
      group.VaryColors = Flag(Copy::Child(&element, "varyColors"));
      group.GapWidth = Number(Copy::Child(&element, "gapWidth")).value_or(150);
      const bool stacked = grouping == "stacked" || grouping == "percentStacked";
      // An explicit overlap wins. Without one, "stacked" and "percentStacked" give 100, so the
      // bars of a stack lie on each other, and other groupings give 0.
      group.Overlap = Number(Copy::Child(&element, "overlap")).value_or(stacked ? 100 : 0);
      group.HoleSize = Number(Copy::Child(&element, "holeSize")).value_or(50);
      group.FirstSliceAngle = Number(Copy::Child(&element, "firstSliceAng")).value_or(0);
      if (const auto style = Value(Copy::Child(&element, "scatterStyle"))) group.ScatterStyle = std::string(*style);
      group.DataLabels = Copy::Child(&element, "dLbls");
      for (const WordXmlElement& ser : element.Elements()) {
        if (ser.LocalName() == "ser") group.Series.push_back(ReadSeries(ser, budget, model.Date1904));
      }
      // Sorting comes after reading, so the budget is spent in document order, not in display
      // order. The stable sort keeps document order for equal values, including series without a
      // readable order, which count as 0.
      std::stable_sort(group.Series.begin(), group.Series.end(),
                       [](const Series& a, const Series& b) { return a.Order < b.Order; });
      // Groups without series are dropped. The title fallback below relies on this when it takes
      // the first series of the first group.
      if (!group.Series.empty()) model.Groups.push_back(std::move(group));
    }
  }

  if (const WordXmlElement* legend = Copy::Child(chart, "legend")) {
    // "r" stands in for a missing position inside a legend element. Without a legend element,
    // LegendPosition keeps its default.
    model.LegendPosition = std::string(Value(Copy::Child(legend, "legendPos")).value_or("r"));
    for (const WordXmlElement& entry : legend->Elements()) {
      if (entry.LocalName() != "legendEntry" || !Flag(Copy::Child(&entry, "delete"))) continue;
      if (const auto idx = Integer(Value(Copy::Child(&entry, "idx")))) model.DeletedLegendEntries.insert(*idx);
    }
  }
  // A title element without text of its own takes the series name if the whole chart has exactly
  // one series. With two or more, or if that series is unnamed, the title stays unset; a chart
  // without a title element never gets one here.
  if (title != nullptr && !model.Title) {
    std::size_t series = 0;
    for (const Group& group : model.Groups) series += group.Series.size();
    if (series == 1) model.Title = model.Groups.front().Series.front().Name;
  }
  return model;
}

}  // namespace orv::viewer
