#pragma once
// The OOXML namespaces the DOCX reader matches names in (Transitional; the XML reader gives Strict names in their
// Transitional twins), and the root start tag that a part's blocks are read in.
#include <string>
#include <string_view>

namespace orv::viewer {

struct DocxNamespaces {
  static constexpr std::string_view kWordprocessingMl = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  static constexpr std::string_view kDrawingMl = "http://schemas.openxmlformats.org/drawingml/2006/main";

  // A namespace some reader of the DOCX parts names elements or attributes in (Transitional or Strict).
  static bool IsRead(std::string_view namespace_uri);
  // A declaration a block's readers need: of a namespace they name, or of a prefix the byte-level readers know
  // names by (what "w" stands for decides whether names are renamed).
  static bool KeepsDeclaration(std::string_view prefix, std::string_view namespace_uri);
  // The root start tag to wrap a part's blocks or notes in: the root's name with the declarations of the
  // namespaces the readers name (WordXmlStartTag::Reduced), so that declarations no reader uses cost nothing per
  // block; a root start tag that does not read comes back as it is, to fail where the blocks are parsed.
  static std::string BlockRootTag(std::string_view root_open_tag);
};

}  // namespace orv::viewer
