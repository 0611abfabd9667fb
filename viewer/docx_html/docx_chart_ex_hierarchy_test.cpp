// The hierarchical kinds: the squarified layout, treemap groups and parent labels, sunburst rings with their gaps
// and merged segments, and hierarchies as deep as a part may make them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_chart_ex_test_support.h"

namespace orv::viewer {
namespace {

using namespace chartex_test;

using Rect = DocxChartEx::Rect;

void ExpectRects(const std::vector<Rect>& actual, const std::vector<Rect>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].X, expected[i].X, 1e-9) << i;
    EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-9) << i;
    EXPECT_NEAR(actual[i].Width, expected[i].Width, 1e-9) << i;
    EXPECT_NEAR(actual[i].Height, expected[i].Height, 1e-9) << i;
  }
}

TEST(DocxChartExHierarchyTest, Squarify) {
  // 6 and 6 stacked in a column 3 wide; 4 and 3 side by side in a strip 7/3 high over the remaining 3 x 4; then
  // 2, 2 and 1 below them. The rectangles come back in the order of the values.
  const auto rects = DocxChartEx::Squarify({6, 6, 4, 3, 2, 2, 1}, 0, 0, 6, 4);
  ExpectRects({rects.begin(), rects.begin() + 4},
              {{0, 0, 3, 2}, {0, 2, 3, 2}, {3, 0, 12.0 / 7, 7.0 / 3}, {3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3}});
  // The rest fills what remains, each with its own share of the area.
  const double values[] = {6, 6, 4, 3, 2, 2, 1};
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    EXPECT_NEAR(r.Width * r.Height, values[i], 1e-9) << i;
    EXPECT_TRUE(r.X >= -1e-9 && r.Y >= -1e-9 && r.X + r.Width <= 6 + 1e-9 && r.Y + r.Height <= 4 + 1e-9) << i;
    if (i >= 4) EXPECT_GE(r.Y, 7.0 / 3 - 1e-9) << i;
  }

  // Equal values keep their input order.
  ExpectRects(DocxChartEx::Squarify({1, 1}, 0, 0, 2, 1), {{0, 0, 1, 1}, {1, 0, 1, 1}});
  // Nothing to lay out: all-zero rectangles.
  ExpectRects(DocxChartEx::Squarify({0, 0}, 0, 0, 6, 4), {{}, {}});
  ExpectRects(DocxChartEx::Squarify({1, 2}, 0, 0, 0, 4), {{}, {}});
  // A value below 0 takes no area; it comes last, on the far edge.
  ExpectRects(DocxChartEx::Squarify({1, -2}, 5, 5, 4, 2), {{5, 5, 4, 2}, {9, 5, 0, 0}});
}

std::optional<DocxChartEx> Hierarchical(std::string_view layout_id, const std::string& levels,
                                        const std::string& values, std::string_view layout = "") {
  return Read(Part(Plot("<cx:series layoutId=\"" + std::string(layout_id) + "\"><cx:dataId val=\"0\"/><cx:layoutPr>" +
                        std::string(layout) + "</cx:layoutPr></cx:series>"),
                   "<cx:data id=\"0\"><cx:strDim type=\"cat\">" + levels + "</cx:strDim><cx:numDim type=\"size\">" +
                       values + "</cx:numDim></cx:data>"),
              &TestTheme());
}

TEST(DocxChartExHierarchyTest, TreemapParentLabels) {
  const std::string levels = Strings({"p", "q", "r"}) + Strings({"A", "", "B"});
  const std::string values = Numbers({2, 1, 1});
  struct Case {
    const char* layout;
    std::size_t banners;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"", 0, {"p", "q", "A", "r", "B"}},
      {"<cx:parentLabelLayout val=\"overlapping\"/>", 0, {"p", "q", "A", "r", "B"}},
      {"<cx:parentLabelLayout val=\"banner\"/>", 2, {"A", "p", "q", "B", "r"}},
      {"<cx:parentLabelLayout val=\"none\"/>", 0, {"p", "q", "r"}},
  };
  for (const Case& c : cases) {
    const auto chart = Hierarchical("treemap", levels, values, c.layout);
    ASSERT_TRUE(chart) << c.layout;
    std::string out;
    std::vector<std::string> texts;
    chart->DrawTreemap(out, &texts, chart->SeriesList[0], 0, 0, 200, 100);
    EXPECT_EQ(texts, c.texts) << c.layout;
    const auto rects = Elements(out, "rect");
    std::size_t banners = 0;
    for (const auto& r : rects) banners += r.find("height=\"14\"") != std::string::npos;
    EXPECT_EQ(banners, c.banners) << c.layout;
    ASSERT_EQ(rects.size(), 3 + c.banners) << c.layout;
  }
  // A banner moves the items 14 points down: A (3 of 4) takes 150 of the 200 points, its first item (2 of 3) a
  // column of 100 below the banner.
  const auto banner = Hierarchical("treemap", levels, values, "<cx:parentLabelLayout val=\"banner\"/>");
  std::string out;
  banner->DrawTreemap(out, nullptr, banner->SeriesList[0], 0, 0, 200, 100);
  EXPECT_EQ(Elements(out, "rect")[1], "<rect x=\"0\" y=\"14\" width=\"100\" height=\"86\" fill=\"#102030\" "
                                      "stroke=\"#FFFFFF\"/>");
}

TEST(DocxChartExHierarchyTest, SingleLevelTreemapIsOneGroup) {
  // Every point in one group with an empty key: no parent label, all in accent 1 unless the point has its own
  // colour, while the legend gives each point its own accent.
  const auto chart = Read(
      Part(Plot("<cx:series layoutId=\"treemap\"><cx:dataPt idx=\"1\"><cx:spPr><a:solidFill><a:srgbClr val=\"ABCDEF\"/>"
                "</a:solidFill></cx:spPr></cx:dataPt><cx:dataId val=\"0\"/></cx:series>") +
               "<cx:legend/>",
           "<cx:data id=\"0\"><cx:strDim type=\"cat\">" + Strings({"x", "y", "z"}) +
               "</cx:strDim><cx:numDim type=\"size\">" + Numbers({3, 2, 1}) + "</cx:numDim></cx:data>"),
      &TestTheme());
  ASSERT_TRUE(chart);
  const std::string svg = chart->Svg(300, 200);
  std::vector<std::string> fills;
  for (const auto& r : Elements(svg, "rect")) fills.push_back(r.substr(r.find("fill=")));
  EXPECT_EQ(fills, (std::vector<std::string>{
                       "fill=\"#FFFFFF\"/>", "fill=\"#102030\"/>", "fill=\"#405060\"/>", "fill=\"#708090\"/>",
                       "fill=\"#102030\" stroke=\"#FFFFFF\"/>", "fill=\"#ABCDEF\" stroke=\"#FFFFFF\"/>",
                       "fill=\"#102030\" stroke=\"#FFFFFF\"/>"}));
  EXPECT_EQ(chart->Texts(), (std::vector<std::string>{"x", "y", "z", "x", "y", "z"}));
}

struct Ring {
  std::vector<std::string> labels;
  std::size_t large_arcs = 0;
};

// The labels drawn on the sunburst, and how many of its segments take the large-arc flag.
Ring SunburstOf(const DocxChartEx& chart) {
  std::string out;
  std::vector<std::string> texts;
  chart.DrawSunburst(out, &texts, chart.SeriesList[0], 0, 0, 100, 100);
  Ring ring{texts, 0};
  for (const auto& p : Elements(out, "path")) ring.large_arcs += p.find(" 0 1 1 ") != std::string::npos;
  EXPECT_TRUE(SvgParses("<svg>" + out + "</svg>")) << out;
  return ring;
}

TEST(DocxChartExHierarchyTest, SunburstSegments) {
  struct Case {
    const char* name;
    std::string levels, values;
    std::vector<std::string> labels;
    std::size_t large_arcs;
  };
  const std::vector<Case> cases = {
      // B has no second level: ring 1 leaves a gap of 3 after x, so x stays aligned with A.
      {"gap", Strings({"x", ""}) + Strings({"A", "B"}), Numbers({5, 3}), {"A", "B", "x"}, 2},
      // Consecutive equal paths merge on every ring; A after B opens a second A segment.
      {"merged", Strings({"x", "x", "y", "z"}) + Strings({"A", "A", "B", "A"}), Numbers({1, 1, 1, 1}),
       {"A", "B", "A", "x", "y", "z"}, 0},
      // Two single-level points with the same path and a depth of 2 leave one gap of their sum.
      {"one gap", Strings({"", "", "w"}) + Strings({"B", "B", "C"}), Numbers({1, 1, 2}), {"B", "C", "w"}, 0},
      // One category all round: drawn in two halves, since an arc that ends where it starts draws nothing.
      {"whole ring", Strings({"only"}), Numbers({4}), {"only"}, 1},
      {"nothing to draw", Strings({"a"}), Numbers({0}), {}, 0},
  };
  for (const Case& c : cases) {
    const auto chart = Hierarchical("sunburst", c.levels, c.values);
    ASSERT_TRUE(chart) << c.name;
    const Ring ring = SunburstOf(*chart);
    EXPECT_EQ(ring.labels, c.labels) << c.name;
    EXPECT_EQ(ring.large_arcs, c.large_arcs) << c.name;
  }
  // The gap's place on ring 1: x takes 5 of 8 parts, 225 degrees, the gap the rest.
  const auto gap = Hierarchical("sunburst", Strings({"x", ""}) + Strings({"A", "B"}), Numbers({5, 3}));
  std::string out;
  gap->DrawSunburst(out, nullptr, gap->SeriesList[0], 0, 0, 100, 100);
  const auto paths = Elements(out, "path");
  ASSERT_EQ(paths.size(), 3u);
  // Centre 50, 50; ring width 20; ring 1 from 30 to 50; x sweeps from -90 to 135 degrees.
  EXPECT_EQ(paths[2], "<path d=\"M50 20L50 0A50 50 0 1 1 14.64 85.36L28.79 71.21A30 30 0 1 0 50 20Z\" "
                      "fill=\"#102030\" stroke=\"#FFFFFF\"/>");
}

TEST(DocxChartExHierarchyTest, DeepHierarchiesStayBounded) {
  // 300 levels, one point: the series keeps 256 of them, the sunburst draws 256 rings and the treemap one item.
  std::string levels;
  for (int i = 0; i < 300; ++i) levels += Strings({"L" + std::to_string(i)});
  const auto deep = Hierarchical("sunburst", levels, Numbers({1}));
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->SeriesList[0].Categories.size(), static_cast<std::size_t>(DocxChartEx::kMaxDepth));
  const auto points = DocxChartEx::Hierarchy(deep->SeriesList[0]);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].Path.size(), 256u);
  EXPECT_EQ(points[0].Path.front(), "L255");
  EXPECT_EQ(SunburstOf(*deep).labels.size(), 256u);
  const auto tree = Hierarchical("treemap", levels, Numbers({1}));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(SvgParses(tree->Svg(400, 300)));

  // Many points on many levels: one ring pass per level, each segment compared once with its neighbour.
  std::string wide;
  for (int l = 0; l < 256; ++l) {
    std::string points_xml;
    for (int p = 0; p < 64; ++p) points_xml += Pt(p, std::to_string(l == 0 ? p : p / (l + 1)));
    wide += Level(64, points_xml);
  }
  std::string ones;
  for (int p = 0; p < 64; ++p) ones += Pt(p, "1");
  const auto many = Hierarchical("sunburst", wide, Level(64, ones));
  ASSERT_TRUE(many);
  EXPECT_TRUE(SvgParses(many->Svg(400, 300)));
}

}  // namespace
}  // namespace orv::viewer
