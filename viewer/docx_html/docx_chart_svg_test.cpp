// The chart frame (root, background, title, legend, plot box), the text writer, the axis scale and the axes, and
// hostile parts that must draw in bounded time into SVG that parses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_test_support.h"

namespace orv::viewer {
namespace {

using namespace chart_test;

// The root element for a chart of the smallest size, 1 by 1, spelled out so that a change to any
// attribute shows.
constexpr std::string_view kRoot =
    "<svg class=\"word-chart\" aria-hidden=\"true\" viewBox=\"0 0 1 1\" width=\"1pt\" height=\"1pt\" "
    "style=\"position:absolute;left:0;top:0;width:100%;height:100%;overflow:hidden\" "
    "font-family=\"Calibri, sans-serif\">";

// Reads a chart part with the Office theme and draws it, checking on the way that the SVG is
// well-formed XML. An unreadable part is reported and gives an empty string, so the caller's own
// checks still run.
std::string Draw(const std::string& part, double width = 400, double height = 300) {
  const auto chart = Read(part, &OfficeTheme());
  EXPECT_TRUE(chart.has_value()) << part;
  if (!chart) return {};
  std::string svg = chart->Svg(width, height);
  EXPECT_TRUE(ParsesAsXml(svg)) << svg;
  return svg;
}

// The contents of the text elements with one anchor, in drawing order and still encoded. In a
// column chart the value labels are the "end" ones; titles and the labels below the plot are
// "middle".
std::vector<std::string> Texts(const std::string& svg, std::string_view anchor) {
  std::vector<std::string> texts;
  for (const std::string& e : Elements(svg, "<text ")) {
    if (e.find("text-anchor=\"" + std::string(anchor) + "\"") == std::string::npos) continue;
    const std::size_t open = e.find('>') + 1;
    // The 7 is the length of the closing text tag, which ends each element.
    texts.push_back(e.substr(open, e.size() - open - 7));
  }
  return texts;
}

// A chart part with a single column series named "A". The axes' XML goes behind the bar chart
// inside the plot area; without it the chart has no axis elements at all.
std::string Column(const std::vector<std::string>& values, const std::string& grouping = "clustered",
                   const std::string& axes = "") {
  return Space(PlotArea("<barChart><barDir val=\"col\"/><grouping val=\"" + grouping + "\"/>" +
                        Ser(0, "A", {}, values) + "</barChart>" + axes));
}

TEST(DocxChartSvgTest, EmptyChartIsTheFrameAtLeastOnePointLarge) {
  // A chart that was not read from a part has no theme, title or groups, so the background falls
  // back to white and nothing follows it.
  const DocxChart chart;
  EXPECT_EQ(chart.Svg(0, 0),
            std::string(kRoot) + "<rect width=\"1\" height=\"1\" fill=\"#FFFFFF\" stroke=\"none\"/></svg>");
  // NaN and negative sizes must take the same path as zero, hence the comparison with the drawing
  // already checked.
  EXPECT_EQ(chart.Svg(std::numeric_limits<double>::quiet_NaN(), -5), chart.Svg(0, 0));
}

TEST(DocxChartSvgTest, TextAndLegendKeys) {
  std::string out;
  // 20.125 lies exactly between two hundredths, so the expected 20.12 pins how ties are rounded.
  // The two characters outside ASCII come out as decimal references: C3 A9 is 233 and F0 9F 98 80
  // is 128512.
  DocxChart::Text(out, 10, 20.125, "a<b & \"c\" 'd' \xC3\xA9 \xF0\x9F\x98\x80", 9, "#595959", "end", -90);
  EXPECT_EQ(out,
            "<text x=\"10\" y=\"20.12\" font-size=\"9\" fill=\"#595959\" text-anchor=\"end\" "
            "transform=\"rotate(-90 10 20.12)\">a&lt;b &amp; &quot;c&quot; &#39;d&#39; &#233; &#128512;</text>");
  out.clear();
  // The line runs at y + 5 = 15, and the square starts at (5 + 2, 10 + 1). A fill of "none" is
  // passed through like any colour.
  DocxChart::LegendKey(out, 5, 10, "#ABCDEF", true);
  DocxChart::LegendKey(out, 5, 10, "none", false);
  EXPECT_EQ(out, "<path d=\"M5 15h10\" stroke=\"#ABCDEF\" stroke-width=\"2\"/>"
                 "<rect x=\"7\" y=\"11\" width=\"7\" height=\"7\" fill=\"none\"/>");
}

TEST(DocxChartSvgTest, Scales) {
  // An empty min, max or unit means that the axis does not give it. Low and high are the data
  // range, which the percent cases ignore.
  struct Case {
    const char* name;
    double low, high;
    std::optional<double> min, max, unit;
    bool percent;
    double expected_min, expected_max, expected_step;
  };
  const std::vector<Case> cases = {
      {"automatic range rounded outwards", 3, 12, {}, {}, {}, false, 0, 15, 5},
      {"zero is always inside", 50, 60, {}, {}, {}, false, 0, 60, 20},
      {"negative values", -7, 3, {}, {}, {}, false, -8, 4, 2},
      {"given bounds are not rounded", 0, 100, 10, 20, {}, false, 10, 20, 2},
      {"a given unit", 0, 10, {}, {}, 2.5, false, 0, 10, 2.5},
      {"zero unit", 0, 10, {}, {}, 0, false, 0, 10, 2},
      {"negative unit", 0, 10, {}, {}, -1, false, 0, 10, 2},
      {"tiny unit", 0, 10, {}, {}, 1e-300, false, 0, 10, 2},
      {"a unit of more than 1,000 ticks", 0, 10, {}, {}, 0.005, false, 0, 10, 2},
      {"all zero", 0, 0, {}, {}, {}, false, 0, 1, 0.2},
      {"crossed bounds", 0, 10, 5, 2, {}, false, 5, 6, 0.2},
      {"percent defaults", 0, 0, {}, {}, {}, true, 0, 1, 0.1},
      {"percent with a given unit", 0, 0, {}, 0.5, 0.25, true, 0, 0.5, 0.25},
      {"percent with a tiny unit", 0, 0, {}, {}, 1e-9, true, 0, 1, 0.2},
  };
  for (const Case& c : cases) {
    DocxChart::Axis axis;
    axis.Min = c.min;
    axis.Max = c.max;
    axis.MajorUnit = c.unit;
    // No room is asked for here, so 60 stays the maximum of data that ends at 60. The value axis
    // of a drawn chart does ask for it and goes on to 80, as ValueTicks checks.
    const auto scale = DocxChart::Scale(c.low, c.high, &axis, c.percent);
    EXPECT_DOUBLE_EQ(scale.Min, c.expected_min) << c.name;
    EXPECT_DOUBLE_EQ(scale.Max, c.expected_max) << c.name;
    EXPECT_DOUBLE_EQ(scale.Step, c.expected_step) << c.name;
  }
  // No axis at all must behave like an axis that gives nothing: 3 to 12 still ends at 15.
  const auto none = DocxChart::Scale(3, 12, nullptr, false);
  EXPECT_EQ(none.Max, 15);
  // The difference between these bounds overflows to infinity, and so may rounding them outwards.
  // Only finiteness is checked, not particular values.
  const double widest = std::numeric_limits<double>::max();
  const auto wide = DocxChart::Scale(-widest, widest, nullptr, false);
  EXPECT_TRUE(std::isfinite(wide.Min) && std::isfinite(wide.Max) && std::isfinite(wide.Step));
}

TEST(DocxChartSvgTest, ValueTicks) {
  // The top value 12 is no multiple of 5, so rounding up to 15 already leaves space above the bar
  // and no unit is added.
  EXPECT_EQ(Texts(Draw(Column({"3", "7", "12"})), "end"), (std::vector<std::string>{"0", "5", "10", "15"}));
  // Data that ends on a major unit gets one unit more, so that its tallest bar stays below the plot's top (and
  // its lowest above the bottom).
  EXPECT_EQ(Texts(Draw(Column({"50", "60"})), "end"), (std::vector<std::string>{"0", "20", "40", "60", "80"}));
  // Adding 0.1 three times gives 0.30000000000000004, so the label "0.3" holds only if the value
  // is rounded before it is formatted.
  EXPECT_EQ(Texts(Draw(Column({"0.1", "0.3"})), "end"),
            (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4"}));
  // Both ends of the data are multiples of 5, so both move out by one unit, -10 to -15 and 5 to
  // 10.
  EXPECT_EQ(Texts(Draw(Column({"-10", "5"})), "end"), (std::vector<std::string>{"-15", "-10", "-5", "0", "5", "10"}));
  // Percent labels run to 100% and not beyond, since percent scales take no extra unit. Adding 0.1
  // ten times falls just short of 1 and must still read 100%.
  EXPECT_EQ(Texts(Draw(Column({"1", "3"}, "percentStacked")), "end"),
            (std::vector<std::string>{"0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"}));
  const std::string axes =
      "<catAx><axId val=\"1\"/></catAx><valAx><axId val=\"2\"/><numFmt formatCode=\"#,##0\"/><majorGridlines/>"
      "<scaling><min val=\"10\"/><max val=\"20\"/></scaling></valAx>";
  // The data lies far above the given bounds of 10 and 20, which shows that given bounds win over
  // the data. The range of 10 in steps of 2 makes six ticks.
  const std::string svg = Draw(Column({"12000", "15000"}, "clustered", axes));
  EXPECT_EQ(Texts(svg, "end"), (std::vector<std::string>{"10", "12", "14", "16", "18", "20"}));
  EXPECT_EQ(Elements(svg, "<path d=\"M").size(), 7u);  // six grid lines and the base line
}

TEST(DocxChartSvgTest, ScatterAxesFollowTheirPositions) {
  // Producers write an xy chart's x axis first, at the bottom: its title and scale go across, the other's up.
  const auto axis = [](int id, const char* position, const char* title, const char* min) {
    // An empty position or minimum leaves its element out, so that the same helper builds axes
    // with and without them.
    return "<valAx><axId val=\"" + std::to_string(id) + "\"/>" + (min[0] != 0 ? std::string("<scaling><min val=\"") +
           min + "\"/></scaling>" : std::string()) + (position[0] != 0 ? std::string("<axPos val=\"") + position +
           "\"/>" : std::string()) + "<title><tx><rich><p><r><t>" + title + "</t></r></p></rich></tx></title></valAx>";
  };
  // One series with x values 150 and 180 and y values 50 and 80. The two ranges lie apart, so a
  // mix-up of the axes would show in the labels.
  const auto scatter = [&](const std::string& axes) {
    return Draw(Space(PlotArea("<scatterChart>" + Ser(0, "A", {}, {"50", "80"}, "<xVal>" + NumLit({"150", "180"}) +
                               "</xVal>") + "</scatterChart>" + axes)));
  };
  // Two ways to the same result: in the first part the positions show that the axis listed first
  // is the x axis; in the second there are no positions, and the second value axis is taken.
  for (const std::string& svg : {scatter(axis(1, "b", "Across", "100") + axis(2, "l", "Up", "")),
                                 scatter(axis(2, "", "Up", "") + axis(1, "", "Across", "100"))}) {
    // The y title takes 14 off the left of the box, 6 + 14 - 6 = 14, and is centred on the height
    // before the bottom shrinks: (6 + 294) / 2 = 150.
    EXPECT_NE(svg.find("rotate(-90 14 150)\">Up</text>"), std::string::npos) << svg;
    // The middle-anchored texts: both titles, then the x labels from the across axis' minimum.
    EXPECT_EQ(Texts(svg, "middle"), (std::vector<std::string>{"Up", "Across", "100", "120", "140", "160", "180"}));
  }
}

TEST(DocxChartSvgTest, DeletedValueAxisKeepsOnlyItsTitle) {
  // The axis asks for grid lines and is deleted at once. Grid lines are drawn tick by tick and a
  // deleted axis has no ticks, so none may appear.
  const std::string axes =
      "<catAx><axId val=\"1\"/></catAx><valAx><axId val=\"2\"/><delete val=\"1\"/><majorGridlines/><title><tx><rich>"
      "<p><r><t>Units</t></r></p></rich></tx></title></valAx>";
  const std::string svg = Draw(Column({"3", "7"}, "clustered", axes));
  EXPECT_TRUE(Texts(svg, "end").empty());
  EXPECT_EQ(Elements(svg, "<path ").size(), 1u);  // the base line only
  // The title still takes its 14 points on the left, so it stands at x = 6 + 14 - 6 = 14.
  const auto titles = Elements(svg, "<text x=\"14\"");
  ASSERT_EQ(titles.size(), 1u) << svg;
  EXPECT_NE(titles[0].find("rotate(-90 14 "), std::string::npos) << titles[0];
  EXPECT_NE(titles[0].find(">Units</text>"), std::string::npos);
}

TEST(DocxChartSvgTest, TitleAndLegendPlaces) {
  // A two-line title moves the plot top to 6 + 8 + 2 x 16.8.
  const std::string title = "<title><tx><rich><p><r><t>One</t></r></p><p><r><t>Two</t></r></p></rich></tx></title>";
  const std::string fill = "<spPr><solidFill><srgbClr val=\"EEEEEE\"/></solidFill></spPr>";
  const std::string pie = "<pieChart>" + Ser(0, "North", {}, {"1"}) + "</pieChart>";
  std::string svg = Draw(Space(title + PlotArea(fill + "<barChart>" + Ser(0, "North", {}, {"1"}) + "</barChart>")));
  EXPECT_NE(svg.find("<text x=\"200\" y=\"20\" font-size=\"14\" fill=\"#595959\" text-anchor=\"middle\" "
                     "font-weight=\"bold\">One</text><text x=\"200\" y=\"36.8\" font-size=\"14\" fill=\"#595959\" "
                     "text-anchor=\"middle\" font-weight=\"bold\">Two</text>"),
            std::string::npos)
      << svg;
  // The frame's own rectangle starts with its width, so this search passes over it. What remains
  // is the plot area's fill and the single bar.
  EXPECT_EQ(Elements(svg, "<rect x=").size(), 2u);
  // 6 + 8 + 33.6 = 47.6 is the top of the plot box, seen through the plot area's fill.
  EXPECT_NE(svg.find("y=\"47.6\" width=\""), std::string::npos) << svg;

  // A row legend at the top, centred: one entry "North" is 5 x 5.4 + 22 wide in a chart 300 wide.
  svg = Draw(Space(PlotArea(pie) + "<legend><legendPos val=\"t\"/></legend>"), 300, 200);
  // The row is 49 wide and starts at 150 - 24.5 = 125.5. The key's square is inset by 2 and 1, and
  // the caption starts 14 to the right with its baseline 8 below the top margin of 6.
  EXPECT_NE(svg.find("<rect x=\"127.5\" y=\"7\" width=\"7\" height=\"7\" fill=\"#4472C4\"/><text x=\"139.5\" "
                     "y=\"14\" font-size=\"9\" fill=\"#595959\" text-anchor=\"start\">North</text>"),
            std::string::npos)
      << svg;
  // At the bottom the row sits 13 above the box's bottom edge.
  svg = Draw(Space(PlotArea(pie) + "<legend><legendPos val=\"b\"/></legend>"), 300, 200);
  // The row starts at 194 - 13 = 181, and the square lies 1 lower.
  EXPECT_NE(svg.find("<rect x=\"127.5\" y=\"182\""), std::string::npos) << svg;
  // A column legend on the right: width min(w / 3, 5 x 4.95 + 18), centred vertically.
  svg = Draw(Space(PlotArea(pie) + "<legend/>"), 300, 200);
  // The legend is 42.75 wide and starts at 294 - 42.75 = 251.25. One row of 13 centred on 100
  // starts at 93.5, and the square is inset by 2 and 1.
  EXPECT_NE(svg.find("<rect x=\"253.25\" y=\"94.5\" width=\"7\" height=\"7\""), std::string::npos) << svg;
  svg = Draw(Space(PlotArea(pie) + "<legend><legendPos val=\"l\"/></legend>"), 300, 200);
  // On the left the legend starts at the margin of 6, at the same height as on the right.
  EXPECT_NE(svg.find("<rect x=\"8\" y=\"94.5\" width=\"7\" height=\"7\""), std::string::npos) << svg;
}

TEST(DocxChartSvgTest, TitlesAreBoldUnlessTheirTextSaysOtherwise) {
  struct Case {
    const char* name;
    std::string title;
    bool bold;
  };
  const auto rich = [](const std::string& paragraph_properties, const std::string& run_properties) {
    return "<title><tx><rich><bodyPr/><p>" + paragraph_properties + "<r>" + run_properties +
           "<t>T</t></r></p></rich></tx></title>";
  };
  // The cases fix the order of precedence: the run's own setting wins over the paragraph's
  // defaults, and a title that says nothing is bold. The last case gives the setting beside the
  // text, in the title's text properties.
  const std::vector<Case> cases = {
      {"no run properties", rich("", ""), true},
      {"run properties without b", rich("", "<rPr sz=\"1400\"/>"), true},
      {"the run says not bold", rich("", "<rPr b=\"0\"/>"), false},
      {"the paragraph's defaults say not bold", rich("<pPr><defRPr b=\"0\"/></pPr>", ""), false},
      {"the run wins over the paragraph", rich("<pPr><defRPr b=\"0\"/></pPr>", "<rPr b=\"1\"/>"), true},
      {"the text properties' defaults",
       "<title><tx><rich><p><r><t>T</t></r></p></rich></tx><txPr><p><pPr><defRPr b=\"false\"/></pPr></p></txPr>"
       "</title>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = Draw(Space(c.title + PlotArea("<barChart>" + Ser(0, "A", {}, {"1"}) + "</barChart>")));
    // The title is found by its place, the middle of a chart 400 wide and the first baseline at
    // 20.
    const auto title = Elements(svg, "<text x=\"200\" y=\"20\"");
    ASSERT_EQ(title.size(), 1u) << svg;
    EXPECT_EQ(title[0].find("font-weight=\"bold\"") != std::string::npos, c.bold) << title[0];
  }
}

TEST(DocxChartSvgTest, RowLegendsWrapIntoAGridInsideTheFrame) {
  // Builds legend entries from captions alone; the layout does not look at the colour or the kind
  // of key.
  const auto entries = [](std::initializer_list<std::string> captions) {
    std::vector<DocxChart::LegendEntry> list;
    for (const std::string& c : captions) list.push_back({c, "#000000", false});
    return list;
  };
  // Six entries of 14 units (97.6 wide each) fit two columns in 250, three in 300; one row of all six in 600.
  const auto six = entries({"Autumn harvest", "Winter storage", "Spring sowings", "Summer weather", "Market selling",
                            "Household used"});
  // Two columns take 195.2 and three 292.8, so 250 holds two and 300 three; all six take 585.6.
  EXPECT_EQ(DocxChart::LegendLayout(six, 250, 10).ColumnWidths.size(), 2u);
  EXPECT_EQ(DocxChart::LegendLayout(six, 300, 10).ColumnWidths.size(), 3u);
  EXPECT_EQ(DocxChart::LegendLayout(six, 600, 10).ColumnWidths.size(), 6u);
  EXPECT_EQ(DocxChart::LegendLayout(six, 300, 10).Shown, 6u);
  // Columns as wide as their widest entry; rows past the limit are not shown.
  const auto mixed = entries({"a", "much longer caption", "b", "c"});
  // Three columns would need 27.4 + 124.6 + 27.4 = 179.4, more than 160, while two need 152. The
  // limit of one row then leaves two of the four entries.
  const DocxChart::LegendGrid grid = DocxChart::LegendLayout(mixed, 160, 1);
  ASSERT_EQ(grid.ColumnWidths.size(), 2u);
  EXPECT_DOUBLE_EQ(grid.ColumnWidths[0], DocxChart::LegendEntryWidth("a"));
  EXPECT_DOUBLE_EQ(grid.ColumnWidths[1], DocxChart::LegendEntryWidth("much longer caption"));
  EXPECT_EQ(grid.Shown, 2u);
  // A caption wider than the frame is cut with an ellipsis to fit.
  const std::string cut = DocxChart::FittedCaption("An entry far too long for its little chart", 100);
  EXPECT_EQ(cut, "An entry far \u2026");
  // Thirteen units of the caption and the ellipsis make 14 x 5.4 + 22 = 97.6; one more unit would
  // give 103.
  EXPECT_LE(DocxChart::LegendEntryWidth(cut), 100);

  // Drawn: every key and caption inside the chart's width, the rows below one another.
  std::string series;
  // Each caption has 15 units, so an entry is 103 wide and two fit in the 288 inside the margins.
  // Six entries therefore need three rows.
  for (int i = 0; i < 6; ++i) series += Ser(i, "Series number " + std::to_string(i), {}, {"1"});
  const std::string svg = Draw(
      Space(PlotArea("<barChart>" + series + "</barChart>") + "<legend><legendPos val=\"b\"/></legend>"), 300, 200);
  std::set<std::string> rows;
  for (const std::string& text : Elements(svg, "<text ")) {
    if (text.find("Series number") == std::string::npos) continue;
    const double x = std::stod(text.substr(text.find("x=\"") + 3));
    EXPECT_GE(x, 6) << text;
    // The caption's end, estimated at 0.6 em a unit as the layout does, must stay left of the
    // margin at 300 - 6 = 294.
    EXPECT_LE(x + 15 * 9 * 0.6, 294) << text;
    // Captions of one row share their y attribute, so the size of the set is the number of rows.
    rows.insert(text.substr(text.find("y=\""), 10));
  }
  EXPECT_EQ(rows.size(), 3u) << svg;
}

// A legend beside a vertical stack reads downwards, so the series on top of the stack, the last
// one, has to come first. Legends in rows, horizontal bars and clustered columns keep the order of
// the series.
TEST(DocxChartSvgTest, StackedChartsListTheirSeriesAsTheStackShowsThem) {
  struct Case {
    const char* name;
    std::string group;
    std::string legend;
    std::vector<std::string> order;
  };
  const std::string series = Ser(0, "First", {}, {"1"}) + Ser(1, "Second", {}, {"1"}) + Ser(2, "Third", {}, {"1"});
  // The direction decides as much as the grouping: the same stacked series keep their order when
  // the bars lie flat.
  const auto bars = [&](std::string direction, std::string grouping) {
    return "<barChart><barDir val=\"" + direction + "\"/><grouping val=\"" + grouping + "\"/>" + series +
           "</barChart>";
  };
  const std::vector<Case> cases = {
      {"stacked columns, legend on the right", bars("col", "stacked"), "r", {"Third", "Second", "First"}},
      {"percent-stacked columns, legend on the left", bars("col", "percentStacked"), "l",
       {"Third", "Second", "First"}},
      {"stacked areas", "<areaChart><grouping val=\"stacked\"/>" + series + "</areaChart>", "r",
       {"Third", "Second", "First"}},
      {"stacked columns, legend below", bars("col", "stacked"), "b", {"First", "Second", "Third"}},
      {"stacked horizontal bars", bars("bar", "stacked"), "r", {"First", "Second", "Third"}},
      {"clustered columns", bars("col", "clustered"), "r", {"First", "Second", "Third"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chart = Read(
        Space(PlotArea(c.group) + "<legend><legendPos val=\"" + c.legend + "\"/></legend>"), &OfficeTheme());
    ASSERT_TRUE(chart.has_value());
    std::vector<std::string> captions;
    // Checks the list itself and not the drawing, because Svg draws the entries in the order it
    // gets them.
    for (const DocxChart::LegendEntry& entry : chart->LegendEntries()) captions.push_back(entry.Caption);
    EXPECT_EQ(captions, c.order);
  }
}

TEST(DocxChartSvgTest, ManualLayoutPlacesThePlot) {
  const std::string layout = "<layout><manualLayout><x val=\"0.25\"/><y val=\"0.25\"/><w val=\"0.5\"/>"
                             "<h val=\"0.5\"/></manualLayout></layout>";
  // A one-slice pie in the box 100..300 x 75..225: centre (200, 150), radius 150 / 2 - 4.
  const std::string svg =
      Draw(Space(PlotArea(layout + "<pieChart>" + Ser(0, "A", {}, {"5"}) + "</pieChart>") + "<legend/>"));
  // The legend is drawn too but does not shift the box. The radius is 75 - 4 = 71, so the circle
  // runs from 129 to 271. It is made of two half arcs, since an SVG arc that ends where it starts
  // draws nothing.
  EXPECT_NE(svg.find("<path d=\"M271 150A71 71 0 1 1 129 150A71 71 0 1 1 271 150Z\" fill=\"#4472C4\" "
                     "stroke=\"#FFFFFF\" stroke-width=\"0.75\"/>"),
            std::string::npos)
      << svg;
}

TEST(DocxChartSvgTest, Backgrounds) {
  const std::string bars = PlotArea("<barChart>" + Ser(0, "A", {}, {"1"}) + "</barChart>");
  // Styles above 40 take the dark theme colour as background, which is black in this theme.
  std::string svg = Draw(Space(bars, "<style val=\"41\"/>"));
  EXPECT_NE(svg.find("<rect width=\"400\" height=\"300\" fill=\"#000000\" stroke=\"none\"/>"), std::string::npos);
  // With noFill the background is "none", not the style's white, and the border is drawn
  // independently of it.
  svg = Draw(Space(bars, "<spPr><noFill/><ln><solidFill><srgbClr val=\"112233\"/></solidFill></ln></spPr>"));
  EXPECT_NE(svg.find("<rect width=\"400\" height=\"300\" fill=\"none\" stroke=\"#112233\" stroke-width=\"0.75\"/>"),
            std::string::npos);
  // The reverse: a fill of its own, and a line whose noFill suppresses the border.
  svg = Draw(Space(bars, "<spPr><solidFill><srgbClr val=\"FFEEDD\"/></solidFill><ln><noFill/></ln></spPr>"));
  EXPECT_NE(svg.find("<rect width=\"400\" height=\"300\" fill=\"#FFEEDD\" stroke=\"none\"/>"), std::string::npos);
}

TEST(DocxChartSvgTest, EveryTextIsEscaped) {
  // The entities are decoded when the part is read, so the chart holds real angle brackets, quotes
  // and ampersands. The text tries to close its own element and to open a script.
  const std::string hostile = "A&lt;b&gt;&amp;&quot;&apos;\xC3\xA9\xF0\x9F\x98\x80&lt;/text&gt;&lt;script&gt;";
  // Puts the same text wherever a document can supply some: chart title, series name, category and
  // both axis titles. The two number formats add literal markup characters through quoted
  // sections.
  const std::string part =
      Space("<title><tx><rich><p><r><t>" + hostile + "</t></r></p></rich></tx></title>" +
            PlotArea("<barChart><dLbls><showVal val=\"1\"/><showCatName val=\"1\"/><showSerName val=\"1\"/>"
                     "<numFmt formatCode=\"&quot;&lt;&quot;0\"/></dLbls>" +
                     Ser(0, hostile, {hostile}, {"1"}) +
                     "</barChart><catAx><axId val=\"1\"/><title><tx><rich><p><r><t>" + hostile +
                     "</t></r></p></rich></tx></title></catAx><valAx><axId val=\"2\"/>"
                     "<numFmt formatCode=\"0&quot;&amp;&quot;\"/>"
                     "<title><tx><rich><p><r><t>" + hostile + "</t></r></p></rich></tx></title></valAx>") +
            "<legend/>");
  const std::string svg = Draw(part);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  // The whole caption in its encoded form. The apostrophe comes back as a numeric reference,
  // although the part wrote it by name.
  EXPECT_NE(svg.find("A&lt;b&gt;&amp;&quot;&#39;&#233;&#128512;&lt;/text&gt;&lt;script&gt;"), std::string::npos)
      << svg;
  // The value axis' format appends an ampersand to the number, so its tick at 0 reads "0&" before
  // encoding.
  EXPECT_NE(svg.find(">0&amp;</text>"), std::string::npos) << svg;
  // The data label's format puts an angle bracket before the value 1.
  EXPECT_NE(svg.find("&lt;1</text>"), std::string::npos) << svg;
}

TEST(DocxChartSvgTest, HostilePartsDrawInBoundedTime) {
  // Each entry aims at the tick loop or at the scale: steps that are zero, negative or vanishingly
  // small, bounds that are not finite, a step of 1 that changes nothing at 1e300, and a range too
  // wide for a double.
  const std::vector<std::string> axes = {
      "<majorUnit val=\"0\"/>", "<majorUnit val=\"-1\"/>", "<majorUnit val=\"1e-300\"/>",
      "<scaling><max val=\"Infinity\"/></scaling>", "<scaling><min val=\"NaN\"/></scaling>",
      "<scaling><min val=\"1e300\"/></scaling><majorUnit val=\"1\"/>",
      "<scaling><min val=\"-1e308\"/><max val=\"1e308\"/></scaling><majorUnit val=\"1e305\"/>"};
  // Three points with a gap at index 1, so that gaps are drawn under the hostile axes as well.
  const std::string few = "<ptCount val=\"3\"/><pt idx=\"0\"><v>1</v></pt><pt idx=\"2\"><v>5</v></pt>";
  // Two points only, but a declared count and an index at the top of the 32-bit range; the cost
  // must not follow the numbers claimed.
  const std::string many = "<ptCount val=\"2147483647\"/><pt idx=\"0\"><v>1</v></pt>"
                           "<pt idx=\"2147483646\"><v>5</v></pt>";
  const auto part = [](const std::string& kind, const std::string& points, const std::string& axis) {
    // The hostile settings go into both value axes, because a scatter chart uses a second one for
    // x.
    return Space(PlotArea("<" + kind + "><ser><idx val=\"0\"/><cat><numLit>" + points + "</numLit></cat><val><numLit>" +
                          points + "</numLit></val></ser></" + kind + "><catAx><axId val=\"1\"/></catAx><valAx>"
                          "<axId val=\"2\"/>" + axis + "</valAx><valAx><axId val=\"3\"/>" + axis + "</valAx>"));
  };
  for (const std::string kind : {"barChart", "lineChart", "scatterChart", "radarChart"}) {
    for (const std::string& axis : axes) {
      const std::string svg = Draw(part(kind, few, axis));
      // The tick loop visits at most kMaxTicks + 1 values, and this bound must hold for the labels
      // drawn from it.
      EXPECT_LE(Texts(svg, "end").size(), static_cast<std::size_t>(DocxChart::kMaxTicks) + 1) << kind << axis;
      // 2 MiB, a generous limit for three points that still catches output growing with a runaway
      // loop.
      EXPECT_LT(svg.size(), std::size_t{2} << 20) << kind << axis;
    }
    // The largest point count and index: 65,536 categories at most.
    const std::string svg = Draw(part(kind, many, ""));
    // 64 MiB for the large count, since drawing up to 65,536 categories takes far more text than
    // the three points above.
    EXPECT_LT(svg.size(), std::size_t{64} << 20) << kind;
  }
}

}  // namespace
}  // namespace orv::viewer
