#pragma once
// The per-document style tables of an OpenDocument text: styles by family and name, default styles, drawing
// styles, list styles, font faces and notes configurations, filled from the style sections its owner adds (the
// section added last wins), with parent chains that stop at missing parents and cycles. The tables do not change
// once the document is built; the document's lock guards the rest. The static conversions of style values never
// raise: a value they cannot read gives none, and the caller keeps its earlier value.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/html/word_generic_fonts.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/odt_page_setup.h"
#include "viewer/odt/shapes/odt_shape_style_source.h"

namespace orv::viewer {

class WordXmlDocument;
class WordXmlElement;

class OdtStyleCascade : public OdtShapeStyleSource {
 public:
  struct OdtNotesConfiguration {
    std::string NumFormat = "1";
    std::string NumPrefix;
    std::string NumSuffix;
    std::int32_t StartValue = 0;  // the n-th note (from 1) has the number n + StartValue
    // text:start-numbering-at "chapter": the count starts over at each heading of outline level 1 ("page" counts
    // on, as pages are not laid out).
    bool RestartsEachChapter = false;
  };

  OdtStyleCascade();
  ~OdtStyleCascade();
  OdtStyleCascade(const OdtStyleCascade&) = delete;
  OdtStyleCascade& operator=(const OdtStyleCascade&) = delete;

  // Keeps the section (its root element) and takes in its font faces, styles, default styles, drawing styles,
  // list styles and notes configurations; entries replace earlier ones of the same key.
  void AddSection(std::shared_ptr<const WordXmlDocument> section);
  // Stores or replaces the list style of a name.
  void AddListStyle(const std::string& name, OdtListStyle style);

  const OdtListStyle* ListStyle(std::optional<std::string_view> name) const;
  // The name under which the document's outline style (text:outline-style, the numbering of headings) is kept
  // among the list styles: no style name can take it.
  static constexpr std::string_view kOutlineStyleName = "\x01outline";
  const WordXmlElement* StyleElement(std::string_view family, std::optional<std::string_view> name) const;
  const WordXmlElement* DefaultStyle(std::string_view family) const;
  // kind: the drawing element's local name ("gradient", "hatch", "fill-image", "opacity", "marker",
  // "stroke-dash").
  const WordXmlElement* DrawingStyle(std::string_view kind, std::optional<std::string_view> name) const override;
  static bool IsDrawingStyle(const WordXmlElement& element);
  // The trimmed svg:font-family of a declared font face.
  std::optional<std::string> FontFamily(std::string_view name) const;
  // The kinds of the font faces' families (style:font-family-generic and style:font-pitch).
  const WordGenericFonts& GenericFonts() const { return generic_fonts_; }
  // Default style (when asked and present), then the ancestors from the most general, then the style itself: the
  // style and its nearest ancestors, kMaxChain of them at most (as the DOCX cascade), so that a chain of any
  // length costs no more than that.
  static constexpr std::size_t kMaxChain = 32;
  std::vector<const WordXmlElement*> Chain(std::string_view family, std::optional<std::string_view> name,
                                           bool include_default) const;
  // An attribute of style:graphic-properties from the style or its nearest ancestor (at most 64 styles), else
  // from the default graphic style.
  std::optional<std::string> GraphicProperty(std::optional<std::string_view> style_name,
                                             std::string_view namespace_uri, std::string_view local_name) const;
  // The same by prefixed name ("draw:fill"), for the drawing shapes; none for a prefix it does not know.
  std::optional<std::string> GraphicProperty(std::optional<std::string_view> style_name,
                                             std::string_view qualified_name) const override;
  // The first non-empty style:master-page-name from the style towards its ancestors; cached.
  std::optional<std::string> MasterPageNameOf(std::string_view family, std::optional<std::string_view> name);
  // "fo", "style", "text", "table", "svg", "draw" or "?" by namespace, ":" and the local name.
  static std::string QualifiedName(std::string_view namespace_uri, std::string_view local_name);
  // 0 footnotes, 1 endnotes.
  const OdtNotesConfiguration& NotesConfiguration(int note_class) const { return notes_[note_class == 1 ? 1 : 0]; }
  const std::vector<std::shared_ptr<const WordXmlDocument>>& Sections() const { return sections_; }
  // The sections reduced to what rendering reads: font faces with their name and family; styles and default
  // styles with their names, family, parent and list style, and their properties children with only the
  // attributes of the property set of their kind (graphic properties whole; a copy left empty is dropped);
  // drawing styles whole. List styles, notes configurations and everything else are left out.
  std::vector<std::shared_ptr<const WordXmlDocument>> SectionElementsForRendering() const;
  // Those copies as XML texts, each declaring the namespaces it uses on its root, without added white space.
  std::vector<std::string> SectionsForRendering() const;
  // An element tree as XML text: one declaration per namespace on the root (the prefix as first written when it
  // is free, else a made-up one), text and attribute values escaped; comments and instructions are left out.
  static std::string XmlText(const WordXmlElement& root);
  const std::map<std::string, OdtListStyle, std::less<>>& ListStyles() const { return list_styles_; }

  OdtPageSetup PageSetup = OdtPageSetup::Default();

  // Table, cell and column styles as CSS for the table renderer (odt_table_css.cpp); every value goes through
  // the converters below, so only lengths, colours and known words reach the style attributes.
  struct TableStyleCss {
    std::string Css;
    bool StatesDirection = false;
    bool RightToLeft = false;
  };
  // The table-cell properties of the style: borders, paddings, background, vertical alignment; empty without.
  std::string CellCss(std::optional<std::string_view> name) const;
  // The table properties: width, horizontal placement, background, and the direction when stated (a writing mode
  // of "page", or none, states the page's when the page is right to left).
  TableStyleCss TableCss(std::optional<std::string_view> name) const;
  // fo:background-color of the section style's chain (six hexadecimal digits), none without or for
  // "transparent".
  std::optional<std::string> SectionBackground(std::optional<std::string_view> name) const;
  // style:column-width of the column style in points ("72pt"), else none.
  std::optional<std::string> ColumnWidthCss(std::optional<std::string_view> name) const;
  // style:rel-column-width of the column style ("2*" gives 2), when positive and at most 1e9; else none.
  std::optional<double> RelativeColumnWidth(std::optional<std::string_view> name) const;

  // A length with one of the units pt, in, cm, mm, pc, px (exactly, lower case) in twips, half to even,
  // saturated to int32; none for another or a missing unit or an unreadable number.
  static std::optional<std::int32_t> Twips(std::string_view text);
  // The attribute form: none for an absent attribute.
  static std::optional<std::int32_t> Twips(std::optional<std::string_view> attribute);
  // "50%" (trailing "%" signs all dropped) gives 50; anything without "%" none.
  static std::optional<double> Percent(std::string_view text);
  // A font size on the current size in half-points: a percentage of it (kept when it is 0 or less), a length,
  // or else the current size.
  static std::int32_t HalfPoints(std::string_view text, std::int32_t current);
  // "#" and six hexadecimal digits give the digits in upper case; anything else none, so that nothing but a
  // colour reaches a style attribute.
  static std::optional<std::string> ColorHex(std::string_view text);
  // A CSS border value: "none" stays; a first part thinner than half a point becomes "0.5pt"; only lengths,
  // "#" + six hexadecimal digits and words of letters (styles, widths, colour names) are kept, so that nothing
  // else reaches a style attribute; none when nothing is left or the attribute is absent.
  static std::optional<std::string> BorderCss(std::optional<std::string_view> attribute);

 private:
  using Key = std::pair<std::string, std::string>;
  std::vector<std::shared_ptr<const WordXmlDocument>> sections_;
  std::map<Key, const WordXmlElement*, std::less<>> styles_;
  std::map<std::string, const WordXmlElement*, std::less<>> default_styles_;
  std::map<Key, const WordXmlElement*, std::less<>> drawing_styles_;
  std::map<std::string, OdtListStyle, std::less<>> list_styles_;
  std::map<std::string, std::string, std::less<>> font_faces_;
  WordGenericFonts generic_fonts_;
  std::map<Key, std::optional<std::string>> master_pages_;
  OdtNotesConfiguration notes_[2];
};

}  // namespace orv::viewer
