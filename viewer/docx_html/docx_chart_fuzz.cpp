// Arbitrary bytes as a chart part: the first byte chooses the kind (even: a classic chart part through
// DocxChart::Read, Svg and Texts; odd: an extended chart part through DocxChartEx::Read, CanDraw, Svg and Texts),
// the rest is the part. No crash, bounded time and memory, and a drawing that is not empty is well-formed XML.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_theme.h"

namespace {

using namespace orv::viewer;

void Require(bool ok) {
  if (!ok) std::abort();
}

std::optional<WordXmlDocument> Parse(std::span<const std::uint8_t> bytes) {
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  try {
    return WordDocumentXml::LoadUntilFirstError(reader);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A theme with the scheme colours, so the automatic colours and scheme fills resolve as in a real document.
const DocxTheme& Theme() {
  static const auto* theme = [] {
    static const std::string xml =
        "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
        "<a:clrScheme name=\"t\"><a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
        "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
        "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
        "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
        "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>"
        "</a:clrScheme></a:themeElements></a:theme>";
    static const auto doc = Parse({reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()});
    return new DocxTheme(doc->Root(), nullptr);
  }();
  return *theme;
}

void RequireWellFormed(const std::string& svg) {
  if (svg.empty()) return;
  Require(svg.starts_with("<svg class=\"word-chart\"") && svg.ends_with("</svg>"));
  xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  Require(doc != nullptr);
  xmlFreeDoc(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool extended = (data[0] & 1) != 0;
  const auto loaded = Parse({data + 1, size - 1});
  if (!loaded || loaded->Root() == nullptr) return 0;
  auto copy = std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*loaded->Root()));
  if (!extended) {
    const auto chart = DocxChart::Read(std::move(copy), &Theme());
    if (!chart) return 0;
    RequireWellFormed(chart->Svg(400, 300));
    RequireWellFormed(chart->Svg(0, 0));
    for (const std::string& text : chart->Texts()) Require(text.size() <= size * 64 + 64);
  } else {
    const auto chart = DocxChartEx::Read(std::move(copy), &Theme());
    if (!chart) return 0;
    if (chart->CanDraw()) RequireWellFormed(chart->Svg(400, 300));
    chart->Texts();
  }
  return 0;
}
