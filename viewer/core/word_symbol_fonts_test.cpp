#include "viewer/core/word_symbol_fonts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv::viewer {
namespace {

TEST(WordSymbolFontsTest, CharactersOfTheSymbolFonts) {
  struct Case {
    const char* font;
    char32_t code;
    std::optional<char32_t> shown;
  };
  const Case cases[] = {
      {"Symbol", 0x61, U'\u03B1'},        // alpha
      {"Symbol", 0xF06D, U'\u00B5'},      // mu (the micro sign), on the private-use page
      {"Symbol", 0xD2, U'\u00AE'},        // registered (serif)
      {"Symbol", 0xE2, U'\u00AE'},        // registered (sans serif)
      {"Symbol", 0xAE, U'\u2192'},        // arrow right
      {"Symbol", 0xF0D6, U'\u221A'},      // radical
      {"Symbol", 0x2D, U'\u2212'},        // the minus of the Symbol dash bullet
      {"symbol ", 0xB7, U'\u2022'},       // any case, spaces around
      {"Wingdings", 0xF0A7, U'\u25AA'},   // small square bullet
      {"Wingdings", 0x76, U'\u2756'},     // diamond minus x
      {"WINGDINGS", 0xFC, U'\u2713'},     // check mark
      {"Wingdings", 0xD8, U'\u27A2'},     // three-D arrowhead, as fonts draw it
      {"Wingdings", 0x6C, U'\u25CF'},     // the circle bullet, not its emoji
      {"Wingdings 2", 0x50, U'\U0001F5F8'},
      {"Wingdings 3", 0x70, U'\u25B2'},
      {"Webdings", 0x61, U'\u2714'},
      {"Symbol", 0xF0, std::nullopt},     // the maker's logo: no Unicode character
      {"Symbol", 0x1F, std::nullopt},
      {"Symbol", 0x100, std::nullopt},
      {"Symbol", 0xF100, std::nullopt},
      {"Wingdings 4", 0x61, std::nullopt},
      {"Arial", 0x61, std::nullopt},
  };
  // As numbers: a char32_t does not print.
  const auto number = [](std::optional<char32_t> c) { return c ? std::optional<std::uint32_t>(*c) : std::nullopt; };
  for (const Case& c : cases) {
    EXPECT_EQ(number(WordSymbolFonts::ToUnicode(c.font, c.code)), number(c.shown))
        << c.font << " " << static_cast<std::uint32_t>(c.code);
  }
  EXPECT_TRUE(WordSymbolFonts::HasTable("webdings"));
  EXPECT_FALSE(WordSymbolFonts::HasTable("Symbols"));
}

}  // namespace
}  // namespace orv::viewer
