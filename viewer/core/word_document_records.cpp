/*
 * Looks up, packs and unpacks block heads, and writes the document records as text. Heads lie in a
 * list parallel to a sorted list of block numbers, so a binary search in the blocks gives the
 * index of the head. Flatten splits heads into two columns, and Unflatten rebuilds them only after
 * checking the columns against the blocks and the body length. The ToString functions build on one
 * another, a block's text containing that of its notes.
 */
#include "viewer/core/word_document_records.h"

#include <algorithm>

namespace orv::viewer {

std::optional<WordBlockHead> WordBlockHead::Of(std::span<const std::int32_t> blocks,
                                               std::span<const WordBlockHead> heads, std::int32_t block) {
  // blocks must be ascending, and heads must have an entry for each of them, because the position
  // found in one is used unchecked in the other.
  const auto found = std::ranges::lower_bound(blocks, block);
  if (found == blocks.end() || *found != block) return std::nullopt;
  return heads[static_cast<std::size_t>(found - blocks.begin())];
}

bool WordBlockHead::AnyIn(std::span<const std::int32_t> blocks, std::int32_t first, std::int32_t last) {
  // The smallest listed block not below first decides alone: if it is past last, so are those
  // after it. With blocks 4 and 9, the range 5 to 8 finds 9 and gives false. Both ends are
  // inclusive, and a range with first above last gives false.
  const auto found = std::ranges::lower_bound(blocks, first);
  return found != blocks.end() && *found <= last;
}

// The order is kept and the block numbers are not stored, so Unflatten needs the same block list
// to pair the entries again.
WordBlockHead::Columns WordBlockHead::Flatten(std::span<const WordBlockHead> heads) {
  Columns columns;
  columns.Starts.reserve(heads.size());
  columns.Ends.reserve(heads.size());
  for (const WordBlockHead& head : heads) {
    columns.Starts.push_back(head.Start);
    columns.Ends.push_back(head.End);
  }
  return columns;
}

std::optional<std::vector<WordBlockHead>> WordBlockHead::Unflatten(const Columns& columns,
                                                                   std::span<const std::int32_t> blocks,
                                                                   std::int32_t block_count, std::int64_t body_end) {
  // Equal sizes are checked first, as the loop below indexes all three lists with one counter.
  // Block 0 is refused, and the sorting is what Of and AnyIn need for their search.
  if (columns.Starts.size() != blocks.size() || columns.Ends.size() != blocks.size() ||
      !std::ranges::is_sorted(blocks) ||
      std::ranges::any_of(blocks, [&](std::int32_t b) { return b < 1 || b >= block_count; })) {
    return std::nullopt;
  }
  std::vector<WordBlockHead> heads;
  heads.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::int64_t start = columns.Starts[i], end = columns.Ends[i];
    // Each head must satisfy 0 <= start <= end <= body_end, so an empty head is allowed. A single
    // bad one rejects the whole list, not just its own entry.
    if (start < 0 || end < start || end > body_end) return std::nullopt;
    heads.push_back({start, end});
  }
  return heads;
}

std::string ToString(WordDocumentBlockKind kind) {
  switch (kind) {
    case WordDocumentBlockKind::Paragraph: return "Paragraph";
    case WordDocumentBlockKind::Table: return "Table";
    case WordDocumentBlockKind::ContentControl: return "ContentControl";
    case WordDocumentBlockKind::Other: return "Other";
    case WordDocumentBlockKind::TableRow: return "TableRow";
  }
  // A value outside the named kinds, for example one cast from a number, is written as its number.
  return std::to_string(static_cast<int>(kind));
}

std::string ToString(WordDocumentNoteKind kind) {
  switch (kind) {
    case WordDocumentNoteKind::Footnote: return "Footnote";
    case WordDocumentNoteKind::Endnote: return "Endnote";
  }
  return std::to_string(static_cast<int>(kind));
}

std::string WordDocumentNoteHtml::ToString() const {
  // The viewer:: prefix is needed because the member ToString hides the free functions of that
  // name inside the class.
  return "WordDocumentNoteHtml { Kind = " + viewer::ToString(Kind) + ", Number = " + std::to_string(Number) +
         ", Label = " + Label + ", Html = " + Html + " }";
}

std::string WordDocumentBlockHtml::ToString() const {
  std::string notes = "[";
  // The separator goes before every note but the first, so a block without notes gives "[]".
  for (std::size_t i = 0; i < Notes.size(); ++i) notes += (i ? ", " : "") + Notes[i].ToString();
  notes += "]";
  return "WordDocumentBlockHtml { BlockIndex = " + std::to_string(BlockIndex) + ", Kind = " + viewer::ToString(Kind) +
         ", Html = " + Html + ", Notes = " + notes + ", IsProvisional = " + (IsProvisional ? "True" : "False") + " }";
}

std::string WordDocumentNoteReference::ToString() const {
  return "WordDocumentNoteReference { Kind = " + viewer::ToString(Kind) + ", Number = " + std::to_string(Number) +
         ", BlockIndex = " + std::to_string(BlockIndex) + " }";
}

std::string WordDocumentHeading::ToString() const {
  return "WordDocumentHeading { BlockIndex = " + std::to_string(BlockIndex) + ", Level = " + std::to_string(Level) +
         ", Text = " + Text + " }";
}

std::string WordDocumentSection::ToString() const {
  return "WordDocumentSection { FirstBlockIndex = " + std::to_string(FirstBlockIndex) +
         ", TextWidthTwips = " + std::to_string(TextWidthTwips) +
         ", ColumnLeftTwips = " + std::to_string(ColumnLeftTwips) + " }";
}

std::string WordDocumentPicture::ToString() const {
  // Only the size of the picture data is written, which keeps the text short for large pictures.
  return "WordDocumentPicture { ContentType = " + ContentType + ", Bytes = " + std::to_string(Bytes.size()) +
         " bytes }";
}

}  // namespace orv::viewer
