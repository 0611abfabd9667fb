#pragma once
// One forward pass over the raw bytes of a .docx main document part, fed in chunks split anywhere, without
// building a tree: the children of w:body are numbered as blocks (start offset, kind, text bytes, paragraph style,
// list label, field state at the start; a paragraph or table whose XML passes WordDocumentLimits::kBlockCutXmlBytes
// goes on in continuation blocks from its next run or row, or inside the text of a long run) and the document's headings, note references, bookmarks, sections, index
// entries, the end of the body and the root start tag are recorded. Names are compared as bytes with the "w:"
// prefix Word writes, those of a part that binds the namespace to another prefix (or as the default) renamed
// first, and resolved in the declarations in scope inside an element that declares namespaces of its own (an
// element of another namespace is none of Word's); malformed XML shifts the results but never stops the scan. A
// fresh scanner can be seeded at a body-level block to rescan one span. One owner, one thread, one pass.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_label_pool.h"
#include "viewer/core/word_xml_namespace_scope.h"
#include "viewer/docx/docx_block_table.h"
#include "viewer/docx/docx_document_parts.h"
#include "viewer/docx_html/docx_namespace_prefixes.h"
#include "viewer/fields/word_field_sequence_counters.h"

namespace orv::viewer {

class DocxBodyBlockScanner {
 public:
  using HeadingLevelFunction = std::function<int(std::string_view)>;

  static constexpr std::uint16_t kNoStyle = 0xFFFF;
  static constexpr std::size_t kMaxNameBytes = 64;
  static constexpr std::size_t kMaxHeadingBytes = 600;
  // Bounds that keep the per-block field state small whatever the input: longer instructions keep their first
  // bytes, fields nested deeper are not tracked (their ends still pair with their begins).
  static constexpr std::size_t kMaxInstructionBytes = 4096;
  static constexpr std::size_t kMaxOpenFields = 32;
  // The attributes of a tag whose values the scan reads (styles, numbering, notes, fields, page setup, bookmarks).
  static constexpr std::size_t kMaxAttributeBytes = 65536;
  static constexpr std::int64_t kMaxTailBytes = 65536;
  // A run's start tag and properties with its text element's start tag, that head a part of its long text.
  static constexpr std::int64_t kMaxTextHeadBytes = 65536;
  // How far past the block bound a run's text goes before it is cut at a space, and then before it is cut anywhere.
  static constexpr std::int64_t kMaxTextCutSearchBytes = 65536;
  // The document element's start tag, kept whole for the namespaces it declares.
  static constexpr std::size_t kMaxRootTagBytes = 1 << 20;

  // Both may be empty: without a resolver no list labels, without a heading function no headings.
  explicit DocxBodyBlockScanner(DocxListLabelResolver resolver = nullptr, HeadingLevelFunction heading_level = nullptr);
  DocxBodyBlockScanner(const DocxBodyBlockScanner&) = delete;
  DocxBodyBlockScanner& operator=(const DocxBodyBlockScanner&) = delete;

  // The next bytes of the part, in order and without gaps.
  void Feed(std::span<const std::uint8_t> bytes);
  void Feed(const std::uint8_t* buffer, std::size_t count) { Feed(std::span<const std::uint8_t>(buffer, count)); }
  // Prepares a fresh scanner whose first byte fed is the "<" of a body-level block at that absolute offset, in a
  // part of that root start tag (whose prefixes name the elements). InvalidOperationError "Seed a scanner before
  // feeding it." once fed or seeded.
  void SeedAtBodyLevel(std::int64_t offset, std::string_view root_open_tag = {});
  // Records a heading in the last block; the owner calls it once after the last chunk.
  void CloseHeading();

  // Raised after a block has been appended, before anything inside it: (block number, offset of its "<").
  std::function<void(std::int32_t, std::int64_t)> BlockStarted;
  // The blocks the body may have; the body ends where the next would start (BlockLimitReached).
  std::int32_t MaxBlocks = WordDocumentLimits::kMaxBlocks;

  const std::vector<std::int64_t>& BlockStarts() const { return block_starts_; }
  const std::vector<std::uint8_t>& BlockKinds() const { return block_kinds_; }
  const std::vector<std::int32_t>& TextLengths() const { return text_lengths_; }
  const std::vector<std::uint16_t>& StyleIds() const { return style_ids_; }
  const std::vector<std::int32_t>& ListLabelIds() const { return list_label_ids_; }
  const std::vector<std::int32_t>& OpenFieldIds() const { return open_field_ids_; }
  const std::vector<std::string>& StyleIdStrings() const { return style_id_strings_; }
  std::size_t ListLabelCount() const { return list_labels_.size(); }
  DocxListLabel ListLabel(std::size_t id) const;
  // A numbered paragraph inside a block (in a table cell, a content control, a text box): the block, the
  // paragraph's place (among the block's paragraphs outside text boxes from 0, the block itself 0 when it is
  // one; among its text-box paragraphs from -1 down, fallbacks of alternatives not counted) and its label's id
  // (ListLabel). In block order.
  struct InnerLabel {
    std::int32_t Block = 0;
    std::int32_t Paragraph = 0;
    std::int32_t Label = 0;
    bool operator==(const InnerLabel&) const = default;
  };
  const std::vector<InnerLabel>& InnerListLabels() const { return inner_labels_; }
  // The labels of the numbered paragraphs inside one block as (place, label), in order.
  std::vector<std::pair<std::int32_t, DocxListLabel>> InnerListLabelsOf(std::int32_t block) const;
  const std::vector<std::string>& OpenFieldStrings() const { return open_field_strings_; }
  const std::vector<WordDocumentHeading>& Headings() const { return headings_; }
  const std::vector<DocxNoteReference>& NoteReferences() const { return note_references_; }
  const std::vector<std::string>& BookmarkNames() const { return bookmark_names_; }
  const std::vector<std::int32_t>& BookmarkBlocks() const { return bookmark_blocks_; }
  const std::vector<std::int32_t>& SectionEnds() const { return section_ends_; }
  const std::vector<std::int32_t>& SectionTextWidths() const { return section_text_widths_; }
  const std::vector<std::int32_t>& SectionColumnLefts() const { return section_column_lefts_; }
  // Each section's own note numbering, beside SectionEnds.
  const std::vector<DocxNoteNumberFormats::SectionNotes>& SectionNotes() const { return section_notes_; }
  const std::vector<std::string>& IndexEntries() const { return index_entries_; }
  // The blocks whose element is followed by more than kMaxTailBytes before the next block (or the body's end),
  // with where their element ends: that much white space is never read as part of them.
  const std::vector<std::int32_t>& TailBlocks() const { return tail_blocks_; }
  const std::vector<std::int64_t>& TailEnds() const { return tail_ends_; }
  std::optional<std::int64_t> TailEndOf(std::int32_t block) const;
  // The continuation blocks in order, with the heads of the elements they go on with.
  const std::vector<std::int32_t>& ContinuationBlocks() const { return continuation_blocks_; }
  const std::vector<WordBlockHead>& ContinuationHeads() const { return continuation_heads_; }
  std::optional<WordBlockHead> HeadOf(std::int32_t block) const;
  std::int64_t BodyEnd() const { return body_end_; }
  // The body reached MaxBlocks: it ended there (BodyEnd) and the scanner records no more, so its owner may stop
  // feeding it.
  bool BlockLimitReached() const { return block_limit_reached_; }
  std::int64_t BaseOffset() const { return base_offset_; }
  std::int32_t BlockCount() const { return static_cast<std::int32_t>(block_starts_.size()); }
  // The document element's start tag as UTF-8; empty until it has been read (and in a seeded scanner).
  std::string RootOpenTag() const;
  const WordFieldSequenceCounters& SequenceCounters() const { return counters_; }

  // A scanned string made safe to store: U+0000, U+0001 and U+0002 (separators of the index tables) become
  // U+FFFD, invalid UTF-8 becomes U+FFFD.
  static std::string CleanText(std::string_view text);
  // Tab, LF, CR and space around, one optional sign, decimal digits within the int32 range.
  static std::optional<std::int32_t> TryParseInteger(std::string_view text);
  // The value of the first attribute of exactly that name in the raw bytes after a tag's name, as written
  // between its quotes; none when missing or unclosed.
  static std::optional<std::string_view> TryAttributeValue(std::string_view attributes, std::string_view name);

 private:
  enum class State : std::uint8_t {
    CharData, TagStart, TagName, InTag, InQuotedValue, Comment, ProcessingInstruction, CData, DocType
  };
  enum class Class : std::uint8_t {
    Other, Body, Paragraph, Table, ContentControl, Text, ParagraphProperties, ParagraphStyle, NumberingId,
    NumberingLevel, FootnoteReference, EndnoteReference, FieldChar, InstructionText, SimpleField, Deletion,
    SectionProperties, PageSize, PageMargins, BookmarkStart, TextBoxContent, TableRow, Run, RunProperties,
    FootnoteProperties, EndnoteProperties, NoteNumberProperty
  };
  struct OpenField {
    std::string Instruction;  // raw bytes
    bool Separated = false;
  };
  struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using StringIds = std::unordered_map<std::string, std::int32_t, TransparentHash, std::equal_to<>>;

  bool TryProcessWholeTag(const std::uint8_t* data, std::size_t start, std::size_t end, std::size_t& consumed);
  void BeginTag();
  void OnTagNameComplete();
  // Pushes the declarations among a start tag's attribute bytes, if any (declared_).
  void ReadTagDeclarations(std::string_view attributes);
  // Names under the declarations in scope, once some below the root are: the conventional name of a name in a
  // namespace the scan knows (in renamed_), none for another element.
  std::string_view ScopedName(std::string_view qualified_name, bool element);
  std::string ScopedAttributes(std::string_view attributes);
  void HoldBodyDeclarations();
  void Capture(const std::uint8_t* bytes, std::size_t count);
  void OnTagEnd();
  void OnStartTag();
  void OnEndTag();
  void OnBodyChildStarted();
  // Appends a block at the tag being read, of that kind and style, with no label and the open fields.
  void AppendBlock(WordDocumentBlockKind kind, std::uint16_t style);
  // A child of a body-level paragraph or table: ends the element's head, or cuts a long element before it.
  void OnElementChildStarted();
  void EndBodyAtLimit();
  // Records the last block's end when a long tail follows its element.
  void NoteTail();
  void OnCapturedAttributes();
  // Text at that offset of the part; a run's text that passes the block bound is cut into continuation blocks.
  void OnText(const std::uint8_t* data, std::size_t count, std::int64_t at);
  // Where the text at that offset is cut (after a space a little past the block bound, or anywhere between
  // characters and outside references a little further), or kNoCut.
  static constexpr std::size_t kNoCut = static_cast<std::size_t>(-1);
  std::size_t TextCut(const std::uint8_t* data, std::size_t count, std::int64_t at) const;
  void CountText(const std::uint8_t* data, std::size_t count);
  void AppendBlockAt(std::int64_t offset, WordDocumentBlockKind kind, std::uint16_t style);
  void OnParagraphPropertiesClosed();
  void OnSectionPropertiesClosed();
  void OnFieldChar(std::string_view type);
  void OnSimpleField(std::string_view instruction);
  void OnBookmark();
  void OnNoteReference(WordDocumentNoteKind kind);
  void CountField(std::string_view instruction_bytes, bool complex);
  bool AllSeparated(std::size_t count) const;
  std::int32_t OpenFieldStackId();
  std::uint16_t InternStyleId(std::string_view bytes);
  std::string_view Attributes() const { return {attributes_.data(), attributes_.size()}; }
  std::int32_t LastBlock() const { return block_starts_.empty() ? 0 : BlockCount() - 1; }

  DocxListLabelResolver resolver_;
  // The root's prefixes: names are compared under the conventional ones. Once an element below the root
  // declares namespaces, names are resolved in scope_ until it closes.
  DocxNamespacePrefixes prefixes_;
  WordXmlNamespaceScope scope_{nullptr};
  std::string renamed_;
  bool declared_ = false;     // the tag being handled declares namespaces
  std::string declarations_;  // its attribute bytes
  bool split_tag_ = false;    // a start tag cut by a chunk, its attributes held for its declarations
  bool capture_wanted_ = false;
  HeadingLevelFunction heading_level_function_;

  State state_ = State::CharData;
  std::uint8_t counter_ = 0;
  bool after_bang_ = false;
  DocxDocumentTypeDeclarationSkipper doctype_;
  char name_[kMaxNameBytes] = {};
  std::size_t name_length_ = 0;
  bool end_tag_ = false;
  bool self_closing_ = false;
  std::uint8_t quote_ = 0;
  bool capture_attributes_ = false;
  Class class_ = Class::Other;
  std::string attributes_;
  bool capturing_root_ = false;
  std::string root_buffer_;
  std::string root_tag_;
  bool root_seen_ = false;
  bool fed_ = false;

  std::int64_t base_offset_ = 0;
  std::int64_t tag_start_ = 0;
  std::int32_t depth_ = 0;
  std::int32_t body_level_ = -1;
  std::int32_t paragraph_properties_depth_ = -1;
  std::int32_t section_properties_depth_ = -1;
  std::int32_t table_depth_ = 0;
  // The paragraph whose properties are read (the block's, or one inside it), its place in the block, and the
  // text boxes open, whose paragraphs are not the block's.
  std::int32_t paragraph_depth_ = -1;
  std::int32_t paragraph_place_ = -1;
  std::int32_t next_paragraph_place_ = 0;
  std::int32_t next_text_box_place_ = 0;  // text-box paragraphs take the places -1, -2, ...
  std::int32_t text_box_depth_ = 0;
  std::int32_t deletion_depth_ = 0;
  bool in_text_ = false;
  bool in_instruction_ = false;

  std::int32_t heading_level_ = 0;
  std::string heading_text_;
  std::optional<std::string> style_id_;
  std::int32_t num_id_ = -1;
  std::int32_t ilvl_ = -1;  // -1: the paragraph gives no level
  std::optional<std::int32_t> page_width_, left_margin_, right_margin_, gutter_;
  // The open section's own note numbering, and the kind whose properties are open (-1: none).
  DocxNoteNumberFormats::SectionNotes section_notes_open_;
  std::int32_t note_properties_kind_ = -1;

  std::vector<OpenField> fields_;
  std::size_t untracked_fields_ = 0;
  bool field_state_dirty_ = true;
  std::int32_t field_state_id_ = -1;
  std::int32_t footnote_count_ = 0;
  std::int32_t endnote_count_ = 0;
  WordFieldSequenceCounters counters_;

  StringIds style_ids_by_bytes_;
  StringIds style_ids_by_string_;
  StringIds field_state_ids_;
  std::unordered_map<DocxListLabel, std::uint32_t> label_look_ids_;

  std::vector<std::int64_t> block_starts_;
  std::vector<std::uint8_t> block_kinds_;
  std::vector<std::int32_t> text_lengths_;
  std::vector<std::uint16_t> style_ids_;
  std::vector<std::int32_t> list_label_ids_;
  std::vector<std::int32_t> open_field_ids_;
  std::vector<std::string> style_id_strings_;
  // Each label's text and context, tagged with its look: its level's properties, without text and context.
  WordLabelPool list_labels_{2};
  std::vector<DocxListLabel> label_looks_;
  std::vector<InnerLabel> inner_labels_;
  std::vector<std::string> open_field_strings_;
  std::vector<WordDocumentHeading> headings_;
  std::vector<DocxNoteReference> note_references_;
  std::vector<std::string> bookmark_names_;
  std::vector<std::int32_t> bookmark_blocks_;
  std::vector<std::int32_t> section_ends_;
  std::vector<std::int32_t> section_text_widths_;
  std::vector<std::int32_t> section_column_lefts_;
  std::vector<DocxNoteNumberFormats::SectionNotes> section_notes_;
  std::vector<std::string> index_entries_;
  std::vector<std::int32_t> tail_blocks_;
  std::vector<std::int64_t> tail_ends_;
  std::int64_t element_end_ = -1;  // just past the last body-level element's end tag
  std::int64_t tag_end_ = 0;       // just past the tag being handled
  std::vector<std::int32_t> continuation_blocks_;
  std::vector<WordBlockHead> continuation_heads_;
  // A run of the last block's paragraph: where it starts (-1 outside one) and whether content came before its
  // text; the run and text start tags that head the parts of its text when that is cut, and whether the text fed
  // ends inside a reference.
  std::int64_t run_start_ = -1;
  bool run_has_content_ = false;
  std::optional<WordBlockHead> text_head_;
  bool text_reference_ = false;
  // The body-level element of the last block: its kind, start and where its head ends (-1 while unknown).
  WordDocumentBlockKind element_kind_ = WordDocumentBlockKind::Other;
  WordBlockHead element_{0, -1};
  std::int32_t heading_block_ = 0;  // the block a heading opened in
  WordIndexListBudget heading_budget_, note_budget_, bookmark_budget_, section_budget_, index_entry_budget_;
  std::int64_t body_end_ = -1;
  bool block_limit_reached_ = false;
};

}  // namespace orv::viewer
