#pragma once
// Cuts the XML of an OpenDocument body (content.xml, or a whole flat file) into its top-level blocks from raw
// bytes fed in chunks of any size, without building a tree of the body: for each block where it starts and ends,
// its kind, its text bytes, list level and label; along the way headings, notes, bookmarks, blocks with
// identified drawings and page-layout sections. The style sections before the body go to the cascade as trees.
// The open frames and the list numbering can be exported at any block start and a new scanner resumed there.
// Feeding is independent of how the bytes are split. One scanner is used by one thread for one pass.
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

#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_label_pool.h"
#include "viewer/core/word_xml_namespace_scope.h"
#include "viewer/core/word_xml_start_tag.h"
#include "viewer/odt/odt_list_numbering.h"

namespace orv::viewer {

class OdtStyleCascade;

struct OdtNoteReference {
  std::int32_t BlockIndex = 0;
  WordDocumentNoteKind Kind = WordDocumentNoteKind::Footnote;
  std::int32_t Number = 0;  // 0 when the citation carried its own label
  std::string Label;
  std::int64_t BodyStart = -1;
  std::int64_t BodyEnd = -1;
  bool operator==(const OdtNoteReference&) const = default;
  std::string ToString() const;
};

// The label of a list paragraph in a block's table cells: its place among such paragraphs of the block (from 0),
// its label (none for a paragraph without one) and the label's layout.
struct OdtInnerListLabel {
  std::int32_t Place = 0;
  std::optional<std::string> Label;
  std::string Layout;
  bool operator==(const OdtInnerListLabel&) const = default;
};

class OdtBodyBlockScanner {
 public:
  enum class Name : std::uint8_t {
    Other, Paragraph, Heading, Table, List, ListItem, ListHeader, Section, SectionSource, IndexBody, IndexElement,
    SoftPageBreak, TrackedChanges, NumberedParagraph, Note, NoteCitation, NoteBody, OfficeBody, OfficeText,
    FontFaceDecls, Styles, AutomaticStyles, BinaryData, Annotation, Bookmark, Drawing, TableRow, TableRowGroup,
    TableCell
  };
  // Inside a block, TableStructure (rows and row groups), Cell, InnerList and InnerListItem are the table
  // elements and lists whose list paragraphs are numbered with the body's lists; they count text as Inner does.
  enum class Frame : std::uint8_t {
    Root, Skip, Capture, Body, Text, Transparent, Index, List, ListItem, Block, Inner, InnerNoText, Note,
    NoteCitation, NoteBody, TableStructure, Cell, InnerList, InnerListItem
  };
  struct SectionStart {
    std::int32_t FirstBlock = 0;
    std::int32_t TextWidth = 0;
    std::int32_t ColumnLeft = -1;
    bool operator==(const SectionStart&) const = default;
  };

  static constexpr std::size_t kMaxTagBytes = 1048576;
  static constexpr std::size_t kMaxCaptureBytes = 67108864;
  static constexpr std::size_t kMaxHeadingBytes = 600;
  static constexpr std::size_t kMaxCitationBytes = 64;
  // A paragraph's own text that runs this far past its block's start without a space is cut after any whole
  // character (outside a reference), so that no text node of a block reaches the XML reader's bound of ten
  // million bytes.
  static constexpr std::int64_t kHardCutXmlBytes = 4 * WordDocumentLimits::kBlockCutXmlBytes;

  // The cascade receives the style sections and outlives the scanner.
  explicit OdtBodyBlockScanner(OdtStyleCascade& cascade);
  OdtBodyBlockScanner(const OdtBodyBlockScanner&) = delete;
  OdtBodyBlockScanner& operator=(const OdtBodyBlockScanner&) = delete;

  // The next bytes of the XML, in order and without gaps. A start tag past kMaxTagBytes is read with the
  // attributes that end within its first kMaxTagBytes bytes (the others read as absent); "OpenDocument: a tag
  // longer than 1 MB." (InvalidDataError) for such a root start tag; "OpenDocument: style section larger than
  // 64 MB." (NotSupportedError).
  void Feed(std::span<const std::uint8_t> bytes);

  // Raised when a paragraph, heading, table or drawing opens at block level, before it is recorded: the index it
  // will get and the offset of its "<". The handler may call ExportScanState.
  std::function<void(std::int32_t, std::int64_t)> BlockStarting;

  // Varint frame count, the frames outermost first, the outline counters (WriteOutlineCounters), then the
  // numbering's state.
  std::vector<std::uint8_t> ExportScanState() const;
  // DeltaScanState(the state at the previous call, at construction or at SeedAt, ExportScanState()), from what
  // changed in between: the anchor recorder's form, whose cost does not grow with the lists seen before.
  std::vector<std::uint8_t> ExportScanStateDelta();
  // (frame part, list part); "OpenDocument index: scan state damaged." when the frame count does not fit.
  static std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> SplitScanState(
      std::span<const std::uint8_t> state);
  static std::vector<std::uint8_t> DeltaScanState(std::span<const std::uint8_t> base,
                                                  std::span<const std::uint8_t> state);
  static std::vector<std::uint8_t> ApplyScanStateDelta(std::span<const std::uint8_t> base,
                                                       std::span<const std::uint8_t> delta);
  // The frames of a state as the search text scanner's frames between blocks (OdtSearchTextScanner::Frame):
  // none when the state lies inside a block.
  static std::optional<std::vector<std::uint8_t>> SearchFramesOf(std::span<const std::uint8_t> state);
  // Prepares a new scanner to go on at the "<" of the block at which the state was exported; the blocks it
  // finds are counted from 0 again.
  void SeedAt(const std::string& root_tag, std::int64_t offset, std::span<const std::uint8_t> state);

  // Between two blocks: moves everything recorded for the blocks so far into `keeper` (a scanner that will scan no
  // more) and counts the blocks from 0 again, keeping the scan state. The scanner then goes on as one seeded here
  // with the state exported here would, without the cost of exporting and importing the state.
  void MoveBlocksTo(OdtBodyBlockScanner& keeper);

  // Drops the blocks from the first that did not close on, with everything recorded for them; false when no
  // block closed.
  bool KeepCompleteBlocks();

  // A qualified name by its namespace and local name, in the declarations in scope: the root's (with those of
  // the elements that hold blocks, RootOpenTag) and those of the open elements.
  Name Classify(std::span<const std::uint8_t> name) const;
  const OdtListNumbering& Numbering() const { return numbering_; }
  OdtListNumbering& MutableNumbering() { return numbering_; }
  std::int32_t BlockCount() const { return static_cast<std::int32_t>(BlockStarts.size()); }

  std::vector<std::int64_t> BlockStarts;
  std::vector<std::int64_t> BlockEnds;
  std::vector<WordDocumentBlockKind> BlockKinds;
  std::vector<std::int32_t> BlockTextLengths;
  std::vector<std::uint8_t> BlockListLevels;
  std::vector<std::int32_t> BlockLabelIndexes;
  // The paragraphs of the lists in table cells (the lists of the body's tables, not of frames or notes): the
  // block, the paragraph's place among such paragraphs of its block from 0, its label in ListLabels (-1 for
  // none). In block order; at most WordDocumentLimits::kMaxListEntries.
  struct InnerLabel {
    std::int32_t Block = 0;
    std::int32_t Place = 0;
    std::int32_t Label = -1;
    bool operator==(const InnerLabel&) const = default;
  };
  std::vector<InnerLabel> InnerLabels;
  // The labels of one block's entries, in order.
  std::vector<OdtInnerListLabel> InnerListLabelsOf(std::int32_t block) const;
  // Each label's text and layout.
  WordLabelPool ListLabels{2};
  std::vector<WordDocumentHeading> Headings;
  std::vector<OdtNoteReference> NoteReferences;
  std::vector<std::string> BookmarkNames;
  std::vector<std::int32_t> BookmarkBlocks;
  std::vector<std::int32_t> DrawingBlocks;
  std::vector<SectionStart> SectionStarts;
  // The blocks that go on with a paragraph or table a block before them started (one whose XML passes
  // WordDocumentLimits::kBlockCutXmlBytes is cut before a child, or after a space of its text), with its head.
  std::vector<std::int32_t> ContinuationBlocks;
  std::vector<WordBlockHead> ContinuationHeads;
  // Runs of blocks by the background colour of the sections they stand in: from each first block on, the colour
  // (six hexadecimal digits, empty for none) of the innermost open section that has one.
  std::vector<std::int32_t> BackgroundBlocks;
  std::vector<std::string> BackgroundColors;
  // The colour of a block in such runs, none for none.
  static std::optional<std::string> BackgroundOf(const std::vector<std::int32_t>& blocks,
                                                 const std::vector<std::string>& colors, std::int32_t block);
  // The root element's start tag, with the declarations of the elements that hold blocks (office:body,
  // office:text, sections, lists, indexes) that bind prefixes it leaves unbound: every block is read in it.
  std::string RootOpenTag;
  bool BodyComplete = false;
  // The blocks the body may have; the body counts as complete before the next (BlockLimitReached), and the scanner
  // reads no more, so its owner may stop feeding it.
  std::int32_t MaxBlocks = WordDocumentLimits::kMaxBlocks;
  bool BlockLimitReached = false;

 private:
  enum class State : std::uint8_t { Content, LessThan, PartialTag, Markup, Declaration, Instruction, CData };
  using Bytes = std::span<const std::uint8_t>;

  void SetRoot(std::string root_tag);
  void HoldDeclarations(Bytes tag, std::size_t depth);
  void OnTag(Bytes tag, std::int64_t end);
  void OnOpen(Name name, Bytes tag, std::size_t name_end, std::int64_t end);
  void BlockLevel(Name name, Bytes tag, std::size_t name_end, bool in_item);
  void InsideBlock(Name name, Bytes tag, std::size_t name_end);
  // The table elements and lists inside a block whose list paragraphs are numbered; false for anything else.
  bool InsideTable(Name name, Bytes tag, std::size_t name_end);
  void OnClose(std::int64_t end);
  void OnText(Bytes text, std::int64_t offset);
  void AddText(Bytes text);
  // Where a text without a space is cut from `at` on: at a character's start outside a reference (the text's end
  // when there is none in it).
  std::size_t HardCut(Bytes text, std::size_t at) const;
  // Keeps whether the text seen since the last tag ends inside a reference.
  void NoteReference(Bytes text);
  // Cuts the current block at the offset: what follows is a continuation block of its element.
  void CutBlock(std::int64_t at);
  void StartBlock(WordDocumentBlockKind kind, std::uint8_t level, std::optional<std::string> label,
                  std::optional<std::string> layout = std::nullopt);
  // The outline number of a heading outside list items (text:outline-style), advancing the outline counters;
  // none when the document numbers no headings at that level.
  std::optional<std::string> OutlineLabel(Bytes tag, std::size_t name_end, std::int32_t level, std::string& layout);
  // The outline counters as the scan state stores them after the frames: a varint count (0 before the first
  // numbered heading, else ten), then each counter as a varint of its 32 bits.
  void WriteOutlineCounters(std::vector<std::uint8_t>& state) const;
  void NoteSectionStart(std::string_view family, const std::optional<std::string>& style);
  // A text:section opens (its frame just pushed): the background colour of its style, if any.
  void OpenSection(const std::optional<std::string>& style);
  void NoteBackground();
  void FinishBlock(std::int64_t end);
  void FinishNote();
  std::optional<std::string> Attribute(Bytes tag, std::size_t name_end, std::string_view qualified_name) const;
  void StartPartial();
  // Keeps the first kMaxTagBytes bytes of a tag that spans chunks.
  void AppendPartial(Bytes bytes);
  // A tag past kMaxTagBytes, of which `kept` are the first bytes.
  void OnLongTag(Bytes kept, bool self_closing, std::int64_t end);
  void StartCapture(Bytes tag, std::int64_t end);
  void CopyCaptured(std::int64_t upto);
  void FinishCapture(std::int64_t end);

  OdtStyleCascade& cascade_;
  OdtListNumbering numbering_;
  std::vector<Frame> frames_;
  // The heading numbers of the outline style, one counter per level (OdtListStyle::kNotCounted: not yet).
  std::optional<OdtListNumbering::Counters> outline_counters_;
  WordXmlStartTag root_;
  WordXmlNamespaceScope scope_;
  std::string block_root_tag_;  // RootOpenTag as it wraps the style sections (odt_ns::BlockRootTag)
  std::int64_t base_ = 0;
  std::int64_t tag_start_ = 0;
  State state_ = State::Content;
  int counter_ = 0;
  std::uint8_t quote_ = 0;
  std::vector<std::uint8_t> partial_;
  bool partial_cut_ = false;                    // bytes of the partial tag past kMaxTagBytes were not kept
  std::array<std::uint8_t, 2> partial_tail_{};  // its last two bytes
  Bytes chunk_;
  std::optional<std::vector<std::uint8_t>> capture_;
  std::int64_t capture_position_ = 0;
  std::int32_t current_block_ = -1;
  std::int32_t inner_place_ = 0;  // the next place of an inner list paragraph in the current block
  // The paragraph or table of the current block (none for a drawing): its head, -1 ended until known.
  std::optional<WordBlockHead> element_;
  std::int64_t tag_end_ = 0;  // just past the tag being handled
  bool text_in_reference_ = false;  // the text since the last tag ends inside "&...;"
  std::int32_t heading_block_ = -1;  // the block a heading began in
  std::int32_t heading_level_ = 0;
  std::string heading_text_;
  WordIndexListBudget heading_budget_, note_budget_, bookmark_budget_, drawing_budget_, section_budget_,
      background_budget_;
  // The open text:sections: the frame depth each was opened at and its background colour.
  struct OpenSectionFrame {
    std::size_t Depth = 0;
    std::optional<std::string> Color;
  };
  std::vector<OpenSectionFrame> sections_;
  std::string citation_text_;
  std::optional<std::string> citation_label_;
  std::int32_t note_counters_[2] = {0, 0};
  std::int64_t note_body_start_ = -1;
  std::int64_t note_body_end_ = -1;
  bool note_is_endnote_ = false;
};

}  // namespace orv::viewer
