// Whole drawings compared exactly: hand-written chart parts of every kind under testdata/charts/ against the SVG
// each draws, and the charts of the office suite's export of a document of charts, which must read, draw their
// axes, legends and series, and parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_test_support.h"

namespace orv::viewer {
namespace {

using namespace chart_test;

// The path starts from the source tree and not the working directory, so golden files rewritten by
// a test run land beside the sources.
const std::filesystem::path kDir = std::filesystem::path(ORV_SOURCE_DIR) / "viewer/docx_html/testdata/charts";

// The parameter is a file name without its extension: the .xml is the input and the .svg of the
// same name the expected drawing.
class DocxChartGoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DocxChartGoldenTest, DrawsItsGolden) {
  const std::string name = GetParam();
  const std::string part = ReadFile((kDir / (name + ".xml")).string());
  ASSERT_FALSE(part.empty()) << name;
  const auto chart = Read(part, &OfficeTheme());
  ASSERT_TRUE(chart.has_value()) << name;
  const std::string svg = chart->Svg(400, 300);
  EXPECT_TRUE(ParsesAsXml(svg)) << svg;
  const std::filesystem::path golden = kDir / (name + ".svg");
  // Setting the variable to anything, even an empty value, rewrites the golden file before the
  // comparison. Such a run compares the drawing with itself, so the changed files have to be
  // looked at by eye.
  if (std::getenv("ORV_CHART_GOLDEN_UPDATE") != nullptr) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is read back below.
    std::ofstream(golden, std::ios::binary) << svg << '\n';
  }
  // The files end in a newline that the drawing lacks, so it is added here just as it is when they
  // are written.
  EXPECT_EQ(svg + '\n', ReadFile(golden.string())) << name;
}

INSTANTIATE_TEST_SUITE_P(Charts, DocxChartGoldenTest,
                         ::testing::Values("column-clustered", "bar-stacked", "column-percent", "line",
                                           "area-stacked", "pie", "doughnut", "scatter", "bubble", "radar", "stock",
                                           "combo"));

TEST(DocxChartOfficeSuiteTest, ExportedChartsReadAndDraw) {
  testing::MemoryReadStream package(ReadFile((kDir / "office-suite-charts.docx").string()));
  const DocxZipReader zip(package);
  struct Expected {
    ChartKind kind;
    std::size_t series;
    std::string title;
    std::vector<std::string> legend;
    std::string drawn;  // an element every series drawing of the kind writes
  };
  // The order matters: entry i is checked against chart i + 1 of the package, so the first one
  // describes chart1.xml. Pie and doughnut have one series but several legend entries, since their
  // legends list the points.
  const std::vector<Expected> charts = {
      {ChartKind::Bar, 2, "Quarterly sales", {"North", "South"}, "<rect x="},
      {ChartKind::Bar, 2, "Stacked regions", {"East", "West"}, "<rect x="},
      {ChartKind::Line, 2, "Monthly visitors", {"Site A", "Site B"}, "stroke-linejoin=\"round\""},
      {ChartKind::Pie, 1, "Market share", {"Alpha", "Beta", "Gamma", "Delta"}, "<path d=\"M"},
      // Stacked areas: the legend beside them lists the top of the stack first.
      {ChartKind::Area, 2, "Energy mix", {"Wind", "Solar"}, "Z\" fill="},
      {ChartKind::Doughnut, 1, "Budget", {"Rent", "Food", "Travel"}, "<path d=\"M"},
      {ChartKind::Radar, 2, "Skills", {"Model X", "Model Y"}, "Z\" fill=\"none\" stroke=\"#"},
      {ChartKind::Scatter, 1, "Height and weight", {"Weight"}, "\" fill=\"none\" stroke=\"#"},
  };
  for (std::size_t i = 0; i < charts.size(); ++i) {
    const Expected& e = charts[i];
    const std::string name = "word/charts/chart" + std::to_string(i + 1) + ".xml";
    // The part's name is added to each failure in this pass, which otherwise would not tell which
    // chart it came from.
    SCOPED_TRACE(name);
    const auto stored = zip.LoadPart(name);
    ASSERT_TRUE(stored.has_value());
    // No theme is passed, so these charts must draw without one.
    const auto chart = DocxChart::Read(
        std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*stored->Root())), nullptr);
    ASSERT_TRUE(chart.has_value());
    ASSERT_EQ(chart->Groups.size(), 1u);
    EXPECT_EQ(chart->Groups[0].Kind, e.kind);
    EXPECT_EQ(chart->Groups[0].Series.size(), e.series);
    EXPECT_EQ(chart->Title, e.title);
    std::vector<std::string> legend;
    for (const auto& entry : chart->LegendEntries()) legend.push_back(entry.Caption);
    EXPECT_EQ(legend, e.legend);

    const std::string svg = chart->Svg(340, 198);
    EXPECT_TRUE(ParsesAsXml(svg)) << svg;
    // Including the bracket before and the closing tag after makes this match a whole label and
    // not part of a longer text.
    EXPECT_NE(svg.find(">" + e.title + "</text>"), std::string::npos) << svg;
    for (const std::string& caption : e.legend) {
      EXPECT_NE(svg.find("text-anchor=\"start\">" + caption + "</text>"), std::string::npos) << caption << svg;
    }
    EXPECT_NE(svg.find(e.drawn), std::string::npos) << svg;
    // Pie, doughnut and radar are left out of the checks for tick labels and a base line.
    const bool axes = e.kind != ChartKind::Pie && e.kind != ChartKind::Doughnut && e.kind != ChartKind::Radar;
    if (axes) {
      // Tick labels from zero, and the base line of the plot.
      EXPECT_GE(Elements(svg, "<text ").size(), 4u) << svg;
      EXPECT_TRUE(svg.find(">0</text>") != std::string::npos || svg.find(">0%</text>") != std::string::npos) << svg;
      // The base line is the last path in the drawing, so it lies over the series. Everything from
      // that path to the end is taken, which lets the check below also prove that nothing follows
      // it.
      const std::string base = svg.substr(svg.rfind("<path "));
      EXPECT_NE(base.find("H"), std::string::npos) << base;
      EXPECT_TRUE(base.ends_with("stroke-width=\"0.75\"/></svg>")) << base;
    }
    const auto texts = chart->Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), e.title), texts.end());
  }
  // The value labels the first chart asks for, and the percent labels of the pie.
  const auto exported = [&](const std::string& name) {
    const auto stored = zip.LoadPart(name);
    return DocxChart::Read(std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*stored->Root())),
                           nullptr);
  };
  // 12 is a value label centred on its column; the 40% below is a share of the pie that the
  // drawing works out or reads as a percentage.
  EXPECT_NE(exported("word/charts/chart1.xml")->Svg(340, 198).find("text-anchor=\"middle\">12</text>"),
            std::string::npos);
  EXPECT_NE(exported("word/charts/chart4.xml")->Svg(340, 198).find(">40%</text>"), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
