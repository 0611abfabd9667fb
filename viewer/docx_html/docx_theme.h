#pragma once
// What the DOCX reader takes from a package's theme part (fonts per script, the colour scheme, the fill, background
// fill and line style lists) with the two settings that go with it (the colour-scheme mapping and the theme font
// languages). Colours come out as six hexadecimal digits or none, never as anything that could leave a style
// attribute. Immutable after construction; any thread may read it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

// The typefaces of a theme's majorFont or minorFont; every field none when the element is missing.
struct ThemeFontSet {
  std::optional<std::string> Latin;
  std::optional<std::string> EastAsian;
  std::optional<std::string> ComplexScript;
  // script -> typeface of the `font` children with both present (typeface not empty); a later duplicate wins;
  // none when there is no such pair.
  std::optional<std::map<std::string, std::string, std::less<>>> Scripts;

  static ThemeFontSet Read(const WordXmlElement* font_element);
  bool operator==(const ThemeFontSet&) const = default;
  std::string ToString() const;
};

class DocxTheme {
 public:
  using NameMap = std::map<std::string, std::string, std::less<>>;

  // The theme part's root element and the settings part's root element; either may be null.
  DocxTheme(const WordXmlElement* theme_root, const WordXmlElement* settings_root);
  // The colour scheme of the standard Office theme (accents 4472C4, ED7D31, A5A5A5, FFC000, 5B9BD5, 70AD47), and
  // nothing else: what charts of a package without a theme part are drawn in. Built once; any thread.
  static const DocxTheme& StandardColors();
  DocxTheme(DocxTheme&&) noexcept = default;
  DocxTheme& operator=(DocxTheme&&) noexcept = default;

  // Colour scheme entry (dk1, lt1, accent1, …) -> six upper-case hexadecimal digits.
  const NameMap& ColorScheme() const { return color_scheme_; }
  // clrSchemeMapping attribute (bg1, t1, accent1, …) -> its value (light1, dark1, …).
  const NameMap& ColorSchemeMapping() const { return color_scheme_mapping_; }
  const std::optional<std::string>& BidiScript() const { return bidi_script_; }
  const std::optional<std::string>& EastAsianScript() const { return east_asian_script_; }
  const ThemeFontSet& Major() const { return major_; }
  const ThemeFontSet& Minor() const { return minor_; }
  // Style lists, copied without namespaces (WithoutNamespaces).
  const std::vector<WordXmlDocument>& FillStyles() const { return fill_styles_; }
  const std::vector<WordXmlDocument>& BackgroundFillStyles() const { return background_fill_styles_; }
  const std::vector<WordXmlDocument>& LineStyles() const { return line_styles_; }

  // The typeface of a script slot or theme font name ("minorHAnsi", "majorBidi", "minorEastAsia", …), or none.
  std::optional<std::string> FontFor(std::string_view slot_or_theme_font_name) const;
  // The same with no theme giving none.
  static std::optional<std::string> FontFor(const DocxTheme* theme, std::string_view slot_or_theme_font_name);

  // A WordprocessingML colour of `element`: with a theme, the theme colour named by its color_name attribute with
  // its tint and shade; else (or when that gives none) its value_name attribute when it is exactly six ASCII
  // hexadecimal digits (case kept); else none. Attribute names are in the WordprocessingML namespace.
  static std::optional<std::string> ResolveColorHex(const WordXmlElement& element, std::string_view value_name,
                                                    const DocxTheme* theme, std::string_view color_name,
                                                    std::string_view tint_name, std::string_view shade_name);
  // A WordprocessingML theme colour name with a tint and a shade (one or two hex digits each, FF for none).
  std::optional<std::string> ColorHex(std::optional<std::string_view> theme_color,
                                      std::optional<std::string_view> tint,
                                      std::optional<std::string_view> shade) const;
  // The colour scheme entry a WordprocessingML theme colour name stands for, through the mapping.
  std::optional<std::string> SchemeEntryOf(std::string_view theme_color) const;
  // The base colour of a DrawingML scheme colour name (no transform applied, no mapping consulted).
  std::optional<std::string> DrawingSchemeColorHex(std::string_view name) const;

  // A fill style by a shape style's index: 1000 and above count in the background fills.
  const WordXmlElement* FillStyle(std::int32_t index) const;
  // The 1-based entry (an index past the end gives the last), null below 1 or for an empty list.
  static const WordXmlElement* StyleElement(const std::vector<WordXmlDocument>& list, std::int32_t index);

  static std::optional<std::string> ScriptTagOfLanguage(std::optional<std::string_view> language_tag);
  // Channel arithmetic in double, clamped to 0..255.
  static std::int32_t Tint(std::int32_t channel, std::int32_t amount);
  static std::int32_t Shade(std::int32_t channel, std::int32_t amount);
  // One or two hexadecimal digits (white space around them allowed) as 0..255, else -1.
  static std::int32_t ByteOf(std::optional<std::string_view> text);

  // A copy of the element's tree with every name reduced to its local part; namespace declarations, text and
  // other non-element nodes dropped. Iterative.
  static WordXmlDocument WithoutNamespaces(const WordXmlElement& element);

 private:
  NameMap color_scheme_;
  NameMap color_scheme_mapping_;
  std::optional<std::string> bidi_script_;
  std::optional<std::string> east_asian_script_;
  ThemeFontSet major_;
  ThemeFontSet minor_;
  std::vector<WordXmlDocument> fill_styles_;
  std::vector<WordXmlDocument> background_fill_styles_;
  std::vector<WordXmlDocument> line_styles_;
};

}  // namespace orv::viewer
