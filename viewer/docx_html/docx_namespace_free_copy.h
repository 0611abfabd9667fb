#pragma once
// The namespace-free copy the DrawingML readers work on: element and attribute names reduced to their local
// names, namespace declarations dropped, child elements in order, a leaf's text kept and text between child
// elements dropped. Built without recursion, so no depth of the source can exhaust the stack.
#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxNamespaceFreeCopy {
 public:
  static WordXmlDocument Of(const WordXmlElement& element);
  // The copy of element appended as the last child of parent, an element of document.
  static WordXmlElement& AppendCopy(WordXmlDocument& document, WordXmlElement& parent, const WordXmlElement& element);
  // The first child element with that local name (the copy's names carry none), or null.
  static const WordXmlElement* Child(const WordXmlElement* element, std::string_view local_name);
  // The attribute of that local name without namespace, or none.
  static std::optional<std::string_view> Attribute(const WordXmlElement* element, std::string_view local_name);
};

}  // namespace orv::viewer
