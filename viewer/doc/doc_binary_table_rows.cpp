// The table rows of DocBinaryParagraphHtmlRenderer: a .doc table has no table object, only paragraphs whose cells
// end with U+0007 and a row-end paragraph whose sprms describe the row. Each row is written on its own as a
// fixed-layout table whose cells sit at the row's own boundaries, borders and padding inside their widths, so the
// rows of one table line up. A nested table (paragraphs of a greater table depth, their cells and rows ended by
// paragraph marks with the inner-cell and inner-row flags) is written as one table inside its cell, its rows on
// the union of their cell boundaries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "viewer/core/word_number_text.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_paragraph_html_renderer.h"
#include "viewer/doc/doc_binary_property_modifiers.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

constexpr std::uint16_t kSprmPFInTable = 0x2416, kSprmPFTtp = 0x2417, kSprmPFInnerTableCell = 0x244B,
                        kSprmPFInnerTtp = 0x244C, kSprmPItap = 0x6649, kSprmPDtap = 0x664A, kSprmTJc90 = 0x5400,
                        kSprmTJc = 0x548A, kSprmTFBiDi = 0x560B, kSprmTDxaLeft = 0x9601, kSprmTDxaGapHalf = 0x9602,
                        kSprmTDefTableShd = 0xD612, kSprmTTableBorders80 = 0xD605, kSprmTTableBorders = 0xD613,
                        kSprmTSetBrc80 = 0xD620,
                        kSprmTSetBrc = 0xD62F, kSprmTCellPaddingDefault = 0xD632, kSprmTCellPadding = 0xD634,
                        kSprmTTableWidth = 0xF614, kSprmTVertAlign = 0xD62C;

// A table nested deeper than this is written inside the cell of the deepest level kept.
constexpr std::int32_t kMaxTableDepth = 16;
// The cell descriptors and cell ranges a row can name (itcMac is one byte).
constexpr std::size_t kMaxCells = 255;

using Sides = std::array<std::optional<std::string>, 4>;        // top, left, bottom, right
using Padding = std::array<std::optional<std::int32_t>, 4>;     // the same sides, twips

std::string Hex2(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
  return text;
}

// What the sprms of a row-end paragraph say before the row description is derived from them.
struct RowAccumulator {
  // Only the sprms that say whether the paragraph is in a table and ends a row are read (the block scanner's
  // question, asked of every paragraph).
  bool flags_only = false;
  DocBinaryParagraphHtmlRenderer::TableRowInfo row;
  bool in_table = false, row_end = false, inner_row_end = false;
  std::int32_t gap_half = 0;
  std::optional<std::int32_t> depth;
  std::optional<std::int32_t> first_left, last_right, row_left, preferred_width;
  Padding default_padding;
  std::vector<Padding> padding;

  // The cells [first, limit) of a cell-range sprm, bounded by what a row can hold.
  static std::pair<std::size_t, std::size_t> Range(const std::uint8_t* operand) {
    const std::size_t first = std::min<std::size_t>(operand[0], kMaxCells);
    return {first, std::clamp<std::size_t>(operand[1], first, kMaxCells)};
  }

  void SetBorders(const std::uint8_t* operand, const std::vector<std::uint8_t>& bytes, std::size_t brc_offset,
                  bool brc80) {
    const auto [first, limit] = Range(operand);
    const std::optional<std::string> css = brc80 ? DocBinaryPropertyModifiers::Brc80Css(bytes, brc_offset)
                                                 : DocBinaryPropertyModifiers::BrcCss(bytes, brc_offset, 8);
    if (!css) return;
    if (row.CellBorders.size() < limit) row.CellBorders.resize(limit);
    for (std::size_t cell = first; cell < limit; ++cell) {
      for (int side = 0; side < 4; ++side) {
        if ((operand[2] & (1 << side)) != 0) row.CellBorders[cell][static_cast<std::size_t>(side)] = css;
      }
    }
  }

  // grfbrc, ftsWidth and wWidth of a padding sprm: twips only (ftsWidth 3), a zero type clears the sides.
  static void SetPadding(Padding& sides, const std::uint8_t* operand) {
    if (operand[3] != 3 && operand[3] != 0) return;
    for (int side = 0; side < 4; ++side) {
      if ((operand[2] & (1 << side)) == 0) continue;
      sides[static_cast<std::size_t>(side)] =
          operand[3] == 3 ? std::optional<std::int32_t>(doc_bytes::U16(operand + 4)) : std::nullopt;
    }
  }

  // The cell descriptors (TC80) after the boundaries of a sprmTDefTable: each cell's four BRC80 borders. A border
  // of four zero bytes is one the cell does not give (its side is the table's); all bits set is none.
  void ReadCellDescriptors(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length,
                           std::size_t cells) {
    const std::size_t first = offset + 1 + 2 * (cells + 1);
    const std::size_t end = std::min(offset + length, bytes.size());
    if (first + 20 > end) return;  // boundaries only
    row.CellBorders.assign(cells, {});
    for (std::size_t cell = 0; cell < cells; ++cell) {
      const std::size_t at = first + 20 * cell;
      if (at + 20 > end) break;
      // TC80: vertAlign in bits 7-8 of its flags (a sprmTVertAlign before it has said it already).
      const auto vertical = static_cast<std::uint8_t>((doc_bytes::U16(bytes.data() + at) >> 7) & 3);
      if (vertical != 0) {
        if (row.CellVerticalAlign.size() <= cell) row.CellVerticalAlign.resize(cells, 0);
        if (row.CellVerticalAlign[cell] == 0) row.CellVerticalAlign[cell] = vertical;
      }
      for (std::size_t side = 0; side < 4; ++side) {
        const std::size_t brc = at + 4 + 4 * side;
        if (doc_bytes::U32(bytes.data() + brc) == 0) continue;
        row.CellBorders[cell][side] = DocBinaryPropertyModifiers::Brc80Css(bytes, brc);
      }
    }
  }

  void Read(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
    DocBinaryPropertyModifiers::Sprms sprms(bytes.data(), bytes.size(), offset, length);
    DocBinarySprm sprm;
    while (sprms.Next(sprm)) {
      const std::uint8_t* operand = bytes.data() + sprm.OperandOffset;
      const std::size_t n = sprm.OperandLength;
      if (flags_only && sprm.Opcode != kSprmPFInTable && sprm.Opcode != kSprmPFTtp && sprm.Opcode != kSprmPFInnerTtp &&
          sprm.Opcode != kSprmPItap && sprm.Opcode != kSprmPDtap)
        continue;
      switch (sprm.Opcode) {
        case kSprmPFInTable:
          in_table = operand[0] != 0;
          break;
        case kSprmPFTtp:
          row_end = operand[0] != 0;
          break;
        case kSprmPFInnerTtp:
          inner_row_end = operand[0] != 0;
          break;
        case kSprmPFInnerTableCell:
          row.IsInnerCellEnd = operand[0] != 0;
          break;
        case kSprmPItap:
          if (n >= 4) depth = static_cast<std::int32_t>(doc_bytes::U32(operand));
          break;
        case kSprmPDtap:
          if (n >= 4) {
            const std::int64_t sum =
                static_cast<std::int64_t>(depth.value_or(0)) + static_cast<std::int32_t>(doc_bytes::U32(operand));
            depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, kMaxTableDepth));
          }
          break;
        case kSprmTJc90:
        case kSprmTJc:
          row.Justification = operand[0] & 3;
          break;
        case kSprmTFBiDi:
          row.IsRightToLeft = doc_bytes::U16(operand) != 0;
          break;
        case kSprmTDxaLeft:
          row_left = static_cast<std::int16_t>(doc_bytes::U16(operand));
          break;
        case kSprmTDxaGapHalf:
          gap_half = static_cast<std::int16_t>(doc_bytes::U16(operand));
          row.GapHalf = gap_half;
          break;
        case DocBinaryPropertyModifiers::kSprmTDefTable:
          row.CellWidths = DocBinaryParagraphHtmlRenderer::CellWidths(bytes, sprm.OperandOffset, n);
          if (row.CellWidths) {
            const std::size_t cells = row.CellWidths->size();
            first_left = static_cast<std::int16_t>(doc_bytes::U16(operand + 1));
            last_right = static_cast<std::int16_t>(doc_bytes::U16(operand + 2 * cells + 1));
            std::vector<std::int32_t> edges(cells + 1);
            for (std::size_t k = 0; k <= cells; ++k) {
              edges[k] = static_cast<std::int16_t>(doc_bytes::U16(operand + 1 + 2 * k));
            }
            row.CellEdges = std::move(edges);
            ReadCellDescriptors(bytes, sprm.OperandOffset, n, cells);
          }
          break;
        case kSprmTSetBrc:
          if (n >= 11) SetBorders(operand, bytes, sprm.OperandOffset + 3, false);
          break;
        case kSprmTSetBrc80:
          if (n >= 7) SetBorders(operand, bytes, sprm.OperandOffset + 3, true);
          break;
        case kSprmTCellPaddingDefault:
          if (n >= 6) SetPadding(default_padding, operand);
          break;
        case kSprmTCellPadding:
          if (n >= 6) {
            const auto [first, limit] = Range(operand);
            if (padding.size() < limit) padding.resize(limit);
            for (std::size_t cell = first; cell < limit; ++cell) SetPadding(padding[cell], operand);
          }
          break;
        case kSprmTDefTableShd:
          row.CellShading = DocBinaryParagraphHtmlRenderer::CellShading(bytes, sprm.OperandOffset, n);
          break;
        case kSprmTTableBorders80:
          for (std::size_t side = 0; side < 6 && 4 * side + 4 <= n; ++side) {
            row.TableBorders[side] = DocBinaryPropertyModifiers::Brc80Css(bytes, sprm.OperandOffset + 4 * side);
          }
          break;
        case kSprmTTableBorders:
          for (std::size_t side = 0; side < 6 && 8 * side + 8 <= n; ++side) {
            row.TableBorders[side] = DocBinaryParagraphHtmlRenderer::TableBorder(bytes, sprm.OperandOffset + 8 * side, 8);
          }
          break;
        case kSprmTVertAlign:
          if (n >= 3) {
            const auto [first, limit] = Range(operand);
            if (row.CellVerticalAlign.size() < limit) row.CellVerticalAlign.resize(limit, 0);
            for (std::size_t cell = first; cell < limit; ++cell) {
              row.CellVerticalAlign[cell] = static_cast<std::uint8_t>(std::min<int>(operand[2], 2));
            }
          }
          break;
        case kSprmTTableWidth:
          // ftsWidth 3: the width is in twips; percentages and automatic widths leave the cells to decide.
          if (n >= 3 && operand[0] == 3) preferred_width = operand[1] + 256 * operand[2];
          break;
        default:
          break;
      }
    }
  }

  // Depth and the row-end and table flags, as the row description has them.
  void FinishFlags() {
    // A nested table's row end (depth 2 or more) ends a row of that table, not the row of the block.
    row.Depth = std::clamp(depth.value_or(1), 1, kMaxTableDepth);
    row.IsRowEnd = row_end || (inner_row_end && row.Depth <= 1);
    row.IsInnerRowEnd = inner_row_end && row.Depth >= 2;
    row.IsTableParagraph = in_table || row.IsRowEnd || row.IsInnerRowEnd;
  }

  DocBinaryParagraphHtmlRenderer::TableRowInfo Finish() {
    FinishFlags();
    if (first_left) row.Indent = row_left ? *row_left - gap_half : *first_left;
    if (preferred_width) {
      row.Width = preferred_width;
    } else if (first_left && last_right && *last_right > *first_left) {
      row.Width = *last_right - *first_left;
    }
    // Each cell's padding: its own sides, else the row's default; with neither, the gap half on either side, and
    // without a gap half the first cell's (files that give the table's margins on the first cell alone).
    const std::size_t cells = std::max(padding.size(), row.CellWidths ? row.CellWidths->size() : 0);
    const bool any_default = std::any_of(default_padding.begin(), default_padding.end(),
                                         [](const auto& side) { return side.has_value(); });
    if (!padding.empty() || any_default || row.GapHalf) {
      row.CellPadding.assign(cells, {});
      for (std::size_t cell = 0; cell < cells; ++cell) {
        for (std::size_t side = 0; side < 4; ++side) {
          std::optional<std::int32_t> value = cell < padding.size() ? padding[cell][side] : std::nullopt;
          if (!value) value = default_padding[side];
          if (!value && row.GapHalf && (side == 1 || side == 3)) value = std::max(0, *row.GapHalf);
          if (!value && !row.GapHalf && !padding.empty()) value = padding[0][side];
          row.CellPadding[cell][side] = value;
        }
      }
    }
    return row;
  }
};

}  // namespace

namespace {

// The direct sprms of the paragraph's PAPX, then those of its piece.
void ReadParagraphSprms(DocBinaryParagraphHtmlRenderer& renderer, DocBinaryFormattedDiskPages& pages,
                        std::int32_t cp_start, std::int32_t cp_end, RowAccumulator& accumulator) {
  if (const auto run = renderer.ParagraphRunOf(cp_start, cp_end); run && run->Length > 2) {
    const auto group = pages.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
    if (group.Bytes) accumulator.Read(*group.Bytes, group.Offset, group.Length);
  }
  if (const auto prm = renderer.PrmGrpprlOfParagraph(cp_start, cp_end)) accumulator.Read(*prm, 0, prm->size());
}

}  // namespace

DocBinaryParagraphHtmlRenderer::TableRowInfo DocBinaryParagraphHtmlRenderer::ReadTableInfo(std::int32_t cp_start,
                                                                                          std::int32_t cp_end) {
  RowAccumulator accumulator;
  ReadParagraphSprms(*this, disk_pages_, cp_start, cp_end, accumulator);
  return accumulator.Finish();
}

DocBinaryParagraphHtmlRenderer::TableFlags DocBinaryParagraphHtmlRenderer::ReadTableFlags(std::int32_t cp_start,
                                                                                         std::int32_t cp_end) {
  RowAccumulator accumulator;
  accumulator.flags_only = true;
  ReadParagraphSprms(*this, disk_pages_, cp_start, cp_end, accumulator);
  accumulator.FinishFlags();
  return {accumulator.row.IsTableParagraph, accumulator.row.IsRowEnd};
}

std::optional<std::vector<std::int32_t>> DocBinaryParagraphHtmlRenderer::CellWidths(
    const std::vector<std::uint8_t>& grpprl, std::size_t offset, std::size_t length) {
  if (length <= 2 || offset >= grpprl.size()) return std::nullopt;
  const std::size_t n = grpprl[offset];
  // Bounded by the operand, not by the buffer around it (a page of other runs' sprms).
  if (n == 0 || length < 2 * n + 3 || grpprl.size() < offset + 2 * n + 3) return std::nullopt;
  std::vector<std::int32_t> widths(n);
  auto center = [&](std::size_t k) {
    return static_cast<std::int32_t>(static_cast<std::int16_t>(doc_bytes::U16(grpprl.data() + offset + 1 + 2 * k)));
  };
  for (std::size_t i = 0; i < n; ++i) widths[i] = std::abs(center(i + 1) - center(i));
  return widths;
}

std::vector<std::optional<std::string>> DocBinaryParagraphHtmlRenderer::CellShading(
    const std::vector<std::uint8_t>& grpprl, std::size_t offset, std::size_t length) {
  std::vector<std::optional<std::string>> cells;
  const std::size_t count = length / 10;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = offset + 10 * i + 4;
    if (at + 4 > grpprl.size()) break;
    std::optional<std::string> background;
    if (grpprl[at + 3] != 0xFF) {
      std::string color = Hex2(grpprl[at], grpprl[at + 1], grpprl[at + 2]);
      if (color != "FFFFFF") background = std::move(color);
    }
    cells.push_back(std::move(background));
  }
  return cells;
}

std::optional<std::string> DocBinaryParagraphHtmlRenderer::TableBorder(const std::vector<std::uint8_t>& grpprl,
                                                                       std::size_t offset, std::size_t length) {
  if (length < 8 || offset + 8 > grpprl.size()) return std::nullopt;
  const std::uint8_t* brc = grpprl.data() + offset;
  const std::uint8_t type = brc[5];
  if (type == 0 || type == 0xFF) return "none";
  const double width = std::max(0.25, brc[4] * 0.125);
  const std::string color = brc[3] == 0xFF ? "#000" : "#" + Hex2(brc[0], brc[1], brc[2]);
  return WordNumberText::Fixed(width, 2) + "pt " + (type == 3 ? "double" : "solid") + " " + color;
}

std::string DocBinaryParagraphHtmlRenderer::RowPlacementCss(const TableRowInfo& row) {
  std::string css;
  if (row.Width && *row.Width > 0) css += "width:" + WordParagraphFormatting::TwipsToPt(*row.Width) + "pt;";
  const std::string indent =
      row.Indent && *row.Indent != 0 ? WordParagraphFormatting::TwipsToPt(*row.Indent) + "pt" : "0";
  // A right-to-left row is placed from the right margin, its indent measured from there, left-aligned or not, as
  // the office suite places it.
  switch (row.Justification) {
    case 1:
    case 3:
      css += "margin-left:auto;margin-right:auto;";
      break;
    case 2:
      css += "margin-left:auto;margin-right:" + (row.IsRightToLeft ? indent : std::string("0")) + ";";
      break;
    default:
      css += row.IsRightToLeft ? "margin-left:auto;margin-right:" + indent + ";"
                               : "margin-left:" + indent + ";margin-right:auto;";
      break;
  }
  return css;
}

std::string DocBinaryParagraphHtmlRenderer::RenderRow(std::int32_t cp_start, std::int32_t cp_end,
                                                      const CellLabels& cell_labels) {
  if (TextBoxDepth > 0) return RenderRowWithFields(cp_start, cp_end, cell_labels);
  std::unique_ptr<DocBinaryFieldReader> saved = std::move(FieldReader);
  struct Restore {
    DocBinaryParagraphHtmlRenderer& r;
    std::unique_ptr<DocBinaryFieldReader>& saved;
    ~Restore() { r.FieldReader = std::move(saved); }
  } restore{*this, saved};
  FieldReader = NewFieldReader(cp_start, true);
  ResetBlockState();
  return RenderRowWithFields(cp_start, cp_end, cell_labels);
}

namespace {

// One row of a table being written: its description and its cells' HTML.
struct GridRow {
  DocBinaryParagraphHtmlRenderer::TableRowInfo Info;
  std::vector<std::string> Cells;
  bool ParagraphRightToLeft = false;
};

// The edges of the grid that the rows share, sorted; empty when a row has no boundaries or they are too many.
std::vector<std::int32_t> SharedEdges(const std::vector<GridRow>& rows) {
  std::vector<std::int32_t> edges;
  for (const GridRow& row : rows) {
    if (!row.Info.CellEdges) return {};
    edges.insert(edges.end(), row.Info.CellEdges->begin(), row.Info.CellEdges->end());
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (edges.size() > kMaxCells + 2) return {};
  return edges;
}

std::size_t EdgeIndex(const std::vector<std::int32_t>& edges, std::int32_t edge) {
  return static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), edge) - edges.begin());
}

std::string Pt(std::int32_t twips) { return WordParagraphFormatting::TwipsToPt(twips) + "pt"; }

void AppendGapCell(std::string& out, std::size_t span) {
  out += "<td";
  if (span > 1) out += " colspan=\"" + std::to_string(span) + "\"";
  out += " style=\"border:none;padding:0;\"></td>";
}

// last_row: the row is its table's last, whose cells take the table's bottom border rather than the one between
// rows. The top border stands on every row: between rows of a table the stylesheet keeps only the upper row's.
std::string CellCss(const DocBinaryParagraphHtmlRenderer::TableRowInfo& row, std::size_t cell, std::size_t cells,
                    bool last_row, bool relative_widths = false) {
  static constexpr const char* kBorderSides[] = {"border-top", "border-inline-start", "border-bottom",
                                                 "border-inline-end"};
  static constexpr const char* kPaddingSides[] = {"padding-top", "padding-inline-start", "padding-bottom",
                                                  "padding-inline-end"};
  std::string css;
  if (row.CellWidths && cell < row.CellWidths->size() && (*row.CellWidths)[cell] > 0) {
    std::int64_t total = 0;
    for (const std::int32_t width : *row.CellWidths) total += std::max(width, 0);
    // A nested table's cells share its width, which its cell may narrow.
    css += relative_widths && total > 0
               ? "width:" + WordNumberText::Fixed(100.0 * (*row.CellWidths)[cell] / static_cast<double>(total), 2) +
                     "%;"
               : "width:" + Pt((*row.CellWidths)[cell]) + ";";
  }
  if (row.CellShading && cell < row.CellShading->size() && (*row.CellShading)[cell])
    css += "background:" + WordHtmlColor::Css(*(*row.CellShading)[cell]) + ";";
  const std::size_t from_table[4] = {0, cell == 0 ? 1u : 5u, last_row ? 2u : 4u, cell + 1 >= cells ? 3u : 5u};
  for (std::size_t side = 0; side < 4; ++side) {
    const std::optional<std::string>* border = &row.TableBorders[from_table[side]];
    if (cell < row.CellBorders.size() && row.CellBorders[cell][side]) border = &row.CellBorders[cell][side];
    if (*border) css += std::string(kBorderSides[side]) + ":" + **border + ";";
  }
  if (cell < row.CellVerticalAlign.size() && row.CellVerticalAlign[cell] != 0) {
    css += row.CellVerticalAlign[cell] == 1 ? "vertical-align:middle;" : "vertical-align:bottom;";
  }
  if (cell < row.CellPadding.size()) {
    for (std::size_t side = 0; side < 4; ++side) {
      if (const auto& padding = row.CellPadding[cell][side]) {
        css += std::string(kPaddingSides[side]) + ":" + Pt(*padding) + ";";
      }
    }
  }
  return css;
}

// Where a nested table stands in the cell of the row around it: its indent from the cell's start edge in its own
// direction (the right edge for a right-to-left row), or none to keep the indent its row gives. Boundaries that
// fit the cell are the cell's own; some producers write page positions instead (from the left margin, whatever
// the direction), which are taken relative to the cell when the outer row's place on the page is known, and
// whatever is left is kept inside the cell, so the table never stands outside it.
std::optional<std::int32_t> IndentInCell(const DocBinaryParagraphHtmlRenderer::TableRowInfo& inner,
                                         const DocBinaryParagraphHtmlRenderer::TableRowInfo& outer, std::size_t cell,
                                         bool outer_on_page, double column_width_pt) {
  if (!inner.CellEdges || inner.CellEdges->empty() || !outer.CellEdges || cell + 1 >= outer.CellEdges->size()) {
    return std::nullopt;
  }
  constexpr std::int32_t kTolerance = 20;
  const auto [low, high] = std::minmax_element(inner.CellEdges->begin(), inner.CellEdges->end());
  const std::int32_t first = *low, last = *high;
  const std::vector<std::int32_t>& edges = *outer.CellEdges;
  const std::int32_t cell_width = std::abs(edges[cell + 1] - edges[cell]);
  if (first >= -kTolerance && last <= cell_width + kTolerance) return std::nullopt;
  const std::int32_t width = inner.Width && *inner.Width > 0 ? *inner.Width : last - first;
  // The table stands inside the cell's padding.
  std::int64_t padding = 0;
  if (cell < outer.CellPadding.size()) {
    padding = std::int64_t{outer.CellPadding[cell][1].value_or(0)} + outer.CellPadding[cell][3].value_or(0);
  }
  const auto room = static_cast<std::int32_t>(std::clamp<std::int64_t>(cell_width - padding - width, 0, cell_width));
  // The outer row's cells on the page, from the left margin: a row placed from its side of the text (not centred,
  // and a left-to-right row not right-aligned) has its boundaries measured from that side, after its indent.
  const bool placed = outer_on_page && outer.Justification != 1 && outer.Justification != 3 &&
                      (outer.IsRightToLeft || outer.Justification == 0) && column_width_pt > 0;
  if (placed) {
    const std::int32_t origin = outer.Indent.value_or(edges.front());
    const std::int32_t near = std::min(edges[cell], edges[cell + 1]) - edges.front() + origin;
    const std::int32_t far = std::max(edges[cell], edges[cell + 1]) - edges.front() + origin;
    const auto text_width = static_cast<std::int32_t>(column_width_pt * 20 + 0.5);
    const std::int32_t left = outer.IsRightToLeft ? text_width - far : near;
    const std::int32_t right = outer.IsRightToLeft ? text_width - near : far;
    if (first >= left - kTolerance && last <= right + kTolerance) {
      return std::clamp(inner.IsRightToLeft ? right - last : first - left, 0, room);
    }
  }
  return std::clamp(inner.Indent.value_or(first), 0, room);
}

// The rows as one fixed-layout table: with boundaries that differ from row to row, on a column grid of all their
// boundaries with each cell spanning its own. indent_in_cell places a nested table in its cell.
void AppendGridTable(std::string& out, const std::vector<GridRow>& rows, bool row_block, bool last_row,
                     std::optional<std::int32_t> indent_in_cell = std::nullopt) {
  const GridRow& first = rows.front();
  DocBinaryParagraphHtmlRenderer::TableRowInfo placement = first.Info;
  if (indent_in_cell) placement.Indent = indent_in_cell;
  const std::vector<std::int32_t> edges = SharedEdges(rows);
  const bool spans = !edges.empty() && std::any_of(rows.begin(), rows.end(), [&](const GridRow& row) {
    std::vector<std::int32_t> own = *row.Info.CellEdges;
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    return own != edges;
  });
  if (spans && !placement.Width) placement.Width = edges.back() - edges.front();
  std::string placement_css = DocBinaryParagraphHtmlRenderer::RowPlacementCss(placement);
  if (!row_block && placement_css.starts_with("width:")) {
    // A nested table never stands wider than its cell (a fixed table's max-width does not hold it).
    const std::size_t end = placement_css.find(';');
    placement_css = "width:min(" + placement_css.substr(6, end - 6) + ",100%)" + placement_css.substr(end);
  }
  WordHtmlText::AppendOpenTag(out, "table", "table-layout:fixed;" + placement_css,
                              row_block ? std::optional<std::string_view>("table-row") : std::nullopt,
                              first.Info.IsRightToLeft || first.ParagraphRightToLeft, std::nullopt);
  if (spans) {
    out += "<colgroup>";
    const double span = std::max(1, edges.back() - edges.front());
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
      const std::int32_t width = edges[k + 1] - edges[k];
      out += "<col style=\"width:" +
             (row_block ? Pt(width) : WordNumberText::Fixed(100.0 * width / span, 2) + "%") + "\">";
    }
    out += "</colgroup>";
  }
  for (const GridRow& row : rows) {
    const bool last = last_row && &row == &rows.back();
    out += "<tr>";
    std::size_t start = 0, end = 0;
    if (spans) {
      const auto [low, high] = std::minmax_element(row.Info.CellEdges->begin(), row.Info.CellEdges->end());
      start = EdgeIndex(edges, *low);
      end = EdgeIndex(edges, *high);
      if (start > 0) AppendGapCell(out, start);
    }
    for (std::size_t cell = 0; cell < row.Cells.size(); ++cell) {
      out += "<td";
      if (spans && cell + 1 < row.Info.CellEdges->size()) {
        const std::size_t a = EdgeIndex(edges, (*row.Info.CellEdges)[cell]);
        const std::size_t b = EdgeIndex(edges, (*row.Info.CellEdges)[cell + 1]);
        if (const std::size_t span = a > b ? a - b : b - a; span > 1) out += " colspan=\"" + std::to_string(span) + "\"";
      }
      if (const std::string css = CellCss(row.Info, cell, row.Cells.size(), last, !row_block); !css.empty()) {
        out += " style=\"";
        WordHtmlText::AppendEncoded(out, css);
        out += '"';
      }
      out += '>';
      out += row.Cells[cell];
      out += "</td>";
    }
    if (spans && end + 1 < edges.size()) AppendGapCell(out, edges.size() - 1 - end);
    out += "</tr>";
  }
  out += "</table>";
}

}  // namespace

std::string DocBinaryParagraphHtmlRenderer::RenderRowWithFields(std::int32_t cp_start, std::int32_t cp_end,
                                                                const CellLabels& cell_labels) {
  const std::u16string text = piece_table_.ReadText(cp_start, cp_end);
  struct Segment {
    std::int32_t Start, End;
    char16_t Mark;
  };
  std::vector<Segment> segments;
  std::int32_t segment_start = cp_start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 0x0007 && text[i] != u'\r') continue;
    const std::int32_t end = cp_start + static_cast<std::int32_t>(i) + 1;
    segments.push_back({segment_start, end, text[i]});
    segment_start = end;
  }
  if (segments.empty()) return Render(cp_start, cp_end, std::nullopt, std::nullopt, std::nullopt);

  // One level per table depth: the finished rows of its table, the finished cells of its row, the open cell.
  struct Level {
    std::vector<GridRow> Rows;
    std::vector<std::string> Cells;
    std::string Current;
    bool CellOpen = false;
    std::optional<std::string> PreviousKey;
    void EndCell() {
      Cells.push_back(std::move(Current));
      Current.clear();
      CellOpen = false;
      PreviousKey.reset();
    }
  };
  std::vector<TableRowInfo> infos;
  infos.reserve(segments.size());
  for (const Segment& segment : segments) infos.push_back(ReadTableInfo(segment.Start, segment.End));
  std::vector<Level> levels(1);
  // The deepest table ends before segment `at`: its rows go into the open cell of the level around it, placed in
  // that cell by the row that the cell belongs to (the row end of that level still to come).
  auto close_deepest = [&](std::size_t at) {
    Level inner = std::move(levels.back());
    levels.pop_back();
    if (inner.CellOpen) inner.EndCell();
    if (!inner.Cells.empty()) inner.Rows.push_back({TableRowInfo{}, std::move(inner.Cells), false});
    if (inner.Rows.empty()) return;
    Level& outer = levels.back();
    const auto outer_depth = static_cast<std::int32_t>(levels.size());
    const TableRowInfo* outer_row = outer_depth == 1 ? &infos.back() : nullptr;
    for (std::size_t t = at; !outer_row && t + 1 < segments.size(); ++t) {
      if (infos[t].Depth == outer_depth && infos[t].IsInnerRowEnd) outer_row = &infos[t];
    }
    const std::optional<std::int32_t> indent =
        outer_row ? IndentInCell(inner.Rows.front().Info, *outer_row, outer.Cells.size(), outer_depth == 1,
                                 ColumnWidthPt)
                  : std::nullopt;
    AppendGridTable(outer.Current, inner.Rows, false, true, indent);
    outer.CellOpen = true;
    outer.PreviousKey.reset();
  };
  for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
    const Segment& segment = segments[s];
    const TableRowInfo& info = infos[s];
    const std::size_t depth = static_cast<std::size_t>(info.Depth);
    while (levels.size() > depth) close_deepest(s);
    while (levels.size() < depth) levels.emplace_back();
    Level& level = levels.back();
    if (depth >= 2 && info.IsInnerRowEnd) {
      if (level.CellOpen) level.EndCell();
      level.Rows.push_back({info, std::move(level.Cells), ResolveParagraph(segment.Start, segment.End).Formatting.RightToLeft});
      level.Cells.clear();
      continue;
    }
    std::optional<std::string> label;
    for (const auto& [cp, text] : cell_labels) {
      if (cp == segment.Start) label = text;
    }
    level.PreviousKey = AppendParagraph(level.Current, segment.Start, segment.End, level.PreviousKey, std::nullopt,
                                        label);
    level.CellOpen = true;
    if (segment.Mark == 0x0007 || (depth >= 2 && info.IsInnerCellEnd)) level.EndCell();
  }
  while (levels.size() > 1) close_deepest(segments.size() - 1);
  if (levels.front().CellOpen) levels.front().EndCell();

  const Segment& row_end = segments.back();
  std::vector<GridRow> row{{infos.back(), std::move(levels.front().Cells),
                            ResolveParagraph(row_end.Start, row_end.End).Formatting.RightToLeft}};
  const auto& borders = row.front().Info.TableBorders;
  const bool table_borders = std::any_of(borders.begin(), borders.end(), [](const auto& b) { return b.has_value(); });
  std::string buffer;
  buffer.reserve(1024);
  AppendGridTable(buffer, row, true, table_borders && !IsTableParagraphAt(cp_end));
  return buffer;
}

bool DocBinaryParagraphHtmlRenderer::IsTableParagraphAt(std::int32_t cp) {
  if (cp < 0 || cp >= MainTextLength) return false;
  // The paragraph's own properties are those of its mark, in the run of the bin table that holds the CP.
  RowAccumulator accumulator;
  if (const auto run = ParagraphRunOf(cp, cp + 1); run && run->Length > 2) {
    const auto group = disk_pages_.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
    if (group.Bytes) accumulator.Read(*group.Bytes, group.Offset, group.Length);
  }
  if (const auto prm = PrmGrpprlOfParagraph(cp, cp + 1)) accumulator.Read(*prm, 0, prm->size());
  return accumulator.in_table || accumulator.row_end;
}

}  // namespace orv::viewer
