/*
 * Turns the font table's XML into a lookup from font name to generic family. Read walks the font
 * elements and asks KindOf for each named one, which tries the declared properties in a fixed
 * order and stops at the first that decides. Missing or malformed data ends in Unknown rather than
 * an error.
 */
#include "viewer/docx_html/docx_font_table.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {

namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

// Empty both when the child is missing and when it has no `val`, so callers treat the two alike.
std::optional<std::string_view> ChildValue(const WordXmlElement& font, std::string_view name) {
  const WordXmlElement* child = font.FirstElement(kW, name);
  return child != nullptr ? child->AttributeValue(kW, "val") : std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The order matters: a symbol font that also declares a family must still come out as Symbol.
WordGenericFont KindOf(const WordXmlElement& font) {
  const std::optional<std::string_view> charset = ChildValue(font, "charset");
  if (charset && (*charset == "02" || *charset == "2")) return WordGenericFont::Symbol;
  const std::optional<std::string_view> pitch = ChildValue(font, "pitch");
  if (pitch == "fixed") return WordGenericFont::Monospace;
  static constexpr std::string_view kFamilies[] = {"auto", "roman", "swiss", "modern", "script", "decorative"};
  if (const std::optional<std::string_view> family = ChildValue(font, "family")) {
    // Starts at 1 so that "auto", like an unlisted name, falls through to PANOSE. The index
    // doubles as the family number: "swiss" passes 2.
    for (int i = 1; i < 6; ++i) {
      if (*family == kFamilies[i]) return WordGenericFonts::FromFamilyAndPitch(i, 0);
    }
  }
  const std::optional<std::string_view> panose = ChildValue(font, "panose1");
  // Ten bytes as two hex digits each; "0F" becomes 0 * 16 + 15 = 15. One bad digit discards the
  // whole value.
  if (!panose || panose->size() != 20) return WordGenericFont::Unknown;
  std::uint8_t bytes[10] = {};
  for (std::size_t i = 0; i < 10; ++i) {
    const int high = HexDigit((*panose)[2 * i]), low = HexDigit((*panose)[2 * i + 1]);
    if (high < 0 || low < 0) return WordGenericFont::Unknown;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return WordGenericFonts::FromPanose(bytes);
}

}  // namespace

WordGenericFonts DocxFontTable::Read(const WordXmlElement* root) {
  WordGenericFonts fonts;
  if (root == nullptr || !root->Is(kW, "fonts")) return fonts;
  for (const WordXmlElement& font : root->Elements()) {
    if (!font.Is(kW, "font")) continue;
    if (const std::optional<std::string_view> name = font.AttributeValue(kW, "name")) fonts.Add(*name, KindOf(font));
  }
  return fonts;
}

}  // namespace orv::viewer
