// The extended-chart model and reader, the SVG frame every kind shares (background, title, legend, plot
// rectangle) and the small drawing operations the kinds share: labels, colours, leaf and hierarchy views.
#include "viewer/docx_html/docx_chart_ex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

// An absent attribute compares unequal to both spellings and so reads as off. The match is
// case-sensitive: "TRUE" is off too.
bool IsOn(std::optional<std::string_view> value) { return value == "1" || value == "true"; }

// An absent attribute gives none without reaching the parser, so the axis code in Read can pass
// attributes straight in and test one result.
std::optional<double> Double(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return DocxDrawingNumbers::ParseDouble(*text, true);
}

// A title's or name's text: the literal value, else the rich text's paragraphs joined by "\n".
std::optional<std::string> Text(const WordXmlElement* tx) {
  if (tx == nullptr) return std::nullopt;
  if (const WordXmlElement* v = Copy::Child(Copy::Child(tx, "txData"), "v")) return v->Value();
  const WordXmlElement* rich = Copy::Child(tx, "rich");
  if (rich == nullptr) return std::nullopt;
  return DocxChart::RichText(*rich);
}

// What the levels of one part may hold together, in bytes: a few attributes could otherwise ask for millions of
// entries per level and series. What does not fit reads as absent (a shorter level, an entry without text).
class Budget {
 public:
  // One budget is passed through a whole run of levels or paths. What an early one takes is gone
  // for the later ones, because nothing is ever given back.
  explicit Budget(std::size_t bytes) : left_(bytes) {}
  // How many of `wanted` entries of `size` bytes fit; they are taken.
  std::int32_t Take(std::int32_t wanted, std::size_t size) {
    // Dividing first keeps the later product within left_, so neither it nor the subtraction can
    // wrap. `wanted` must not be negative and `size` not zero. With 100 bytes left, 5 entries of
    // 32 bytes become 3, and 4 bytes stay.
    const auto fits = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(wanted), left_ / size));
    left_ -= static_cast<std::size_t>(fits) * size;
    return fits;
  }
  // All or nothing, unlike Take. A refused request leaves the budget as it was, so a later,
  // shorter text may still fit.
  bool TakeBytes(std::size_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  std::size_t left_;
};

// The count is settled before the vector is allocated, so memory follows the budget and not the
// declared number. A missing or unreadable "ptCount" gives 0, and then all points of the level are
// dropped. The clamp also keeps a negative count away from Take.
std::int32_t PointCount(const WordXmlElement& lvl, Budget& budget, std::size_t entry_size) {
  const std::int32_t declared = DocxDrawingNumbers::ParseInt32(Copy::Attribute(&lvl, "ptCount").value_or(""))
                                    .value_or(0);
  return budget.Take(std::clamp(declared, 0, DocxChartEx::kMaxPoints), entry_size);
}

// Points are placed by their "idx", not by document order, and gaps stay empty strings. The level
// is never grown: a point whose index is missing, negative or past the end is skipped.
std::vector<std::string> StringLevel(const WordXmlElement& lvl, Budget& budget) {
  std::vector<std::string> out(static_cast<std::size_t>(PointCount(lvl, budget, sizeof(std::string))));
  for (const WordXmlElement& pt : lvl.Elements()) {
    if (pt.LocalName() != "pt") continue;
    const auto idx = DocxDrawingNumbers::ParseInt32(Copy::Attribute(&pt, "idx").value_or(""));
    if (!idx || *idx < 0 || *idx >= static_cast<std::int32_t>(out.size())) continue;
    std::string text = pt.Value();
    std::string& entry = out[static_cast<std::size_t>(*idx)];
    // Text is charged on top of the slot that PointCount paid for. When an index occurs twice the
    // later text wins if it fits; the bytes of the replaced one stay charged.
    if (!budget.TakeBytes(text.size())) continue;
    entry = std::move(text);
  }
  return out;
}

// Works like StringLevel, but the slots hold the numbers themselves, so nothing is charged beyond
// PointCount. An entry without a readable number stays none, which is distinct from 0.
std::vector<std::optional<double>> NumberLevel(const WordXmlElement& lvl, Budget& budget) {
  std::vector<std::optional<double>> out(
      static_cast<std::size_t>(PointCount(lvl, budget, sizeof(std::optional<double>))));
  for (const WordXmlElement& pt : lvl.Elements()) {
    if (pt.LocalName() != "pt") continue;
    const auto idx = DocxDrawingNumbers::ParseInt32(Copy::Attribute(&pt, "idx").value_or(""));
    if (!idx || *idx < 0 || *idx >= static_cast<std::int32_t>(out.size())) continue;
    const auto value = DocxDrawingNumbers::ParseDouble(pt.Value(), true);
    if (value) out[static_cast<std::size_t>(*idx)] = value;
  }
  return out;
}

// A scheme colour with transforms, through the colour model; none when the theme does not give it.
std::optional<std::string> SchemeColor(const DocxTheme* theme, std::string_view scheme,
                                       std::initializer_list<std::pair<std::string_view, std::string>> transforms) {
  // Builds the small tree a chart part would hold, a parent with one "schemeClr" child, so that
  // theme lookup and transforms go through the same Resolve as colours read from the document.
  // Transforms become children in the order given.
  WordXmlDocument tree;
  WordXmlElement& c = tree.SetRoot({}, "c", {});
  WordXmlElement& color = tree.AppendElement(c, {}, "schemeClr", {});
  tree.AddAttribute(color, {}, "val", {}, scheme);
  for (const auto& [name, value] : transforms) {
    tree.AddAttribute(tree.AppendElement(color, {}, name, {}), {}, "val", {}, value);
  }
  const auto resolved = DocxDrawingColor::Resolve(&c, theme);
  if (!resolved) return std::nullopt;
  return resolved->Css;
}

// A missing fill and a colour that does not resolve both give none, which lets PointFill go on to
// its next source.
std::optional<std::string> SolidFill(const WordXmlElement* sp_pr, const DocxTheme* theme) {
  const WordXmlElement* fill = Copy::Child(sp_pr, "solidFill");
  if (fill == nullptr) return std::nullopt;
  const auto resolved = DocxDrawingColor::Resolve(fill, theme);
  if (!resolved) return std::nullopt;
  return resolved->Css;
}

// Reads "#RRGGBB" into one integer with red in the high byte: "#4472C4" becomes 0x4472C4. Text of
// another length or with a non-hex digit gives 0, which is black, so Mix needs no error path.
std::int32_t HexValue(std::string_view color) {
  std::int32_t value = 0;
  if (color.size() != 7 || color[0] != '#') return 0;
  for (const char c : color.substr(1)) {
    std::int32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Characters of UTF-8 text, as the legend measures names.
std::size_t Characters(std::string_view text) {
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them counts
  // code points: "é" is two bytes but counts once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Works in passes: data blocks are indexed by id, then title, legend and axes are read, and last
// the series, which look their data up in that index. Elements are matched by local name, hence
// the namespace-free copy.
std::optional<DocxChartEx> DocxChartEx::Read(std::shared_ptr<const WordXmlDocument> namespace_free_copy,
                                             const DocxTheme* theme) {
  if (!namespace_free_copy || namespace_free_copy->Root() == nullptr) return std::nullopt;
  const WordXmlElement* root = namespace_free_copy->Root();
  const WordXmlElement* chart = Copy::Child(root, "chart");
  if (chart == nullptr) return std::nullopt;
  DocxChartEx out;
  out.Theme = theme;

  // The keys are views into the copy, so the map must not outlive it. If two blocks share an id,
  // the later one replaces the earlier.
  std::unordered_map<std::string_view, const WordXmlElement*> data;
  if (const WordXmlElement* chart_data = Copy::Child(root, "chartData")) {
    for (const WordXmlElement& d : chart_data->Elements()) {
      if (d.LocalName() != "data") continue;
      if (const auto id = Copy::Attribute(&d, "id")) data[*id] = &d;
    }
  }

  out.Title = Text(Copy::Child(Copy::Child(chart, "title"), "tx"));
  if (const WordXmlElement* legend = Copy::Child(chart, "legend")) {
    out.LegendPosition = std::string(Copy::Attribute(legend, "pos").value_or("r"));
  }

  const WordXmlElement* plot_area = Copy::Child(chart, "plotArea");
  const WordXmlElement* region = Copy::Child(plot_area, "plotAreaRegion");
  // A Pareto line's own axis is its percentage scale (0 to 1), not the columns' value axis.
  std::unordered_set<std::string_view> pareto_axes;
  // This pass has to come before the axis loop, which needs the full set of Pareto axis ids to
  // know what to skip.
  if (region != nullptr) {
    for (const WordXmlElement& element : region->Elements()) {
      if (element.LocalName() != "series" || Copy::Attribute(&element, "layoutId") != "paretoLine") continue;
      if (const auto id = Copy::Attribute(Copy::Child(&element, "axisId"), "val")) pareto_axes.insert(*id);
    }
  }
  if (plot_area != nullptr) {
    for (const WordXmlElement& axis : plot_area->Elements()) {
      // A hidden axis gives neither its title nor its limits to the drawing.
      if (axis.LocalName() != "axis" || IsOn(Copy::Attribute(&axis, "hidden"))) continue;
      const auto id = Copy::Attribute(&axis, "id");
      if (id && pareto_axes.contains(*id)) continue;
      auto title = Text(Copy::Child(Copy::Child(&axis, "title"), "tx"));
      // The presence of "valScaling" is what makes an axis the value axis; without it the axis
      // counts as the category axis.
      const WordXmlElement* scaling = Copy::Child(&axis, "valScaling");
      if (scaling == nullptr) {
        if (!out.CategoryAxisTitle) out.CategoryAxisTitle = std::move(title);
        continue;
      }
      // Each field is filled by the first value axis that gives it. With several such axes, the
      // minimum may come from one and the maximum from another.
      if (!out.AxisMin) out.AxisMin = Double(Copy::Attribute(scaling, "min"));
      if (!out.AxisMax) out.AxisMax = Double(Copy::Attribute(scaling, "max"));
      if (!out.AxisMajorUnit) out.AxisMajorUnit = Double(Copy::Attribute(scaling, "majorUnit"));
      if (!out.ValueAxisTitle) out.ValueAxisTitle = std::move(title);
    }
  }

  if (region == nullptr) return std::nullopt;
  // Shared by all series of the part, so levels are served in document order and the last series
  // are the first to come up short.
  Budget budget(kMaxLevelBytes);
  for (const WordXmlElement& element : region->Elements()) {
    if (element.LocalName() != "series") continue;
    Series series;
    series.LayoutId = std::string(Copy::Attribute(&element, "layoutId").value_or(""));
    series.Name = Text(Copy::Child(&element, "tx"));
    series.Hidden = IsOn(Copy::Attribute(&element, "hidden"));
    series.Element = &element;
    series.LayoutProperties = Copy::Child(&element, "layoutPr");
    for (const WordXmlElement& point : element.Elements()) {
      if (point.LocalName() != "dataPt") continue;
      const auto idx = DocxDrawingNumbers::ParseInt32(Copy::Attribute(&point, "idx").value_or(""));
      const WordXmlElement* sp_pr = Copy::Child(&point, "spPr");
      if (idx && sp_pr != nullptr) series.PointProperties[*idx] = sp_pr;
    }
    // A series with no "dataId", or with one that names no block, is still kept, with empty
    // categories and values.
    const auto data_id = Copy::Attribute(Copy::Child(&element, "dataId"), "val");
    const auto found = data_id ? data.find(*data_id) : data.end();
    if (found != data.end()) {
      // Region maps keep their values as colour values only: without them no real region map would draw.
      const WordXmlElement* color_values = nullptr;
      const auto read_values = [&](const WordXmlElement& lvl) {
        const auto code = Copy::Attribute(&lvl, "formatCode");
        series.FormatCode = code ? std::optional<std::string>(*code) : std::nullopt;
        series.Values = NumberLevel(lvl, budget);
      };
      // The first "val" or "size" dimension that yields entries wins, since the outer test stops
      // once Values is filled. One whose level is empty leaves the way open for the next.
      for (const WordXmlElement& dim : found->second->Elements()) {
        const std::string_view type = Copy::Attribute(&dim, "type").value_or("");
        const WordXmlElement* lvl = Copy::Child(&dim, "lvl");
        if (dim.LocalName() == "strDim" && type == "cat") {
          for (const WordXmlElement& level : dim.Elements()) {
            if (level.LocalName() != "lvl") continue;
            // Deeper hierarchies are cut: no kind draws more levels, and each one costs a ring or a path entry.
            if (series.Categories.size() >= static_cast<std::size_t>(kMaxDepth)) break;
            series.Categories.push_back(StringLevel(level, budget));
          }
        } else if (dim.LocalName() == "numDim" && lvl != nullptr && series.Values.empty()) {
          if (type == "val" || type == "size") read_values(*lvl);
          if (type == "colorVal" && color_values == nullptr) color_values = lvl;
        }
      }
      // Waits until all dimensions are seen, so a "colorVal" that stands before "val" in the
      // document does not take its place.
      if (series.Values.empty() && color_values != nullptr) read_values(*color_values);
    }
    // Hidden and Pareto series are kept as well. Main, the legend and the drawing code each choose
    // which ones they use.
    out.SeriesList.push_back(std::move(series));
  }
  if (out.SeriesList.empty()) return std::nullopt;
  // Moving the shared pointer does not move the document, so the element pointers stored in the
  // series stay valid. Copies of the model share the same tree.
  out.tree_ = std::move(namespace_free_copy);
  return out;
}

// The series found here decides the kind of the whole chart. The result is null when all series
// are hidden or Pareto lines, and it points into SeriesList, so changing that vector can
// invalidate it.
const DocxChartEx::Series* DocxChartEx::Main() const {
  for (const Series& series : SeriesList) {
    if (!series.Hidden && series.LayoutId != "paretoLine") return &series;
  }
  return nullptr;
}

// A region map needs its cached geography as well as a series, so the geography is decoded here
// just to learn whether there is one.
bool DocxChartEx::CanDraw() const {
  const Series* main = Main();
  if (main == nullptr) return false;
  if (main->LayoutId == "regionMap") return Geography(*main).has_value();
  return true;
}

std::string DocxChartEx::Svg(double width, double height) const {
  std::string out;
  Draw(out, width, height, nullptr);
  return out;
}

// Runs the same Draw as Svg and throws the markup away, so the list follows the labels actually
// drawn, in the same order.
std::vector<std::string> DocxChartEx::Texts() const {
  std::vector<std::string> texts;
  std::string scratch;
  Draw(scratch, 400, 300, &texts);
  return texts;
}

// Appends to `out` without clearing it. The plot rectangle starts 6 points inside the frame; the
// title lowers its top, the legend takes a strip from one side, and what remains goes to the
// drawing method of the kind.
void DocxChartEx::Draw(std::string& out, double w, double h, std::vector<std::string>* texts) const {
  // A size that is not a number or below 1 point draws at 1 point.
  w = w >= 1 ? w : 1;
  h = h >= 1 ? h : 1;
  // Resolved once here because TextColor builds a tree on each call; the label helper below then
  // passes it as the default fill.
  const std::string text_color = TextColor();
  const auto label = [&](double x, double y, std::string_view text, double size, std::string_view anchor,
                         std::optional<std::string_view> fill, std::uint32_t flags) {
    Label(out, texts, x, y, text, size, anchor, fill ? fill : std::optional<std::string_view>(text_color), flags);
  };
  // One viewBox unit is one point, so all coordinates below are in points, while the CSS size
  // stretches the picture to its container.
  out += "<svg class=\"word-chart\" aria-hidden=\"true\" viewBox=\"0 0 " + N(w) + " " + N(h) + "\" width=\"" +
         N(w) + "pt\" height=\"" + N(h) +
         "pt\" style=\"position:absolute;left:0;top:0;width:100%;height:100%;overflow:hidden\" "
         "font-family=\"Calibri, sans-serif\"><rect width=\"" +
         N(w) + "\" height=\"" + N(h) + "\" fill=\"#FFFFFF\"/>";
  double left = 6, top = 6, right = w - 6, bottom = h - 6;
  if (Title) {
    std::string_view rest = *Title;
    while (true) {
      const std::size_t end = rest.find('\n');
      // The baseline lies 14 below the line's top, and lines are 16.8 apart, 1.2 times the font
      // size. A title of two lines has baselines at 20 and 36.8 and leaves top at 39.6, then 45.6
      // after the gap.
      label(w / 2, top + 14, rest.substr(0, end), 14, "middle", std::nullopt, kSearchable);
      top += 16.8;
      // The test stands after the label, so the last line, which has no "\n", is drawn too. An
      // empty title still takes the height of one line.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    top += 6;
  }
  const Series* main = Main();
  // With no series to draw, the background and title remain. The element must still be closed
  // here.
  if (main == nullptr) {
    out += "</svg>";
    return;
  }
  if (LegendPosition && main->LayoutId != "regionMap") {
    std::vector<std::pair<std::string, std::string>> entries;  // name, colour
    if (main->LayoutId == "treemap" || main->LayoutId == "sunburst") {
      std::unordered_set<std::string> seen;
      for (HierarchyPoint& point : Hierarchy(*main)) {
        // Gives one entry per outermost name, in order of first appearance. The name is copied
        // into `seen` before the next line moves it out of the path. Points under A, A, B give A
        // accent 0 and B accent 1.
        if (!seen.insert(point.Path.front()).second) continue;
        entries.emplace_back(std::move(point.Path.front()), Accent(static_cast<std::int32_t>(entries.size())));
      }
    } else {
      // Counts visible series, named or not, so an unnamed one still uses up its accent: if the
      // first of two has no name, the second is listed with accent index 1.
      std::int32_t k = 0;
      for (const Series& series : SeriesList) {
        if (series.Hidden) continue;
        if (series.Name && !series.Name->empty()) entries.emplace_back(*series.Name, PointFill(series, -1, Accent(k)));
        ++k;
      }
    }
    if (!entries.empty()) {
      std::size_t longest = 0;
      for (const auto& entry : entries) longest = std::max(longest, Characters(entry.first));
      // Estimates 0.55 of the 9-point font size per character plus 18 for the swatch and gaps,
      // capped at a third of the width. Ten characters give 67.5; at a width of 400 the legend
      // starts at 326.5 and the plot then ends at 320.5.
      const double width = std::min(w / 3, 9.0 * static_cast<double>(longest) * 0.55 + 18);
      const double x0 = *LegendPosition == "l" ? 6 : right - width;
      // Centres the list between title and bottom edge with 13 points per row: three entries start
      // 19.5 above the middle.
      double y = (top + bottom) / 2 - static_cast<double>(entries.size()) * 13 / 2;
      for (const auto& [name, color] : entries) {
        out += "<rect x=\"" + N(x0 + 2) + "\" y=\"" + N(y + 1) + "\" width=\"7\" height=\"7\" fill=\"" + color +
               "\"/>";
        label(x0 + 14, y + 8, name, 9, "start", std::nullopt, kSearchable);
        y += 13;
      }
      if (*LegendPosition == "l") {
        // The legend starts at 6, so adding 12 to its width leaves a gap of 6 before the plot, the
        // same as on the right side.
        left = width + 12;
      } else {
        right -= width + 6;
      }
    }
  }
  const std::string& kind = main->LayoutId;
  if (kind == "clusteredColumn") {
    DrawHistogram(out, texts, *main, left, top, right, bottom);
  } else if (kind == "waterfall") {
    DrawWaterfall(out, texts, *main, left, top, right, bottom);
  } else if (kind == "funnel") {
    DrawFunnel(out, texts, *main, left, top, right, bottom);
  } else if (kind == "boxWhisker") {
    DrawBoxes(out, texts, left, top, right, bottom);
  } else if (kind == "treemap") {
    DrawTreemap(out, texts, *main, left, top, right, bottom);
  } else if (kind == "sunburst") {
    DrawSunburst(out, texts, *main, left, top, right, bottom);
  } else if (kind == "regionMap") {
    DrawRegionMap(out, texts, *main, left, top, right, bottom);
  }
  // Reached for all kinds, including a layout id that matches no branch, which leaves the plot
  // area empty but the markup complete.
  out += "</svg>";
}

std::string DocxChartEx::N(double value) { return DocxChart::N(value); }

std::string DocxChartEx::TextColor() const {
  // The transforms keep 65% of the luminance and add 35%. A black "tx1" becomes 0.35 of 255, about
  // 89 or 0x59, which is the fallback grey.
  return SchemeColor(Theme, "tx1", {{"lumMod", "65000"}, {"lumOff", "35000"}}).value_or("#595959");
}

std::string DocxChartEx::Accent(std::int32_t index, std::optional<std::string_view> transform,
                                std::int32_t value) const {
  // Wraps the index onto the theme's six accents, negative ones too, since % keeps the sign in
  // C++: 0 gives accent1, 6 gives accent1 again and -1 gives accent6.
  const std::string scheme = "accent" + std::to_string((index % 6 + 6) % 6 + 1);
  std::optional<std::string> color;
  if (transform) {
    color = SchemeColor(Theme, scheme, {{*transform, std::to_string(value)}});
  } else {
    color = SchemeColor(Theme, scheme, {});
  }
  // The fallback is the same for each index and ignores the transform.
  return color.value_or("#4472C4");
}

std::string DocxChartEx::LightAccent() const {
  // Keeps 20% of the luminance and adds 80%. For #4472C4, at about 0.52, that makes 0.90, the
  // luminance of the fallback.
  return SchemeColor(Theme, "accent1", {{"lumMod", "20000"}, {"lumOff", "80000"}}).value_or("#DAE3F3");
}

// Looks for a solid fill on the data point, then on the series, then takes `fallback`. A point
// whose properties hold no usable solid fill therefore still gets the series colour.
std::string DocxChartEx::PointFill(const Series& series, std::int32_t point, std::string_view fallback) const {
  // A negative index asks for the series colour, even when a data point claims that index.
  if (point >= 0) {
    const auto found = series.PointProperties.find(point);
    if (found != series.PointProperties.end()) {
      if (auto color = SolidFill(found->second, Theme)) return *color;
    }
  }
  if (auto color = SolidFill(Copy::Child(series.Element, "spPr"), Theme)) return *color;
  return std::string(fallback);
}

// Blends linearly per channel: a share of 0 gives `a`, 1 gives `b`. The first comparison is false
// for a share that is not a number, which then counts as 0. Black and white at 0.5 give 127.5,
// rounded to the even 128, so "#808080".
std::string DocxChartEx::Mix(std::string_view a, std::string_view b, double share) {
  const double t = share >= 0 ? std::min(share, 1.0) : 0;
  const std::int32_t from = HexValue(a), to = HexValue(b);
  std::int32_t mixed = 0;
  for (const int shift : {16, 8, 0}) {
    const double x = (from >> shift) & 0xFF, y = (to >> shift) & 0xFF;
    mixed |= std::clamp(static_cast<std::int32_t>(std::nearbyint(x + (y - x) * t)), 0, 255) << shift;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  // Writes six digits from the top one down, so leading zeros are kept and the result can be fed
  // back into HexValue.
  for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(mixed >> shift) & 0xF];
  return out;
}

void DocxChartEx::Label(std::string& out, std::vector<std::string>* texts, double x, double y,
                        std::string_view text, double size, std::string_view anchor,
                        std::optional<std::string_view> fill, std::uint32_t flags) const {
  // The text is collected as it stands, before the escaping below, so a search sees "&" and not
  // its entity.
  if (texts != nullptr && (flags & kSearchable) != 0 && !text.empty()) texts->emplace_back(text);
  out += "<text x=\"" + N(x) + "\" y=\"" + N(y) + "\" font-size=\"" + N(size) + "\" fill=\"";
  if (fill) {
    WordHtmlText::AppendEncoded(out, *fill);
  } else {
    out += TextColor();
  }
  out += "\" text-anchor=\"";
  WordHtmlText::AppendEncoded(out, anchor);
  out += "\">";
  WordHtmlText::AppendEncoded(out, text);
  out += "</text>";
}

std::vector<std::string> DocxChartEx::Leaves(const Series& series) {
  // This list may be shorter than Values or hold empty labels, so callers must not index it by
  // value position unchecked.
  if (!series.Categories.empty()) return series.Categories.front();
  std::vector<std::string> out;
  out.reserve(series.Values.size());
  for (std::size_t i = 0; i < series.Values.size(); ++i) out.push_back(std::to_string(i + 1));
  return out;
}

// Makes one point per value by reading each level at that index, outermost level first. With
// leaves a, b, c and an outer level X, blank, Y, the paths are X/a, X/b and Y/c.
std::vector<DocxChartEx::HierarchyPoint> DocxChartEx::Hierarchy(const Series& series) {
  const std::vector<std::vector<std::string>>& levels = series.Categories;
  const std::size_t depth = std::min(levels.size(), static_cast<std::size_t>(kMaxDepth));
  // Labels carried down to later points are copies: the paths share the level budget, and a label that does not
  // fit is left out of its path.
  Budget budget(kMaxLevelBytes);
  // The last label seen on each level, held as views into series.Categories, which stays unchanged
  // during the loop.
  std::vector<std::string_view> last(depth);
  std::vector<HierarchyPoint> out;
  out.reserve(series.Values.size());
  for (std::size_t i = 0; i < series.Values.size(); ++i) {
    HierarchyPoint point;
    point.Index = static_cast<std::int32_t>(i);
    const double value = series.Values[i].value_or(0);
    // Missing and negative values count as 0, and so does one that is not a number, because the
    // comparison fails for it.
    point.Value = value > 0 ? value : 0;
    // Runs from depth - 1 down to 0; testing before the decrement keeps the unsigned counter from
    // wrapping, also when depth is 0.
    for (std::size_t l = depth; l-- > 0;) {
      std::string_view text = i < levels[l].size() ? std::string_view(levels[l][i]) : std::string_view();
      // Blank labels are filled from above for outer levels alone. A blank leaf is left out, so
      // its point ends at the parent and has a shorter path.
      if (text.empty() && l > 0) text = last[l];
      if (!text.empty() && l > 0) last[l] = text;
      if (text.empty() || !budget.TakeBytes(sizeof(std::string) + text.size())) continue;
      point.Path.emplace_back(text);
    }
    // Keeps the path non-empty, which the legend in Draw relies on when it calls front(). This
    // label is not charged to the budget.
    if (point.Path.empty()) point.Path.push_back(std::to_string(i + 1));
    out.push_back(std::move(point));
  }
  return out;
}

}  // namespace orv::viewer
