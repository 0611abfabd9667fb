#pragma once
// The namespace declarations in scope for a byte-level scanner: prefixes mapped to one-byte codes that the scanner's
// classifier gives each namespace URI once, so that hot loops compare codes, not URIs. Belongs to one scanner.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::viewer {

class WordXmlStartTag;

class WordXmlNamespaceScope {
 public:
  // By the callers' convention 0 stands for a namespace of no interest.
  using Classifier = std::function<std::uint8_t(std::string_view namespace_uri)>;

  // Reads the declarations of the part's root start tag; a malformed tag is an XmlError. The root's prefixes of
  // namespaces of no interest are not kept (nothing can shadow them), so a root that declares thousands of them
  // costs its scanner nothing per tag. The prefix "xml" is bound to the XML namespace.
  WordXmlNamespaceScope(Classifier classifier, std::string_view root_start_tag);
  // The same; a prefix of `unbound` that the root does not declare reads as declared there for its namespace,
  // as a scanner reads the conventional prefixes of a part that declares none.
  using Binding = std::pair<std::string_view, std::string_view>;  // (prefix, namespace URI)
  WordXmlNamespaceScope(Classifier classifier, const WordXmlStartTag& root_start_tag,
                        std::span<const Binding> unbound = {});
  // No root declarations but the prefix "xml".
  explicit WordXmlNamespaceScope(Classifier classifier);

  // Pushes the declarations among the attribute bytes of a start tag at depth, those the XML parser's bound keeps
  // (WordXmlAttributeBound::KeepsDeclaration). False on malformed attribute syntax; declarations read before the
  // fault stay pushed. A declared URI the XML parser refuses is an XmlError.
  bool ReadDeclarations(std::span<const std::uint8_t> attribute_bytes, int depth);
  // The code of the innermost declaration of the prefix (empty: the default namespace), else the root's, else 0.
  std::uint8_t Resolve(std::span<const std::uint8_t> prefix) const;
  // Drops the declarations made at depth or deeper (the element at depth has closed).
  void Pop(int depth);
  // Drops every declaration but the root's, for a scanner that starts again.
  void ResetStack() { stack_.clear(); }
  // Whether declarations below the root are in scope.
  bool HasInnerDeclarations() const { return !stack_.empty(); }

 private:
  struct Declared {
    std::string prefix;
    int depth;
    std::uint8_t code;
  };
  Classifier classifier_;
  std::vector<Declared> root_;
  std::vector<Declared> stack_;
};

}  // namespace orv::viewer
