#pragma once
// The element tree every viewer format navigates: elements with expanded names (namespace URI, local name, and the
// prefix as written), attributes in their order (namespace declarations among them, first), and the child nodes the
// loaders keep. Names are views into the name table of the document that owns the tree. Walks and destruction are
// iterative, so a deep tree cannot exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::viewer {

enum class WordXmlNodeKind : std::uint8_t {
  Element,
  Text,
  CData,
  Whitespace,
  SignificantWhitespace,
  Comment,
  ProcessingInstruction,
};

// Each distinct name once; views stay valid as long as the table. Most trees are one block of a few names: they
// are kept together and looked up in turn, with a hash set only past kLinearNames.
class WordXmlNameTable {
 public:
  std::string_view Add(std::string_view name);

 private:
  static constexpr std::size_t kLinearNames = 16;
  static constexpr std::size_t kBlockBytes = 2048;
  std::string_view Store(std::string_view name);

  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> index_;
  std::vector<std::unique_ptr<char[]>> storage_, large_;
  std::size_t free_ = 0;  // bytes left in the last block of storage_
};

struct WordXmlAttribute {
  std::string_view namespaceUri;  // kXmlnsNamespace for "xmlns:p"; empty for "xmlns" and unqualified names
  std::string_view localName;
  std::string_view prefix;
  std::string value;
};

class WordXmlElement;

class WordXmlNode {
 public:
  WordXmlNodeKind Kind() const { return kind_; }
  // The element of an Element node, else null.
  const WordXmlElement* Element() const { return element_.get(); }
  // Text, comment or processing-instruction data.
  const std::string& Text() const { return text_; }
  // The target of a processing instruction.
  std::string_view Target() const { return target_; }
  bool IsText() const { return kind_ != WordXmlNodeKind::Element && kind_ < WordXmlNodeKind::Comment; }

 private:
  friend class WordXmlDocument;
  friend class WordXmlElement;
  WordXmlNodeKind kind_ = WordXmlNodeKind::Text;
  std::string_view target_;
  std::string text_;
  std::unique_ptr<WordXmlElement> element_;
};

class WordXmlElement {
 public:
  // Child elements in order.
  class ElementRange {
   public:
    class iterator {
     public:
      using value_type = WordXmlElement;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const WordXmlNode* at, const WordXmlNode* end) : at_(at), end_(end) { Settle(); }
      const WordXmlElement& operator*() const { return *at_->Element(); }
      const WordXmlElement* operator->() const { return at_->Element(); }
      iterator& operator++() {
        ++at_;
        Settle();
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
      void Settle() {
        while (at_ != end_ && at_->Element() == nullptr) ++at_;
      }
      const WordXmlNode* at_ = nullptr;
      const WordXmlNode* end_ = nullptr;
    };
    ElementRange(const WordXmlNode* begin, const WordXmlNode* end) : begin_(begin), end_(end) {}
    iterator begin() const { return {begin_, end_}; }
    iterator end() const { return {end_, end_}; }

   private:
    const WordXmlNode* begin_;
    const WordXmlNode* end_;
  };

  // The elements below one element in document order (itself excluded), walked without recursion.
  class DescendantRange {
   public:
    class iterator {
     public:
      using value_type = WordXmlElement;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const WordXmlElement* at, const WordXmlElement* top) : at_(at), top_(top) {}
      const WordXmlElement& operator*() const { return *at_; }
      const WordXmlElement* operator->() const { return at_; }
      iterator& operator++() {
        at_ = at_->NextInDocument(top_);
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
      const WordXmlElement* at_ = nullptr;
      const WordXmlElement* top_ = nullptr;
    };
    explicit DescendantRange(const WordXmlElement* top) : top_(top) {}
    iterator begin() const { return {top_->FirstElement(), top_}; }
    iterator end() const { return {nullptr, top_}; }

   private:
    const WordXmlElement* top_;
  };

  WordXmlElement() = default;
  WordXmlElement(const WordXmlElement&) = delete;
  WordXmlElement& operator=(const WordXmlElement&) = delete;
  ~WordXmlElement();

  std::string_view NamespaceUri() const { return namespace_uri_; }
  std::string_view LocalName() const { return local_name_; }
  std::string_view Prefix() const { return prefix_; }
  bool Is(std::string_view namespace_uri, std::string_view local_name) const {
    return local_name_ == local_name && namespace_uri_ == namespace_uri;
  }
  const WordXmlElement* Parent() const { return parent_; }

  std::span<const WordXmlAttribute> Attributes() const { return attributes_; }
  const WordXmlAttribute* FindAttribute(std::string_view namespace_uri, std::string_view local_name) const;
  std::optional<std::string_view> AttributeValue(std::string_view namespace_uri, std::string_view local_name) const;

  std::span<const WordXmlNode> Nodes() const { return nodes_; }
  ElementRange Elements() const { return {nodes_.data(), nodes_.data() + nodes_.size()}; }
  const WordXmlElement* FirstElement() const;
  const WordXmlElement* FirstElement(std::string_view namespace_uri, std::string_view local_name) const;
  DescendantRange Descendants() const { return DescendantRange(this); }
  // The next element after this one in document order that lies below top (null past the last).
  const WordXmlElement* NextInDocument(const WordXmlElement* top) const;
  // The text of every text, CDATA and white-space node below, in document order.
  std::string Value() const;

 private:
  friend class WordXmlDocument;
  const WordXmlElement* NextSibling() const;

  std::string_view namespace_uri_, local_name_, prefix_;
  WordXmlElement* parent_ = nullptr;
  std::uint32_t index_in_parent_ = 0;
  std::vector<WordXmlAttribute> attributes_;
  std::vector<WordXmlNode> nodes_;
};

// Owns one tree and the names it uses. Move-only; the tree is built through its methods.
class WordXmlDocument {
 public:
  WordXmlDocument();
  WordXmlDocument(WordXmlDocument&&) noexcept;
  WordXmlDocument& operator=(WordXmlDocument&&) noexcept;
  ~WordXmlDocument();

  // A document whose root is an element without namespace or attributes.
  static WordXmlDocument WithRoot(std::string_view local_name);

  const WordXmlElement* Root() const { return root_.get(); }
  WordXmlNameTable& Names() { return *names_; }

  // Replaces the tree with a new root element.
  WordXmlElement& SetRoot(std::string_view namespace_uri, std::string_view local_name, std::string_view prefix);
  WordXmlElement& AppendElement(WordXmlElement& parent, std::string_view namespace_uri, std::string_view local_name,
                                std::string_view prefix);
  void AppendText(WordXmlElement& parent, WordXmlNodeKind kind, std::string_view text, std::string_view target = {});
  void AddAttribute(WordXmlElement& element, std::string_view namespace_uri, std::string_view local_name,
                    std::string_view prefix, std::string_view value);
  // Makes the first child element of the root the root (the rest is dropped); false when it has none.
  bool PromoteFirstChildElement();

 private:
  friend class WordXmlTreeLoader;
  // The names are views of Names() already.
  WordXmlElement& NewElement(WordXmlElement* parent, std::string_view namespace_uri, std::string_view local_name,
                             std::string_view prefix);
  static void NewAttribute(WordXmlElement& element, std::string_view namespace_uri, std::string_view local_name,
                           std::string_view prefix, std::string_view value);

  std::unique_ptr<WordXmlNameTable> names_;
  std::unique_ptr<WordXmlElement> root_;
};

}  // namespace orv::viewer
