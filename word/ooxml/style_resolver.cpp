/*
 * Layers style properties into run and paragraph records and writes those records as CSS. The
 * constructor indexes the styles by id and builds the default run. ResolveParagraph then applies
 * document defaults, the default paragraph style, the requested chain and the direct properties,
 * weakest first, because each Apply overwrites what it finds set. ResolveRun continues from a
 * given run record with a character style and direct properties. The resolver keeps raw pointers
 * into the styles tree, so that tree must outlive it.
 */
#include "word/ooxml/style_resolver.h"

#include <set>

#include "word/ooxml/ooxml_attributes.h"

namespace orv::word::ooxml {
namespace {

// A missing element leaves the field as it was. With toggle on, an "on" value over a true field
// turns it off: two style layers that both set bold give true, then false. An "off" value gives
// false either way, and without toggle the element's value simply replaces the field.
void Toggle(std::optional<bool>& field, const WordXmlElement* element, bool toggle) {
  if (element == nullptr) return;
  bool on = IsOn(element);
  field = !(on && toggle && field.value_or(false)) && on;
}

// Plain flags go through the optional overload so that both kinds follow one rule.
void Toggle(bool& field, const WordXmlElement* element, bool toggle) {
  std::optional<bool> value = field;
  Toggle(value, element, toggle);
  field = value.value_or(false);
}

// Returns the digits without "#", which the CSS writers add. For "auto" or text that is not hex it
// returns nothing, so callers keep the colour of an earlier layer.
std::optional<std::string> HexColour(std::optional<std::string_view> value) {
  if (!value || *value == "auto" || !IsHex(value)) return std::nullopt;
  return std::string(*value);
}

// Highlight wins over shading. MapHighlight's colours already carry "#", while Shading holds bare
// digits.
std::string Background(const RunProps& r) {
  if (r.Highlight) return *r.Highlight;
  if (r.Shading) return "#" + *r.Shading;
  return {};
}

}  // namespace

// Sizes are in half-points, and 0 means that none was set. Complex script prefers SzCs; other text
// uses it only when Sz is missing.
int RunProps::EffectiveHalfPt() const {
  if (ComplexScript && SzCs >= 1) return SzCs;
  if (Sz > 0) return Sz;
  return SzCs;
}

// Lays one w:rPr over the record. A property without an element keeps its value, so callers must
// apply the weakest layer first.
void RunProps::Apply(const WordXmlElement* rPr, bool toggle) {
  if (rPr == nullptr) return;
  Toggle(Bold, Child(rPr, "b"), toggle);
  Toggle(Italic, Child(rPr, "i"), toggle);
  if (const WordXmlElement* u = Child(rPr, "u")) {
    auto val = Attr(u, "val");
    // A w:u without a value still underlines.
    Underline = !val || !EqualsIgnoreAsciiCase(*val, "none");
  }
  Toggle(Strike, Child(rPr, "strike"), toggle);
  if (const WordXmlElement* d = Child(rPr, "dstrike")) DStrike = IsOn(d);
  if (auto v = ChildVal(rPr, "vertAlign")) {
    // Both flags come from the same value, so "baseline" clears an inherited superscript or
    // subscript.
    Superscript = *v == "superscript";
    Subscript = *v == "subscript";
  }
  if (auto c = HexColour(ChildVal(rPr, "color"))) Color = std::move(c);
  for (auto [name, field] : {std::pair{"sz", &Sz}, std::pair{"szCs", &SzCs}}) {
    auto v = ParseIntOpt(ChildVal(rPr, name));
    // A size outside 1 to 399 is ignored and the inherited one stays: 400 on a fresh record leaves
    // 0.
    if (v && *v >= 1 && *v <= 399) *field = *v;
  }
  if (const WordXmlElement* fonts = Child(rPr, "rFonts")) {
    std::optional<std::string_view> font = Attr(fonts, "cs");
    // The fallback depends on the attribute being absent, not empty. An empty cs therefore ends
    // the search, and the check below then leaves Font unchanged.
    if (!font) font = Attr(fonts, "ascii");
    if (!font) font = Attr(fonts, "hAnsi");
    if (font && !font->empty()) Font = std::string(*font);
  }
  if (auto h = ChildVal(rPr, "highlight"); h && *h != "none") Highlight = MapHighlight(*h);
  if (auto s = HexColour(Attr(Child(rPr, "shd"), "fill"))) Shading = std::move(s);
  Toggle(Caps, Child(rPr, "caps"), toggle);
  Toggle(SmallCaps, Child(rPr, "smallCaps"), toggle);
  if (const WordXmlElement* v = Child(rPr, "vanish")) Vanish = IsOn(v);
  if (const WordXmlElement* b = Child(rPr, "bdr")) {
    auto val = Attr(b, "val");
    Border = !val || !EqualsIgnoreAsciiCase(*val, "none");
  }
  // When w:rtl is present it decides alone, so one that is off clears the flag even beside w:cs.
  if (const WordXmlElement* rtl = Child(rPr, "rtl")) {
    ComplexScript = IsOn(rtl);
  } else if (Child(rPr, "cs") != nullptr) {
    ComplexScript = true;
  }
}

std::optional<std::string> RunProps::MapHighlight(std::string_view value) {
  // Only the fixed enumeration reaches the style sheet: any other text could close the style element.
  // The format's own values of the sixteen highlight colours (its green is #00FF00, not CSS green).
  static const std::map<std::string, std::string, std::less<>> kColours = {
      {"black", "#000000"},     {"blue", "#0000FF"},       {"cyan", "#00FFFF"},      {"green", "#00FF00"},
      {"magenta", "#FF00FF"},   {"red", "#FF0000"},        {"yellow", "#FFFF00"},    {"white", "#FFFFFF"},
      {"darkblue", "#000080"},  {"darkcyan", "#008080"},   {"darkgreen", "#008000"}, {"darkmagenta", "#800080"},
      {"darkred", "#800000"},   {"darkyellow", "#808000"}, {"darkgray", "#808080"},  {"lightgray", "#C0C0C0"}};
  // The keys are lower case, so the value is folded first and "darkYellow" finds "darkyellow".
  auto it = kColours.find(AsciiLower(value));
  if (it == kColours.end()) return std::nullopt;
  return it->second;
}

// Other characters are dropped, not escaped, so a quote or brace cannot end the CSS string: "x'}"
// becomes "x".
std::string RunProps::SafeFontName(std::string_view font) {
  std::string out;
  for (char c : font) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                c == '-' || c == '_' || c == '.';
    if (keep) out += c;
  }
  return out;
}

std::string RunProps::BaseFontCss() const {
  std::string css;
  if (Font) css += "font-family:'" + SafeFontName(*Font) + "',serif;";
  if (EffectiveHalfPt() > 0) css += "font-size:" + FormatOneDecimal(EffectiveHalfPt() * 0.5) + "pt;";
  return css;
}

// Writes only the differences from base. Weight, slant, decoration, vertical alignment and the two
// caps properties are reset when base has them and this run does not. Colour, size, font,
// background and border are written only when this run has them.
std::string RunProps::CssDelta(const RunProps& base) const {
  std::string css;
  bool bold = Bold.value_or(false), base_bold = base.Bold.value_or(false);
  if (bold != base_bold) css += bold ? "font-weight:bold;" : "font-weight:normal;";
  bool italic = Italic.value_or(false), base_italic = base.Italic.value_or(false);
  if (italic != base_italic) css += italic ? "font-style:italic;" : "font-style:normal;";
  bool struck = Strike || DStrike, base_struck = base.Strike || base.DStrike;
  // Both lines share one CSS property, so a change in either rewrites the pair. Adding strike to
  // an underlined base must give "underline line-through", or the underline would be lost.
  if (Underline != base.Underline || struck != base_struck) {
    if (Underline || struck) {
      css += "text-decoration:";
      if (Underline) css += "underline ";
      if (struck) css += "line-through";
      css += ";";
    } else {
      css += "text-decoration:none;";
    }
  }
  if (Superscript != base.Superscript || Subscript != base.Subscript) {
    css += Superscript  ? "vertical-align:super;font-size:.83em;"
           : Subscript ? "vertical-align:sub;font-size:.83em;"
                       : "vertical-align:baseline;";
  }
  if (Color && Color != base.Color) css += "color:#" + *Color + ";";
  if (EffectiveHalfPt() != base.EffectiveHalfPt() && EffectiveHalfPt() > 0)
    css += "font-size:" + FormatOneDecimal(EffectiveHalfPt() * 0.5) + "pt;";
  if (Font && Font != base.Font) css += "font-family:'" + SafeFontName(*Font) + "',serif;";
  std::string background = Background(*this);
  if (!background.empty() && background != Background(base)) css += "background-color:" + background + ";";
  if (Caps != base.Caps) css += Caps ? "text-transform:uppercase;" : "text-transform:none;";
  if (SmallCaps != base.SmallCaps) css += SmallCaps ? "font-variant:small-caps;" : "font-variant:normal;";
  if (Border && !base.Border) css += "border:1pt solid currentColor;padding:0 2px;";
  return css;
}

void ParaProps::Apply(const WordXmlElement* pPr, bool toggle) {
  if (pPr == nullptr) return;
  if (auto jc = ChildVal(pPr, "jc")) {
    if (*jc == "left" || *jc == "start") TextAlign = "left";
    else if (*jc == "right" || *jc == "end") TextAlign = "right";
    else if (*jc == "center") TextAlign = "center";
    else if (*jc == "both" || *jc == "distribute") TextAlign = "justify";
  }
  if (const WordXmlElement* bidi = Child(pPr, "bidi")) Bidi = IsOn(bidi);
  if (const WordXmlElement* ind = Child(pPr, "ind")) {
    // The logical name is read first; "left" and, below, "right" count only when it is absent.
    auto start = TwipsAttr(ind, "start");
    if (!start) start = TwipsAttr(ind, "left");
    if (start) StartIndent = start;
    auto end = TwipsAttr(ind, "end");
    if (!end) end = TwipsAttr(ind, "right");
    if (end) EndIndent = end;
    // First-line and hanging indents exclude each other, so setting one drops the other from an
    // earlier layer. If one element has both, hanging is read later and wins.
    if (auto first = TwipsAttr(ind, "firstLine")) {
      FirstLine = first;
      Hanging.reset();
    }
    auto h = TwipsAttr(ind, "hanging");
    if (!h) h = TwipsAttr(ind, "startChars");
    if (h && Attr(ind, "hanging")) {
      Hanging = h;
      FirstLine.reset();
    }
  }
  if (const WordXmlElement* spacing = Child(pPr, "spacing")) {
    if (auto v = TwipsAttr(spacing, "before")) SpaceBefore = v;
    if (auto v = TwipsAttr(spacing, "after")) SpaceAfter = v;
    auto line = TwipsAttr(spacing, "line");
    if (line && *line > 0) {
      std::string_view rule = Attr(spacing, "lineRule").value_or("auto");
      if (rule == "auto") {
        // Under "auto" the value counts 240ths of a line: 276 / 240 * 100 gives 115%.
        LineHeight = FormatOneDecimal(*line / 240.0 * 100.0) + "%";
      } else if (rule == "exact" || (rule == "atLeast" && *line >= 280)) {
        // An "atLeast" below 280 twips (14pt) writes nothing and leaves the earlier LineHeight in
        // place.
        LineHeight = TwipsToPt(*line) + "pt";
      }
    }
  }
  if (auto s = HexColour(Attr(Child(pPr, "shd"), "fill"))) Shading = std::move(s);
  if (const WordXmlElement* borders = Child(pPr, "pBdr")) {
    for (const WordXmlElement& side : borders->Elements()) {
      auto val = Attr(&side, "val");
      // One side is enough, and a side without a value counts as a border.
      if (!val || !EqualsIgnoreAsciiCase(*val, "none")) HasBorder = true;
    }
  }
  Run.Apply(Child(pPr, "rPr"), toggle);
}

// Twenty twips make a point, so an indent of 720 gives 36pt. Zero indents are left out, but zero
// spacing is written, so a w:after of 0 gives "margin-bottom:0pt;".
std::string ParagraphCss(const ParaProps& pp) {
  std::string css;
  if (pp.TextAlign) css += "text-align:" + *pp.TextAlign + ";";
  if (pp.Bidi) css += *pp.Bidi ? "direction:rtl;" : "direction:ltr;";
  if (pp.StartIndent && *pp.StartIndent != 0) css += "padding-inline-start:" + TwipsToPt(*pp.StartIndent) + "pt;";
  if (pp.EndIndent && *pp.EndIndent != 0) css += "padding-inline-end:" + TwipsToPt(*pp.EndIndent) + "pt;";
  if (pp.FirstLine && *pp.FirstLine != 0) css += "text-indent:" + TwipsToPt(*pp.FirstLine) + "pt;";
  // Hanging is stored as a positive distance and negated here: 360 gives -18pt.
  if (pp.Hanging && *pp.Hanging != 0) css += "text-indent:-" + TwipsToPt(*pp.Hanging) + "pt;";
  if (pp.SpaceBefore && *pp.SpaceBefore >= 0) css += "margin-top:" + TwipsToPt(*pp.SpaceBefore) + "pt;";
  if (pp.SpaceAfter && *pp.SpaceAfter >= 0) css += "margin-bottom:" + TwipsToPt(*pp.SpaceAfter) + "pt;";
  if (pp.LineHeight) css += "line-height:" + *pp.LineHeight + ";";
  if (pp.Shading) css += "background-color:#" + *pp.Shading + ";";
  if (pp.HasBorder) css += "border:1px solid #888;padding:.2rem .5rem;";
  return css;
}

std::string CssClasses::ClassFor(const std::string& css) {
  if (css.empty()) return {};
  auto it = names_.find(css);
  if (it != names_.end()) return it->second;
  // The number is taken before the entry joins order_, so the first class is c1.
  auto [inserted, _] = names_.emplace(css, "c" + std::to_string(order_.size() + 1));
  // Elements of an unordered_map keep their addresses when it rehashes, so these pointers stay
  // valid as more classes arrive.
  order_.push_back(&*inserted);
  return inserted->second;
}

// Walks order_ because the map's own iteration order is unspecified.
std::string CssClasses::Emit() const {
  std::string out;
  for (const auto* entry : order_) out += "." + entry->second + "{" + entry->first + "}";
  return out;
}

StyleResolver::StyleResolver(const WordXmlElement* root) {
  if (root == nullptr) return;
  const WordXmlElement* defaults = Child(root, "docDefaults");
  default_rpr_ = Child(Child(defaults, "rPrDefault"), "rPr");
  default_ppr_ = Child(Child(defaults, "pPrDefault"), "pPr");
  for (const WordXmlElement& style : root->Elements()) {
    if (!style.Is(kW, "style")) continue;
    auto id = Attr(&style, "styleId");
    if (!id) continue;
    // With duplicate ids the last style wins.
    styles_by_id_[std::string(*id)] = &style;
    if (auto name = ChildVal(&style, "name")) names_by_id_[std::string(*id)] = std::string(*name);
    auto def = Attr(&style, "default");
    if (Attr(&style, "type") == "paragraph" && def && (*def == "1" || *def == "true"))
      default_paragraph_style_id_ = std::string(*id);
  }
  // Runs after the loop because Chain needs the complete index to follow basedOn links in either
  // direction of the file.
  default_run_.Apply(default_rpr_, false);
  if (default_paragraph_style_id_) {
    for (const WordXmlElement* style : Chain(*default_paragraph_style_id_)) default_run_.Apply(Child(style, "rPr"), false);
  }
}

// Follows basedOn from the given style upwards and returns the styles with the furthest ancestor
// first, ready to be applied in order.
std::vector<const WordXmlElement*> StyleResolver::Chain(std::optional<std::string_view> style_id) const {
  std::vector<const WordXmlElement*> chain;
  std::set<std::string, std::less<>> visited;
  std::optional<std::string> id;
  if (style_id) id = std::string(*style_id);
  while (id) {
    auto it = styles_by_id_.find(*id);
    // An unknown id, a repeated id or a full chain ends the walk but keeps what was collected.
    // With A based on B and B on A, starting at A gives B, A.
    if (it == styles_by_id_.end() || visited.contains(*id) || static_cast<int>(chain.size()) >= kMaxChain) break;
    chain.push_back(it->second);
    visited.insert(*id);
    auto next = ChildVal(it->second, "basedOn");
    id = next ? std::optional<std::string>(std::string(*next)) : std::nullopt;
  }
  return {chain.rbegin(), chain.rend()};
}

std::optional<std::string> StyleResolver::NameOf(std::optional<std::string_view> style_id) const {
  if (!style_id) return std::nullopt;
  auto it = names_by_id_.find(*style_id);
  if (it == names_by_id_.end()) return std::nullopt;
  return it->second;
}

// Style layers toggle. The style's own w:rPr goes first, since ParaProps::Apply lays any w:rPr
// nested in w:pPr over the same Run.
void StyleResolver::Overlay(ParaProps& pp, const WordXmlElement* style) {
  pp.Run.Apply(Child(style, "rPr"), true);
  pp.Apply(Child(style, "pPr"), true);
}

ParaProps StyleResolver::ResolveParagraph(std::optional<std::string_view> style_id, const WordXmlElement* pPr) const {
  ParaProps pp;
  pp.Run.Apply(default_rpr_, false);
  pp.Apply(default_ppr_, false);
  // Skipped when the paragraph names the default style itself: its chain is applied below, and a
  // second pass would toggle its bold off again.
  if (default_paragraph_style_id_ && (!style_id || *style_id != *default_paragraph_style_id_)) {
    for (const WordXmlElement* style : Chain(*default_paragraph_style_id_)) Overlay(pp, style);
  }
  for (const WordXmlElement* style : Chain(style_id)) Overlay(pp, style);
  // Direct properties set values outright, so a direct w:b stays bold over a bold style.
  pp.Apply(pPr, false);
  return pp;
}

// Works on a copy of base_run, so one paragraph's record can serve many runs.
RunProps StyleResolver::ResolveRun(std::optional<std::string_view> r_style_id, const WordXmlElement* rPr,
                                   const RunProps& base_run) const {
  RunProps rp = base_run;
  for (const WordXmlElement* style : Chain(r_style_id)) rp.Apply(Child(style, "rPr"), true);
  rp.Apply(rPr, false);
  return rp;
}

std::optional<int> StyleResolver::OutlineLvlOf(std::optional<std::string_view> style_id) const {
  std::optional<int> level;
  for (const WordXmlElement* style : Chain(style_id)) {
    auto v = ParseIntOpt(ChildVal(Child(style, "pPr"), "outlineLvl"));
    // Ancestors come first, so the nearest style with a level from 0 to 8 wins. An invalid level,
    // such as 9, leaves the inherited one.
    if (v && *v >= 0 && *v <= 8) level = v;
  }
  return level;
}

}  // namespace orv::word::ooxml
