#pragma once
// The resolved character formatting of a run, as every document format fills it from its own style system, and
// the inline CSS written from it. Copied member-wise (toggle layers included) for derived formatting.
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/html/word_generic_fonts.h"
#include "viewer/html/word_toggle_layers.h"

namespace orv::viewer {

struct WordRunFormatting {
  std::optional<std::string> UnderlineStyle;  // CSS text-decoration-style ("double", "dotted", ...); none = solid
  std::optional<std::string> UnderlineColor;  // any form WordHtmlColor::Css accepts
  std::optional<std::string> Emphasis;        // CSS text-emphasis value ("filled dot", ...)
  std::optional<std::string> Border;          // CSS border value; none or "none" = no border
  std::optional<std::string> Color;           // text colour; none = inherited
  std::optional<std::string> Background;      // a CSS colour from a highlight
  std::optional<std::string> Shading;         // hex digits without "#"
  std::optional<std::string> FontName;
  std::optional<std::string> ComplexScriptFontName;
  std::optional<std::string> EastAsianFontName;
  std::int32_t SpacingTwips = 0;        // letter spacing
  std::int32_t PositionHalfPoints = 0;  // raised (positive) or lowered baseline
  std::int32_t SizeHalfPoints = 0;      // 0 = unset
  std::int32_t ComplexScriptSizeHalfPoints = 0;
  bool Bold = false;
  bool Italic = false;
  bool HasComplexScriptToggles = false;  // ComplexScriptBold and ComplexScriptItalic are kept apart
  bool ComplexScriptBold = false;
  bool ComplexScriptItalic = false;
  bool Underline = false;
  bool UnderlineWordsOnly = false;
  bool ThickUnderline = false;
  bool EmphasisBelow = false;
  bool Strike = false;
  bool DoubleStrike = false;
  bool Superscript = false;
  bool Subscript = false;
  bool Hidden = false;
  bool SmallCaps = false;
  bool Caps = false;
  bool Outline = false;
  bool Shadow = false;
  bool Emboss = false;
  bool Imprint = false;
  bool RightToLeft = false;
  bool ComplexScript = false;
  bool WebHidden = false;
  WordToggleLayers Toggles;  // the style layers a reader builds the flags from; ToCss ignores it

  // Decoration modes of ToCss and AppendDecorations.
  static constexpr int kAllDecorations = 0, kStrikeOnly = 1, kNoDecorations = 2;

  bool EffectiveIsBold() const;
  bool EffectiveIsItalic() const;
  std::int32_t EffectiveFontSizeHalfPoints() const;
  const std::optional<std::string>& EffectiveFontName() const;
  // The East Asian font when it differs from the effective font of a run that is neither right-to-left nor
  // complex-script; renderers wrap the run's East Asian characters in a span of it.
  const std::optional<std::string>& EastAsianFontSwitch() const;
  // Background, else "#" + Shading, else none.
  std::optional<std::string> BackgroundCss() const;

  // The declarations of what differs from baseline (everything set when it is null); the font family ends in the
  // generic family genericFonts (else the common names) gives the font.
  std::string ToCss(const WordRunFormatting* baseline, int decorationMode,
                    const WordGenericFonts* genericFonts = nullptr) const;
  std::string TextShadowCss() const;
  std::string UnderlineCss() const;
  std::string StrikeCss() const;
  std::string EmphasisCss() const;
  void AppendDecorations(std::string& out, int decorationMode) const;

  static bool IsEastAsianCharacter(char16_t unit);

  bool operator==(const WordRunFormatting&) const = default;
};

}  // namespace orv::viewer
