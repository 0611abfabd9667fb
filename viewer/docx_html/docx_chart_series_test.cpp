// The series drawings: bar geometry (clustered, stacked, percent), lines across gaps, scatter lines and markers,
// bubble sizes, pie and doughnut slices, radar rings, and loops that stay linear in the points a part holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_test_support.h"

namespace orv::viewer {
namespace {

using namespace chart_test;

DocxChart Chart(const std::string& groups) {
  auto chart = Read(Space(PlotArea(groups)), &OfficeTheme());
  EXPECT_TRUE(chart.has_value());
  return chart ? std::move(*chart) : DocxChart();
}

const DocxChart::AxisScale kTen{0, 10, 2};

TEST(DocxChartSeriesTest, ClusteredColumnsShareTheirBand) {
  // Four categories: each band 0.25 of the plot, each bar 0.25 / (2 + 1.5), the first 0.75 bar into the band.
  const DocxChart chart = Chart("<barChart>" + Ser(0, "A", {}, {"5", "1", "1", "1"}) +
                                Ser(1, "B", {}, {"10", "1", "1", "1"}) + "</barChart>");
  std::string out;
  chart.DrawBars(out, chart.Groups[0], 4, 0, 0, 1400, 100, kTen, 2, "#595959");
  const auto bars = Elements(out, "<rect ");
  ASSERT_EQ(bars.size(), 8u);
  EXPECT_EQ(bars[0], "<rect x=\"75\" y=\"50\" width=\"100\" height=\"50\" fill=\"#4472C4\"/>");
  EXPECT_EQ(bars[1], "<rect x=\"175\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ED7D31\"/>");
  EXPECT_NE(bars[2].find("x=\"425\""), std::string::npos);
}

TEST(DocxChartSeriesTest, StackedAndPercentColumns) {
  const DocxChart stacked = Chart("<barChart><grouping val=\"stacked\"/>" + Ser(0, "A", {}, {"5"}) +
                                  Ser(1, "B", {}, {"-3"}) + Ser(2, "C", {}, {"2"}) + "</barChart>");
  std::string out;
  stacked.DrawBars(out, stacked.Groups[0], 1, 0, 0, 100, 100, {-5, 10, 5}, 3, "#595959");
  auto bars = Elements(out, "<rect ");
  ASSERT_EQ(bars.size(), 3u);
  // 0..5 up from zero, 0..-3 down from zero, 5..7 on top of the first.
  EXPECT_NE(bars[0].find("y=\"33.33\" width=\"40\" height=\"33.33\""), std::string::npos) << bars[0];
  EXPECT_NE(bars[1].find("y=\"66.67\" width=\"40\" height=\"20\""), std::string::npos) << bars[1];
  EXPECT_NE(bars[2].find("y=\"20\" width=\"40\" height=\"13.33\""), std::string::npos) << bars[2];

  const DocxChart percent = Chart("<barChart><grouping val=\"percentStacked\"/>" + Ser(0, "A", {}, {"1"}) +
                                  Ser(1, "B", {}, {"3"}) + "</barChart>");
  out.clear();
  percent.DrawBars(out, percent.Groups[0], 1, 0, 0, 100, 100, {0, 1, 0.1}, 2, "#595959");
  bars = Elements(out, "<rect ");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_NE(bars[0].find("y=\"75\" width=\"40\" height=\"25\""), std::string::npos) << bars[0];
  EXPECT_NE(bars[1].find("y=\"0\" width=\"40\" height=\"75\""), std::string::npos) << bars[1];
}

TEST(DocxChartSeriesTest, HorizontalBarsStartAtTheBottomAndCarryLabels) {
  const DocxChart chart = Chart("<barChart><barDir val=\"bar\"/><varyColors val=\"1\"/><dLbls><showVal val=\"1\"/>"
                                "</dLbls>" + Ser(0, "A", {}, {"5", "10"}) + "</barChart>");
  std::string out;
  chart.DrawBars(out, chart.Groups[0], 2, 0, 0, 100, 200, kTen, 1, "#595959");
  const auto bars = Elements(out, "<rect ");
  ASSERT_EQ(bars.size(), 2u);
  // b = 0.5 / 2.5 = 0.2: category 0 is the lower band; one series with vary colours colours each point.
  EXPECT_EQ(bars[0], "<rect x=\"0\" y=\"130\" width=\"50\" height=\"40\" fill=\"#4472C4\"/>");
  EXPECT_EQ(bars[1], "<rect x=\"0\" y=\"30\" width=\"100\" height=\"40\" fill=\"#ED7D31\"/>");
  EXPECT_NE(out.find("<text x=\"52\" y=\"153\" font-size=\"9\" fill=\"#595959\" text-anchor=\"start\">5</text>"),
            std::string::npos)
      << out;
}

// A number attribute of an SVG element's markup.
double Attribute(const std::string& element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"") + name.size() + 3;
  return std::stod(element.substr(at, element.find('"', at) - at));
}

TEST(DocxChartSeriesTest, BarLabelsStandWhereTheirPositionSays) {
  // Two stacked series of one column: 0..4 and 4..10 on a 0..10 scale, 100 units tall. Each label is drawn after
  // every bar, so the upper segment cannot cover the lower one's.
  const auto draw = [](const std::string& grouping, const std::string& position, bool horizontal) {
    const std::string labels = "<dLbls>" + (position.empty() ? "" : "<dLblPos val=\"" + position + "\"/>") +
                               "<showVal val=\"1\"/></dLbls>";
    const DocxChart chart = Chart("<barChart>" + std::string(horizontal ? "<barDir val=\"bar\"/>" : "") +
                                  "<grouping val=\"" + grouping + "\"/>" + labels + Ser(0, "A", {}, {"4"}) +
                                  Ser(1, "B", {}, {"6"}) + "</barChart>");
    std::string out;
    chart.DrawBars(out, chart.Groups[0], 1, 0, 0, 100, 100, kTen, 2, "#595959");
    return out;
  };
  struct Case {
    std::string grouping, position;
    bool horizontal;
    // Where the labels of A and B stand along the value direction, in plot units from its start.
    double a, b;
  };
  const Case cases[] = {
      {"stacked", "", false, 17, 67},        // stacked: centred in the segments (baseline 3 below) by default
      {"stacked", "ctr", false, 17, 67},
      {"stacked", "inBase", false, 3, 43},   // just inside the segment's base
      {"stacked", "inEnd", false, 29, 89},   // just inside its end (the text's baseline 11 units in)
      {"clustered", "", false, 42, 62},      // clustered: just outside the end by default
      {"stacked", "", true, 20, 70},
      {"stacked", "inEnd", true, 38, 98},    // horizontal: inside the right end, anchored at its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grouping + " " + c.position + (c.horizontal ? " horizontal" : ""));
    const std::string out = draw(c.grouping, c.position, c.horizontal);
    const auto texts = Elements(out, "<text ");
    ASSERT_EQ(texts.size(), 2u) << out;
    EXPECT_GT(out.find("<text "), out.rfind("<rect ")) << out;
    for (std::size_t i = 0; i < 2; ++i) {
      const double along = c.horizontal ? Attribute(texts[i], "x") : 100 - Attribute(texts[i], "y");
      EXPECT_NEAR(along, i == 0 ? c.a : c.b, 0.01) << texts[i];
    }
  }
}

TEST(DocxChartSeriesTest, LinesJoinAcrossGapsAndAreasCloseOnTheirBase) {
  const DocxChart chart =
      Chart("<lineChart>" + Ser(0, "A", {}, {"2", "-", "6"}) +
            Ser(1, "B", {}, {"4", "4"}, "<spPr><ln><noFill/></ln></spPr><marker><symbol val=\"none\"/></marker>") +
            Ser(2, "C", {}, {"1"}, "<spPr><ln><noFill/></ln></spPr>") + "</lineChart>");
  std::string out;
  chart.DrawLines(out, chart.Groups[0], 3, 0, 0, 300, 100, kTen, 3, "#595959");
  EXPECT_EQ(out,
            "<path d=\"M50 80L250 40\" fill=\"none\" stroke=\"#4472C4\" stroke-width=\"2.25\" "
            "stroke-linejoin=\"round\"/><circle cx=\"50\" cy=\"80\" r=\"2.5\" fill=\"#4472C4\"/>"
            "<circle cx=\"250\" cy=\"40\" r=\"2.5\" fill=\"#4472C4\"/>"
            // B: line off and no markers: nothing. C: line off, its marker in the automatic colour.
            "<circle cx=\"50\" cy=\"90\" r=\"2.5\" fill=\"#A5A5A5\"/>");

  const DocxChart area = Chart("<areaChart><grouping val=\"stacked\"/>" + Ser(0, "A", {}, {"2", "4"}) +
                               Ser(1, "B", {}, {"2", "2"}) + "</areaChart>");
  out.clear();
  area.DrawLines(out, area.Groups[0], 2, 0, 0, 200, 100, kTen, 2, "#595959");
  EXPECT_EQ(out,
            "<path d=\"M50 80L150 60L150 100L50 100Z\" fill=\"#4472C4\"/>"
            "<path d=\"M50 60L150 40L150 60L50 80Z\" fill=\"#ED7D31\"/>");

  // Not stacked, the base is zero moved into the scale.
  const DocxChart plain = Chart("<areaChart>" + Ser(0, "A", {}, {"12"}) + "</areaChart>");
  out.clear();
  plain.DrawLines(out, plain.Groups[0], 1, 0, 0, 100, 100, {10, 20, 2}, 1, "#595959");
  EXPECT_EQ(out, "<path d=\"M50 80L50 100Z\" fill=\"#4472C4\"/>");
}

TEST(DocxChartSeriesTest, ScatterLinesFollowTheStyleAndBubblesTheirSizes) {
  const std::string ser = "<ser><idx val=\"0\"/><xVal>" + NumLit({"2", "4"}) + "</xVal><yVal>" + NumLit({"2", "8"}) +
                          "</yVal></ser>";
  const auto lines = [&](const std::string& style) {
    const DocxChart chart = Chart("<scatterChart>" + style + ser + "</scatterChart>");
    std::string out;
    chart.DrawScatter(out, chart.Groups[0], 0, 0, 100, 100, kTen, kTen, 1, "#595959");
    return out;
  };
  const std::string markers = "<circle cx=\"20\" cy=\"80\" r=\"2.5\" fill=\"#4472C4\"/>"
                              "<circle cx=\"40\" cy=\"20\" r=\"2.5\" fill=\"#4472C4\"/>";
  EXPECT_EQ(lines(""), markers);
  EXPECT_EQ(lines("<scatterStyle val=\"marker\"/>"), markers);
  EXPECT_EQ(lines("<scatterStyle val=\"lineMarker\"/>"),
            "<path d=\"M20 80L40 20\" fill=\"none\" stroke=\"#4472C4\" stroke-width=\"2.25\"/>" + markers);
  EXPECT_EQ(lines("<scatterStyle val=\"smoothMarker\"/>"), lines("<scatterStyle val=\"lineMarker\"/>"));

  const DocxChart bubbles = Chart("<bubbleChart><ser><idx val=\"0\"/><yVal>" + NumLit({"5", "5", "5"}) +
                                  "</yVal><bubbleSize>" + NumLit({"1", "-4"}) + "</bubbleSize></ser></bubbleChart>");
  std::string out;
  bubbles.DrawScatter(out, bubbles.Groups[0], 0, 0, 100, 80, kTen, kTen, 1, "#595959");
  // Without x values the points sit at 1, 2, 3; radius sqrt(size / 4) x min(100, 80) x 0.125; a missing size is 1.
  EXPECT_EQ(out,
            "<circle cx=\"10\" cy=\"40\" r=\"5\" fill=\"#4472C4\" fill-opacity=\"0.75\"/>"
            "<circle cx=\"20\" cy=\"40\" r=\"10\" fill=\"#4472C4\" fill-opacity=\"0.75\"/>"
            "<circle cx=\"30\" cy=\"40\" r=\"5\" fill=\"#4472C4\" fill-opacity=\"0.75\"/>");
}

TEST(DocxChartSeriesTest, PiesAndDoughnuts) {
  const auto pie = [](const std::string& group) {
    const DocxChart chart = Chart(group);
    std::string out;
    chart.DrawPie(out, chart.Groups[0], 0, 0, 108, 108, "#595959");
    return out;
  };
  // Centre (54, 54), radius 50. One non-zero value: a full circle; a doughnut's hole is not cut from it.
  const std::string full = "<path d=\"M104 54A50 50 0 1 1 4 54A50 50 0 1 1 104 54Z\" fill=\"#4472C4\" "
                           "stroke=\"#FFFFFF\" stroke-width=\"0.75\"/>";
  EXPECT_EQ(pie("<pieChart>" + Ser(0, "A", {}, {"0", "7", "-"}) + "</pieChart>"), full);
  EXPECT_EQ(pie("<doughnutChart>" + Ser(0, "A", {}, {"7"}) + "</doughnutChart>"), full);
  EXPECT_EQ(pie("<pieChart>" + Ser(0, "A", {}, {"0"}) + "</pieChart>"), "");

  // A first-slice angle of 90 starts pointing right; vary colours colour each slice; a line without fill
  // leaves the slices unbordered.
  EXPECT_EQ(pie("<pieChart><varyColors val=\"1\"/><firstSliceAng val=\"90\"/>" +
                Ser(0, "A", {}, {"1", "3"}, "<spPr><ln><noFill/></ln></spPr>") + "</pieChart>"),
            "<path d=\"M54 54L104 54A50 50 0 0 1 54 104L54 54Z\" fill=\"#4472C4\" stroke=\"none\"/>"
            "<path d=\"M54 54L54 104A50 50 0 1 1 104 54L54 54Z\" fill=\"#ED7D31\" stroke=\"none\"/>");

  // Doughnut labels sit halfway through the ring: (25 + 50) / 2 = 0.75 of the radius.
  const std::string doughnut = pie("<doughnutChart><holeSize val=\"50\"/><dLbls><showVal val=\"1\"/></dLbls>" +
                                   Ser(0, "A", {}, {"1", "1"}, "<spPr><ln><solidFill><srgbClr val=\"000000\"/>"
                                                               "</solidFill></ln></spPr>") +
                                   "</doughnutChart>");
  EXPECT_NE(doughnut.find("<path d=\"M54 29L54 4A50 50 0 0 1 54 104L54 79A25 25 0 0 0 54 29Z\" fill=\"#4472C4\" "
                          "stroke=\"#000000\" stroke-width=\"0.75\"/><text x=\"91.5\" y=\"57\""),
            std::string::npos)
      << doughnut;
  EXPECT_NE(doughnut.find("<text x=\"16.5\" y=\"57\""), std::string::npos) << doughnut;
}

TEST(DocxChartSeriesTest, RadarRingsSpokesAndSeries) {
  const auto radar = [](const std::string& series) {
    const DocxChart chart = Chart("<radarChart>" + series + "</radarChart>");
    std::string out;
    chart.DrawRadar(out, chart.Groups[0], 0, 0, 128, 128, "#595959");
    return out;
  };
  // All values missing: the scale 0..1 by 0.2 still gives five rings and the spokes; the series lies at 0.
  const std::string empty = radar(Ser(0, "A", {"N", "S"}, {"-", "-"}));
  EXPECT_EQ(Elements(empty, "<path ").size(), 5u + 2u + 1u);
  EXPECT_NE(empty.find("<path d=\"M64 64L64 14\" stroke=\"#D9D9D9\" stroke-width=\"0.75\"/><text x=\"64\" y=\"9\""),
            std::string::npos)
      << empty;
  EXPECT_NE(empty.find("<path d=\"M64 64L64 64Z\" fill=\"none\" stroke=\"#4472C4\""), std::string::npos) << empty;

  const std::string drawn = radar(Ser(0, "A", {}, {"10", "5", "0", "5"}));
  // Scale 0..10 by 2: five rings, the outermost through the spoke ends.
  EXPECT_NE(drawn.find("<path d=\"M64 14L114 64L64 114L14 64Z\" fill=\"none\" stroke=\"#D9D9D9\""),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("<path d=\"M64 14L89 64L64 64L39 64Z\" fill=\"none\" stroke=\"#4472C4\" stroke-width=\"2.25\""),
            std::string::npos)
      << drawn;
}

TEST(DocxChartSeriesTest, ManyEmptySeriesBesideALongOneStayLinear) {
  // 20,000 empty series and one of 65,536 points: the drawings walk the points held, not categories x series.
  std::string series = "<ser><idx val=\"0\"/><val><numLit><ptCount val=\"65536\"/><pt idx=\"65535\"><v>1</v></pt>"
                       "</numLit></val></ser>";
  for (int i = 0; i < 20000; ++i) series += "<ser/>";
  for (const std::string kind : {"barChart", "lineChart", "radarChart"}) {
    const auto chart = Read(Space(PlotArea("<" + kind + "><grouping val=\"stacked\"/>" + series + "</" + kind + ">")),
                            &OfficeTheme());
    ASSERT_TRUE(chart.has_value());
    const std::string svg = chart->Svg(400, 300);
    EXPECT_TRUE(ParsesAsXml(svg)) << kind;
    EXPECT_LT(svg.size(), std::size_t{64} << 20) << kind;
  }
}

}  // namespace
}  // namespace orv::viewer
