#pragma once
// The characters that the symbol fonts (Symbol, Wingdings, Wingdings 2, Wingdings 3, Webdings) draw at their
// codes, as Unicode, so that a character inserted from such a font shows as itself rather than as the Latin-1
// letter of its code or a private-use character that no installed font draws. Pure functions.
#include <optional>
#include <string_view>

namespace orv::viewer {

class WordSymbolFonts {
 public:
  // One of the five fonts, by name ignoring case and surrounding spaces.
  static bool HasTable(std::string_view font);
  // The character the font draws at code 0x20..0xFF, or at the same code on the private-use page
  // (0xF020..0xF0FF, where documents address symbol-font glyphs); none for another font or code, and where the
  // font's table has no entry.
  static std::optional<char32_t> ToUnicode(std::string_view font, char32_t code);
};

}  // namespace orv::viewer
