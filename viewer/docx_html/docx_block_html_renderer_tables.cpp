// Tables: the grid of a w:tbl (gap cells, column spans, vertical merges), the conditional parts of its table style
// per row and cell, its placement, spacing and row heights, and each cell's CSS; every cell's content is a nested
// step, so nested tables cost no native stack.
#include <algorithm>
#include <limits>

#include "viewer/core/word_number_text.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_block_html_steps.h"
#include "viewer/docx_html/docx_table_formatting.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_paragraph_formatting.h"

namespace orv::viewer {

using namespace docx_render;

namespace {

using Look = DocxTableConditionOrder;

// The element's children that are not its properties element (tcPr, ...), in order.
std::vector<const WordXmlElement*> ContentOf(const WordXmlElement& e, std::string_view properties) {
  std::vector<const WordXmlElement*> out;
  for (const WordXmlElement& child : e.Elements()) {
    if (!child.Is(kW, properties)) out.push_back(&child);
  }
  return out;
}

// Gives 1 where there is no tcPr or no gridSpan. A stored 0 or negative number comes back as it
// is; HtmlSpan bounds only the number written as an attribute.
std::int32_t SpanOf(const WordXmlElement* tcPr) {
  return DocxAttributeRules::TwipsAttribute(ChildW(tcPr, "gridSpan"), "val").value_or(1);
}

// The span as the HTML may write it: 1 (no attribute) below 2, at most the HTML limit.
std::int64_t HtmlSpan(std::int64_t span) {
  return std::clamp<std::int64_t>(span, 1, DocxBlockHtmlRenderer::kMaxHtmlSpan);
}

// The same test as in StartRow, so that a rowspan counts just the rows that get a tr.
bool IsDeletedRow(const WordXmlElement* row) { return ChildW(ChildW(row, "trPr"), "del") != nullptr; }

// The grid column where a row's cells start: its gridBefore, none below 0.
std::int64_t FirstGridColumn(const WordXmlElement* trPr) {
  // StartRow and CountVerticalMergeSpan both start counting here, which makes their column numbers
  // comparable.
  return std::max<std::int32_t>(DocxBlockHtmlRenderer::GridSkip(trPr, "gridBefore"), 0);
}

// The w of a margins element's start (or left) child.
std::optional<std::int32_t> StartMargin(const WordXmlElement* margins) {
  // A start child hides a left one even when its own w gives no measure.
  const WordXmlElement* start = ChildW(margins, "start");
  if (start == nullptr) start = ChildW(margins, "left");
  return DocxAttributeRules::TwipsMeasure(start, "w");
}

// Twips are twentieths of a point: -108 gives -5.4. The 64-bit parameter leaves room for a doubled
// 32-bit measure.
std::string Points(std::int64_t twips) { return WordNumberText::Fixed(static_cast<double>(twips) / 20, 1); }

}  // namespace

// Writes one table in pieces: Resume runs until a cell has content to render, hands out the step
// for that content, and takes up the row again on the next call. All progress therefore lives in
// the fields, and what a cell or the table changes in the renderer is saved here and put back by
// FinishCell and Close.
class DocxBlockHtmlRenderer::TableStep final : public DocxBlockHtmlRenderer::Step {
 public:
  TableStep(DocxBlockHtmlRenderer& r, const WordXmlElement& table) : Step(r), table_(table) {}

  std::unique_ptr<Step> Resume() override {
    if (!opened_) {
      Open();
      opened_ = true;
    }
    // Being called again while in a cell means that its content has been written, so its tags can
    // be closed before the next cell starts.
    if (in_cell_) FinishCell();
    while (row_ < rows_.size()) {
      // The row may already be open from an earlier call; starting it again would write a second
      // tr and go back to its first cell.
      if (!row_open_) {
        if (!StartRow()) {
          ++row_;
          continue;
        }
      }
      while (cell_ < cells_.size()) {
        // The index moves on before the step is returned, so the next call goes on with the
        // following cell. StartCell counts on this and uses cell_ - 1 for its own index.
        if (std::unique_ptr<Step> step = StartCell(*cells_[cell_++])) return step;
      }
      EndRow();
      ++row_;
    }
    Close();
    return nullptr;
  }

 private:
  // Resolves what holds for the whole table once, before any row: the cells later reuse the
  // borders, margins, look bits and band sizes. The renderer's style and cell conditions are saved
  // before they are overwritten, as this table may itself sit in a cell of another.
  void Open() {
    DocxStyleCascade& styles = r_.styles_;
    const DocxTheme* theme = styles.Theme();
    const WordXmlElement* tblPr = ChildW(&table_, "tblPr");
    if (const std::optional<std::string_view> id = AttrW(ChildW(tblPr, "tblStyle"), "val")) style_id_ = std::string(*id);
    // The style's layers come first and the table's own tblPr last; LastTableProperty searches
    // from the back, so direct formatting wins over the style.
    layers_ = styles.TableStyleProperties(style_id_, "tblPr");
    if (tblPr != nullptr) layers_.push_back(tblPr);
    const auto property = [&](std::string_view name) { return LastTableProperty(layers_, name); };

    const WordXmlElement* bidi = property("bidiVisual");
    const bool right_to_left = bidi != nullptr && DocxStyleCascade::IsOn(AttrW(bidi, "val"));
    std::string css;
    if (const std::optional<std::string> width = DocxTableFormatting::WidthCss(property("tblW"))) {
      css += "width:" + *width + ";";
    }
    css += r_.TablePlacementCss(property("jc"), property("tblInd"), property("tblCellMar"), table_,
                                right_to_left);
    // A spacing of 50 becomes 100 twips, written as 5pt; zero or less leaves the borders as the
    // stylesheet has them.
    if (const std::optional<std::int32_t> spacing = DocxAttributeRules::TwipsMeasure(property("tblCellSpacing"), "w");
        spacing && *spacing > 0) {
      // The spacing between cells is twice the stored value.
      css += "border-collapse:separate;border-spacing:" + Points(2 * static_cast<std::int64_t>(*spacing)) + "pt;";
    }
    if (AttrW(property("tblLayout"), "type") == "fixed") css += "table-layout:fixed;";

    borders_ = DocxTableFormatting::ReadBorders(property("tblBorders"), theme);
    default_margins_ = DocxTableFormatting::CellMarginCss(property("tblCellMar"));
    saved_style_ = r_.current_table_style_;
    saved_conditions_ = r_.current_cell_conditions_;
    r_.current_table_style_ = style_id_;

    look_ = Look::LookBits(property("tblLook"));
    static constexpr struct {
      std::int32_t Bit;
      DocxTableConditions Part;
    } kCleared[] = {{Look::kFirstRow, 0x800}, {Look::kLastRow, 0x400}, {Look::kFirstColumn, 0x200},
                    {Look::kLastColumn, 0x100}};
    // A look bit counts only if the style has that part. With the bit left on, row 0 of a style
    // that has nothing but band parts would be taken for a first row without formatting, and
    // banding would start at row 1. Without a style all four bits go.
    for (const auto& c : kCleared) {
      if ((look_ & c.Bit) == 0) continue;
      if (!style_id_ || DocxStyleCascade::TableConditionalParts(styles.StyleChain(style_id_), c.Part).empty()) {
        look_ &= ~c.Bit;
      }
    }
    // A missing size, zero or a negative one becomes 1, as the size is used as a divisor.
    const auto band = [&](std::string_view name) {
      const std::int32_t size = DocxAttributeRules::TwipsAttribute(property(name), "val").value_or(1);
      return size < 2 ? 1 : size;
    };
    row_band_ = band("tblStyleRowBandSize");
    column_band_ = band("tblStyleColBandSize");

    WordHtmlText::AppendOpenTag(Out(), "table", css, std::nullopt, right_to_left, std::nullopt);
    AppendGrid();
    // Deleted rows stay in this list and keep their index, so they count in the banding and in
    // which row is the last.
    rows_ = UnwrappedChildrenW(table_, "tr");
  }

  // The table's column grid (w:tblGrid) as a colgroup, so that every row's cells, spanning grid columns, share it;
  // none when a column has no width or there are more than HTML spans reach.
  void AppendGrid() {
    const WordXmlElement* grid_element = ChildW(&table_, "tblGrid");
    if (grid_element == nullptr) return;
    // Collected apart from the output, so that giving up at a later column leaves no half-written
    // colgroup behind.
    std::string grid = "<colgroup>";
    std::int64_t count = 0;
    for (const WordXmlElement& column : grid_element->Elements()) {
      if (!column.Is(kW, "gridCol")) continue;
      const std::optional<std::int32_t> w = DocxAttributeRules::TwipsMeasure(&column, "w");
      if (!w || *w <= 0 || ++count > kMaxHtmlSpan) return;
      grid += "<col style=\"width:" + WordParagraphFormatting::TwipsToPt(*w) + "pt\">";
    }
    if (count > 0) Out() += grid + "</colgroup>";
  }

  // False for a deleted row, which writes nothing.
  bool StartRow() {
    const WordXmlElement* tr = rows_[row_];
    // Kept in a field because EndRow reads wAfter from it after the cells have been written.
    trPr_ = ChildW(tr, "trPr");
    if (ChildW(trPr_, "del") != nullptr) return false;
    std::string& out = Out();
    const WordXmlElement* height = ChildW(trPr_, "trHeight");
    height_ = DocxAttributeRules::TwipsMeasure(height, "val").value_or(0);
    // An exact rule without a positive height is ignored, since there is nothing to clip to.
    exact_ = height_ > 0 && AttrW(height, "hRule") == "exact";
    if (height_ > 0) {
      WordHtmlText::AppendOpenTag(out, "tr", "height:" + WordParagraphFormatting::TwipsToPt(height_) + "pt",
                                  std::nullopt, std::nullopt, std::nullopt);
    } else {
      out += "<tr>";
    }
    const std::int32_t before = GridSkip(trPr_, "gridBefore");
    if (before >= 1) AppendGridGap(out, before, ChildW(trPr_, "wBefore"));
    grid_ = FirstGridColumn(trPr_);
    row_conditions_ = RowConditions(static_cast<std::int32_t>(row_), RowCount(), trPr_, look_, row_band_);
    cells_ = UnwrappedChildrenW(*tr, "tc");
    after_ = GridSkip(trPr_, "gridAfter");
    // A gap before or after the cells counts as one cell, however many grid columns it skips. With
    // gridBefore 2, one cell and gridAfter 1 the count is 3 and the cell has position 1, so it is
    // neither the first nor the last column.
    const std::int64_t count =
        static_cast<std::int64_t>(cells_.size()) + (before >= 1 ? 1 : 0) + (after_ >= 1 ? 1 : 0);
    cell_count_ = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
    position_ = before >= 1 ? 1 : 0;
    cell_ = 0;
    row_open_ = true;
    return true;
  }

  void EndRow() {
    std::string& out = Out();
    if (after_ > 0) AppendGridGap(out, after_, ChildW(trPr_, "wAfter"));
    out += "</tr>";
    row_open_ = false;
  }

  // The step of the cell's content, or null for a cell that writes nothing.
  std::unique_ptr<Step> StartCell(const WordXmlElement& tc) {
    const WordXmlElement* tcPr = ChildW(&tc, "tcPr");
    const std::int32_t span = SpanOf(tcPr);
    const WordXmlElement* merge_element = ChildW(tcPr, "vMerge");
    // A vMerge without val means "continue"; no vMerge at all leaves this empty, which matches
    // neither "continue" nor "restart".
    const std::optional<std::string_view> merge =
        merge_element != nullptr ? std::optional(AttrW(merge_element, "val").value_or("continue")) : std::nullopt;
    // Worked out and counted before the early returns below, so deleted and merged-away cells
    // still take a position and the cells after them keep their column bands.
    const DocxTableConditions conditions = CellConditions(row_conditions_, position_, cell_count_, look_, column_band_);
    if (position_ < std::numeric_limits<std::int32_t>::max()) ++position_;
    // A deleted cell does not advance grid_. CountVerticalMergeSpan skips such cells in the same
    // way, and the two must agree for a merge to find its column.
    if (ChildW(tcPr, "cellDel") != nullptr) return nullptr;
    // The td of the restarting cell covers this place through its rowspan, so only the grid column
    // moves on.
    if (merge == "continue") {
      grid_ += span;
      return nullptr;
    }
    // Stays set while the content renders; a nested table replaces it and restores it in its
    // Close.
    r_.current_cell_conditions_ = conditions;
    const std::int32_t row_span = merge == "restart" ? CountVerticalMergeSpan(rows_, row_, grid_) : 1;

    std::string& out = Out();
    out += "<td";
    if (span > 1) out += " colspan=\"" + std::to_string(HtmlSpan(span)) + "\"";
    if (row_span > 1) out += " rowspan=\"" + std::to_string(HtmlSpan(row_span)) + "\"";
    DocxStyleCascade& styles = r_.styles_;
    std::string css = DocxTableFormatting::CellCss(tcPr, borders_, styles.Theme(),
                                                   styles.TableStyleCellProperties(style_id_, conditions));
    const std::string own_margins = DocxTableFormatting::CellMarginCss(ChildW(tcPr, "tcMar"));
    // One margin of its own is enough to make the cell drop all of the table's default margins.
    css += own_margins.empty() ? default_margins_ : own_margins;
    if (const WordXmlElement* no_wrap = ChildW(tcPr, "noWrap");
        no_wrap != nullptr && DocxStyleCascade::IsOn(AttrW(no_wrap, "val"))) {
      css += "white-space:nowrap;";
    }
    if (!css.empty()) out += " style=\"" + css + "\"";
    out += '>';

    // The content starts without a preceding paragraph style, and FinishCell brings back the outer
    // one. The reset is needed because an optional that was moved from still holds a value.
    saved_previous_style_ = std::move(r_.previous_style_id_);
    r_.previous_style_id_.reset();
    // A cell spanning several rows is not clipped, as height_ is that of its first row only and
    // would cut off the rest.
    clipped_ = exact_ && row_span == 1;
    if (clipped_) out += "<div style=\"max-height:" + WordParagraphFormatting::TwipsToPt(height_) + "pt;overflow:hidden\">";
    WordFieldContext* context = r_.field_context_.get();
    // Fields in the cell, such as =SUM(ABOVE), see this table and the cell's place in it. The
    // outer table's pointer is kept for FinishCell, so fields after a nested table refer to the
    // outer one again.
    if (context != nullptr) {
      saved_table_ = context->Table;
      field_table_ = std::make_unique<DocxFieldTable>(rows_, row_cells_, static_cast<std::int32_t>(row_),
                                                      static_cast<std::int32_t>(cell_ - 1));
      context->Table = field_table_.get();
    }
    // Remembered for FinishCell, which moves grid_ past this cell once its content is done.
    span_ = span;
    ++r_.table_cell_depth_;
    in_cell_ = true;
    return r_.BlocksProducer(ContentOf(tc, "tcPr"), true);
  }

  // Undoes StartCell: the context gets its old table back before field_table_ is destroyed, so it
  // never points to a freed object, and the clipping div closes inside the td.
  void FinishCell() {
    in_cell_ = false;
    --r_.table_cell_depth_;
    if (WordFieldContext* context = r_.field_context_.get()) context->Table = saved_table_;
    field_table_.reset();
    std::string& out = Out();
    if (clipped_) out += "</div>";
    r_.previous_style_id_ = std::move(saved_previous_style_);
    out += "</td>";
    grid_ += span_;
  }

  // Reached once, after the last row; restoring here lets the rest of an enclosing cell render
  // with the outer table's style and conditions.
  void Close() {
    Out() += "</table>";
    r_.current_table_style_ = std::move(saved_style_);
    r_.current_cell_conditions_ = saved_conditions_;
  }

  std::int32_t RowCount() const {
    return static_cast<std::int32_t>(std::min<std::size_t>(rows_.size(), std::numeric_limits<std::int32_t>::max()));
  }

  // Held by reference, as rows_, cells_ and trPr_ hold plain pointers into the same tree, so the
  // tree must outlive the step.
  const WordXmlElement& table_;
  bool opened_ = false;
  std::optional<std::string> style_id_;
  std::vector<const WordXmlElement*> layers_;
  DocxTableFormatting::Borders borders_;
  std::string default_margins_;
  std::int32_t look_ = 0;
  std::int32_t row_band_ = 1, column_band_ = 1;
  std::optional<std::string> saved_style_;
  DocxTableConditions saved_conditions_ = 0;
  std::vector<const WordXmlElement*> rows_;
  // Shared by the DocxFieldTable objects of all cells in this table.
  DocxFieldTable::RowCache row_cells_;

  // The row being written.
  std::size_t row_ = 0;
  bool row_open_ = false;
  const WordXmlElement* trPr_ = nullptr;
  std::int32_t height_ = 0;
  bool exact_ = false;
  std::int32_t after_ = 0;
  // The grid column of the next cell, in 64 bits because a gridBefore and a gridSpan may each be
  // as large as 2147483647.
  std::int64_t grid_ = 0;
  DocxTableConditions row_conditions_ = 0;
  std::vector<const WordXmlElement*> cells_;
  std::size_t cell_ = 0;
  // position_ counts the gap before the cells too, while cell_ is a plain index into cells_.
  std::int32_t cell_count_ = 0, position_ = 0;

  // The cell whose content is rendering.
  bool in_cell_ = false;
  bool clipped_ = false;
  std::int32_t span_ = 1;
  std::optional<std::string> saved_previous_style_;
  const IWordFieldTable* saved_table_ = nullptr;
  std::unique_ptr<DocxFieldTable> field_table_;
};

// Writes nothing yet; the table's output begins with the first Resume.
std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::TableProducer(const WordXmlElement& table) {
  return std::make_unique<TableStep>(*this, table);
}

// Alignment goes before indent: a centered or right-aligned table ignores tblInd. For an indent of
// 0 and a first-cell margin of 108, a mode below 15 gives -108 twips, written as -5.4pt, while
// mode 15 writes no start margin.
std::string DocxBlockHtmlRenderer::TablePlacementCss(const WordXmlElement* jc, const WordXmlElement* indent,
                                                     const WordXmlElement* cell_margins,
                                                     const WordXmlElement& table, bool right_to_left) const {
  const std::optional<std::string_view> align = AttrW(jc, "val");
  if (align == "center") return "margin-inline:auto;";
  // A visually right-to-left table aligned "right" or "end" sits at the right margin, as the office suite puts it.
  if (align == "right" || align == "end") {
    return right_to_left ? "margin-inline-end:auto;" : "margin-inline-start:auto;";
  }
  const std::optional<std::int32_t> w = DocxAttributeRules::TwipsMeasure(indent, "w");
  // Without an indent the cell margin is not subtracted either, whatever the mode.
  if (!w) return "margin-inline-end:auto;";
  std::int64_t twips = *w;
  // Documents of older modes measure the indent to the text of the first cell, not to its edge.
  if (styles_.Compatibility().CompatibilityMode() < 15) {
    const std::vector<const WordXmlElement*> rows = UnwrappedChildrenW(table, "tr");
    const std::vector<const WordXmlElement*> cells =
        rows.empty() ? std::vector<const WordXmlElement*>{} : UnwrappedChildrenW(*rows.front(), "tc");
    const WordXmlElement* first_cell = cells.empty() ? nullptr : cells.front();
    // The first cell's own margin is asked before the table's default. An own margin of 0 also
    // ends the search, and nothing is subtracted.
    std::optional<std::int32_t> margin = StartMargin(ChildW(ChildW(first_cell, "tcPr"), "tcMar"));
    if (!margin) margin = StartMargin(cell_margins);
    if (margin && *margin >= 1) twips -= *margin;
  }
  std::string css;
  if (twips != 0) css += "margin-inline-start:" + Points(twips) + "pt;";
  css += "margin-inline-end:auto;";
  return css;
}

// Gives exactly one part, or 0 when banding is off; the first match wins, in the order header,
// first row, last row, band.
DocxTableConditions DocxBlockHtmlRenderer::RowConditions(std::int32_t row, std::int32_t row_count,
                                                         const WordXmlElement* trPr, std::int32_t look,
                                                         std::int32_t row_band_size) {
  constexpr DocxTableConditions kFirstRow = 0x800, kLastRow = 0x400, kBand1 = 0x20, kBand2 = 0x10;
  // A row marked as header gets the first-row part wherever it stands and even if the look bit is
  // off.
  if (const WordXmlElement* header = ChildW(trPr, "tblHeader");
      header != nullptr && DocxStyleCascade::IsOn(AttrW(header, "val"))) {
    return kFirstRow;
  }
  if (row == 0 && (look & Look::kFirstRow) != 0) return kFirstRow;
  // The only row of a table is not its last row; it falls through to the bands.
  if (row == row_count - 1 && row > 0 && (look & Look::kLastRow) != 0) return kLastRow;
  if ((look & Look::kNoHorizontalBand) != 0) return 0;
  // A first row is left out of the count. With that bit and a band size of 2, rows 1 and 2 give
  // band 0 (0x20) and rows 3 and 4 give band 1 (0x10).
  const std::int32_t band = (row - ((look & Look::kFirstRow) != 0 ? 1 : 0)) / std::max(row_band_size, 1);
  return band % 2 != 0 ? kBand2 : kBand1;
}

// Adds the column's part to the row's. With the first-column bit and a band size of 2, position 0
// gives 0x200, positions 1 and 2 give 0x80, and 3 and 4 give 0x40.
DocxTableConditions DocxBlockHtmlRenderer::CellConditions(DocxTableConditions row, std::int32_t position,
                                                          std::int32_t count, std::int32_t look,
                                                          std::int32_t column_band_size) {
  // The column bands have other bits than the row bands in RowConditions, so both can be set in
  // one mask.
  constexpr DocxTableConditions kFirstColumn = 0x200, kLastColumn = 0x100, kBand1 = 0x80, kBand2 = 0x40;
  DocxTableConditions column = 0;
  if (position == 0 && (look & Look::kFirstColumn) != 0) {
    column = kFirstColumn;
  } else if (position == count - 1 && position > 0 && (look & Look::kLastColumn) != 0) {
    column = kLastColumn;
  } else if ((look & Look::kNoVerticalBand) == 0) {
    const std::int32_t band = (position - ((look & Look::kFirstColumn) != 0 ? 1 : 0)) / std::max(column_band_size, 1);
    column = band % 2 != 0 ? kBand2 : kBand1;
  }
  const auto mask = static_cast<DocxTableConditions>(row | column);
  // A corner needs an outer row and an outer column together, such as 0x800 | 0x200 = 0xA00; a
  // band on either side matches no case.
  switch (mask) {
    case 0xA00: return static_cast<DocxTableConditions>(mask | 0x4);  // north-west
    case 0x600: return static_cast<DocxTableConditions>(mask | 0x1);  // south-west
    case 0x900: return static_cast<DocxTableConditions>(mask | 0x8);  // north-east
    case 0x500: return static_cast<DocxTableConditions>(mask | 0x2);  // south-east
    default: return mask;
  }
}

// The number as stored, 0 if there is none. It can be negative, so callers test for a positive
// number or clamp it.
std::int32_t DocxBlockHtmlRenderer::GridSkip(const WordXmlElement* trPr, std::string_view name) {
  return DocxAttributeRules::TwipsAttribute(ChildW(trPr, name), "val").value_or(0);
}

void DocxBlockHtmlRenderer::AppendGridGap(std::string& out, std::int64_t count, const WordXmlElement* width) {
  out += "<td class=\"grid-gap\"";
  if (count > 1) out += " colspan=\"" + std::to_string(HtmlSpan(count)) + "\"";
  out += " style=\"border:none;padding:0;";
  if (const std::optional<std::string> w = DocxTableFormatting::WidthCss(width)) out += "width:" + *w + ";";
  out += "\"></td>";
}

// The element found is taken whole: attributes it lacks are not filled in from lower layers. Null
// if no layer has it.
const WordXmlElement* DocxBlockHtmlRenderer::LastTableProperty(const std::vector<const WordXmlElement*>& layers,
                                                               std::string_view name) {
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (const WordXmlElement* found = ChildW(*layer, name)) return found;
  }
  return nullptr;
}

// Counts the rows from the restarting cell down, itself included, as long as a continuing cell
// starts at the same grid column. Under a cell of span 2 and a restart at column 2, a row with a
// deleted cell, two plain cells and a continuing one reaches 0, 1 and 2, so the span is 2.
std::int32_t DocxBlockHtmlRenderer::CountVerticalMergeSpan(const std::vector<const WordXmlElement*>& rows,
                                                           std::size_t row, std::int64_t column) {
  std::int32_t count = 1;
  for (std::size_t i = row + 1; i < rows.size() && count < kMaxHtmlSpan; ++i) {
    // Passed over without ending the merge, since no tr is written for it.
    if (IsDeletedRow(rows[i])) continue;
    std::int64_t at = FirstGridColumn(ChildW(rows[i], "trPr"));
    // Stays false if no cell starts exactly at the column, for instance when a wide cell reaches
    // across it, and the merge then ends above this row.
    bool continues = false;
    for (const WordXmlElement* tc : UnwrappedChildrenW(*rows[i], "tc")) {
      const WordXmlElement* tcPr = ChildW(tc, "tcPr");
      if (ChildW(tcPr, "cellDel") != nullptr) continue;
      if (at == column) {
        const WordXmlElement* merge = ChildW(tcPr, "vMerge");
        // A second "restart" in the same column opens a merge of its own and so ends this one.
        continues = merge != nullptr && AttrW(merge, "val").value_or("continue") == "continue";
        break;
      }
      at += SpanOf(tcPr);
    }
    if (!continues) break;
    ++count;
  }
  return count;
}

}  // namespace orv::viewer
