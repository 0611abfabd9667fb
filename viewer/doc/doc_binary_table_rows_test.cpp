// Table rows of the .doc renderer: the row description read from the row-end paragraph's sprms, its placement and
// cell CSS, and the row written as one fixed-layout table.
#include <gtest/gtest.h>

#include "testing/doc/doc_formatting_writer.h"
#include "viewer/doc/doc_rendered_test_document.h"

namespace orv::viewer {
namespace {

using testing::DocBytes;
using testing::DocSprm;
using Row = DocBinaryParagraphHtmlRenderer::TableRowInfo;

DocBytes Cat(std::initializer_list<DocBytes> parts) {
  DocBytes out;
  for (const DocBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
DocBytes U16(std::int32_t v) { return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)}; }

const DocBytes kInTable = DocSprm(0x2416, {1});
const DocBytes kRowEnd = DocSprm(0x2417, {1});

// sprmTDefTable with the cell boundaries and no cell descriptors; its operand starts with the 16-bit size + 1.
DocBytes DefTable(const std::vector<std::int32_t>& centers) {
  DocBytes body{static_cast<std::uint8_t>(centers.size() - 1)};
  for (std::int32_t c : centers) body = Cat({body, U16(c)});
  return DocSprm(0xD608, Cat({U16(static_cast<std::int32_t>(body.size()) + 1), body}));
}
// A 10-byte shading descriptor whose background is (r, g, b, auto).
DocBytes Shd(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t automatic) {
  return {0, 0, 0, 0xFF, r, g, b, automatic, 0, 0};
}
DocBytes Brc(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t automatic, std::uint8_t width,
             std::uint8_t type) {
  return {r, g, b, automatic, width, type, 0, 0};
}

// The main text with one paragraph entry per start CP (its sprms) and a Normal style.
DocRenderedTestDocument Written(const std::u16string& text, const std::vector<std::pair<std::int32_t, DocBytes>>& paragraphs) {
  return DocRenderedTestDocument(text, {}, [&](testing::DocWriter& writer) {
    testing::DocFormattingWriter f;
    f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
    for (const auto& [cp, sprms] : paragraphs) f.AddParagraph(cp, 0, sprms);
    f.AddRun(0, {});
    f.InstallInto(writer);
  });
}

TEST(DocBinaryTableRowsTest, RowDescriptionFromSprms) {
  // left⁷ right⁷ ⁷(row end) after¶
  const std::u16string text = u"left\x07right\x07\x07" u"after\r";
  struct Case {
    const char* name;
    DocBytes row_sprms;
    Row expected;
  };
  const std::vector<Case> cases = {
      {"three cells of an inch", Cat({kInTable, kRowEnd, DefTable({0, 1440, 2880, 4320})}),
       {.CellWidths = std::vector<std::int32_t>{1440, 1440, 1440}, .IsTableParagraph = true, .IsRowEnd = true,
        .Indent = 0, .Width = 4320, .CellEdges = std::vector<std::int32_t>{0, 1440, 2880, 4320}}},
      {"left position less the gap half", Cat({kRowEnd, DocSprm(0x9601, U16(-108)), DocSprm(0x9602, U16(108)),
                                               DefTable({-108, 2000})}),
       {.CellWidths = std::vector<std::int32_t>{2108}, .IsTableParagraph = true, .IsRowEnd = true, .Indent = -216,
        .Width = 2108, .CellEdges = std::vector<std::int32_t>{-108, 2000}, .GapHalf = 108,
        .CellPadding = {{std::nullopt, 108, std::nullopt, 108}}}},
      {"no indent without cell boundaries", Cat({kRowEnd, DocSprm(0x9601, U16(-108)), DocSprm(0x9602, U16(108))}),
       {.IsTableParagraph = true, .IsRowEnd = true, .GapHalf = 108}},
      {"a preferred width in twips wins", Cat({kRowEnd, DefTable({0, 1000}), DocSprm(0xF614, {3, 0x10, 0x27})}),
       {.CellWidths = std::vector<std::int32_t>{1000}, .IsTableParagraph = true, .IsRowEnd = true, .Indent = 0,
        .Width = 10000, .CellEdges = std::vector<std::int32_t>{0, 1000}}},
      {"a preferred width in percent is not one", Cat({kRowEnd, DocSprm(0xF614, {2, 0x10, 0x27})}),
       {.IsTableParagraph = true, .IsRowEnd = true}},
      {"centred, right to left, later sprms win",
       Cat({kRowEnd, DocSprm(0x548A, {2, 0}), DocSprm(0x5400, {5, 0}), DocSprm(0x560B, {1, 0})}),
       {.Justification = 1, .IsTableParagraph = true, .IsRowEnd = true, .IsRightToLeft = true}},
      {"shading and borders", Cat({kInTable, DocSprm(0xD612, Cat({{30}, Shd(0xFF, 0, 0, 0), Shd(1, 2, 3, 0xFF),
                                                                     Shd(0xFF, 0xFF, 0xFF, 0)})),
                                   DocSprm(0xD613, Cat({{8}, Brc(0, 0x80, 0xFF, 0, 12, 3)}))}),
       {.CellShading = std::vector<std::optional<std::string>>{"FF0000", std::nullopt, std::nullopt},
        .TableBorders = {"1.5pt double #0080FF"}, .IsTableParagraph = true}},
      // All six table borders, in the 80 form, then the 2000 form over the first two.
      {"table borders", Cat({kInTable, DocSprm(0xD605, Cat({{24}, {4, 1, 6, 0}, {0, 0, 0, 0}, {8, 3, 1, 0},
                                                             {0xFF, 0xFF, 0xFF, 0xFF}, {2, 1, 0, 0}, {4, 1, 2, 0}})),
                               DocSprm(0xD613, Cat({{16}, Brc(0, 0x80, 0xFF, 0, 12, 1), Brc(0, 0, 0, 0, 0, 0)}))}),
       {.TableBorders = {"1.5pt solid #0080FF", "none", "1pt double #000000", "none", "0.25pt solid #000",
                         "0.5pt solid #0000FF"},
        .IsTableParagraph = true}},
      {"a cell count the widths cannot hold", Cat({kRowEnd, DocSprm(0xD608, Cat({U16(4), {5, 0, 0}}))}),
       {.IsTableParagraph = true, .IsRowEnd = true}},
      // A nested table: its paragraphs say their depth, its cells and rows end with flagged paragraph marks.
      {"the row end of a nested table", Cat({kInTable, DocSprm(0x6649, {2, 0, 0, 0}), DocSprm(0x244B, {1}),
                                            DocSprm(0x244C, {1})}),
       {.IsTableParagraph = true, .Depth = 2, .IsInnerCellEnd = true, .IsInnerRowEnd = true}},
      {"a depth added to", Cat({kInTable, DocSprm(0x6649, {1, 0, 0, 0}), DocSprm(0x664A, {2, 0, 0, 0})}),
       {.IsTableParagraph = true, .Depth = 3}},
      {"an inner row end at depth one ends the row", DocSprm(0x244C, {1}), {.IsTableParagraph = true, .IsRowEnd = true}},
      // Padding given for the first cell alone, without a default or a gap half, is every cell's.
      {"the first cell's padding", Cat({kRowEnd, DefTable({0, 720, 1440}), DocSprm(0xD634, {6, 0, 1, 0x0F, 3, 28, 0})}),
       {.CellWidths = std::vector<std::int32_t>{720, 720}, .IsTableParagraph = true, .IsRowEnd = true, .Indent = 0,
        .Width = 1440, .CellEdges = std::vector<std::int32_t>{0, 720, 1440},
        .CellPadding = {{28, 28, 28, 28}, {28, 28, 28, 28}}}},
      // Cell borders: the cell descriptors' BRC80s (all bits set is none, four zero bytes leave the side to the
      // table), then sprmTSetBrc for cell 1's top and bottom.
      {"cell borders", Cat({kRowEnd,
                            DocSprm(0xD608, Cat({U16(48), {2}, U16(0), U16(720), U16(1440),
                                                 Cat({U16(0), U16(0), {4, 1, 6, 0}, {0, 0, 0, 0}, {4, 1, 6, 0},
                                                      {0xFF, 0xFF, 0xFF, 0xFF}}),
                                                 Cat({U16(0), U16(0), {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                                      {0, 0, 0, 0}})})),
                            DocSprm(0xD62F, Cat({{11, 1, 2, 0x05}, Brc(0, 0, 0xFF, 0, 8, 3)}))}),
       {.CellWidths = std::vector<std::int32_t>{720, 720}, .IsTableParagraph = true, .IsRowEnd = true, .Indent = 0,
        .Width = 1440, .CellEdges = std::vector<std::int32_t>{0, 720, 1440},
        .CellBorders = {{"0.5pt solid #FF0000", std::nullopt, "0.5pt solid #FF0000", "none"},
                        {"1pt double #0000FF", std::nullopt, "1pt double #0000FF", std::nullopt}}}},
  };
  for (const Case& c : cases) {
    DocRenderedTestDocument doc = Written(text, {{0, kInTable}, {5, kInTable}, {11, c.row_sprms}, {12, {}}});
    const Row row = doc.renderer->ReadTableInfo(11, 12);
    std::string borders;
    for (const auto& border : row.TableBorders) borders += border.value_or("-") + "|";
    EXPECT_EQ(row, c.expected) << c.name << ": table borders " << borders;
  }
  DocRenderedTestDocument doc = Written(text, {{0, kInTable}, {5, kInTable}, {11, kRowEnd}, {12, {}}});
  EXPECT_EQ(doc.renderer->ReadTableInfo(0, 5), (Row{.IsTableParagraph = true}));
  EXPECT_EQ(doc.renderer->ReadTableInfo(12, 18), Row{});
}

// sprmTDefTable with the cell boundaries and a TC80 per cell: its four BRC80s, top, left, bottom, right.
DocBytes DefTableWithCells(const std::vector<std::int32_t>& centers, const std::vector<std::array<DocBytes, 4>>& cells) {
  DocBytes body{static_cast<std::uint8_t>(centers.size() - 1)};
  for (std::int32_t c : centers) body = Cat({body, U16(c)});
  for (const auto& sides : cells) body = Cat({body, U16(0), U16(0), sides[0], sides[1], sides[2], sides[3]});
  return DocSprm(0xD608, Cat({U16(static_cast<std::int32_t>(body.size()) + 1), body}));
}

TEST(DocBinaryTableRowsTest, CellsThatGiveNoBorderTakeTheTables) {
  // Two rows of two cells whose descriptors give no border (as Word writes a table whose borders are the
  // table's), and six different table borders; in the second row, cell 1's top is explicitly none.
  const std::u16string text = u"a\x07" u"b\x07\x07" u"c\x07" u"d\x07\x07" u"after\r";
  const DocBytes zero{0, 0, 0, 0}, nil{0xFF, 0xFF, 0xFF, 0xFF};
  const DocBytes table_borders = DocSprm(0xD605, Cat({{24}, {4, 1, 0, 0}, {8, 1, 0, 0}, {12, 1, 0, 0}, {16, 1, 0, 0},
                                                      {2, 1, 0, 0}, {6, 1, 0, 0}}));
  const DocBytes first_end =
      Cat({kInTable, kRowEnd, DefTableWithCells({0, 1440, 2880}, {{zero, zero, zero, zero}, {zero, zero, zero, zero}}),
           table_borders});
  const DocBytes second_end =
      Cat({kInTable, kRowEnd, DefTableWithCells({0, 1440, 2880}, {{zero, zero, zero, zero}, {nil, zero, zero, zero}}),
           table_borders});
  DocRenderedTestDocument doc = Written(text, {{0, kInTable}, {2, kInTable}, {4, first_end}, {5, kInTable},
                                               {7, kInTable}, {9, second_end}, {10, {}}});
  const auto cells_of = [](const std::string& html) {
    std::vector<std::string> css;
    for (std::size_t at = html.find("<td style=\""); at != std::string::npos; at = html.find("<td style=\"", at + 1)) {
      const std::size_t from = html.find("border", at);
      css.push_back(html.substr(from, html.find("padding", from) == std::string::npos
                                          ? html.find('"', from) - from
                                          : html.find('"', from) - from));
    }
    return css;
  };
  const auto sides = [](const char* top, const char* start, const char* bottom, const char* end) {
    return std::string("border-top:") + top + ";border-inline-start:" + start + ";border-bottom:" + bottom +
           ";border-inline-end:" + end + ";";
  };
  // The first row's bottom is the border between rows, the last row's the table's bottom; the first cell's start
  // and the last cell's end are the table's sides, the sides between cells the inside border.
  EXPECT_EQ(cells_of(doc.renderer->RenderRow(0, 5)),
            (std::vector<std::string>{sides("0.5pt solid #000", "1pt solid #000", "0.25pt solid #000", "0.75pt solid #000"),
                                      sides("0.5pt solid #000", "0.75pt solid #000", "0.25pt solid #000", "2pt solid #000")}));
  EXPECT_EQ(cells_of(doc.renderer->RenderRow(5, 10)),
            (std::vector<std::string>{sides("0.5pt solid #000", "1pt solid #000", "1.5pt solid #000", "0.75pt solid #000"),
                                      sides("none", "0.75pt solid #000", "1.5pt solid #000", "2pt solid #000")}));
}

TEST(DocBinaryTableRowsTest, BordersShadingAndPlacement) {
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::TableBorder(Brc(0, 0, 0, 0xFF, 1, 1), 0, 8), "0.25pt solid #000");
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::TableBorder(Brc(0x12, 0xAB, 0, 0, 6, 7), 0, 8), "0.75pt solid #12AB00");
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::TableBorder(Brc(0, 0, 0, 0, 6, 0), 0, 8), "none");
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::TableBorder(Brc(0, 0, 0, 0, 6, 0xFF), 0, 8), "none");
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::TableBorder(Brc(0, 0, 0, 0, 6, 1), 0, 7), std::nullopt);
  // A shading list cut inside its last descriptor keeps the whole ones.
  EXPECT_EQ(DocBinaryParagraphHtmlRenderer::CellShading(Cat({Shd(0, 0, 0x40, 0), {1, 2}}), 0, 12),
            (std::vector<std::optional<std::string>>{"000040"}));

  struct Case {
    Row row;
    const char* css;
  };
  const Case cases[] = {
      {{.Justification = 1, .Width = 4320}, "width:216pt;margin-left:auto;margin-right:auto;"},
      {{.Justification = 3}, "margin-left:auto;margin-right:auto;"},
      {{.Justification = 2, .Indent = -216}, "margin-left:auto;margin-right:0;"},
      {{.Justification = 2, .IsRightToLeft = true, .Indent = -216}, "margin-left:auto;margin-right:-10.8pt;"},
      {{.Indent = -216}, "margin-left:-10.8pt;margin-right:auto;"},
      {{.IsRightToLeft = true, .Indent = -216}, "margin-left:auto;margin-right:-10.8pt;"},
      {{.IsRightToLeft = true}, "margin-left:auto;margin-right:0;"},
      {{.Indent = 0, .Width = 0}, "margin-left:0;margin-right:auto;"},
  };
  for (const Case& c : cases) EXPECT_EQ(DocBinaryParagraphHtmlRenderer::RowPlacementCss(c.row), c.css);
}

TEST(DocBinaryTableRowsTest, RowsRenderAsFixedTables) {
  // Two cells, the second of two paragraphs, then the row end; a row without marks is a paragraph.
  const std::u16string text = u"left\x07two\rlines\x07\x07" u"plain";
  const DocBytes row_end = Cat({kInTable, kRowEnd, DefTable({0, 1440, 4320}),
                                DocSprm(0xD612, Cat({{20}, Shd(0xFF, 0, 0, 0), Shd(0xFF, 0xFF, 0xFF, 0)})),
                                DocSprm(0xD613, Cat({{48}, Brc(0, 0, 0, 0xFF, 4, 1), Brc(0, 0, 0, 0xFF, 4, 1),
                                                     Brc(0, 0, 0, 0xFF, 4, 1), Brc(0, 0, 0, 0xFF, 4, 1),
                                                     Brc(0, 0, 0, 0xFF, 4, 1), Brc(0, 0, 0, 0xFF, 4, 1)})),
                                DocSprm(0x548A, {1, 0})});
  DocRenderedTestDocument doc = Written(text, {{0, kInTable}, {5, kInTable}, {9, kInTable}, {15, row_end}, {16, {}}});
  const std::string p = "<p dir=\"ltr\" style=\"font-size:10pt;font-family:&#39;Times New Roman&#39;,serif;\">";
  const std::string grid = "border-top:0.5pt solid #000;border-inline-start:0.5pt solid #000;border-bottom:0.5pt "
                           "solid #000;border-inline-end:0.5pt solid #000;";
  EXPECT_EQ(doc.renderer->RenderRow(0, 16),
            "<table class=\"table-row\" dir=\"ltr\" style=\"table-layout:fixed;width:216pt;margin-left:auto;"
            "margin-right:auto;\"><tr><td style=\"width:72pt;background:light-dark(#FF0000,#ff200d);" +
                grid + "\">" + p + "left</p></td><td style=\"width:144pt;" + grid + "\">" + p + "two</p>" + p +
                "lines</p></td></tr></table>");
  EXPECT_EQ(doc.renderer->RenderRow(16, 21), p + "plain</p>");
}

}  // namespace
}  // namespace orv::viewer
