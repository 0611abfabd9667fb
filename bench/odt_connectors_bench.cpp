// Routes the 2,000 connectors of a generated flat OpenDocument text, each joining two shapes that stand in blocks
// of their own: the connected-shape table is recorded from every block as the windowed document records it, then
// each connector's block is built with the table as the lookup and written as inline SVG. The connectors cycle
// through the four kinds and through standard, custom and best-of-four glue points with line skews. In the same run
// it times soffice converting the same file to PDF (a fresh profile, one warm-up on a small file, capped at 10
// minutes). Prints connectors per second and the ratio of whole-file times (goal: at least 10).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/office_suite_reference.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/shapes/odt_connected_shape_table.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/officeart/word_shape_html.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace orv::viewer;

using orv::bench::SecondsSince;

// Each pass of the loop adds four paragraphs: a rectangle, an ellipse, a plain one and the
// connector. 2,000 connectors therefore make 8,000 blocks, and no connector shares a block with
// either shape it joins.
void Write(const fs::path& path, int connectors) {
  static const char* const kKinds[] = {"standard", "lines", "line", "curve"};
  // Indexed by i / 4 % 5 while the kind is i % 4, so 20 consecutive connectors meet every pairing
  // of kind and glue once: connector 7 is a curve with the second entry. Glue point 4 in the third
  // entry is the one declared inside each rectangle, and the last entry leaves the ends without
  // glue or skew.
  static const char* const kGlue[] = {" draw:start-glue-point=\"1\" draw:end-glue-point=\"3\"",
                                      " draw:start-glue-point=\"2\" draw:end-glue-point=\"0\"",
                                      " draw:start-glue-point=\"4\"", " draw:line-skew=\"5pt 5pt\"", ""};
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n<office:automatic-styles>\n"
      "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties draw:fill=\"solid\" "
      "draw:fill-color=\"#dde8cb\" draw:stroke=\"solid\" svg:stroke-color=\"#3465a4\" style:wrap=\"run-through\"/>"
      "</style:style>\n<style:style style:name=\"gr2\" style:family=\"graphic\"><style:graphic-properties "
      "draw:stroke=\"solid\" svg:stroke-color=\"#c9211e\" style:wrap=\"run-through\"/></style:style>\n"
      "</office:automatic-styles>\n<office:body><office:text>\n";
  for (int i = 0; i < connectors; ++i) {
    const std::string n = std::to_string(i), anchor = " text:anchor-type=\"paragraph\"";
    // The rectangle carries its id as draw:id and the ellipse as xml:id, while the connector
    // refers to both in the same way, so a lookup that knew only one of the attributes would leave
    // one end of each connector unresolved.
    xml += "<text:p><draw:rect draw:style-name=\"gr1\"" + anchor + " draw:id=\"a" + n + "\" svg:x=\"" +
           std::to_string(i % 9 * 10) + "pt\" svg:y=\"0pt\" svg:width=\"60pt\" svg:height=\"30pt\"><draw:glue-point "
           "draw:id=\"4\" svg:x=\"-5000\" svg:y=\"10000\" draw:escape-direction=\"down\"/></draw:rect>Shape " + n +
           ".</text:p>\n<text:p><draw:ellipse draw:style-name=\"gr1\"" + anchor + " xml:id=\"b" + n + "\" svg:x=\"" +
           std::to_string(200 + i % 7 * 10) + "pt\" svg:y=\"0pt\" svg:width=\"60pt\" svg:height=\"30pt\"/>Other " + n +
           ".</text:p>\n<text:p>Between.</text:p>\n<text:p><draw:connector draw:style-name=\"gr2\"" + anchor +
           " draw:type=\"" + kKinds[i % 4] + "\" draw:start-shape=\"a" + n + "\" draw:end-shape=\"b" + n + "\"" +
           kGlue[i / 4 % 5] + " svg:x1=\"60pt\" svg:y1=\"15pt\" svg:x2=\"" + std::to_string(150 + i % 50) +
           "pt\" svg:y2=\"" + std::to_string(40 + i % 30) + "pt\"/>Connector " + n + ".</text:p>\n";
  }
  xml += "</office:text></office:body></office:document>\n";
  // The temporary stream is closed at the end of this statement, so the file is complete when main
  // asks for its size.
  std::ofstream(path, std::ios::binary) << xml;
}

struct Result {
  std::size_t Connectors = 0, Shapes = 0, Bytes = 0;
  // Covers the second pass of DrawFile alone, without reading, parsing or recording the table.
  double RouteSeconds = 0;
};

// Works in two passes over the same blocks, because the table has to hold the shapes before a
// connector can ask for them by id.
Result DrawFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(text), true, true);
  const auto doc = WordDocumentXml::LoadUntilFirstError(reader);
  std::vector<const WordXmlElement*> blocks;
  // The position of an element in this list is its block index in both passes. The pointers lead
  // into doc, which has to stay alive as long as they are used.
  for (const WordXmlElement& e : doc->Root()->Descendants())
    if (e.LocalName() == "text" && e.Parent() && e.Parent()->LocalName() == "body")
      for (const WordXmlElement& block : e.Elements()) blocks.push_back(&block);

  // The frames of each block, as the windowed document lists them.
  const auto frames = [&](std::int32_t b) {
    return OdtConnectedShapeTable::FramesOf(*blocks[static_cast<std::size_t>(b)], b);
  };
  OdtShapeBuilder builder;
  OdtConnectedShapeTable::Shapes shapes;
  for (std::int32_t b = 0; b < static_cast<std::int32_t>(blocks.size()); ++b) {
    // Set before recording, since Record is handed the builder along with the frame.
    builder.BlockIndex = b;
    for (const auto& [key, frame] : frames(b)) OdtConnectedShapeTable::Record(*frame, key, builder, shapes);
  }
  const OdtConnectedShapeTable table(std::move(shapes));
  // The lambda refers to the local table, so the builder must not route connectors after this
  // function's scope ends.
  builder.ConnectedShapes = [&](std::string_view id) { return table.Find(id); };
  builder.ReportUnresolved = true;

  Result result;
  const auto start = Clock::now();
  // These buffers are cleared and refilled for each connector, so their storage is reused and
  // allocation weighs less in the measured time.
  std::vector<OdtDrawnShape> drawn;
  std::vector<WordShape> svg;
  std::string html;
  for (std::int32_t b = 0; b < static_cast<std::int32_t>(blocks.size()); ++b) {
    builder.BlockIndex = b;
    for (const auto& [key, frame] : frames(b)) {
      // Rectangles and ellipses are passed over here; they matter to this pass only through the
      // table.
      if (frame->LocalName() != "connector") continue;
      drawn.clear();
      builder.Add(*frame, drawn);
      // Counted before the check for an empty result, so a connector that yields no shape still
      // enters the rate but adds nothing to Shapes or Bytes.
      ++result.Connectors;
      svg.clear();
      for (OdtDrawnShape& d : drawn) svg.push_back(std::move(d.Shape));
      if (svg.empty()) continue;
      html.clear();
      WordShapeHtml::AppendGeometry(html, svg, 600, 800, false);
      result.Shapes += svg.size();
      result.Bytes += html.size();
    }
  }
  result.RouteSeconds = SecondsSince(start);
  if (builder.ConnectorsUnresolved) std::printf("unexpected: connectors left unresolved\n");
  return result;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The process id in the name keeps simultaneous runs out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("orv-odt-connectors-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "connectors.fodt";
  Write(path, 2000);
  std::printf("odt_connectors_bench: %s, %.1f MB\n", path.c_str(), static_cast<double>(fs::file_size(path)) / 1e6);

  // A negative value means that no round has been timed yet, so the first one is always taken.
  double ours = -1;
  Result result, best;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    result = DrawFile(path);
    const double s = SecondsSince(start);
    // Both assignments belong to the if. The routing time reported is thus that of the round with
    // the fastest whole file, which need not be the shortest routing time of the three.
    if (ours < 0 || s < ours) ours = s, best = result;
  }
  std::printf("ours: %.3f s for the file, %.3f s routing and writing %zu connectors (%zu bytes of SVG): %.0f "
              "connectors per second routed, %.0f over the whole file\n",
              ours, best.RouteSeconds, best.Connectors, best.Bytes,
              static_cast<double>(best.Connectors) / best.RouteSeconds, static_cast<double>(best.Connectors) / ours);
  const fs::path small = dir / "warm-up.fodt";
  // Four connectors give each kind once, all with the first glue entry, because i / 4 is 0 for
  // each.
  Write(small, 4);
  orv::bench::CompareWithOfficeSuite(dir, small, path, "pdf", ours, 10);
  fs::remove_all(dir);
  return 0;
}
