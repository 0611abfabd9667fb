#pragma once
// Feeds the searchable text of OpenDocument blocks to a search matcher straight from the body's XML bytes, without
// building trees: paragraph text with its white space collapsed, text:s and text:tab as spaces, a break at every
// paragraph end and line break; hidden text, note citations, tracked changes, annotations and (unless asked) note
// bodies are left out. In span mode it walks a run of top-level blocks from a resume point, reporting the end of
// each block; when it meets anything it cannot handle it gives up and names the block from which the caller must
// search block by block. In block mode it reads the bytes of one block. One scanner per document, reused under its
// lock; every scan starts afresh.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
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
  // A cell's repeat across columns, as the renderer caps it; the units that the copies of one block's repeated
  // cells feed, and those of one cell that are kept for its copies.
  static constexpr std::int32_t kMaxColumnRepeat = 1024;
  static constexpr std::size_t kMaxRepeatedUnits = 4u << 20;
  static constexpr std::size_t kMaxRecorded = 1u << 20;

  using BlockEnded = std::function<void(std::int32_t block)>;

  // What styles hide (text:display="none"): whether a paragraph or heading style (none: no style named) hides the
  // paragraph's own text, and whether a text style hides the span's text, given whether the text around the span
  // is hidden. A span that shows inside a paragraph whose style hides shows, as the renderer draws it.
  struct StyleHiding {
    std::function<bool(std::optional<std::string_view> style)> Paragraph;
    std::function<bool(std::string_view style, bool around_hidden)> Span;
  };

  // The body's root start tag, whose namespace declarations are in scope; a malformed tag is an XmlError.
  explicit OdtSearchTextScanner(std::string_view root_start_tag);

  // Span mode: frames and on_block_ended given, bytes from the first block's start tag; blocks are numbered from
  // first_block, and the scan stops at the start tag of stop_block. Block mode: no frames, no callback, the bytes of
  // one block. Never raises for malformed or unexpected XML: span mode gives up, block mode stops quietly.
  int Scan(std::span<const std::uint8_t> bytes, WordDocumentSearchMatcher& matcher, bool include_notes,
           std::int32_t first_block, std::int32_t stop_block, const std::vector<std::uint8_t>* frames,
           const BlockEnded& on_block_ended, std::int64_t& position);

  // Without it no style hides anything. The answers are kept per style name.
  void SetStyleHiding(StyleHiding hiding);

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
  // What the styles of the open paragraphs and spans hide: Forced, everything inside (an element drawn hidden);
  // Own, the element's own text, which a span inside may show again.
  struct StyleState {
    int Depth;
    bool Forced;
    bool Own;
  };

  bool IsTextFed() const;
  void FeedText(std::span<const std::uint8_t> bytes, WordDocumentSearchMatcher& matcher);
  void FeedCodePoint(char32_t code_point, WordDocumentSearchMatcher& matcher);
  // A start tag inside the block at the current depth; false to give up.
  bool StartTagInside(std::span<const std::uint8_t> tag, std::size_t name_end, bool empty, bool quoted,
                      WordDocumentSearchMatcher& matcher, bool include_notes);
  std::uint8_t NamespaceOf(std::span<const std::uint8_t> qualified_name) const;
  // The value of the attribute `local` of the namespace (its code) in the attribute bytes after a name; none when
  // absent or unreadable.
  std::optional<std::string> Attribute(std::span<const std::uint8_t> attributes, std::uint8_t ns,
                                       std::string_view local) const;
  // What goes to the matcher, kept for the copies of the repeated cells that are open.
  void Unit(WordDocumentSearchMatcher& matcher, char16_t unit);
  void Space(WordDocumentSearchMatcher& matcher);
  void Break(WordDocumentSearchMatcher& matcher);
  void Record(std::uint32_t op);
  // The innermost repeated cell has ended: its copies.
  void Repeat(WordDocumentSearchMatcher& matcher);
  void ClearRepeats();
  // Pushes the style state of a p, h or span start tag at depth d.
  void PushStyleState(bool paragraph, std::span<const std::uint8_t> attributes, bool quoted, int d);

  WordXmlNamespaceScope scope_;
  std::vector<std::pair<std::string, std::uint8_t>> unbound_;  // standard prefixes the root leaves unbound
  std::vector<std::uint8_t> outside_;
  std::vector<Context> contexts_;
  // A repeated cell being read: its depth, how often it is shown and where its feed starts in recorded_.
  struct RepeatedCell {
    int Depth;
    std::int32_t Count;
    std::size_t Start;
  };
  static constexpr std::uint32_t kSpaceOp = 0x10000, kBreakOp = 0x10001;
  std::vector<RepeatedCell> repeats_;
  std::vector<std::uint32_t> recorded_;  // units, kSpaceOp and kBreakOp
  std::size_t repeat_budget_ = kMaxRepeatedUnits;
  StyleHiding style_hiding_;
  std::vector<StyleState> style_states_;
  std::map<std::string, bool, std::less<>> paragraph_hidden_;
  std::map<std::string, std::array<bool, 2>, std::less<>> span_hidden_;
  std::int64_t block_start_ = 0;
  int depth_ = 0;
  int hidden_depth_ = -1;  // the depth at which a hidden subtree began, -1 when none is open
  int open_paragraphs_ = 0;
  bool last_was_space_ = false;
};

}  // namespace orv::viewer
