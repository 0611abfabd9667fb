#pragma once
// Feeds the searchable text of OpenDocument blocks to a search matcher straight from the body's XML bytes, without
// building trees: paragraph text with its white space collapsed, text:s and text:tab as spaces, a break at every
// paragraph end and line break; hidden text, note citations, tracked changes, annotations and (unless asked) note
// bodies are left out. In span mode it walks a run of top-level blocks from a resume point, reporting the end of
// each block; when it meets anything it cannot handle it gives up and names the block from which the caller must
// search block by block. In block mode it reads the bytes of one block. One scanner per document, reused under its
// lock; every scan starts afresh.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/core/word_xml_namespace_scope.h"

namespace orv::viewer {

class OdtSearchTextScanner {
 public:
  // Frames between blocks (the values of OdtBodyBlockScanner::SearchFramesOf).
  enum class Frame : std::uint8_t { Outer, Container, Index, List, ListItem, Skip };
  // Names met between blocks.
  enum class Outside : std::uint8_t { Other, BlockElement, List, ListItem, Container, IndexElement, IndexBody };
  // What Scan reports.
  static constexpr int kScanned = 0;   // every byte scanned; position = the byte count
  static constexpr int kStopped = 1;   // the stop block's start tag reached; position = its "<"
  static constexpr int kGaveUp = 2;    // span mode: position = the block to search block by block from
  // The spaces of one text:s, as the renderer shows them.
  static constexpr std::int32_t kMaxSpaces = 1000;

  using BlockEnded = std::function<void(std::int32_t block)>;

  // The body's root start tag, whose namespace declarations are in scope; a malformed tag is an XmlError.
  explicit OdtSearchTextScanner(std::string_view root_start_tag);

  // Span mode: frames and on_block_ended given, bytes from the first block's start tag; blocks are numbered from
  // first_block, and the scan stops at the start tag of stop_block. Block mode: no frames, no callback, the bytes of
  // one block. Never raises for malformed or unexpected XML: span mode gives up, block mode stops quietly.
  int Scan(std::span<const std::uint8_t> bytes, WordDocumentSearchMatcher& matcher, bool include_notes,
           std::int32_t first_block, std::int32_t stop_block, const std::vector<std::uint8_t>* frames,
           const BlockEnded& on_block_ended, std::int64_t& position);

  // The offset within the scanned bytes of the "<" of the current block's start tag (for the callback).
  std::int64_t BlockStart() const { return block_start_; }
  // The frames between blocks where the last scan stopped (a resume point at its stop block).
  const std::vector<std::uint8_t>& Frames() const { return outside_; }

  Outside ClassifyOutside(std::span<const std::uint8_t> name) const;
  // The spaces of a text:s from the attribute bytes after its name: text:c when it is a positive integer, capped
  // at kMaxSpaces; 1 otherwise.
  std::int32_t SpaceCount(std::span<const std::uint8_t> attributes) const;

 private:
  struct Context {
    int Depth;
    std::uint16_t Code;  // WordXmlSearchText's context codes
  };

  bool IsTextFed() const;
  void FeedText(std::span<const std::uint8_t> bytes, WordDocumentSearchMatcher& matcher);
  void FeedCodePoint(char32_t code_point, WordDocumentSearchMatcher& matcher);
  // A start tag inside the block at the current depth; false to give up.
  bool StartTagInside(std::span<const std::uint8_t> tag, std::size_t name_end, bool empty, bool quoted,
                      WordDocumentSearchMatcher& matcher, bool include_notes);
  std::uint8_t NamespaceOf(std::span<const std::uint8_t> qualified_name) const;

  WordXmlNamespaceScope scope_;
  std::vector<std::pair<std::string, std::uint8_t>> unbound_;  // standard prefixes the root leaves unbound
  std::vector<std::uint8_t> outside_;
  std::vector<Context> contexts_;
  std::int64_t block_start_ = 0;
  int depth_ = 0;
  int hidden_depth_ = -1;  // the depth at which a hidden subtree began, -1 when none is open
  int open_paragraphs_ = 0;
  bool last_was_space_ = false;
};

}  // namespace orv::viewer
