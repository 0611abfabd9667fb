#pragma once
// CSS of WordprocessingML table and cell properties: widths, borders (shared by paragraph, run, table and cell
// borders), shading, vertical alignment, text direction and cell margins. Stateless.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer {

struct DocxTableFormatting {
  // The six sides of a tblBorders or tcBorders element, each a complete CSS border value or none.
  struct Borders {
    std::optional<std::string> Top, Start, Bottom, End, InsideHorizontal, InsideVertical;
    bool Given = false;  // the borders element is there, even empty: the sides it leaves out have none
    bool operator==(const Borders&) const = default;
  };

  // tblW, tcW, wBefore, wAfter: "72pt" for dxa (or no type), "24.7%" for pct (fiftieths of a per cent); none for
  // other types and for a w that is missing, unreadable or not above 0.
  static std::optional<std::string> WidthCss(const WordXmlElement* width);
  // start falls back to left and end to right; no element gives all sides empty.
  static Borders ReadBorders(const WordXmlElement* borders, const DocxTheme* theme);
  // A border element as a CSS border value ("0.5pt solid #000"): "none" for the values nil and none, none for no
  // element. Width from sz (eighths of a point, 4 when unreadable, at least 0.25pt); colour through the theme,
  // "#000" for auto or none.
  static std::optional<std::string> BorderCss(const WordXmlElement* border, const DocxTheme* theme);
  // The writing mode of a cell's textDirection value, or none.
  static std::optional<std::string> TextDirectionCss(std::optional<std::string_view> direction);
  // Width, shading (the cell's own, else the last style layer's), vertical alignment, text direction and the four
  // borders (cell, then style layers from the highest, then the table's inside and outer borders).
  static std::string CellCss(const WordXmlElement* tcPr, const Borders& table_borders, const DocxTheme* theme,
                             const std::vector<const WordXmlElement*>& style_layers);
  // padding-top, -bottom, -inline-start, -inline-end from tblCellMar or tcMar; "" for no element.
  static std::string CellMarginCss(const WordXmlElement* margins);
  static void AppendBorder(std::string& out, std::string_view property, const std::optional<std::string>& value);
  static void AppendMargin(std::string& out, std::string_view property, const WordXmlElement* margin);
};

}  // namespace orv::viewer
