// The column kinds of extended charts: value scales and axes, histogram bins with their limits, the Pareto line,
// waterfall bars, quartiles and box statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_chart_ex_test_support.h"

namespace orv::viewer {
namespace {

using namespace chartex_test;

// One histogram series over the values with the layout properties given, and the chart's axes.
std::optional<DocxChartEx> Histogram(const std::vector<double>& values, std::string_view layout,
                                     std::string_view axes = "", std::string_view layout_id = "clusteredColumn") {
  return Read(Part(Plot("<cx:series layoutId=\"" + std::string(layout_id) + "\"><cx:dataId val=\"0\"/><cx:layoutPr>" +
                            std::string(layout) + "</cx:layoutPr></cx:series>",
                        axes),
                   "<cx:data id=\"0\"><cx:numDim type=\"val\">" + Numbers(values) + "</cx:numDim></cx:data>"));
}

std::vector<std::pair<std::string, double>> ColumnsOf(const DocxChartEx& chart) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& c : chart.Columns(chart.SeriesList[0])) out.emplace_back(c.Label, c.Value);
  return out;
}

TEST(DocxChartExColumnsTest, ValueScale) {
  struct Case {
    const char* name;
    std::string axes;
    double low, high;
    double min, max, step;
  };
  const std::vector<Case> cases = {
      {"largest count 7", "", 0, 7, 0, 8, 2},
      {"minimum kept off the step", "<cx:axis><cx:valScaling min=\"10\"/></cx:axis>", 0, 23, 10, 25, 5},
      {"negative low", "", -3, 7, -4, 8, 2},
      {"equal bounds widen", "", 0, 0, 0, 1, 0.2},
      {"inverted axis settings", "<cx:axis><cx:valScaling min=\"5\" max=\"5\"/></cx:axis>", 0, 3, 5, 6, 0.2},
      {"major unit kept", "<cx:axis><cx:valScaling majorUnit=\"3\"/></cx:axis>", 0, 7, 0, 9, 3},
      // A unit of 0, below 0, or giving more than a thousand ticks is replaced by the automatic step.
      {"major unit 0", "<cx:axis><cx:valScaling majorUnit=\"0\"/></cx:axis>", 0, 7, 0, 8, 2},
      {"major unit -1", "<cx:axis><cx:valScaling majorUnit=\"-1\"/></cx:axis>", 0, 7, 0, 8, 2},
      {"major unit 1e-300", "<cx:axis><cx:valScaling majorUnit=\"1e-300\"/></cx:axis>", 0, 7, 0, 8, 2},
  };
  for (const Case& c : cases) {
    const auto chart = Histogram({1}, "", c.axes);
    ASSERT_TRUE(chart) << c.name;
    const auto scale = chart->ValueScale(c.low, c.high);
    EXPECT_DOUBLE_EQ(scale.Min, c.min) << c.name;
    EXPECT_DOUBLE_EQ(scale.Max, c.max) << c.name;
    EXPECT_DOUBLE_EQ(scale.Step, c.step) << c.name;
  }
}

TEST(DocxChartExColumnsTest, ValueAxisTicksAreBoundedByCount) {
  const auto chart = Histogram({1}, "");
  ASSERT_TRUE(chart);
  std::string out;
  auto axis = chart->ValueAxis(out, 0, 8, 2, 10, 10, 110, 200, std::nullopt, nullptr);
  EXPECT_EQ(Elements(out, "path").size(), 5u);
  EXPECT_DOUBLE_EQ(axis.Left, 10 + 9 * 1 * 0.55 + 4);
  EXPECT_DOUBLE_EQ(axis.Y(2), 85);
  // 0.1 added ten times is not 1: the tick texts are rounded to ten decimals, and the last tick is kept.
  out.clear();
  chart->ValueAxis(out, 0, 1, 0.1, 0, 0, 100, 100, std::nullopt, nullptr);
  const auto labels = Elements(out, "text");
  ASSERT_EQ(labels.size(), 11u);
  EXPECT_NE(labels[3].find(">0.3<"), std::string::npos) << labels[3];
  // A step too small to move the value (v + step == v) still ends after the tick limit.
  out.clear();
  chart->ValueAxis(out, 1e20, 1e20 + 4e6, 5000, 0, 0, 100, 100, std::nullopt, nullptr);
  EXPECT_EQ(Elements(out, "path").size(), static_cast<std::size_t>(DocxChart::kMaxTicks) + 1);
}

TEST(DocxChartExColumnsTest, RangeLabels) {
  EXPECT_EQ(DocxChartEx::Range(1, 2, false, false), "[1, 2]");
  EXPECT_EQ(DocxChartEx::Range(1.5, 2, true, false), "(1.5, 2]");
  EXPECT_EQ(DocxChartEx::Range(0.1 + 0.2, -0.5, false, true), "[0.3, -0.5)");
}

TEST(DocxChartExColumnsTest, Bins) {
  using Columns = std::vector<std::pair<std::string, double>>;
  struct Case {
    const char* name;
    std::vector<double> values;
    std::string layout;
    Columns columns;
  };
  const std::vector<Case> cases = {
      {"bin count, right-closed", {1, 2, 2, 3}, "<cx:binning><cx:binCount>2</cx:binCount></cx:binning>",
       {{"[1, 2]", 3}, {"(2, 3]", 1}}},
      {"bin count as an attribute", {1, 2, 2, 3}, "<cx:binning><cx:binCount val=\"2\"/></cx:binning>",
       {{"[1, 2]", 3}, {"(2, 3]", 1}}},
      {"bin count, left-closed", {1, 2, 2, 3},
       "<cx:binning intervalClosed=\"l\"><cx:binCount> 2 </cx:binCount></cx:binning>", {{"[1, 2)", 1}, {"[2, 3]", 3}}},
      {"bin size with underflow and overflow", {1, 2, 2, 3},
       "<cx:binning underflow=\"1.5\" overflow=\"2.5\"><cx:binSize>0.5</cx:binSize></cx:binning>",
       {{"\xE2\x89\xA4" "1.5", 1}, {"(1.5, 2]", 2}, {"(2, 2.5]", 0}, {">2.5", 1}}},
      // Left-closed, the underflow holds what lies below its bound and the overflow what lies at it or above,
      // and the labels say so.
      {"left-closed underflow and overflow", {1, 1.5, 2, 2.5, 3},
       "<cx:binning intervalClosed=\"l\" underflow=\"1.5\" overflow=\"2.5\"><cx:binSize>0.5</cx:binSize></cx:binning>",
       {{"<1.5", 1}, {"[1.5, 2)", 1}, {"[2, 2.5)", 1}, {"\xE2\x89\xA5" "2.5", 2}}},
      {"all equal", {4, 4, 4}, "", {{"[4, 5]", 3}}},
      {"no binning element: Scott's rule", {1, 2, 2, 3}, "",
       {{"[1, 2.7951185454]", 3}, {"(2.7951185454, 4.5902370909]", 1}}},
      {"auto limits read as absent", {1, 2, 2, 3},
       "<cx:binning underflow=\"auto\" overflow=\"auto\"><cx:binCount>2</cx:binCount></cx:binning>",
       {{"[1, 2]", 3}, {"(2, 3]", 1}}},
      // Bins reaching past the overflow would count its numbers twice: the last one ends at the overflow.
      {"last bin ends at the overflow", {1, 2, 3, 4, 6, 9},
       "<cx:binning overflow=\"5\"><cx:binSize>3</cx:binSize></cx:binning>", {{"[1, 4]", 4}, {"(4, 5]", 0}, {">5", 2}}},
      {"no numbers", {}, "", {}},
  };
  for (const Case& c : cases) {
    const auto chart = Histogram(c.values, c.layout);
    ASSERT_TRUE(chart) << c.name;
    EXPECT_EQ(ColumnsOf(*chart), c.columns) << c.name;
  }
}

TEST(DocxChartExColumnsTest, BinsStayWithinTheLimit) {
  // Scott's rule over the same numbers, for comparison.
  const auto scott = Histogram({1, 2, 2, 3, 8, 13}, "");
  ASSERT_TRUE(scott);
  const auto scott_columns = ColumnsOf(*scott);
  for (const char* layout : {"<cx:binning><cx:binCount>1000000000</cx:binCount></cx:binning>",
                             "<cx:binning><cx:binSize>1e-300</cx:binSize></cx:binning>",
                             "<cx:binning><cx:binSize>0.0001</cx:binSize></cx:binning>",
                             "<cx:binning><cx:binCount>-3</cx:binCount></cx:binning>"}) {
    const auto chart = Histogram({1, 2, 2, 3, 8, 13}, layout);
    ASSERT_TRUE(chart) << layout;
    EXPECT_EQ(ColumnsOf(*chart), scott_columns) << layout;
    EXPECT_TRUE(SvgParses(chart->Svg(400, 300))) << layout;
  }
  // Where even Scott's rule asks for more bins than a chart shows, the range is cut into exactly that many.
  DocxChartEx::Series many;
  many.Values.assign(65535, 0.0);
  many.Values.push_back(1e6);
  const auto columns = scott->Columns(many);
  ASSERT_EQ(columns.size(), static_cast<std::size_t>(DocxChartEx::kMaxBins));
  EXPECT_EQ(columns.front().Value, 65535);
  EXPECT_EQ(columns.back().Label, "(999000, 1000000]");
  EXPECT_EQ(columns.back().Value, 1);
}

TEST(DocxChartExColumnsTest, AggregationSumsByCategory) {
  const auto chart = Read(Part(
      Plot("<cx:series layoutId=\"clusteredColumn\"><cx:dataId val=\"0\"/><cx:layoutPr><cx:aggregation/></cx:layoutPr>"
           "</cx:series>"),
      "<cx:data id=\"0\"><cx:strDim type=\"cat\">" + Strings({"a", "b", "a"}) + "</cx:strDim><cx:numDim type=\"val\">" +
          Level(5, Pt(0, "1") + Pt(1, "2") + Pt(2, "3") + Pt(4, "4")) + "</cx:numDim></cx:data>"));
  ASSERT_TRUE(chart);
  EXPECT_EQ(ColumnsOf(*chart), (std::vector<std::pair<std::string, double>>{{"a", 4}, {"b", 2}, {"4", 0}, {"5", 4}}));
  // The aggregated categories are searchable; bins are not.
  EXPECT_EQ(chart->Texts(), (std::vector<std::string>{"a", "b", "4", "5"}));
  EXPECT_TRUE(Histogram({1, 2}, "")->Texts().empty());
}

TEST(DocxChartExColumnsTest, ParetoLineOverSortedColumns) {
  const auto chart = Read(Part(
      Plot("<cx:series layoutId=\"clusteredColumn\"><cx:dataId val=\"0\"/><cx:layoutPr><cx:aggregation/></cx:layoutPr>"
           "</cx:series><cx:series layoutId=\"paretoLine\"><cx:axisId val=\"2\"/></cx:series>",
           "<cx:axis id=\"1\"><cx:valScaling/></cx:axis>"
           "<cx:axis id=\"2\"><cx:valScaling min=\"0\" max=\"1\"/><cx:units unit=\"percentage\"/></cx:axis>"),
      "<cx:data id=\"0\"><cx:strDim type=\"cat\">" + Strings({"p", "q", "r"}) + "</cx:strDim><cx:numDim type=\"val\">" +
          Numbers({2, 5, 3}) + "</cx:numDim></cx:data>"));
  ASSERT_TRUE(chart);
  // The Pareto line's percentage axis does not scale the columns.
  EXPECT_EQ(chart->AxisMax, std::nullopt);
  std::string out;
  chart->DrawHistogram(out, nullptr, chart->SeriesList[0], 0, 0, 130, 114);
  // Columns 5, 3, 2 over 0..5; the plot runs from y = 100 (baseline) to 0.
  const auto rects = Elements(out, "rect");
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_NE(rects[0].find("y=\"0\""), std::string::npos) << rects[0];
  EXPECT_NE(rects[1].find("y=\"40\""), std::string::npos) << rects[1];
  EXPECT_NE(rects[2].find("y=\"60\""), std::string::npos) << rects[2];
  const auto paths = Elements(out, "path");
  ASSERT_FALSE(paths.empty());
  const std::string& line = paths.back();
  // 50 %, 80 % and 100 % of the height; the columns start after the tick labels at x = 8.95.
  EXPECT_NE(line.find("d=\"M24.12 50L54.47 20L84.82 0\""), std::string::npos) << line;
  EXPECT_EQ(Elements(out, "text").back(), "<text x=\"104\" y=\"3\" font-size=\"9\" fill=\"#595959\" "
                                          "text-anchor=\"start\">100%</text>");
}

TEST(DocxChartExColumnsTest, WaterfallTotalsAndConnectors) {
  const auto chart = Read(Part(
      Plot("<cx:series layoutId=\"waterfall\"><cx:dataId val=\"0\"/><cx:layoutPr><cx:subtotals><cx:idx val=\"2\"/>"
           "</cx:subtotals></cx:layoutPr></cx:series>"),
      "<cx:data id=\"0\"><cx:numDim type=\"val\">" + Numbers({10, -3, 7}) + "</cx:numDim></cx:data>"), &TestTheme());
  ASSERT_TRUE(chart);
  std::string out;
  // Scale 0..10: y(v) = 100 - 10 v with the baseline at 100 (bottom 114).
  chart->DrawWaterfall(out, nullptr, chart->SeriesList[0], 0, 0, 100, 114);
  const auto rects = Elements(out, "rect");
  ASSERT_EQ(rects.size(), 3u);
  const std::string colors[] = {chart->Accent(0), chart->Accent(1), chart->Accent(2)};
  EXPECT_NE(rects[0].find("y=\"0\" width=\"17.22\" height=\"100\" fill=\"" + colors[0]), std::string::npos)
      << rects[0];
  EXPECT_NE(rects[1].find("y=\"0\" width=\"17.22\" height=\"30\" fill=\"" + colors[1]), std::string::npos)
      << rects[1];
  EXPECT_NE(rects[2].find("y=\"30\" width=\"17.22\" height=\"70\" fill=\"" + colors[2]), std::string::npos)
      << rects[2];
  // Connectors after every bar but the last, at the level each bar ends: y(10) and y(7).
  std::vector<std::string> connectors;
  for (const auto& p : Elements(out, "path")) {
    if (p.find("#A6A6A6") != std::string::npos) connectors.push_back(p);
  }
  ASSERT_EQ(connectors.size(), 2u);
  EXPECT_NE(connectors[0].find(" 0H"), std::string::npos) << connectors[0];
  EXPECT_NE(connectors[1].find(" 30H"), std::string::npos) << connectors[1];

  const auto hidden = Read(Part(
      Plot("<cx:series layoutId=\"waterfall\"><cx:dataId val=\"0\"/><cx:layoutPr><cx:visibility connectorLines=\"0\"/>"
           "</cx:layoutPr></cx:series>"),
      "<cx:data id=\"0\"><cx:numDim type=\"val\">" + Numbers({10, -3, 7}) + "</cx:numDim></cx:data>"));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->Svg(300, 200).find("#A6A6A6"), std::string::npos);
}

TEST(DocxChartExColumnsTest, Quartiles) {
  const std::vector<double> x = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile(x, 0.25, true), 1.25);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile(x, 0.5, true), 2.5);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile(x, 0.75, true), 3.75);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile(x, 0.25, false), 1.75);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile(x, 0.5, false), 2.5);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile(x, 0.75, false), 3.25);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile({7}, 0.25, true), 7);
  EXPECT_DOUBLE_EQ(DocxChartEx::Quartile({1, 9}, 0.75, true), 9);  // rank 2.25 is past the end
}

TEST(DocxChartExColumnsTest, BoxesOfSeriesWithAndWithoutCategories) {
  // One series without categories (its box stands in every category), one with: their numbers sort into
  // categories by exact text, a point past the level's end belongs to none.
  const auto chart = Read(Part(
      Plot("<cx:series layoutId=\"boxWhisker\"><cx:dataId val=\"all\"/><cx:layoutPr><cx:visibility meanMarker=\"0\" "
           "outliers=\"false\"/></cx:layoutPr></cx:series><cx:series layoutId=\"boxWhisker\"><cx:dataId val=\"cat\"/>"
           "</cx:series><cx:series layoutId=\"boxWhisker\" hidden=\"1\"><cx:dataId val=\"cat\"/></cx:series>"),
      "<cx:data id=\"all\"><cx:numDim type=\"val\">" + Numbers({1, 2, 3}) + "</cx:numDim></cx:data>" +
          "<cx:data id=\"cat\"><cx:strDim type=\"cat\">" + Strings({"a", "b", "a "}) +
          "</cx:strDim><cx:numDim type=\"val\">" + Numbers({1, 2, 3, 40}) + "</cx:numDim></cx:data>"));
  ASSERT_TRUE(chart);
  std::string out;
  std::vector<std::string> texts;
  chart->DrawBoxes(out, &texts, 0, 0, 300, 200);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "a "}));  // "" of the first series is not searchable
  // Categories "", "a", "b", "a ": the first series in all four, the second in its three.
  EXPECT_EQ(Elements(out, "rect").size(), 7u);
  EXPECT_TRUE(Elements(out, "circle").empty());  // 40 belongs to no category
  EXPECT_NE(out.find("l4 4m0 -4l-4 4"), std::string::npos);  // the second series shows its means
}

TEST(DocxChartExColumnsTest, OutlierBeyondTheWhisker) {
  const auto chart = Read(Part(
      Plot("<cx:series layoutId=\"boxWhisker\"><cx:dataId val=\"0\"/></cx:series>"),
      "<cx:data id=\"0\"><cx:numDim type=\"val\">" + Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 50}) +
          "</cx:numDim></cx:data>"));
  ASSERT_TRUE(chart);
  std::string out;
  // Scale 0..50 over y 0..100 (baseline 100, bottom 114): y(v) = 100 - 2 v.
  chart->DrawBoxes(out, nullptr, 0, 0, 200, 114);
  const auto circles = Elements(out, "circle");
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_NE(circles[0].find("cy=\"0\""), std::string::npos) << circles[0];
  const auto paths = Elements(out, "path");
  std::string whiskers;
  for (const auto& p : paths) {
    if (p.find("fill=\"none\"") != std::string::npos) whiskers = p;
  }
  // Upper whisker from y(9) = 82 to y(q3 = 8.25) = 83.5; lower from y(q1 = 2.75) = 94.5 to y(1) = 98.
  EXPECT_NE(whiskers.find(" 82V83.5M"), std::string::npos) << whiskers;
  EXPECT_NE(whiskers.find(" 94.5V98M"), std::string::npos) << whiskers;
}

TEST(DocxChartExColumnsTest, FunnelBars) {
  const auto chart = Read(Part(
      Plot("<cx:series layoutId=\"funnel\"><cx:dataId val=\"0\"/></cx:series>"),
      "<cx:data id=\"0\"><cx:numDim type=\"val\">" + Level(3, Pt(0, "-8") + Pt(1, "4")) + "</cx:numDim></cx:data>"));
  ASSERT_TRUE(chart);
  std::string out;
  std::vector<std::string> texts;
  chart->DrawFunnel(out, &texts, chart->SeriesList[0], 0, 0, 110.95, 30);
  // Labels "1".."3": x0 = 9 * 0.55 + 6 = 10.95, bars up to 100 wide around x = 60.95, rows 10 high.
  EXPECT_EQ(Elements(out, "rect"),
            (std::vector<std::string>{
                "<rect x=\"10.95\" y=\"1\" width=\"100\" height=\"8\" fill=\"#4472C4\"/>",
                "<rect x=\"35.95\" y=\"11\" width=\"50\" height=\"8\" fill=\"#4472C4\"/>",
                "<rect x=\"60.95\" y=\"21\" width=\"0\" height=\"8\" fill=\"#4472C4\"/>"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "-8", "2", "4", "3", "0"}));
}

TEST(DocxChartExColumnsTest, HostileNumbersStayBounded) {
  // Sums and ranges that overflow to infinity, and extreme values, still draw a finite, well-formed SVG.
  for (const char* layout_id : {"clusteredColumn", "waterfall", "funnel", "boxWhisker"}) {
    const auto chart = Histogram({1e308, 1e308, -1e308, 5e-324}, "<cx:aggregation/>", "", layout_id);
    ASSERT_TRUE(chart) << layout_id;
    const std::string svg = chart->Svg(400, 300);
    EXPECT_TRUE(SvgParses(svg)) << layout_id;
    EXPECT_LT(svg.size(), 400000u) << layout_id;
  }
  const auto binned = Histogram({-1e308, 1e308}, "");
  ASSERT_TRUE(binned);
  EXPECT_LE(ColumnsOf(*binned).size(), static_cast<std::size_t>(DocxChartEx::kMaxBins));
  EXPECT_TRUE(SvgParses(binned->Svg(400, 300)));
}

}  // namespace
}  // namespace orv::viewer
