#pragma once
// Cuts the main text of a .doc into blocks, fed its characters in order: a paragraph outside tables is a block
// (one longer than WordDocumentLimits::kBlockCutUnits is cut into several), and all paragraphs of one table row
// are one. Records each block's start and kind, the list label and list context of its paragraph (the list
// counter runs over every numbered paragraph, table cells included) and the headings. Used for the index build, for rescans of one span from an anchor and by the search cursor; not
// thread-safe (the document's lock).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_label_pool.h"
#include "viewer/core/word_document_records.h"
#include "viewer/doc/doc_binary_list_counter.h"
#include "viewer/doc/doc_binary_list_definitions.h"
#include "viewer/doc/doc_binary_paragraph_html_renderer.h"
#include "viewer/doc/doc_binary_style_sheet.h"

namespace orv::viewer {

class DocBinaryBlockScanner {
 public:
  static constexpr std::int32_t kNoAnchor = 2147483647;
  static constexpr std::int32_t kHeadingTextLength = 300;

  // The collaborators stay the document's.
  DocBinaryBlockScanner(DocBinaryParagraphHtmlRenderer& renderer, DocBinaryStyleSheet& style_sheet,
                        std::shared_ptr<const DocBinaryListDefinitions> lists, std::int32_t start_cp);

  // A chunk of text whose first character is at first_cp; paragraphs end after U+000D, U+0007 and U+000C.
  void Feed(const char16_t* characters, std::size_t count, std::int32_t first_cp);
  // Closes an open row and the text after the last mark; an empty range still gives one block.
  void Finish(std::int32_t end_cp);
  // Closes a row left open at the end of a span (the next anchor starts after it).
  void CloseOpenRow();

  std::int32_t BlockCount() const { return static_cast<std::int32_t>(starts_.size()); }
  // The blocks reached MaxBlocks: the text ends at LimitCp, where the next block would have started, and nothing
  // more is recorded.
  bool BlockLimitReached() const { return limit_cp_ >= 0; }
  std::int32_t LimitCp() const { return limit_cp_; }
  const std::vector<std::int32_t>& BlockStarts() const { return starts_; }
  const std::vector<std::uint8_t>& BlockKinds() const { return kinds_; }
  std::optional<std::string> ListLabelAt(std::int32_t local) const;
  std::optional<std::string> ListContextAt(std::int32_t local) const;
  // The labels of a table row's numbered paragraphs as (start CP of the paragraph, label), in order; empty for
  // other blocks.
  std::vector<std::pair<std::int32_t, std::string>> CellLabelsAt(std::int32_t local) const;
  std::size_t LabelCount() const { return labels_.size(); }
  const std::vector<WordDocumentHeading>& Headings() const { return headings_; }

  // Raised with (block index, block start CP) after each block is added.
  std::function<void(std::int32_t block, std::int32_t start_cp)> BlockAdded;
  // The list-counter state attached to the block just added (the state before its paragraph was counted), or none.
  const std::optional<std::vector<std::uint8_t>>& AnchorState() const { return anchor_state_; }

  DocBinaryListCounter& ListCounter() { return counter_; }
  // Paragraphs starting at or after it, outside table rows, take a list-counter snapshot for an anchor.
  std::int32_t NextAnchorCp = kNoAnchor;
  bool HeadingsEnabled = true;
  std::int32_t MaxBlocks = WordDocumentLimits::kMaxBlocks;
  std::int32_t ParagraphStart() const { return paragraph_start_; }
  std::int32_t RowStart() const { return row_start_; }

 private:
  void OnParagraphEnd(std::int32_t end, char16_t mark);
  void CutLongParagraph(std::int32_t at);
  void AddBlock(std::int32_t start, WordDocumentBlockKind kind);

  DocBinaryParagraphHtmlRenderer& renderer_;
  DocBinaryStyleSheet& style_sheet_;
  DocBinaryListCounter counter_;
  std::vector<std::int32_t> starts_;
  std::vector<std::uint8_t> kinds_;
  std::vector<std::int32_t> label_indices_;
  // Each label's text and context, tagged 1 when it has a context.
  WordLabelPool labels_{2};
  std::vector<WordDocumentHeading> headings_;
  // Labels of numbered paragraphs in table rows: those of the open row, then every row's by block.
  struct CellLabel {
    std::int32_t Block = 0;
    std::int32_t Cp = 0;
    std::int32_t Label = 0;
  };
  std::vector<CellLabel> open_row_labels_;
  std::vector<CellLabel> cell_labels_;
  WordIndexListBudget heading_budget_;
  std::optional<std::vector<std::uint8_t>> anchor_state_;
  std::int32_t paragraph_start_;
  std::int32_t row_start_ = -1;
  std::int32_t uncut_start_ = -1;  // the start of a paragraph found in a table, which is not cut
  std::int32_t limit_cp_ = -1;
  struct Snapshot {
    std::vector<std::uint8_t> State;
    std::int32_t Cp = 0;
  };
  std::optional<Snapshot> pending_;
};

}  // namespace orv::viewer
