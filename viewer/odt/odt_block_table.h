#pragma once
// Where the blocks of an OpenDocument body lie and what the scan knew of them (kind, list label, level and label
// layout, note references), and the list styles that exist: the on-demand builder while a document indexes
// itself, the compact table over a complete index afterwards. Offsets count bytes of the uncompressed body.
// Used under the document's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/odt/odt_body_block_scanner.h"

namespace orv::viewer {

class OdtListStyle;

class IOdtBlockTable {
 public:
  // The most bytes of one read of blocks: a block is parsed whole, so a larger one is refused.
  static constexpr std::int64_t kMaxRangeBytes = std::int64_t{512} * 1024 * 1024;

  virtual ~IOdtBlockTable() = default;

  // Blocks whose start and end are known.
  virtual std::int32_t KnownBlockCount() const = 0;
  // The body's root start tag.
  virtual const std::string& RootOpenTag() const = 0;
  // The "<" of the block's start tag, and just past its end.
  virtual std::int64_t BlockStartOffset(std::int32_t block) = 0;
  virtual std::int64_t BlockEndOffset(std::int32_t block) = 0;
  virtual WordDocumentBlockKind BlockKindOf(std::int32_t block) = 0;
  virtual std::optional<std::string> ListLabelOf(std::int32_t block) = 0;
  // Empty when the label has no layout.
  virtual std::string ListLabelLayoutOf(std::int32_t block) = 0;
  // 0..9, or -1 outside lists.
  virtual std::int32_t ListLevelOf(std::int32_t block) = 0;
  // The references whose block lies in first..last, in document order.
  virtual std::vector<OdtNoteReference> NoteReferencesInBlocks(std::int32_t first, std::int32_t last) const = 0;
  virtual const OdtListStyle* ListStyleNamed(std::string_view name) const = 0;
  // The head of a block that goes on with a paragraph or table a block before it started, none for any other.
  virtual std::optional<WordBlockHead> HeadOf(std::int32_t block) const = 0;
  // The labels of the list paragraphs in the block's table cells, in order.
  virtual std::vector<OdtInnerListLabel> InnerListLabelsOf(std::int32_t block) = 0;
  // The background colour (six hexadecimal digits) of the sections the block stands in, none without.
  virtual std::optional<std::string> BackgroundOf(std::int32_t block) const = 0;
  // The body bytes [start, end) read from the body stream.
  virtual std::vector<std::uint8_t> ReadRange(ISeekableReadStream& body, std::int64_t start, std::int64_t end) = 0;
};

}  // namespace orv::viewer
