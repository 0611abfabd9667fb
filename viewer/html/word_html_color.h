#pragma once
// Colours that read on light and dark host pages: every colour a renderer writes becomes a CSS "light-dark(" pair
// whose dark member mirrors the light one's lightness in CIE L*a*b* (hue and chroma kept), and finished block HTML
// (style attributes, colour attributes, style elements) is recoloured the same way before it is shown. Shapes and
// text boxes whose dark-mode fill is light get the class "dark-text-on-fill". Pure functions of their inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::viewer {

class WordHtmlColor {
 public:
  struct Color {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    bool operator==(const Color&) const = default;
  };

  // A rewritten text and the first colour (of a value) or background colour (of declarations) met in it.
  struct Rewritten {
    std::string Text;
    std::optional<Color> FirstColor;
    bool operator==(const Rewritten&) const = default;
  };

  // A parsed rgb()/hsl() call: its channels and, when it has one, its alpha written as "0.###".
  struct FunctionColor {
    Color Channels;
    std::optional<std::string> Alpha;
    bool operator==(const FunctionColor&) const = default;
  };

  // "light-dark(" + light + "," + Hex(DarkVariant) + ")" for a colour (3 or 6 hex digits with or without "#", or a
  // named colour); the light member is the "#" text as written, "#" + bare digits, or Hex of a name. Any other
  // text comes back without quotes, ";", "{", "}", "<", ">", backslashes, control characters, "url(" and
  // "expression(", so it cannot leave the declaration it is written into.
  static std::string Css(std::string_view text);

  // HTML with every colour of style attributes, colour attributes and style elements made a pair, and shapes and
  // text boxes whose dark fill needs dark text marked.
  static std::string ThemeAwareMarkup(std::string_view html);
  static std::string ThemeAwareStyleSheet(std::string_view css);
  // A declaration list; FirstColor is the first colour of a "background" or "background-color" declaration.
  static Rewritten ThemeAwareDeclarations(std::string_view declarations);
  // One property value; FirstColor is the first colour replaced.
  static Rewritten ThemeAwareValue(std::string_view value);

  // Trimmed and lower-cased: a named colour, or 3 or 6 hex digits with an optional "#".
  static std::optional<Color> TryParse(std::string_view text);
  // A valid rgb, rgba, hsl or hsla call given its name and the text between its parentheses.
  static std::optional<FunctionColor> TryParseFunction(std::string_view name, std::string_view arguments);

  static bool IsColorProperty(std::string_view name);
  static Color DarkVariant(Color color);
  static bool PrefersDarkText(Color fill);
  static double RelativeLuminance(Color color);
  // "#" and six lower-case hex digits.
  static std::string Hex(Color color);
  // Exactly 3 or 6 ASCII hex digits.
  static bool IsHexDigits(std::string_view text);
};

}  // namespace orv::viewer
