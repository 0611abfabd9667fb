#pragma once
// The OOXML search text of parsed WordprocessingML: blocks and notes walked as trees under the same rules as the
// byte scanner of the search (DocxSearchTextWalk), so that a piece the scanner cannot follow is searched block by
// block with the same hits. A field's shown result is searched and its instruction is not; deleted, moved-away,
// ruby-guide, property and fallback content is left out; paragraph ends, line breaks and text-box boundaries stop
// a match; a tab is a space; WordArt text is searched as a piece of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/core/word_xml_search_text.h"
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_hidden_styles.h"
#include "viewer/fields/word_field_context.h"

namespace orv::viewer {
class DocxSearchTextWalk;
}

namespace orv::viewer::docx {

class WordXmlSearchText : public orv::viewer::WordXmlSearchText {
 public:
  using orv::viewer::WordXmlSearchText::WordXmlSearchText;

  // The body blocks in bytes[offset, offset + count), parsed as they stand inside the part's root start tag (a
  // malformed run is the XML reader's error, after feeding nothing). Fields null: instructions are dropped and
  // every stored result is searched. Relationship ids, when given, collect the charts and diagrams met. True when
  // the last block is a drop cap paragraph whose text opens the next (DocxSearchTextWalk::JoinsNext). Hidden
  // styles as the byte scanner's (DocxSearchTextScanner::HiddenStyles). After a drop cap: the blocks begin after
  // one whose text the matcher goes on with; refused hits, when given, receive the last block's
  // DocxSearchTextWalk::RefusedHits.
  bool FeedOoxml(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count,
                 WordDocumentSearchMatcher& matcher, std::vector<std::string>* relationship_ids,
                 DocxSearchFields* fields, const DocxSearchHiddenStyles* hidden_styles = nullptr,
                 bool after_drop_cap = false, std::optional<std::int32_t>* refused_hits = nullptr) const;
  // A note (or another element tree as the readers parse it, drawings rewritten) with fields tracked without
  // sequence counting.
  static void FeedOoxml(const WordXmlElement& element, WordDocumentSearchMatcher& matcher,
                        const std::shared_ptr<WordFieldContext>& context);
  // The walk over the children of element, with its own field tracking when fields are given.
  static void FeedFieldNodes(const WordXmlElement& element, WordDocumentSearchMatcher& matcher,
                             DocxSearchFields* fields, bool drawing_markup = true);

 private:
  static void Walk(const WordXmlElement& element, DocxSearchTextWalk& walk);
};

}  // namespace orv::viewer::docx
