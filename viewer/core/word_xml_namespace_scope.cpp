/*
 * Maps namespace prefixes to the classifier's one-byte codes in two lists: the root's bindings,
 * filled by the constructors, and a stack of those declared deeper. ReadDeclarations scans a start
 * tag's attribute bytes and pushes each prefix with the tag's depth, Resolve looks from the newest
 * entry back to the root, and Pop drops entries by depth. A scanner therefore reads a tag's
 * declarations before it resolves that tag's own prefixes, and pops with the same depth once the
 * element closes.
 */
#include "viewer/core/word_xml_namespace_scope.h"

#include <utility>
#include <vector>

#include "viewer/core/word_xml_attribute_bound.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/core/word_xml_start_tag.h"

namespace orv::viewer {

WordXmlNamespaceScope::WordXmlNamespaceScope(Classifier classifier) : classifier_(std::move(classifier)) {
  if (!classifier_) return;
  // A code of 0 is not stored, since Resolve answers 0 for a prefix it does not find.
  if (const std::uint8_t code = classifier_(WordXmlReader::kXmlNamespace); code != 0) root_.push_back({"xml", 0, code});
}

WordXmlNamespaceScope::WordXmlNamespaceScope(Classifier classifier, std::string_view root_start_tag)
    : WordXmlNamespaceScope(std::move(classifier), WordXmlStartTag(root_start_tag)) {}

WordXmlNamespaceScope::WordXmlNamespaceScope(Classifier classifier, const WordXmlStartTag& root_start_tag,
                                             std::span<const Binding> unbound)
    : WordXmlNamespaceScope(std::move(classifier)) {
  for (const WordXmlStartTag::Declaration& d : root_start_tag.Declarations()) {
    if (const std::uint8_t code = classifier_(d.Uri); code != 0) root_.push_back({d.Prefix, 0, code});
  }
  for (const auto& [prefix, uri] : unbound) {
    // A prefix the root declares keeps the root's meaning, even where its code was 0 and it is
    // therefore absent from root_.
    if (root_start_tag.NamespaceOf(prefix)) continue;
    if (const std::uint8_t code = classifier_(uri); code != 0) root_.push_back({std::string(prefix), 0, code});
  }
}

bool WordXmlNamespaceScope::ReadDeclarations(std::span<const std::uint8_t> bytes, int depth) {
  std::size_t i = 0;
  std::size_t declarations = 0, kept = 0;
  const std::size_t n = bytes.size();
  for (;;) {
    while (i < n && (WordXmlBytes::IsSpace(bytes[i]) || bytes[i] == '/')) ++i;
    // Running out of bytes between attributes is the normal end, so a tag without attributes
    // succeeds too.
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
    // Deferred, so that only a declaration about to be pushed pays for decoding and classifying
    // its value.
    const auto code = [&]() -> std::uint8_t {
      return classifier_ ? classifier_(WordXmlBytes::DecodeAttribute(value)) : 0;
    };
    const bool declaration = WordXmlBytes::AsText(name).starts_with("xmlns");
    const std::optional<std::string_view> prefix = WordXmlAttributeBound::DeclaredPrefix(WordXmlBytes::AsText(name));
    // Those the parser does not see past its bound (WordXmlAttributeBound) are not read here either; and the prefix
    // of one of them binds to no namespace of interest, as the parser's bound has it, not to the one outside.
    if (declaration && !WordXmlAttributeBound::KeepsDeclaration(++declarations, kept, WordXmlBytes::AsText(value))) {
      // An entry of code 0 is needed only where the prefix now resolves to something else; it then
      // hides the outer binding.
      if (prefix && Resolve(WordXmlBytes::AsBytes(*prefix)) != 0) {
        stack_.push_back({std::string(*prefix), depth, 0});
        ++kept;
      }
      i = close + 1;
      continue;
    }
    if (declaration) ++kept;
    if (prefix) stack_.push_back({std::string(*prefix), depth, code()});
    i = close + 1;
  }
}

std::uint8_t WordXmlNamespaceScope::Resolve(std::span<const std::uint8_t> prefix) const {
  const std::string_view text = WordXmlBytes::AsText(prefix);
  // Newest first, so an inner declaration shadows an outer one; a match with code 0 also ends the
  // search.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->prefix == text) return it->code;
  }
  for (const auto& binding : root_) {
    if (binding.prefix == text) return binding.code;
  }
  return 0;
}

void WordXmlNamespaceScope::Pop(int depth) {
  std::erase_if(stack_, [depth](const Declared& b) { return b.depth >= depth; });
}

}  // namespace orv::viewer
