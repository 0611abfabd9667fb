#pragma once
// A start tag read at byte level, without the XML parser: its qualified name, its namespace declarations and its
// other attributes, in the order written. Made for a part's root start tag, which wraps every block that is read
// alone: its declarations are resolved once per document, and the copy that wraps the blocks keeps only those of
// the namespaces a reader names, so that thousands of declarations no reader uses cost nothing per block. A value
// type.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::viewer {

class WordXmlStartTag {
 public:
  struct Declaration {
    std::string Prefix;   // empty: the default namespace
    std::string Uri;      // entities resolved
    std::string Written;  // the value with its quotes, as written
  };
  struct Attribute {
    std::string Name;     // qualified, as written
    std::string Written;  // the value with its quotes, as written
  };
  // Tells whether a declaration matters to the readers of a part (they name its namespace, or its prefix).
  using NamespaceFilter = std::function<bool(std::string_view prefix, std::string_view namespace_uri)>;

  // A reduced copy keeps a tag's first kKeptDeclarations declarations whatever their namespace (the roots real
  // documents have hold some forty), and after them at most kMaxPrefixesPerNamespace prefixes of a namespace a
  // reader names (parts bind a namespace to one prefix, a few to two).
  static constexpr std::size_t kKeptDeclarations = 64;
  static constexpr std::size_t kMaxPrefixesPerNamespace = 8;

  WordXmlStartTag() = default;
  // Reads "<name attributes>" or "<name attributes/>"; white space, the XML declaration, comments, processing
  // instructions and a document type declaration before it are skipped, and an empty text is a tag without name
  // or attributes. Malformed attribute syntax, an attribute written twice or a value the XML parser
  // refuses is an XmlError.
  explicit WordXmlStartTag(std::string_view tag);
  // The same, keeping what was read before a fault (a scanner that reads on through malformed XML).
  static WordXmlStartTag Tolerant(std::string_view tag);

  const std::string& Name() const { return name_; }
  const std::vector<Declaration>& Declarations() const { return declarations_; }
  const std::vector<Attribute>& Attributes() const { return attributes_; }
  // The namespace the tag binds the prefix to (the empty prefix: the default namespace; "xml" is predefined).
  std::optional<std::string_view> NamespaceOf(std::string_view prefix) const;
  // The value of the attribute of that namespace and local name, its prefix resolved by the tag's own
  // declarations and its entities resolved; an attribute without prefix is in no namespace.
  std::optional<std::string> AttributeValue(std::string_view namespace_uri, std::string_view local_name) const;

  // A start tag of the same name to wrap blocks in: the first kKeptDeclarations declarations, after them those
  // `read` keeps (the first kMaxPrefixesPerNamespace of each namespace), that of the prefix of the name itself, and
  // the attributes of the xml namespace (xml:space counts for the blocks); no other attribute.
  std::string Reduced(const NamespaceFilter& read) const;
  // `tag` (this tag's text) with the declarations of `inner` added before its end: those `read` keeps that bind a
  // prefix this tag leaves unbound. Empty when there are none.
  std::string WithDeclarationsOf(std::string_view tag, const WordXmlStartTag& inner, const NamespaceFilter& read) const;

 private:
  void Read(std::string_view tag);

  std::string name_;
  std::vector<Declaration> declarations_;
  std::vector<Attribute> attributes_;
};

}  // namespace orv::viewer
