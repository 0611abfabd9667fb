#pragma once
// Search text straight from the XML of blocks: feeds a matcher exactly the text a reader sees, in reading order,
// with the breaks that must stop a match, and without what a reader does not see. This class holds the part's
// block reader and the ODF search; the DOCX search derives from it for the OOXML feeds. One object serves one
// search pass of one document, under the document's lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/core/word_xml_reader.h"

namespace orv::viewer {

class WordXmlSearchText {
 public:
  static constexpr std::string_view kOdfOfficeNamespace = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
  static constexpr std::string_view kOdfTextNamespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  static constexpr std::string_view kOdfDrawingNamespace = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
  static constexpr std::string_view kOdfTableNamespace = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

  // ODF element contexts: low byte 1 (the element has one), high byte the kind; 0 is none.
  static constexpr std::uint16_t kParagraph = 0x0001;
  static constexpr std::uint16_t kFrame = 0x0101;
  static constexpr std::uint16_t kTextBox = 0x0201;
  static constexpr std::uint16_t kNoteBody = 0x0301;
  static constexpr std::uint16_t kDrawnShape = 0x0401;
  static constexpr std::uint16_t kShapeGroup = 0x0501;
  static constexpr std::uint16_t kListSectionOrTable = 0x0601;

  // The part's root start tag, whose declarations are in scope for every block; a malformed tag is an XmlError.
  explicit WordXmlSearchText(std::string_view root_start_tag);
  virtual ~WordXmlSearchText();

  // Feeds the search text of the ODT body blocks in bytes[offset, offset + count): paragraph text with white
  // space collapsed, text:s and text:tab as spaces, breaks at paragraph ends and line breaks, note bodies only
  // when asked; annotations, note citations, tracked changes and drawing content outside text boxes and shapes
  // are left out. Malformed XML ends the read with its XmlError after feeding what came before it.
  void FeedOdf(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count,
               WordDocumentSearchMatcher& matcher, bool include_notes) const;

  // Whether an ODF element (and everything inside it) is left out of search under the parent's context (0 for
  // none); context is set to the element's own context or 0.
  static bool IsHiddenOdf(std::uint16_t parent_context, bool is_text, bool is_drawing, std::string_view local_name,
                          bool is_table, std::uint16_t& context);
  // A drawn shape (context kDrawnShape) or a shape group (kShapeGroup) of the drawing namespace.
  static bool IsDrawnShapeOdf(bool is_drawing, std::string_view local_name, std::uint16_t& context);
  // The WordprocessingML main namespace, transitional or strict.
  static bool IsWordprocessing(std::string_view namespace_uri);
  // "1", "true" and "on", case-sensitive; an absent value is off.
  static bool IsOn(std::optional<std::string_view> value);
  // The name when every byte is ASCII and it fits the buffer, else "?" (which matches no element name).
  static std::string_view AsciiName(std::string_view name, std::array<char, 32>& buffer);

 protected:
  // A reader over bytes[offset, offset + count) wrapped in the part's root tags: depths count from the blocks,
  // characters XML forbids are dropped rather than failing the read, comments and processing instructions are
  // skipped, undeclared prefixes parse in a namespace of their own. The bytes must outlive the reader.
  WordXmlReader OpenBlocks(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count) const;
  static WordXmlReaderSettings BlockSettings();
  const std::string& RootStartTag() const { return root_start_tag_; }
  std::string_view RootName() const;

 private:
  std::string root_start_tag_;
  std::string root_end_tag_;
};

}  // namespace orv::viewer
