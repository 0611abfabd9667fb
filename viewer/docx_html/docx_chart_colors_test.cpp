// Chart colours, legend entries, data labels, category labels and search texts derived from a read chart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_test_support.h"

namespace orv::viewer {
namespace {

using namespace chart_test;

// Checks the colour, legend, label and search-text methods on charts built from small XML
// fragments. Chart wraps a plot area, reads it with the Office theme and hands back an empty model
// after a failed read, so the failure is reported without touching an empty optional. It adds a
// legend by default, because LegendEntries returns nothing without one. Tests that need only a
// style, a theme or loose properties set up a model by hand instead.
DocxChart Chart(const std::string& plot_area, const std::string& more = "<legend/>", const std::string& space = "") {
  auto chart = Read(Space(PlotArea(plot_area) + more, space), &OfficeTheme());
  EXPECT_TRUE(chart.has_value());
  return chart ? std::move(*chart) : DocxChart();
}

// Flattens an entry to text such as "accent1" or "dk1 tint 88500", so one string comparison covers
// all its fields.
std::string Entry(const DocxChart::PatternEntry& e) {
  return std::string(e.Scheme) + (e.Modifier ? " " + std::string(*e.Modifier) + " " + std::to_string(e.Value) : "");
}

// 0, 49 and -7 lie outside 1 to 48 and must act like style 2. Styles 1 and 33 open a block of
// eight and 42 is second in its block, while 11 gives (11 - 1) % 8 = 2 and so accent1 alone. Style
// 41 ends in the same tint as the other greys, so only its first entry tells them apart.
TEST(DocxChartColorsTest, StylePatterns) {
  struct Case {
    std::int32_t style;
    std::size_t size;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {2, 6, "accent1", "accent6"},          {0, 6, "accent1", "accent6"},
      {49, 6, "accent1", "accent6"},         {-7, 6, "accent1", "accent6"},
      {42, 6, "accent1", "accent6"},         {1, 6, "dk1 tint 88500", "dk1 tint 30000"},
      {33, 6, "dk1 tint 88500", "dk1 tint 30000"}, {41, 6, "dk1 tint 5000", "dk1 tint 30000"},
      {3, 1, "accent1", "accent1"},          {8, 1, "accent6", "accent6"},
      {11, 1, "accent1", "accent1"},         {48, 1, "accent6", "accent6"},
  };
  for (const Case& c : cases) {
    // Needs no theme, because a pattern holds scheme names and not resolved colours.
    DocxChart chart;
    chart.Style = c.style;
    const auto pattern = chart.StylePattern();
    // Stops the test on a wrong size, since front and back below need a pattern that has entries.
    ASSERT_EQ(pattern.size(), c.size) << c.style;
    EXPECT_EQ(Entry(pattern.front()), c.first) << c.style;
    EXPECT_EQ(Entry(pattern.back()), c.last) << c.style;
  }
}

// Six series give 5 / 6 + 2 = 2 cycles and t = 1/2 * 1.4 - 0.7 = 0, so neither shade nor tint is
// added; the seventh series is what brings in a third cycle.
TEST(DocxChartColorsTest, AutomaticColorsCycleThroughThePatternWithTintsAndShades) {
  DocxChart chart;
  chart.Theme = &OfficeTheme();
  // Up to six series take their accents unchanged; -1 takes the last entry, cycle 0.
  EXPECT_EQ(chart.AutomaticColor(0, 6), "#4472C4");
  EXPECT_EQ(chart.AutomaticColor(5, 6), "#70AD47");
  EXPECT_EQ(chart.AutomaticColor(-1, 6), "#70AD47");
  // Seven series: three cycles; the first six are shaded (darker), the seventh is accent1 tinted (lighter).
  const std::string shaded = chart.AutomaticColor(0, 7), tinted = chart.AutomaticColor(6, 7);
  // Compares text, which works as a rough brightness check because the strings have equal length
  // and upper-case digits, and the red digits come first.
  EXPECT_LT(shaded, "#4472C4");
  EXPECT_GT(tinted, "#4472C4");
  EXPECT_EQ(shaded, "#3C65AE");
  EXPECT_EQ(tinted, "#90A2D3");
  // The grey pattern's tints stack with the cycle's; extreme indices stay in range.
  chart.Style = 1;
  // A single series gives t = 0, so only the pattern's own tint of 88500 acts on dk1 here.
  EXPECT_EQ(chart.AutomaticColor(0, 1), "#636363");
  for (const std::int32_t index : {INT32_MIN, INT32_MAX}) {
    // Seven characters is the length of "#RRGGBB". The fallback is as long, so this checks that
    // the arithmetic holds at the limits, not which colour comes out.
    EXPECT_EQ(chart.AutomaticColor(index, INT32_MIN).size(), 7u);
    EXPECT_EQ(chart.AutomaticColor(index, INT32_MAX).size(), 7u);
  }
  // Without a theme nothing resolves: the fixed fallback.
  chart.Theme = nullptr;
  // Index 3 would be accent4, "#FFC000", with the theme; index 0 could not show the difference,
  // because accent1 equals the fallback.
  EXPECT_EQ(chart.AutomaticColor(3, 4), "#4472C4");
}

// Three series with indices 1, 2 and 3 take different routes: A has an explicit fill and line plus
// two points with their own properties, B a line switched off, C a line width that is not a
// number.
TEST(DocxChartColorsTest, FillsAndLines) {
  const DocxChart chart = Chart(
      "<barChart><varyColors val=\"1\"/>" +
      Ser(1, "A", {}, {"1", "2", "3"},
          "<spPr><solidFill><srgbClr val=\"112233\"><alpha val=\"40000\"/></srgbClr></solidFill>"
          "<ln w=\"25400\"><solidFill><srgbClr val=\"AABBCC\"/></solidFill></ln></spPr>"
          "<dPt><idx val=\"1\"/><spPr><gradFill><gsLst><gs pos=\"0\"><srgbClr val=\"00FF00\"/></gs>"
          "<gs pos=\"100000\"><srgbClr val=\"0000FF\"/></gs></gsLst></gradFill></spPr></dPt>"
          "<dPt><idx val=\"2\"/><spPr><pattFill/></spPr></dPt>") +
      Ser(2, "B", {}, {"1"}, "<spPr><ln><noFill/></ln></spPr>") + Ser(3, "C", {}, {"1"}, "<spPr><ln w=\"x\"/></spPr>") +
      "</barChart>");
  const auto& g = chart.Groups.at(0);
  const auto& a = g.Series.at(0);
  // Alpha is stored in thousandths of a percent, so 40000 reads as an opacity of 0.4.
  EXPECT_EQ(chart.FillOf(g, a, -1, 3), (DocxResolvedColor{"#112233", 0.4}));
  EXPECT_EQ(chart.FillOf(g, a, 0, 3), (DocxResolvedColor{"#112233", 0.4}));  // no point properties
  EXPECT_EQ(chart.FillOf(g, a, 1, 3), (DocxResolvedColor{"#00FF00", 1}));    // the first gradient stop
  // Point properties without a usable fill give the automatic colour of the point (vary colours).
  EXPECT_EQ(chart.FillOf(g, a, 2, 3), (DocxResolvedColor{"#A5A5A5", 1}));
  const auto& b = g.Series.at(1);
  EXPECT_EQ(chart.FillOf(g, b, -1, 3).Css, "#A5A5A5");  // the series index 2: accent3

  const auto line_a = chart.LineOf(a, 3);
  EXPECT_EQ(line_a.Color, "#AABBCC");
  // 25400 EMU at 12700 to the point.
  EXPECT_EQ(line_a.Width, 2);
  EXPECT_FALSE(line_a.None);
  const auto line_b = chart.LineOf(b, 3);
  EXPECT_EQ(line_b.Color, "none");
  EXPECT_EQ(line_b.Width, 0);
  EXPECT_TRUE(line_b.None);
  const auto line_c = chart.LineOf(g.Series.at(2), 3);
  EXPECT_EQ(line_c.Color, "#FFC000");  // index 3: accent4
  // The unreadable width leaves the default in place.
  EXPECT_EQ(line_c.Width, 2.25);
  // A width of 0 is a hairline: drawn one pixel wide; thinner widths draw at the shapes' thinnest.
  for (const auto& [w, width] : {std::pair{"0", 0.75}, std::pair{"-5", 0.75}, std::pair{"100", 0.25}}) {
    // Points into doc without owning it, so doc has to stay alive until LineOf has returned.
    DocxChart::Series s;
    const auto doc = Load(std::string("<spPr><ln w=\"") + w + "\"/></spPr>");
    s.Properties = doc->Root();
    // 100 / 12700 is about 0.008 and is raised to 0.25. Both expected widths are exact in binary,
    // so plain equality is enough.
    EXPECT_EQ(chart.LineOf(s, 1).Width, width) << w;
  }
}

// One element per branch: a holds both "noFill" and "solidFill", b holds neither, c a valid colour
// and d one that cannot be resolved.
TEST(DocxChartColorsTest, PropertiesFill) {
  const auto doc = Load("<x><a><noFill/><solidFill><srgbClr val=\"123456\"/></solidFill></a><b><ln/></b>"
                        "<c><solidFill><srgbClr val=\"abcdef\"/></solidFill></c><d><solidFill><srgbClr val=\"bad\"/>"
                        "</solidFill></d></x>");
  const auto child = [&](const char* name) { return DocxNamespaceFreeCopy::Child(doc->Root(), name); };
  // Literal RGB colours resolve without a theme, so none is set.
  DocxChart chart;
  EXPECT_EQ(chart.PropertiesFill(nullptr, "#010203"), "#010203");
  EXPECT_EQ(chart.PropertiesFill(nullptr, std::nullopt), std::nullopt);
  // "noFill" beats both the solid fill next to it and the fallback.
  EXPECT_EQ(chart.PropertiesFill(child("a"), "#010203"), std::nullopt);
  EXPECT_EQ(chart.PropertiesFill(child("b"), "#010203"), "#010203");
  // The lower-case digits of the source come out in upper case.
  EXPECT_EQ(chart.PropertiesFill(child("c"), "#010203"), "#ABCDEF");
  // A solid fill that is present but unusable does not bring the fallback back.
  EXPECT_EQ(chart.PropertiesFill(child("d"), "#010203"), std::nullopt);
}

TEST(DocxChartColorsTest, LegendEntries) {
  struct Expected {
    std::string caption, color;
    bool is_line;
  };
  // Turns each entry into "caption colour", with " line" added for a line key, so that order and
  // content are compared in one go.
  const auto entries = [](const DocxChart& chart) {
    std::vector<std::string> out;
    for (const auto& e : chart.LegendEntries()) out.push_back(e.Caption + " " + e.Color + (e.IsLine ? " line" : ""));
    return out;
  };
  // A vary-colours pie gives one entry per category, coloured like its slices; entry 2 is deleted.
  const DocxChart pie = Chart("<pieChart><varyColors val=\"1\"/>" +
                                  Ser(0, "Share", {"N", "E", "S", "W"}, {"1", "2", "3", "4"}) + "</pieChart>",
                              "<legend><legendEntry><idx val=\"2\"/><delete val=\"1\"/></legendEntry></legend>");
  // W keeps the colour of index 3, accent4, although the entry before it is gone.
  EXPECT_EQ(entries(pie), (std::vector<std::string>{"N #4472C4", "E #ED7D31", "W #FFC000"}));
  const auto& slices = pie.Groups[0];
  // The count of 4 includes the deleted category, just as the legend counts it.
  EXPECT_EQ(pie.FillOf(slices, slices.Series[0], 3, 4).Css, "#FFC000");

  // Per series: lines get line keys (a switched-off line "none"), bars squares; the counter runs over groups and
  // skipped series alike, so legend entry 1 is the second series of the chart.
  const DocxChart mixed =
      Chart("<barChart>" + Ser(0, "", {}, {"1"}) + Ser(1, "Gone", {}, {"1"}) + "</barChart><lineChart>" +
                Ser(2, "Flat", {}, {"1"}, "<spPr><ln><noFill/></ln></spPr>") + "</lineChart>",
            "<legend><legendEntry><idx val=\"1\"/><delete val=\"true\"/></legendEntry></legend>");
  // The empty name is replaced by "Series" and the index plus 1. The flag value "true" deletes as
  // "1" does, and Flat stays listed although its line is off.
  EXPECT_EQ(entries(mixed), (std::vector<std::string>{"Series1 #4472C4", "Flat none line"}));
  // The empty second argument leaves out the legend element, so there is no position and no entry.
  EXPECT_TRUE(Chart("<barChart>" + Ser(0, "A", {}, {"1"}) + "</barChart>", "").LegendEntries().empty());
}

// The pie takes its labels from the group, the bars from each series. A value of "-" makes a gap.
TEST(DocxChartColorsTest, DataLabels) {
  const DocxChart chart = Chart(
      "<pieChart><dLbls><showVal val=\"1\"/><showPercent val=\"1\"/></dLbls>" +
      Ser(0, "Share", {"Left", "Right"}, {"1", "3", "-"}) + "</pieChart><barChart>" +
      Ser(1, "Sales", {"Q1"}, {"1234.5"},
          "<dLbls><numFmt formatCode=\"#,##0.00\"/><showSerName val=\"1\"/><showCatName val=\"1\"/>"
          "<showVal val=\"1\"/></dLbls>") +
      Ser(2, "Off", {}, {"1"}, "<dLbls><delete val=\"1\"/><showVal val=\"1\"/></dLbls>") +
      Ser(3, "Nothing", {}, {"1"}, "<dLbls><showVal val=\"0\"/></dLbls>") + "</barChart>");
  const auto& pie = chart.Groups.at(0);
  // The gap adds nothing to the total, so the shares are 1 / 4 and 3 / 4.
  EXPECT_EQ(chart.LabelText(pie, pie.Series[0], 0), "1, 25%");
  EXPECT_EQ(chart.LabelText(pie, pie.Series[0], 1), "3, 75%");
  EXPECT_EQ(chart.LabelText(pie, pie.Series[0], 2), std::nullopt);  // a gap
  // Point 9 lies past both values and categories and must be turned away before any indexing.
  EXPECT_EQ(chart.LabelText(pie, pie.Series[0], 9), std::nullopt);
  const auto& bars = chart.Groups.at(1);
  // The labels' own format code adds the thousands separator and the two decimals.
  EXPECT_EQ(chart.LabelText(bars, bars.Series[0], 0), "Sales, Q1, 1,234.50");
  // Point 1 has neither a category nor a value, which leaves only the series name.
  EXPECT_EQ(chart.LabelText(bars, bars.Series[0], 1), "Sales");
  // "delete" outranks the "showVal" beside it.
  EXPECT_EQ(chart.LabelText(bars, bars.Series[1], 0), std::nullopt);
  // Settings with nothing switched on give no label at all, not an empty string.
  EXPECT_EQ(chart.LabelText(bars, bars.Series[2], 0), std::nullopt);
}

TEST(DocxChartColorsTest, CategoryLabelsAndTexts) {
  const std::string bars = "<barChart>" + Ser(0, "North", {"Jan", "Feb"}, {"1", "2"}) + "</barChart>";
  // The escaped angle brackets must come back as plain characters in the search texts.
  const std::string title = "<title><tx><rich><p><r><t>Sales &lt;2024&gt;</t></r></p></rich></tx></title>";
  const std::string axes = "<catAx><axId val=\"1\"/><title><tx><rich><p><r><t>Month</t></r></p></rich></tx></title>"
                           "</catAx><valAx><axId val=\"2\"/><title><tx><rich><p><r><t>Units</t></r></p></rich></tx>"
                           "</title></valAx>";
  const DocxChart chart = Read(Space(title + PlotArea(bars + axes) + "<legend/>"), &OfficeTheme()).value();
  EXPECT_EQ(chart.CategoryLabels(), (std::vector<std::string>{"Jan", "Feb"}));
  // The chart title comes first, then the axis titles, the categories and the legend caption. No
  // data labels are switched on, so the values 1 and 2 do not appear.
  EXPECT_EQ(chart.Texts(), (std::vector<std::string>{"Sales <2024>", "Month", "Units", "Jan", "Feb", "North"}));

  // A deleted category axis drops the category names from the search texts, and its title.
  const std::string deleted = "<catAx><axId val=\"1\"/><delete val=\"1\"/><title><tx><rich><p><r><t>Month</t></r>"
                              "</p></rich></tx></title></catAx>";
  const DocxChart hidden = Read(Space(PlotArea(bars + deleted)), &OfficeTheme()).value();
  EXPECT_TRUE(hidden.CategoryLabels().empty());
  // This chart has no legend either, so even the series name North is not found.
  EXPECT_EQ(hidden.Texts(), (std::vector<std::string>{}));

  // Without categories the labels count the points; a pie chart has none.
  EXPECT_EQ(Chart("<lineChart>" + Ser(0, "A", {}, {"1", "2", "3"}) + "</lineChart>").CategoryLabels(),
            (std::vector<std::string>{"1", "2", "3"}));
  // The pie does have a category, but its group kind supplies no axis labels.
  EXPECT_TRUE(Chart("<pieChart>" + Ser(0, "A", {"x"}, {"1"}) + "</pieChart>").CategoryLabels().empty());

  // Data labels are searchable too.
  const DocxChart labelled = Chart("<barChart><dLbls><showVal val=\"1\"/></dLbls>" +
                                   Ser(0, "A", {"x", "y"}, {"0.5", "-"}, "<dLbls><showCatName val=\"1\"/></dLbls>") +
                                   "</barChart>",
                                   "");
  // The first "x", "y" are the categories and the second pair the data labels. The series'
  // settings replace the group's "showVal", so no value appears, and the gap at y is still
  // labelled with its category.
  EXPECT_EQ(labelled.Texts(), (std::vector<std::string>{"x", "y", "x", "y"}));
}

}  // namespace
}  // namespace orv::viewer
