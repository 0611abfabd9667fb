#pragma once
// The parser sink that cuts an RTF document into blocks (a body paragraph, or a whole table row) and collects what
// its index keeps. Incremental: over the whole file from byte 0, in steps, yielding partial indexes and at the end
// the complete one. Span: over one anchor span of an existing index, from the anchor's parser state, recovering
// the per-block facts of those blocks and optionally searching their text.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_direction.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_label_pool.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_field_tracker.h"
#include "viewer/rtf/rtf_list_numbering.h"
#include "viewer/rtf/rtf_parser.h"
#include "viewer/rtf/rtf_random_access_index.h"
#include "viewer/rtf/rtf_sink.h"
#include "viewer/rtf/rtf_span_search.h"

namespace orv::viewer {

class RtfRandomAccessIndexBuilder final : public RtfSink {
 public:
  static constexpr std::int64_t kAnchorDistance = 0x40000;  // 256 KiB
  static constexpr std::int64_t kMaxRowBytes = 0x400000;    // 4 MiB
  static constexpr std::size_t kMaxHeadingLength = 200;
  // A paragraph (outside tables and fields) whose text reaches this many units is cut into blocks there.
  static constexpr std::int32_t kCutTextLength = WordDocumentLimits::kBlockCutUnits;
  static constexpr std::int32_t kProgressInterval = 4096;
  static constexpr std::int32_t kDirectionSampleBlocks = 100;

  static std::unique_ptr<RtfRandomAccessIndexBuilder> Incremental(ISeekableReadStream& stream,
                                                                  std::int64_t source_length,
                                                                  std::int64_t last_write_ticks,
                                                                  WordDocumentIndexProgressReceiver progress,
                                                                  std::stop_token cancel,
                                                                  std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);
  // "RTF index: an anchor without a parser snapshot." for a state without one.
  static std::unique_ptr<RtfRandomAccessIndexBuilder> ResumableSpan(ISeekableReadStream& stream,
                                                                   const RtfDocumentTables& tables,
                                                                   std::int64_t position,
                                                                   std::span<const std::uint8_t> anchor_state,
                                                                   std::int64_t end_position, bool is_last_span);
  ~RtfRandomAccessIndexBuilder() override;

  // Incremental: parses until `target` blocks are known or the document ends.
  void AdvanceUntilKnown(std::int32_t target);
  RtfRandomAccessIndex Complete();
  RtfRandomAccessIndex CreatePartialIndex();
  bool IsComplete() const { return complete_; }
  // Later advancing cannot be cancelled through the open's token.
  void DropCancellation() { cancel_ = {}; }

  // Span mode.
  void ScanThrough(std::int32_t block);
  void Search(RtfSpanSearch& search, std::int32_t block);
  bool HasEnded() const { return ended_; }

  bool IsSearching() const;
  std::int32_t KnownBlockCount() const { return static_cast<std::int32_t>(starts_.size()); }
  std::optional<std::string> LabelOf(std::int32_t block) const;
  // The block ends where a long paragraph was cut: the next goes on with it.
  bool EndsByCut(std::int32_t block) const { return std::ranges::binary_search(cut_blocks_, block); }
  // The block is a drop cap paragraph (\dropcapt), the initial of the block after it.
  bool IsDropCap(std::int32_t block) const { return std::ranges::binary_search(drop_cap_blocks_, block); }
  // Per-block lists, by block number (within the span in span mode).
  std::int64_t BlockStart(std::int32_t block) const { return starts_[static_cast<std::size_t>(block)]; }
  std::int64_t BlockEnd(std::int32_t block) const { return ends_[static_cast<std::size_t>(block)]; }
  std::uint8_t KindOf(std::int32_t block) const { return kinds_[static_cast<std::size_t>(block)]; }
  std::int32_t TextLengthOf(std::int32_t block) const { return text_lengths_[static_cast<std::size_t>(block)]; }
  std::uint8_t ListLevelOf(std::int32_t block) const { return list_levels_[static_cast<std::size_t>(block)]; }
  std::int32_t StyleOf(std::int32_t block) const { return styles_[static_cast<std::size_t>(block)]; }
  std::int32_t ListOf(std::int32_t block) const { return lists_[static_cast<std::size_t>(block)]; }
  const std::vector<std::uint8_t>& SnapshotOf(std::int32_t block) const;
  const std::string& FieldStateOf(std::int32_t block) const;
  const RtfDocumentTables& Tables() const { return *tables_; }

  // Replaces the field tracker with one over the context (with sequence counters), keeping the open fields.
  void SetFieldContext(std::shared_ptr<WordFieldContext> context);

  static std::vector<std::uint8_t> AnchorHead(std::span<const std::uint8_t> snapshot, std::string_view field_state);
  struct SplitHead {
    std::vector<std::uint8_t> Snapshot;
    std::string FieldState;
  };
  // "RTF index: anchor head damaged." for a length beyond the head.
  static SplitHead SplitAnchorHead(std::span<const std::uint8_t> head);
  // "chicago": *, †, ‡, § repeated; any other format through the shared number formats.
  static std::string FormatNoteNumber(std::int32_t number, std::string_view format);
  // Leading white space skipped, the longest run of letters, upper-cased.
  static std::string WordFieldInstructionName(std::string_view instruction);

  // RtfSink.
  bool WantsText() const override;
  RtfFieldTracker* FieldTracker() override { return tracker_.get(); }
  void Text(std::u16string_view text, const RtfGroupState& group) override;
  void TextLength(std::int32_t count, const RtfGroupState& group) override;
  void ParagraphEnd(const RtfGroupState& group, bool is_section) override;
  void CellEnd(const RtfGroupState& group, bool nested) override;
  void RowEnd(const RtfGroupState& group, bool nested) override;
  void Break(RtfWord word, const RtfGroupState& group) override;
  void FootnoteStart() override;
  void FootnoteEnd(bool is_endnote) override;
  void FootnoteMark(const RtfGroupState& group) override;
  void ListTextStart() override;
  void ShapeEnd(RtfShapePlacement& shape, const RtfGroupState& group) override;
  void Embedded(std::int32_t kind, const RtfGroupState& group) override;
  void GroupClosed(std::int32_t depth) override;
  void PageSetup(RtfWord word, std::int32_t value) override;
  void FieldStart(std::int32_t depth) override;
  void FieldInstruction(const std::string& instruction) override;
  void FieldResultStart() override;
  void BookmarkStart(const std::string& name) override;
  void TakeStart(std::int64_t offset) override;

 private:
  enum class Mode { Incremental, Span };
  RtfRandomAccessIndexBuilder(Mode mode, ISeekableReadStream& stream, const RtfDocumentTables* tables);

  bool IndexWantsText() const;
  bool InFootnote() const { return parser_->FootnoteDepth() >= 0; }
  bool InListText() const { return parser_->ListTextDepth() >= 0; }
  bool InShapeText() const { return parser_->ShapeTextDepth() >= 0; }
  std::int32_t StyleOutlineLevel(std::int32_t style) const;
  void SearchBreak();
  void SearchOutput(const WordFieldOutput& output);
  // Ends the block the document's end closes, numbering its paragraph when it belongs to a list.
  void EndLastBlock();
  void EndBlock(std::int64_t end, bool at_document_end, const std::optional<std::u16string>& label,
                std::int32_t level);
  void EndSection();
  void RunParser(std::int64_t start, std::int64_t end);
  // A long paragraph's text: asks the parser for a place to cut its block (RunParser cuts it there).
  void CutWhenLong(const RtfGroupState& group);
  RtfListNumbering& Numbering();
  std::int32_t InternSnapshot();
  std::int32_t InternFieldState(std::string state);
  // The label's entry, or -1 past the labels' bound.
  std::int32_t InternLabel(const std::u16string& label);
  RtfRandomAccessIndex CreateIndex(bool partial);
  void ThrowIfCancelled() const;
  void ReportProgress(std::int64_t position) const;

  Mode mode_;
  ISeekableReadStream* stream_;
  std::unique_ptr<RtfDocumentTables> own_tables_;
  const RtfDocumentTables* tables_;
  std::unique_ptr<RtfParser> parser_;
  std::unique_ptr<RtfFieldTracker> tracker_;
  std::unique_ptr<RtfListNumbering> numbering_;

  // Per known block.
  std::vector<std::int64_t> starts_, ends_;
  std::vector<std::uint8_t> kinds_;
  std::vector<std::int32_t> text_lengths_, snapshot_ids_, field_state_ids_;
  std::vector<std::uint8_t> list_levels_;
  std::vector<std::int32_t> styles_, lists_, label_ids_;

  // Interning.
  std::vector<std::vector<std::uint8_t>> snapshots_;
  std::unordered_map<std::uint64_t, std::vector<std::int32_t>> snapshot_ids_by_hash_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::string> field_states_;
  std::unordered_map<std::string, std::int32_t> field_state_ids_by_text_;
  WordLabelPool labels_;

  // Document lists.
  std::vector<WordDocumentHeading> headings_;
  std::vector<RtfNoteReference> notes_;
  std::vector<std::string> bookmark_names_;
  std::vector<std::int32_t> bookmark_blocks_;
  std::vector<std::int32_t> section_last_blocks_, section_widths_, section_offsets_;
  std::vector<std::string> index_entries_;
  WordIndexListBudget heading_budget_, note_budget_, bookmark_budget_, section_budget_, index_entry_budget_;
  struct Anchor {
    std::vector<std::uint8_t> State;
    std::int64_t Position = 0;
    std::int32_t FirstBlock = 0;
  };
  std::vector<Anchor> anchors_;

  // The block being built.
  bool open_ = false;
  bool has_content_ = false;
  bool table_row_ = false;
  bool paragraph_seen_ = false;
  std::int64_t start_ = 0;
  std::int32_t text_length_ = 0;
  std::int32_t style_ = -1, list_ = -1;
  std::u16string heading_;
  bool list_text_seen_ = false;
  bool list_text_blank_ = false;   // the list text holds nothing but spaces and tabs: as if absent
  bool list_text_broken_ = false;  // the list text holds a character that did not decode
  // The list of the open block's text, for a last paragraph that the document's end closes without \par.
  std::int32_t text_list_ = -1;
  std::int32_t text_list_level_ = 0;
  bool section_end_pending_ = false;
  std::int32_t start_snapshot_ = 0, start_field_state_ = 0;

  // Page setup in twips: document values and section values.
  std::int32_t paper_width_ = 12240, margin_left_ = 1800, margin_right_ = 1800, gutter_ = 0;
  std::optional<std::int32_t> sect_paper_width_, sect_margin_left_, sect_margin_right_, sect_gutter_;

  std::int32_t footnotes_ = 0, endnotes_ = 0;
  bool next_note_numbered_ = false;
  // The paragraphs with text of the first blocks; \rtldoc decides without one.
  WordDocumentDirectionVote direction_;
  mutable std::int32_t cached_style_ = INT32_MIN;
  mutable std::int32_t cached_style_level_ = -1;

  std::int64_t next_anchor_ = 0;
  std::optional<Anchor> candidate_;
  std::int32_t stop_target_ = INT32_MAX;
  RtfSpanSearch* search_ = nullptr;
  std::int32_t search_first_ = 0;

  std::int64_t span_start_ = 0, span_end_ = 0;
  std::int64_t stream_length_ = 0, source_length_ = 0, last_write_ticks_ = 0;
  WordDocumentIndexProgressReceiver progress_;
  std::stop_token cancel_;
  bool started_ = false, complete_ = false, ended_ = false, last_span_ = false;
  std::int32_t max_blocks_ = WordDocumentLimits::kMaxBlocks;  // the index ends after this many blocks
  bool block_limit_reached_ = false;
  std::vector<std::int32_t> cut_blocks_;  // ascending
  std::vector<std::int32_t> drop_cap_blocks_;  // ascending
  bool ending_drop_cap_ = false;  // the block being ended is a drop cap paragraph
  bool ending_by_cut_ = false;             // while EndBlock ends a block where its paragraph was cut
};

}  // namespace orv::viewer
