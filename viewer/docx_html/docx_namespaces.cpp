#include "viewer/docx_html/docx_namespaces.h"

#include "base/errors.h"
#include "viewer/core/word_xml_start_tag.h"

namespace orv::viewer {
namespace {

// Every namespace a DOCX reader names, in both forms where Strict has one: one a reader starts naming must be
// added here, or blocks lose its declarations. Drawing readers that work on namespace-free copies need no
// declaration at all: an undeclared prefix still parses with its local name.
constexpr std::string_view kRead[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://purl.oclc.org/ooxml/drawingml/main",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://purl.oclc.org/ooxml/drawingml/picture",
    "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "http://purl.oclc.org/ooxml/drawingml/chart",
    "http://schemas.openxmlformats.org/drawingml/2006/diagram",
    "http://purl.oclc.org/ooxml/drawingml/diagram",
    "http://schemas.openxmlformats.org/markup-compatibility/2006",
    "http://schemas.openxmlformats.org/officeDocument/2006/math",
    "http://purl.oclc.org/ooxml/officeDocument/math",
    "http://schemas.openxmlformats.org/package/2006/relationships",
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
    "http://purl.oclc.org/ooxml/officeDocument/extendedProperties",
    "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties",
    "http://purl.oclc.org/ooxml/officeDocument/customProperties",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/drawing/2014/chartex",
    "urn:schemas-microsoft-com:vml",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
    "http://purl.org/dc/elements/1.1/",
    "http://purl.org/dc/terms/",
};

// The prefixes the byte-level readers know names by (DocxNamespacePrefixes): what one of them stands for decides
// whether a part's names are renamed, so its declaration stays whatever it binds.
constexpr std::string_view kConventionalPrefixes[] = {"w",   "r",   "wp",  "a",  "pic", "c", "dgm", "mc",
                                                      "wps", "wpg", "wpc", "cx", "v",   "o", "w10"};

}  // namespace

bool DocxNamespaces::KeepsDeclaration(std::string_view prefix, std::string_view namespace_uri) {
  for (const std::string_view p : kConventionalPrefixes) {
    if (p == prefix) return true;
  }
  return IsRead(namespace_uri);
}

bool DocxNamespaces::IsRead(std::string_view namespace_uri) {
  for (const std::string_view uri : kRead) {
    if (uri == namespace_uri) return true;
  }
  return false;
}

std::string DocxNamespaces::BlockRootTag(std::string_view root_open_tag) {
  try {
    return WordXmlStartTag(root_open_tag).Reduced(&KeepsDeclaration);
  } catch (const base::XmlError&) {
    return std::string(root_open_tag);
  }
}

}  // namespace orv::viewer
