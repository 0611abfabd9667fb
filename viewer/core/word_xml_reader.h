#pragma once
// The one streaming XML reader of the viewer: libxml2's parser, hardened, behind a pull interface. Names come
// expanded (namespace URI, local name, prefix as written); a name in a Strict Open XML namespace comes in its
// Transitional twin's, so that every OOXML reader names one vocabulary once. No document type definition is
// processed: an entity other than the five predefined ones is undefined, and nothing outside the input is ever read.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

enum class WordXmlNodeType : std::uint8_t {
  None,
  Element,
  EndElement,  // not given for an element written empty ("<a/>")
  Text,
  CData,
  Whitespace,             // white space only, not under xml:space="preserve"
  SignificantWhitespace,  // white space only, under xml:space="preserve"
  Comment,
  ProcessingInstruction,
};

struct WordXmlReaderSettings {
  // Whitespace nodes are skipped (significant white space is kept).
  bool ignoreWhitespace = false;
  // A prefix no declaration binds puts its name in the namespace WordXmlReader::kUndeclaredPrefixNamespace +
  // prefix instead of failing the read.
  bool tolerant = false;
  // Off: characters XML forbids (raw or as references) are dropped instead of failing the read.
  bool checkCharacters = true;
  bool ignoreComments = false;
  bool ignoreProcessingInstructions = false;
  // The input is a fragment wrapped in one root element: the wrapper's start and end are not given and depths
  // count from the wrapped content.
  bool fragment = false;
};

// An attribute of the current element; the views live until the next Read. Namespace declarations come first,
// as attributes in kXmlnsNamespace named by their prefix, or as the unqualified attribute "xmlns".
struct WordXmlReaderAttribute {
  std::string_view namespaceUri;
  std::string_view localName;
  std::string_view prefix;
  std::string_view value;
};

class WordXmlReader {
 public:
  static constexpr std::string_view kUndeclaredPrefixNamespace = "urn:wordDocumentRandomAccess:undeclared-prefix:";
  static constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
  static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
  // Deepest element nesting and longest text node a reader accepts; beyond them the input is malformed.
  static constexpr int kMaxDepth = 256;
  static constexpr std::size_t kMaxTextBytes = 10'000'000;

  // Reads the pieces one after the other as one input (a fragment and its wrapper need no joining copy). The
  // bytes are not copied and must outlive the reader.
  WordXmlReader(std::vector<std::span<const std::uint8_t>> pieces, const WordXmlReaderSettings& settings);
  WordXmlReader(std::span<const std::uint8_t> bytes, const WordXmlReaderSettings& settings);
  // Reads the stream from its position; the stream is not owned and must outlive the reader.
  WordXmlReader(ISeekableReadStream& stream, const WordXmlReaderSettings& settings);
  WordXmlReader(WordXmlReader&&) noexcept;
  WordXmlReader& operator=(WordXmlReader&&) noexcept;
  ~WordXmlReader();

  // Moves to the next node: false at the end of the input. Malformed input is a base::XmlError at the node where
  // the parser found the fault (every node before it has been given); the reader stays failed. Errors of the
  // stream pass through.
  bool Read();
  // Reads on to the end tag of the current element, so that the next Read gives the node after it. Nothing
  // happens on an element written empty or on a node that is not an element.
  void SkipSubtree();

  const WordXmlReaderSettings& Settings() const;
  WordXmlNodeType NodeType() const;
  // 0 for the root element (the wrapped content's top level for a fragment), +1 per level.
  int Depth() const;
  bool IsEmptyElement() const;
  std::string_view LocalName() const;
  std::string_view NamespaceUri() const;
  std::string_view Prefix() const;
  // Text of a text-like node, comment or processing instruction (whose target is LocalName); the view lives
  // until the next Read.
  std::string_view Value() const;
  std::span<const WordXmlReaderAttribute> Attributes() const;
  std::optional<std::string_view> Attribute(std::string_view namespace_uri, std::string_view local_name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::viewer
