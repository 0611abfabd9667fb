// Table, cell and column styles of an OpenDocument text as CSS (the table renderer's inputs).
#include "viewer/core/word_number_text.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

// Each name completes both the attribute and the CSS property, as in "border-top", and the order
// here is the order of the declarations.
constexpr std::string_view kSides[] = {"top", "bottom", "left", "right"};

// Gives null when there is no name, no such style, or no properties element of that kind in it.
// Callers treat the three cases alike.
const WordXmlElement* Properties(const OdtStyleCascade& cascade, std::string_view family,
                                 std::optional<std::string_view> name, std::string_view properties) {
  if (!name) return nullptr;
  const WordXmlElement* style = cascade.StyleElement(family, name);
  return style != nullptr ? style->FirstElement(odt_ns::kStyle, properties) : nullptr;
}

// Goes through twips: 1in is 1440 twips, which makes 72 points. A length that Twips cannot read
// gives nothing, so the caller leaves the declaration out.
std::optional<std::string> Points(std::optional<std::string_view> length) {
  const auto twips = OdtStyleCascade::Twips(length);
  if (!twips) return std::nullopt;
  return WordParagraphFormatting::TwipsToPt(*twips) + "pt";
}

// A value that ColorHex refuses, such as "#12345G", adds no declaration.
void AppendBackground(std::string& css, const WordXmlElement& properties) {
  if (const auto value = properties.AttributeValue(odt_ns::kFo, "background-color")) {
    if (const auto hex = OdtStyleCascade::ColorHex(*value)) css += "background-color:" + WordHtmlColor::Css(*hex) + ";";
  }
}

}  // namespace

// Without cell properties the result is empty, so the base grid still applies to such a cell.
std::string OdtStyleCascade::CellCss(std::optional<std::string_view> name) const {
  const WordXmlElement* p = Properties(*this, "table-cell", name, "table-cell-properties");
  if (p == nullptr) return {};
  std::string css;
  // A styled cell has only the borders its style gives (none by default), not the base grid.
  if (const auto border = BorderCss(p->AttributeValue(odt_ns::kFo, "border"))) {
    css += "border:" + *border + ";";
  } else {
    css += "border:none;";
  }
  // The sides must follow the shorthand, because a later CSS declaration wins. "border:none" and
  // then a "border-top" leaves a line at the top alone.
  for (const std::string_view side : kSides) {
    const std::string attribute = "border-" + std::string(side);
    if (const auto border = BorderCss(p->AttributeValue(odt_ns::kFo, attribute)))
      css += attribute + ":" + *border + ";";
  }
  // Padding has the same order, shorthand first, but no fallback: without a readable value nothing
  // is written.
  if (const auto padding = Points(p->AttributeValue(odt_ns::kFo, "padding"))) css += "padding:" + *padding + ";";
  for (const std::string_view side : kSides) {
    const std::string attribute = "padding-" + std::string(side);
    if (const auto padding = Points(p->AttributeValue(odt_ns::kFo, attribute))) css += attribute + ":" + *padding + ";";
  }
  AppendBackground(css, *p);
  // The value goes into the CSS as it stands, so only these three words are let through.
  if (const auto align = p->AttributeValue(odt_ns::kStyle, "vertical-align");
      align && (*align == "middle" || *align == "bottom" || *align == "top"))
    css += "vertical-align:" + std::string(*align) + ";";
  return css;
}

OdtStyleCascade::TableStyleCss OdtStyleCascade::TableCss(std::optional<std::string_view> name) const {
  const WordXmlElement* p = Properties(*this, "table", name, "table-properties");
  if (p == nullptr) return {};
  TableStyleCss result;
  std::string& css = result.Css;
  const auto relative = p->AttributeValue(odt_ns::kStyle, "rel-width");
  // A relative width takes precedence. The absolute one is used when the relative one is missing
  // or Percent cannot read it.
  if (const auto percent = relative ? Percent(*relative) : std::nullopt) {
    css += "width:" + WordNumberText::Fixed(*percent, 1) + "%;";
  } else if (const auto width = Points(p->AttributeValue(odt_ns::kStyle, "width"))) {
    css += "width:" + *width + ";";
  }
  // A missing, unreadable, zero or negative margin becomes "0", so a table with a margin of -0.1in
  // starts at the edge.
  const auto margin = [&](std::string_view side) -> std::string {
    const auto twips = Twips(p->AttributeValue(odt_ns::kFo, side));
    return twips && *twips > 0 ? WordParagraphFormatting::TwipsToPt(*twips) + "pt" : "0";
  };
  // An auto margin takes up the free space: on both sides it centres the table, on the left it
  // pushes the table right. "margins" fixes both sides, and any other value, or none, aligns left
  // with the right side auto.
  const std::string_view align = p->AttributeValue(odt_ns::kTable, "align").value_or("");
  if (align == "center") {
    css += "margin-left:auto;margin-right:auto;";
  } else if (align == "right") {
    css += "margin-left:auto;margin-right:" + margin("margin-right") + ";";
  } else if (align == "margins") {
    css += "margin-left:" + margin("margin-left") + ";margin-right:" + margin("margin-right") + ";";
  } else {
    css += "margin-left:" + margin("margin-left") + ";margin-right:auto;";
  }
  AppendBackground(css, *p);
  // A missing writing mode counts as "page". StatesDirection tells a stated direction from one
  // left open: "lr-tb" sets it without RightToLeft, and a mode not listed here sets neither.
  const std::string_view mode = p->AttributeValue(odt_ns::kStyle, "writing-mode").value_or("page");
  if (mode == "rl-tb" || mode == "rl") {
    result.StatesDirection = true;
    result.RightToLeft = true;
  } else if (mode == "lr-tb" || mode == "lr") {
    result.StatesDirection = true;
  } else if (mode == "page" && PageSetup.DefaultRightToLeft) {
    // A right-to-left page runs its tables' columns from the right; a left-to-right page leaves them to the page.
    result.StatesDirection = true;
    result.RightToLeft = true;
  }
  return result;
}

// Gives nothing, not a zero width, when the style or a readable width is missing.
std::optional<std::string> OdtStyleCascade::ColumnWidthCss(std::optional<std::string_view> name) const {
  const WordXmlElement* p = Properties(*this, "table-column", name, "table-column-properties");
  if (p == nullptr) return std::nullopt;
  return Points(p->AttributeValue(odt_ns::kStyle, "column-width"));
}

// Reads a share such as "3*", which gives 3; it has no unit and means something only next to the
// other columns' shares.
std::optional<double> OdtStyleCascade::RelativeColumnWidth(std::optional<std::string_view> name) const {
  const WordXmlElement* p = Properties(*this, "table-column", name, "table-column-properties");
  if (p == nullptr) return std::nullopt;
  std::string_view text = p->AttributeValue(odt_ns::kStyle, "rel-column-width").value_or("");
  // The star is required, so a plain "3" gives nothing.
  if (!text.ends_with('*')) return std::nullopt;
  text.remove_suffix(1);
  const std::optional<double> value = OdtInvariantNumber::ParseDouble(text);
  // Zero and negative shares are refused, as are those above 1e9.
  if (!value || *value <= 0 || *value > 1e9) return std::nullopt;
  return value;
}

}  // namespace orv::viewer
