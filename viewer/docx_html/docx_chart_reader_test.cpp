// The chart model read from a chart part: plot groups and their defaults, series and their caches, axes, titles,
// legend and style, and the bounds that keep hostile point counts, indices and numbers harmless.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_test_support.h"

namespace orv::viewer {
namespace {

using namespace chart_test;

// Gives a raw pointer, so the tests hold the loaded document in a named variable for as long as
// they use it.
const WordXmlElement* Root(const std::shared_ptr<const WordXmlDocument>& doc) { return doc->Root(); }

// Separates no chart at all from an empty one. A plotArea directly under chartSpace is not enough
// to give a model, while an empty chart gives one with style 2 and every optional part unset.
TEST(DocxChartReaderTest, ChartSpaceWithoutChartGivesNone) {
  EXPECT_FALSE(Read("<chartSpace><plotArea/></chartSpace>").has_value());
  EXPECT_FALSE(DocxChart::Read(nullptr, nullptr).has_value());
  const auto empty = Read(Space(""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Groups.empty());
  EXPECT_EQ(empty->Style, 2);
  EXPECT_FALSE(empty->Title.has_value());
  EXPECT_FALSE(empty->LegendPosition.has_value());
  EXPECT_FALSE(empty->ManualLayout.has_value());
}

// One plot area holds 13 group elements. The lineChart without series and the unknown futureChart
// are dropped, which leaves 11 in document order, so each index below follows the order of the
// XML.
TEST(DocxChartReaderTest, GroupsTheirKindsAndDefaults) {
  const std::string one = Ser(0, "A", {}, {"1"});
  const auto chart = Read(Space(PlotArea(
      "<barChart><barDir val=\"bar\"/><grouping val=\"stacked\"/><varyColors/>" + one + "</barChart>"
      "<bar3DChart><barDir val=\"col\"/><grouping val=\"clustered\"/><gapWidth val=\"80\"/>" + one + "</bar3DChart>"
      "<stockChart><grouping val=\"percentStacked\"/>" + one + one + "</stockChart>"
      "<surface3DChart>" + one + "</surface3DChart>"
      "<pieChart><varyColors val=\"1\"/><firstSliceAng val=\"90\"/>" + one + "</pieChart>"
      "<ofPieChart>" + one + "</ofPieChart>"
      "<doughnutChart><holeSize val=\"75\"/>" + one + "</doughnutChart>"
      "<scatterChart><scatterStyle val=\"lineMarker\"/>" + one + "</scatterChart>"
      "<areaChart><grouping val=\"percentStacked\"/><overlap val=\"-20\"/>" + one + "</areaChart>"
      "<radarChart>" + one + "</radarChart><bubbleChart>" + one + "</bubbleChart>"
      "<lineChart/>"  // no series: left out
      "<futureChart>" + one + "</futureChart>")));
  ASSERT_TRUE(chart.has_value());
  // Has to be an ASSERT: the checks below index up to 10 and would read past the end of a shorter
  // list.
  ASSERT_EQ(chart->Groups.size(), 11u);
  const auto& g = chart->Groups;
  EXPECT_EQ(g[0].Kind, ChartKind::Bar);
  EXPECT_TRUE(g[0].Horizontal);
  EXPECT_EQ(g[0].Grouping, "stacked");
  EXPECT_EQ(g[0].Overlap, 100);  // stacked without an overlap
  EXPECT_FALSE(g[0].VaryColors);  // no val
  EXPECT_EQ(g[0].GapWidth, 150);
  EXPECT_FALSE(g[1].Horizontal);
  // Clustered bars get 0 where the stacked ones above get 100, so the default depends on the
  // grouping.
  EXPECT_EQ(g[1].Overlap, 0);
  EXPECT_EQ(g[1].GapWidth, 80);
  EXPECT_EQ(g[2].Kind, ChartKind::Line);
  // The stock chart asks for percentStacked in the XML, yet it is read as a line group with
  // standard grouping. Stacking high, low and close values would be meaningless.
  EXPECT_EQ(g[2].Grouping, "standard");
  EXPECT_EQ(g[2].Series.size(), 2u);
  EXPECT_EQ(g[3].Kind, ChartKind::Line);
  // A surface chart also becomes a line group; it names no grouping, so this is the default.
  EXPECT_EQ(g[3].Grouping, "standard");
  EXPECT_EQ(g[4].Kind, ChartKind::Pie);
  EXPECT_TRUE(g[4].VaryColors);
  EXPECT_EQ(g[4].FirstSliceAngle, 90);
  // The pie gives no holeSize and shows the default of 50; the doughnut below shows that a given
  // size replaces it.
  EXPECT_EQ(g[4].HoleSize, 50);
  EXPECT_EQ(g[5].Kind, ChartKind::Pie);
  EXPECT_EQ(g[6].Kind, ChartKind::Doughnut);
  EXPECT_EQ(g[6].HoleSize, 75);
  EXPECT_EQ(g[7].Kind, ChartKind::Scatter);
  EXPECT_EQ(g[7].ScatterStyle, "lineMarker");
  EXPECT_EQ(g[8].Kind, ChartKind::Area);
  // An overlap written in the file wins over the 100 that stacking would give, even when it is
  // negative.
  EXPECT_EQ(g[8].Overlap, -20);
  EXPECT_EQ(g[9].Kind, ChartKind::Radar);
  EXPECT_EQ(g[10].Kind, ChartKind::Bubble);
  EXPECT_FALSE(g[10].ScatterStyle.has_value());
}

// The series stand in the file as Second, First, Third, with orders 1, none and 1. The test covers
// sorting, unreadable indices, the values of one full series, and repeated data points.
TEST(DocxChartReaderTest, SeriesFieldsAndOrder) {
  const auto chart = Read(Space(PlotArea(
      "<lineChart><dLbls><showVal val=\"1\"/></dLbls>"
      "<ser><idx val=\"4\"/><order val=\"1\"/><tx><strRef><f>Sheet1!$B$1</f><strCache><ptCount val=\"1\"/>"
      "<pt idx=\"0\"><v>Second</v></pt></strCache></strRef></tx><spPr><ln w=\"12700\"/></spPr>"
      "<marker><symbol val=\"none\"/></marker>"
      "<dPt><idx val=\"1\"/><spPr><solidFill><srgbClr val=\"FF0000\"/></solidFill></spPr></dPt>"
      "<dPt><idx val=\"x\"/><spPr/></dPt><dPt><idx val=\"2\"/></dPt>"
      "<dPt><idx val=\"1\"/><spPr><noFill/></spPr></dPt>"
      "<cat><strRef><strCache><ptCount val=\"2\"/><pt idx=\"0\"><v>Q1</v></pt><pt idx=\"1\"><v>Q2</v></pt>"
      "</strCache></strRef></cat>"
      "<val><numRef><numCache><formatCode>0.0</formatCode><ptCount val=\"2\"/><pt idx=\"0\"><v>1.5</v></pt>"
      "<pt idx=\"1\"><v> -2e1 </v></pt></numCache></numRef></val></ser>"
      "<ser><idx val=\"junk\"/><tx><v>First</v></tx><dLbls><delete val=\"1\"/></dLbls>"
      "<marker><symbol val=\"circle\"/></marker></ser>"
      "<ser><order val=\"1\"/><tx><v>Third</v></tx></ser>"
      "</lineChart>")));
  ASSERT_TRUE(chart.has_value());
  ASSERT_EQ(chart->Groups.size(), 1u);
  const auto& series = chart->Groups[0].Series;
  ASSERT_EQ(series.size(), 3u);
  // Sorted by order; equal orders keep their document order.
  EXPECT_EQ(series[0].Name, "First");
  // The idx of this series is "junk", which falls back to 0 and does not drop the series. Its
  // missing order sorts it ahead of the two with order 1.
  EXPECT_EQ(series[0].Index, 0);
  EXPECT_FALSE(series[0].NoMarker);
  // The dLbls element is kept although it holds nothing but a delete, so code that uses DataLabels
  // has to look inside it and not just test for null.
  ASSERT_NE(series[0].DataLabels, nullptr);
  EXPECT_EQ(series[1].Name, "Second");
  EXPECT_EQ(series[2].Name, "Third");
  const DocxChart::Series& s = series[1];
  EXPECT_EQ(s.Index, 4);
  EXPECT_EQ(s.Order, 1);
  EXPECT_TRUE(s.NoMarker);
  ASSERT_NE(s.Properties, nullptr);
  EXPECT_EQ(s.Properties->LocalName(), "spPr");
  // The group's own dLbls is not copied down to a series without one. The two pointers stay
  // separate, as the next check shows.
  EXPECT_EQ(s.DataLabels, nullptr);
  EXPECT_NE(chart->Groups[0].DataLabels, nullptr);
  EXPECT_EQ(s.Categories, (std::vector<std::string>{"Q1", "Q2"}));
  ASSERT_EQ(s.Values.size(), 2u);
  EXPECT_EQ(s.Values[0], 1.5);
  // The cached text is " -2e1 ": blanks around it are ignored and the exponent form is accepted.
  EXPECT_EQ(s.Values[1], -20);
  EXPECT_EQ(s.FormatCode, "0.0");
  EXPECT_TRUE(s.XValues.empty());
  // The later point with index 1 wins; an unreadable index and a point without spPr are dropped.
  ASSERT_EQ(s.PointProperties.size(), 1u);
  // The second dPt for index 1 has noFill where the first had a red solidFill, so finding noFill
  // proves that the later one replaced it.
  EXPECT_NE(DocxNamespaceFreeCopy::Child(s.PointProperties.at(1), "noFill"), nullptr);
}

// A bubble series carries three number lists, each read from its own element, with a gap in the
// middle of the y values.
TEST(DocxChartReaderTest, ScatterAndBubbleSeriesTakeTheirXValuesAndSizes) {
  const auto chart = Read(Space(PlotArea(
      "<bubbleChart><ser><idx val=\"0\"/><xVal>" + NumLit({"1", "2", "3"}, "0.0") + "</xVal><yVal>" +
      NumLit({"5", "-", "7"}) + "</yVal><bubbleSize>" + NumLit({"1", "4"}) + "</bubbleSize></ser></bubbleChart>")));
  ASSERT_TRUE(chart.has_value());
  const auto& s = chart->Groups.at(0).Series.at(0);
  // Without "cat" the categories come from xVal, written with its format code.
  EXPECT_EQ(s.Categories, (std::vector<std::string>{"1.0", "2.0", "3.0"}));
  EXPECT_EQ(s.XValues, (std::vector<std::optional<double>>{1, 2, 3}));
  // The "-" is not a number and stays as an empty slot. Dropping it would move 7 from the third x
  // value to the second.
  EXPECT_EQ(s.Values, (std::vector<std::optional<double>>{5, std::nullopt, 7}));
  // The sizes are not stretched to the length of the values: there are two sizes for three points,
  // so code that pairs them must check the length.
  EXPECT_EQ(s.BubbleSizes, (std::vector<std::optional<double>>{1, 4}));
}

// Reads every cache fragment twice, once as text and once as numbers, because the same element can
// serve as categories or as values.
TEST(DocxChartReaderTest, Caches) {
  struct Case {
    const char* name;
    std::string data;
    // A missing point is empty text here. Numbers are written with the point's own format code if
    // it has one, else with the code of the cache; text that is no number, such as abc, is kept as
    // it stands.
    std::vector<std::string> strings;
    // A missing or unreadable point is nullopt, so positions stay aligned with the text list. A
    // cache of strings gives an empty list, even where a string such as 0.5 looks like a number.
    std::vector<std::optional<double>> numbers;
    // The code of the cache as a whole. A point's own code changes its text but not this: the
    // percent case expects 0% although its second point says 0.00.
    std::optional<std::string> format_code;
  };
  const std::vector<Case> cases = {
      {"declared count longer than the points",
       "<numRef><numCache><ptCount val=\"5\"/><pt idx=\"0\"><v>1</v></pt><pt idx=\"3\"><v>4</v></pt></numCache>"
       "</numRef>",
       {"1", "", "", "4", ""},
       {1, std::nullopt, std::nullopt, 4, std::nullopt},
       std::nullopt},
      {"an index past the declared count lengthens the list",
       "<numLit><ptCount val=\"1\"/><pt idx=\"2\"><v>7</v></pt></numLit>", {"", "", "7"},
       {std::nullopt, std::nullopt, 7}, std::nullopt},
      {"percent categories and a point's own format code",
       "<numRef><numCache><formatCode>0%</formatCode><ptCount val=\"2\"/><pt idx=\"0\"><v>0.25</v></pt>"
       "<pt idx=\"1\" formatCode=\"0.00\"><v>0.5</v></pt></numCache></numRef>",
       {"25%", "0.50"}, {0.25, 0.5}, "0%"},
      {"the later point with the same index wins; unreadable points are dropped or gaps",
       "<numLit><ptCount val=\"3\"/><pt idx=\"0\"><v>1</v></pt><pt idx=\"0\"><v>2</v></pt><pt idx=\"one\"><v>9</v>"
       "</pt><pt idx=\"1\"><v>abc</v></pt><pt idx=\"2\"/></numLit>",
       {"2", "abc", ""}, {2, std::nullopt, std::nullopt}, std::nullopt},
      {"non-finite numbers are not numbers",
       "<numLit><ptCount val=\"4\"/><pt idx=\"0\"><v>Infinity</v></pt><pt idx=\"1\"><v>NaN</v></pt>"
       "<pt idx=\"2\"><v>1e400</v></pt><pt idx=\"3\"><v>-inf</v></pt></numLit>",
       {"Infinity", "NaN", "1e400", "-inf"}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       std::nullopt},
      {"text categories are not formatted",
       "<strRef><strCache><ptCount val=\"2\"/><pt idx=\"0\"><v>0.5</v></pt><pt idx=\"1\"><v>North &amp; South</v>"
       "</pt></strCache></strRef>",
       {"0.5", "North & South"}, {}, std::nullopt},
      {"multi-level categories read the innermost level",
       "<multiLvlStrRef><multiLvlStrCache><ptCount val=\"2\"/><lvl><pt idx=\"0\"><v>Jan</v></pt><pt idx=\"1\">"
       "<v>Feb</v></pt></lvl><lvl><pt idx=\"0\"><v>2024</v></pt></lvl></multiLvlStrCache></multiLvlStrRef>",
       {"Jan", "Feb"}, {}, std::nullopt},
      {"a negative count reads as 0", "<numLit><ptCount val=\"-5\"/><pt idx=\"-1\"><v>3</v></pt></numLit>", {},
       {}, std::nullopt},
      {"no cache", "<f>Sheet1!$A$1</f>", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cat wrapper is the root, so both readers get the element around the cache and have to
    // find the cache themselves.
    const auto doc = Load("<cat>" + c.data + "</cat>");
    ASSERT_NE(doc, nullptr) << c.name;
    EXPECT_EQ(DocxChart::Strings(Root(doc)), c.strings) << c.name;
    const auto [numbers, code] = DocxChart::Numbers(Root(doc));
    EXPECT_EQ(numbers, c.numbers) << c.name;
    EXPECT_EQ(code, c.format_code) << c.name;
  }
  // A null element counts as an empty cache, so callers need not test for a missing cat or val
  // first.
  EXPECT_TRUE(DocxChart::Strings(nullptr).empty());
  EXPECT_TRUE(DocxChart::Numbers(nullptr).first.empty());
}

// Checks two limits: the length of a single list, then the sum over all lists of a chart.
TEST(DocxChartReaderTest, HostilePointCountsAndIndicesStayWithinTheCaps) {
  // A 200-byte part must not allocate gigabytes: every list stops at kMaxPoints, later points are ignored.
  const auto doc = Load("<val><numLit><ptCount val=\"2147483647\"/><pt idx=\"0\"><v>1</v></pt>"
                        "<pt idx=\"2147483646\"><v>2</v></pt><pt idx=\"65535\"><v>3</v></pt>"
                        "<pt idx=\"65536\"><v>4</v></pt></numLit></val>");
  const auto numbers = DocxChart::Numbers(Root(doc)).first;
  // The declared count of 2147483647 is cut to the cap, but the list is still filled up to it, so
  // the point at 65535 remains readable below.
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(DocxChart::kMaxPoints));
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[65535], 3);
  EXPECT_EQ(DocxChart::Strings(Root(doc)).size(), static_cast<std::size_t>(DocxChart::kMaxPoints));
  const auto far = Load("<val><numLit><pt idx=\"2147483646\"><v>2</v></pt></numLit></val>");
  // With no declared count, a point far out of range adds nothing: the list stays empty instead of
  // growing to the cap.
  EXPECT_TRUE(DocxChart::Numbers(Root(far)).first.empty());

  // Many series that each declare the largest count share one budget for the whole chart.
  std::string many;
  // Each series declares 65536 categories and 65536 values, so the 100 of them ask for 13,107,200
  // entries, although each holds a single real point.
  for (int i = 0; i < 100; ++i) {
    many += "<ser><idx val=\"" + std::to_string(i) +
            "\"/><cat><strLit><ptCount val=\"65536\"/></strLit></cat><val><numLit><ptCount val=\"65536\"/>"
            "<pt idx=\"0\"><v>1</v></pt></numLit></val></ser>";
  }
  const auto chart = Read(Space(PlotArea("<barChart>" + many + "</barChart>")));
  ASSERT_TRUE(chart.has_value());
  ASSERT_EQ(chart->Groups.at(0).Series.size(), 100u);
  // Sums all four lists of every series, since they draw on the same budget; leaving one out would
  // hide entries spent there.
  std::int64_t entries = 0;
  for (const auto& s : chart->Groups[0].Series) {
    entries += static_cast<std::int64_t>(s.Categories.size() + s.Values.size() + s.XValues.size() +
                                         s.BubbleSizes.size());
  }
  // Equality and not an upper bound: the budget must be used up in full, so a reader that gave up
  // early would fail as well.
  EXPECT_EQ(entries, DocxChart::kMaxChartPoints);
  // The budget goes to the series in turn. The first gets its full list, and the last is still in
  // the group but with no values left, so code that draws series must cope with empty lists.
  EXPECT_EQ(chart->Groups[0].Series[0].Values.size(), 65536u);
  EXPECT_TRUE(chart->Groups[0].Series[99].Values.empty());
}

// Five axes, two of which share id 10, give four entries. The test also covers limits that are not
// finite and an axis without an id.
TEST(DocxChartReaderTest, Axes) {
  const auto chart = Read(Space(PlotArea(
      "<catAx><axId val=\"10\"/><delete val=\"true\"/><title><tx><rich><p><r><t>Months</t></r></p></rich></tx>"
      "</title></catAx>"
      "<valAx><axId val=\"20\"/><numFmt formatCode=\"#,##0\" sourceLinked=\"0\"/><majorGridlines/>"
      "<scaling><min val=\"10\"/><max val=\"Infinity\"/></scaling><majorUnit val=\"NaN\"/></valAx>"
      "<dateAx><axId val=\"30\"/><delete val=\"0\"/></dateAx>"
      "<valAx><axId val=\"10\"/><scaling><max val=\" 1e2 \"/></scaling><majorUnit val=\"25\"/></valAx>"
      "<serAx/>")));
  ASSERT_TRUE(chart.has_value());
  ASSERT_EQ(chart->Axes.size(), 4u);
  // The later axis with id 10 replaced the first in its place.
  const auto& replaced = chart->Axes[0];
  EXPECT_EQ(replaced.Id, "10");
  // The first axis with this id was a category axis, deleted and titled. None of that survives, so
  // the later axis replaces the entry as a whole and the two are not merged.
  EXPECT_FALSE(replaced.IsCategory);
  EXPECT_FALSE(replaced.Deleted);
  EXPECT_FALSE(replaced.Title.has_value());
  // The text is " 1e2 ", so axis limits are read with the same tolerance for blanks and exponents
  // as cached points.
  EXPECT_EQ(replaced.Max, 100);
  EXPECT_EQ(replaced.MajorUnit, 25);
  const auto& value = chart->Axes[1];
  EXPECT_EQ(value.FormatCode, "#,##0");
  EXPECT_TRUE(value.MajorGridlines);
  EXPECT_EQ(value.Min, 10);
  // Infinity as a maximum and NaN as a unit count as not given. The minimum of 10 from the same
  // scaling element is kept, so one bad limit does not spoil the other.
  EXPECT_FALSE(value.Max.has_value());
  EXPECT_FALSE(value.MajorUnit.has_value());
  EXPECT_TRUE(chart->Axes[2].IsCategory);
  EXPECT_FALSE(chart->Axes[2].Deleted);
  // An axis without axId is kept under an empty id instead of being dropped.
  EXPECT_EQ(chart->Axes[3].Id, "");
  EXPECT_TRUE(chart->Axes[3].IsCategory);
}

TEST(DocxChartReaderTest, Titles) {
  // Builds a bar chart with the given title XML and number of series. A failed read returns "(no
  // chart)", so it cannot pass for a chart without a title in the checks that expect nullopt.
  const auto title = [](const std::string& title_xml, int series) {
    std::string ser;
    for (int i = 0; i < series; ++i) ser += Ser(i, "Sales " + std::to_string(i), {}, {"1"});
    const auto chart = Read(Space(title_xml + PlotArea("<barChart>" + ser + "</barChart>")));
    return chart ? chart->Title : std::optional<std::string>("(no chart)");
  };
  // Runs and fields are joined in order, paragraphs are joined by a line break, and a run without
  // text adds nothing.
  EXPECT_EQ(title("<title><tx><rich><bodyPr/><p><pPr/><r><rPr/><t>Annual</t></r><fld><t> report</t></fld>"
                  "<r/></p><p><r><t>2024</t></r></p></rich></tx></title>",
                  2),
            "Annual report\n2024");
  // A rich text element with nothing in it is a title that is empty on purpose, so the only series
  // does not lend its name.
  EXPECT_EQ(title("<title><tx><rich/></tx></title>", 1), "");
  EXPECT_EQ(title("<title><tx><strRef><strCache><pt idx=\"0\"><v>Cached</v></pt></strCache></strRef></tx></title>", 2),
            "Cached");
  // A title that holds only layout or formatting takes the name of the only series.
  EXPECT_EQ(title("<title><layout/><overlay val=\"0\"/></title>", 1), "Sales 0");
  // With two series there is no single name to borrow, so the chart has no title.
  EXPECT_EQ(title("<title><layout/></title>", 2), std::nullopt);
  // The series name is used only when a title element exists; a lone series does not make a title
  // by itself.
  EXPECT_EQ(title("", 1), std::nullopt);
}

TEST(DocxChartReaderTest, LegendStyleAndLayout) {
  const auto chart = Read(Space(
      "<legend><legendEntry><idx val=\"2\"/><delete val=\"1\"/></legendEntry><legendEntry><idx val=\"3\"/>"
      "<delete val=\"0\"/></legendEntry><legendEntry><idx val=\"x\"/><delete val=\"1\"/></legendEntry></legend>"
      "<plotArea><layout><manualLayout><xMode val=\"edge\"/><y val=\"0.1\"/><w val=\"0.5\"/><h val=\"0.6\"/>"
      "</manualLayout></layout><spPr><noFill/></spPr></plotArea>",
      "<AlternateContent><Choice Requires=\"c14\"><style val=\"102\"/></Choice><Fallback><style val=\"10\"/>"
      "</Fallback></AlternateContent><spPr><solidFill><srgbClr val=\"FFFFFF\"/></solidFill></spPr>"));
  ASSERT_TRUE(chart.has_value());
  // The legend gives no legendPos, so this is the default. A chart without a legend has no
  // position at all, as the first test shows.
  EXPECT_EQ(chart->LegendPosition, "r");
  // Entry 3 has delete set to 0 and the last entry has an unreadable index, so only 2 remains.
  EXPECT_EQ(chart->DeletedLegendEntries, (std::set<std::int32_t>{2}));
  // The Choice branch offers 102, but the style is taken from the Fallback.
  EXPECT_EQ(chart->Style, 10);
  ASSERT_NE(chart->ChartSpaceProperties, nullptr);
  ASSERT_NE(chart->PlotAreaProperties, nullptr);
  ASSERT_TRUE(chart->ManualLayout.has_value());
  // The layout has no x element and reads as 0, so a missing position does not discard it, while a
  // missing height does, as checked further down.
  EXPECT_EQ(chart->ManualLayout->X, 0);
  EXPECT_EQ(chart->ManualLayout->Y, 0.1);
  EXPECT_EQ(chart->ManualLayout->W, 0.5);
  EXPECT_EQ(chart->ManualLayout->H, 0.6);

  const auto own = Read(Space("<legend><legendPos val=\"t\"/></legend><plotArea><layout><manualLayout>"
                              "<w val=\"0.5\"/></manualLayout></layout></plotArea>",
                              "<style val=\"41\"/><AlternateContent><Fallback><style val=\"10\"/></Fallback>"
                              "</AlternateContent>"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->LegendPosition, "t");
  // A style element of its own wins over the one in the Fallback.
  EXPECT_EQ(own->Style, 41);
  EXPECT_FALSE(own->ManualLayout.has_value());  // no height
  // "two" cannot be read as a number and gives the same default of 2 as no style at all.
  EXPECT_EQ(Read(Space("", "<style val=\"two\"/>"))->Style, 2);
}

TEST(DocxChartReaderTest, ValuesAndNumbers) {
  const auto doc = Load("<x><a val=\" -1.5e2 \"/><b val=\"+3\"/><c val=\"1,5\"/><d/><e val=\"0x10\"/>"
                        "<f val=\"Infinity\"/><g val=\"nan\"/></x>");
  const WordXmlElement* root = Root(doc);
  // Passes on whatever Child returns, so the name "missing" also tests an element that is not
  // there.
  const auto number = [&](const char* name) { return DocxChart::Number(DocxNamespaceFreeCopy::Child(root, name)); };
  EXPECT_EQ(number("a"), -150);
  EXPECT_EQ(number("b"), 3);
  // In turn: a decimal comma, no val attribute, hexadecimal, two non-finite words and an absent
  // element. A partly readable text such as 1,5 must not come back as 1.
  for (const char* bad : {"c", "d", "e", "f", "g", "missing"}) EXPECT_FALSE(number(bad).has_value()) << bad;
  // Value returns the attribute's text as written, even where Number refuses it.
  EXPECT_EQ(DocxChart::Value(DocxNamespaceFreeCopy::Child(root, "c")), "1,5");
  EXPECT_FALSE(DocxChart::Value(nullptr).has_value());
  EXPECT_FALSE(DocxChart::SeriesName(nullptr).has_value());
}

}  // namespace
}  // namespace orv::viewer
