#include "viewer/odt/odt_namespaces.h"

#include "base/errors.h"
#include "viewer/core/word_xml_start_tag.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"

namespace orv::viewer::odt_ns {

bool IsRead(std::string_view namespace_uri) {
  // Every namespace an ODT reader names: one a reader starts naming must be added here, or blocks lose its
  // declarations.
  static constexpr std::string_view kRead[] = {
      kOffice, kStyle, kText,  kMeta,  kManifest,           kFo,
      kTable,  kDraw,  kSvg,   kXlink, kLoext,              odt_shape_ns::kDr3d,
      odt_shape_ns::kDrawOoo, "http://purl.org/dc/elements/1.1/"};
  for (const std::string_view uri : kRead) {
    if (uri == namespace_uri) return true;
  }
  return false;
}

bool KeepsDeclaration(std::string_view prefix, std::string_view namespace_uri) {
  return prefix == "office" || prefix == "text" || prefix == "table" || prefix == "draw" || IsRead(namespace_uri);
}

std::string BlockRootTag(std::string_view root_open_tag) {
  try {
    return WordXmlStartTag(root_open_tag).Reduced(&KeepsDeclaration);
  } catch (const base::XmlError&) {
    return std::string(root_open_tag);
  }
}

}  // namespace orv::viewer::odt_ns
