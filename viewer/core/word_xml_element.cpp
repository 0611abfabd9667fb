/*
 * Builds and walks an element tree whose names are views into a table owned by the same document.
 * New elements hang from their parent's node list and remember their position there, which lets
 * the walks move to siblings and back up without recursion. Names must be in the table before an
 * element or attribute is created from them, so the public building methods add them first. Nodes
 * are only appended, which keeps the stored positions right.
 */
#include "viewer/core/word_xml_element.h"

#include <cstring>
#include <utility>

namespace orv::viewer {

std::string_view WordXmlNameTable::Add(std::string_view name) {
  // The index stays empty up to 16 names and is filled with all of them when the 17th arrives, so
  // an empty index means that the list holds every name.
  if (index_.empty()) {
    for (const std::string_view known : names_) {
      if (known == name) return known;
    }
  } else if (const auto it = index_.find(name); it != index_.end()) {
    return *it;
  }
  const std::string_view stored = Store(name);
  names_.push_back(stored);
  if (!index_.empty()) {
    index_.insert(stored);
  } else if (names_.size() > kLinearNames) {
    index_.insert(names_.begin(), names_.end());
  }
  return stored;
}

std::string_view WordXmlNameTable::Store(std::string_view name) {
  // The empty name takes no storage, though it still gets one entry in the list.
  if (name.empty()) return {};
  char* out;
  // Names over 512 bytes get their own allocation, so at most 511 bytes are left unused when a
  // block is given up for a new one.
  if (name.size() > kBlockBytes / 4) {
    large_.push_back(std::make_unique_for_overwrite<char[]>(name.size()));
    out = large_.back().get();
  } else {
    if (free_ < name.size()) {
      storage_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
      free_ = kBlockBytes;
    }
    // A block fills from its start: after an 8-byte name 2040 bytes are free, and the next name
    // goes to offset 8. Blocks do not move or grow, so earlier views stay valid.
    out = storage_.back().get() + (kBlockBytes - free_);
    free_ -= name.size();
  }
  std::memcpy(out, name.data(), name.size());
  return {out, name.size()};
}

WordXmlElement::~WordXmlElement() {
  // Children are taken out before they die, so destruction never recurses.
  std::vector<std::unique_ptr<WordXmlElement>> pending;
  for (auto& node : nodes_) {
    if (node.element_) pending.push_back(std::move(node.element_));
  }
  while (!pending.empty()) {
    std::unique_ptr<WordXmlElement> element = std::move(pending.back());
    pending.pop_back();
    for (auto& node : element->nodes_) {
      // By the time this element is destroyed at the end of the pass, its nodes hold no children,
      // so its own destructor has nothing to walk.
      if (node.element_) pending.push_back(std::move(node.element_));
    }
  }
}

// With duplicate names the first one wins. The pointer is into the element's attribute vector, so
// adding an attribute to that element can invalidate it.
const WordXmlAttribute* WordXmlElement::FindAttribute(std::string_view namespace_uri,
                                                      std::string_view local_name) const {
  for (const auto& a : attributes_) {
    if (a.localName == local_name && a.namespaceUri == namespace_uri) return &a;
  }
  return nullptr;
}

std::optional<std::string_view> WordXmlElement::AttributeValue(std::string_view namespace_uri,
                                                                std::string_view local_name) const {
  const WordXmlAttribute* a = FindAttribute(namespace_uri, local_name);
  // No value means that the attribute is absent; one that is present but empty gives an empty
  // view.
  if (a == nullptr) return std::nullopt;
  return std::string_view(a->value);
}

const WordXmlElement* WordXmlElement::FirstElement() const {
  for (const auto& node : nodes_) {
    if (node.Element() != nullptr) return node.Element();
  }
  return nullptr;
}

const WordXmlElement* WordXmlElement::FirstElement(std::string_view namespace_uri,
                                                   std::string_view local_name) const {
  for (const auto& child : Elements()) {
    if (child.Is(namespace_uri, local_name)) return &child;
  }
  return nullptr;
}

const WordXmlElement* WordXmlElement::NextSibling() const {
  if (parent_ == nullptr) return nullptr;
  const auto& siblings = parent_->nodes_;
  // The stored position counts nodes of every kind, so text between two elements is stepped over
  // here.
  for (std::size_t i = index_in_parent_ + 1; i < siblings.size(); ++i) {
    if (siblings[i].Element() != nullptr) return siblings[i].Element();
  }
  return nullptr;
}

// Goes down first, then climbs until an ancestor has a next sibling. With b (holding c) and d
// below top, c has neither child nor sibling, so the climb reaches b and returns d. Stopping at
// top keeps its own siblings out; a null top lets the walk run to the end of the tree.
const WordXmlElement* WordXmlElement::NextInDocument(const WordXmlElement* top) const {
  if (const WordXmlElement* child = FirstElement()) return child;
  for (const WordXmlElement* at = this; at != nullptr && at != top; at = at->parent_) {
    if (const WordXmlElement* sibling = at->NextSibling()) return sibling;
  }
  return nullptr;
}

std::string WordXmlElement::Value() const {
  std::string out;
  // Each entry is an element and the index of its next node, so a parent resumes after the child
  // that was pushed above it.
  std::vector<std::pair<const WordXmlElement*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [element, index] = stack.back();
    if (index == element->nodes_.size()) {
      stack.pop_back();
      continue;
    }
    // The index must advance before the push below, which can reallocate the stack and leave these
    // references dangling.
    const WordXmlNode& node = element->nodes_[index++];
    if (node.Element() != nullptr) {
      stack.emplace_back(node.Element(), 0);
    } else if (node.IsText()) {
      out += node.Text();
    }
  }
  return out;
}

WordXmlDocument::WordXmlDocument() : names_(std::make_unique<WordXmlNameTable>()) {}
// The name table is held by pointer, so views in the tree stay valid after a move. The moved-from
// document has no table, so nothing can be built in it until another document is assigned to it.
WordXmlDocument::WordXmlDocument(WordXmlDocument&&) noexcept = default;
// Members are assigned in declaration order, so the old names go before the old tree; this works
// because destroying elements does not read their names.
WordXmlDocument& WordXmlDocument::operator=(WordXmlDocument&&) noexcept = default;
WordXmlDocument::~WordXmlDocument() = default;

WordXmlDocument WordXmlDocument::WithRoot(std::string_view local_name) {
  WordXmlDocument doc;
  doc.SetRoot({}, local_name, {});
  return doc;
}

WordXmlElement& WordXmlDocument::NewElement(WordXmlElement* parent, std::string_view namespace_uri,
                                            std::string_view local_name, std::string_view prefix) {
  auto element = std::make_unique<WordXmlElement>();
  element->namespace_uri_ = namespace_uri;
  element->local_name_ = local_name;
  element->prefix_ = prefix;
  WordXmlElement& out = *element;
  if (parent == nullptr) {
    // Destroys any previous tree, so references to its elements dangle, while its names stay in
    // the table.
    root_ = std::move(element);
  } else {
    out.parent_ = parent;
    out.index_in_parent_ = static_cast<std::uint32_t>(parent->nodes_.size());
    // Growing the list can move the nodes, but each element has its own allocation, so element
    // references and parent pointers stay valid.
    WordXmlNode& node = parent->nodes_.emplace_back();
    node.kind_ = WordXmlNodeKind::Element;
    node.element_ = std::move(element);
  }
  return out;
}

void WordXmlDocument::NewAttribute(WordXmlElement& element, std::string_view namespace_uri,
                                   std::string_view local_name, std::string_view prefix, std::string_view value) {
  // The value is copied, but the names are stored as views and must outlive the element.
  element.attributes_.push_back({namespace_uri, local_name, prefix, std::string(value)});
}

WordXmlElement& WordXmlDocument::SetRoot(std::string_view namespace_uri, std::string_view local_name,
                                         std::string_view prefix) {
  return NewElement(nullptr, names_->Add(namespace_uri), names_->Add(local_name), names_->Add(prefix));
}

WordXmlElement& WordXmlDocument::AppendElement(WordXmlElement& parent, std::string_view namespace_uri,
                                               std::string_view local_name, std::string_view prefix) {
  return NewElement(&parent, names_->Add(namespace_uri), names_->Add(local_name), names_->Add(prefix));
}

void WordXmlDocument::AppendText(WordXmlElement& parent, WordXmlNodeKind kind, std::string_view text,
                                 std::string_view target) {
  WordXmlNode& node = parent.nodes_.emplace_back();
  // A node of kind Element without an element would break the rule that the two go together, so
  // that kind is stored as Text.
  node.kind_ = kind == WordXmlNodeKind::Element ? WordXmlNodeKind::Text : kind;
  node.text_ = text;
  if (!target.empty()) node.target_ = names_->Add(target);
}

void WordXmlDocument::AddAttribute(WordXmlElement& element, std::string_view namespace_uri,
                                   std::string_view local_name, std::string_view prefix, std::string_view value) {
  NewAttribute(element, names_->Add(namespace_uri), names_->Add(local_name), names_->Add(prefix), value);
}

bool WordXmlDocument::PromoteFirstChildElement() {
  if (!root_) return false;
  for (auto& node : root_->nodes_) {
    if (node.element_) {
      // The child has to leave the old root first, because assigning root_ below destroys that
      // root with everything still in it.
      std::unique_ptr<WordXmlElement> child = std::move(node.element_);
      // The old parent is about to be destroyed, and a null parent is what ends the upward walks
      // at the root.
      child->parent_ = nullptr;
      child->index_in_parent_ = 0;
      root_ = std::move(child);
      return true;
    }
  }
  return false;
}

}  // namespace orv::viewer
