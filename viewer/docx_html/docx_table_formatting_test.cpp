/*
 * Checks the CSS of table and cell properties by exact string comparison, so the order of
 * declarations and the number format are pinned as well. Small XML fragments are parsed through
 * the Element helper and handed over as pointers. The tests go from single values to CellCss,
 * which combines a cell, its style layers and the table borders. Where a theme can be passed it is
 * null, so colours come from the literal attributes alone.
 */
#include "viewer/docx_html/docx_table_formatting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/docx_html/docx_renderer_test_support.h"
#include "viewer/html/word_html_color.h"

namespace orv::viewer {
namespace {

TEST(DocxTableFormattingTest, Widths) {
  // Worked values: 1234 / 50 = 24.68, rounded to 24.7%, and 1450 / 20 = 72.5pt. The auto row has a
  // usable w and still gives none, because the type decides.
  const struct {
    const char* xml;
    std::optional<std::string> css;
  } cases[] = {
      {"<w:tblW w:type=\"pct\" w:w=\"5000\"/>", "100%"},
      {"<w:tblW w:type=\"pct\" w:w=\"1234\"/>", "24.7%"},
      // The percentage itself, as Strict documents write it, and measures with units.
      {"<w:tblW w:type=\"pct\" w:w=\"50%\"/>", "50%"},
      {"<w:tblW w:type=\"pct\" w:w=\"12.5 %\"/>", "12.5%"},
      {"<w:tblW w:type=\"pct\" w:w=\"-5%\"/>", std::nullopt},
      {"<w:tblW w:type=\"pct\" w:w=\"x%\"/>", std::nullopt},
      {"<w:tcW w:type=\"dxa\" w:w=\"1in\"/>", "72pt"},
      {"<w:tblW w:type=\"auto\" w:w=\"1440\"/>", std::nullopt},
      {"<w:tblW w:type=\"dxa\" w:w=\"0\"/>", std::nullopt},
      {"<w:tcW w:w=\"1440\"/>", "72pt"},
      {"<w:tcW w:w=\" 1450 \" w:type=\"dxa\"/>", "72.5pt"},
      {"<w:tcW w:w=\"-20\"/>", std::nullopt},
  };
  // The temporary Element lives until the end of the full expression, so the pointer from get() is
  // valid throughout the call.
  for (const auto& c : cases) EXPECT_EQ(DocxTableFormatting::WidthCss(Element(c.xml).get()), c.css) << c.xml;
  EXPECT_EQ(DocxTableFormatting::WidthCss(nullptr), std::nullopt);
}

TEST(DocxTableFormattingTest, BordersAndTheirSides) {
  // An sz of 1 is 0.125pt and is raised to the minimum; no sz means 4 eighths, which is 0.5pt. The
  // colour holding a quote and ">" must come out as #000 and not as written.
  const struct {
    const char* xml;
    std::optional<std::string> css;
  } cases[] = {
      {"<w:top w:val=\"single\" w:sz=\"1\"/>", "0.25pt solid #000"},
      {"<w:top w:val=\"single\" w:sz=\"12\" w:color=\"FF0000\"/>", "1.5pt solid #FF0000"},
      {"<w:top w:val=\"single\"/>", "0.5pt solid #000"},
      {"<w:top w:val=\"thick\" w:sz=\"8\" w:color=\"auto\"/>", "1pt solid #000"},
      {"<w:top w:val=\"dashSmallGap\"/>", "0.5pt dashed #000"},
      {"<w:top w:val=\"double\" w:color=\"&quot;&gt;x\"/>", "0.5pt double #000"},
      {"<w:top w:val=\"nil\"/>", "none"},
      {"<w:top/>", "0.5pt solid #000"},
  };
  for (const auto& c : cases) EXPECT_EQ(DocxTableFormatting::BorderCss(Element(c.xml).get(), nullptr), c.css) << c.xml;

  // Here left stands before start, so the result shows that the choice goes by name and not by
  // document order.
  const Element borders(
      "<w:tblBorders><w:top w:val=\"single\"/><w:left w:val=\"dotted\"/><w:start w:val=\"double\"/>"
      "<w:right w:val=\"dashed\"/><w:insideH w:val=\"none\"/></w:tblBorders>");
  const DocxTableFormatting::Borders read = DocxTableFormatting::ReadBorders(borders.get(), nullptr);
  EXPECT_EQ(read.Top, "0.5pt solid #000");
  EXPECT_EQ(read.Start, "0.5pt double #000");  // start before left
  EXPECT_EQ(read.End, "0.5pt dashed #000");    // right when there is no end
  // A side that is not mentioned stays empty, while an insideH of none is the string "none";
  // CellCss treats the two differently.
  EXPECT_EQ(read.Bottom, std::nullopt);
  EXPECT_EQ(read.InsideHorizontal, "none");
  // Compares the whole struct, so Given has to be false as well.
  EXPECT_EQ(DocxTableFormatting::ReadBorders(nullptr, nullptr), DocxTableFormatting::Borders{});
}

TEST(DocxTableFormattingTest, CellCssLayersAndFallbacks) {
  // The inside border wins over the outer one, even at the table's edge.
  const Element table("<w:tblBorders><w:top w:val=\"single\"/><w:bottom w:val=\"single\" w:sz=\"16\"/>"
                      "<w:insideH w:val=\"none\"/><w:insideV w:val=\"dotted\"/></w:tblBorders>");
  const DocxTableFormatting::Borders outer = DocxTableFormatting::ReadBorders(table.get(), nullptr);
  // The table's own top and bottom lines lose to its insideH of none. It gives no outer start or
  // end, so insideV supplies both.
  EXPECT_EQ(DocxTableFormatting::CellCss(nullptr, outer, nullptr, {}),
            "border-top:none;border-bottom:none;border-inline-start:0.5pt dotted #000;"
            "border-inline-end:0.5pt dotted #000;");
  // The cell's own left, the style's top, the table's bottom and end.
  const Element plain_table("<w:tblBorders><w:bottom w:val=\"single\"/><w:end w:val=\"double\"/></w:tblBorders>");
  const Element cell("<w:tcPr><w:tcBorders><w:left w:val=\"dashed\"/></w:tcBorders></w:tcPr>");
  const Element low("<w:tcPr><w:tcBorders><w:top w:val=\"dotted\"/><w:left w:val=\"nil\"/></w:tcBorders>"
                    "<w:shd w:val=\"clear\" w:fill=\"00FF00\"/></w:tcPr>");
  const Element high("<w:tcPr><w:tcBorders><w:top w:val=\"single\" w:sz=\"24\"/></w:tcBorders>"
                     "<w:shd w:val=\"clear\" w:fill=\"FFBFBF\"/></w:tcPr>");
  // Layers are passed from lowest to highest. The top comes from high (24 / 8 = 3pt) and hides the
  // dotted one of low, the cell's dashed left hides the nil of low, and the fill of high wins over
  // that of low.
  EXPECT_EQ(DocxTableFormatting::CellCss(cell.get(), DocxTableFormatting::ReadBorders(plain_table.get(), nullptr),
                                         nullptr, {low.get(), high.get()}),
            "background:" + WordHtmlColor::Css("FFBFBF") + ";border-top:3pt solid #000;border-bottom:0.5pt solid #000;"
            "border-inline-start:0.5pt dashed #000;border-inline-end:0.5pt double #000;");
  // Width, own shading, alignment and direction; white shading gives no background.
  const Element full("<w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:fill=\"FFFFFF\"/>"
                     "<w:vAlign w:val=\"center\"/><w:textDirection w:val=\"btLr\"/></w:tcPr>");
  // The cell's white shading also keeps the layer's FFBFBF from showing. Only the layer gives
  // borders, and only a top one, so the other three sides become none.
  EXPECT_EQ(DocxTableFormatting::CellCss(full.get(), {}, nullptr, {high.get()}),
            "width:100pt;vertical-align:middle;writing-mode:sideways-lr;border-top:3pt solid #000;border-bottom:none;"
            "border-inline-start:none;border-inline-end:none;");
  const Element bottom("<w:tcPr><w:vAlign w:val=\"bottom\"/><w:textDirection w:val=\"tbRl\"/></w:tcPr>");
  // No source gives borders here, so no border declaration is written, not even none.
  EXPECT_EQ(DocxTableFormatting::CellCss(bottom.get(), {}, nullptr, {}),
            "vertical-align:bottom;writing-mode:vertical-rl;");

  // The last two rows give nothing: lrTb has no CSS of its own, and BTLR differs from btLr in
  // case.
  const struct {
    const char* value;
    std::optional<std::string> css;
  } directions[] = {{"lr", "writing-mode:sideways-lr;"},    {"rlV", "writing-mode:vertical-rl;"},
                    {"tbLrV", "writing-mode:vertical-lr;"}, {"lrTb", std::nullopt},
                    {"BTLR", std::nullopt}};
  for (const auto& d : directions) EXPECT_EQ(DocxTableFormatting::TextDirectionCss(d.value), d.css) << d.value;
}

TEST(DocxTableFormattingTest, CellMargins) {
  EXPECT_EQ(DocxTableFormatting::CellMarginCss(nullptr), "");
  // Zero is a real margin and has to be written, or an inherited padding would show through.
  EXPECT_EQ(DocxTableFormatting::CellMarginCss(Element("<w:tcMar><w:start w:w=\"0\" w:type=\"dxa\"/></w:tcMar>").get()),
            "padding-inline-start:0pt;");
  // 108 / 20 = 5.4pt, and the negative margin is kept. The unreadable bottom is dropped without
  // affecting the other sides.
  EXPECT_EQ(DocxTableFormatting::CellMarginCss(
                Element("<w:tblCellMar><w:top w:w=\"20\"/><w:left w:w=\"108\"/><w:right w:w=\"-40\"/>"
                        "<w:bottom w:w=\"x\"/></w:tblCellMar>")
                    .get()),
            "padding-top:1pt;padding-inline-start:5.4pt;padding-inline-end:-2pt;");
}

}  // namespace
}  // namespace orv::viewer
