#pragma once
// Chart parts for the chart tests: XML loaded into the namespace-free copy the reader takes (so inline parts may
// leave out the chart namespaces), small builders for series and caches, a theme with the six accents, and the
// libxml2 check every drawn SVG must pass.
#include <libxml/parser.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer::chart_test {

// The XML as stored, namespaces kept.
inline std::shared_ptr<const WordXmlDocument> LoadStored(std::string_view xml) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
  if (!loaded || loaded->Root() == nullptr) return nullptr;
  return std::make_shared<const WordXmlDocument>(std::move(*loaded));
}

// The namespace-free copy the chart reader takes.
inline std::shared_ptr<const WordXmlDocument> Load(std::string_view xml) {
  const auto stored = LoadStored(xml);
  if (stored == nullptr) return nullptr;
  return std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*stored->Root()));
}

// A chart space around the content of its "chart"; `space` goes before the chart (style, spPr, …).
inline std::string Space(const std::string& chart, const std::string& space = "") {
  return "<chartSpace>" + space + "<chart>" + chart + "</chart></chartSpace>";
}

inline std::string PlotArea(const std::string& inner) { return "<plotArea>" + inner + "</plotArea>"; }

inline std::optional<DocxChart> Read(const std::string& xml, const DocxTheme* theme = nullptr) {
  return DocxChart::Read(Load(xml), theme);
}

// A literal cache of numbers: every entry of `values` that is not "-" becomes a point at its index.
inline std::string NumLit(const std::vector<std::string>& values, const std::string& format_code = "") {
  std::string xml = "<numLit>";
  if (!format_code.empty()) xml += "<formatCode>" + format_code + "</formatCode>";
  xml += "<ptCount val=\"" + std::to_string(values.size()) + "\"/>";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] != "-") xml += "<pt idx=\"" + std::to_string(i) + "\"><v>" + values[i] + "</v></pt>";
  }
  return xml + "</numLit>";
}

inline std::string StrLit(const std::vector<std::string>& texts) {
  std::string xml = "<strLit><ptCount val=\"" + std::to_string(texts.size()) + "\"/>";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    xml += "<pt idx=\"" + std::to_string(i) + "\"><v>" + texts[i] + "</v></pt>";
  }
  return xml + "</strLit>";
}

// One "ser": its index and order, a literal name when given, categories and values, and more inside it.
inline std::string Ser(int idx, const std::string& name, const std::vector<std::string>& categories,
                       const std::vector<std::string>& values, const std::string& more = "") {
  std::string xml = "<ser><idx val=\"" + std::to_string(idx) + "\"/><order val=\"" + std::to_string(idx) + "\"/>";
  if (!name.empty()) xml += "<tx><v>" + name + "</v></tx>";
  xml += more;
  if (!categories.empty()) xml += "<cat>" + StrLit(categories) + "</cat>";
  xml += "<val>" + NumLit(values) + "</val>";
  return xml + "</ser>";
}

inline std::string SolidFill(const std::string& hex) {
  return "<solidFill><srgbClr val=\"" + hex + "\"/></solidFill>";
}

inline const DocxTheme& OfficeTheme() {
  static const auto* theme = [] {
    static const auto doc = LoadStored(
        "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
        "<a:clrScheme name=\"Office\">"
        "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
        "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
        "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
        "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
        "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>"
        "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink>"
        "</a:clrScheme></a:themeElements></a:theme>");
    return new DocxTheme(doc->Root(), nullptr);
  }();
  return *theme;
}

// Well-formed XML; charts of tens of thousands of points are larger than libxml2's default input limit, hence
// XML_PARSE_HUGE.
inline bool ParsesAsXml(const std::string& svg) {
  xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  const bool ok = doc != nullptr;
  xmlFreeDoc(doc);
  return ok;
}

// Every element of the SVG that starts with `open` (as "<rect", "<text x=\"150\""), in order.
inline std::vector<std::string> Elements(const std::string& svg, const std::string& open) {
  std::vector<std::string> found;
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    const std::size_t end = svg.find('>', at);
    std::size_t stop = end + 1;
    if (svg[end - 1] != '/') {
      const std::size_t space = open.find(' ');
      const std::string close = "</" + open.substr(1, space == std::string::npos ? std::string::npos : space - 1) + ">";
      const std::size_t closing = svg.find(close, end);
      if (closing != std::string::npos) stop = closing + close.size();
    }
    found.push_back(svg.substr(at, stop - at));
  }
  return found;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace orv::viewer::chart_test
