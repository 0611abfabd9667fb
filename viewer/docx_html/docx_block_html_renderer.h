#pragma once
// One body block of a .docx (a paragraph, a table or a block content control) or one footnote or endnote as an
// HTML fragment: paragraphs and headings with their CSS, list labels, joined paragraphs of deleted marks, section
// breaks, runs with their spans and links, text with the underline and trailing-space rules, East Asian font
// spans, breaks, symbols, ruby, note references and marks, tab leaders and justified lines; fields with their
// stored or computed results, links and form-field states; tables with their grid, conditional formatting,
// borders and margins; drawings as pictures, text boxes and SVG shape frames, charts and diagrams drawn from the
// parts they name.
//
// The renderer never recurses over the tree: every producer is a step frame that writes its opening HTML, hands
// back the frame of its next child and, when resumed after that child, writes its closing HTML; Run drives the
// frames on an explicit stack. One renderer per document, used under the document's lock; it catches nothing,
// so a failing block reaches the document's render guard.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_drawing_parts.h"
#include "viewer/docx_html/docx_list_label.h"
#include "viewer/docx_html/docx_style_cascade.h"
#include "viewer/docx_html/docx_table_conditions.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/fields/word_field_stack.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_drawing_area.h"
#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_picture_size.h"
#include "viewer/html/word_run_formatting.h"
#include "viewer/html/word_tab_layout.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

// The neighbourhood of a block about to be rendered. A paragraph takes it and clears it, so nested blocks see an
// empty context.
struct DocxBlockContext {
  const WordXmlElement* Previous = nullptr;  // the paragraph before (before the first joined one), if a w:p
  const WordXmlElement* Next = nullptr;      // the block after, if a w:p
  // Paragraphs before this one whose marks are deleted, and a drop cap: their inline content opens this paragraph.
  std::vector<const WordXmlElement*> Joined;
  // The block is such a paragraph: the block after it shows it (its own HTML is empty).
  bool JoinedIntoNext = false;
  std::optional<std::string> OpenFields;  // the field state at the block's start, as the index keeps it
  bool First = false;                     // the block opens its container (block 0 at the top level)
  bool Last = false;                      // the block closes its container (container mode only)
  // The labels of numbered paragraphs inside the block (table cells, content controls, text boxes) by the
  // paragraph's place: among the block's paragraphs outside text boxes from 0 (the block itself 0 when it is
  // one), among its text-box paragraphs from -1 down.
  std::vector<std::pair<std::int32_t, DocxListLabel>> InnerLabels;
};

class DocxBlockHtmlRenderer {
 public:
  // (note kind, note id) -> (label, number), or none for a note the document does not know.
  using NoteLabelResolver =
      std::function<std::optional<std::pair<std::string, std::int32_t>>(WordDocumentNoteKind, std::int32_t)>;
  // Relationship id -> target, as written.
  using TargetMap = std::map<std::string, std::string>;
  // (part: none for the main document, or a notes part; image relationship id) -> picture id, or none.
  using PictureSource =
      std::function<std::optional<std::string>(std::optional<WordDocumentNoteKind>, std::string_view)>;
  // (part, relationship id) -> the part it names (charts, extended charts, diagrams), or none.
  using RelatedPartSource =
      std::function<std::optional<DocxRelatedPart>(std::optional<WordDocumentNoteKind>, std::string_view)>;
  // (part, image relationship id) -> the picture's natural size, or none.
  using PictureSizeSource =
      std::function<std::optional<WordPictureSize>(std::optional<WordDocumentNoteKind>, std::string_view)>;
  // (name of a part other than the main document and its notes, image relationship id) -> picture id, or none.
  using PartPictureIdSource = std::function<std::optional<std::string>(std::string_view, std::string_view)>;

  static constexpr std::string_view kImagePlaceholder = "<span class=\"unsupported\">[image]</span>";

  // The cascade and the three maps outlive the renderer.
  DocxBlockHtmlRenderer(DocxStyleCascade& styles, NoteLabelResolver note_labels, const TargetMap& document_links,
                        const TargetMap& footnote_links, const TargetMap& endnote_links,
                        PictureSource pictures = {});
  DocxBlockHtmlRenderer(const DocxBlockHtmlRenderer&) = delete;
  DocxBlockHtmlRenderer& operator=(const DocxBlockHtmlRenderer&) = delete;
  ~DocxBlockHtmlRenderer();

  // The document's field context; the block's current block and provisional mark are set on it by the caller.
  void SetFieldContext(std::shared_ptr<WordFieldContext> context) { field_context_ = std::move(context); }
  const std::shared_ptr<WordFieldContext>& FieldContext() const { return field_context_; }
  // The package access of drawings; without them no chart or diagram is drawn from its parts, tiled picture
  // fills have no tile size and pictures inside diagrams have no id.
  void SetRelatedPartReader(RelatedPartSource reader) { related_parts_ = std::move(reader); }
  void SetPictureSizeReader(PictureSizeSource reader) { picture_sizes_ = std::move(reader); }
  void SetPartPictureIdSource(PartPictureIdSource source) { part_picture_ids_ = std::move(source); }
  // The text width and column start of the block's section, in points (-1: no column).
  void SetSectionGeometry(double text_width_points, double column_left_points) {
    text_width_points_ = text_width_points;
    column_left_points_ = column_left_points;
  }

  // A body block; previous_style_id is none for block 0 and "" when the block before has no style.
  std::string Render(const WordXmlElement& block, const DocxListLabel* label,
                     std::optional<std::string_view> previous_style_id, DocxBlockContext context);
  // A w:footnote or w:endnote element and its label.
  // labels: the list labels of the note's paragraphs by place, as InnerLabels of a block.
  std::string RenderNote(const WordXmlElement& note, bool endnote, std::string_view label,
                         std::vector<std::pair<std::int32_t, DocxListLabel>> labels = {});

  // The text a w:t (or w:delText) shows: its value, without the white space (space, tab, line end) at either end
  // unless the element itself says xml:space="preserve".
  static std::string RunText(const WordXmlElement& text);
  static bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // w:pPr/w:rPr holds w:del or w:moveFrom.
  static bool HasDeletedParagraphMark(const WordXmlElement& paragraph);
  // The paragraph is a drop cap: its own w:framePr has w:dropCap "drop" or "margin" (the first letters of the
  // paragraph that follows, in a frame of their own).
  static bool IsDropCap(const WordXmlElement& paragraph);
  // A paragraph that the paragraph after it shows at its start: one whose mark is deleted, whatever follows, or a
  // drop cap, which belongs to one paragraph: not to a drop cap after it, which opens the next one in turn.
  static bool JoinsNextParagraph(const WordXmlElement& paragraph, const WordXmlElement& next) {
    return HasDeletedParagraphMark(paragraph) || (IsDropCap(paragraph) && !IsDropCap(next));
  }
  // JoinsNextParagraph may hold for some paragraph after it.
  static bool MayJoinNextParagraph(const WordXmlElement& paragraph) {
    return HasDeletedParagraphMark(paragraph) || IsDropCap(paragraph);
  }
  // Every w:t's value and a space for every w:tab, trimmed of white space at both ends.
  static std::string PlainText(const WordXmlElement& element);
  // The first break decides (page or column); any visible content before it says no.
  static bool StartsWithPageOrColumnBreak(const WordXmlElement& paragraph);
  // Some descendant is text, a break, a symbol, a tab, a drawing, a hyphen or a note reference.
  static bool HasVisibleContent(const WordXmlElement& paragraph);
  // The character of a w:sym (in its font's span when it names one), U+FFFD for a code that names no character,
  // or "" when its code cannot be read.
  static std::string RenderSymbol(const WordXmlElement& sym);
  // The code of a w:sym's char (one to eight hexadecimal digits, white space around), none for anything else or 0.
  static std::optional<char32_t> SymbolCode(std::optional<std::string_view> char_attribute);
  // What a w:sym of a symbol font shows as Unicode text (its font's character), none otherwise: search finds it.
  static std::optional<char32_t> SymbolUnicode(std::optional<std::string_view> font,
                                               std::optional<std::string_view> char_attribute);
  // Text of a run in a symbol font (WordSymbolFonts) with its private-use characters (U+F020..U+F0FF) as the
  // characters the font draws there; other text as it is.
  static std::string SymbolFontText(std::string text, const WordRunFormatting& formatting);
  // Tab, space and no-break space: what a cell's paragraph end loses in older layouts.
  static bool IsTrimmedSpace(char32_t c);
  // The branch of an mc:AlternateContent shown: the choice, unless it cannot be drawn and a fallback exists; the
  // fallback without a choice; none without either.
  const WordXmlElement* ChosenAlternative(const WordXmlElement& alternate) const;
  // False when the branch holds an extended chart or a diagram that cannot be drawn from its parts.
  bool CanDraw(const WordXmlElement& branch) const;

  // The last tab of a paragraph, when its stop is end-aligned, with the CSS of its leader.
  struct LeaderTab {
    const WordXmlElement* Tab = nullptr;
    WordTabLayout Layout;
  };
  static LeaderTab FindEndAlignedLastTab(const WordXmlElement& paragraph, const std::vector<WordTabStop>& stops,
                                         std::int32_t start_indent_twips = 0);
  // The paragraph's own last line break (w:cr, or w:br of no type or textWrapping), or null.
  static const WordXmlElement* LastManualBreak(const WordXmlElement& paragraph);

  // The <a ...> tag of a w:hyperlink (its relationship target in the map in force, its anchor, its tooltip).
  std::optional<std::string> LinkOpenTagOf(const WordXmlElement& hyperlink) const;

  // ---- Fields ----
  // The cells of the table being rendered, for formula fields in one of its cells. Lives for one cell; the rows
  // and the cache of their cells belong to the table.
  class DocxFieldTable final : public IWordFieldTable {
   public:
    using RowCache = std::unordered_map<std::int32_t, std::vector<const WordXmlElement*>>;
    DocxFieldTable(const std::vector<const WordXmlElement*>& rows, RowCache& cache, std::int32_t row,
                   std::int32_t column)
        : rows_(rows), cache_(cache), row_(row), column_(column) {}
    std::int32_t RowCount() const override { return static_cast<std::int32_t>(rows_.size()); }
    std::int32_t CurrentRow() const override { return row_; }
    std::int32_t CurrentColumn() const override { return column_; }
    std::int32_t Cells(std::int32_t row) const override;
    std::optional<std::string> CellText(std::int32_t row, std::int32_t column) const override;

   private:
    // The row's direct w:tc children; empty outside the table.
    const std::vector<const WordXmlElement*>& RowCells(std::int32_t row) const;
    const std::vector<const WordXmlElement*>& rows_;
    RowCache& cache_;
    std::int32_t row_, column_;
  };
  // The w:ffData of a field's begin character: a check box, a drop-down or a text input; none without one.
  static std::optional<WordFormFieldState> FormFieldState(const WordXmlElement& field_char);
  // Some child is r, ins, sdt, smartTag, customXml, fldSimple or hyperlink (in any namespace).
  static bool HasSimpleFieldResult(const WordXmlElement& field);

  // ---- Drawings (the drawing stripper's markup) ----
  // Shapes, charts and diagrams, as opposed to pictures and plain rectangular text boxes.
  static bool IsDrawnShape(const WordXmlElement& picture);
  // The w:txbxContent elements under the element that are not inside another one, in document order.
  static std::vector<const WordXmlElement*> OutermostTextBoxes(const WordXmlElement& element);
  // Size, wrapping, side, distances, offset and contour of a picture element (DrawingML or VML).
  WordPictureLayout DrawingLayout(const WordXmlElement& picture) const;
  WordPictureLayout VmlPictureLayout(const WordXmlElement& picture) const;
  static WordPictureOffsetOrigin OriginOfDrawing(std::optional<std::string_view> relative_from);
  static WordPictureOffsetOrigin OriginOfVml(std::optional<std::string_view> relative);
  static WordPictureTextSides TextSidesOf(std::optional<std::string_view> wrap_text);
  // A VML length in pt, in, cm, mm, pc or px as points; 0 for another unit, no unit or no number.
  static double VmlLengthPoints(std::string_view text);
  // The frame of a DrawingML text box: border, fill, writing mode, insets (7.2 pt and 3.6 pt by default),
  // rotation, dash and growth.
  static WordTextBoxStyle TextBoxStyle(const WordXmlElement& picture);
  // The shapes of a diagram's drawing part (the markup's "diagram" element), none without one.
  std::optional<std::vector<WordShape>> DiagramShapes(const WordXmlElement& diagram, double width,
                                                      double height) const;
  // The SVG of the markup's "chart" element, empty when it cannot be drawn.
  std::string DrawChart(const WordXmlElement& chart, double width, double height) const;

  // ---- Tables ----
  // The most columns or rows one cell spans in the HTML.
  static constexpr std::int32_t kMaxHtmlSpan = 1000;
  // The row's condition: a header row, the first or last row, or its horizontal band.
  static DocxTableConditions RowConditions(std::int32_t row, std::int32_t row_count, const WordXmlElement* trPr,
                                           std::int32_t look, std::int32_t row_band_size);
  // The row's condition with the cell's column part and its corner.
  static DocxTableConditions CellConditions(DocxTableConditions row, std::int32_t position, std::int32_t count,
                                            std::int32_t look, std::int32_t column_band_size);
  // trPr's gridBefore or gridAfter; 0 when absent or unreadable.
  static std::int32_t GridSkip(const WordXmlElement* trPr, std::string_view name);
  // The empty cell that stands for skipped grid columns.
  static void AppendGridGap(std::string& out, std::int64_t count, const WordXmlElement* width);
  // The child of that name in the last layer that has one.
  static const WordXmlElement* LastTableProperty(const std::vector<const WordXmlElement*>& layers,
                                                 std::string_view name);
  // The rows (at least 1, at most kMaxHtmlSpan) a cell restarting a vertical merge at that grid column spans,
  // counting only the rows the table writes.
  static std::int32_t CountVerticalMergeSpan(const std::vector<const WordXmlElement*>& rows, std::size_t row,
                                             std::int64_t column);

 private:
  class Step;
  class BlocksStep;
  class ParagraphStep;
  class TableStep;
  class InlineChildrenStep;
  class SimpleFieldStep;
  class RunStep;
  class RunChildrenStep;
  class RubyStep;
  class DrawingStep;
  class DrawingAreaStep;
  struct Wrapper {
    std::string Open, Close;
  };

  void Run(std::unique_ptr<Step> root);
  void ResetNesting();
  std::unique_ptr<WordFieldStack> NewFieldStack(bool counting);
  // The producer of one block, or null for a block that writes nothing.
  std::unique_ptr<Step> BlockProducer(const WordXmlElement& block);
  std::unique_ptr<Step> BlocksProducer(std::vector<const WordXmlElement*> blocks, bool container);
  std::unique_ptr<Step> InlineProducer(const WordXmlElement& container, const WordRunFormatting& base);
  std::unique_ptr<Step> RunChildrenProducer(const WordXmlElement& element, const WordRunFormatting& formatting);
  // Some run of the containers' inline content (through every container the inline step enters) holds visible
  // content and is not hidden over base: a paragraph style's hiding then leaves the paragraph shown.
  bool ShowsInlineContent(const std::vector<const WordXmlElement*>& containers, const WordRunFormatting& base);

  // The style of the float in which a joined drop cap paragraph's content opens the paragraph it belongs to:
  // at the paragraph's start, as tall as the drop cap's exact line height, at its distance from the text.
  std::string DropCapCss(const WordXmlElement& drop_cap, bool right_to_left);
  // Paragraph resolution, also of neighbours (which get no level properties).
  WordParagraphFormatting ResolveParagraph(const WordXmlElement& paragraph, const WordXmlElement* level_pPr);
  void ResolveAutoSpacing(WordParagraphFormatting& formatting, const DocxBlockContext& context);
  bool IsSameList(const WordParagraphFormatting& formatting, const WordXmlElement* other);
  std::optional<std::string> BorderGroupKeyOf(const WordXmlElement* paragraph);
  // A level's pPr XML parsed once per distinct text; none for empty or unreadable text.
  const WordXmlElement* LevelParagraphProperties(const std::string& xml);
  // Maps the paragraphs of the block that inner_labels_ names to their labels.
  void PlaceInnerLabels(const WordXmlElement& block);

  // Runs and text.
  void AppendRunText(const WordXmlElement& text, const WordRunFormatting& formatting);
  void AppendRunTextPart(const WordXmlElement& element, std::string_view text, const WordRunFormatting& formatting,
                         bool last_part);
  void AppendUnderlined(std::string_view text, const WordRunFormatting& formatting, const std::string& css);
  void AppendScriptText(std::string_view text, const WordRunFormatting& formatting);
  void AppendNoteReference(bool endnote, const WordXmlElement& reference);
  // An Office Math zone as its linear text (DocxMathText) in a math font: an inline span of class "math", a
  // display zone's a block of classes "math math-display" with a line per equation.
  void AppendMath(const WordXmlElement& zone);
  void AppendFieldCharacter(const WordXmlElement& field_char);
  std::string BaselineShiftCss() const;

  // Tabs and line ends.
  void AppendLeaderTab();
  void AppendJustifiedBreak();
  void CloseWrappers();
  void ReopenWrappers();
  bool IsInParagraphEnd(const WordXmlElement& text);

  // Fields: the stack decides what shows; outputs are appended in their field's link.
  std::unique_ptr<Step> SimpleFieldProducer(const WordXmlElement& field, const WordRunFormatting& base);
  void AppendFieldOutput(const WordFieldOutput& output, const std::optional<std::string>& link);
  void RestoreFields(const std::optional<std::string>& state);

  // Drawings: a shape frame, a text box's paragraphs, a picture or the placeholder.
  std::unique_ptr<Step> DrawingProducer(const WordXmlElement& collapsed);
  // The floating drawings of one paragraph that stand in the flow (anchored, wrapping none or top and bottom),
  // when there are two or more: drawn together in one positioned area at the first of them, each at its own
  // offsets from the others, so that rows stay rows and overlaps stay overlaps; those aligned to the margins or
  // the page are stacked below them, so that no two texts overlap.
  struct DrawingArea {
    WordDrawingArea Area;
    struct Drawing {
      const WordXmlElement* Collapsed;
      const WordXmlElement* Picture;
    };
    std::vector<Drawing> Drawings;  // one per member of Area, in the area's order
    std::unordered_set<const WordXmlElement*> Members;  // the collapsed elements
    bool Written = false;  // at the first member met (the first in the text, unless a field hides it)
  };
  std::shared_ptr<DrawingArea> FloatingArea(const std::vector<const WordXmlElement*>& containers) const;
  std::vector<const WordXmlElement*> ParagraphDrawings(const std::vector<const WordXmlElement*>& containers) const;
  // The paragraph's anchors that text wraps around (their pictures), when floated side by side they would leave
  // the text narrower than it can be read; they are laid out with the text above and below them instead.
  std::vector<const WordXmlElement*> StackedFloats(const std::vector<const WordXmlElement*>& containers) const;
  // A drawing the paragraph's area has drawn already (so it writes nothing where it stands).
  bool DrawnInArea(const WordXmlElement& collapsed) const;
  void AppendPicture(std::string& out, const WordXmlElement& picture);
  // The related-part reader of the part being rendered; empty without the renderer's reader.
  DocxDrawingParts::RelatedPartReader RelatedPartReader() const;

  // Tables.
  std::unique_ptr<Step> TableProducer(const WordXmlElement& table);
  // right_to_left: the table is visually right to left (w:bidiVisual), its inline start on the right.
  std::string TablePlacementCss(const WordXmlElement* jc, const WordXmlElement* indent,
                                const WordXmlElement* cell_margins, const WordXmlElement& table,
                                bool right_to_left) const;

  DocxStyleCascade& styles_;
  NoteLabelResolver note_labels_;
  const TargetMap& document_links_;
  const TargetMap& footnote_links_;
  const TargetMap& endnote_links_;
  PictureSource picture_source_;
  RelatedPartSource related_parts_;
  PictureSizeSource picture_sizes_;
  PartPictureIdSource part_picture_ids_;
  std::shared_ptr<WordFieldContext> field_context_;
  double text_width_points_ = 468;
  double column_left_points_ = -1;

  std::string* out_ = nullptr;
  std::optional<std::string> previous_style_id_;
  std::optional<std::string> note_label_;
  const TargetMap* hyperlink_targets_;
  std::optional<WordDocumentNoteKind> part_context_;
  std::unique_ptr<WordFieldStack> field_stack_;
  DocxBlockContext block_context_;
  const DocxListLabel* pending_list_label_ = nullptr;
  // The block's inner labels (InnerLabels of its context) by paragraph, for one Render.
  std::vector<std::pair<std::int32_t, DocxListLabel>> inner_labels_;
  std::unordered_map<const WordXmlElement*, const DocxListLabel*> inner_label_of_;
  std::optional<std::string> open_hyperlink_tag_;
  std::vector<Wrapper> open_wrappers_;
  const WordXmlElement* end_aligned_tab_ = nullptr;
  WordTabLayout tab_layout_;
  bool decimal_pending_ = false;  // the leader tab of a decimal stop is written, its decimal sign not yet
  const WordXmlElement* justified_break_ = nullptr;
  bool trim_trailing_spaces_ = false;
  bool paragraph_right_to_left_ = false;
  double baseline_shift_points_ = 0;
  std::int32_t text_box_depth_ = 0;
  std::shared_ptr<DrawingArea> drawing_area_;  // of the paragraph being rendered
  std::vector<const WordXmlElement*> stacked_floats_;  // of the paragraph being rendered
  const WordXmlElement* area_picture_ = nullptr;      // the area member being drawn: laid out in place
  std::int32_t table_cell_depth_ = 0;
  std::optional<std::string> current_table_style_;
  DocxTableConditions current_cell_conditions_{};
  std::unordered_map<std::string, std::optional<WordXmlDocument>> level_paragraph_cache_;
  const WordXmlElement* paragraph_end_cache_ = nullptr;
  std::unordered_set<const WordXmlElement*> trailing_texts_;
};

}  // namespace orv::viewer
