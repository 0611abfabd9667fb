#pragma once
// What the block and note readers ask of a table of body blocks: offsets, kind, paragraph style, list label and
// the field state at a block's start, and the bytes of a range of blocks. Answered by the compact block table
// over a complete index, or by the on-demand builder over the blocks it knows. Used under the document's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/docx_html/docx_list_label.h"

namespace orv::viewer {

class IDocxBlockTable {
 public:
  virtual ~IDocxBlockTable() = default;
  virtual std::int64_t BlockStartOffset(std::int32_t block) = 0;
  virtual std::int64_t BlockEndOffset(std::int32_t block) = 0;
  virtual WordDocumentBlockKind BlockKindOf(std::int32_t block) = 0;
  // The paragraph style of a paragraph block, none for no style and for other blocks.
  virtual std::optional<std::string> StyleIdOf(std::int32_t block) = 0;
  virtual std::optional<DocxListLabel> ListLabelOf(std::int32_t block) = 0;
  // The labels of the numbered paragraphs inside the block (table cells, content controls) as (the paragraph's
  // place among the block's paragraphs outside text boxes, label).
  virtual std::vector<std::pair<std::int32_t, DocxListLabel>> InnerListLabelsOf(std::int32_t block) = 0;
  // The state of the fields open where the block starts, none when no field is open.
  virtual std::optional<std::string> OpenFieldsAt(std::int32_t block) = 0;
  // The head of a block that goes on with the element a block before it started (a long paragraph or table cut
  // into blocks), none for a block that starts its element.
  virtual std::optional<WordBlockHead> HeadOf(std::int32_t block) = 0;
  // Where the element of a block that long white space follows ends (then its BlockEndOffset), none for others.
  virtual std::optional<std::int64_t> TailEndOf(std::int32_t block) = 0;
  // From the start of `first` to the end of `last`, through a view of the main part.
  virtual std::vector<std::uint8_t> ReadBlockBytes(ISeekableReadStream& view, std::int32_t first,
                                                   std::int32_t last) = 0;
};

}  // namespace orv::viewer
