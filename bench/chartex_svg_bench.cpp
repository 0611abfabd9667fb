// Histograms per second: 1,000 generated extended-chart parts of 10,000 values each (ORV_BENCH_CHARTS,
// ORV_BENCH_VALUES) read by DocxChartEx::Read and drawn by Svg at 400 x 300 points with Scott's-rule bins, once
// without and once with loading the part's XML in the time, against gnuplot binning and drawing the same values
// with its svg terminal (`smooth frequency` with boxes, the bin width from its own `stats` by the same rule), one
// gnuplot process for all charts, spawned with an argument vector. Prints ours / gnuplot's rate (higher is
// better). gnuplot-nox is a benchmark-only package (scripts/bench-packages.txt): without it that reference is
// reported as skipped.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/child_process_run.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace {

using namespace orv;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

int g_charts = 0, g_values = 0;
std::string g_folder;
std::size_t g_columns = 0, g_svg_bytes = 0;

// The values of chart i as text, two decimals each: a normal distribution around a mean that moves with i.
std::vector<std::string> Values(int chart) {
  std::mt19937_64 random(static_cast<std::uint64_t>(chart) * 7919 + 1);
  std::uniform_real_distribution<double> unit(1e-12, 1.0);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(g_values));
  char text[32];
  for (int i = 0; i < g_values; ++i) {
    // Box-Muller, so that every standard library gives the same numbers.
    const double z = std::sqrt(-2 * std::log(unit(random))) * std::cos(2 * 3.141592653589793 * unit(random));
    std::snprintf(text, sizeof text, "%.2f", 50 + chart % 17 + 12 * z);
    out.emplace_back(text);
  }
  return out;
}

std::string Part(const std::vector<std::string>& values, int chart) {
  std::string xml =
      "<cx:chartSpace xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"><cx:chartData><cx:data id=\"0\">"
      "<cx:numDim type=\"val\"><cx:f>Sheet1!$A$2:$A$" +
      std::to_string(values.size() + 1) + "</cx:f><cx:lvl ptCount=\"" + std::to_string(values.size()) +
      "\" formatCode=\"General\">";
  for (std::size_t i = 0; i < values.size(); ++i) {
    xml += "<cx:pt idx=\"" + std::to_string(i) + "\">" + values[i] + "</cx:pt>";
  }
  xml += "</cx:lvl></cx:numDim></cx:data></cx:chartData><cx:chart><cx:title><cx:tx><cx:txData><cx:v>Sample " +
         std::to_string(chart) +
         "</cx:v></cx:txData></cx:tx></cx:title><cx:plotArea><cx:plotAreaRegion><cx:series "
         "layoutId=\"clusteredColumn\"><cx:dataId val=\"0\"/><cx:layoutPr><cx:binning intervalClosed=\"r\"/>"
         "</cx:layoutPr></cx:series></cx:plotAreaRegion><cx:axis id=\"0\"><cx:catScaling gapWidth=\"0\"/>"
         "<cx:tickLabels/></cx:axis><cx:axis id=\"1\"><cx:valScaling/><cx:majorGridlines/><cx:tickLabels/>"
         "</cx:axis></cx:plotArea></cx:chart></cx:chartSpace>";
  return xml;
}

std::string DataFile(int chart) { return g_folder + "/values-" + std::to_string(chart) + ".txt"; }

bool Installed(const char* program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', at), rest.size());
    const std::string candidate = rest.substr(at, end - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Runs gnuplot over the script with an argument vector (no shell); true when it exits with 0.
bool RunGnuplot(const std::string& script) {
  const bench::ChildRun run = bench::RunChild({"gnuplot", script}, 600, RLIM_INFINITY);
  return !run.Failed && !run.HitTimeLimit;
}

// The namespace-free copy of chart c's part, as the drawing-parts reader hands it over.
std::shared_ptr<const viewer::WordXmlDocument> Load(const std::string& xml) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  viewer::WordXmlReader reader = viewer::WordDocumentXml::CreateReader(bytes, true, true);
  auto loaded = viewer::WordDocumentXml::LoadUntilFirstError(reader);
  if (!loaded) std::abort();
  return std::make_shared<const viewer::WordXmlDocument>(viewer::DocxNamespaceFreeCopy::Of(*loaded->Root()));
}

void Draw(std::shared_ptr<const viewer::WordXmlDocument> copy) {
  const auto chart = viewer::DocxChartEx::Read(std::move(copy), nullptr);
  if (!chart) std::abort();
  const std::string svg = chart->Svg(400, 300);
  g_svg_bytes += svg.size();
  for (std::size_t at = svg.find("<rect x="); at != std::string::npos; at = svg.find("<rect x=", at + 1)) ++g_columns;
  benchmark::DoNotOptimize(svg.data());
}

// Read and Svg only: generating the part and loading its XML are left out of the time.
void BM_ChartexHistogramSvg(benchmark::State& state) {
  for (auto _ : state) {
    g_columns = g_svg_bytes = 0;
    for (int c = 0; c < g_charts; ++c) {
      state.PauseTiming();
      auto copy = Load(Part(Values(c), c));
      state.ResumeTiming();
      Draw(std::move(copy));
    }
  }
  state.SetItemsProcessed(state.iterations() * g_charts);
}

// The same with the part's XML loaded and copied without namespaces in the time, as gnuplot reads its files.
void BM_ChartexHistogramFromXml(benchmark::State& state) {
  for (auto _ : state) {
    g_columns = g_svg_bytes = 0;
    for (int c = 0; c < g_charts; ++c) {
      state.PauseTiming();
      const std::string xml = Part(Values(c), c);
      state.ResumeTiming();
      Draw(Load(xml));
    }
  }
  state.SetItemsProcessed(state.iterations() * g_charts);
}

void BM_GnuplotSmoothFrequencySvg(benchmark::State& state) {
  // One script for all charts: per chart its stats, Scott's width, and a boxes plot of the binned counts.
  const std::string script = g_folder + "/histograms.gp";
  {
    std::ofstream out(script);
    out << "set terminal svg size 533,400 font 'Calibri,9'\nset output '/dev/null'\nset style fill solid\n"
        << "bin(x, w) = w * floor(x / w) + w / 2\n"
        << "do for [i = 0:" << g_charts - 1 << "] {\n"
        << "  file = sprintf('" << g_folder << "/values-%d.txt', i)\n"
        << "  stats file using 1 nooutput\n"
        << "  w = 3.49 * STATS_stddev * STATS_records ** (-1.0 / 3)\n"
        << "  set title sprintf('Sample %d', i)\n"
        << "  plot file using (bin($1, w)):(1.0) smooth frequency with boxes notitle\n"
        << "}\n";
  }
  for (auto _ : state) {
    if (!RunGnuplot(script)) {
      state.SkipWithError("gnuplot failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_charts);
}

BENCHMARK(BM_ChartexHistogramSvg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChartexHistogramFromXml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  g_charts = EnvInt("ORV_BENCH_CHARTS", 1000);
  g_values = EnvInt("ORV_BENCH_VALUES", 10000);
  testing::TempDir dir;
  g_folder = dir.path().string();
  const bool gnuplot = Installed("gnuplot");
  if (gnuplot) {
    std::fprintf(stderr, "writing %d value files of %d values...\n", g_charts, g_values);
    for (int c = 0; c < g_charts; ++c) {
      std::ofstream out(DataFile(c));
      for (const std::string& v : Values(c)) out << v << '\n';
    }
    benchmark::RegisterBenchmark("BM_GnuplotSmoothFrequencySvg", BM_GnuplotSmoothFrequencySvg)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  const int rc = bench::RunAndPrintRatios(argc, argv,
                                          {{"BM_ChartexHistogramSvg", "BM_GnuplotSmoothFrequencySvg"},
                                           {"BM_ChartexHistogramFromXml", "BM_GnuplotSmoothFrequencySvg"}});
  std::printf("ours: %.1f columns and %.0f SVG bytes per chart\n", static_cast<double>(g_columns) / g_charts,
              static_cast<double>(g_svg_bytes) / g_charts);
  if (!gnuplot) std::printf("gnuplot: skipped (not installed; scripts/bench installs gnuplot-nox)\n");
  return rc;
}
