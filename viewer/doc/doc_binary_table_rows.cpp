// The table rows of DocBinaryParagraphHtmlRenderer: a .doc table has no table object, only paragraphs whose cells
// end with U+0007 and a row-end paragraph whose sprms describe the row. Each row is written on its own as a
// fixed-layout table with explicit cell widths.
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

constexpr std::uint16_t kSprmPFInTable = 0x2416, kSprmPFTtp = 0x2417, kSprmPFInnerTtp = 0x244C,
                        kSprmTJc90 = 0x5400, kSprmTJc = 0x548A, kSprmTFBiDi = 0x560B, kSprmTDxaLeft = 0x9601,
                        kSprmTDxaGapHalf = 0x9602, kSprmTDefTableShd = 0xD612, kSprmTTableBorders = 0xD613,
                        kSprmTTableWidth = 0xF614;

std::string Hex2(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
  return text;
}

// What the sprms of a row-end paragraph say before the row description is derived from them.
struct RowAccumulator {
  DocBinaryParagraphHtmlRenderer::TableRowInfo row;
  bool in_table = false;
  std::int32_t gap_half = 0;
  std::optional<std::int32_t> first_left, last_right, row_left, preferred_width;

  void Read(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
    DocBinaryPropertyModifiers::Sprms sprms(bytes.data(), bytes.size(), offset, length);
    DocBinarySprm sprm;
    while (sprms.Next(sprm)) {
      const std::uint8_t* operand = bytes.data() + sprm.OperandOffset;
      const std::size_t n = sprm.OperandLength;
      switch (sprm.Opcode) {
        case kSprmPFInTable:
          in_table = operand[0] != 0;
          break;
        case kSprmPFTtp:
        case kSprmPFInnerTtp:
          row.IsRowEnd = operand[0] != 0;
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
          break;
        case DocBinaryPropertyModifiers::kSprmTDefTable:
          row.CellWidths = DocBinaryParagraphHtmlRenderer::CellWidths(bytes, sprm.OperandOffset, n);
          if (row.CellWidths) {
            first_left = static_cast<std::int16_t>(doc_bytes::U16(operand + 1));
            last_right = static_cast<std::int16_t>(doc_bytes::U16(operand + 2 * row.CellWidths->size() + 1));
          }
          break;
        case kSprmTDefTableShd:
          row.CellShading = DocBinaryParagraphHtmlRenderer::CellShading(bytes, sprm.OperandOffset, n);
          break;
        case kSprmTTableBorders:
          row.Border = DocBinaryParagraphHtmlRenderer::TableBorder(bytes, sprm.OperandOffset, n);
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

  DocBinaryParagraphHtmlRenderer::TableRowInfo Finish() {
    if (first_left) row.Indent = row_left ? *row_left - gap_half : *first_left;
    if (preferred_width) {
      row.Width = preferred_width;
    } else if (first_left && last_right && *last_right > *first_left) {
      row.Width = *last_right - *first_left;
    }
    row.IsTableParagraph = in_table || row.IsRowEnd;
    return row;
  }
};

}  // namespace

DocBinaryParagraphHtmlRenderer::TableRowInfo DocBinaryParagraphHtmlRenderer::ReadTableInfo(std::int32_t cp_start,
                                                                                          std::int32_t cp_end) {
  RowAccumulator accumulator;
  if (const auto run = ParagraphRunOf(cp_start, cp_end); run && run->Length > 2) {
    const auto group = disk_pages_.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
    if (group.Bytes) accumulator.Read(*group.Bytes, group.Offset, group.Length);
  }
  if (const auto prm = PrmGrpprlOfParagraph(cp_start, cp_end)) accumulator.Read(*prm, 0, prm->size());
  return accumulator.Finish();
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

std::string DocBinaryParagraphHtmlRenderer::RenderRowWithFields(std::int32_t cp_start, std::int32_t cp_end,
                                                                const CellLabels& cell_labels) {
  const std::u16string text = piece_table_.ReadText(cp_start, cp_end);
  struct Segment {
    std::int32_t Start, End;
    bool IsCellEnd;
  };
  std::vector<Segment> segments;
  std::int32_t segment_start = cp_start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 0x0007 && text[i] != u'\r') continue;
    const std::int32_t end = cp_start + static_cast<std::int32_t>(i) + 1;
    segments.push_back({segment_start, end, text[i] == 0x0007});
    segment_start = end;
  }
  if (segments.empty()) return Render(cp_start, cp_end, std::nullopt, std::nullopt, std::nullopt);

  const Segment& row_end = segments.back();
  const TableRowInfo row = ReadTableInfo(row_end.Start, row_end.End);
  const ResolvedParagraph row_paragraph = ResolveParagraph(row_end.Start, row_end.End);
  std::string buffer;
  buffer.reserve(1024);
  WordHtmlText::AppendOpenTag(buffer, "table", "table-layout:fixed;" + RowPlacementCss(row), "table-row",
                              row.IsRightToLeft || row_paragraph.Formatting.RightToLeft, std::nullopt);
  buffer += "<tr>";
  std::size_t cell = 0;
  bool cell_open = false;
  std::optional<std::string> previous_key;
  for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
    if (!cell_open) {
      std::string css;
      if (row.CellWidths && cell < row.CellWidths->size() && (*row.CellWidths)[cell] > 0)
        css += "width:" + WordParagraphFormatting::TwipsToPt((*row.CellWidths)[cell]) + "pt;";
      if (row.CellShading && cell < row.CellShading->size() && (*row.CellShading)[cell])
        css += "background:" + WordHtmlColor::Css(*(*row.CellShading)[cell]) + ";";
      if (row.Border) css += "border:" + *row.Border + ";";
      buffer += "<td";
      if (!css.empty()) {
        buffer += " style=\"";
        WordHtmlText::AppendEncoded(buffer, css);
        buffer += '"';
      }
      buffer += '>';
      cell_open = true;
      previous_key.reset();
    }
    std::optional<std::string> label;
    for (const auto& [cp, text] : cell_labels) {
      if (cp == segments[s].Start) label = text;
    }
    previous_key = AppendParagraph(buffer, segments[s].Start, segments[s].End, previous_key, std::nullopt, label);
    if (segments[s].IsCellEnd) {
      buffer += "</td>";
      cell_open = false;
      ++cell;
    }
  }
  if (cell_open) buffer += "</td>";
  buffer += "</tr></table>";
  return buffer;
}

}  // namespace orv::viewer
