#pragma once
// One top-level block of an OpenDocument body (a paragraph, heading, table, list, section, index or a drawing in
// the body), parsed on its own, as an HTML fragment with the notes it cites: headings h1-h6 with their list labels,
// spans, spaces, tabs, line breaks, links, bookmarks, cross-references, fields, note citations with their bodies,
// nested lists with bullets by depth, tables with column widths, spans and cell CSS, frames (pictures by their
// ids, text boxes with their borders, paddings and fills) placed by their graphic styles, and drawing shapes as
// inline SVG, the blocks of text boxes and shapes in box mode (their lists numbered by counters of their own).
// One renderer per open document; it keeps per-block state and is used under the document's lock. Elements
// nested deeper than kMaxNesting, counted over everything the renderer recurses into, give their text only, so no
// block can exhaust the stack.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/html/word_drawing_area.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_picture_size.h"
#include "viewer/odt/shapes/odt_connected_shape_table.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/odt/odt_body_block_scanner.h"
#include "viewer/odt/odt_style_formatting.h"

namespace orv::viewer {

class OdtListStyle;
class OdtStyleCascade;

class OdtBlockHtmlRenderer {
 public:
  static constexpr int kMaxNesting = 256;
  static constexpr std::int32_t kMaxSpaces = 1000;
  // The repeat of one table:table-column, and the columns of one table (further ones are dropped).
  static constexpr std::int32_t kMaxColumnRepeat = 1024;
  static constexpr std::size_t kMaxTableColumns = 16384;
  // The copies that repeated cells (table:number-columns-repeated) add to one block's HTML; the cells of a row
  // are held to kMaxTableColumns as the columns are.
  static constexpr std::size_t kMaxRepeatedCellBytes = 4u << 20;

  struct Output {
    std::string Html;
    std::vector<WordDocumentNoteHtml> Notes;  // in citation order; empty when the block has no note references
  };
  // A list style by name, for the lists of text boxes whose style the cascade does not hold (the index's).
  using ListStyleLookup = std::function<const OdtListStyle*(std::string_view name)>;

  // The cascade outlives the renderer and does not change.
  explicit OdtBlockHtmlRenderer(const OdtStyleCascade& cascade);

  void SetListStyleLookup(ListStyleLookup lookup) { list_style_lookup_ = std::move(lookup); }
  // The document's picture reading by id, for the natural sizes of fill pictures.
  using PictureReader = std::function<std::optional<WordDocumentPicture>(std::string_view id)>;
  // The content root's start tag and the producer (meta:generator), which decide how gradient angles read, and
  // the picture reader; each may be missing.
  void SetDocument(std::optional<std::string> root_open_tag, std::optional<std::string> generator,
                   PictureReader pictures);
  // The document's office:version: 1.3 without a root tag or for an unreadable value, 1.1 when the tag has none.
  double OfficeVersion() const;
  static double VersionOf(std::string_view root_open_tag);
  bool GradientAngleIsTenths() const;
  // The picture a fill-image style stands for ("f:" + its name for embedded data, "p:" + a package path) with
  // its natural size when the bytes give one; none for other targets.
  std::optional<OdtFillPicture> FillPicture(const WordXmlElement& fillImage);
  // Records the connectable shapes of a block that holds drawings into the table; connectors are not routed
  // meanwhile.
  void RecordConnectedShapes(const WordXmlElement& block, std::int32_t block_index,
                             OdtConnectedShapeTable::Shapes& table);
  // The document's connectable shapes, against which connectors are routed from now on (null: none known yet).
  void SetConnectedShapes(std::shared_ptr<const OdtConnectedShapeTable> table);
  // Whether a connector since the last clearing named shapes while none were known: its block is provisional.
  bool ConnectorsUnresolved() const { return shape_builder_ && shape_builder_->ConnectorsUnresolved; }
  void ClearConnectorsUnresolved() {
    if (shape_builder_) shape_builder_->ConnectorsUnresolved = false;
  }
  // The shape builder, set up for the current block; made on first use.
  OdtShapeBuilder& ShapeBuilder();
  // A measure's line-end marker for the page script: "width consumed;x,y x,y...;..." ("0.####"), empty for none.
  static std::string MarkerData(const std::optional<WordLineEndMarker>& marker);
  // The six numbers of the affine ("0.######"), joined by spaces.
  static std::string Matrix(const WordAffine& affine);
  // Past this many measured fill pictures the size cache starts again.
  static constexpr std::size_t kMaxPictureSizes = 256;
  // The block about to be rendered: its index and the text width and column left (points, -1 unknown) of its
  // section.
  void SetBlockContext(std::int32_t block_index, double text_width_pt, double column_left_pt);

  // label: the block's list label (none outside lists); list_level 0..9 or -1; layout: the label-alignment layout
  // "margin,indent,tab,follower" in twips (anything else: the list indent of the level); notes: the block's note
  // references in document order, whose bodies become Output::Notes; preceding_key: the style of the paragraph
  // before, for contextual spacing. A malformed span or repeat count is a FormatError.
  Output Render(const WordXmlElement& block, std::optional<std::string_view> label, std::int32_t list_level,
                std::string_view layout, std::span<const OdtNoteReference> notes,
                std::optional<std::string> preceding_key = std::nullopt);

  // The labels of the list paragraphs in the next block's table cells, as the scan numbered them with the body's
  // lists (OdtBodyBlockScanner::InnerLabels); the next Render uses them, paragraphs without one keep the bullet.
  void SetInnerListLabels(std::vector<OdtInnerListLabel> labels) { inner_labels_ = std::move(labels); }

  // The style of the last top-level paragraph rendered (none for other blocks), for the next block's contextual
  // spacing.
  const std::optional<std::string>& LastParagraphStyle() const { return last_paragraph_style_; }

  // The blocks of a section with a background colour (six hexadecimal digits) stand each in a box of that colour
  // which holds their margins, so that the boxes of consecutive blocks join into one area.
  static void WrapInSectionBackground(std::string& html, std::string_view color);
  // Four integers "margin,indent,tab,follower" (sign and white space allowed), else none.
  static std::optional<std::array<std::int32_t, 4>> ParseLayout(std::string_view text);
  // The first draw:image of every draw:frame below the block, in document order, that holds office:binary-data:
  // picture n of a block's "b:" id.
  static std::vector<const WordXmlElement*> BinaryPictureImages(const WordXmlElement& block);
  // Whether the start of embedded picture data decodes to a picture format the viewer shows.
  static bool BinaryPictureFormatIsShown(const WordXmlElement& binaryData);
  // At most two decimals, negatives kept.
  static std::string Css(double value);
  // "#" and six hexadecimal digits as they are; anything else none.
  static std::optional<std::string> Color(std::string_view text);
  // A length in points; 0 when absent or not a length.
  static double Points(std::optional<std::string_view> text);
  // Base64 with everything outside its alphabet dropped and a last incomplete group cut; none for nothing left
  // or misplaced padding.
  static std::optional<std::vector<std::uint8_t>> DecodeBase64LikeLibreOffice(std::string_view text);
  // The plain text of drawing text: text nodes, text:s as spaces (at most 1000), tabs, a line break as a space;
  // notes, ruby text, hidden text and elements of other namespaces left out.
  static std::string PlainText(const WordXmlElement& element);
  // The block's text as a reader sees it (frames and shapes included, note bodies and citations left out).
  static std::string ReadingText(const WordXmlElement& block);

 private:
  struct Inline {
    std::optional<std::string_view> ParagraphStyle;
    const WordRunFormatting* ParagraphRun;
    const WordRunFormatting* CurrentRun;
    bool HasLabel;
    // What the current run's text needs beyond the elements around it: its underline and strike-through while no
    // element draws them (a paragraph's own), and the CSS that gives its complex-script text its formatting.
    std::string Decorations;
    std::string ComplexCss;
    // The current run is hidden while the element around its text shows (a paragraph whose style hides it but
    // whose spans show): its text, breaks and drawings are written hidden one by one.
    bool TextHidden = false;
  };
  // Whether anything in the paragraph's content shows over its hidden mark formatting: text, spaces or a drawing
  // in a span whose style shows it again.
  bool HasVisibleContent(const WordXmlElement& parent, const WordRunFormatting& run, int depth) const;
  // The context of a paragraph's inline content over its run formatting.
  Inline ParagraphInline(std::optional<std::string_view> style, const WordRunFormatting& run, bool has_label) const;
  // Text of the current run: complex-script runs in their own formatting, decorations that no element draws.
  void AppendText(std::string& html, std::string_view text, const Inline& context);
  struct ResolvedParagraph {
    WordParagraphFormatting Formatting;
    bool PageBreakBefore = false;
    OdtStyleFormatting::OwnFont Own;  // what a heading of the style takes from it rather than from the browser
  };
  using Counters = std::array<std::int32_t, 10>;

  const ResolvedParagraph& Resolve(std::optional<std::string_view> style);
  // False (and the element's text written) past the nesting bound; the caller then returns.
  bool Enter(const WordXmlElement& element, std::string& html);

  void RenderBlock(const WordXmlElement& element, std::string& html, bool top_level);
  void RenderDrawingBlock(const WordXmlElement& element, std::string& html);
  void RenderParagraph(const WordXmlElement& element, std::string& html, bool top_level);
  void RenderNodes(const WordXmlElement& parent, std::string& html, const Inline& context);
  void RenderElement(const WordXmlElement& element, std::string& html, const Inline& context);
  void AppendNote(const WordXmlElement& note, std::string& html);
  void RenderNestedList(const WordXmlElement& list, std::string& html, std::int32_t depth);
  // Finds the paragraphs of inner_labels_ in the block as the scanner counts them.
  enum class InnerScope : std::uint8_t { TableBlock, TableStructure, Cell, List, Item };
  void PlaceInnerLabels(const WordXmlElement& element, InnerScope scope, std::int32_t& place);
  void RenderParagraphAsListItem(const WordXmlElement& element, std::string& html);
  void RenderTable(const WordXmlElement& table, std::string& html);
  struct Column {
    std::optional<std::string> Width;  // CSS
    std::optional<double> Relative;    // a share of the table
  };
  void CollectColumns(const WordXmlElement& container, std::vector<Column>& columns, int depth);
  void RenderRows(const WordXmlElement& container, std::string& html, int depth);
  void AppendFrame(const WordXmlElement& frame, std::string& html);
  // A frame anchored to a character without wrapping, in a paragraph outside text boxes.
  bool IsLiftedFrame(const WordXmlElement& frame) const;
  void AppendPicture(const WordXmlElement& frame, const WordXmlElement& image, std::string& html);
  void AppendTextBox(const WordXmlElement& frame, const WordXmlElement& box, std::string& html);
  // The gradient, hatch or bitmap layer behind a text box's paragraphs; nothing for other fills.
  void AppendFrameFill(const WordXmlElement& frame, std::string& html, double width, double height);
  double Padding(const WordXmlElement& frame, std::string_view side) const;
  struct FrameBorder {
    std::optional<std::string> Color;  // none: no border
    double WidthPt = 0;
    bool Dashed = false;
  };
  FrameBorder Border(const WordXmlElement& frame) const;
  // The background colour of a solid fill, or of fo:background-color without a fill when asked.
  std::optional<std::string> FillCss(const WordXmlElement& frame, bool use_background) const;
  // The graphic property (a prefixed name, "style:wrap") of the element's draw:style-name.
  std::optional<std::string> GraphicProperty(const WordXmlElement& element, std::string_view name) const;
  // Where a frame or drawing of that size (points) sits among the text; x and y its svg:x and svg:y.
  WordPictureLayout Placement(const WordXmlElement& element, double width, double height) const;
  WordPictureLayout Placement(const WordXmlElement& element, double width, double height, double x, double y) const;
  // The layout with the wrap contour of a frame (its contour polygon or path), or of another element the given
  // outlines, when the element wraps square along its contour.
  WordPictureLayout WithContour(const WordXmlElement& element, WordPictureLayout layout, double width,
                                double height, const std::vector<std::vector<WordPoint>>& outlines) const;
  // A drawing element (a shape or a group) as one frame holding one SVG, its measure labels and its texts.
  void AppendShape(const WordXmlElement& element, std::string& html);
  // The same with the element's shapes built already.
  void AppendShape(const WordXmlElement& element, std::vector<OdtDrawnShape> drawn, std::string& html);
  // A frame inside a drawing group (a picture, a text box, an object): its box and the transform from the box to
  // the page.
  struct GroupFrame {
    const WordXmlElement* Element = nullptr;
    WordAffine Transform{};
    double WidthPt = 0, HeightPt = 0;
  };
  // The frames of a group and of the groups and links inside it, in document order; none for other elements.
  std::vector<GroupFrame> GroupFrames(const WordXmlElement& element) const;
  // One group frame in the group's frame span, at its place in the group (shift: from the page to the span).
  void AppendGroupFrame(const GroupFrame& frame, const WordAffine& shift, std::string& html);
  // The box the drawn shapes reach (frame corners and outlines) and the group frames' boxes, in the page's
  // coordinates; none when it is not finite.
  static std::optional<WordRect> DrawnBounds(const std::vector<OdtDrawnShape>& drawn,
                                             const std::vector<GroupFrame>& frames = {});
  // A text box's size: its frame's, widened to fo:min-width and, where it grows, as tall as fo:min-height.
  struct TextBoxSize {
    double WidthPt = 0, HeightPt = 0;
    bool Grows = false;
  };
  TextBoxSize SizeOfTextBox(const WordXmlElement& frame, const WordXmlElement& box) const;
  // The frames and shapes of one paragraph that stand in the flow (anchored to the paragraph or a character,
  // not wrapped beside the text), when there are two or more: drawn together in one positioned area where the
  // first of them stands, each at its svg:x and svg:y, those aligned to the page stacked below
  // (odt_block_html_renderer_drawing_area.cpp).
  struct DrawingArea {
    WordDrawingArea Area;
    std::vector<const WordXmlElement*> Elements;  // one per member, in the area's order
    std::vector<std::vector<OdtDrawnShape>> Drawn;  // per member: a shape's drawn shapes, empty for a frame
    bool Written = false;
  };
  std::optional<DrawingArea> FloatingArea(const WordXmlElement& paragraph);
  // For a member of the paragraph's area: writes the area at the first member met and nothing at the others;
  // false for every other element.
  bool AppendAreaMember(const WordXmlElement& element, std::string& html);
  // The attributes by which the page grows a custom shape with its text; none for other shapes.
  std::optional<std::string> AutoGrowAttributes(const OdtDrawnShape& drawn, std::size_t index) const;
  void AppendShapeText(const OdtDrawnShape& drawn, std::string& html, const std::optional<std::string>& auto_grow);
  void AppendMeasureOverlay(OdtDrawnShape& drawn, const WordAffine& shift, double width, double height,
                            std::string& html);
  void ApplyFontwork(OdtDrawnShape& drawn);
  // The text properties of a graphic style's chain over the document's default paragraph run.
  WordRunFormatting GraphicTextFormatting(std::optional<std::string_view> style);
  void AppendOwnParagraphs(const WordXmlElement& box, std::string& html);
  void RenderBoxBlock(const WordXmlElement& element, std::string& html);
  void RenderBoxList(const WordXmlElement& list, std::string& html, std::optional<std::string_view> inherited,
                     std::int32_t depth, Counters& counters);
  static bool HoldsBoxTable(const WordXmlElement& element);

  const OdtStyleCascade& cascade_;
  ListStyleLookup list_style_lookup_;
  std::optional<std::string> root_open_tag_;
  double office_version_ = 1.3;
  std::optional<std::string> generator_;
  PictureReader picture_reader_;
  std::map<std::string, WordPictureSize, std::less<>> picture_sizes_;
  std::unique_ptr<OdtShapeBuilder> shape_builder_;
  std::shared_ptr<const OdtConnectedShapeTable> connected_shapes_;
  bool recording_ = false;
  std::map<std::string, ResolvedParagraph, std::less<>> paragraphs_;
  std::optional<ResolvedParagraph> default_paragraph_;

  std::optional<std::string> list_label_;
  std::string list_label_layout_;
  std::optional<std::string> preceding_key_;
  std::optional<std::string> last_paragraph_style_;
  std::vector<OdtNoteReference> note_references_;
  std::vector<OdtInnerListLabel> inner_labels_;
  std::map<const WordXmlElement*, const OdtInnerListLabel*> inner_label_of_;
  std::optional<std::vector<WordDocumentNoteHtml>> notes_;
  const WordXmlElement* current_block_ = nullptr;
  std::optional<std::vector<const WordXmlElement*>> binary_images_;  // of the current block, once asked
  double text_width_pt_ = 0;
  double column_left_pt_ = -1;
  std::int32_t list_level_ = -1;
  std::size_t repeat_budget_ = kMaxRepeatedCellBytes;
  std::size_t note_cursor_ = 0;
  int note_depth_ = 0;
  int text_box_depth_ = 0;
  // Where the content of the paragraph being written starts in its HTML (none inside text boxes), and whether the
  // frame being written is lifted there.
  std::optional<std::size_t> paragraph_content_start_;
  bool lifting_frame_ = false;
  int nesting_ = 0;
  std::int32_t block_index_ = -1;
  bool inside_link_ = false;
  bool paragraph_right_to_left_ = false;
  std::optional<DrawingArea> drawing_area_;       // of the paragraph being rendered
  const WordXmlElement* area_element_ = nullptr;  // the area member being drawn: laid out in place
};

}  // namespace orv::viewer
