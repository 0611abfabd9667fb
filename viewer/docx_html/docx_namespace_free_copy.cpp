/*
 * Copies an element tree into names without prefix or namespace and offers lookups that match such
 * names. Both ways of copying create the top element first and let one loop with its own stack
 * fill it.
 */
#include "viewer/docx_html/docx_namespace_free_copy.h"

#include <utility>
#include <vector>

#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {

namespace {

// Fills top, the new element standing for element, with the copies of element's attributes and content.
void CopyInto(WordXmlDocument& copy, const WordXmlElement& element, WordXmlElement& top) {
  // Pairs of a source element and its still empty copy. Copies are appended when a pair is pushed,
  // so the children keep their order although the last pair is filled first. The pointers must
  // stay valid while further elements are appended.
  std::vector<std::pair<const WordXmlElement*, WordXmlElement*>> pending;
  pending.emplace_back(&element, &top);
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    for (const WordXmlAttribute& attribute : source->Attributes()) {
      // Matches a declaration by its namespace, or by the bare name xmlns if it carries no
      // namespace.
      const bool declaration = attribute.namespaceUri == WordXmlReader::kXmlnsNamespace ||
                               (attribute.namespaceUri.empty() && attribute.prefix.empty() &&
                                attribute.localName == "xmlns");
      if (!declaration) copy.AddAttribute(*target, {}, attribute.localName, {}, attribute.value);
    }
    if (source->FirstElement() == nullptr) {
      // The text nodes of a leaf are joined into one.
      std::string text;
      for (const WordXmlNode& node : source->Nodes()) {
        if (node.IsText()) text += node.Text();
      }
      if (!text.empty()) copy.AppendText(*target, WordXmlNodeKind::Text, text);
      continue;
    }
    for (const WordXmlElement& child : source->Elements()) {
      pending.emplace_back(&child, &copy.AppendElement(*target, {}, child.LocalName(), {}));
    }
  }
}

}  // namespace

WordXmlDocument DocxNamespaceFreeCopy::Of(const WordXmlElement& element) {
  WordXmlDocument copy;
  CopyInto(copy, element, copy.SetRoot({}, element.LocalName(), {}));
  return copy;
}

WordXmlElement& DocxNamespaceFreeCopy::AppendCopy(WordXmlDocument& document, WordXmlElement& parent,
                                                  const WordXmlElement& element) {
  WordXmlElement& top = document.AppendElement(parent, {}, element.LocalName(), {});
  CopyInto(document, element, top);
  return top;
}

// Null is passed through, so lookups can be chained without a test at each step.
const WordXmlElement* DocxNamespaceFreeCopy::Child(const WordXmlElement* element, std::string_view local_name) {
  return element == nullptr ? nullptr : element->FirstElement({}, local_name);
}

std::optional<std::string_view> DocxNamespaceFreeCopy::Attribute(const WordXmlElement* element,
                                                                 std::string_view local_name) {
  if (element == nullptr) return std::nullopt;
  return element->AttributeValue({}, local_name);
}

}  // namespace orv::viewer
