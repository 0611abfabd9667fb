#pragma once
// Test helpers of the converter: WordprocessingML snippets parsed into trees, and packages built with the zip
// writer around a body.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/zip_writer.h"
#include "viewer/core/word_document_xml.h"

namespace orv::word::ooxml::testing {

inline constexpr std::string_view kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// `xml` is an element written with the w, r, a, wp and v prefixes unbound; it is wrapped so that they bind.
inline viewer::WordXmlDocument ParseW(std::string_view xml) {
  std::string text = "<wrap " + std::string(kNs) + ">" + std::string(xml) + "</wrap>";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  viewer::WordXmlReader reader = viewer::WordDocumentXml::CreateReader(bytes, false, true);
  while (reader.Read()) {
    if (reader.NodeType() == viewer::WordXmlNodeType::Element && reader.Depth() == 1)
      return viewer::WordDocumentXml::LoadElement(reader);
  }
  return viewer::WordXmlDocument::WithRoot("none");
}

// A package of the given entries, deflated, in name order.
inline std::vector<std::uint8_t> Package(std::map<std::string, std::string> parts) {
  orv::testing::ZipWriter zip;
  for (const auto& [name, data] : parts) zip.Add({.Name = name}, data);
  zip.Finish();
  return zip.TakeBytes();
}

inline std::string Document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document " + std::string(kNs) +
         "><w:body>" + std::string(body) + "</w:body></w:document>";
}

inline std::string Part(std::string_view root, std::string_view content) {
  return "<w:" + std::string(root) + " " + std::string(kNs) + ">" + std::string(content) + "</w:" +
         std::string(root) + ">";
}

}  // namespace orv::word::ooxml::testing
