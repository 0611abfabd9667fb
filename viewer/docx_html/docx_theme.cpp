/*
 * Reads fonts, colours and drawing styles from a theme part and the document settings, then
 * answers lookups by slot, colour name or index. The constructor does the XML reading and admits
 * only checked colours, so lookups can use the stored values directly. A text colour goes from
 * ResolveColorHex to ColorHex, which finds its scheme entry through SchemeEntryOf and applies tint
 * and shade. Drawing colours take a separate path that ignores the settings' mapping. Fill and
 * line styles are kept as copies without namespaces and picked by an index starting at 1.
 */
#include "viewer/docx_html/docx_theme.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "viewer/core/word_xml_reader.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kA = DocxNamespaces::kDrawingMl;
constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

// The empty namespace fits DrawingML, whose attributes carry no prefix. An attribute that is
// present but empty gives an empty string, not none, and FontFor has to allow for that.
std::optional<std::string> AttributeText(const WordXmlElement* element, std::string_view local_name) {
  if (element == nullptr) return std::nullopt;
  const auto value = element->AttributeValue({}, local_name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

const WordXmlElement* Child(const WordXmlElement* element, std::string_view local_name) {
  return element != nullptr ? element->FirstElement(kA, local_name) : nullptr;
}

// Handles ASCII letters only, so the result does not depend on the locale as std::tolower does.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the low eight bits only, so the value has to be 0 to 255, as RoundClamped delivers it.
// The leading zero is kept: 10 gives "0A".
std::string HexByte(std::int32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

std::int32_t RoundClamped(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // Negated so that a NaN also gives 0. Both limits are tested before the cast, because converting
  // a double outside the integer's range is undefined.
  if (!(rounded >= 0)) return 0;
  return rounded > 255 ? 255 : static_cast<std::int32_t>(rounded);
}

// Copies the direct children in document order, which the index lookups rely on. With a name in
// only, children of other names are left out and do not take up an index.
std::vector<WordXmlDocument> CopiesOf(const WordXmlElement* list, std::optional<std::string_view> only) {
  std::vector<WordXmlDocument> copies;
  if (list == nullptr) return copies;
  for (const WordXmlElement& child : list->Elements()) {
    if (only && !child.Is(kA, *only)) continue;
    copies.push_back(DocxTheme::WithoutNamespaces(child));
  }
  return copies;
}

std::string OptionalText(const std::optional<std::string>& text) { return text ? *text : "null"; }

}  // namespace

ThemeFontSet ThemeFontSet::Read(const WordXmlElement* font_element) {
  ThemeFontSet set;
  if (font_element == nullptr) return set;
  set.Latin = AttributeText(Child(font_element, "latin"), "typeface");
  set.EastAsian = AttributeText(Child(font_element, "ea"), "typeface");
  set.ComplexScript = AttributeText(Child(font_element, "cs"), "typeface");
  for (const WordXmlElement& font : font_element->Elements()) {
    if (!font.Is(kA, "font")) continue;
    const auto script = font.AttributeValue({}, "script");
    const auto typeface = font.AttributeValue({}, "typeface");
    // An empty typeface must not enter the map: FontFor would find it there and give no font,
    // instead of falling back to the ea or cs typeface.
    if (!script || !typeface || typeface->empty()) continue;
    // The map is created at the first usable entry, so unset Scripts means that there was none. If
    // a script is listed twice, the later typeface replaces the earlier one.
    if (!set.Scripts) set.Scripts.emplace();
    (*set.Scripts)[std::string(*script)] = std::string(*typeface);
  }
  return set;
}

std::string ThemeFontSet::ToString() const {
  std::string scripts = "null";
  if (Scripts) {
    scripts = "{";
    // The string is longer than one character once an entry follows the brace, so commas stand
    // only between entries.
    for (const auto& [script, typeface] : *Scripts) scripts += (scripts.size() > 1 ? ", " : "") + script + ": " + typeface;
    scripts += "}";
  }
  return "ThemeFontSet { Latin = " + OptionalText(Latin) + ", EastAsian = " + OptionalText(EastAsian) +
         ", ComplexScript = " + OptionalText(ComplexScript) + ", Scripts = " + scripts + " }";
}

// Either root may be null. Without a theme the fonts, colours and styles stay empty; without
// settings the mapping and the two scripts stay unset.
DocxTheme::DocxTheme(const WordXmlElement* theme_root, const WordXmlElement* settings_root) {
  const WordXmlElement* elements = Child(theme_root, "themeElements");
  const WordXmlElement* font_scheme = Child(elements, "fontScheme");
  major_ = ThemeFontSet::Read(Child(font_scheme, "majorFont"));
  minor_ = ThemeFontSet::Read(Child(font_scheme, "minorFont"));
  if (const WordXmlElement* scheme = Child(elements, "clrScheme")) {
    for (const WordXmlElement& entry : scheme->Elements()) {
      auto value = AttributeText(Child(&entry, "srgbClr"), "val");
      // A system colour has no fixed value of its own, so the one recorded in lastClr is used.
      if (!value) value = AttributeText(Child(&entry, "sysClr"), "lastClr");
      // Only six hexadecimal digits as such: a value padded with white space or holding anything else would
      // reach style attributes as written.
      if (!value || !DocxAttributeRules::IsHexColor(*value)) continue;
      // Stored in upper case, so untouched colours look like those that ColorHex builds with
      // HexByte.
      std::transform(value->begin(), value->end(), value->begin(), AsciiUpper);
      color_scheme_[std::string(entry.LocalName())] = std::move(*value);
    }
  }
  const WordXmlElement* format_scheme = Child(elements, "fmtScheme");
  // Fills come as elements of different names, so every child counts for the index; a line list
  // keeps only its ln elements.
  fill_styles_ = CopiesOf(Child(format_scheme, "fillStyleLst"), std::nullopt);
  background_fill_styles_ = CopiesOf(Child(format_scheme, "bgFillStyleLst"), std::nullopt);
  line_styles_ = CopiesOf(Child(format_scheme, "lnStyleLst"), "ln");

  if (settings_root == nullptr) return;
  if (const WordXmlElement* mapping = settings_root->FirstElement(kW, "clrSchemeMapping")) {
    for (const WordXmlAttribute& attribute : mapping->Attributes()) {
      // The keys are names such as bg1 and t1, which SchemeEntryOf looks up; the values are names
      // such as light1.
      if (attribute.namespaceUri == kW) color_scheme_mapping_[std::string(attribute.localName)] = attribute.value;
    }
  }
  if (const WordXmlElement* languages = settings_root->FirstElement(kW, "themeFontLang")) {
    // Languages are reduced to script tags once, here, because the theme lists its fonts by
    // script: ar-SA becomes Arab.
    bidi_script_ = ScriptTagOfLanguage(languages->AttributeValue(kW, "bidi"));
    east_asian_script_ = ScriptTagOfLanguage(languages->AttributeValue(kW, "eastAsia"));
  }
}

const DocxTheme& DocxTheme::StandardColors() {
  // A local static is initialized once, even with concurrent callers, and the returned reference
  // stays valid until the program ends. This theme has no mapping, so background1 resolves to lt1
  // and text1 to dk1.
  static const DocxTheme standard = [] {
    DocxTheme theme(nullptr, nullptr);
    theme.color_scheme_ = {{"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "44546A"},
                           {"lt2", "E7E6E6"},     {"accent1", "4472C4"}, {"accent2", "ED7D31"},
                           {"accent3", "A5A5A5"}, {"accent4", "FFC000"}, {"accent5", "5B9BD5"},
                           {"accent6", "70AD47"}, {"hlink", "0563C1"},   {"folHlink", "954F72"}};
    return theme;
  }();
  return standard;
}

std::optional<std::string> DocxTheme::FontFor(std::string_view slot) const {
  // A name that does not begin with major selects the minor set, but an unknown slot then matches
  // no branch below and gives none.
  const ThemeFontSet& set = slot.starts_with("major") ? major_ : minor_;
  std::optional<std::string> typeface;
  const auto script_entry = [&](const std::optional<std::string>& script) -> std::optional<std::string> {
    if (!script || !set.Scripts) return std::nullopt;
    const auto it = set.Scripts->find(*script);
    if (it == set.Scripts->end()) return std::nullopt;
    return it->second;
  };
  if (slot == "majorAscii" || slot == "majorHAnsi" || slot == "minorAscii" || slot == "minorHAnsi") {
    typeface = set.Latin;
  } else if (slot == "majorEastAsia" || slot == "minorEastAsia") {
    // A typeface listed for the document's language wins over the general one: with ja-JP, a Jpan
    // entry is used before the ea typeface.
    typeface = script_entry(east_asian_script_);
    if (!typeface) typeface = set.EastAsian;
  } else if (slot == "majorBidi" || slot == "minorBidi") {
    typeface = script_entry(bidi_script_);
    if (!typeface) typeface = set.ComplexScript;
  }
  // Themes can hold an empty typeface attribute; it counts as no font, so callers never get an
  // empty family name.
  if (typeface && typeface->empty()) return std::nullopt;
  return typeface;
}

std::optional<std::string> DocxTheme::FontFor(const DocxTheme* theme, std::string_view slot_or_theme_font_name) {
  return theme != nullptr ? theme->FontFor(slot_or_theme_font_name) : std::nullopt;
}

std::optional<std::string> DocxTheme::ResolveColorHex(const WordXmlElement& element, std::string_view value_name,
                                                      const DocxTheme* theme, std::string_view color_name,
                                                      std::string_view tint_name, std::string_view shade_name) {
  // A theme colour that resolves wins over the literal one. The literal is the fallback when there
  // is no theme, the name is unknown or the scheme lacks the entry.
  if (theme != nullptr) {
    if (auto hex = theme->ColorHex(element.AttributeValue(kW, color_name), element.AttributeValue(kW, tint_name),
                                   element.AttributeValue(kW, shade_name))) {
      return hex;
    }
  }
  const auto value = element.AttributeValue(kW, value_name);
  // The literal keeps the case it was written in, whereas scheme colours come back in upper case.
  if (value && DocxAttributeRules::IsHexColor(*value)) return std::string(*value);
  return std::nullopt;
}

std::optional<std::string> DocxTheme::ColorHex(std::optional<std::string_view> theme_color,
                                               std::optional<std::string_view> tint,
                                               std::optional<std::string_view> shade) const {
  if (!theme_color || color_scheme_.empty()) return std::nullopt;
  const auto entry = SchemeEntryOf(*theme_color);
  if (!entry) return std::nullopt;
  const auto found = color_scheme_.find(*entry);
  if (found == color_scheme_.end()) return std::nullopt;
  const std::int32_t t = ByteOf(tint), s = ByteOf(shade);
  // -1 stands for a missing or unreadable amount, and 255 keeps the full share of the colour, so
  // neither changes a channel. A 0 is a real amount and has to be applied.
  const bool no_tint = t == -1 || t == 255, no_shade = s == -1 || s == 255;
  if (no_tint && no_shade) return found->second;
  const std::string& stored = found->second;
  std::string result;
  for (int channel = 0; channel < 3; ++channel) {
    // The digits need no check here, because every stored colour has exactly six hexadecimal ones.
    std::int32_t c = HexDigit(stored[channel * 2]) * 16 + HexDigit(stored[channel * 2 + 1]);
    // Tint has to come before shade, as the order changes the result. Channel 68 with both amounts
    // at 128 is tinted to 161 and then shaded to 81; the other way round it would be 34 and then
    // 144.
    if (!no_tint) c = Tint(c, t);
    if (!no_shade) c = Shade(c, s);
    result += HexByte(c);
  }
  return result;
}

// Works in two steps: a theme colour name is turned into a mapping key and replaced by its mapped
// or default name, then that name is turned into a scheme entry. Without a mapping, text1 goes
// through t1 and dark1 to dk1; if the settings map t1 to light1, it ends at lt1.
std::optional<std::string> DocxTheme::SchemeEntryOf(std::string_view theme_color) const {
  std::string name(theme_color);
  std::optional<std::string_view> key;
  if (theme_color == "background1") key = "bg1";
  else if (theme_color == "background2") key = "bg2";
  else if (theme_color == "text1") key = "t1";
  else if (theme_color == "text2") key = "t2";
  else if (theme_color == "hyperlink" || theme_color == "followedHyperlink" ||
           (theme_color.size() == 7 && theme_color.starts_with("accent") && theme_color[6] >= '1' &&
            theme_color[6] <= '6')) {
    key = theme_color;
  }
  // Names without a key, such as dark1, skip the mapping and are converted as they stand.
  if (key) {
    const auto mapped = color_scheme_mapping_.find(*key);
    if (mapped != color_scheme_mapping_.end()) name = mapped->second;
    else if (*key == "bg1") name = "light1";
    else if (*key == "t1") name = "dark1";
    else if (*key == "bg2") name = "light2";
    else if (*key == "t2") name = "dark2";
    else name = std::string(*key);
  }
  if (name == "dark1") return "dk1";
  if (name == "dark2") return "dk2";
  if (name == "light1") return "lt1";
  if (name == "light2") return "lt2";
  if (name == "hyperlink") return "hlink";
  if (name == "followedHyperlink") return "folHlink";
  if (name.size() == 7 && name.starts_with("accent") && name[6] >= '1' && name[6] <= '6') return name;
  // A mapped name that is unknown also ends here and gives none; the default for its key is not
  // tried again.
  return std::nullopt;
}

// Short and long spellings lead to the same entry, and the pairs are fixed: bg1 is lt1 and tx1 is
// dk1, whatever the settings' mapping says. No tint or shade is applied.
std::optional<std::string> DocxTheme::DrawingSchemeColorHex(std::string_view name) const {
  std::optional<std::string_view> entry;
  if (name == "bg1" || name == "lt1" || name == "light1" || name == "background1") entry = "lt1";
  else if (name == "bg2" || name == "lt2" || name == "light2" || name == "background2") entry = "lt2";
  else if (name == "tx1" || name == "dk1" || name == "dark1" || name == "text1") entry = "dk1";
  else if (name == "tx2" || name == "dk2" || name == "dark2" || name == "text2") entry = "dk2";
  else if (name.size() == 7 && name.starts_with("accent") && name[6] >= '1' && name[6] <= '6') entry = name;
  else if (name == "hlink" || name == "hyperlink") entry = "hlink";
  else if (name == "folHlink" || name == "followedHyperlink") entry = "folHlink";
  if (!entry) return std::nullopt;
  const auto found = color_scheme_.find(*entry);
  if (found == color_scheme_.end()) return std::nullopt;
  return found->second;
}

const WordXmlElement* DocxTheme::FillStyle(std::int32_t index) const {
  // Indexes from 1000 select background fills: 1001 is the first, while 1000 itself becomes 0 and
  // gives null.
  if (index >= 1000) return StyleElement(background_fill_styles_, index - 1000);
  return StyleElement(fill_styles_, index);
}

const WordXmlElement* DocxTheme::StyleElement(const std::vector<WordXmlDocument>& list, std::int32_t index) {
  // Refusing indexes below 1 also keeps a negative one from turning into a huge size in the cast
  // below.
  if (list.empty() || index < 1) return nullptr;
  // An index past the end picks the last entry: 5 in a list of three gives the third.
  const std::size_t at = std::min(static_cast<std::size_t>(index), list.size());
  return list[at - 1].Root();
}

std::optional<std::string> DocxTheme::ScriptTagOfLanguage(std::optional<std::string_view> language_tag) {
  if (!language_tag || language_tag->empty()) return std::nullopt;
  const std::string_view tag = *language_tag;
  const std::size_t dash = tag.find('-');
  // The primary language is what precedes the first dash. A tag that begins with a dash is kept
  // whole and matches no language.
  std::string primary(dash == std::string_view::npos || dash == 0 ? tag : tag.substr(0, dash));
  std::transform(primary.begin(), primary.end(), primary.begin(), AsciiLower);
  static constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
      {"ar", "Arab"}, {"am", "Ethi"}, {"as", "Beng"}, {"bn", "Beng"}, {"bo", "Tibt"}, {"dv", "Thaa"},
      {"fa", "Arab"}, {"gu", "Gujr"}, {"he", "Hebr"}, {"hi", "Deva"}, {"ja", "Jpan"}, {"km", "Khmr"},
      {"kn", "Knda"}, {"ko", "Hang"}, {"ks", "Arab"}, {"lo", "Laoo"}, {"ml", "Mlym"}, {"mn", "Mong"},
      {"mr", "Deva"}, {"my", "Mymr"}, {"ne", "Deva"}, {"or", "Orya"}, {"pa", "Guru"}, {"ps", "Arab"},
      {"sa", "Deva"}, {"sd", "Arab"}, {"si", "Sinh"}, {"ta", "Taml"}, {"te", "Telu"}, {"th", "Thai"},
      {"ti", "Ethi"}, {"ug", "Arab"}, {"ur", "Arab"}, {"yi", "Hebr"}, {"kok", "Deva"}, {"prs", "Arab"},
      {"syr", "Syrc"}, {"tzm", "Arab"}};
  // Chinese is the one language whose script depends on the rest of the tag: zh-TW ends in a
  // listed region and gives Hant, zh-Hant gives it by name, and zh or zh-CN gives Hans.
  if (primary == "zh") {
    std::string lower(tag);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    if (lower.size() >= 2) {
      const std::string_view last = std::string_view(lower).substr(lower.size() - 2);
      if (last == "tw" || last == "hk" || last == "mo") return "Hant";
    }
    return lower.find("hant") != std::string::npos ? "Hant" : "Hans";
  }
  for (const auto& [language, script] : kScripts) {
    if (primary == language) return std::string(script);
  }
  return std::nullopt;
}

// The amount is the share of the distance to white that is kept: 255 leaves the channel alone and
// 0 makes it white. Channel 68 with 128 gives 255 - 187 * 128 / 255, rounded to 161.
std::int32_t DocxTheme::Tint(std::int32_t channel, std::int32_t amount) {
  const double share = amount / 255.0;
  return RoundClamped(255.0 - (255.0 - channel) * share);
}

// The amount is the share of the channel that is kept, so 0 gives black.
std::int32_t DocxTheme::Shade(std::int32_t channel, std::int32_t amount) {
  const double share = amount / 255.0;
  return RoundClamped(channel * share);
}

std::int32_t DocxTheme::ByteOf(std::optional<std::string_view> text) {
  // White space counts towards the two characters: "A" and " A" both give 10, while " 1A" is
  // refused as too long.
  if (!text || text->empty() || text->size() > 2) return -1;
  std::int32_t value = 0;
  bool digits = false, after = false;
  for (char c : *text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (digits) after = true;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0 || after) return -1;
    value = value * 16 + digit;
    digits = true;
  }
  return digits ? value : -1;
}

// Copies elements and attributes under their local names alone, so lookups in the copy use an
// empty namespace. Text content is not carried over.
WordXmlDocument DocxTheme::WithoutNamespaces(const WordXmlElement& element) {
  WordXmlDocument copy;
  // An explicit stack replaces recursion, so deeply nested input does not use up the call stack.
  std::vector<std::pair<const WordXmlElement*, WordXmlElement*>> pending;
  pending.emplace_back(&element, &copy.SetRoot({}, element.LocalName(), {}));
  while (!pending.empty()) {
    // The pair is copied before pop_back destroys the entry it comes from.
    const auto [source, target] = pending.back();
    pending.pop_back();
    for (const WordXmlAttribute& attribute : source->Attributes()) {
      // Covers both prefixed declarations and the default xmlns, which would otherwise turn into
      // ordinary attributes of the copy.
      const bool declaration = attribute.namespaceUri == WordXmlReader::kXmlnsNamespace ||
                               (attribute.namespaceUri.empty() && attribute.prefix.empty() &&
                                attribute.localName == "xmlns");
      if (!declaration) copy.AddAttribute(*target, {}, attribute.localName, {}, attribute.value);
    }
    for (const WordXmlElement& child : source->Elements()) {
      // Children are attached while their parent is visited, so siblings keep their order even
      // though the stack takes the last one first. The stored pointers have to stay valid while
      // further siblings are appended.
      pending.emplace_back(&child, &copy.AppendElement(*target, {}, child.LocalName(), {}));
    }
  }
  return copy;
}

}  // namespace orv::viewer
