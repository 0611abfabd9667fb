/*
 * Splits a stream of characters into blocks and gathers list labels, headings and anchor states on
 * the way. Feed looks for paragraph marks and overlong paragraphs, OnParagraphEnd decides whether
 * a paragraph is a block or part of a table row, and AddBlock appends to the parallel lists of
 * starts, kinds and label indices. Open paragraphs and rows are carried from one chunk to the
 * next, so chunks must be fed in order without gaps, and Finish comes after the last. Once
 * limit_cp_ is set, no further block is added.
 */
#include "viewer/doc/doc_binary_block_scanner.h"

#include <algorithm>
#include <cstring>

namespace orv::viewer {

DocBinaryBlockScanner::DocBinaryBlockScanner(DocBinaryParagraphHtmlRenderer& renderer,
                                             DocBinaryStyleSheet& style_sheet,
                                             std::shared_ptr<const DocBinaryListDefinitions> lists,
                                             std::int32_t start_cp)
    : renderer_(renderer), style_sheet_(style_sheet), counter_(std::move(lists)), paragraph_start_(start_cp) {}

void DocBinaryBlockScanner::Feed(const char16_t* characters, std::size_t count, std::int32_t first_cp) {
  const auto scan = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && limit_cp_ < 0; ++i) {
      const char16_t c = characters[i];
      const std::int32_t after = first_cp + static_cast<std::int32_t>(i) + 1;
      // A mark belongs to the paragraph it ends, so the next one starts at the CP after it.
      // Without a mark, a paragraph past the cut length is cut after a space, or past the hard
      // length after any unit but a high surrogate, which would split a pair.
      if (c == 13 || c == 7 || c == 12) {
        OnParagraphEnd(after, c);
      } else if (after - paragraph_start_ >= WordDocumentLimits::kBlockCutUnits && paragraph_start_ != uncut_start_ &&
                 (c == u' ' || (after - paragraph_start_ >= WordDocumentLimits::kBlockHardCutUnits &&
                                (c < 0xD800 || c > 0xDBFF)))) {
        CutLongParagraph(after);
      }
    }
  };
  // The marks are all below 14, which text seldom is: eight units at a time are passed over when none is, and
  // the paragraph is not long enough to be cut in them.
  using Units = std::uint16_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 8 <= count && limit_cp_ < 0; i += 8) {
    Units u;
    std::memcpy(&u, characters + i, sizeof u);
    const Units low = reinterpret_cast<Units>(u < 14);
    std::uint64_t halves[2];
    std::memcpy(halves, &low, sizeof halves);
    // The length is tested at the end of the eight units, so a cut that falls due at any of them
    // sends the group through scan. Other characters below 14, such as a tab, also lead there and
    // are simply passed over.
    if ((halves[0] | halves[1]) != 0 ||
        (first_cp + static_cast<std::int32_t>(i) + 8 - paragraph_start_ >= WordDocumentLimits::kBlockCutUnits &&
         paragraph_start_ != uncut_start_))
      scan(i, i + 8);
  }
  scan(i, count);
}

void DocBinaryBlockScanner::CutLongParagraph(std::int32_t at) {
  // Outside tables only: a row stays one block. The text after the cut is a block of its own, rendered with the
  // paragraph's properties; the label and the heading go with the part that holds the mark.
  if (row_start_ >= 0 || renderer_.ReadTableFlags(paragraph_start_, at).IsTableParagraph) {
    uncut_start_ = paragraph_start_;  // asked once per paragraph
    return;
  }
  // The list counter is not advanced and no snapshot is taken for a cut part; both wait for the
  // mark. The remainder then reaches OnParagraphEnd as if it began at the cut.
  AddBlock(paragraph_start_, WordDocumentBlockKind::Paragraph);
  paragraph_start_ = at;
}

void DocBinaryBlockScanner::OnParagraphEnd(std::int32_t end, char16_t mark) {
  const std::int32_t start = paragraph_start_;
  // Moved on before any of the returns below, so that the next paragraph starts right on every
  // path.
  paragraph_start_ = end;
  // The state before this paragraph is counted, for an anchor that may start here.
  if (row_start_ < 0 && start >= NextAnchorCp && !pending_)
    pending_ = Snapshot{counter_.ExportState(), start};
  const DocBinaryParagraphHtmlRenderer::TableFlags table = renderer_.ReadTableFlags(start, end);
  const DocBinaryParagraphHtmlRenderer::ParagraphNumbering paragraph = renderer_.ResolveNumbering(start, end);
  std::optional<std::string> label;
  const std::int32_t ilfo = paragraph.NumberingId;
  const int ilvl = paragraph.NumberingLevel;
  // Next advances the counter, so the snapshot above has to come first and ContextOf after.
  // Paragraphs with an id below 1 leave the counter as it was.
  if (ilfo >= 1) label = counter_.Next(ilfo, ilvl);
  const std::optional<std::string> context =
      label && !label->empty() && !labels_.Full() ? counter_.ContextOf(ilfo, ilvl) : std::nullopt;
  // A paragraph ended by U+0007 counts as part of a row even when its flags do not say so.
  if (!table.IsTableParagraph && mark != 7) {
    // A row that had no row-end paragraph is closed by the first paragraph outside it, and before
    // that paragraph's own block, which keeps the starts ascending.
    if (row_start_ >= 0) {
      AddBlock(row_start_, WordDocumentBlockKind::TableRow);
      row_start_ = -1;
    }
    AddBlock(start, WordDocumentBlockKind::Paragraph);
    // At the limit AddBlock added nothing, and back() below would refer to an earlier block or to
    // an empty list.
    if (limit_cp_ >= 0) return;
    if (label && !label->empty())
      label_indices_.back() = labels_.Add({*label, context.value_or(std::string())}, context ? 1 : 0);
    if (HeadingsEnabled) {
      const int level = style_sheet_.HeadingLevelOf(paragraph.Istd);
      if (level >= 1) {
        // At most 300 CPs are read: a heading from 1000 to 1500 gives the text of 1000 to 1300.
        std::string text = renderer_.PlainText(start, std::min(start + kHeadingTextLength, end));
        if (!text.empty() && heading_budget_.Admit(text.size()))
          headings_.push_back({BlockCount() - 1, level, std::move(text)});
      }
    }
    return;
  }
  if (row_start_ < 0) row_start_ = start;
  // Labels in rows are kept while they are fewer than an index's lists may grow.
  if (label && !label->empty() &&
      cell_labels_.size() + open_row_labels_.size() < WordDocumentLimits::kMaxListEntries) {
    // The block number is not known until the row closes; the 0 is replaced in AddBlock.
    if (const std::int32_t id = labels_.Add({*label, {}}); id >= 0) open_row_labels_.push_back({0, start, id});
  }
  if (table.IsRowEnd) {
    AddBlock(row_start_, WordDocumentBlockKind::TableRow);
    row_start_ = -1;
  }
}

void DocBinaryBlockScanner::AddBlock(std::int32_t start, WordDocumentBlockKind kind) {
  if (limit_cp_ >= 0) return;
  // The limit is noticed only when one block too many arrives. With MaxBlocks 2 and starts 0, 10
  // and 20, the first two are kept and limit_cp_ becomes 20; a text of exactly two blocks sets no
  // limit.
  if (BlockCount() >= MaxBlocks) {
    limit_cp_ = start;
    return;
  }
  starts_.push_back(start);
  kinds_.push_back(static_cast<std::uint8_t>(kind));
  label_indices_.push_back(-1);
  // The state is valid for one block only. It is attached when the snapshot was taken at this
  // block's start, which for a row is its first paragraph.
  anchor_state_.reset();
  if (pending_ && pending_->Cp == start) {
    anchor_state_ = std::move(pending_->State);
    pending_.reset();
  }
  if (kind == WordDocumentBlockKind::TableRow) {
    // Rows close in block order, so cell_labels_ stays sorted by block, as the binary search in
    // CellLabelsAt requires.
    for (CellLabel& label : open_row_labels_) {
      label.Block = BlockCount() - 1;
      cell_labels_.push_back(label);
    }
  }
  open_row_labels_.clear();
  // Called last, when the block and its anchor state are in place. A NextAnchorCp set by the
  // callback applies from the next paragraph end on.
  if (BlockAdded) BlockAdded(BlockCount() - 1, start);
}

void DocBinaryBlockScanner::CloseOpenRow() {
  if (row_start_ < 0) return;
  AddBlock(row_start_, WordDocumentBlockKind::TableRow);
  row_start_ = -1;
}

// The row comes before the trailing text to keep the order. Text without a closing mark becomes a
// plain block with no label or heading, as OnParagraphEnd does not run for it.
void DocBinaryBlockScanner::Finish(std::int32_t end_cp) {
  CloseOpenRow();
  if (paragraph_start_ < end_cp) AddBlock(paragraph_start_, WordDocumentBlockKind::Paragraph);
  if (starts_.empty()) AddBlock(0, WordDocumentBlockKind::Paragraph);
}

// Table rows give none here, because their labels are kept per cell paragraph; an index of -1
// marks a block without a label.
std::optional<std::string> DocBinaryBlockScanner::ListLabelAt(std::int32_t local) const {
  if (local < 0 || local >= BlockCount()) return std::nullopt;
  const std::int32_t i = label_indices_[static_cast<std::size_t>(local)];
  return i < 0 ? std::nullopt : std::optional<std::string>(labels_.Text(static_cast<std::size_t>(i)));
}

std::vector<std::pair<std::int32_t, std::string>> DocBinaryBlockScanner::CellLabelsAt(std::int32_t local) const {
  std::vector<std::pair<std::int32_t, std::string>> out;
  auto it = std::lower_bound(cell_labels_.begin(), cell_labels_.end(), local,
                             [](const CellLabel& label, std::int32_t block) { return label.Block < block; });
  // With labels in blocks 2, 2 and 5, asking for 2 returns the first two, and asking for 3 lands
  // on 5 and returns nothing.
  for (; it != cell_labels_.end() && it->Block == local; ++it) {
    out.emplace_back(it->Cp, std::string(labels_.Text(static_cast<std::size_t>(it->Label))));
  }
  return out;
}

std::optional<std::string> DocBinaryBlockScanner::ListContextAt(std::int32_t local) const {
  if (local < 0 || local >= BlockCount()) return std::nullopt;
  const std::int32_t i = label_indices_[static_cast<std::size_t>(local)];
  // The tag tells a label without a context from one whose context is an empty string.
  if (i < 0 || labels_.Tag(static_cast<std::size_t>(i)) == 0) return std::nullopt;
  return std::string(labels_.Text(static_cast<std::size_t>(i), 1));
}

}  // namespace orv::viewer
