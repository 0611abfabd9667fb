// chart_svg_bench: 1,000 generated classic chart parts (every kind in turn: clustered and stacked columns,
// horizontal bars, lines, stacked areas, pies, doughnuts, scatter, bubble, radar and stock charts; 50 categories x 5
// series each) drawn through DocxChart::Read and Svg, against gnuplot's svg terminal rendering the same series in
// one run of a generated script (spawned with an argument vector, output to /dev/null). Ours is timed from the
// parts' namespace-free copies (what the renderer holds) and again from their bytes. Prints the ratios of rates,
// ours / gnuplot's (goal: at least 5 through Read and Svg); without gnuplot (gnuplot-nox, a benchmark-only
// package) the reference is reported as skipped.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/child_process_run.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_theme.h"


namespace {

using namespace orv::viewer;

// With eleven kinds taken in turn, the first ten are drawn 91 times each and Stock 90 times (1000
// = 90 x 11 + 10).
constexpr int kCharts = 1000;
// The chart XML and the gnuplot text also spell these sizes out (ptCount 50, cells B2 to B51,
// columns 3:7, 360/50), so a change here must be made there too.
constexpr int kCategories = 50;
constexpr int kSeries = 5;

enum class Kind { Columns, StackedColumns, Bars, Lines, Areas, Pie, Doughnut, Scatter, Bubble, Radar, Stock };
constexpr Kind kKinds[] = {Kind::Columns, Kind::StackedColumns, Kind::Bars,    Kind::Lines,
                           Kind::Areas,   Kind::Pie,            Kind::Doughnut, Kind::Scatter,
                           Kind::Bubble,  Kind::Radar,          Kind::Stock};

// A repeatable sample from 10 to 90 with one decimal, so both renderers get the same numbers.
// Staying above zero suits pie shares and bubble sizes. Value(0, 1, 0) is 50 + 40 sin(1.3) =
// 88.54, rounded to 88.5.
double Value(int chart, int series, int category) {
  return std::round((50 + 40 * std::sin(chart * 0.7 + series * 1.3 + category * 0.21)) * 10) / 10;
}

std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// Writes one cached number list inside the element named by tag. With x set the points are 1 to 50
// and chart and series play no part; otherwise they come from Value.
std::string Cache(const std::string& tag, int chart, int series, bool x) {
  std::string xml = "<c:" + tag + "><c:numRef><c:f>Sheet1!$B$2:$B$51</c:f><c:numCache><c:formatCode>General"
                    "</c:formatCode><c:ptCount val=\"50\"/>";
  for (int i = 0; i < kCategories; ++i) {
    xml += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" +
           (x ? std::to_string(i + 1) : Number(Value(chart, series, i))) + "</c:v></c:pt>";
  }
  return xml + "</c:numCache></c:numRef></c:" + tag + ">";
}

// Builds one chart part as text. The strings in group leave out the opening bracket with its
// prefix and the last closing bracket, which are added where group is spliced into the plot area.
std::string ChartPart(int chart, Kind kind) {
  const bool xy = kind == Kind::Scatter || kind == Kind::Bubble;
  std::string group;
  switch (kind) {
    case Kind::Columns: group = "barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/"; break;
    case Kind::StackedColumns: group = "barChart><c:barDir val=\"col\"/><c:grouping val=\"stacked\"/"; break;
    case Kind::Bars: group = "barChart><c:barDir val=\"bar\"/><c:grouping val=\"clustered\"/"; break;
    case Kind::Lines: group = "lineChart><c:grouping val=\"standard\"/"; break;
    case Kind::Areas: group = "areaChart><c:grouping val=\"stacked\"/"; break;
    case Kind::Pie: group = "pieChart><c:varyColors val=\"1\"/"; break;
    case Kind::Doughnut: group = "doughnutChart><c:varyColors val=\"1\"/><c:holeSize val=\"50\"/"; break;
    case Kind::Scatter: group = "scatterChart><c:scatterStyle val=\"lineMarker\"/"; break;
    case Kind::Bubble: group = "bubbleChart><c:varyColors val=\"0\"/"; break;
    case Kind::Radar: group = "radarChart><c:radarStyle val=\"marker\"/"; break;
    case Kind::Stock: group = "stockChart"; break;
  }
  // The closing tag needs the bare element name, the text before the first bracket, such as
  // barChart. stockChart has no bracket, so find gives npos and substr keeps the whole string.
  const std::string name = group.substr(0, group.find('>'));
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><c:chartSpace "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:style val=\"2\"/><c:chart><c:title><c:tx>"
      "<c:rich><a:bodyPr/><a:p><a:r><a:t>Chart " + std::to_string(chart + 1) + "</a:t></a:r></a:p></c:rich></c:tx>"
      "</c:title><c:plotArea><c:" + group + ">";
  for (int s = 0; s < kSeries; ++s) {
    xml += "<c:ser><c:idx val=\"" + std::to_string(s) + "\"/><c:order val=\"" + std::to_string(s) +
           "\"/><c:tx><c:strRef><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Series " +
           std::to_string(s + 1) + "</c:v></c:pt></c:strCache></c:strRef></c:tx>";
    if (xy) {
      xml += Cache("xVal", chart, s, true) + Cache("yVal", chart, s, false);
      // Sizes borrow the next series' values, so they differ from the y values; the last series
      // uses index 5, which is not plotted itself.
      if (kind == Kind::Bubble) xml += Cache("bubbleSize", chart, s + 1, false);
    } else {
      xml += "<c:cat><c:strRef><c:strCache><c:ptCount val=\"50\"/>";
      for (int i = 0; i < kCategories; ++i) {
        xml += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>C" + std::to_string(i + 1) + "</c:v></c:pt>";
      }
      xml += "</c:strCache></c:strRef></c:cat>" + Cache("val", chart, s, false);
    }
    xml += "</c:ser>";
  }
  xml += "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:" + name + ">";
  // Pies and doughnuts get no axis elements. Scatter and bubble have numbers on both axes, the
  // other kinds categories on the first; axes 1 and 2 name each other as crossing.
  if (kind != Kind::Pie && kind != Kind::Doughnut) {
    xml += std::string(xy ? "<c:valAx>" : "<c:catAx>") + "<c:axId val=\"1\"/><c:crossAx val=\"2\"/>" +
           (xy ? "</c:valAx>" : "</c:catAx>") + "<c:valAx><c:axId val=\"2\"/><c:majorGridlines/><c:crossAx val=\"1\"/>"
           "</c:valAx>";
  }
  return xml + "</c:plotArea><c:legend><c:legendPos val=\"r\"/></c:legend></c:chart></c:chartSpace>";
}

// The same series as one gnuplot plot, drawn in the closest style gnuplot has for the kind.
std::string GnuplotPlot(int chart, Kind kind) {
  // The data go into a named block, one row per category: label, position, then the five series in
  // columns 3 to 7. The first row of chart 0 is C1 1 50.0 88.5 70.6 22.5 14.7.
  std::string data = "$d" + std::to_string(chart) + " << EOD\n";
  for (int i = 0; i < kCategories; ++i) {
    data += "C" + std::to_string(i + 1) + " " + std::to_string(i + 1);
    for (int s = 0; s < kSeries; ++s) data += " " + Number(Value(chart, s, i));
    // Column 8 is a circle radius in x axis units, so 10 to 90 is scaled down to 0.5 to 4.5 on an
    // axis of 50 positions. The five series share it.
    if (kind == Kind::Bubble) data += " " + Number(Value(chart, 1, i) / 20);
    data += "\n";
  }
  data += "EOD\n";
  const std::string d = "$d" + std::to_string(chart);
  // reset drops the styles, polar mode and missing borders of the plot before, but keeps the
  // terminal chosen at the head of the script.
  std::string plot = "reset\nset output '/dev/null'\nset title 'Chart " + std::to_string(chart + 1) +
                     "'\nset key right\nset grid ytics\n";
  switch (kind) {
    case Kind::Columns:
    case Kind::Bars:
      plot += "set style data histograms\nset style histogram clustered\nset style fill solid\n"
              "plot for [i=3:7] " + d + " using i:xtic(1) title sprintf('Series %d', i-2)\n";
      break;
    case Kind::StackedColumns:
      plot += "set style data histograms\nset style histogram rowstacked\nset style fill solid\n"
              "plot for [i=3:7] " + d + " using i:xtic(1) title sprintf('Series %d', i-2)\n";
      break;
    case Kind::Lines:
    case Kind::Stock:
      plot += "plot for [i=3:7] " + d + " using 2:i:xtic(1) with linespoints title sprintf('Series %d', i-2)\n";
      break;
    case Kind::Areas:
      // Each area is filled from its curve to the x axis, so the series overlap here instead of
      // stacking.
      plot += "set style fill solid\nplot for [i=3:7] " + d +
              " using 2:i:xtic(1) with filledcurves x1 title sprintf('Series %d', i-2)\n";
      break;
    case Kind::Pie:
    case Kind::Doughnut:
      // Slices are circle sectors of the first series. stats supplies the sum, and each row starts
      // at the angle where the last one ended: a value of 50 in a sum of 2500 spans 7.2 degrees.
      plot += "set size square\nunset border\nunset tics\nunset grid\nset style fill solid\nstats " + d +
              " using 3 nooutput\nangle(x)=x*360/STATS_sum\nplot " + d +
              " using (0):(0):(1):(a0=a1, a0):(a1=a1+angle($3), a1):(column(0)) with circles lc var "
              "notitle\n";
      // The running angle must be zero before the plot begins, or a pie would start where the
      // previous one stopped. reset leaves variables alone, so setting it ahead of reset works.
      plot = "a1=0\n" + plot;
      break;
    case Kind::Scatter:
      plot += "plot for [i=3:7] " + d + " using 2:i with linespoints title sprintf('Series %d', i-2)\n";
      break;
    case Kind::Bubble:
      plot += "set style fill transparent solid 0.75\nplot for [i=3:7] " + d +
              " using 2:i:8 with circles title sprintf('Series %d', i-2)\n";
      break;
    case Kind::Radar:
      // Positions 1 to 50 become angles from 7.2 to 360 degrees, with the value as the radius.
      plot += "set polar\nset angles degrees\nset size square\nunset border\nunset tics\n"
              "plot for [i=3:7] " + d + " using ($2*360/50):i with lines title sprintf('Series %d', i-2)\n";
      break;
  }
  return data + plot;
}

// main fills these before the benchmarks run, because the registered functions receive nothing but
// their State.
std::vector<std::string> g_parts;
std::string g_script;
std::size_t g_svg_bytes = 0;
// Borrowed from a static in main, which outlives the runs.
const DocxTheme* g_theme = nullptr;

// The span views the caller's bytes without owning them, so xml must stay alive while the reader
// is in use.
std::optional<WordXmlDocument> Parse(std::string_view xml) {
  WordXmlReader reader = WordDocumentXml::CreateReader(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), true, true);
  return WordDocumentXml::LoadUntilFirstError(reader);
}

// What the renderer does with a chart part it has loaded: Read of its namespace-free copy, then Svg.
void BM_ChartReadAndSvg(benchmark::State& state) {
  // Parsing and copying happen before the timed loop, so they are left out of this rate.
  std::vector<std::shared_ptr<const WordXmlDocument>> copies;
  for (const std::string& part : g_parts) {
    copies.push_back(std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*Parse(part)->Root())));
  }
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& copy : copies) {
      const auto chart = DocxChart::Read(copy, g_theme);
      const std::string svg = chart->Svg(400, 300);
      bytes += svg.size();
      benchmark::DoNotOptimize(svg.data());
    }
    // Overwritten in each iteration, not summed: the figure main prints is for one pass over the
    // charts.
    g_svg_bytes = bytes;
  }
  // Counting charts makes items_per_second a rate of charts, the counter that the ratio printer
  // looks up.
  state.SetItemsProcessed(state.iterations() * kCharts);
}

// The same from the part's bytes: the XML parse and the namespace-free copy included.
void BM_ChartFromBytes(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& part : g_parts) {
      const auto stored = Parse(part);
      auto copy = std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*stored->Root()));
      const auto chart = DocxChart::Read(std::move(copy), g_theme);
      const std::string svg = chart->Svg(400, 300);
      bytes += svg.size();
      benchmark::DoNotOptimize(svg.data());
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kCharts);
}

// Serves both as the probe for gnuplot and as the timed work; a run that hits its time limit
// counts as failed.
bool RunGnuplot(const std::string& script) {
  const orv::bench::ChildRun run = orv::bench::RunChild({"gnuplot", script}, 600, RLIM_INFINITY);
  return !run.Failed && !run.HitTimeLimit;
}

// One iteration is one process drawing the whole script, so its start-up is spread over 1,000
// charts.
void BM_GnuplotSvg(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunGnuplot(g_script)) state.SkipWithError("gnuplot failed");
  }
  state.SetItemsProcessed(state.iterations() * kCharts);
}

}  // namespace

int main(int argc, char** argv) {
  orv::testing::TempDir dir;
  // 533 x 400 has about the same 4:3 shape as the 400 x 300 given to Svg.
  std::string script = "set terminal svg size 533,400 font 'Calibri,9'\n";
  for (int i = 0; i < kCharts; ++i) {
    const Kind kind = kKinds[i % std::size(kKinds)];
    g_parts.push_back(ChartPart(i, kind));
    script += GnuplotPlot(i, kind);
  }
  g_script = (dir / "charts.gp").string();
  // The temporary stream closes at the end of the statement, so the script is fully on disk before
  // gnuplot opens it.
  std::ofstream(g_script) << script;
  static const std::string theme_xml =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"t\"><a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
      "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
      "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
      "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>"
      "</a:clrScheme></a:themeElements></a:theme>";
  // The theme is built from this document's root, so the document is static as well and is
  // constructed first.
  static const auto theme_doc = Parse(theme_xml);
  static const DocxTheme theme(theme_doc->Root(), nullptr);
  g_theme = &theme;

  // Wall time is needed for a fair ratio: gnuplot works in a child process, whose CPU time is not
  // charged to this one.
  benchmark::RegisterBenchmark("BM_ChartReadAndSvg", BM_ChartReadAndSvg)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("BM_ChartFromBytes", BM_ChartFromBytes)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  std::ofstream(dir / "probe.gp") << "print 1\n";
  // A one-line script shows whether gnuplot can be run at all; if not, its benchmark is neither
  // registered nor paired.
  const bool gnuplot = RunGnuplot((dir / "probe.gp").string());
  if (gnuplot) {
    benchmark::RegisterBenchmark("BM_GnuplotSvg", BM_GnuplotSvg)->Unit(benchmark::kMillisecond)->UseRealTime()
        ->Iterations(3);
  }
  // Names here are prefixes, since the library appends the iteration and real-time settings to the
  // names it reports.
  const int rc = orv::bench::RunAndPrintRatios(
      argc, argv,
      gnuplot ? std::vector<std::pair<std::string, std::string>>{{"BM_ChartReadAndSvg", "BM_GnuplotSvg"},
                                                                 {"BM_ChartFromBytes", "BM_GnuplotSvg"}}
              : std::vector<std::pair<std::string, std::string>>{});
  if (!gnuplot) std::printf("ratio BM_ChartReadAndSvg / BM_GnuplotSvg: skipped (gnuplot is not installed)\n");
  // The byte count stays 0 when a command-line filter leaves out BM_ChartReadAndSvg, which is what
  // sets it.
  std::printf("charts: %d of %d categories x %d series; SVG written per run: %zu bytes\n", kCharts, kCategories,
              kSeries, g_svg_bytes);
  return rc;
}
