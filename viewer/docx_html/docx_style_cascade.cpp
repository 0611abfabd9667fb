/*
 * Turns Word style definitions and direct properties into the formatting of paragraphs, runs and
 * table cells. The constructor reads the document defaults and indexes the styles by id. A
 * paragraph is then built by layering defaults, table style, paragraph style, numbering level and
 * direct properties, and a run by adding character style and direct properties to a given base.
 * The Apply functions overwrite what their element states and leave the rest, so the order of
 * calls decides which layer wins. On/off properties are instead collected per layer and turned
 * into flags by ResolveToggles. Chains and resolved styles are cached by id.
 */
#include "viewer/docx_html/docx_style_cascade.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/docx_html/docx_table_formatting.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;
using Toggles = WordToggleLayers;

// Null in gives null out, so lookups can be nested, as in Child(Child(defaults, "rPrDefault"),
// "rPr"), without a check at each step.
const WordXmlElement* Child(const WordXmlElement* e, std::string_view name) {
  return e == nullptr ? nullptr : e->FirstElement(kW, name);
}

std::optional<std::string_view> Attr(const WordXmlElement* e, std::string_view name) {
  return e == nullptr ? std::nullopt : e->AttributeValue(kW, name);
}

// Asks for presence alone: an attribute whose value cannot be read as a measure still counts as
// given. ApplyNumberingLevel relies on this for indents.
bool Has(const WordXmlElement* e, std::string_view name) { return e != nullptr && e->FindAttribute(kW, name); }

// Measures in twips and half-points, with or without a unit of their own.
std::optional<std::int32_t> Twips(const WordXmlElement* e, std::string_view name) {
  return DocxAttributeRules::TwipsMeasure(e, name);
}
std::optional<std::int32_t> HalfPoints(const WordXmlElement* e, std::string_view name) {
  return DocxAttributeRules::HalfPointMeasure(e, name);
}

// Holds a 64-bit result at the 32-bit limits instead of letting it wrap: negating -2147483648
// gives 2147483648, which is stored as 2147483647.
std::int32_t Saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Changes A to Z only and ignores the locale, so the bytes of non-ASCII letters pass through
// untouched and still compare by case.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Fills the digits from the right and keeps only the low 24 bits: 0xDFDF becomes "00DFDF".
std::string Hex6(std::uint32_t rgb) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(6, '0');
  for (int i = 5; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[rgb & 0xF];
    rgb >>= 4;
  }
  return out;
}

struct ToggleElement {
  std::string_view name;
  std::uint16_t bit;
};
// Elements whose value is stored per layer in Toggles rather than written straight to a field.
// ApplyRunProperties looks here first, so a name added to this table never reaches its if-chain.
constexpr ToggleElement kToggles[] = {
    {"b", Toggles::kBold},          {"bCs", Toggles::kComplexScriptBold},
    {"i", Toggles::kItalic},        {"iCs", Toggles::kComplexScriptItalic},
    {"caps", Toggles::kCaps},       {"smallCaps", Toggles::kSmallCaps},
    {"strike", Toggles::kStrike},   {"emboss", Toggles::kEmboss},
    {"imprint", Toggles::kImprint}, {"outline", Toggles::kOutline},
    {"shadow", Toggles::kShadow},   {"vanish", Toggles::kHidden},
};

// The first of the candidates that gives a text: (theme attribute, plain attribute) pairs in order.
void ReadFont(const WordXmlElement& fonts, const DocxTheme* theme, std::string_view theme_name,
              std::string_view plain_name, std::optional<std::string>& target, bool& done) {
  if (done) return;
  if (theme != nullptr) {
    // A theme attribute outranks the plain one, but only when the theme has a font for it;
    // otherwise the plain name is the fallback. With neither, the target keeps the font from a
    // lower layer.
    if (const auto name = Attr(&fonts, theme_name)) {
      if (auto font = theme->FontFor(*name)) {
        target = std::move(*font);
        done = true;
        return;
      }
    }
  }
  if (const auto plain = Attr(&fonts, plain_name)) {
    target = std::string(*plain);
    done = true;
  }
}

void ApplyFonts(WordRunFormatting& f, const WordXmlElement& fonts, const DocxTheme* theme) {
  // The first two calls share one flag because both write FontName: hAnsi is used only if the
  // ascii pair gave nothing.
  bool ascii = false, cs = false, east_asian = false;
  ReadFont(fonts, theme, "asciiTheme", "ascii", f.FontName, ascii);
  ReadFont(fonts, theme, "hAnsiTheme", "hAnsi", f.FontName, ascii);
  ReadFont(fonts, theme, "cstheme", "cs", f.ComplexScriptFontName, cs);
  ReadFont(fonts, theme, "eastAsiaTheme", "eastAsia", f.EastAsianFontName, east_asian);
}

// Matches local names only, since the fill's colour elements are not in the main Word namespace.
// The first srgbClr found decides, so a fill with several colours is reduced to one.
void ApplyTextFill(WordRunFormatting& f, const WordXmlElement& fill) {
  for (const WordXmlElement& e : fill.Descendants()) {
    if (e.LocalName() != "srgbClr") continue;
    for (const WordXmlAttribute& a : e.Attributes()) {
      if (a.localName != "val") continue;
      // A value that is not a hex colour leaves the colour from before in place; the search does
      // not go on to another srgbClr.
      if (DocxAttributeRules::IsHexColor(a.value)) f.Color = a.value;
      return;
    }
    return;
  }
}

}  // namespace

// ---- Construction and lookups ----

DocxStyleCascade::DocxStyleCascade(std::optional<WordXmlDocument> styles, const DocxTheme* theme)
    : styles_document_(std::move(styles)), theme_(theme), compatibility_(&DocxCompatibilitySettings::Default()) {
  // styles_ holds pointers into this tree, so styles_document_ has to stay in place for as long as
  // the cascade is used. Without a root, the defaults and the index stay empty and lookups find no
  // style.
  const WordXmlElement* root = styles_document_ ? styles_document_->Root() : nullptr;
  if (root == nullptr) return;
  const WordXmlElement* defaults = Child(root, "docDefaults");
  ApplyRunProperties(document_defaults_.MarkFormatting, Child(Child(defaults, "rPrDefault"), "rPr"), theme_,
                     kDefaultsLayer);
  ResolveToggles(document_defaults_.MarkFormatting);
  ApplyParagraphProperties(document_defaults_, Child(Child(defaults, "pPrDefault"), "pPr"), theme_);
  for (const WordXmlElement& style : root->Elements()) {
    if (!style.Is(kW, "style")) continue;
    const auto raw_id = Attr(&style, "styleId");
    if (!raw_id) continue;
    // Ids are indexed in cleaned form, so ids taken from basedOn or rStyle go through CleanName
    // too; a raw id could miss its entry.
    std::string id = DocxAttributeRules::CleanName(*raw_id);
    // With a repeated styleId the later element replaces the earlier one but keeps its position,
    // so the order that StyleIdByName searches stays that of first appearance.
    const auto [at, added] = style_index_.try_emplace(id, styles_.size());
    if (added) {
      styles_.emplace_back(id, &style);
    } else {
      styles_[at->second].second = &style;
    }
    // If several styles of one type are marked as default, the last one wins. Defaults of other
    // types, such as table styles, are not recorded.
    if (Has(&style, "default") && IsOn(Attr(&style, "default"))) {
      const auto type = Attr(&style, "type");
      if (type == "paragraph") default_paragraph_style_id_ = id;
      if (type == "character") default_character_style_id_ = id;
    }
  }
}

const WordXmlElement* DocxStyleCascade::StyleById(std::string_view id) const {
  const auto it = style_index_.find(id);
  return it == style_index_.end() ? nullptr : styles_[it->second].second;
}

// Returns the cached chain, base style first. An id that is not found gets an empty chain, which
// is cached as well.
const DocxStyleCascade::ElementList& DocxStyleCascade::StyleChain(std::optional<std::string_view> style_id) {
  static const ElementList kEmpty;
  if (!style_id) return kEmpty;
  const auto it = style_chain_cache_.find(*style_id);
  if (it != style_chain_cache_.end()) return it->second;
  return style_chain_cache_.emplace(std::string(*style_id), BuildStyleChain(*style_id)).first->second;
}

// Walks from the style up through basedOn, then reverses, so that applying the list in order lets
// a derived style overwrite its base. The visited set ends a loop: if A is based on B and B on A,
// the chain for A is B, A.
DocxStyleCascade::ElementList DocxStyleCascade::BuildStyleChain(std::string_view style_id) const {
  ElementList chain;
  std::set<std::string, std::less<>> visited;
  std::optional<std::string> id{std::string(style_id)};
  while (id && visited.insert(*id).second) {
    const WordXmlElement* style = StyleById(*id);
    // An unknown parent ends the walk but keeps the styles found so far. At kMaxStyleChain it is
    // the most distant ancestors that are left out, because the walk starts at the style itself.
    if (style == nullptr || chain.size() >= kMaxStyleChain) break;
    chain.push_back(style);
    const auto based_on = Attr(Child(style, "basedOn"), "val");
    id = based_on ? std::optional<std::string>(DocxAttributeRules::CleanName(*based_on)) : std::nullopt;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// The first style with a matching name wins, ignoring ASCII case. Only if there is none is the
// text tried as an id, and then case counts.
std::optional<std::string> DocxStyleCascade::StyleIdByName(std::string_view name) const {
  for (const auto& [id, style] : styles_) {
    const auto style_name = Attr(Child(style, "name"), "val");
    if (style_name && EqualsIgnoringAsciiCase(*style_name, name)) return id;
  }
  if (style_index_.contains(name)) return std::string(name);
  return std::nullopt;
}

// ---- Resolution ----

const WordParagraphFormatting& DocxStyleCascade::StoreParagraphStyle(std::string key, WordParagraphFormatting f) {
  // The reference points to the cache entry itself, shared by every later lookup of that key. A
  // caller that wants to alter the result has to clone it first, as ResolveParagraph does.
  return paragraph_style_cache_.insert_or_assign(std::move(key), std::move(f)).first->second;
}

// Layers the style chain over the document defaults. A missing id means the default paragraph
// style, whereas an id that is given but not found yields the document defaults alone.
const WordParagraphFormatting& DocxStyleCascade::ResolveParagraphStyle(std::optional<std::string_view> style_id) {
  const std::string_view used =
      style_id ? *style_id
               : (default_paragraph_style_id_ ? std::string_view(*default_paragraph_style_id_) : std::string_view());
  if (const auto it = paragraph_style_cache_.find(used); it != paragraph_style_cache_.end()) return it->second;
  WordParagraphFormatting result = document_defaults_.Clone();
  for (const WordXmlElement* style : StyleChain(used)) {
    ApplyParagraphProperties(result, Child(style, "pPr"), theme_);
    ApplyRunProperties(result.MarkFormatting, Child(style, "rPr"), theme_, kParagraphStyleLayer);
  }
  ResolveToggles(result.MarkFormatting);
  return StoreParagraphStyle(std::string(used), std::move(result));
}

const WordParagraphFormatting& DocxStyleCascade::ResolveParagraphStyleInTable(
    std::optional<std::string_view> table_style_id, DocxTableConditions conditions,
    std::optional<std::string_view> style_id) {
  // Without a table style the conditions have no effect, and the plain cache entry is shared with
  // paragraphs outside tables.
  if (!table_style_id) return ResolveParagraphStyle(style_id);
  const std::string_view default_id =
      default_paragraph_style_id_ ? std::string_view(*default_paragraph_style_id_) : std::string_view();
  const std::string used(style_id ? *style_id : default_id);
  // Shares the cache with plain style ids. The separator is a character that XML 1.0 does not
  // allow, which keeps the two kinds of key apart; table style T, conditions 5 and paragraph style
  // P give the parts T, 5 and P.
  std::string key(*table_style_id);
  key += '\x01';
  key += std::to_string(static_cast<std::int16_t>(conditions));
  key += '\x01';
  key += used;
  if (const auto it = paragraph_style_cache_.find(key); it != paragraph_style_cache_.end()) return it->second;

  WordParagraphFormatting result = document_defaults_.Clone();
  // Table style text goes beneath the paragraph style, so whatever the paragraph style states wins
  // over it.
  for (const auto& [pPr, rPr] : TableStyleTextLayers(table_style_id, conditions)) {
    ApplyParagraphProperties(result, pPr, theme_);
    ApplyRunProperties(result.MarkFormatting, rPr, theme_, kTableStyleLayer);
  }
  // Taken before the paragraph style is applied, because the rule below needs to know what the
  // table style alone had asked for.
  const WordParagraphFormatting table_only = result.Clone();
  for (const WordXmlElement* style : StyleChain(style_id ? style_id : default_paragraph_style_id_)) {
    ApplyParagraphProperties(result, Child(style, "pPr"), theme_);
    ApplyRunProperties(result.MarkFormatting, Child(style, "rPr"), theme_, kParagraphStyleLayer);
  }
  // Without this compatibility setting the default paragraph style yields to the table style in
  // two points. For the size, take 20 half-points in the document defaults, 24 in the default
  // paragraph style and 18 in the table style: the chain above leaves 24 and this step puts back
  // 18. It needs a plain size of 22 or 24 and a table style size that differs from the defaults.
  if (!compatibility_->OverrideTableStyleFontSizeAndJustification() && used == default_id) {
    const WordParagraphFormatting& plain = ResolveParagraphStyle(style_id);
    const std::int32_t plain_size = plain.MarkFormatting.SizeHalfPoints;
    if ((plain_size == 22 || plain_size == 24) &&
        table_only.MarkFormatting.SizeHalfPoints != document_defaults_.MarkFormatting.SizeHalfPoints) {
      result.MarkFormatting.SizeHalfPoints = table_only.MarkFormatting.SizeHalfPoints;
    }
    // The alignment yields only if the default style states one and it is 0, the start side; a
    // centred or justified default style keeps its own.
    if (plain.HasAlignment && plain.Alignment == 0 && table_only.HasAlignment) {
      result.HasAlignment = true;
      result.Alignment = table_only.Alignment;
    }
  }
  ResolveToggles(result.MarkFormatting);
  return StoreParagraphStyle(std::move(key), std::move(result));
}

WordParagraphFormatting DocxStyleCascade::ResolveParagraph(std::optional<std::string_view> style_id,
                                                           const WordXmlElement* pPr,
                                                           std::optional<std::string_view> table_style_id,
                                                           DocxTableConditions conditions,
                                                           const WordXmlElement* level_pPr) {
  // Cloned because the steps below change the result, and the original is the shared cache entry.
  WordParagraphFormatting result = ResolveParagraphStyleInTable(table_style_id, conditions, style_id).Clone();
  // The numbering level sits between the styles and the paragraph's own properties: it must come
  // after the style so that it can override it, and before pPr so that direct indents win.
  if (level_pPr != nullptr) ApplyNumberingLevel(result, style_id, level_pPr, pPr);
  ApplyParagraphProperties(result, pPr, theme_);
  ResolveToggles(result.MarkFormatting);
  // Records the id even if no such style exists; it is empty when neither the paragraph nor the
  // document names one.
  result.StyleId = std::string(style_id ? *style_id : std::string_view(default_paragraph_style_id_.value_or("")));
  return result;
}

// Adds the character style and then the direct properties to a copy of base. The toggles are
// resolved once more because base holds flags computed without these two layers.
WordRunFormatting DocxStyleCascade::ResolveRun(const WordRunFormatting& base, const WordXmlElement* rPr) {
  WordRunFormatting result = base;
  const auto r_style = Attr(Child(rPr, "rStyle"), "val");
  ApplyCharacterStyle(result, r_style ? std::optional<std::string>(DocxAttributeRules::CleanName(*r_style))
                                      : std::nullopt);
  ApplyRunProperties(result, rPr, theme_, kDirectLayer);
  ResolveToggles(result);
  return result;
}

// A run without a style of its own gets the default character style, if the document has one.
void DocxStyleCascade::ApplyCharacterStyle(WordRunFormatting& f, std::optional<std::string_view> style_id) {
  for (const WordXmlElement* style : StyleChain(style_id ? style_id : default_character_style_id_)) {
    ApplyRunProperties(f, Child(style, "rPr"), theme_, kCharacterStyleLayer);
  }
}

// Computes the plain flags from the layered toggles. It must run after the last ApplyRunProperties
// call for a run, or the flags would miss that layer; running it again is harmless because the
// layers are only read.
void DocxStyleCascade::ResolveToggles(WordRunFormatting& run) {
  const Toggles& t = run.Toggles;
  // Right-to-left and complex-script runs take bold and italic from bCs and iCs, others from b and
  // i. A right-to-left run with only b set is therefore not bold through that element.
  const bool complex = run.RightToLeft || run.ComplexScript;
  run.Bold = t.IsOn(complex ? Toggles::kComplexScriptBold : Toggles::kBold);
  run.Italic = t.IsOn(complex ? Toggles::kComplexScriptItalic : Toggles::kItalic);
  // Bold and Italic already hold the right choice for the script of the run, so no separate
  // complex-script pair remains to be considered.
  run.HasComplexScriptToggles = false;
  run.Caps = t.IsOn(Toggles::kCaps);
  run.SmallCaps = t.IsOn(Toggles::kSmallCaps);
  run.Strike = t.IsOn(Toggles::kStrike);
  run.Emboss = t.IsOn(Toggles::kEmboss);
  run.Imprint = t.IsOn(Toggles::kImprint);
  run.Outline = t.IsOn(Toggles::kOutline);
  run.Shadow = t.IsOn(Toggles::kShadow);
  run.Hidden = t.IsOn(Toggles::kHidden) || run.WebHidden;
}

std::string DocxStyleCascade::LevelRunCss(const WordXmlElement* rPr, bool drop_fonts) const {
  if (rPr == nullptr) return {};
  // The level's properties are applied to blank formatting, with no styles or defaults beneath, so
  // the CSS reflects what rPr itself states.
  const WordRunFormatting empty;
  WordRunFormatting level = empty;
  ApplyRunProperties(level, rPr, theme_, kDirectLayer);
  ResolveToggles(level);
  // The three fonts are removed before the CSS is built; size, colour and the other properties
  // stay.
  if (drop_fonts) {
    level.FontName.reset();
    level.ComplexScriptFontName.reset();
    level.EastAsianFontName.reset();
  }
  return level.ToCss(&empty, WordRunFormatting::kAllDecorations);
}

// Returns 1 to 9 for a heading and 0 for anything else. The outline level comes from the resolved
// style, so one inherited through basedOn counts too.
int DocxStyleCascade::HeadingLevelOf(std::optional<std::string_view> style_id) {
  if (!style_id) return 0;
  const std::int32_t outline = ResolveParagraphStyle(style_id).OutlineLevel;
  // Outline levels count from 0: level 0 is heading 1 and level 8 is heading 9. Anything outside
  // that range leaves the decision to the style name.
  if (outline >= 0 && outline <= 8) return outline + 1;
  const WordXmlElement* style = StyleById(*style_id);
  if (style == nullptr) return 0;
  const auto name = Attr(Child(style, "name"), "val");
  if (!name || name->size() < 8) return 0;
  std::string lower(*name);
  // The name of this style alone is checked, not those of its bases. "Heading 3" gives 3, while
  // "heading 12" is out of range and gives 0.
  for (char& c : lower) c = LowerAscii(c);
  if (!lower.starts_with("heading ")) return 0;
  const auto level = DocxAttributeRules::ParseInt32(std::string_view(lower).substr(8));
  return level && *level >= 1 && *level <= 9 ? *level : 0;
}

// Either source is enough: the bidi setting of the default paragraph style, or of the paragraph
// defaults beneath it, or the rtl setting in the run defaults.
bool DocxStyleCascade::IsDocumentRightToLeft() {
  if (ResolveParagraphStyle(std::nullopt).RightToLeft) return true;
  return document_defaults_.MarkFormatting.RightToLeft;
}

// ---- Table styles ----

DocxStyleCascade::ElementList DocxStyleCascade::TableConditionalParts(const ElementList& chain,
                                                                      DocxTableConditions conditions) {
  // The condition is the outer loop and the style chain the inner one. For conditions X and Y in
  // kOrder and a chain Base, Derived, the list is Base X, Derived X, Base Y, Derived Y. A later
  // condition therefore beats an earlier one even if it comes from the base style.
  ElementList parts;
  if (conditions == 0) return parts;
  for (const auto& entry : DocxTableConditionOrder::kOrder) {
    if ((conditions & entry.Flag) == 0) continue;
    for (const WordXmlElement* style : chain) {
      for (const WordXmlElement& part : style->Elements()) {
        if (part.Is(kW, "tblStylePr") && Attr(&part, "type") == entry.Type) parts.push_back(&part);
      }
    }
  }
  return parts;
}

std::vector<DocxStyleCascade::TextLayer> DocxStyleCascade::TableStyleTextLayers(
    std::optional<std::string_view> table_style_id, DocxTableConditions conditions) {
  std::vector<TextLayer> layers;
  const ElementList& chain = StyleChain(table_style_id);
  // Whole-table properties come first so that the conditional parts can overwrite them. Either
  // pointer of a pair may be null; the Apply functions then do nothing.
  for (const WordXmlElement* style : chain) layers.emplace_back(Child(style, "pPr"), Child(style, "rPr"));
  for (const WordXmlElement* part : TableConditionalParts(chain, conditions)) {
    layers.emplace_back(Child(part, "pPr"), Child(part, "rPr"));
  }
  return layers;
}

const DocxStyleCascade::ElementList& DocxStyleCascade::TableStyleCellProperties(
    std::optional<std::string_view> table_style_id, DocxTableConditions conditions) {
  static const ElementList kEmpty;
  if (!table_style_id) return kEmpty;
  // The conditions belong to the key because cells of one table style differ by position, for
  // example in a header row.
  auto key = std::make_pair(std::string(*table_style_id), conditions);
  if (const auto it = table_cell_properties_cache_.find(key); it != table_cell_properties_cache_.end()) {
    return it->second;
  }
  // Collected in the order of application, whole-table properties before conditional ones, so a
  // reader lets later entries override earlier ones.
  ElementList list;
  const ElementList& chain = StyleChain(table_style_id);
  for (const WordXmlElement* style : chain) {
    if (const WordXmlElement* tcPr = Child(style, "tcPr")) list.push_back(tcPr);
  }
  for (const WordXmlElement* part : TableConditionalParts(chain, conditions)) {
    if (const WordXmlElement* tcPr = Child(part, "tcPr")) list.push_back(tcPr);
  }
  return table_cell_properties_cache_.emplace(std::move(key), std::move(list)).first->second;
}

DocxStyleCascade::ElementList DocxStyleCascade::TableStyleProperties(std::optional<std::string_view> table_style_id,
                                                                     std::string_view local_name) {
  // Base style first, as in the chain, so the last element that states a value is the one that
  // counts.
  ElementList list;
  for (const WordXmlElement* style : StyleChain(table_style_id)) {
    if (const WordXmlElement* e = Child(style, local_name)) list.push_back(e);
  }
  return list;
}

// ---- Attribute rules ----

std::optional<std::int32_t> DocxStyleCascade::TwipsAttribute(const WordXmlElement* element,
                                                             std::string_view local_name) {
  return DocxAttributeRules::TwipsAttribute(element, local_name);
}

bool DocxStyleCascade::IsOn(std::optional<std::string_view> value) { return DocxAttributeRules::IsOn(value); }

// ---- Paragraph properties ----

void DocxStyleCascade::ApplyParagraphProperties(WordParagraphFormatting& f, const WordXmlElement* pPr,
                                                const DocxTheme* theme) {
  if (pPr == nullptr) return;
  if (const WordXmlElement* bidi = Child(pPr, "bidi")) f.RightToLeft = IsOn(Attr(bidi, "val"));
  if (const auto jc = Attr(Child(pPr, "jc"), "val")) {
    f.HasAlignment = true;
    if (*jc == "center") {
      f.Alignment = 1;
    } else if (*jc == "right" || *jc == "end") {
      f.Alignment = 2;
    } else if (*jc == "both" || *jc == "distribute") {
      f.Alignment = 3;
    } else {
      // Any other value, "left" and "start" included, gives 0. HasAlignment is set all the same,
      // which lets the table rule tell a stated start alignment from none at all.
      f.Alignment = 0;
    }
  }
  if (const WordXmlElement* ind = Child(pPr, "ind")) {
    // The logical name start is preferred and left is the fallback; end and right below work the
    // same way. An unreadable or missing value keeps the inherited indent.
    if (auto start = Twips(ind, "start"); start || (start = Twips(ind, "left"))) {
      f.IndentStartTwips = *start;
    }
    if (auto end = Twips(ind, "end"); end || (end = Twips(ind, "right"))) f.IndentEndTwips = *end;
    // A hanging indent wins over firstLine and is stored as a negative first-line indent: 360
    // becomes -360.
    if (const auto hanging = Twips(ind, "hanging")) {
      f.FirstLineIndentTwips = Saturate(-static_cast<std::int64_t>(*hanging));
    } else if (const auto first = Twips(ind, "firstLine")) {
      f.FirstLineIndentTwips = *first;
    }
  }
  if (const WordXmlElement* spacing = Child(pPr, "spacing")) {
    if (const auto before = Twips(spacing, "before")) {
      f.SpaceBeforeTwips = *before;
      f.SpaceBeforeAuto = false;
    }
    if (const auto after = Twips(spacing, "after")) {
      f.SpaceAfterTwips = *after;
      f.SpaceAfterAuto = false;
    }
    // Read after the fixed distances, which have just cleared the auto flags, so automatic spacing
    // wins when an element gives both.
    if (Has(spacing, "beforeAutospacing")) f.SpaceBeforeAuto = IsOn(Attr(spacing, "beforeAutospacing"));
    if (Has(spacing, "afterAutospacing")) f.SpaceAfterAuto = IsOn(Attr(spacing, "afterAutospacing"));
    if (const auto line = Twips(spacing, "line")) {
      f.LineSpacing = *line;
      // A rule other than auto and exact, such as atLeast, leaves both flags false. Under auto the
      // number counts in 240ths of a line, so 360 means one and a half lines.
      const std::string_view rule = Attr(spacing, "lineRule").value_or("auto");
      f.LineRuleAuto = rule == "auto";
      f.LineRuleExact = rule == "exact";
    }
  }
  if (const auto outline = TwipsAttribute(Child(pPr, "outlineLvl"), "val")) f.OutlineLevel = *outline;
  if (const WordXmlElement* borders = Child(pPr, "pBdr")) {
    // w:space is the distance from the text in points.
    std::optional<std::int32_t> no_space;
    // A side that is absent keeps its inherited border and distance, while one that is present
    // replaces the border.
    const auto side = [&](std::optional<std::string>& member, std::optional<std::int32_t>& space, std::string_view name,
                          std::string_view fallback) {
      const WordXmlElement* e = Child(borders, name);
      if (e == nullptr && !fallback.empty()) e = Child(borders, fallback);
      if (e == nullptr) return;
      member = DocxTableFormatting::BorderCss(e, theme);
      // Points become twips, so 4 gives 80. A distance outside 0 to 31 is ignored and the earlier
      // one stays.
      if (const auto points = TwipsAttribute(e, "space"); points && *points >= 0 && *points <= 31) {
        space = *points * 20;
      }
    };
    side(f.BorderTop, f.BorderSpaceTopTwips, "top", {});
    side(f.BorderBottom, f.BorderSpaceBottomTwips, "bottom", {});
    side(f.BorderStart, f.BorderSpaceStartTwips, "start", "left");
    side(f.BorderEnd, f.BorderSpaceEndTwips, "end", "right");
    side(f.BorderBetween, no_space, "between", {});
  }
  if (const WordXmlElement* contextual = Child(pPr, "contextualSpacing")) {
    f.ContextualSpacing = IsOn(Attr(contextual, "val"));
  }
  // FillHex gives no value for nil, white or no fill, and assigning that removes shading inherited
  // from a lower layer.
  if (const WordXmlElement* shd = Child(pPr, "shd")) f.Shading = FillHex(*shd, theme);
  if (const WordXmlElement* tabs = Child(pPr, "tabs")) {
    std::optional<std::int32_t> smallest;
    std::map<std::int32_t, WordTabStop> stops;
    // Starts from the inherited stops, keyed by position, which keeps them sorted and allows one
    // stop per position. TabStops must not be null here.
    for (const WordTabStop& stop : *f.TabStops) stops.insert_or_assign(stop.PositionTwips, stop);
    for (const WordXmlElement& tab : tabs->Elements()) {
      if (!tab.Is(kW, "tab")) continue;
      const auto pos = Twips(&tab, "pos");
      if (!pos) continue;
      const std::string_view kind = Attr(&tab, "val").value_or("left");
      // Only stops given by this element count, not inherited ones. A bar is excluded because it
      // draws a line instead of stopping the text.
      if (kind != "clear" && kind != "bar" && *pos > 0) smallest = std::min(smallest.value_or(*pos), *pos);
      // A clear just removes the stop at its position: inherited stops at 720 and 1440 with a
      // clear at 720 leave 1440.
      stops.erase(*pos);
      if (kind != "clear") {
        stops.insert_or_assign(
            *pos, WordTabStop{*pos, std::string(kind), std::string(Attr(&tab, "leader").value_or("none"))});
      }
    }
    if (smallest) {
      // Measured from the start indent, which is why ind has to be read before tabs. A stop at 720
      // with an indent of 360 gives 360; a stop at 400 would give 40 and is raised to 120.
      f.TabSizeTwips = Saturate(std::max<std::int64_t>(static_cast<std::int64_t>(*smallest) - f.IndentStartTwips, 120));
    }
    // Builds a new list instead of editing the old one, which other formatting objects may share
    // through the pointer.
    auto list = std::make_shared<std::vector<WordTabStop>>();
    list->reserve(stops.size());
    for (auto& [pos, stop] : stops) list->push_back(std::move(stop));
    f.TabStops = std::move(list);
  }
  // The list and the level are two properties: a style based on a numbered one may give only the level, a
  // paragraph only its list.
  if (const WordXmlElement* numbering = Child(pPr, "numPr")) {
    if (const auto id = TwipsAttribute(Child(numbering, "numId"), "val")) f.NumberingId = *id;
    if (const auto level = TwipsAttribute(Child(numbering, "ilvl"), "val")) f.NumberingLevel = *level;
  }
}

void DocxStyleCascade::ApplyNumberingLevel(WordParagraphFormatting& f, std::optional<std::string_view> style_id,
                                           const WordXmlElement* level_pPr, const WordXmlElement* pPr) {
  // A numId on the paragraph itself lets the level's indents replace those of the style. If the
  // list comes from a style, the indents stated in the style chain win.
  const bool direct = Child(Child(pPr, "numPr"), "numId") != nullptr;
  // Saved before the level overwrites them, since they hold the result of the whole style chain.
  const std::int32_t start = f.IndentStartTwips, first = f.FirstLineIndentTwips;
  ApplyParagraphProperties(f, level_pPr, theme_);
  if (direct) return;
  // With 720 from the style and 360 from the level, the start goes back to 720. An indent that
  // came only from the document defaults or the table style is not restored and yields to the
  // level.
  for (const WordXmlElement* style : StyleChain(style_id ? style_id : default_paragraph_style_id_)) {
    const WordXmlElement* ind = Child(Child(style, "pPr"), "ind");
    if (ind == nullptr) continue;
    // Start and first line are judged separately, so a style that states only left still takes its
    // hanging indent from the level.
    if (Has(ind, "start") || Has(ind, "left")) f.IndentStartTwips = start;
    if (Has(ind, "hanging") || Has(ind, "firstLine")) f.FirstLineIndentTwips = first;
  }
}

// ---- Run properties ----

bool DocxStyleCascade::IsHighlightName(std::string_view value) {
  static constexpr std::string_view kNames[] = {
      "black",    "blue",      "cyan",        "green",   "magenta",    "red",      "yellow",    "white", "darkBlue",
      "darkCyan", "darkGreen", "darkMagenta", "darkRed", "darkYellow", "darkGray", "lightGray", "none"};
  for (const std::string_view name : kNames) {
    if (EqualsIgnoringAsciiCase(name, value)) return true;
  }
  return false;
}

void DocxStyleCascade::ApplyRunProperties(WordRunFormatting& f, const WordXmlElement* rPr, const DocxTheme* theme,
                                          int layer) {
  // Children are applied in document order and matched by local name, so elements from extension
  // namespaces take part. layer affects only the toggles; other properties are overwritten
  // directly.
  if (rPr == nullptr) return;
  for (const WordXmlElement& child : rPr->Elements()) {
    const std::string_view name = child.LocalName();
    const auto val = Attr(&child, "val");
    bool toggle = false;
    for (const ToggleElement& t : kToggles) {
      if (name != t.name) continue;
      toggle = true;
      // An outline or shadow from another namespace describes an effect rather than an on/off
      // value, so its presence alone turns the toggle on.
      const bool foreign_effect =
          (t.bit == Toggles::kOutline || t.bit == Toggles::kShadow) && child.NamespaceUri() != kW;
      f.Toggles.Set(layer, t.bit, foreign_effect || IsOn(val));
      break;
    }
    if (toggle) continue;
    if (name == "dstrike") {
      f.DoubleStrike = IsOn(val);
    } else if (name == "rtl") {
      f.RightToLeft = IsOn(val);
    } else if (name == "cs") {
      f.ComplexScript = IsOn(val);
    } else if (name == "webHidden") {
      f.WebHidden = IsOn(val);
    } else if (name == "vertAlign") {
      // Both flags are written each time, so any other value, such as baseline, clears an
      // inherited superscript or subscript.
      f.Superscript = val == "superscript";
      f.Subscript = val == "subscript";
    } else if (name == "sz") {
      if (const auto v = HalfPoints(&child, "val")) f.SizeHalfPoints = *v;
    } else if (name == "szCs") {
      if (const auto v = HalfPoints(&child, "val")) f.ComplexScriptSizeHalfPoints = *v;
    } else if (name == "spacing") {
      if (const auto v = Twips(&child, "val")) f.SpacingTwips = *v;
    } else if (name == "position") {
      if (const auto v = HalfPoints(&child, "val")) f.PositionHalfPoints = *v;
    } else if (name == "color") {
      f.Color = DocxTheme::ResolveColorHex(child, "val", theme, "themeColor", "themeTint", "themeShade");
    } else if (name == "textFill") {
      // Writes the same Color field as the color element, so whichever of the two comes later in
      // rPr decides.
      ApplyTextFill(f, child);
    } else if (name == "highlight") {
      // Only the schema's names reach the CSS: anything else could carry text out of the style attribute.
      f.Background = val && IsHighlightName(*val) ? WordHtmlText::HighlightCss(val) : std::nullopt;
    } else if (name == "shd") {
      f.Shading = FillHex(child, theme);
    } else if (name == "bdr") {
      f.Border = DocxTableFormatting::BorderCss(&child, theme);
    } else if (name == "rFonts") {
      ApplyFonts(f, child, theme);
    } else if (name == "em") {
      // underDot uses the same mark as dot and differs only in EmphasisBelow. A value not listed,
      // none for example, removes an inherited mark.
      if (val == "dot" || val == "underDot") {
        f.Emphasis = "filled dot";
      } else if (val == "comma") {
        f.Emphasis = "filled sesame";
      } else if (val == "circle") {
        f.Emphasis = "open circle";
      } else {
        f.Emphasis.reset();
      }
      f.EmphasisBelow = val == "underDot";
    } else if (name == "u") {
      ApplyUnderline(f, child, theme);
    }
  }
}

void DocxStyleCascade::ApplyUnderline(WordRunFormatting& f, const WordXmlElement& u, const DocxTheme* theme) {
  // An element that gives only a colour keeps the inherited kind of line.
  if (const auto val = Attr(&u, "val")) {
    f.Underline = *val != "none";
    f.UnderlineWordsOnly = *val == "words";
    static constexpr struct {
      std::string_view val, style;
      bool thick;
    } kKinds[] = {
        {"dash", "dashed", false},         {"dotDash", "dashed", false},        {"dashLong", "dashed", false},
        {"dotDotDash", "dashed", false},   {"dashedHeavy", "dashed", true},     {"dashDotHeavy", "dashed", true},
        {"dashLongHeavy", "dashed", true}, {"dashDotDotHeavy", "dashed", true}, {"dotted", "dotted", false},
        {"dottedHeavy", "dotted", true},   {"double", "double", false},         {"wave", "wavy", false},
        {"wavyDouble", "wavy", false},     {"wavyHeavy", "wavy", true},         {"thick", {}, true}};
    // Reset before the search so that an inherited wavy or thick line does not survive a plain
    // one: "single" is not in the table and ends with no style and no thickness.
    f.UnderlineStyle.reset();
    f.ThickUnderline = false;
    for (const auto& kind : kKinds) {
      if (*val != kind.val) continue;
      // "thick" has an empty style in the table: it makes the default solid line heavy and leaves
      // UnderlineStyle unset.
      if (!kind.style.empty()) f.UnderlineStyle = std::string(kind.style);
      f.ThickUnderline = kind.thick;
      break;
    }
  }
  // Without either attribute the inherited underline colour stays.
  if (Has(&u, "color") || Has(&u, "themeColor")) {
    f.UnderlineColor = DocxTheme::ResolveColorHex(u, "color", theme, "themeColor", "themeTint", "themeShade");
  }
}

// ---- Shading ----

std::optional<std::string> DocxStyleCascade::FillHex(const WordXmlElement& shd, const DocxTheme* theme) {
  // Reduces a fill and its pattern to a single colour. A missing pattern counts as clear, which is
  // the fill alone.
  const std::string_view pattern = Attr(&shd, "val").value_or("clear");
  if (pattern == "nil") return std::nullopt;
  std::optional<std::string> result =
      DocxTheme::ResolveColorHex(shd, "fill", theme, "themeFill", "themeFillTint", "themeFillShade");
  const std::int32_t share = PatternShare(pattern);
  if (share != 0) {
    const auto color = DocxTheme::ResolveColorHex(shd, "color", theme, "themeColor", "themeTint", "themeShade");
    // Mixing needs two colours, so a missing foreground counts as black and a missing fill as
    // white. With these, pct12 gives "DFDFDF".
    const std::uint32_t foreground = HexToRgb(color ? std::string_view(*color) : std::string_view("000000"));
    const std::uint32_t background = HexToRgb(result ? std::string_view(*result) : std::string_view("FFFFFF"));
    result = Hex6(Mix(foreground, background, share));
  }
  // White is treated as no shading, also when it is the result of a mix.
  if (!result || EqualsIgnoringAsciiCase(*result, "FFFFFF")) return std::nullopt;
  return result;
}

// Returns the foreground's part in thousandths, the unit that Mix expects; an unknown pattern
// gives 0 and so shows the plain fill.
std::int32_t DocxStyleCascade::PatternShare(std::optional<std::string_view> pattern) {
  if (!pattern) return 0;
  const std::string_view p = *pattern;
  if (p == "clear") return 0;
  if (p == "solid") return 1000;
  // These four names drop a half percent, so they must be caught before the general rule below,
  // which would turn pct12 into 120 instead of 125.
  if (p == "pct12") return 125;
  if (p == "pct37") return 375;
  if (p == "pct62") return 625;
  if (p == "pct87") return 875;
  if (p.size() >= 3 && p.starts_with("pct")) {
    // A share outside 0..1000 would mix channels outside 0..255.
    if (const auto n = DocxAttributeRules::ParseInt32(p.substr(3))) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{*n} * 10, 0, 1000));
    }
    return 0;
  }
  static constexpr std::string_view kStripes[] = {
      "horzStripe",     "vertStripe",     "reverseDiagStripe",     "diagStripe",     "horzCross",     "diagCross",
      "thinHorzStripe", "thinVertStripe", "thinReverseDiagStripe", "thinDiagStripe", "thinHorzCross", "thinDiagCross"};
  for (const std::string_view s : kStripes) {
    // Stripes and crosses are not drawn but approximated by a flat tint with a third of the
    // foreground.
    if (p == s) return 333;
  }
  return 0;
}

// Text that is missing, empty, too large or not hex to its last character gives 0, which is black.
// Surrounding white space is allowed.
std::uint32_t DocxStyleCascade::HexToRgb(std::optional<std::string_view> text) {
  if (!text) return 0;
  const std::string_view t = Trim(*text);
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 16);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return 0;
  return value;
}

// Blends each channel by the share in thousandths. With share 125, foreground 0 and background
// 255, a channel becomes (0 + 875 * 255) / 1000 = 223, or DF; the division rounds down.
std::uint32_t DocxStyleCascade::Mix(std::uint32_t foreground, std::uint32_t background, std::int32_t share) {
  // The clamp keeps both weights from going negative, so a channel stays within 0 to 255 and
  // cannot spill into its neighbour when shifted back.
  const std::int64_t s = std::clamp(share, 0, 1000);
  std::uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    const std::int64_t fg = (foreground >> shift) & 0xFF, bg = (background >> shift) & 0xFF;
    out |= static_cast<std::uint32_t>((s * fg + (1000 - s) * bg) / 1000) << shift;
  }
  return out;
}

}  // namespace orv::viewer
