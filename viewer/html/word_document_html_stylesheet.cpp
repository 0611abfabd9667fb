#include "viewer/html/word_document_html_stylesheet.h"

#include <string_view>
#include <vector>

#include "viewer/core/word_number_text.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kRules[] = {
    ".word-document p, .word-document .word-paragraph-block { margin: 0; padding: 0; white-space: pre-wrap; "
    "overflow-wrap: anywhere; min-height: 1em; }",
    // (then the heading rule: kHeadingsFromStyles or kBrowserHeadings)
    ".word-document table { border-collapse: collapse; margin: 0; }",
    // A cell's width, as the documents give it, holds its borders and padding.
    ".word-document td { border: 1px solid var(--zuz-table-border, #999); padding: 1pt 4pt; vertical-align: top; "
    "box-sizing: border-box; }",
    ".word-document .list-marker { display: inline-block; text-indent: 0; }",
    ".word-document p, .word-document .word-paragraph-block, .word-document h1, .word-document h2, .word-document "
    "h3, .word-document h4, .word-document h5, .word-document h6 { tab-size: 36pt; }",
    ".word-document .note-reference { font-size: 0.7em; line-height: 0; color: var(--zuz-link, #06c); cursor: "
    "pointer; padding: 0 1px; }",
    ".word-document .note-mark { vertical-align: super; font-size: 0.7em; line-height: 0; color: var(--zuz-link, "
    "#06c); margin-inline-end: 0.25em; }",
    ".word-document .page-break { display: block; border-top: 1px dashed var(--zuz-rule, #bbb); margin: 6pt 0; }",
    ".word-document .field-page-placeholder { color: var(--zuz-muted-strong, #888); border: 1px dotted "
    "var(--zuz-rule, #bbb); border-radius: 2px; padding: 0 0.15em; font-size: 0.9em; user-select: none; }",
    ".word-document .form-checkbox { font-family: 'Segoe UI Symbol', sans-serif; }",
    ".word-document math.field-equation { font-family: inherit; }",
    ".word-document .text-box { display: inline-block; vertical-align: top; max-width: 100%; border: 1px solid "
    "var(--zuz-frame-border, #c8c8c8); padding: 2pt 6pt; margin: 2pt; }",
    ".word-document .section-break { border: 0; border-top: 3px double var(--zuz-rule, #bbb); margin: 8pt 0; }",
    ".word-document table.table-row { width: 100%; margin: 0; }",
    // Consecutive rows share the line between them: the upper row's bottom border draws it.
    ".word-document table.table-row + table.table-row > tbody > tr > td { border-top: 0 !important; }",
    ".word-document .word-picture { max-width: 100%; height: auto; box-sizing: border-box; }",
    ".word-document .text-box.word-shape { position: relative; }",
    ".word-document .text-box.word-shape .word-shape-geometry { position: absolute; left: 0; top: 0; width: 100%; "
    "height: 100%; overflow: visible; }",
    ".word-document .text-box.word-shape .word-shape-part { position: absolute; display: block; }",
    ".word-document .text-box.word-shape .word-shape-text { position: relative; display: block; }",
    ".word-document .word-picture-missing { display: inline-block; border: 1px dashed var(--zuz-rule, #bbb); color: "
    "var(--zuz-muted, #999); font-size: 9pt; text-align: center; overflow: hidden; }",
    ".word-document .unsupported { color: var(--zuz-muted, #999); font-style: italic; }",
    ".word-document .dark-text-on-fill { color: light-dark(currentColor, #000); }",
    // Drawings and charts keep the colours they give on a dark page, as pictures do.
    ".word-document svg.word-shape-geometry, .word-document svg.word-chart { color-scheme: light; }",
    ".word-document a.link { color: inherit; text-decoration: none; cursor: pointer; }",
};

constexpr std::size_t kHeadingRule = 1;
constexpr std::string_view kHeadingsFromStyles =
    ".word-document h1, .word-document h2, .word-document h3, .word-document h4, .word-document h5, .word-document "
    "h6 { margin: 0; font-size: inherit; font-weight: inherit; white-space: pre-wrap; }";
constexpr std::string_view kBrowserHeadings =
    ".word-document h1, .word-document h2, .word-document h3, .word-document h4, .word-document h5, .word-document "
    "h6 { margin: 0; white-space: pre-wrap; }";

// The font's names as quoted families in a style element, each followed by ", ": nothing may end the string, the
// rule or the element.
std::string StylesheetFontFamilies(std::string_view name) {
  std::string out;
  for (const std::string& font : WordHtmlText::FontNames(name)) {
    std::string quoted;
    for (const char c : font) {
      if (c != '{' && c != '}') quoted += c;
    }
    if (!quoted.empty()) out += "'" + quoted + "', ";
  }
  return out;
}

}  // namespace

std::string WordDocumentHtmlStylesheet::Build(const WordRunFormatting& runDefaults, bool rightToLeft,
                                              HeadingLook headings, const WordGenericFonts* genericFonts) {
  const std::optional<std::string>& named = runDefaults.EffectiveFontName();
  std::string fonts = named ? StylesheetFontFamilies(*named) : std::string();
  // A name that is empty once cleaned would void the whole font-family declaration with its fallbacks.
  std::vector<std::string> names = named ? WordHtmlText::FontNames(*named) : std::vector<std::string>{};
  if (fonts.empty()) {
    fonts = rightToLeft ? "'David', " : "'Calibri', ";
    names = {rightToLeft ? "David" : "Calibri"};
  }
  // The default font's own kind when it is known (a missing Calibri falls back to a sans-serif face, not to Times),
  // else the serif family of printed text.
  WordGenericFont kind = WordGenericFont::Unknown;
  for (const std::string& font : names) {
    if (kind != WordGenericFont::Unknown) break;
    kind = genericFonts != nullptr ? genericFonts->Of(font) : WordGenericFonts::Common(font);
  }
  const std::string_view generic = WordGenericFonts::Css(kind);
  fonts += generic.empty() ? std::string_view("'Times New Roman', serif") : generic;
  const std::int32_t half_points = runDefaults.EffectiveFontSizeHalfPoints();
  const std::string size = WordNumberText::Fixed(half_points > 0 ? half_points * 0.5 : 11, 1);

  std::string css = ".word-document { font-family: " + fonts + "; font-size: " + size +
                    "pt; line-height: 1.15; color: var(--zuz-text, #000); }";
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (i == kHeadingRule) {
      css += "\r\n";
      css += headings == HeadingLook::FromStyles ? kHeadingsFromStyles : kBrowserHeadings;
    }
    css += "\r\n";
    css += kRules[i];
  }
  return css;
}

}  // namespace orv::viewer
