// The extended-chart model and reader, the frame (title, legend, plot rectangle) and the shared operations:
// colours, labels, leaf and hierarchy views, and the bounds that keep hostile levels small.
#include "viewer/docx_html/docx_chart_ex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart_ex_test_support.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer {
namespace {

using namespace chartex_test;

// The extra markup in `more` goes ahead of the dataId and everything is inserted unescaped, so
// callers pass ready XML. A data_id that matches no data element is fine: several tests use one to
// get a series without values.
std::string SeriesXml(std::string_view layout, std::string_view data_id, std::string_view more = "") {
  return "<cx:series layoutId=\"" + std::string(layout) + "\">" + std::string(more) + "<cx:dataId val=\"" +
         std::string(data_id) + "\"/></cx:series>";
}

// The id is what a series' dataId refers to. Nothing here keeps ids unique, which lets a test
// repeat one on purpose.
std::string Data(std::string_view id, std::string_view dims) {
  return "<cx:data id=\"" + std::string(id) + "\">" + std::string(dims) + "</cx:data>";
}

std::string Name(std::string_view name) {
  return "<cx:tx><cx:txData><cx:v>" + std::string(name) + "</cx:v></cx:txData></cx:tx>";
}

TEST(DocxChartExTest, ReadsSeriesDataAndTexts) {
  const std::string xml = Part(
      "<cx:title><cx:tx><cx:rich><a:p><a:r><a:t>Sales </a:t></a:r><a:br/><a:fld><a:t>2024</a:t></a:fld></a:p>"
      "<a:p><a:r><a:t>by region</a:t></a:r></a:p></cx:rich></cx:tx></cx:title>" +
          Plot(SeriesXml("clusteredColumn", "0",
                         Name("First") +
                             "<cx:dataPt idx=\" +2 \"><cx:spPr/></cx:dataPt><cx:dataPt idx=\"x\"><cx:spPr/></cx:dataPt>"
                             "<cx:dataPt idx=\"3\"/><cx:layoutPr><cx:binning/></cx:layoutPr>") +
                   "<cx:series layoutId=\"paretoLine\" hidden=\"true\"><cx:dataId val=\"1\"/></cx:series>"
                   "<cx:series layoutId=\"funnel\"><cx:dataId val=\"none\"/></cx:series>"),
      Data("0", "<cx:strDim type=\"cat\">" + Strings({"a", "b"}) + Strings({"outer"}) + Strings({"top"}) +
                    "</cx:strDim><cx:numDim type=\"colorVal\">" + Numbers({9}) +
                    "</cx:numDim><cx:numDim type=\"size\">" +
                    Numbers({1, 2}, "formatCode=\"0.0\"") + "</cx:numDim><cx:numDim type=\"val\">" + Numbers({7}) +
                    "</cx:numDim>") +
          Data("1", "<cx:numDim type=\"val\">" + Numbers({5}) + "</cx:numDim>") +
          // The later data of an id feeds every series that names it.
          Data("1", "<cx:numDim type=\"val\">" + Numbers({6, 6}) + "</cx:numDim>"));
  const auto chart = Read(xml);
  ASSERT_TRUE(chart);
  // Runs and fields of one paragraph are joined directly, the a:br adds no newline, and only the
  // step from one paragraph to the next does.
  EXPECT_EQ(chart->Title, "Sales 2024\nby region");
  // Without a legend element the position stays unset; an element without pos reads as "r"
  // instead, as the axes test checks.
  EXPECT_EQ(chart->LegendPosition, std::nullopt);
  ASSERT_EQ(chart->SeriesList.size(), 3u);
  const DocxChartEx::Series& first = chart->SeriesList[0];
  EXPECT_EQ(first.LayoutId, "clusteredColumn");
  EXPECT_EQ(first.Name, "First");
  // Levels are kept in document order, innermost first: index 0 holds the leaf labels and the last
  // index the outermost ones.
  ASSERT_EQ(first.Categories.size(), 3u);
  EXPECT_EQ(first.Categories[0], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.Categories[2], (std::vector<std::string>{"top"}));
  // The colorVal 9 stands even earlier in the data, yet is passed over because a size or val
  // dimension exists.
  EXPECT_EQ(first.Values, (std::vector<std::optional<double>>{1, 2}));  // the "size" dimension came first
  EXPECT_EQ(first.FormatCode, "0.0");
  // Of the three dataPt elements only " +2 " is kept, as 2, with its blanks and plus sign
  // accepted. "x" is no number, and idx 3 has no spPr to keep.
  EXPECT_EQ(first.PointProperties.size(), 1u);
  EXPECT_TRUE(first.PointProperties.contains(2));
  ASSERT_NE(first.LayoutProperties, nullptr);
  EXPECT_EQ(first.LayoutProperties->LocalName(), "layoutPr");
  EXPECT_TRUE(chart->SeriesList[1].Hidden);
  EXPECT_EQ(chart->SeriesList[1].Values, (std::vector<std::optional<double>>{6, 6}));
  // No data element has the id "none"; the series is still listed, just without values.
  EXPECT_TRUE(chart->SeriesList[2].Values.empty());
  // This compares addresses: Main() points into SeriesList itself, so the pointer is good only as
  // long as the chart and its list are.
  EXPECT_EQ(chart->Main(), &first);

  // No chart element, or no series: nothing to model.
  EXPECT_FALSE(Read("<cx:chartSpace xmlns:cx=\"urn:x\"/>"));
  EXPECT_FALSE(Read(Part(Plot(""), "")));
  EXPECT_FALSE(Read(Part("", "")));
}

TEST(DocxChartExTest, LevelsKeepTheirDeclaredLengthWithinBounds) {
  struct Case {
    const char* name;
    std::string level;
    std::vector<std::string> texts;
  };
  // The length of a level comes from ptCount and not from the pt elements present. A count of 5
  // with points 1 and 3 gives five slots, three of them empty, while a point outside 0 to count -
  // 1 is dropped and does not grow the level.
  const std::vector<Case> cases = {
      {"two of five set", Level(5, Pt(1, "b") + Pt(3, "d")), {"", "b", "", "d", ""}},
      {"idx at the count is dropped", Level(2, Pt(0, "a") + Pt(2, "c") + Pt(-1, "z")), {"a", ""}},
      {"later pt wins", Level(1, Pt(0, "a") + Pt(0, "b")), {"b"}},
      {"negative count is empty", Level(-5, Pt(0, "a")), {}},
      {"unreadable count is empty", "<cx:lvl ptCount=\"many\"><cx:pt idx=\"0\">a</cx:pt></cx:lvl>", {}},
  };
  for (const Case& c : cases) {
    const auto chart =
        Read(Part(Plot(SeriesXml("funnel", "d")), Data("d", "<cx:strDim type=\"cat\">" + c.level + "</cx:strDim>")));
    ASSERT_TRUE(chart) << c.name;
    // A level whose count is negative or unreadable still takes its place as an empty level, so
    // the levels outside it keep their depth.
    ASSERT_EQ(chart->SeriesList[0].Categories.size(), 1u) << c.name;
    EXPECT_EQ(chart->SeriesList[0].Categories[0], c.texts) << c.name;
  }

  // A declared count near 2^31 is capped; the numbers keep their gaps.
  const auto big = Read(Part(Plot(SeriesXml("funnel", "d")),
                             Data("d", "<cx:numDim type=\"val\">" + Level(2147483647, Pt(3, "1.5") + Pt(70000, "2") +
                                                                                        Pt(4, "x")) +
                                           "</cx:numDim>")));
  ASSERT_TRUE(big);
  const auto& values = big->SeriesList[0].Values;
  // The size must be the cap exactly: the declared 2147483647 slots are not allocated, and the
  // points present do not shorten the level either.
  ASSERT_EQ(values.size(), static_cast<std::size_t>(DocxChartEx::kMaxPoints));
  EXPECT_EQ(values[3], 1.5);
  // The text "x" is no number, so its slot reads the same as one that has no pt at all.
  EXPECT_EQ(values[4], std::nullopt);
  EXPECT_TRUE(big->CanDraw());
}

TEST(DocxChartExTest, HostileLevelCountsStayWithinOneBudget) {
  // Hundreds of series naming one data element of 300 full-size levels: the levels a part keeps are cut at 256
  // per series and at one byte budget for the part, so reading stays small and fast.
  std::string levels;
  // Each level is a few dozen bytes of XML but declares 65536 slots. Unbounded, 300 levels for
  // each of 400 series would come to 7,864,320,000 strings.
  for (int i = 0; i < 300; ++i) levels += Level(65536, Pt(0, "x"));
  std::string series;
  for (int i = 0; i < 400; ++i) series += SeriesXml("treemap", "d");
  const auto chart = Read(Part(Plot(series), Data("d", "<cx:numDim type=\"val\">" + Level(65536, Pt(0, "1")) +
                                                           "</cx:numDim><cx:strDim type=\"cat\">" + levels +
                                                           "</cx:strDim>")));
  ASSERT_TRUE(chart);
  std::size_t bytes = 0;
  for (const auto& s : chart->SeriesList) {
    EXPECT_LE(s.Categories.size(), static_cast<std::size_t>(DocxChartEx::kMaxDepth));
    // The sum counts the slots themselves and not the text they hold, because it is the declared
    // length that makes a small part expensive.
    for (const auto& level : s.Categories) bytes += level.size() * sizeof(std::string);
    bytes += s.Values.size() * sizeof(std::optional<double>);
  }
  EXPECT_LE(bytes, DocxChartEx::kMaxLevelBytes);
  const auto& first = chart->SeriesList[0];
  // The 300 levels are cut to 256. Levels the budget no longer covers stay in the list as empty
  // vectors instead of shortening it further.
  ASSERT_EQ(first.Categories.size(), 256u);
  EXPECT_EQ(first.Categories[0].size(), 65536u);
  EXPECT_TRUE(first.Categories[255].empty());  // past the budget
  // The budget is shared by the whole part and not granted per series, so nothing is left for the
  // numbers of the last one.
  EXPECT_TRUE(chart->SeriesList.back().Values.empty());
  // Labels carried down to later points are copies, and stay within the budget too.
  const auto points = DocxChartEx::Hierarchy(first);
  ASSERT_EQ(points.size(), 65536u);
  std::size_t elements = 0;
  for (const auto& p : points) elements += p.Path.size();
  // More than one label per point on average shows that outer labels really were carried down.
  // Without this lower bound, paths holding only a leaf would pass the upper one as well.
  EXPECT_GT(elements, 65536u);
  EXPECT_LE(elements * sizeof(std::string), DocxChartEx::kMaxLevelBytes);
  EXPECT_TRUE(chart->Svg(400, 300).ends_with("</svg>"));
}

TEST(DocxChartExTest, AxesGiveTitlesAndScalingAttributeByAttribute) {
  // Each attribute is taken from the first visible value axis that gives a readable one. The
  // hidden axis adds neither its title nor its -100. The third gives the unit 5, since "auto" is
  // no number, and the fourth fills in 2 and 40 while its own unit 10 comes too late.
  const std::string axes =
      "<cx:axis hidden=\"1\"><cx:title><cx:tx><cx:txData><cx:v>hidden</cx:v></cx:txData></cx:tx></cx:title>"
      "<cx:valScaling min=\"-100\"/></cx:axis>"
      "<cx:axis><cx:catScaling/><cx:title><cx:tx><cx:txData><cx:v>Bins</cx:v></cx:txData></cx:tx></cx:title></cx:axis>"
      "<cx:axis><cx:valScaling max=\"auto\" majorUnit=\" 5 \"/></cx:axis>"
      "<cx:axis><cx:valScaling min=\"2\" max=\"40\" majorUnit=\"10\"/><cx:title><cx:tx><cx:txData><cx:v>Count</cx:v>"
      "</cx:txData></cx:tx></cx:title></cx:axis>";
  const auto chart = Read(Part(Plot(SeriesXml("funnel", "d"), axes) + "<cx:legend/>", ""));
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->CategoryAxisTitle, "Bins");
  EXPECT_EQ(chart->ValueAxisTitle, "Count");  // the first value axis gives no title, the next one does
  EXPECT_EQ(chart->AxisMin, 2);
  EXPECT_EQ(chart->AxisMax, 40);
  EXPECT_EQ(chart->AxisMajorUnit, 5);
  EXPECT_EQ(chart->LegendPosition, "r");
}

TEST(DocxChartExTest, ColoursFromTheThemeOrTheirDefaults) {
  const DocxTheme& theme = TestTheme();

  // One fill for each step of the lookup: a series fill, a point with its own solid fill, a point
  // whose noFill is no solid fill, and a point with a negative index.
  const std::string series_fill =
      "<cx:spPr><a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill></cx:spPr>"
      "<cx:dataPt idx=\"1\"><cx:spPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></cx:spPr></cx:dataPt>"
      "<cx:dataPt idx=\"2\"><cx:spPr><a:noFill/></cx:spPr></cx:dataPt>"
      "<cx:dataPt idx=\"-1\"><cx:spPr><a:solidFill><a:srgbClr val=\"0000FF\"/></a:solidFill></cx:spPr></cx:dataPt>";
  const auto chart = Read(Part(Plot(SeriesXml("funnel", "d", series_fill) + SeriesXml("funnel", "d")), ""), &theme);
  const auto plain = Read(Part(Plot(SeriesXml("funnel", "d")), ""));
  ASSERT_TRUE(chart && plain);

  EXPECT_EQ(chart->Accent(0), "#102030");
  // Accents repeat after six, so index 6 is accent1 again and -5 wraps to 1, which is accent2. A
  // plain % would leave -5 negative in C++.
  EXPECT_EQ(chart->Accent(6), chart->Accent(0));
  EXPECT_EQ(chart->Accent(-5), "#405060");  // accent2, never a negative scheme number
  EXPECT_EQ(chart->Accent(4), "#4472C4");   // the theme has no accent5
  EXPECT_EQ(plain->Accent(0), "#4472C4");
  EXPECT_EQ(plain->LightAccent(), "#DAE3F3");
  EXPECT_EQ(plain->TextColor(), "#595959");
  // 35 % of 255 is 89.25, which gives 59 in hexadecimal for each channel.
  EXPECT_EQ(chart->TextColor(), "#595959");  // black lightened by 35 %
  // The modifier value is in thousandths of a percent, so 50000 halves the luminance.
  EXPECT_NE(chart->Accent(0, "lumMod", 50000), chart->Accent(0));

  const auto& s = chart->SeriesList[0];
  // A point's own solid fill comes first, then the series fill, and the caller's fallback only
  // when neither exists.
  EXPECT_EQ(chart->PointFill(s, 1, "#111111"), "#FF0000");
  EXPECT_EQ(chart->PointFill(s, 2, "#111111"), "#00FF00");  // no solid fill of its own: the series'
  // The blue dataPt with idx -1 is not found even when -1 is asked for; the series fill answers.
  EXPECT_EQ(chart->PointFill(s, -1, "#111111"), "#00FF00");
  EXPECT_EQ(chart->PointFill(chart->SeriesList[1], 0, "#111111"), "#111111");

  EXPECT_EQ(DocxChartEx::Mix("#000000", "#FFFFFF", 0.5), "#808080");  // 127.5 to even
  // The weight is clamped to the range 0 to 1, so 2 gives the second colour and -1 the first.
  EXPECT_EQ(DocxChartEx::Mix("#102030", "#FFFFFF", 2), "#FFFFFF");
  EXPECT_EQ(DocxChartEx::Mix("#102030", "#FFFFFF", -1), "#102030");
  // Hexadecimal digits are read in either case and written in upper case.
  EXPECT_EQ(DocxChartEx::Mix("#0a0B0c", "#0A0B0C", 0.3), "#0A0B0C");
}

TEST(DocxChartExTest, LabelsAreEscapedAndCollected) {
  const auto chart = Read(Part(Plot(SeriesXml("funnel", "d")), ""));
  ASSERT_TRUE(chart);
  // All three calls append to the same string, so the expected text below is their output in
  // order.
  std::string out;
  std::vector<std::string> texts;
  // The coordinate 1.005 is written as 1, since numbers keep at most two decimals and drop
  // trailing zeros. With no colour given, the label takes the chart's text colour.
  chart->Label(out, &texts, 1.005, 2.5, "<a href='x'>&\"", 9, "start", std::nullopt, DocxChartEx::kSearchable);
  // An empty label still writes its element but is not collected.
  chart->Label(out, &texts, 0, 0, "", 9, "end", "#FFFFFF", DocxChartEx::kSearchable);
  // Without kSearchable the text is drawn but not collected. The colour passes through the
  // escaping too, so a quote in it cannot end the attribute.
  chart->Label(out, &texts, 0, 0, "tick", 9, "end", "\"/><script>", 0);
  EXPECT_EQ(out,
            "<text x=\"1\" y=\"2.5\" font-size=\"9\" fill=\"#595959\" text-anchor=\"start\">&lt;a href=&#39;x&#39;&gt;"
            "&amp;&quot;</text><text x=\"0\" y=\"0\" font-size=\"9\" fill=\"#FFFFFF\" text-anchor=\"end\"></text>"
            "<text x=\"0\" y=\"0\" font-size=\"9\" fill=\"&quot;/&gt;&lt;script&gt;\" text-anchor=\"end\">tick</text>");
  // Collected texts are the raw ones; only the SVG holds the escaped form.
  EXPECT_EQ(texts, (std::vector<std::string>{"<a href='x'>&\""}));
}

TEST(DocxChartExTest, LeavesAndHierarchy) {
  DocxChartEx::Series s;
  s.Values = {1, std::nullopt, -4};
  // Without categories the leaves are named by position counted from 1, one for each value,
  // including the missing one.
  EXPECT_EQ(DocxChartEx::Leaves(s), (std::vector<std::string>{"1", "2", "3"}));
  auto points = DocxChartEx::Hierarchy(s);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].Path, (std::vector<std::string>{"2"}));
  // A missing value counts as 0, and its point stays in the list so that Index keeps matching the
  // series' positions.
  EXPECT_EQ(points[1].Value, 0);
  EXPECT_EQ(points[2].Value, 0);  // negative values count nothing
  EXPECT_EQ(points[2].Index, 2);

  // Outer labels carry to later points with an empty entry; an empty leaf stays empty; a short level reads "".
  s.Values = {1, 2, 3, 4, 5};
  s.Categories = {{"x", "", "z", "w"}, {"B", "", "", "C", ""}, {"Top", "", "", "", ""}};
  // The leaf level has four entries for five values, and Leaves does not pad it. Hierarchy goes by
  // the values and gives five points.
  EXPECT_EQ(DocxChartEx::Leaves(s), (std::vector<std::string>{"x", "", "z", "w"}));
  points = DocxChartEx::Hierarchy(s);
  // Paths run from the outermost label to the leaf, the reverse of the order of the levels. Point
  // 1 inherits "Top" and "B" but has an empty leaf, so its path ends at "B"; point 4 lies past the
  // leaf level and ends at "C", carried from point 3.
  const std::vector<std::vector<std::string>> paths = {
      {"Top", "B", "x"}, {"Top", "B"}, {"Top", "B", "z"}, {"Top", "C", "w"}, {"Top", "C"}};
  ASSERT_EQ(points.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(points[i].Path, paths[i]) << i;

  // A point without any label is named by its number.
  s.Categories = {{""}, {""}};
  s.Values = {1};
  EXPECT_EQ(DocxChartEx::Hierarchy(s)[0].Path, (std::vector<std::string>{"1"}));
}

TEST(DocxChartExTest, FrameWithTitleAndLegend) {
  // A layout id no kind draws: background, title and legend only. Two title lines 16.8 apart; the unnamed
  // visible series is not listed, but the next one keeps the accent of its own place.
  const std::string xml = Part(
      "<cx:title><cx:tx><cx:rich><a:p><a:r><a:t>One</a:t></a:r></a:p><a:p><a:r><a:t>Two &amp; more</a:t></a:r>"
      "</a:p></cx:rich></cx:tx></cx:title>" +
          Plot(SeriesXml("sankey", "d") + "<cx:series layoutId=\"sankey\" hidden=\"1\">" + Name("Hidden") +
               "</cx:series>" + SeriesXml("sankey", "d", Name("Named"))) +
          "<cx:legend pos=\"t\"/>",
      "");
  const auto chart = Read(xml, &TestTheme());
  ASSERT_TRUE(chart);
  // Drawing needs a visible main series, not a layout id that some kind knows how to draw.
  EXPECT_TRUE(chart->CanDraw());
  // "Named" is third in the part but second among the visible series, so its swatch is accent2; a
  // hidden series uses up no accent. The swatch stands 2 right of and 1 below the row's corner at
  // 151.25, 63.3, and the text 14 right and 8 below. The legend keeps to the right-hand column
  // although pos is "t".
  EXPECT_EQ(chart->Svg(200, 100),
            "<svg class=\"word-chart\" aria-hidden=\"true\" viewBox=\"0 0 200 100\" width=\"200pt\" height=\"100pt\" "
            "style=\"position:absolute;left:0;top:0;width:100%;height:100%;overflow:hidden\" "
            "font-family=\"Calibri, sans-serif\"><rect width=\"200\" height=\"100\" fill=\"#FFFFFF\"/>"
            "<text x=\"100\" y=\"20\" font-size=\"14\" fill=\"#595959\" text-anchor=\"middle\">One</text>"
            "<text x=\"100\" y=\"36.8\" font-size=\"14\" fill=\"#595959\" text-anchor=\"middle\">Two &amp; more</text>"
            // top = 6 + 2 * 16.8 + 6 = 45.6; rows start at (45.6 + 94) / 2 - 6.5; x = 194 - (9 * 5 * 0.55 + 18).
            "<rect x=\"153.25\" y=\"64.3\" width=\"7\" height=\"7\" fill=\"#405060\"/>"
            "<text x=\"165.25\" y=\"71.3\" font-size=\"9\" fill=\"#595959\" text-anchor=\"start\">Named</text></svg>");
  // The ampersand is plain here, though escaped in the drawing.
  EXPECT_EQ(chart->Texts(), (std::vector<std::string>{"One", "Two & more", "Named"}));
}

TEST(DocxChartExTest, ColourValuesServeOnlyWhenNoValueOrSizeDimensionIs) {
  // A chart that cannot be read gives an empty list, so the comparison fails without dereferencing
  // an empty optional.
  const auto values = [](const std::string& dims) {
    const auto chart = Read(Part(Plot(SeriesXml("regionMap", "d")), Data("d", dims)));
    return chart ? chart->SeriesList[0].Values : std::vector<std::optional<double>>{};
  };
  EXPECT_EQ(values("<cx:numDim type=\"colorVal\">" + Numbers({4, 5}) + "</cx:numDim>"),
            (std::vector<std::optional<double>>{4, 5}));
  // The colorVal comes first here and still loses, so document order does not decide between it
  // and val.
  EXPECT_EQ(values("<cx:numDim type=\"colorVal\">" + Numbers({4}) + "</cx:numDim><cx:numDim type=\"val\">" +
                   Numbers({7}) + "</cx:numDim>"),
            (std::vector<std::optional<double>>{7}));
}

TEST(DocxChartExTest, TreemapLegendListsTopCategories) {
  const std::string xml =
      Part(Plot(SeriesXml("treemap", "d")) + "<cx:legend pos=\"l\"/>",
           Data("d", "<cx:strDim type=\"cat\">" + Strings({"p", "q", "r"}) + Strings({"A", "B", "A"}) +
                         "</cx:strDim><cx:numDim type=\"size\">" + Numbers({1, 2, 3}) + "</cx:numDim>"));
  const auto chart = Read(xml, &TestTheme());
  ASSERT_TRUE(chart);
  const std::string svg = chart->Svg(300, 200);
  // The first rect is the background, so the swatches start at index 1.
  const auto swatches = Elements(svg, "rect");
  ASSERT_GE(swatches.size(), 3u);
  // Two rows of 13 centred between 6 and 194 start at 87, and the swatch sits 1 lower at 88; the
  // next follows at 101. "A" occurs twice among the top labels but gets one row and one colour.
  EXPECT_EQ(swatches[1], "<rect x=\"8\" y=\"88\" width=\"7\" height=\"7\" fill=\"#102030\"/>");
  EXPECT_EQ(swatches[2], "<rect x=\"8\" y=\"101\" width=\"7\" height=\"7\" fill=\"#405060\"/>");
  const auto texts = chart->Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "A");
  EXPECT_EQ(texts[1], "B");
}

TEST(DocxChartExTest, WhatCanBeDrawn) {
  // Only hidden series and a Pareto line: no main series, the frame alone.
  const auto none = Read(Part(Plot(SeriesXml("paretoLine", "d") +
                                   std::string("<cx:series layoutId=\"funnel\" hidden=\"1\"/>")) + "<cx:legend/>",
                              ""));
  ASSERT_TRUE(none);
  // Main() passes over both hidden series and Pareto lines, so a part can have series and still no
  // main one.
  EXPECT_EQ(none->Main(), nullptr);
  EXPECT_FALSE(none->CanDraw());
  // A region map draws only from a geography the part caches.
  const auto map = Read(Part(Plot(SeriesXml("regionMap", "d")), ""));
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->CanDraw());
  // Any size below a point, or not a number, draws at one point.
  const auto funnel = Read(Part(Plot(SeriesXml("funnel", "d")), ""));
  ASSERT_TRUE(funnel);
  // NaN fails every ordered comparison, so a plain check for a size below 1 would let it through
  // to the viewBox.
  for (const double size : {0.0, -5.0, std::nan("")}) {
    EXPECT_TRUE(funnel->Svg(size, size).starts_with(
        "<svg class=\"word-chart\" aria-hidden=\"true\" viewBox=\"0 0 1 1\" width=\"1pt\" height=\"1pt\" "));
  }
  EXPECT_TRUE(SvgParses(funnel->Svg(0, 0)));
}

}  // namespace
}  // namespace orv::viewer
