// Builds the 10,000 drawing elements of a generated flat OpenDocument text (rectangles, ellipses of every kind,
// regular polygons and stars, paths, polylines, polygons, lines, custom shapes, 3D extrusions, measures, captions
// and groups, filled with solid colours, the six gradient styles and hatches) with the ODT shape builder over the
// file's styles and writes each one as inline SVG; in the same run it times soffice converting the same file to PDF
// (a fresh profile, one warm-up on a small file, capped at 10 minutes). Prints shapes per second and the ratio of
// whole-file times (goal: at least 10).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/office_suite_reference.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/officeart/word_shape_html.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace orv::viewer;

using orv::bench::SecondsSince;

// Write uses this list twice: to name the gradient definitions and, by index, to give the styles
// gr0 to gr5 their fill. A change in its length also affects the bounds in the style loop there.
const char* const kGradientStyles[] = {"linear", "axial", "radial", "ellipsoid", "square", "rectangular"};

// One drawing element of kind i % 16, paragraph-anchored at a place of its own.
std::string Element(int i) {
  // The style cycles by 10 and the kind by 16, so a pairing comes back only after 80 elements:
  // element 0 is a rectangle in gr0, element 16 the same rectangle in gr6. As both cycles are
  // even, a kind meets only the five styles of its own parity.
  const std::string style = " draw:style-name=\"gr" + std::to_string(i % 10) + "\" text:anchor-type=\"paragraph\"";
  // Widths run from 60 to 99 pt and heights from 30 to 59 pt. The line, the measure and the group
  // do not use this box, as they bring their own coordinates.
  const std::string box = " svg:x=\"" + std::to_string(i % 7 * 10) + "pt\" svg:y=\"0pt\" svg:width=\"" +
                          std::to_string(60 + i % 40) + "pt\" svg:height=\"" + std::to_string(30 + i % 30) + "pt\"";
  switch (i % 16) {
    case 0: return "<draw:rect" + style + box + "/>";
    case 1: return "<draw:rect" + style + box + " draw:corner-radius=\"8pt\"/>";
    case 2: return "<draw:ellipse" + style + box + "/>";
    case 3: return "<draw:ellipse" + style + box + " draw:kind=\"section\" draw:start-angle=\"30\" draw:end-angle=\"300\"/>";
    case 4: return "<draw:circle" + style + box + " draw:kind=\"arc\" draw:start-angle=\"0\" draw:end-angle=\"200\"/>";
    // Gives 3 to 11 corners: element 5 has 8, element 21 has 6.
    case 5: return "<draw:regular-polygon" + style + box + " draw:corners=\"" + std::to_string(3 + i % 9) + "\"/>";
    case 6:
      return "<draw:regular-polygon" + style + box + " draw:corners=\"7\" draw:concave=\"true\" draw:sharpness=\"40%\"/>";
    case 7:
      return "<draw:path" + style + box +
             " svg:viewBox=\"0 0 100 70\" svg:d=\"M0 70C0 0 50 0 50 35S100 70 100 0Q80 20 70 70A10 10 0 0 1 30 60Z\"/>";
    case 8: return "<draw:polyline" + style + box + " svg:viewBox=\"0 0 100 70\" draw:points=\"0,70 25,0 50,70 75,0 100,70\"/>";
    case 9: return "<draw:polygon" + style + box + " svg:viewBox=\"0 0 100 70\" draw:points=\"0,35 30,0 100,10 70,70 20,60\"/>";
    case 10: return "<draw:line" + style + " svg:x1=\"0pt\" svg:y1=\"0pt\" svg:x2=\"100pt\" svg:y2=\"" + std::to_string(i % 50) + "pt\"/>";
    case 11:
      // The equation takes two thirds of the first modifier, so f0 is 5400 * 2 / 3 = 3600. The
      // outline then starts at (3600, 0) and goes on to (21600, 3600), which makes the builder
      // evaluate a formula before it has any path.
      return "<draw:custom-shape" + style + box +
             "><text:p>Custom</text:p><draw:enhanced-geometry svg:viewBox=\"0 0 21600 21600\" draw:type=\"mso-spt100\" "
             "draw:modifiers=\"5400\" draw:enhanced-path=\"M ?f0 0 L 21600 ?f0 21600 21600 0 21600 Z N\">"
             "<draw:equation draw:name=\"f0\" draw:formula=\"$0 *2/3\"/></draw:enhanced-geometry></draw:custom-shape>";
    case 12:
      // The first angle takes five values over the run, -16, -8, 0, 8 and 16, because i is 12 plus
      // a multiple of 16: element 12 gives 12 - 20 = -8. The second angle stays at 25.
      return "<draw:custom-shape" + style + box +
             "><draw:enhanced-geometry svg:viewBox=\"0 0 21600 21600\" draw:type=\"mso-spt100\" draw:enhanced-path=\"M "
             "10800 0 L 21600 10800 10800 21600 0 10800 Z N\" draw:extrusion=\"true\" draw:extrusion-rotation-angle=\"" +
             std::to_string(i % 40 - 20) + " 25\"/></draw:custom-shape>";
    case 13:
      // The text holds only the value and unit fields and no written length. The line is 50 to 149
      // pt long, 63 pt for element 13.
      return "<draw:measure" + style + " svg:x1=\"0pt\" svg:y1=\"20pt\" svg:x2=\"" + std::to_string(50 + i % 100) +
             "pt\" svg:y2=\"20pt\"><text:p><text:measure text:kind=\"value\"/><text:measure text:kind=\"unit\"/>"
             "</text:p></draw:measure>";
    case 14:
      return "<draw:caption" + style + box +
             " draw:caption-point-x=\"-20pt\" draw:caption-point-y=\"50pt\"><text:p>Caption</text:p></draw:caption>";
    default:
      // Reached for kind 15 only. The children name their own styles, so the cycling style is set
      // on the group alone, and the second child is rotated as well as moved.
      return "<draw:g" + style + "><draw:rect draw:style-name=\"gr1\" svg:width=\"40pt\" svg:height=\"20pt\"/>"
             "<draw:ellipse draw:style-name=\"gr2\" svg:x=\"30pt\" svg:width=\"40pt\" svg:height=\"20pt\" "
             "draw:transform=\"rotate (0.3) translate (30pt 10pt)\"/></draw:g>";
  }
}

// Definitions come first, then the ten graphic styles that name them, then the body, one paragraph
// for each drawing. DrawFile reads in that order and has the styles in its cascade before it
// builds a shape.
void Write(const fs::path& path, int elements) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n<office:styles>\n";
  for (const char* s : kGradientStyles)
    xml += std::string("<draw:gradient draw:name=\"G") + s + "\" draw:style=\"" + s +
           "\" draw:start-color=\"#1f3864\" draw:end-color=\"#ffc000\" draw:angle=\"30deg\" draw:border=\"10%\" "
           "draw:cx=\"40%\" draw:cy=\"40%\"/>\n";
  xml += "<draw:hatch draw:name=\"H1\" draw:style=\"double\" draw:color=\"#c9211e\" draw:distance=\"3pt\" "
         "draw:rotation=\"450\"/>\n<draw:hatch draw:name=\"H2\" draw:style=\"triple\" draw:color=\"#3465a4\" "
         "draw:distance=\"4pt\" draw:rotation=\"300\"/>\n</office:styles>\n<office:automatic-styles>\n";
  // Styles 0 to 5 take the gradients, 6 and 7 the hatches, and 8 and 9 the same solid fill.
  // Element picks among them with i % 10, so the count here and that divisor have to agree.
  for (int g = 0; g < 10; ++g) {
    std::string fill;
    if (g < 6) {
      fill = std::string("draw:fill=\"gradient\" draw:fill-gradient-name=\"G") + kGradientStyles[g] + "\"";
    } else if (g < 8) {
      // Maps style 6 to H1 and style 7 to H2.
      fill = "draw:fill=\"hatch\" draw:fill-hatch-name=\"H" + std::to_string(g - 5) + "\" draw:fill-hatch-solid=\"true\"";
    } else {
      fill = "draw:fill=\"solid\" draw:fill-color=\"#729fcf\"";
    }
    xml += "<style:style style:name=\"gr" + std::to_string(g) + "\" style:family=\"graphic\"><style:graphic-properties " +
           fill + " draw:stroke=\"solid\" svg:stroke-color=\"#3465a4\" style:wrap=\"run-through\"/></style:style>\n";
  }
  xml += "</office:automatic-styles>\n<office:body><office:text>\n";
  for (int i = 0; i < elements; ++i) xml += "<text:p>" + Element(i) + "Drawing " + std::to_string(i) + ".</text:p>\n";
  xml += "</office:text></office:body></office:document>\n";
  std::ofstream(path, std::ios::binary) << xml;
}

struct Result {
  // Elements counts top-level drawings, a group being one. Shapes counts what was written for
  // them, including the parts of a drawn shape, so the two can differ.
  std::size_t Elements = 0, Shapes = 0, Bytes = 0;
};

// The whole file: styles into a cascade, the body as a tree, then every drawing element built and written as the
// renderer writes one drawing.
Result DrawFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  OdtStyleCascade cascade;
  std::optional<WordXmlDocument> body;
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(text), true, true);
  // Each branch leaves the reader on the next node to examine and sets more itself. The result of
  // ReadNamedStyles stands in for a Read, so another one after it would skip a node.
  for (bool more = reader.Read(); more;) {
    // Only children of the root element qualify, so an element of the same local name deeper in
    // the file is not taken for a section.
    const bool office = reader.NodeType() == WordXmlNodeType::Element && reader.Depth() == 1;
    if (office && reader.LocalName() == "styles") {
      more = OdtPackage::ReadNamedStyles(reader, cascade);
    } else if (office && reader.LocalName() == "automatic-styles") {
      cascade.AddSection(std::make_shared<WordXmlDocument>(WordDocumentXml::LoadElement(reader)));
      more = reader.Read();
    } else if (office && reader.LocalName() == "body") {
      // Loaded as a tree of its own whose root is the body element. The loops below therefore step
      // from the text element to its paragraphs and then to the drawings in them.
      body = WordDocumentXml::LoadElement(reader);
      more = reader.Read();
    } else {
      more = reader.Read();
    }
  }
  Result result;
  // Holds on to the cascade by address, so the cascade is declared earlier and outlives the
  // builder.
  OdtShapeBuilder builder(&cascade);
  std::vector<OdtDrawnShape> drawn;
  std::vector<WordShape> shapes;
  std::string html;
  for (const WordXmlElement& office : body->Root()->Elements())
    for (const WordXmlElement& block : office.Elements())
      for (const WordXmlElement& element : block.Elements()) {
        // Only direct children of a block are tested, so the rectangle and ellipse inside a group
        // are built with their group and not counted again.
        if (!OdtShapeBuilder::IsShape(element)) continue;
        ++result.Elements;
        drawn.clear();
        builder.Add(element, drawn);
        shapes.clear();
        for (OdtDrawnShape& d : drawn) {
          shapes.push_back(std::move(d.Shape));
          // The parts follow directly after the shape they belong to, which keeps each drawn shape
          // and its parts together in the output.
          for (OdtDrawnPart& part : d.Parts) shapes.push_back(std::move(part.Shape));
        }
        if (shapes.empty()) continue;
        const WordRect bounds = OdtShapeBuilder::SnapBounds(drawn);
        html.clear();
        WordShapeHtml::OpenFrame(html, {.WidthPt = bounds.WidthPt, .HeightPt = bounds.HeightPt}, false, std::nullopt);
        WordShapeHtml::AppendGeometry(html, shapes, bounds.WidthPt, bounds.HeightPt, false);
        result.Shapes += shapes.size();
        result.Bytes += html.size();
      }
  return result;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const fs::path dir = fs::temp_directory_path() / ("orv-odt-drawing-shapes-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "drawings.fodt";
  Write(path, 10000);
  std::printf("odt_drawing_shapes_bench: %s, %.1f MB\n", path.c_str(), static_cast<double>(fs::file_size(path)) / 1e6);

  double ours = -1;
  Result result;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    // Every round draws the same file, so the counts kept from the last round also hold for the
    // fastest one, whose time is reported.
    result = DrawFile(path);
    const double s = SecondsSince(start);
    if (ours < 0 || s < ours) ours = s;
  }
  std::printf("ours: %.3f s for %zu elements (%zu shapes drawn, %zu bytes of SVG): %.0f elements per second\n", ours,
              result.Elements, result.Shapes, result.Bytes, static_cast<double>(result.Elements) / ours);
  const fs::path small = dir / "warm-up.fodt";
  // Sixteen elements give each kind once and, with i % 10, use all ten styles.
  Write(small, 16);
  orv::bench::CompareWithOfficeSuite(dir, small, path, "pdf", ours, 10);
  // Both generated files lie in this folder, so it may go only after the comparison has run.
  fs::remove_all(dir);
  return 0;
}
