#include "viewer/core/word_xml_namespace_scope.h"

#include <utility>
#include <vector>

#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {

WordXmlNamespaceScope::WordXmlNamespaceScope(Classifier classifier, std::string_view root_start_tag)
    : classifier_(std::move(classifier)) {
  const std::string end_tag = "</" + std::string(WordXmlBytes::RootElementName(root_start_tag)) + ">";
  WordXmlReaderSettings settings;
  settings.tolerant = true;  // a root prefix nobody declares only means one declaration fewer
  WordXmlReader reader({WordXmlBytes::AsBytes(root_start_tag), WordXmlBytes::AsBytes(end_tag)}, settings);
  while (reader.Read()) {
    if (reader.NodeType() != WordXmlNodeType::Element) continue;
    for (const auto& a : reader.Attributes()) {
      if (a.namespaceUri.empty() && a.localName == "xmlns") {
        root_.push_back({std::string(), 0, classifier_(a.value)});
      } else if (a.namespaceUri == WordXmlReader::kXmlnsNamespace) {
        root_.push_back({std::string(a.localName), 0, classifier_(a.value)});
      }
    }
    break;
  }
}

bool WordXmlNamespaceScope::ReadDeclarations(std::span<const std::uint8_t> bytes, int depth) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (;;) {
    while (i < n && (WordXmlBytes::IsSpace(bytes[i]) || bytes[i] == '/')) ++i;
    if (i >= n) return true;
    std::size_t eq = i;
    while (eq < n && bytes[eq] != '=') ++eq;
    if (eq >= n) return false;
    std::size_t name_end = eq;
    while (name_end > i && WordXmlBytes::IsSpace(bytes[name_end - 1])) --name_end;
    const auto name = bytes.subspan(i, name_end - i);
    std::size_t v = eq + 1;
    while (v < n && WordXmlBytes::IsSpace(bytes[v])) ++v;
    if (v >= n) return false;
    const std::uint8_t quote = bytes[v];
    if (quote != '"' && quote != '\'') return false;
    std::size_t close = v + 1;
    while (close < n && bytes[close] != quote) ++close;
    if (close >= n) return false;
    const auto value = bytes.subspan(v + 1, close - v - 1);
    constexpr std::string_view kPrefixed = "xmlns:";
    if (WordXmlBytes::Is(name, "xmlns")) {
      stack_.push_back({std::string(), depth, classifier_(WordXmlBytes::DecodeAttribute(value))});
    } else if (name.size() > kPrefixed.size() && WordXmlBytes::Is(name.first(kPrefixed.size()), kPrefixed)) {
      const std::string prefix(WordXmlBytes::AsText(name.subspan(kPrefixed.size())));
      stack_.push_back({prefix, depth, classifier_(WordXmlBytes::DecodeAttribute(value))});
    }
    i = close + 1;
  }
}

std::uint8_t WordXmlNamespaceScope::Resolve(std::span<const std::uint8_t> prefix) const {
  const std::string_view text = WordXmlBytes::AsText(prefix);
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->prefix == text) return it->code;
  }
  for (const auto& binding : root_) {
    if (binding.prefix == text) return binding.code;
  }
  return 0;
}

void WordXmlNamespaceScope::Pop(int depth) {
  std::erase_if(stack_, [depth](const Binding& b) { return b.depth >= depth; });
}

}  // namespace orv::viewer
