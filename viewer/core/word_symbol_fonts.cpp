/*
 * Looks up the Unicode character behind a code of a symbol font. ToUnicode first brings the code
 * into 0x20..0xFF and then asks TableOf for the font's table, which HasTable uses too; a null
 * table means the font is not one of those listed.
 */
#include "viewer/core/word_symbol_fonts.h"

#include <array>

namespace orv::viewer {
namespace {

#include "viewer/core/word_symbol_font_tables.inc"

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const std::array<char32_t, 224>* TableOf(std::string_view font) {
  while (!font.empty() && font.front() == ' ') font.remove_prefix(1);
  while (!font.empty() && font.back() == ' ') font.remove_suffix(1);
  static constexpr std::pair<std::string_view, const std::array<char32_t, 224>*> kFonts[] = {
      {"Symbol", &kSymbol},         {"Wingdings", &kWingdings}, {"Wingdings 2", &kWingdings2},
      {"Wingdings 3", &kWingdings3}, {"Webdings", &kWebdings}};
  for (const auto& [name, table] : kFonts) {
    if (EqualsIgnoringAsciiCase(font, name)) return table;
  }
  return nullptr;
}

}  // namespace

bool WordSymbolFonts::HasTable(std::string_view font) { return TableOf(font) != nullptr; }

std::optional<char32_t> WordSymbolFonts::ToUnicode(std::string_view font, char32_t code) {
  // Both ranges share one table: 0xF0A7 becomes 0xA7, which reads entry 0x87 because the tables
  // begin at 0x20.
  if (code >= 0xF020 && code <= 0xF0FF) code -= 0xF000;
  if (code < 0x20 || code > 0xFF) return std::nullopt;
  const std::array<char32_t, 224>* table = TableOf(font);
  if (table == nullptr) return std::nullopt;
  const char32_t mapped = (*table)[code - 0x20];
  // A zero entry marks a code without a Unicode character.
  if (mapped == 0) return std::nullopt;
  return mapped;
}

}  // namespace orv::viewer
