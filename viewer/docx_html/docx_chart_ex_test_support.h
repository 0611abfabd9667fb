/*
 * Builds chartex XML from nested string pieces, reads it through the same steps for each test, and
 * picks apart the SVG that comes out. Points go into levels, levels into the data that Part takes,
 * and series into a plot; Read then parses the finished text and hands a copy of the tree to
 * DocxChartEx. The builders insert text as given, so callers escape it themselves, and may write
 * contradictory counts and indexes. The theme and the fixture directory are created once, on first
 * use, and shared by the tests of a program.
 */
#pragma once
// Shared by the extended-chart tests: parts built from pieces, fixtures read from testdata/chartex, and the check
// that an SVG is well-formed XML.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer::chartex_test {

// The span only views the caller's text, so parsing has to finish before that text goes away. A
// failed parse is recorded with EXPECT and returns null, because ASSERT can be used only in
// functions returning void.
inline std::shared_ptr<const WordXmlDocument> Load(std::string_view xml) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
  auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
  EXPECT_TRUE(loaded.has_value()) << xml;
  if (!loaded) return nullptr;
  return std::make_shared<const WordXmlDocument>(DocxNamespaceFreeCopy::Of(*loaded->Root()));
}

// A chart space in the chartex namespace: chart children and the chart data's children.
inline std::string Part(std::string_view chart, std::string_view data) {
  // The data comes before the chart in the output, the reverse of the parameter order.
  return std::string(
             "<cx:chartSpace xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" "
             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><cx:chartData>") +
         std::string(data) + "</cx:chartData><cx:chart>" + std::string(chart) + "</cx:chart></cx:chartSpace>";
}

// A plot area holding the series, with the axes after the region.
inline std::string Plot(std::string_view series, std::string_view axes = "") {
  return "<cx:plotArea><cx:plotAreaRegion>" + std::string(series) + "</cx:plotAreaRegion>" + std::string(axes) +
         "</cx:plotArea>";
}

// The count is passed apart from the points so that a test can declare more, fewer or a negative
// number of them.
inline std::string Level(std::int32_t count, std::string_view points, std::string_view attributes = "") {
  return "<cx:lvl ptCount=\"" + std::to_string(count) + "\"" + (attributes.empty() ? "" : " ") +
         std::string(attributes) + ">" + std::string(points) + "</cx:lvl>";
}

inline std::string Pt(std::int32_t idx, std::string_view text) {
  return "<cx:pt idx=\"" + std::to_string(idx) + "\">" + std::string(text) + "</cx:pt>";
}

// Values as a number level, each at its own index.
inline std::string Numbers(const std::vector<double>& values, std::string_view attributes = "") {
  std::string points;
  std::int32_t i = 0;
  for (const double v : values) {
    std::ostringstream text;
    // A stream writes six significant digits by default, so 1234567 would arrive as 1.23457e+06.
    // Test values need to fit in that.
    text << v;
    points += Pt(i++, text.str());
  }
  // After the loop i equals the number of values, so the declared count matches the points
  // exactly.
  return Level(i, points, attributes);
}

inline std::string Strings(std::initializer_list<std::string_view> texts) {
  std::string points;
  std::int32_t i = 0;
  for (const std::string_view t : texts) points += Pt(i++, t);
  return Level(i, points);
}

inline std::optional<DocxChartEx> Read(const std::string& xml, const DocxTheme* theme = nullptr) {
  return DocxChartEx::Read(Load(xml), theme);
}

// Accents 4 to 6 are left out so that tests can reach the default colours.
inline const std::string kThemeXml =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
    "<a:clrScheme name=\"x\"><a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
    "<a:accent1><a:srgbClr val=\"102030\"/></a:accent1><a:accent2><a:srgbClr val=\"405060\"/></a:accent2>"
    "<a:accent3><a:srgbClr val=\"708090\"/></a:accent3></a:clrScheme></a:themeElements></a:theme>";

// accent1..3 only, and black text.
inline const DocxTheme& TestTheme() {
  // The tree is allocated once and never freed, so the nodes the theme is built on stay valid
  // until the program ends.
  static const auto* tree = [] {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kThemeXml.data()),
                                              kThemeXml.size());
    WordXmlReader reader = WordDocumentXml::CreateReader(bytes, true, true);
    return new WordXmlDocument(std::move(*WordDocumentXml::LoadUntilFirstError(reader)));
  }();
  static const DocxTheme theme(tree->Root(), nullptr);
  return theme;
}

inline const std::filesystem::path& FixtureDirectory() {
  static const std::filesystem::path directory =
      std::filesystem::path(ORV_SOURCE_DIR) / "viewer/docx_html/testdata/chartex";
  return directory;
}

// Binary mode keeps line endings as stored. A missing file is recorded as a failure and reads as
// an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool SvgParses(const std::string& svg) {
  xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = doc != nullptr;
  // xmlFreeDoc accepts null, so a failed parse needs no branch of its own.
  xmlFreeDoc(doc);
  return ok;
}

// Every occurrence of one element's start tag, for checks of the elements an edge case is about.
inline std::vector<std::string> Elements(const std::string& svg, std::string_view name) {
  std::vector<std::string> out;
  // The space after the name keeps a search for "rect" from matching longer element names; it also
  // means a tag without attributes is not found.
  const std::string open = "<" + std::string(name) + " ";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    std::size_t end = svg.find('>', at);
    // For text the piece runs to the end of the closing tag, so that checks see the content too:
    // "</text>" has seven characters, and 6 past its start is the final bracket.
    if (name == "text") end = svg.find("</text>", at) + 6;
    out.push_back(svg.substr(at, end + 1 - at));
  }
  return out;
}

}  // namespace orv::viewer::chartex_test
