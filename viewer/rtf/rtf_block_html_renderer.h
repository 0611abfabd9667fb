#pragma once
// One block of an RTF document (a paragraph or a table row) as an HTML fragment, with the notes whose references
// lie in it. The parser is restored to the state the index recorded at the block's start and runs over the
// block's bytes only; its events become paragraphs, runs with their CSS, list labels, tables, notes, links,
// bookmarks, pictures and text boxes. Pictures are fetched by rendering their block again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_run_formatting.h"
#include "viewer/rtf/rtf_compact_block_table.h"
#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_field_tracker.h"
#include "viewer/rtf/rtf_list_numbering.h"
#include "viewer/rtf/rtf_parser.h"
#include "viewer/rtf/rtf_random_access_index.h"
#include "viewer/rtf/rtf_shape_placement.h"
#include "viewer/rtf/rtf_sink.h"

namespace orv::viewer {

class RtfBlockHtmlRenderer final : public RtfSink {
 public:
  struct Rendered {
    std::string Html;
    std::vector<WordDocumentNoteHtml> Notes;
  };

  explicit RtfBlockHtmlRenderer(const RtfDocumentTables& tables);
  ~RtfBlockHtmlRenderer() override;

  // The default font (\deff) at 12pt: every run's CSS is its difference from this.
  static WordRunFormatting DocumentRunFormatting(const RtfDocumentTables& tables);
  // The text with the characters of a symbol font (on the private-use page) as the Unicode characters it draws.
  static std::u16string SymbolFontText(std::u16string_view text, const std::string& font);

  Rendered Render(ISeekableReadStream& stream, const RtfRandomAccessIndex& index, RtfCompactBlockTable& table,
                  std::int32_t block);
  // The picture with that ordinal in the block, with its bytes, or none.
  std::optional<RtfPicture> ReadPicture(ISeekableReadStream& stream, const RtfRandomAccessIndex& index,
                                        RtfCompactBlockTable& table, std::int32_t block, std::int32_t ordinal);

  void SetFieldTracker(std::unique_ptr<RtfFieldTracker> tracker) { tracker_ = std::move(tracker); }
  void SetSectionGeometry(double text_width_pt, double column_left_pt) {
    text_width_pt_ = text_width_pt;
    column_left_pt_ = column_left_pt;
  }

  // RtfSink.
  bool ReadsPictures() const override { return true; }
  bool WantsPictureData() const override { return wanted_picture_ >= 0; }
  RtfFieldTracker* FieldTracker() override { return tracker_.get(); }
  void Text(std::u16string_view text, const RtfGroupState& group) override;
  void ParagraphEnd(const RtfGroupState& group, bool is_section) override;
  void CellEnd(const RtfGroupState& group, bool nested) override;
  void RowEnd(const RtfGroupState& group, bool nested) override;
  void ShapeTextBreak(RtfWord word, const RtfGroupState& group) override;
  void Break(RtfWord word, const RtfGroupState& group) override;
  void Embedded(std::int32_t kind, const RtfGroupState& group) override;
  void FootnoteStart() override;
  void FootnoteMark(const RtfGroupState& group) override;
  void FootnoteEnd(bool is_endnote) override;
  void ListTextStart() override;
  void ListTextEnd() override;
  void Picture(const RtfPicture& picture, const RtfGroupState& group) override;
  void ShapeStart() override { FlushRun(); }
  void TextBoxStart(RtfShapePlacement& shape) override;
  void TextBoxEnd() override;
  void ShapeEnd(RtfShapePlacement& shape, const RtfGroupState& group) override;
  void FieldStart(std::int32_t depth) override;
  void FieldInstruction(const std::string& instruction) override;
  void FieldResultStart() override;
  void GroupClosed(std::int32_t depth) override;
  void BookmarkStart(const std::string& name) override;
  void BookmarkEnd(const std::string& name) override;

  static bool HasSameCharacterFormatting(const RtfGroupState& a, const RtfGroupState& b);
  static bool IsComplexScript(std::u16string_view text);
  static std::optional<std::string> HighlightCss(std::int32_t index);
  WordRunFormatting RunFormatting(const RtfGroupState& group, bool complex) const;
  WordParagraphFormatting ParagraphFormatting(const RtfGroupState& group) const;

 private:
  struct TableLevel {
    std::vector<std::string> Cells;
    std::string Current;
  };
  struct PendingLabel {
    std::string Html;
    std::size_t Length = 0;
    bool HadTab = false;
  };
  struct Flow {
    std::string Html;
    std::string Paragraph;
    std::vector<TableLevel> Levels;
    std::optional<std::string> OpenLink;
    bool HasContent = false;
    bool IsTextBox = false;
    bool IsNote = false;
    std::optional<PendingLabel> Label;
    // A note's lists, counted within the note for paragraphs without a list text of their own.
    std::unique_ptr<RtfListNumbering> Lists;
  };
  struct LinkEntry {
    Flow* OpenIn = nullptr;
    std::int32_t Depth = 0;
  };

  Flow& NewFlow();
  std::string& Target();
  void Write(std::string_view html);
  void FlushRun();
  void WriteRun(std::u16string_view text, const RtfGroupState& group);
  void WriteRunAs(std::u16string_view text, const RtfGroupState& group, const WordRunFormatting& run);
  std::string BaselineShiftCss() const;
  void EmitParagraph(const RtfGroupState& group, bool section_end);
  TableLevel& CellOf(Flow& flow, std::size_t depth);
  void CloseRow(Flow& flow, std::size_t depth);
  void CloseOpenRows(Flow& flow);
  void TableMark(const RtfGroupState& group, bool nested, bool row);
  void EndNote(bool is_endnote);
  void AppendFieldOutput(const WordFieldOutput& output, const std::optional<std::string>& link);
  std::optional<std::string> PictureIdOf(const RtfPicture& picture);
  const RtfGroupState& CurrentGroup() const { return parser_->Groups(std::max(parser_->Depth(), 0)); }

  RtfDocumentTables tables_;
  RtfListNumbering levels_;
  std::unique_ptr<RtfParser> parser_;
  WordRunFormatting document_run_;
  std::unique_ptr<RtfFieldTracker> tracker_;

  std::vector<std::unique_ptr<Flow>> flows_;
  Flow* main_ = nullptr;
  Flow* current_ = nullptr;
  Flow* text_box_return_ = nullptr;
  RtfShapePlacement* text_box_shape_ = nullptr;

  std::u16string pending_;
  RtfGroupState pending_state_{};
  std::optional<std::string> list_text_;

  std::vector<RtfNoteReference> references_;
  std::size_t reference_cursor_ = 0;
  std::optional<std::vector<WordDocumentNoteHtml>> notes_;
  std::optional<std::string> block_label_;
  bool first_paragraph_ = false;
  std::vector<LinkEntry> links_;
  double baseline_shift_ = 0;

  std::int32_t block_ = 0;
  std::int32_t picture_ordinal_ = 0;
  std::int32_t wanted_picture_ = -1;
  std::optional<RtfPicture> captured_;
  double text_width_pt_ = 468;
  double column_left_pt_ = -1.0;
};

}  // namespace orv::viewer
