#pragma once
// The style cascade of a .docx: document defaults, table style layers, paragraph and character style chains,
// numbering levels and direct properties resolved into the viewer's paragraph and run formatting records. The twelve
// on/off character properties toggle between style layers (WordToggleLayers): defaults turn on, the table,
// paragraph and character style layers flip, direct formatting decides. Names are matched in the Transitional
// WordprocessingML namespace. The cascade owns its styles tree; its caches only grow and are used by one thread
// at a time (the owning document's lock).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_compatibility_settings.h"
#include "viewer/docx_html/docx_table_conditions.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/html/word_generic_fonts.h"
#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_run_formatting.h"

namespace orv::viewer {

class DocxStyleCascade {
 public:
  using ElementList = std::vector<const WordXmlElement*>;
  // (pPr or null, rPr or null) of one table style layer.
  using TextLayer = std::pair<const WordXmlElement*, const WordXmlElement*>;

  static constexpr std::size_t kMaxStyleChain = 32;
  // Toggle layers of ApplyRunProperties.
  static constexpr int kDefaultsLayer = 0, kTableStyleLayer = 1, kParagraphStyleLayer = 2, kCharacterStyleLayer = 3,
                       kDirectLayer = 4;

  // The styles part (root `styles`), or none; the theme is not owned and must outlive the cascade.
  DocxStyleCascade(std::optional<WordXmlDocument> styles, const DocxTheme* theme);
  DocxStyleCascade(const DocxStyleCascade&) = delete;
  DocxStyleCascade& operator=(const DocxStyleCascade&) = delete;

  // Not owned; starts as DocxCompatibilitySettings::Default().
  void SetCompatibility(const DocxCompatibilitySettings& settings) { compatibility_ = &settings; }
  const DocxCompatibilitySettings& Compatibility() const { return *compatibility_; }
  const DocxTheme* Theme() const { return theme_; }
  // What the font table says of the document's fonts (none until set).
  void SetGenericFonts(WordGenericFonts fonts) { generic_fonts_ = std::move(fonts); }
  const WordGenericFonts& GenericFonts() const { return generic_fonts_; }
  const WordParagraphFormatting& DocumentDefaults() const { return document_defaults_; }
  const std::optional<std::string>& DefaultParagraphStyleId() const { return default_paragraph_style_id_; }
  const std::optional<std::string>& DefaultCharacterStyleId() const { return default_character_style_id_; }
  // The style element of an id, or null.
  const WordXmlElement* StyleById(std::string_view id) const;
  // (id, element) in the order the ids were first seen; a later duplicate replaced the element in place.
  const std::vector<std::pair<std::string, const WordXmlElement*>>& StylesById() const { return styles_; }

  // A paragraph: defaults, table style (whole table and matching conditional parts), paragraph style chain, the
  // default-style adjustment, the numbering level's pPr and the paragraph's own pPr. A fresh record.
  WordParagraphFormatting ResolveParagraph(std::optional<std::string_view> style_id, const WordXmlElement* pPr,
                                           std::optional<std::string_view> table_style_id,
                                           DocxTableConditions conditions, const WordXmlElement* level_pPr);
  // Cached and shared: callers must not change the result.
  const WordParagraphFormatting& ResolveParagraphStyle(std::optional<std::string_view> style_id);
  const WordParagraphFormatting& ResolveParagraphStyleInTable(std::optional<std::string_view> table_style_id,
                                                              DocxTableConditions conditions,
                                                              std::optional<std::string_view> style_id);
  // A run over base (the paragraph's MarkFormatting): its character style chain, then rPr. A fresh record.
  WordRunFormatting ResolveRun(const WordRunFormatting& base, const WordXmlElement* rPr);
  // The run properties of a character style's chain (none: the default character style) over f, as ResolveRun
  // applies them; toggles are not resolved.
  void ApplyCharacterStyle(WordRunFormatting& f, std::optional<std::string_view> style_id);
  // The resolved flags from the toggle layers; complex-script runs take bCs and iCs into Bold and Italic.
  static void ResolveToggles(WordRunFormatting& run);
  // CSS of a numbering level's run properties relative to an empty run; drop_fonts clears the three font names
  // (a symbol-font bullet shown as "•").
  std::string LevelRunCss(const WordXmlElement* rPr, bool drop_fonts) const;
  // 1..9 from the style's outline level (0..8) or a name "heading N"; 0 for no heading.
  int HeadingLevelOf(std::optional<std::string_view> style_id);
  bool IsDocumentRightToLeft();
  // Base style first, at most kMaxStyleChain styles; a basedOn cycle ends at the first repeated id.
  const ElementList& StyleChain(std::optional<std::string_view> style_id);
  ElementList BuildStyleChain(std::string_view style_id) const;
  // The first style whose name equals `name` ignoring ASCII case; else the name itself when it is an id.
  std::optional<std::string> StyleIdByName(std::string_view name) const;

  // Table styles.
  static ElementList TableConditionalParts(const ElementList& chain, DocxTableConditions conditions);
  std::vector<TextLayer> TableStyleTextLayers(std::optional<std::string_view> table_style_id,
                                              DocxTableConditions conditions);
  // Cached: the same list object for the same (id, conditions).
  const ElementList& TableStyleCellProperties(std::optional<std::string_view> table_style_id,
                                              DocxTableConditions conditions);
  ElementList TableStyleProperties(std::optional<std::string_view> table_style_id, std::string_view local_name);

  // Property readers; each writes only what its element states and does nothing for a null element.
  static void ApplyParagraphProperties(WordParagraphFormatting& f, const WordXmlElement* pPr, const DocxTheme* theme);
  // A numbering level's pPr: when the numbering comes through the style (no numPr/numId in the paragraph's pPr),
  // an indent any style of the chain states beats the level's.
  void ApplyNumberingLevel(WordParagraphFormatting& f, std::optional<std::string_view> style_id,
                           const WordXmlElement* level_pPr, const WordXmlElement* pPr);
  static std::optional<std::int32_t> TwipsAttribute(const WordXmlElement* element, std::string_view local_name);
  static bool IsOn(std::optional<std::string_view> value);
  static void ApplyRunProperties(WordRunFormatting& f, const WordXmlElement* rPr, const DocxTheme* theme, int layer);
  static void ApplyUnderline(WordRunFormatting& f, const WordXmlElement& u, const DocxTheme* theme);
  // A shading element as one colour (six upper-case hex digits) mixing pattern colour and fill; none for nil,
  // no colour or white.
  static std::optional<std::string> FillHex(const WordXmlElement& shd, const DocxTheme* theme);
  // Thousandths of the pattern colour, clamped to 0..1000.
  static std::int32_t PatternShare(std::optional<std::string_view> pattern);
  // 0xRRGGBB of hexadecimal digits (white space around them allowed); 0 when unreadable.
  static std::uint32_t HexToRgb(std::optional<std::string_view> text);
  static std::uint32_t Mix(std::uint32_t foreground, std::uint32_t background, std::int32_t share);
  // The highlight names of the schema (ignoring ASCII case) and "none"; anything else is no highlight.
  static bool IsHighlightName(std::string_view value);

 private:
  const WordParagraphFormatting& StoreParagraphStyle(std::string key, WordParagraphFormatting f);

  std::optional<WordXmlDocument> styles_document_;
  const DocxTheme* theme_;
  const DocxCompatibilitySettings* compatibility_;
  WordGenericFonts generic_fonts_;
  std::vector<std::pair<std::string, const WordXmlElement*>> styles_;
  std::map<std::string, std::size_t, std::less<>> style_index_;
  std::optional<std::string> default_paragraph_style_id_;
  std::optional<std::string> default_character_style_id_;
  WordParagraphFormatting document_defaults_;
  std::map<std::string, WordParagraphFormatting, std::less<>> paragraph_style_cache_;
  std::map<std::string, ElementList, std::less<>> style_chain_cache_;
  std::map<std::pair<std::string, DocxTableConditions>, ElementList, std::less<>> table_cell_properties_cache_;
};

}  // namespace orv::viewer
