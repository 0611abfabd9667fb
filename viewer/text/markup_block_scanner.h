#pragma once
// Cuts a byte stream into blocks without decoding its text: every line of a plain-text file is a block (a line
// without content reuses the block it would have started; a line of 64 KiB or more is cut after a space, one of
// 256 KiB after a whole character), tags are recognised and kept on a 32-entry element stack whose start-tag texts
// become the block's stack id, and h1-h6 elements become headings. For each block it records its start offset,
// its text length in units (bytes, or two-byte UTF-16 units) and its stack id. At span points its state can be
// exported and a new scanner resumed from it in the middle of the stream. Bounded memory whatever the stream:
// the caller removes blocks it has taken over. Used by one thread at a time.
//
// Markup mode (a web archive's decoded page): nothing is a block before <body>, block-level elements outside
// tables start blocks, line ends are text, </body> or </html> stops the scan, and the style elements before the
// body are collected. A Torat Emet book (plain text of width 1 with a head): no block before the body start,
// line marks make headings and labels, note lines are skipped, and only the eight inline tags are elements.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_records.h"
#include "viewer/encoding/text_encoding.h"
#include "viewer/text/markup_scan_state.h"
#include "viewer/text/markup_stack_table.h"
#include "viewer/text/torat_emet_head.h"

namespace orv::viewer {

enum class MarkupScanMode {
  PlainText,  // every line a candidate block, always in the body
  Markup,     // web archives: blocks made by block-level elements
};

// A tag as ParseTag splits it.
struct MarkupTag {
  std::string Name;  // lower-case; empty when the tag has none
  bool IsEndTag = false;
  bool IsSelfClosing = false;
  bool operator==(const MarkupTag&) const = default;
};

class MarkupBlockScanner {
 public:
  static constexpr std::int32_t kMaxStackDepth = 32;
  static constexpr std::int32_t kMaxTagUnits = 2048;
  static constexpr std::int32_t kMaxCommentUnits = 65536;
  static constexpr std::int32_t kMaxHeadingBytes = 400;
  // A space this far into a line cuts it; a line this long is cut after any whole character.
  static constexpr std::int64_t kSpaceCutDistance = WordDocumentLimits::kBlockCutUnits;
  static constexpr std::int64_t kHardCutDistance = WordDocumentLimits::kBlockHardCutUnits;
  static constexpr std::size_t kMaxStyleBytes = 524288;

  // unit_width 1 or 2 (UTF-16, big-endian for code page 1201). The scanner holds a stack table of its own (of that
  // text limit) until UseIndexStacks gives it an index's. The head makes a plain-text scan of width 1 a Torat Emet
  // book.
  MarkupBlockScanner(MarkupScanMode mode, int unit_width, bool big_endian, TextEncoding encoding,
                     const ToratEmetHead* head = nullptr,
                     std::int64_t stack_text_limit = MarkupStackTable::kDefaultTextLimit);

  // A scanner that continues from an exported state, over an index's stack table, refusing stacks the table does
  // not know. "Markup index: anchor stack out of range." or "Markup index: anchor stack damaged."
  // (InvalidDataError) when the state does not fit the table.
  static std::unique_ptr<MarkupBlockScanner> ResumeSpan(MarkupScanMode mode, int unit_width, bool big_endian,
                                                        TextEncoding encoding,
                                                        std::shared_ptr<MarkupStackTable> stacks,
                                                        const MarkupScanState& state,
                                                        const ToratEmetHead* head = nullptr);
  // Makes a fresh scanner use an index's stack table and refuse stacks it does not know (a rescan from the start).
  void UseIndexStacks(std::shared_ptr<MarkupStackTable> stacks);

  // The blocks a stream may have, counted from its start: the block after the last stops the scan.
  std::int32_t MaxBlocks = WordDocumentLimits::kMaxBlocks;

  // Opens a block at the offset (a plain-text stream's first block, at its text start).
  void StartBlock(std::int64_t offset);
  // The next piece of the stream, which begins at `offset`; pieces must be contiguous. A line is cut at positions
  // that depend on the piece bounds, so a rescan feeds the pieces of the pass.
  void Feed(std::span<const std::uint8_t> bytes, std::int64_t offset);
  // Ends the scan at the end offset: an open heading is finished, a last block that starts at or after the end
  // is removed.
  void Finish(std::int64_t end_offset);
  // Drops the first held blocks; ArgumentOutOfRangeError ("count") when the current block would go.
  void RemoveFirstBlocks(std::int32_t count);

  bool IsAtSpanPoint();
  // InvalidOperationError "not at a span point" elsewhere.
  MarkupScanState ExportSpanState();

  // The name, lower-cased, runs from the second character (third for an end tag) over letters, decimal digits,
  // "-", ":" and "_"; an end tag has "/" second, a self-closing tag "/" second to last.
  static MarkupTag ParseTag(std::u16string_view tag);
  static MarkupTag ParseTag(std::string_view tag);
  // script, style, title, textarea, xmp: content that is not markup.
  static bool IsRawTextElement(std::string_view name);
  static bool IsVoidElement(std::string_view name);

  // The held blocks, parallel lists; entry i is block FirstHeldBlock() + i, the last one the current block.
  const std::vector<std::int64_t>& BlockStarts() const { return starts_; }
  const std::vector<std::int32_t>& BlockTextLengths() const { return lengths_; }
  const std::vector<std::int32_t>& BlockStackIds() const { return stack_ids_; }
  // 1 where the block goes on with the text of the one before: a long line or run cut there.
  const std::vector<std::uint8_t>& BlockStartsByCut() const { return cuts_; }
  std::int32_t FirstHeldBlock() const { return first_held_block_; }
  std::int32_t HeldBlockCount() const { return static_cast<std::int32_t>(starts_.size()); }
  // The absolute number of the current block; -1 before the first.
  std::int32_t CurrentBlock() const { return first_held_block_ + HeldBlockCount() - 1; }
  const std::vector<WordDocumentHeading>& Headings() const { return headings_; }
  const std::shared_ptr<MarkupStackTable>& Stacks() const { return stacks_; }
  // Stopped by </body> or </html> (markup), or by a block past MaxBlocks; the text ends at StopOffset then.
  bool IsStopped() const { return stopped_; }
  std::int64_t StopOffset() const { return stop_offset_; }
  bool IsInBody() const { return in_body_; }
  std::int64_t TagStart() const { return tag_start_; }
  // The style elements met before the body, decoded ("" when none).
  std::string StyleText() const;

 private:
  enum class TagState : std::uint8_t {
    Text, TagOpen, EndTagOpen, InTag, Declaration, CommentStart, Comment, BogusComment, RawText
  };
  struct OpenElement {
    std::string Name;
    std::string TagText;
    std::int32_t Units;  // UTF-16 units of TagText
  };

  void FeedUnits8(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);
  void FeedUnits16(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);
  bool CanTakeRun() const {
    return state_ == TagState::Text && !pending_cr_ && !stopped_ && label_ < Label::Ended && skip_to_ == 0 &&
           prefix_ == Prefix::Off && pending_mark_ < 0;
  }
  // A pending label's say over the unit; true when it consumed it.
  bool LabelUnit(std::uint32_t unit, std::int64_t offset);
  void MarkUnit(std::uint32_t unit);
  void OpenHeading(std::int32_t level, bool from_mark);
  bool IsLocalElement(std::string_view name) const;
  // A run of line ends (CR, LF) in plain text that each end an empty line, which reuses its block, in one step:
  // how many bytes it took (0 where the rules of line ends would do more).
  std::size_t EmptyLines(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);
  // The bytes of a run of plain text (no special byte among them) in one step.
  void AddBulkText(const std::uint8_t* bytes, std::size_t count);
  // How many bytes from `bytes` on can go as one run of text that ends no line and is not cut.
  std::size_t TextRun(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) const;
  void ProcessUnit(std::uint32_t unit, std::int64_t offset);
  void AddTextUnit(std::uint32_t unit, std::int64_t offset);
  // Past the hard cut: the unit ends a character, and a cut follows it; the unit at offset begins one (UTF-8), and
  // a cut precedes it.
  bool EndsCharacter(std::uint32_t unit) const;
  bool CutsBefore(std::uint32_t unit, std::int64_t offset) const;
  void AbandonTag();
  void BufferUnit(std::uint32_t unit);
  void CompleteTag();
  void StartTag(const MarkupTag& tag, const std::string& text);
  void EndTag(const MarkupTag& tag);
  void ImpliedEndTags(const std::string& name);
  void CloseWithin(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> scope);
  void PopTo(std::size_t index);
  void RawTextUnit(std::uint32_t unit, std::int64_t offset);
  void LineEnd(std::int64_t offset);
  void StartBlockAt(std::int64_t offset, bool by_cut = false);
  void FinishHeading();
  std::int32_t CurrentStackId();
  std::int32_t TagUnits() const { return static_cast<std::int32_t>(tag_buffer_.size()) / unit_width_; }
  void AppendUnitBytes(std::string& to, std::uint32_t unit) const;

  const bool markup_;
  const int unit_width_;
  const bool big_endian_;
  const TextEncoding encoding_;
  const bool utf8_;
  const bool double_byte_;
  const bool shift_jis_;

  std::vector<std::int64_t> starts_;
  std::vector<std::int32_t> lengths_;
  std::vector<std::int32_t> stack_ids_;
  std::vector<std::uint8_t> cuts_;
  std::int32_t first_held_block_ = 0;
  std::int64_t block_start_ = 0;  // of the current block: the base of the long-line rules
  bool block_has_content_ = false;

  std::vector<OpenElement> stack_;
  std::int32_t unpushed_depth_ = 0;
  std::int32_t table_depth_ = 0;
  bool stack_changed_ = false;
  std::shared_ptr<MarkupStackTable> stacks_;
  std::int32_t stack_id_ = 0;
  bool refuse_unknown_stacks_ = false;

  TagState state_ = TagState::Text;
  std::string tag_buffer_;  // the stream's bytes of the tag, from its "<"
  std::int64_t tag_start_ = 0;
  std::int64_t tag_byte_length_ = 0;
  bool in_quotes_ = false;
  std::uint32_t quote_ = 0;
  std::uint32_t last_nonblank_ = 0;
  std::string raw_name_;
  std::int32_t raw_match_ = 0;
  std::int64_t raw_lt_offset_ = 0;
  std::int32_t comment_units_ = 0;
  std::int32_t dashes_ = 0;

  std::int32_t odd_byte_ = -1;  // the first byte of a UTF-16 unit split between two pieces
  std::int64_t odd_offset_ = 0;
  bool pending_cr_ = false;

  std::int32_t heading_level_ = 0;
  std::int32_t heading_block_ = -1;
  std::string heading_bytes_;
  bool heading_from_mark_ = false;
  std::vector<WordDocumentHeading> headings_;
  std::vector<WordDocumentHeading> level4_headings_;
  WordIndexListBudget heading_budget_;  // of both lists  // from marks in a book whose level-4 marks may not count

  bool trail_next_ = false;
  bool in_body_ = true;
  bool stopped_ = false;
  std::int64_t stop_offset_ = -1;
  bool collect_style_ = false;
  std::string style_bytes_;
  std::size_t style_match_start_ = 0;  // where the style bytes stood at the "<" that began the end-tag match

  // Torat Emet books.
  enum class Prefix : std::uint8_t { Off, Armed, WaitSpace };
  enum class Label : std::uint8_t { None, Open, Ended, Joining };
  bool torat_emet_ = false;
  std::int64_t body_start_ = -1;
  std::vector<ToratEmetNote> notes_;
  std::size_t note_cursor_ = 0;
  std::int64_t skip_to_ = 0;
  Prefix prefix_ = Prefix::Off;
  int mark_level_ = 0;
  Label label_ = Label::None;
  std::int64_t pending_block_start_ = 0;
  std::int32_t pending_mark_ = -1;
  std::int64_t pending_mark_offset_ = 0;
  bool at_line_start_ = false;
  bool is_heading_line_ = false;
  bool is_after_heading_ = false;
  bool join_lines_ = true;
  bool level4_are_headings_ = true;
};

}  // namespace orv::viewer
