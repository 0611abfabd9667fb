/*
 * Turns the text body of a DrawingML shape into HTML spans with inline CSS, and also reads its
 * plain text, vertical anchor and insets. Render works out the font scale and the style's default
 * colour and font once, then walks the paragraphs and asks RunCss for the declarations of each run
 * that has text. Elements are matched by local name and attributes without a namespace, so the
 * input is expected to be the namespace-free copy. Nothing is kept between calls, and missing
 * elements or unreadable numbers fall back to defaults instead of failing.
 */
#include "viewer/docx_html/docx_drawing_text_html.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "viewer/core/word_number_text.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

// Drawing lengths are in EMU, 914400 to the inch, and an inch has 72 points.
constexpr double kEmuPerPoint = 12700;

// Accepts null and returns null for it, so lookups can be nested without checking each level.
// Looks at direct children only and takes the first match.
const WordXmlElement* Child(const WordXmlElement* e, std::string_view name) {
  if (e == nullptr) return nullptr;
  for (const WordXmlElement& child : e->Elements()) {
    if (child.LocalName() == name) return &child;
  }
  return nullptr;
}

// An absent element and an absent attribute look the same to the caller, but an attribute that is
// present and empty is still a value.
std::optional<std::string_view> Attr(const WordXmlElement* e, std::string_view name) {
  if (e == nullptr) return std::nullopt;
  return e->AttributeValue("", name);
}

// The comparison is exact: an absent value, "on" or "TRUE" all count as false.
bool IsTrue(std::optional<std::string_view> value) { return value == "1" || value == "true"; }

// Takes the first t child alone; a run without one contributes an empty string.
std::string ChildText(const WordXmlElement& run) {
  const WordXmlElement* t = Child(&run, "t");
  return t == nullptr ? std::string() : t->Value();
}

// Theme references of typefaces and the theme slot each stands for.
std::optional<std::string_view> ThemeKey(std::string_view typeface) {
  if (typeface == "+mn-lt") return "minorHAnsi";
  if (typeface == "+mj-lt") return "majorHAnsi";
  if (typeface == "+mn-cs") return "minorBidi";
  if (typeface == "+mj-cs") return "majorBidi";
  if (typeface == "+mn-ea") return "minorEastAsia";
  if (typeface == "+mj-ea") return "majorEastAsia";
  // An ordinary typeface name has no slot, and the caller then uses it as written.
  return std::nullopt;
}

}  // namespace

// The flag separates a written 0 from no value. Absent and unparsable text both give false, so bad
// markup gets the same default as missing markup.
std::pair<bool, double> DocxDrawingTextHtml::Number(const WordXmlElement* element, std::string_view name) {
  const std::optional<std::string_view> text = Attr(element, name);
  if (!text) return {false, 0};
  const std::optional<double> value = DocxDrawingNumbers::ParseGroupedDouble(*text);
  if (!value) return {false, 0};
  return {true, *value};
}

std::string DocxDrawingTextHtml::Points(double value) {
  // From 1e16 on a double has no fractional part left to round, and multiplying a huge value by
  // 100 could overflow to infinity. Halves go to the even neighbour in the default rounding mode:
  // 1.125 becomes 1.12.
  if (std::fabs(value) < 1e16) value = std::nearbyint(value * 100) / 100;
  return WordNumberText::Fixed(value, 2);
}

// Top is the default when bodyPr or its anchor is missing; other values are passed through
// unchecked.
std::string DocxDrawingTextHtml::Anchor(const WordXmlElement& body) {
  return std::string(Attr(Child(&body, "bodyPr"), "anchor").value_or("t"));
}

// The order is left, top, right, bottom, which differs from the order of the CSS padding
// shorthand. The defaults come to 7.2 points at the sides and 3.6 above and below, while an
// explicit 0 is kept.
std::array<double, 4> DocxDrawingTextHtml::Insets(const WordXmlElement& body) {
  const WordXmlElement* properties = Child(&body, "bodyPr");
  const auto inset = [&](std::string_view name, double default_emu) {
    const auto [has, value] = Number(properties, name);
    return (has ? value : default_emu) / kEmuPerPoint;
  };
  return {inset("lIns", 91440), inset("tIns", 45720), inset("rIns", 91440), inset("bIns", 45720)};
}

std::string DocxDrawingTextHtml::PlainText(const WordXmlElement& body) {
  std::string text;
  for (const WordXmlElement& paragraph : body.Elements()) {
    if (paragraph.LocalName() != "p") continue;
    for (const WordXmlElement& child : paragraph.Elements()) {
      if (child.LocalName() == "r" || child.LocalName() == "fld") {
        text += ChildText(child);
      } else if (child.LocalName() == "br") {
        text += '\n';
      }
    }
    // The last paragraph gets its newline too, so a single paragraph "a", break, "b" reads as a,
    // newline, b, newline.
    text += '\n';
  }
  return text;
}

// The properties may be null, which leaves the default size, colour and font. The result is raw
// CSS; the caller encodes it before placing it in an attribute.
std::string DocxDrawingTextHtml::RunCss(const WordXmlElement* properties, const DocxTheme* theme, double font_scale,
                                        std::optional<std::string_view> default_color,
                                        std::optional<std::string_view> default_font) {
  std::string css;
  const auto [has_size, size_value] = Number(properties, "sz");
  // Sizes are in hundredths of a point, 18 points when absent: 1800 / 100 * 0.9 gives 16.2 for a
  // scale of 0.9.
  const double size = (has_size ? size_value : 1800) / 100 * font_scale;
  css += "font-size:" + Points(size) + "pt;";
  if (IsTrue(Attr(properties, "b"))) css += "font-weight:bold;";
  if (IsTrue(Attr(properties, "i"))) css += "font-style:italic;";
  const std::optional<std::string_view> underline = Attr(properties, "u"), strike = Attr(properties, "strike");
  const bool underlined = underline && *underline != "none", struck = strike && *strike != "noStrike";
  // Both lines have to share one declaration, because a second text-decoration would replace the
  // first.
  if (underlined && struck) {
    css += "text-decoration:underline line-through;";
  } else if (underlined) {
    css += "text-decoration:underline;";
  } else if (struck) {
    css += "text-decoration:line-through;";
  }
  const auto [has_baseline, baseline] = Number(properties, "baseline");
  // Only the sign of the baseline is used. The font size written here overrides the one above
  // because the later declaration wins: 18 points become 12.
  if (has_baseline && baseline != 0) {
    css += baseline > 0 ? "vertical-align:super;" : "vertical-align:sub;";
    css += "font-size:" + Points(size * 2 / 3) + "pt;";
  }
  std::optional<std::string> color;
  // The default colour applies only when the run has no solidFill. A fill that cannot be resolved
  // writes no colour at all.
  if (const WordXmlElement* fill = Child(properties, "solidFill")) {
    if (const auto resolved = DocxDrawingColor::Resolve(fill, theme)) color = resolved->Css;
  } else if (default_color) {
    color = std::string(*default_color);
  }
  if (color) css += "color:" + *color + ";";
  std::vector<std::string> fonts;
  for (const std::string_view script : {"latin", "cs", "ea"}) {
    const std::optional<std::string_view> typeface = Attr(Child(properties, script), "typeface");
    if (!typeface || typeface->empty()) continue;
    std::string name(*typeface);
    if (const auto key = ThemeKey(*typeface)) {
      // When the theme has no font for the slot, the reference text itself stays as the name.
      if (auto font = DocxTheme::FontFor(theme, *key)) name = std::move(*font);
    }
    fonts.push_back(std::move(name));
  }
  if (fonts.empty() && default_font) fonts.emplace_back(*default_font);
  // Names are the document's: the font-name rule keeps quotes, "<" and ";" out of the declaration.
  std::vector<std::string> written;
  for (const std::string& font : fonts) {
    std::string safe = WordHtmlText::CssFontName(font);
    // Duplicates are compared after cleaning, so two names that clean to the same text are written
    // once.
    if (safe.empty() || std::find(written.begin(), written.end(), safe) != written.end()) continue;
    written.push_back(std::move(safe));
  }
  if (!written.empty()) {
    css += "font-family:";
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (i > 0) css += ',';
      css += "'" + written[i] + "'";
    }
    // The kind of the first font that has one, for a machine without these fonts.
    for (const std::string& font : written) {
      const WordGenericFont kind = WordGenericFonts::Common(font);
      if (kind == WordGenericFont::Unknown) continue;
      if (!WordGenericFonts::Css(kind).empty()) css += "," + std::string(WordGenericFonts::Css(kind));
      // The search ends at the first font of known kind, even if that kind has no CSS keyword.
      break;
    }
    css += ';';
  }
  return css;
}

std::string DocxDrawingTextHtml::Render(const WordXmlElement& body, const WordXmlElement* style,
                                        const DocxTheme* theme) {
  const auto [has_scale, scale_value] = Number(Child(Child(&body, "bodyPr"), "normAutofit"), "fontScale");
  // A fontScale of 90000 means 0.9, and it is applied to run sizes but not to margins or spacing.
  const double scale = has_scale ? scale_value / 100000 : 1;
  const WordXmlElement* font_ref = Child(style, "fontRef");
  std::optional<std::string> default_color, default_font;
  if (font_ref != nullptr) {
    if (const auto resolved = DocxDrawingColor::Resolve(font_ref, theme)) default_color = resolved->Css;
    const std::optional<std::string_view> idx = Attr(font_ref, "idx");
    if (idx == "major") default_font = DocxTheme::FontFor(theme, "majorHAnsi");
    if (idx == "minor") default_font = DocxTheme::FontFor(theme, "minorHAnsi");
  }
  std::string html;
  for (const WordXmlElement& paragraph : body.Elements()) {
    if (paragraph.LocalName() != "p") continue;
    const WordXmlElement* pPr = Child(&paragraph, "pPr");
    // The zero margin has to come first, as the spacing declarations appended later override it
    // for the top and bottom.
    std::string css = "display:block;margin:0;text-align:";
    const std::optional<std::string_view> align = Attr(pPr, "algn");
    css += align == "ctr" ? "center" : align == "r" ? "right" : (align == "just" || align == "dist") ? "justify" : "left";
    css += ';';
    if (const auto [has, v] = Number(pPr, "marL"); has && v != 0) css += "padding-left:" + Points(v / kEmuPerPoint) + "pt;";
    // Negative values are kept and give a hanging first line: -228600 becomes -18 points.
    if (const auto [has, v] = Number(pPr, "indent"); has && v != 0) css += "text-indent:" + Points(v / kEmuPerPoint) + "pt;";
    if (const auto [has, v] = Number(Child(Child(pPr, "lnSpc"), "spcPct"), "val"); has) {
      // Single spacing, 100000, is written as 1.15, and 200000 as 2.3; without a unit the value
      // follows the font size.
      css += "line-height:" + Points(v / 100000 * 1.15) + ";";
    }
    if (const auto [has, v] = Number(Child(Child(pPr, "spcBef"), "spcPts"), "val"); has) {
      css += "margin-top:" + Points(v / 100) + "pt;";
    }
    if (const auto [has, v] = Number(Child(Child(pPr, "spcAft"), "spcPts"), "val"); has) {
      css += "margin-bottom:" + Points(v / 100) + "pt;";
    }
    html += "<span class=\"text-box-paragraph\" dir=\"";
    html += IsTrue(Attr(pPr, "rtl")) ? "rtl" : "auto";
    html += "\" style=\"";
    WordHtmlText::AppendEncoded(html, css);
    html += "\">";
    bool has_text = false;
    for (const WordXmlElement& child : paragraph.Elements()) {
      const std::string_view name = child.LocalName();
      if (name == "r" || name == "fld") {
        const std::string text = ChildText(child);
        if (text.empty()) continue;
        const WordXmlElement* properties = Child(&child, "rPr");
        // The paragraph defaults stand in only when the run has no properties element; the two are
        // not merged attribute by attribute.
        if (properties == nullptr) properties = Child(pPr, "defRPr");
        html += "<span style=\"";
        WordHtmlText::AppendEncoded(html, RunCss(properties, theme, scale, default_color, default_font));
        html += "\">";
        WordHtmlText::AppendEncoded(html, text);
        html += "</span>";
        has_text = true;
      } else if (name == "br") {
        html += "<br>";
      }
    }
    // Breaks do not count as text, so a paragraph made up solely of breaks comes here too. The
    // zero-width space gives the empty line a height, in the size set by the end-of-paragraph
    // properties.
    if (!has_text) {
      html += "<span style=\"";
      WordHtmlText::AppendEncoded(
          html, RunCss(Child(&paragraph, "endParaRPr"), theme, scale, default_color, default_font));
      html += "\">&#8203;</span>";
    }
    html += "</span>";
  }
  return html;
}

}  // namespace orv::viewer
