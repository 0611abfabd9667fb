#pragma once
// Search text straight from the raw bytes of the main document part, without building trees: the bytes of a run
// of body blocks are walked once, the text a reader sees is fed to the matcher under the rules of
// DocxSearchTextWalk, and every block end is reported so that hits count per block. Anything it cannot follow
// (a document type declaration, an undefined entity, a cut tag, a block count that does not come out) gives up
// with status 2, and the caller searches those blocks as trees. The note scanner does the same for one note and
// refuses anything beyond plain paragraphs. One scanner per document (per notes part), reused under its lock.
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
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_hidden_styles.h"

namespace orv::viewer {

class DocxSearchTextWalk;

class DocxSearchTextScanner {
 public:
  using Bytes = std::span<const std::uint8_t>;
  static constexpr int kConsumed = 0;    // every byte walked; position = the byte length
  static constexpr int kReachedEnd = 1;  // the end block's start tag reached; position = its "<"
  static constexpr int kFailed = 2;      // position = the block it stopped in (the first block, see Scan)
  using BlockEnded = std::function<void(std::int32_t block)>;

  // The main part's root start tag, whose declarations are in scope; a malformed tag is an XmlError.
  explicit DocxSearchTextScanner(std::string_view root_open_tag);

  // Tracks fields when set (the search's, which it restores before each run of blocks).
  DocxSearchFields* Fields = nullptr;
  // The styles that hide runs, when the document has any (DocxSearchHiddenStyles::Of).
  const DocxSearchHiddenStyles* HiddenStyles = nullptr;
  // The relationship ids of the charts and diagrams met; the caller empties it at each block end.
  std::vector<std::string> DrawingRelationshipIds;
  // At each block end, and after a scan for its last block: the block is a drop cap paragraph whose text opens the
  // next one (DocxSearchTextWalk::JoinsNext), so the matcher was not broken at its end; and when the block, after
  // such a drop cap, is a drop cap itself, the hits of the text before it (DocxSearchTextWalk::RefusedHits).
  bool LastBlockJoinsNext = false;
  std::optional<std::int32_t> LastBlockRefusedHits;
  // Set by the caller: the bytes of Scan begin after a drop cap whose text the matcher goes on with.
  bool AfterDropCap = false;

  // With a callback: bytes from the first block's start tag holding whole blocks, numbered from first_block; the
  // walk stops at the start tag of end_block (status 1) and status 0 needs exactly end_block - first_block block
  // ends. An end tag closing more than was opened, or a wrong block count, gives status 2 at first_block. Without
  // a callback: the bytes of one block, status 0 or 2. Never throws for malformed bytes.
  int Scan(Bytes bytes, WordDocumentSearchMatcher& matcher, std::int32_t first_block, std::int32_t end_block,
           const BlockEnded* on_block_ended, std::int64_t& position);
  // The offset within the last Scan's bytes of the "<" of the current block's start tag.
  std::int64_t BlockStart() const { return block_start_; }

  // One block too large to be read whole, read in steps: read fills up to the span's size and answers the count, 0
  // at the end. Status 0 or 2 as Scan without a callback; a single construct (a tag, a comment) longer than
  // kMaxCarriedBytes gives 2. The read's errors propagate.
  using Reader = std::function<std::size_t(std::span<std::uint8_t>)>;
  static constexpr std::size_t kStreamStep = std::size_t{4} * 1024 * 1024;
  static constexpr std::size_t kMaxCarriedBytes = std::size_t{64} * 1024 * 1024;
  int ScanStream(const Reader& read, WordDocumentSearchMatcher& matcher, std::int32_t block,
                 std::size_t step = kStreamStep);

  // A prefixed attribute (any prefix) with this local name, as written (not entity-decoded); none when absent
  // or when the attribute bytes stop making sense before it.
  static std::optional<std::string> AttributeValue(Bytes attributes, std::string_view local);
  // An attribute written exactly as the name, entity-decoded (an undefined entity is an XmlError).
  static std::optional<std::string> UnprefixedAttributeValue(Bytes attributes, std::string_view name);

 private:
  static constexpr int kMore = 3;  // the bytes end inside a construct; p is at its start
  struct Lexer {
    DocxSearchTextWalk& Walk;
    std::int32_t FirstBlock, EndBlock;
    const BlockEnded* OnBlockEnded;
    std::int32_t Block;
    bool Started;
    // One block alone: its element has closed and what follows it is not the block's.
    bool Closed = false;
  };
  // Walks bytes from p to their end (kConsumed), to the end block (kReachedEnd) or to a fault (kFailed); short of
  // final, a construct cut by the end answers kMore.
  int Lex(Bytes bytes, std::size_t& p, Lexer& lexer, bool final, std::int64_t& position);

  WordXmlNamespaceScope scope_;
  std::int64_t block_start_ = 0;
};

class DocxNoteSearchTextScanner {
 public:
  // The notes part's root start tag; a malformed tag is an XmlError.
  explicit DocxNoteSearchTextScanner(std::string_view root_open_tag);

  // The text of one note element as stored in its part. False when the note holds anything but plain paragraphs
  // (drawings, fields, moved or ruby text, alternate content, text boxes) or the bytes are malformed: what was fed
  // is then not reliable, and the caller undoes it and walks the note's tree.
  bool TryFeed(std::span<const std::uint8_t> note, WordDocumentSearchMatcher& matcher);

 private:
  bool FeedTextNode(std::span<const std::uint8_t> text, WordDocumentSearchMatcher& matcher);
  bool ReadSpace(std::span<const std::uint8_t> attributes, int depth);

  WordXmlNamespaceScope scope_;
  std::vector<bool> runs_;
  std::vector<std::pair<int, bool>> spaces_;
};

}  // namespace orv::viewer
