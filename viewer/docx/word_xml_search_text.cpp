/*
 * Feeds the text of parsed WordprocessingML to a search matcher by walking the element tree depth
 * first. The entry points share one recursive routine, which turns elements and text nodes into
 * Start, Text and End calls on a DocxSearchTextWalk. That object carries the state from one call
 * to the next, so the calls have to come in document order. The byte-range entry first parses its
 * blocks inside a rebuilt root; the tree entry goes through the field one.
 */
#include "viewer/docx/word_xml_search_text.h"

#include <optional>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_search_text_walk.h"

namespace orv::viewer::docx {
namespace {

class TreeAttributes final : public DocxSearchTextWalk::Attributes {
 public:
  explicit TreeAttributes(const WordXmlElement& e) : e_(e) {}
  bool Any() const override { return !e_.Attributes().empty(); }
  std::optional<std::string> Prefixed(std::string_view local) const override {
    for (const WordXmlAttribute& a : e_.Attributes()) {
      // The namespace behind the prefix is not looked up: an attribute with any prefix and this
      // local name matches, and the first in order wins.
      if (!a.prefix.empty() && a.localName == local) return a.value;
    }
    return std::nullopt;
  }
  std::optional<std::string> Unprefixed(std::string_view name) const override {
    for (const WordXmlAttribute& a : e_.Attributes()) {
      if (a.prefix.empty() && a.localName == name) return a.value;
    }
    return std::nullopt;
  }

 private:
  // Borrowed, not copied: the adapter is a temporary made for one Start call and must not outlive
  // the element.
  const WordXmlElement& e_;
};

}  // namespace

bool WordXmlSearchText::FeedOoxml(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count,
                                  WordDocumentSearchMatcher& matcher, std::vector<std::string>* relationship_ids,
                                  DocxSearchFields* fields, const DocxSearchHiddenStyles* hidden_styles,
                                  bool after_drop_cap, std::optional<std::int32_t>* refused_hits) const {
  // Cleared before parsing, so that the early return for a document without a root leaves no count
  // from a previous call.
  if (refused_hits != nullptr) refused_hits->reset();
  // A wrapper of no meaning holds every block, so that the walk sees them all as its children; white space is
  // kept as the byte scanner keeps it.
  constexpr std::string_view kOpen = "<blocks>", kClose = "</blocks>";
  // Must name the element that RootStartTag opens, since the five spans are read in order as one
  // document.
  const std::string close = "</" + std::string(RootName()) + ">";
  WordXmlLoadOptions options;
  options.preserveWhitespace = true;
  const WordXmlDocument document = WordDocumentXml::ReadFirstChildElement(
      {WordXmlBytes::AsBytes(RootStartTag()), WordXmlBytes::AsBytes(kOpen), bytes.subspan(offset, count),
       WordXmlBytes::AsBytes(kClose), WordXmlBytes::AsBytes(close)},
      options, /*tolerant=*/true, "Body blocks", /*recover=*/false);
  if (document.Root() == nullptr) return false;
  DocxSearchTextWalk walk(matcher, fields, relationship_ids, /*drawing_markup=*/false, hidden_styles);
  if (after_drop_cap) walk.ContinueAfterDropCap();
  for (const WordXmlElement& child : document.Root()->Elements()) Walk(child, walk);
  if (refused_hits != nullptr) *refused_hits = walk.RefusedHits();
  return walk.JoinsNext();
}

void WordXmlSearchText::FeedOoxml(const WordXmlElement& element, WordDocumentSearchMatcher& matcher,
                                  const std::shared_ptr<WordFieldContext>& context) {
  // One walk whether or not the tree holds fields: a paragraph nested in another (a text box) is fed once.
  DocxSearchFields fields(context, false);
  FeedFieldNodes(element, matcher, &fields);
}

void WordXmlSearchText::FeedFieldNodes(const WordXmlElement& element, WordDocumentSearchMatcher& matcher,
                                       DocxSearchFields* fields, bool drawing_markup) {
  DocxSearchTextWalk walk(matcher, fields, nullptr, drawing_markup);
  for (const WordXmlElement& child : element.Elements()) Walk(child, walk);
}

void WordXmlSearchText::Walk(const WordXmlElement& e, DocxSearchTextWalk& walk) {
  const std::uint8_t kind = DocxSearchKind::Of(e.NamespaceUri());
  const bool empty = e.Nodes().empty();
  walk.Start(kind, e.LocalName(), empty, TreeAttributes(e));
  // Start has already been told that the element is empty, so no End follows it; other elements
  // get exactly one End after their nodes.
  if (empty) return;
  for (const WordXmlNode& node : e.Nodes()) {
    if (const WordXmlElement* child = node.Element()) {
      Walk(*child, walk);
    } else if (node.IsText()) {
      walk.Text(std::string_view(node.Text()));
    }
  }
  walk.End(kind, e.LocalName());
}

}  // namespace orv::viewer::docx
