// Hand-written extended-chart parts (testdata/chartex/*.xml) drawn to their expected SVG (*.svg beside them),
// compared exactly. The expected files hold one element per line: a line break wherever a tag ends and another
// one begins, but an empty text's end tag (escaped label text has no "<"). ORV_UPDATE_GOLDEN=1 rewrites them
// instead; read the diff before keeping it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_chart_ex_test_support.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer {
namespace {

using namespace chartex_test;

std::string OneTagPerLine(const std::string& svg) {
  std::string out;
  for (std::size_t i = 0; i < svg.size(); ++i) {
    out += svg[i];
    if (svg[i] == '>' && svg.compare(i + 1, 1, "<") == 0 && svg.compare(i + 1, 7, "</text>") != 0) out += '\n';
  }
  return out + "\n";
}

TEST(DocxChartExGoldenTest, FixturesDrawTheirExpectedSvg) {
  struct Case {
    const char* name;
    double width, height;
  };
  const Case cases[] = {
      {"histogram-aggregation", 360, 220}, {"histogram-bin-size", 360, 220}, {"histogram-bin-count", 360, 220},
      {"histogram-scott-pareto", 400, 240}, {"pareto", 300, 200},         {"waterfall", 320, 200},
      {"funnel", 300, 180},                {"box-whisker", 360, 240},      {"treemap", 300, 200},
      {"treemap-overlapping", 300, 200},   {"sunburst", 240, 240},
  };
  // The theme of the fixtures: every accent its own colour, and dark grey text.
  const std::string theme_xml = ReadFile(FixtureDirectory() / "theme.xml");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(theme_xml.data()),
                                            theme_xml.size());
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  const auto theme_tree = WordDocumentXml::LoadUntilFirstError(reader);
  ASSERT_TRUE(theme_tree);
  const DocxTheme theme(theme_tree->Root(), nullptr);
  const bool update = std::getenv("ORV_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chart = DocxChartEx::Read(Load(ReadFile(FixtureDirectory() / (std::string(c.name) + ".xml"))),
                                         &theme);
    ASSERT_TRUE(chart);
    ASSERT_TRUE(chart->CanDraw());
    const std::string svg = chart->Svg(c.width, c.height);
    EXPECT_TRUE(SvgParses(svg)) << svg;
    const auto expected_path = FixtureDirectory() / (std::string(c.name) + ".svg");
    if (update) {
      std::ofstream(expected_path, std::ios::binary) << OneTagPerLine(svg);
      continue;
    }
    EXPECT_EQ(OneTagPerLine(svg), ReadFile(expected_path));
  }
}

}  // namespace
}  // namespace orv::viewer
