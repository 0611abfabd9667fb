/*
 * Builds CSS text from table and cell property elements, passing an absent element along as null.
 * CellCss draws on most of the other functions: it reads the cell, then the style layers from last
 * to first, then the table borders, which the caller has already read. Results are optional so
 * that a missing property can fall through to the next source, while the string "none" is a real
 * value that ends the search.
 */
#include "viewer/docx_html/docx_table_formatting.h"

#include <algorithm>

#include "viewer/core/word_number_text.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/docx_html/docx_style_cascade.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_paragraph_formatting.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

// Accepts null, so lookups can be chained without a check at each step.
const WordXmlElement* Child(const WordXmlElement* e, std::string_view local) {
  return e != nullptr ? e->FirstElement(kW, local) : nullptr;
}
const WordXmlElement* ChildOr(const WordXmlElement* e, std::string_view local, std::string_view fallback) {
  const WordXmlElement* found = Child(e, local);
  return found != nullptr ? found : Child(e, fallback);
}

}  // namespace

std::optional<std::string> DocxTableFormatting::WidthCss(const WordXmlElement* width) {
  if (width == nullptr) return std::nullopt;
  const std::string_view type = width->AttributeValue(kW, "type").value_or("dxa");
  if (type == "pct") {
    // Fiftieths of a percent, or (as Strict documents write it) the percentage itself.
    const std::string_view text = width->AttributeValue(kW, "w").value_or("");
    std::optional<double> percent;
    // A whole number is tried first, as fiftieths: 1234 / 50 = 24.68, written as 24.7%. Text such
    // as "12.5 %" is no integer and is cut at its last percent sign instead.
    if (const std::optional<std::int32_t> fiftieths = DocxAttributeRules::ParseInt32(text)) {
      percent = *fiftieths / 50.0;
    } else if (const std::size_t sign = text.rfind('%'); sign != std::string_view::npos) {
      percent = DocxDrawingNumbers::ParseDouble(text.substr(0, sign), true);
    }
    // Written as !(x > 0) so that a NaN would be refused along with zero and negative values.
    if (!percent || !(*percent > 0) || *percent > 1e6) return std::nullopt;
    return WordNumberText::Fixed(*percent, 1) + "%";
  }
  // A measure with a unit is converted to twips here, so "1in" is 1440 and ends up as 72pt.
  const std::optional<std::int32_t> w = DocxAttributeRules::TwipsMeasure(width, "w");
  if (!w || *w <= 0) return std::nullopt;
  if (type == "dxa") return WordParagraphFormatting::TwipsToPt(*w) + "pt";
  return std::nullopt;
}

DocxTableFormatting::Borders DocxTableFormatting::ReadBorders(const WordXmlElement* borders, const DocxTheme* theme) {
  if (borders == nullptr) return {};
  Borders b;
  b.Given = true;
  b.Top = BorderCss(Child(borders, "top"), theme);
  b.Start = BorderCss(ChildOr(borders, "start", "left"), theme);
  b.Bottom = BorderCss(Child(borders, "bottom"), theme);
  b.End = BorderCss(ChildOr(borders, "end", "right"), theme);
  b.InsideHorizontal = BorderCss(Child(borders, "insideH"), theme);
  b.InsideVertical = BorderCss(Child(borders, "insideV"), theme);
  return b;
}

std::optional<std::string> DocxTableFormatting::BorderCss(const WordXmlElement* border, const DocxTheme* theme) {
  if (border == nullptr) return std::nullopt;
  const std::string_view style = border->AttributeValue(kW, "val").value_or("single");
  if (style == "nil" || style == "none") return std::string("none");
  // An sz of 12 gives 1.5pt; an sz of 1 would give 0.125pt and is raised to 0.25pt.
  const double eighths = DocxAttributeRules::TwipsAttribute(border, "sz").value_or(4);
  std::string css = WordNumberText::Fixed(std::max(eighths * 0.125, 0.25), 2) + "pt ";
  if (style == "double") {
    css += "double";
  } else if (style == "dotted") {
    css += "dotted";
  } else if (style == "dashed" || style == "dashSmallGap") {
    css += "dashed";
  } else {
    // Styles without a branch of their own, such as thick, still draw a line.
    css += "solid";
  }
  // The colour is either a theme colour or a checked hexadecimal value, so other attribute text
  // does not get into the CSS; it ends as #000.
  const auto color = DocxTheme::ResolveColorHex(*border, "color", theme, "themeColor", "themeTint", "themeShade");
  css += color ? " #" + *color : std::string(" #000");
  return css;
}

std::optional<std::string> DocxTableFormatting::TextDirectionCss(std::optional<std::string_view> direction) {
  if (!direction) return std::nullopt;
  // Matching is exact and case-sensitive. The horizontal lrTb is in none of the lists and adds no
  // CSS.
  const std::string_view d = *direction;
  if (d == "lr" || d == "btLr") return std::string("writing-mode:sideways-lr;");
  if (d == "rl" || d == "tbRl" || d == "rlV" || d == "tbRlV") return std::string("writing-mode:vertical-rl;");
  if (d == "lrV" || d == "tbLrV") return std::string("writing-mode:vertical-lr;");
  return std::nullopt;
}

std::string DocxTableFormatting::CellCss(const WordXmlElement* tcPr, const Borders& table_borders,
                                         const DocxTheme* theme,
                                         const std::vector<const WordXmlElement*>& style_layers) {
  std::string css;
  if (const std::optional<std::string> width = WidthCss(Child(tcPr, "tcW"))) css += "width:" + *width + ";";

  const WordXmlElement* shading = Child(tcPr, "shd");
  // The search ends at the first shd element, whether or not it yields a fill. A cell whose own
  // shading gives no background therefore still hides the colour of the style layers.
  for (auto layer = style_layers.rbegin(); shading == nullptr && layer != style_layers.rend(); ++layer) {
    shading = Child(*layer, "shd");
  }
  if (shading != nullptr) {
    if (const std::optional<std::string> fill = DocxStyleCascade::FillHex(*shading, theme)) {
      css += "background:" + WordHtmlColor::Css(*fill) + ";";
    }
  }

  const std::optional<std::string_view> align = Child(tcPr, "vAlign") ? Child(tcPr, "vAlign")->AttributeValue(kW, "val")
                                                                      : std::nullopt;
  // An empty optional equals no string, so a missing vAlign writes nothing, and neither does top
  // or an unknown value.
  if (align == "center") {
    css += "vertical-align:middle;";
  } else if (align == "bottom") {
    css += "vertical-align:bottom;";
  }
  const WordXmlElement* direction = Child(tcPr, "textDirection");
  if (const std::optional<std::string> mode =
          TextDirectionCss(direction != nullptr ? direction->AttributeValue(kW, "val") : std::nullopt)) {
    css += *mode;
  }

  Borders cell = ReadBorders(Child(tcPr, "tcBorders"), theme);
  for (auto layer = style_layers.rbegin(); layer != style_layers.rend(); ++layer) {
    const WordXmlElement* borders = Child(*layer, "tcBorders");
    if (borders == nullptr) continue;
    const Borders style = ReadBorders(borders, theme);
    // Each side is filled on its own and only while it is empty, so one set by the cell or by a
    // later layer stays, even when it is "none".
    if (!cell.Top) cell.Top = style.Top;
    if (!cell.Start) cell.Start = style.Start;
    if (!cell.Bottom) cell.Bottom = style.Bottom;
    if (!cell.End) cell.End = style.End;
    if (!cell.InsideHorizontal) cell.InsideHorizontal = style.InsideHorizontal;
    if (!cell.InsideVertical) cell.InsideVertical = style.InsideVertical;
    cell.Given = true;
  }
  // A table or cell that gives its borders (even an empty list) gives them all: a side it says nothing of has none,
  // not the base grid.
  const bool says = table_borders.Given || cell.Given;
  // The function is not told where the cell stands in the table, so an inside border applies on
  // edge cells too, and the outer one counts only where no inside border is given.
  const auto side = [&](const std::optional<std::string>& own, const std::optional<std::string>& inside,
                        const std::optional<std::string>& outer) -> std::optional<std::string> {
    if (own) return own;
    if (inside) return inside;
    if (outer) return outer;
    return says ? std::optional<std::string>("none") : std::nullopt;
  };
  // Horizontal inside lines serve the top and bottom of a cell, vertical ones its start and end.
  AppendBorder(css, "border-top", side(cell.Top, table_borders.InsideHorizontal, table_borders.Top));
  AppendBorder(css, "border-bottom", side(cell.Bottom, table_borders.InsideHorizontal, table_borders.Bottom));
  AppendBorder(css, "border-inline-start", side(cell.Start, table_borders.InsideVertical, table_borders.Start));
  AppendBorder(css, "border-inline-end", side(cell.End, table_borders.InsideVertical, table_borders.End));
  return css;
}

std::string DocxTableFormatting::CellMarginCss(const WordXmlElement* margins) {
  std::string css;
  if (margins == nullptr) return css;
  AppendMargin(css, "padding-top", Child(margins, "top"));
  AppendMargin(css, "padding-bottom", Child(margins, "bottom"));
  AppendMargin(css, "padding-inline-start", ChildOr(margins, "start", "left"));
  AppendMargin(css, "padding-inline-end", ChildOr(margins, "end", "right"));
  return css;
}

void DocxTableFormatting::AppendBorder(std::string& out, std::string_view property,
                                       const std::optional<std::string>& value) {
  // No value leaves the property out, so borders from elsewhere can still show; "none" is written
  // and overrides them.
  if (!value) return;
  out += property;
  out += ':';
  out += *value;
  out += ';';
}

void DocxTableFormatting::AppendMargin(std::string& out, std::string_view property, const WordXmlElement* margin) {
  const std::optional<std::int32_t> w = DocxAttributeRules::TwipsMeasure(margin, "w");
  // Unlike widths, zero and negative margins are written: 0 gives 0pt and -40 gives -2pt. A side
  // without a readable w is left out.
  if (!w) return;
  out += property;
  out += ':';
  out += WordParagraphFormatting::TwipsToPt(*w);
  out += "pt;";
}

}  // namespace orv::viewer
