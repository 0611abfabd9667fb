#pragma once
// Turns CP ranges of a .doc into the viewer's HTML and text. This part holds what every rendering pass shares:
// the field reader of a block or note, the picture location of a character, note marks and labels, the baseline
// shift of equation fields, the plain text of a range (headings, the index) and the feeding of a block's
// characters to the search matcher. One renderer belongs to one open document and is used under its lock.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_search_matcher.h"
#include "viewer/doc/doc_binary_bookmarks.h"
#include "viewer/doc/doc_binary_field_reader.h"
#include "viewer/doc/doc_binary_fields.h"
#include "viewer/doc/doc_binary_floating_pictures.h"
#include "viewer/doc/doc_binary_formatted_disk_pages.h"
#include "viewer/doc/doc_binary_note_references.h"
#include "viewer/doc/doc_binary_list_definitions.h"
#include "viewer/doc/doc_binary_pictures.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_style_sheet.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/html/word_drawing_area.h"
#include "viewer/html/word_tab_layout.h"

namespace orv::viewer {

class DocBinaryParagraphHtmlRenderer {
 public:
  // The collaborators stay the document's; note_references may be null.
  DocBinaryParagraphHtmlRenderer(const DocBinaryPieceTable& piece_table, DocBinaryFormattedDiskPages& disk_pages,
                                 DocBinaryStyleSheet& style_sheet, const DocBinaryNoteReferences* note_references);

  std::shared_ptr<const DocBinaryListDefinitions> Lists = DocBinaryListDefinitions::Empty();
  std::shared_ptr<const DocBinaryPictures> Pictures = std::make_shared<DocBinaryPictures>(nullptr);
  std::int32_t DefaultTabStopTwips = 720;
  std::shared_ptr<const DocBinaryBookmarks> Bookmarks = DocBinaryBookmarks::Empty();
  std::shared_ptr<DocBinaryFields> Fields = std::make_shared<DocBinaryFields>();
  std::shared_ptr<WordFieldContext> FieldContext;
  DocBinaryFieldReader::FormFieldData FormFieldData;
  // The headings whose blocks start in a CP range as (start CP, level), for sequence counters that restart at
  // headings.
  DocBinaryFields::HeadingMarks HeadingLevels;
  std::int32_t MainTextLength = 2147483647;
  // Floating pictures and drawings of the main text; none: U+0008 objects show the unsupported marker.
  std::shared_ptr<const DocBinaryFloatingPictures> FloatingPictures;
  // The text column of the block being rendered, in points (width 0 and left -1: not given).
  double ColumnWidthPt = 0;
  double ColumnLeftPt = -1;

  // Render state. BaselineShiftPt accumulates the shifts of equation-field outputs within one block, note or
  // story; ResetBlockState starts it again so that a block's HTML does not depend on what was rendered before.
  std::unique_ptr<DocBinaryFieldReader> FieldReader;
  double BaselineShiftPt = 0;
  std::int32_t TextBoxDepth = 0;
  bool ParagraphIsRightToLeft = false;
  void ResetBlockState() { BaselineShiftPt = 0; }

  struct CharacterRun {
    WordRunFormatting Formatting;
    std::u16string Text;
    bool IsSpecial = false;  // sprmCFSpec: control characters are special characters
    std::int32_t Cp = 0;
    std::optional<std::uint32_t> PictureLocation;
    // Per unit of Text, the Unicode character a symbol font draws there (0: the unit as it is); empty when the
    // run holds no such character.
    std::u32string Shown{};
    // Part of the run's text lies past the readable end of the WordDocument stream.
    bool Unreadable = false;
  };
  struct ResolvedParagraph {
    WordParagraphFormatting Formatting;
    std::uint16_t Istd = 0;
  };
  // A table paragraph's row description, from its direct and piece sprms (the style is not consulted).
  struct TableRowInfo {
    std::optional<std::vector<std::int32_t>> CellWidths{};  // twips
    // Per cell: a background as six upper-case hex digits, or none.
    std::optional<std::vector<std::optional<std::string>>> CellShading{};
    // The table's borders as CSS values (sprmTTableBorders80, sprmTTableBorders): top, left, bottom, right, then
    // between rows and between cells; a side a cell leaves unsaid takes the one for its place in the table.
    std::array<std::optional<std::string>, 6> TableBorders{};
    std::int32_t Justification = 0;     // 0 left, 1 centre, 2 right, 3 as centre
    bool IsTableParagraph = false;
    bool IsRowEnd = false;
    bool IsRightToLeft = false;
    std::optional<std::int32_t> Indent{};  // left edge of the row in twips
    std::optional<std::int32_t> Width{};   // preferred width in twips
    std::int32_t Depth = 1;                // table depth (sprmPItap, sprmPDtap); 1 when the paragraph says none
    bool IsInnerCellEnd = false;           // the cell mark of a nested table (sprmPFInnerTableCell)
    bool IsInnerRowEnd = false;            // the row end of a nested table (sprmPFInnerTtp at depth 2 or more)
    std::optional<std::vector<std::int32_t>> CellEdges{};  // the cells' boundaries in twips (rgdxaCenter)
    std::optional<std::int32_t> GapHalf{};                 // half the space between cells' text, in twips
    // Per cell and side (top, left, bottom, right): a CSS border from the cell descriptors and sprmTSetBrc.
    std::vector<std::array<std::optional<std::string>, 4>> CellBorders{};
    // Per cell and side: the padding in twips from sprmTCellPaddingDefault and sprmTCellPadding.
    std::vector<std::array<std::optional<std::int32_t>, 4>> CellPadding{};
    // Per cell: the vertical alignment of its text (0 top, 1 centre, 2 bottom) from the cell descriptors and
    // sprmTVertAlign.
    std::vector<std::uint8_t> CellVerticalAlign{};
    bool operator==(const TableRowInfo&) const = default;
  };

  // The formatting of the paragraph [cp_start, cp_end) (its last character is its mark): style, list level,
  // direct formatting, piece formatting, in that order.
  ResolvedParagraph ResolveParagraph(std::int32_t cp_start, std::int32_t cp_end);
  // ResolveParagraph's list reference, list level and style alone, without resolving the rest of the formatting
  // (what the block scanner asks of every paragraph).
  struct ParagraphNumbering {
    std::int32_t NumberingId = -1;
    std::int32_t NumberingLevel = 0;
    std::uint16_t Istd = 0;
    bool operator==(const ParagraphNumbering&) const = default;
  };
  ParagraphNumbering ResolveNumbering(std::int32_t cp_start, std::int32_t cp_end);
  std::optional<DocBinaryFormattedDiskPages::Run> ParagraphRunOf(std::int32_t cp_start, std::int32_t cp_end);
  std::optional<std::vector<std::uint8_t>> PrmGrpprlOfParagraph(std::int32_t cp_start, std::int32_t cp_end);
  // The runs of equal formatting, one after the other, handed to sink.
  void CharacterRuns(std::int32_t cp_start, std::int32_t cp_end, const WordRunFormatting& paragraph_run,
                     const WordRunFormatting& style_run, const std::function<void(CharacterRun&&)>& sink);

  // A drop cap paragraph (sprmPDcs dropped or in the margin): the initial that opens the paragraph after it.
  struct DropCap {
    std::int32_t Lines = 0;
    bool InMargin = false;
    std::int32_t DistanceTwips = 0;  // sprmPDxaFromText: from the text beside it
  };
  std::optional<DropCap> DropCapOf(std::int32_t cp_start, std::int32_t cp_end);
  // A CP range.
  struct CpRange {
    std::int32_t Start = 0, End = 0;
  };
  // One paragraph element (h1-h6, p, or a span in a text box); returns its style key for the next paragraph.
  // drop_cap: the text of the drop cap paragraph before it (its mark left out), shown at its start.
  std::optional<std::string> AppendParagraph(std::string& buffer, std::int32_t cp_start, std::int32_t cp_end,
                                             std::optional<std::string_view> previous_style_key,
                                             const std::optional<std::string>& note_mark,
                                             const std::optional<std::string>& list_label,
                                             std::optional<CpRange> drop_cap = std::nullopt);
  // The drop cap's runs in a floated span of class "drop-cap" (range: its text without its mark).
  void AppendDropCap(std::string& buffer, CpRange range, const WordParagraphFormatting& paragraph,
                     const std::optional<std::string>& note_mark);
  std::string Render(std::int32_t cp_start, std::int32_t cp_end, std::optional<std::string_view> previous_style_key,
                     const std::optional<std::string>& note_mark, const std::optional<std::string>& list_label);
  void AppendListLabel(std::string& buffer, std::string_view label, const WordParagraphFormatting& formatting);
  void AppendRunHtml(std::string& buffer, const CharacterRun& run, const WordRunFormatting& paragraph_run,
                     const std::optional<std::string>& note_mark);
  void AppendPicture(std::string& buffer, std::uint32_t location);
  // A floating drawing with the stories of its shapes; a drawing inside it shows the unsupported marker.
  void AppendDrawing(std::string& buffer, const DocBinaryDrawing& drawing);
  // The floating picture or drawing anchored at cp, laid out by the layout's placement or, in place, as a member
  // of a drawing area; false when there is none.
  bool AppendFloating(std::string& buffer, std::int32_t cp, bool in_place);
  // Puts a floating item that stands on lines of its own at the start of the paragraph being rendered.
  void InsertAtParagraphStart(std::string& buffer, const std::string& html);
  // The paragraph's floating objects that stand in the flow (wrapping none, or top and bottom), when there are
  // two or more: drawn in one WordDrawingArea at the paragraph's start.
  struct FloatingArea {
    WordDrawingArea Area;
    std::vector<std::int32_t> Cps;  // one per member, ascending
    bool Written = false;           // at the first member met
  };
  std::optional<FloatingArea> FloatingAreaOf(std::int32_t cp_start, std::int32_t cp_end) const;
  std::optional<FloatingArea> ParagraphArea;  // of the paragraph being rendered
  // A shape's text: a WordArt literal, or its text-box story with a field reader of its own.
  void AppendStory(std::string& buffer, const DocBinaryShapeText& text);
  // The paragraphs and table rows of a story range.
  void AppendStoryText(std::string& buffer, std::int32_t start, std::int32_t end);
  // Table rows: one row of cells as one fixed-layout table element, a nested table inside its cell.
  TableRowInfo ReadTableInfo(std::int32_t cp_start, std::int32_t cp_end);
  // ReadTableInfo's IsTableParagraph and IsRowEnd alone, without reading the row description.
  struct TableFlags {
    bool IsTableParagraph = false;
    bool IsRowEnd = false;
    bool operator==(const TableFlags&) const = default;
  };
  TableFlags ReadTableFlags(std::int32_t cp_start, std::int32_t cp_end);
  static std::optional<std::string> TableBorder(const std::vector<std::uint8_t>& grpprl, std::size_t offset,
                                                std::size_t length);
  // Whether the paragraph that starts at cp is a table paragraph (none after the main text).
  bool IsTableParagraphAt(std::int32_t cp);
  static std::vector<std::optional<std::string>> CellShading(const std::vector<std::uint8_t>& grpprl,
                                                             std::size_t offset, std::size_t length);
  static std::optional<std::vector<std::int32_t>> CellWidths(const std::vector<std::uint8_t>& grpprl,
                                                             std::size_t offset, std::size_t length);
  static std::string RowPlacementCss(const TableRowInfo& row);
  // The row [cp_start, cp_end) with a fresh field reader at body level, the reader in force inside a text box;
  // cell_labels are the list labels of its numbered paragraphs as (start CP, label).
  using CellLabels = std::vector<std::pair<std::int32_t, std::string>>;
  std::string RenderRow(std::int32_t cp_start, std::int32_t cp_end, const CellLabels& cell_labels = {});
  std::string RenderRowWithFields(std::int32_t cp_start, std::int32_t cp_end, const CellLabels& cell_labels = {});

  // A note's text, its paragraphs split after each paragraph mark, with a fresh field reader.
  std::string RenderNote(std::int32_t cp_start, std::int32_t cp_end, const std::optional<std::string>& note_mark);
  std::string RenderNoteWithFields(std::int32_t cp_start, std::int32_t cp_end,
                                   const std::optional<std::string>& note_mark);

  // A reader for a pass starting at cp: main-story readers count sequences and, with restore, rebuild the
  // fields open at cp; readers of notes and text boxes start from nothing.
  std::unique_ptr<DocBinaryFieldReader> NewFieldReader(std::int32_t cp, bool restore);
  // The Data-stream offset of the picture at cp (sprmCPicLocation of its run or piece), or none.
  std::optional<std::uint32_t> PictureLocationAt(std::int32_t cp);

  // "position:relative;top:-3pt;" for a shift of 3 points; empty without a shift.
  std::string BaselineShiftCss() const;
  void AppendNoteMark(std::string& buffer, std::int32_t cp, const std::optional<std::string>& note_mark) const;
  // "*" for a note with a custom mark, lower-case roman for endnotes, decimal for footnotes.
  static std::string NoteLabel(const DocBinaryNoteReferences::NoteReference& reference);

  // The text of a range with field results in place of their codes, trimmed (UTF-8).
  std::string PlainText(std::int32_t cp_start, std::int32_t cp_end);
  // Feeds a block's characters: field results that are searchable, never field codes; cell, line, page and
  // paragraph ends break a partial match.
  void FeedSearchCharacters(std::u16string_view characters, std::int32_t cp_start, WordDocumentSearchMatcher& matcher,
                            bool restore);
  static void FeedLiteralSearchCharacters(std::u16string_view characters, WordDocumentSearchMatcher& matcher);
  // What the symbol fonts show in place of the units of a block's text starting at cp_start, as CharacterRun's
  // Shown for the whole text; empty when nothing changes.
  std::u32string ShownSymbols(std::u16string_view characters, std::int32_t cp_start);
  // Whether a run of the paragraph shows (its mark's included) over the paragraph's mark formatting.
  bool HasVisibleRun(std::int32_t cp_start, std::int32_t cp_end, const WordRunFormatting& paragraph_run,
                     const WordRunFormatting& style_run);
  // Which units of a block's text starting at cp_start are hidden text (never shown); empty when none is.
  std::vector<bool> HiddenCharacters(std::u16string_view characters, std::int32_t cp_start);
  static void FeedLiteralSearchCharacter(char16_t ch, WordDocumentSearchMatcher& matcher);

 private:
  // Whether a run of cp_start..cp_end, or a style, may hide text: most documents have no hidden text at all.
  bool MayHideText(std::int32_t cp_start, std::int32_t cp_end);
  std::optional<bool> styles_hide_text_;
  bool unreadable_shown_ = false;  // the paragraph being written said that some of its text is missing
  // Where the content of the paragraph being written starts in its buffer: pictures on lines of their own go there.
  std::size_t paragraph_start_ = std::string::npos;
  // The paragraph's last tab when its last stop lays it out (a leader to an end-aligned or decimal stop), the
  // layout, whether the text after a decimal tab still waits for its decimal sign, and the link open in the
  // paragraph's HTML, which the tab's spans close and open again.
  struct ParagraphTab {
    std::int32_t Cp = -1;
    WordTabLayout Layout;
    bool DecimalPending = false;
    std::optional<std::string> OpenLink;
  };
  ParagraphTab paragraph_tab_;
  // At the tab of paragraph_tab_ (flush pending text first) and at a decimal sign after it.
  void AppendLaidOutTab(std::string& buffer);
  void AppendDecimalSign(std::string& buffer);
  DocBinaryFields::TextOf TextOf() const;

  const DocBinaryPieceTable& piece_table_;
  DocBinaryFormattedDiskPages& disk_pages_;
  DocBinaryStyleSheet& style_sheet_;
  const DocBinaryNoteReferences* note_references_;
};

}  // namespace orv::viewer
