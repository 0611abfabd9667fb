#pragma once
// The namespace declarations in scope for a byte-level scanner: prefixes mapped to one-byte codes that the scanner's
// classifier gives each namespace URI once, so that hot loops compare codes, not URIs. Belongs to one scanner.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::viewer {

class WordXmlNamespaceScope {
 public:
  // By the callers' convention 0 stands for a namespace of no interest.
  using Classifier = std::function<std::uint8_t(std::string_view namespace_uri)>;

  // Reads the declarations of the part's root start tag (completed with its end tag and parsed); a malformed
  // tag is an XmlError.
  WordXmlNamespaceScope(Classifier classifier, std::string_view root_start_tag);

  // Pushes the declarations among the attribute bytes of a start tag at depth. False on malformed attribute
  // syntax; declarations read before the fault stay pushed. A declared URI the XML parser refuses is an XmlError.
  bool ReadDeclarations(std::span<const std::uint8_t> attribute_bytes, int depth);
  // The code of the innermost declaration of the prefix (empty: the default namespace), else the root's, else 0.
  std::uint8_t Resolve(std::span<const std::uint8_t> prefix) const;
  // Drops the declarations made at depth or deeper (the element at depth has closed).
  void Pop(int depth);
  // Drops every declaration but the root's, for a scanner that starts again.
  void ResetStack() { stack_.clear(); }

 private:
  struct Binding {
    std::string prefix;
    int depth;
    std::uint8_t code;
  };
  Classifier classifier_;
  std::vector<Binding> root_;
  std::vector<Binding> stack_;
};

}  // namespace orv::viewer
