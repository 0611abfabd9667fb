#include "viewer/docx_html/docx_namespace_free_copy.h"

#include <utility>
#include <vector>

#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {

WordXmlDocument DocxNamespaceFreeCopy::Of(const WordXmlElement& element) {
  WordXmlDocument copy;
  std::vector<std::pair<const WordXmlElement*, WordXmlElement*>> pending;
  pending.emplace_back(&element, &copy.SetRoot({}, element.LocalName(), {}));
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    for (const WordXmlAttribute& attribute : source->Attributes()) {
      const bool declaration = attribute.namespaceUri == WordXmlReader::kXmlnsNamespace ||
                               (attribute.namespaceUri.empty() && attribute.prefix.empty() &&
                                attribute.localName == "xmlns");
      if (!declaration) copy.AddAttribute(*target, {}, attribute.localName, {}, attribute.value);
    }
    if (source->FirstElement() == nullptr) {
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
  return copy;
}

const WordXmlElement* DocxNamespaceFreeCopy::Child(const WordXmlElement* element, std::string_view local_name) {
  return element == nullptr ? nullptr : element->FirstElement({}, local_name);
}

std::optional<std::string_view> DocxNamespaceFreeCopy::Attribute(const WordXmlElement* element,
                                                                 std::string_view local_name) {
  if (element == nullptr) return std::nullopt;
  return element->AttributeValue({}, local_name);
}

}  // namespace orv::viewer
