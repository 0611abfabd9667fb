// The styles.xml reader (list-style filter, byte-level list styles, section trees, page setup) over a generated
// 20 MB styles.xml with 5,000 list styles, against a bare libxml2 xmlTextReader walk of the same bytes. Rate in
// bytes per second; goal: at least half the bare walk's rate, although the reader builds the whole cascade.
#include <libxml/xmlreader.h>

#include <cstdint>
#include <string>

#include "bench/bench_ratio.h"
#include "testing/memory_read_stream.h"
#include "testing/odt_package_builder.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"

namespace {

// Builds the input once and times two readers over it. Builder generates the parts, StylesXml
// gives the bare XML to the libxml2 walk, and Package gives the same part inside an ODT package to
// the cascade reader. All three keep their result in a function-local static, so the first call
// does the work and later ones share it. Both benchmarks divide by the length of StylesXml, so
// their rates count the same bytes, and main pairs them for the ratio.
orv::testing::OdtPackageBuilder& Builder() {
  static orv::testing::OdtPackageBuilder builder = [] {
    orv::testing::OdtPackageBuilder b;
    b.StylesOptions.Method = 0;  // the bytes as they are: both sides parse, neither inflates
    std::string styles;
    for (int i = 0; i < 5000; ++i) {
      const std::string n = std::to_string(i);
      styles += "<text:list-style style:name=\"L" + n + "\">";
      // Levels 3, 6 and 9 become bullets and the other seven become numbers, so every list style
      // mixes both element kinds. Odd number levels use format "1", even ones "a"; the start value
      // is the style's own index.
      for (int level = 1; level <= 10; ++level) {
        const std::string l = std::to_string(level);
        styles += level % 3 == 0
                      ? "<text:list-level-style-bullet text:level=\"" + l +
                            "\" text:bullet-char=\"\xE2\x80\xA2\"><style:list-level-properties "
                            "text:list-level-position-and-space-mode=\"label-alignment\"><style:list-level-label-"
                            "alignment text:label-followed-by=\"listtab\" fo:text-indent=\"-0.25in\" "
                            "fo:margin-left=\"" + l + "in\"/></style:list-level-properties>"
                            "</text:list-level-style-bullet>"
                      : "<text:list-level-style-number text:level=\"" + l + "\" style:num-format=\"" +
                            (level % 2 ? "1" : "a") + "\" style:num-suffix=\".\" text:start-value=\"" + n +
                            "\" text:display-levels=\"2\"><style:list-level-properties "
                            "text:space-before=\"0.5in\" text:min-label-width=\"0.25in\"/>"
                            "</text:list-level-style-number>";
      }
      styles += "</text:list-style>";
    }
    // Paragraph styles fill whatever the list styles leave of the 20,000,000 bytes, so their
    // number follows from the sizes above. Each parent is half the index: P5 inherits from P2,
    // then P1, then P0, which keeps inheritance chains short even with very many styles.
    for (int i = 0; styles.size() < 20'000'000; ++i) {
      const std::string n = std::to_string(i);
      styles += "<style:style style:name=\"P" + n + "\" style:family=\"paragraph\" style:parent-style-name=\"P" +
                std::to_string(i / 2) + "\"><style:paragraph-properties fo:margin-left=\"" + n +
                "pt\" fo:text-align=\"end\"/><style:text-properties fo:font-size=\"12pt\" fo:color=\"#102030\" "
                "style:font-name=\"David\"/></style:style>";
    }
    b.Styles = std::move(styles);
    // The master page below finds this layout by the name pm1, so the two names have to change
    // together.
    b.AutomaticStyles =
        "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"21cm\" "
        "fo:margin-left=\"2cm\" fo:margin-right=\"2cm\"/></style:page-layout>";
    b.MasterStyles = "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>";
    return b;
  }();
  return builder;
}

const std::string& StylesXml() {
  static const std::string xml = Builder().StylesPart();
  return xml;
}

const std::vector<std::uint8_t>& Package() {
  static const std::vector<std::uint8_t> package = Builder().Build();
  return package;
}

void BM_ReadStyles(benchmark::State& state) {
  std::size_t list_styles = 0;
  for (auto _ : state) {
    // A new stream and a new cascade in each iteration make every pass parse from the start.
    orv::testing::MemoryReadStream stream(Package());
    orv::viewer::OdtStyleCascade cascade;
    orv::viewer::OdtPackage::ReadStyles(stream, cascade);
    list_styles = cascade.ListStyles().size();
  }
  // Items are bytes here, so the reported items per second is a byte rate.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(StylesXml().size()));
  state.counters["list_styles"] = static_cast<double>(list_styles);
}

void BM_LibxmlReaderWalk(benchmark::State& state) {
  const std::string& xml = StylesXml();
  std::int64_t nodes = 0;
  for (auto _ : state) {
    // The cast to int holds because the generated text ends just past 20 MB, far below the int
    // limit.
    xmlTextReaderPtr reader =
        xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    // Reset per pass, so the counter reports one walk and not the sum of them all.
    nodes = 0;
    while (xmlTextReaderRead(reader) == 1) nodes += xmlTextReaderNodeType(reader) != 0;
    xmlFreeTextReader(reader);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(xml.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
}

BENCHMARK(BM_ReadStyles)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LibxmlReaderWalk)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  // These strings have to follow the registered function names if a benchmark is renamed.
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_ReadStyles", "BM_LibxmlReaderWalk"}});
}
