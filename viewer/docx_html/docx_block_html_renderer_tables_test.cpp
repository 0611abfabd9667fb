#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/docx_html/docx_renderer_test_support.h"
#include "viewer/html/word_html_color.h"

namespace orv::viewer {
namespace {

// A table of rows written as given: each row is (trPr inner XML, cells), each cell (tcPr inner XML, text).
struct CellSpec {
  std::string Properties;
  std::string Text;
};
struct RowSpec {
  std::string Properties;
  std::vector<CellSpec> Cells;
};

std::string Table(const std::vector<RowSpec>& rows, const std::string& tblPr = "") {
  std::string xml = "<w:tbl>";
  if (!tblPr.empty()) xml += "<w:tblPr>" + tblPr + "</w:tblPr>";
  for (const RowSpec& row : rows) {
    xml += "<w:tr>";
    if (!row.Properties.empty()) xml += "<w:trPr>" + row.Properties + "</w:trPr>";
    for (const CellSpec& cell : row.Cells) {
      xml += "<w:tc>";
      if (!cell.Properties.empty()) xml += "<w:tcPr>" + cell.Properties + "</w:tcPr>";
      xml += P(R(cell.Text)) + "</w:tc>";
    }
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

std::string Td(const std::string& text, const std::string& attributes = "") {
  return "<td" + attributes + "><p dir=\"ltr\">" + text + "</p></td>";
}

std::string Shading(const std::string& fill) { return "<w:tcPr><w:shd w:val=\"clear\" w:fill=\"" + fill + "\"/></w:tcPr>"; }
std::string Background(const std::string& fill) { return " style=\"background:" + WordHtmlColor::Css(fill) + ";\""; }

// A table style whose conditional parts each shade their cells.
std::string BandedStyle(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string xml = "<w:style w:type=\"table\" w:styleId=\"Banded\"><w:name w:val=\"Banded\"/>";
  for (const auto& [type, fill] : parts) xml += "<w:tblStylePr w:type=\"" + type + "\">" + Shading(fill) + "</w:tblStylePr>";
  return xml + "</w:style>";
}

constexpr std::int32_t kFirstRow = 0x20, kLastRow = 0x40, kFirstColumn = 0x80, kLastColumn = 0x100,
                       kNoHBand = 0x200, kNoVBand = 0x400;

TEST(DocxTableHtmlTest, PlainTableAndItsPlacement) {
  Renderer r;
  EXPECT_EQ(r.Html(Table({{"", {{"", "a"}, {"", "b"}}}})),
            "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr>" + Td("a") + Td("b") + "</tr></table>");
  // A visually right-to-left table starts at the right margin; aligned "right" or "end" it stays there.
  for (const std::string jc : {"", "<w:jc w:val=\"right\"/>", "<w:jc w:val=\"end\"/>"}) {
    EXPECT_EQ(r.Html("<w:tbl><w:tblPr><w:bidiVisual/>" + jc + "</w:tblPr></w:tbl>"),
              "<table dir=\"rtl\" style=\"margin-inline-end:auto;\"></table>")
        << jc;
  }

  const struct {
    std::string tblPr;
    int mode;
    std::string css;
  } cases[] = {
      {"<w:jc w:val=\"center\"/><w:tblInd w:w=\"720\"/>", 12, "margin-inline:auto;"},
      {"<w:jc w:val=\"end\"/>", 12, "margin-inline-start:auto;"},
      {"<w:tblInd w:w=\"0\" w:type=\"dxa\"/>", 12, "margin-inline-start:-5.4pt;margin-inline-end:auto;"},
      {"<w:tblInd w:w=\"0\" w:type=\"dxa\"/>", 0, "margin-inline-start:-5.4pt;margin-inline-end:auto;"},
      {"<w:tblInd w:w=\"0\" w:type=\"dxa\"/>", 15, "margin-inline-end:auto;"},
      {"<w:tblInd w:w=\"720\"/>", 15, "margin-inline-start:36pt;margin-inline-end:auto;"},
      {"<w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblCellSpacing w:w=\"50\"/><w:tblLayout w:type=\"fixed\"/>", 15,
       "width:100%;margin-inline-end:auto;border-collapse:separate;border-spacing:5pt;table-layout:fixed;"},
  };
  for (const auto& c : cases) {
    Renderer mode("", c.mode > 0 ? Compat(c.mode) : "");
    // The first cell's own start margin counts before the table's default margins.
    const std::string html = mode.Html(Table({{"", {{"<w:tcMar><w:left w:w=\"108\"/></w:tcMar>", "x"}}}},
                                             c.tblPr + "<w:tblCellMar><w:left w:w=\"50\"/></w:tblCellMar>"));
    EXPECT_EQ(html.substr(0, html.find("\"><tr")), "<table dir=\"ltr\" style=\"" + c.css) << c.tblPr << c.mode;
  }
}

TEST(DocxTableHtmlTest, GridGapsSpansAndDeletedCells) {
  Renderer r;
  // gridBefore 2, one cell, gridAfter 1: the cell is at position 1 of 3, neither first nor last column.
  EXPECT_EQ(r.Html(Table({{"<w:gridBefore w:val=\"2\"/><w:wBefore w:w=\"720\" w:type=\"dxa\"/><w:gridAfter w:val=\"1\"/>",
                           {{"", "c"}}}})),
            "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr><td class=\"grid-gap\" colspan=\"2\" "
            "style=\"border:none;padding:0;width:36pt;\"></td>" +
                Td("c") + "<td class=\"grid-gap\" style=\"border:none;padding:0;\"></td></tr></table>");
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0, 1, 3, kFirstColumn | kLastColumn | kNoVBand, 1), 0);
  // A span far beyond the HTML limit: colspan 1000, the rest of the row as it is.
  EXPECT_EQ(r.Html(Table({{"<w:gridBefore w:val=\"2147483647\"/>",
                           {{"<w:gridSpan w:val=\"2147483647\"/>", "wide"}, {"<w:gridSpan w:val=\"0\"/>", "next"},
                            {"<w:gridSpan w:val=\"-3\"/>", "last"}}}})),
            "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr><td class=\"grid-gap\" colspan=\"1000\" "
            "style=\"border:none;padding:0;\"></td>" +
                Td("wide", " colspan=\"1000\"") + Td("next") + Td("last") + "</tr></table>");
  // A deleted cell and a deleted row write nothing.
  EXPECT_EQ(r.Html(Table({{"", {{"<w:cellDel w:id=\"1\"/>", "gone"}, {"", "kept"}}},
                          {"<w:del w:id=\"2\"/>", {{"", "row gone"}}}})),
            "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr>" + Td("kept") + "</tr></table>");
}

// A content control (or custom XML) around rows or cells stands for what it holds: a cover page's rows of title
// and author controls show their text, and a drop-down in a cell keeps the cells after it under their columns.
TEST(DocxTableHtmlTest, RowsAndCellsInContentControls) {
  Renderer r;
  const auto control = [](const std::string& content) {
    return "<w:sdt><w:sdtPr><w:alias w:val=\"Title\"/></w:sdtPr><w:sdtContent>" + content +
           "</w:sdtContent></w:sdt>";
  };
  const auto cell = [](const std::string& text) { return "<w:tc>" + P(R(text)) + "</w:tc>"; };
  const std::string cover = "<w:tbl>" + control("<w:tr>" + cell("Annual report") + "</w:tr>") +
                            control(control("<w:tr>" + cell("Subtitle") + "</w:tr>")) +
                            "<w:customXml><w:customXmlPr/><w:tr>" + cell("Author") + "</w:tr></w:customXml></w:tbl>";
  const std::string head = "<table dir=\"ltr\" style=\"margin-inline-end:auto;\">";
  EXPECT_EQ(r.Html(cover), head + "<tr>" + Td("Annual report") + "</tr><tr>" + Td("Subtitle") + "</tr><tr>" +
                               Td("Author") + "</tr></table>");
  const std::string row = "<w:tr>" + cell("Name") + control(cell("Choice")) + "<w:customXml>" + cell("Notes") +
                          "</w:customXml>" + cell("Date") + "</w:tr>";
  EXPECT_EQ(r.Html("<w:tbl>" + row + "</w:tbl>"),
            head + "<tr>" + Td("Name") + Td("Choice") + Td("Notes") + Td("Date") + "</tr></table>");
  // A control without content, or around something else than a row, adds no row.
  EXPECT_EQ(r.Html("<w:tbl><w:sdt><w:sdtPr/></w:sdt>" + control(P(R("loose"))) + "<w:tr>" + cell("a") +
                   "</w:tr></w:tbl>"),
            head + "<tr>" + Td("a") + "</tr></table>");
  // A merge and a formula see the wrapped cells as cells of their row.
  const std::string merged = "<w:tbl><w:tr>" + control("<w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" +
                             P(R("m")) + "</w:tc>") + cell("2") + "</w:tr><w:tr>" +
                             control("<w:tc><w:tcPr><w:vMerge/></w:tcPr>" + P(R("x")) + "</w:tc>") + cell("3") +
                             "</w:tr><w:tr>" + cell("") +
                             "<w:tc>" + P("<w:fldSimple w:instr=\" =SUM(ABOVE) \" w:dirty=\"true\"/>") +
                             "</w:tc></w:tr></w:tbl>";
  const std::string html = r.Html(merged);
  EXPECT_NE(html.find(Td("m", " rowspan=\"2\"")), std::string::npos) << html;
  EXPECT_EQ(html.find("x</p>"), std::string::npos) << html;
  EXPECT_NE(html.find(">5</"), std::string::npos) << html;
}

TEST(DocxTableHtmlTest, VerticalMerges) {
  Renderer r;
  const std::string restart = "<w:vMerge w:val=\"restart\"/>";
  const std::string cont = "<w:vMerge/>";
  const std::string head = "<table dir=\"ltr\" style=\"margin-inline-end:auto;\">";
  EXPECT_EQ(r.Html(Table({{"", {{restart, "m"}, {"", "1"}}},
                          {"", {{cont, "x"}, {"", "2"}}},
                          {"", {{"<w:vMerge w:val=\"continue\"/>", "y"}, {"", "3"}}}})),
            head + "<tr>" + Td("m", " rowspan=\"3\"") + Td("1") + "</tr><tr>" + Td("2") + "</tr><tr>" + Td("3") +
                "</tr></table>");
  // A lower row whose cells start at another grid column ends the merge there.
  EXPECT_EQ(r.Html(Table({{"", {{restart, "m"}}}, {"", {{cont, "x"}}}, {"<w:gridBefore w:val=\"1\"/>", {{cont, "z"}}}})),
            head + "<tr>" + Td("m", " rowspan=\"2\"") + "</tr><tr></tr><tr><td class=\"grid-gap\" "
                   "style=\"border:none;padding:0;\"></td></tr></table>");
  // A deleted middle row is passed over: the span counts the rows written.
  EXPECT_EQ(r.Html(Table({{"", {{restart, "m"}}}, {"<w:del w:id=\"1\"/>", {{cont, "x"}}}, {"", {{cont, "y"}}}})),
            head + "<tr>" + Td("m", " rowspan=\"2\"") + "</tr><tr></tr></table>");
  // The merge follows its grid column past spans and deleted cells.
  EXPECT_EQ(r.Html(Table({{"", {{"<w:gridSpan w:val=\"2\"/>", "a"}, {restart, "m"}}},
                          {"", {{"<w:cellDel w:id=\"1\"/>", "d"}, {"", "b"}, {"", "c"}, {cont, "x"}}}})),
            head + "<tr>" + Td("a", " colspan=\"2\"") + Td("m", " rowspan=\"2\"") + "</tr><tr>" + Td("b") + Td("c") +
                "</tr></table>");
  // However long the column, the span stops at the HTML limit.
  std::vector<RowSpec> rows{{"", {{restart, "top"}}}};
  for (int i = 0; i < 1200; ++i) rows.push_back({"", {{cont, "c"}}});
  EXPECT_NE(r.Html(Table(rows)).find(Td("top", " rowspan=\"1000\"")), std::string::npos);
}

TEST(DocxTableHtmlTest, RowHeightsClipExactRows) {
  Renderer r;
  const std::string html = r.Html(Table({{"<w:trHeight w:val=\"400\" w:hRule=\"exact\"/>",
                                          {{"", "clipped"}, {"<w:vMerge w:val=\"restart\"/>", "spans"}}},
                                         {"<w:trHeight w:val=\"300\"/>", {{"", "min"}, {"<w:vMerge/>", ""}}}}));
  EXPECT_EQ(html, "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr style=\"height:20pt\"><td><div "
                  "style=\"max-height:20pt;overflow:hidden\"><p dir=\"ltr\">clipped</p></div></td>" +
                      Td("spans", " rowspan=\"2\"") + "</tr><tr style=\"height:15pt\">" + Td("min") + "</tr></table>");
}

TEST(DocxTableHtmlTest, CellCssMarginsAndNoWrap) {
  Renderer r;
  const std::string html = r.Html(Table(
      {{"", {{"<w:tcW w:w=\"2500\" w:type=\"pct\"/><w:shd w:val=\"clear\" w:fill=\"FFBFBF\"/><w:noWrap/>", "a"},
             {"<w:tcMar><w:start w:w=\"0\"/></w:tcMar><w:noWrap w:val=\"0\"/>", "b"}}}},
      "<w:tblBorders><w:top w:val=\"single\"/><w:insideH w:val=\"none\"/></w:tblBorders>"
      "<w:tblCellMar><w:top w:w=\"20\"/><w:left w:w=\"100\"/></w:tblCellMar>"));
  EXPECT_NE(html.find("<td style=\"width:50%;background:" + WordHtmlColor::Css("FFBFBF") +
                      ";border-top:none;border-bottom:none;border-inline-start:none;border-inline-end:none;"
                      "padding-top:1pt;padding-inline-start:5pt;white-space:nowrap;\">"),
            std::string::npos)
      << html;
  // The cell's own margins replace the table's as a whole.
  EXPECT_NE(html.find("<td style=\"border-top:none;border-bottom:none;border-inline-start:none;border-inline-end:none;"
                      "padding-inline-start:0pt;\">"),
            std::string::npos)
      << html;
  // A table that gives no border keeps the stylesheet's grid; one that gives some has none where it says nothing.
  EXPECT_EQ(r.Html(Table({{"", {{"", "x"}}}})).find("border"), std::string::npos);
  EXPECT_NE(r.Html(Table({{"", {{"<w:tcBorders/>", "x"}}}}))
                .find("<td style=\"border-top:none;border-bottom:none;border-inline-start:none;border-inline-end:none;\">"),
            std::string::npos);
  EXPECT_NE(r.Html(Table({{"", {{"", "x"}}}}, "<w:tblBorders><w:bottom w:val=\"single\"/></w:tblBorders>"))
                .find("<td style=\"border-top:none;border-bottom:0.5pt solid #000;border-inline-start:none;"
                      "border-inline-end:none;\">"),
            std::string::npos);
}

TEST(DocxTableHtmlTest, RowAndCellConditions) {
  // Band size 2 with the first-row bit kept, and with it cleared.
  const std::int32_t kept[] = {0x800, 0x20, 0x20, 0x10, 0x10, 0x20, 0x20};
  for (std::int32_t row = 0; row < 7; ++row) {
    EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(row, 7, nullptr, kFirstRow, 2), kept[row]) << row;
  }
  const std::int32_t cleared[] = {0x20, 0x20, 0x10, 0x10};
  for (std::int32_t row = 0; row < 4; ++row) {
    EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(row, 7, nullptr, 0, 2), cleared[row]) << row;
  }
  const Element header("<w:trPr><w:tblHeader/></w:trPr>");
  EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(3, 7, header.get(), 0, 1), 0x800);
  const Element not_header("<w:trPr><w:tblHeader w:val=\"false\"/></w:trPr>");
  EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(3, 7, not_header.get(), kNoHBand, 1), 0);
  EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(6, 7, nullptr, kLastRow, 1), 0x400);
  EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(0, 1, nullptr, kLastRow, 1), 0x20);  // one row is not the last

  const std::int32_t all = kFirstColumn | kLastColumn;
  // Corners: first row with first and last column, last row likewise.
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0x800, 0, 3, all, 1), 0x800 | 0x200 | 0x4);
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0x800, 2, 3, all, 1), 0x800 | 0x100 | 0x8);
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0x400, 0, 3, all, 1), 0x400 | 0x200 | 0x1);
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0x400, 2, 3, all, 1), 0x400 | 0x100 | 0x2);
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0x20, 1, 3, all, 1), 0x20 | 0x80);
  EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0x20, 1, 3, all | kNoVBand, 1), 0x20);
  // Column bands of two after a first column.
  const std::int32_t bands[] = {0x200, 0x80, 0x80, 0x40, 0x40};
  for (std::int32_t cell = 0; cell < 5; ++cell) {
    EXPECT_EQ(DocxBlockHtmlRenderer::CellConditions(0, cell, 9, kFirstColumn, 2), bands[cell]) << cell;
  }
}

TEST(DocxTableHtmlTest, TableLookAndStyleParts) {
  const std::string parts = BandedStyle({{"firstRow", "110000"}, {"firstCol", "220000"}, {"band1Horz", "330000"},
                                         {"band2Horz", "440000"}, {"lastRow", "550000"}, {"nwCell", "660000"}});
  Renderer styled(parts);
  const std::vector<RowSpec> rows = {{"", {{"", "a"}, {"", "b"}}}, {"", {{"", "c"}, {"", "d"}}},
                                     {"", {{"", "e"}, {"", "f"}}}};
  const std::string style = "<w:tblStyle w:val=\"Banded\"/>";
  const std::string head = "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr>";
  // No tblLook: first row and first column, no vertical bands; the corner part is the last layer.
  EXPECT_EQ(styled.Html(Table(rows, style)),
            head + Td("a", Background("660000")) + Td("b", Background("110000")) + "</tr><tr>" +
                Td("c", Background("220000")) + Td("d", Background("330000")) + "</tr><tr>" +
                Td("e", Background("220000")) + Td("f", Background("440000")) + "</tr></table>");
  // Both forms of tblLook: the attributes, and the hexadecimal val.
  const std::string attributes = "<w:tblLook w:firstRow=\"0\" w:lastRow=\"1\" w:firstColumn=\"0\" "
                                 "w:lastColumn=\"false\" w:noHBand=\"0\" w:noVBand=\"1\"/>";
  const std::string hex = "<w:tblLook w:val=\"0440\"/>";
  for (const std::string& look : {attributes, hex}) {
    EXPECT_EQ(styled.Html(Table(rows, style + look)),
              head + Td("a", Background("330000")) + Td("b", Background("330000")) + "</tr><tr>" +
                  Td("c", Background("440000")) + Td("d", Background("440000")) + "</tr><tr>" +
                  Td("e", Background("550000")) + Td("f", Background("550000")) + "</tr></table>")
        << look;
  }
  // A deleted last row still is the last row: no row written gets the last-row part.
  const std::vector<RowSpec> with_deleted = {rows[0], rows[1], {"<w:del w:id=\"1\"/>", {{"", "x"}}}};
  EXPECT_EQ(styled.Html(Table(with_deleted, style + hex)).find("550000"), std::string::npos);
  // Without a style the look bits of first row and column are cleared: the first row is the first band.
  EXPECT_EQ(DocxBlockHtmlRenderer::RowConditions(0, 3, nullptr, 0x400, 1), 0x20);
  // A style without firstRow part: the bit is cleared and banding starts at row 0.
  Renderer bands(BandedStyle({{"band1Horz", "330000"}, {"band2Horz", "440000"}}));
  const std::string banded = bands.Html(Table(rows, style));
  EXPECT_EQ(banded, head + Td("a", Background("330000")) + Td("b", Background("330000")) + "</tr><tr>" +
                        Td("c", Background("440000")) + Td("d", Background("440000")) + "</tr><tr>" +
                        Td("e", Background("330000")) + Td("f", Background("330000")) + "</tr></table>");
}

TEST(DocxTableHtmlTest, NestedTablesAndTheirState) {
  Renderer r(BandedStyle({{"firstRow", "110000"}}) +
             "<w:style w:type=\"paragraph\" w:styleId=\"Body\"><w:name w:val=\"Body\"/></w:style>");
  const std::string inner = Table({{"", {{"", "inner"}}}});
  const std::string outer = "<w:tbl><w:tblPr><w:tblStyle w:val=\"Banded\"/></w:tblPr><w:tr><w:tc>" + inner +
                            P(R("after inner")) + "</w:tc></w:tr></w:tbl>";
  // The inner table has no style: its cell is not shaded by the outer table's first row.
  EXPECT_EQ(r.Html(outer), "<table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr><td" + Background("110000") +
                               "><table dir=\"ltr\" style=\"margin-inline-end:auto;\"><tr>" + Td("inner") +
                               "</tr></table><p dir=\"ltr\">after inner</p></td></tr></table>");
  // Tables nest as deep as the XML reader builds trees without the native stack.
  std::string deep = P(R("core"));
  for (int i = 0; i < 60; ++i) deep = "<w:tbl><w:tr><w:tc>" + deep + "</w:tc></w:tr></w:tbl>";
  const std::string html = r.Html(deep);
  EXPECT_NE(html.find("<p dir=\"ltr\">core</p>"), std::string::npos);
  EXPECT_EQ(html.size(), html.find("core") + std::string("core</p>").size() + 60 * std::string("</td></tr></table>").size());
}

// Every row sits on the table's own column grid, so a merged cell and the cells under it line up whatever the
// first row holds; a grid with a column of no width is left to the cells.
TEST(DocxTableHtmlTest, RowsShareTheTableGrid) {
  Renderer r;
  const auto table = [](const std::string& grid) {
    return "<w:tbl><w:tblPr><w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid>" + grid + "</w:tblGrid><w:tr><w:tc>"
           "<w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + P(R("wide")) + "</w:tc><w:tc>" + P(R("c")) +
           "</w:tc></w:tr><w:tr><w:tc>" + P(R("a")) + "</w:tc><w:tc>" + P(R("b")) + "</w:tc><w:tc>" + P(R("c")) +
           "</w:tc></w:tr></w:tbl>";
  };
  const std::string html =
      r.Html(table("<w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"4000\"/>"));
  EXPECT_EQ(html.find("<colgroup><col style=\"width:150pt\"><col style=\"width:100pt\"><col style=\"width:200pt\">"
                      "</colgroup><tr>"),
            html.find("table-layout:fixed;\">") + 21)
      << html;
  EXPECT_EQ(r.Html(table("<w:gridCol w:w=\"3000\"/><w:gridCol/>")).find("colgroup"), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
