/*
 * Resolves the effective values of a run and turns them into inline CSS. The Effective methods
 * first choose between the ordinary and the complex-script fields; ToCss then compares those
 * results, and the strings of the smaller CSS builders, with the same values of the baseline.
 * Decorations and hiding are exceptions, written without looking at the baseline. Declaration
 * order matters, because a later vertical-align or font-size overrides an earlier one in the same
 * style. The run itself is never changed.
 */
#include "viewer/html/word_run_formatting.h"

#include "viewer/core/word_number_text.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

// Lives as long as the program because EastAsianFontSwitch returns a reference; a local empty
// optional would dangle.
const std::optional<std::string> kNoText;

bool IsComplex(const WordRunFormatting& run) { return run.RightToLeft || run.ComplexScript; }

}  // namespace

// A right-to-left or complex-script run uses its separate toggle only when HasComplexScriptToggles
// is set; otherwise Bold serves both kinds of script.
bool WordRunFormatting::EffectiveIsBold() const {
  return HasComplexScriptToggles && IsComplex(*this) ? ComplexScriptBold : Bold;
}

bool WordRunFormatting::EffectiveIsItalic() const {
  return HasComplexScriptToggles && IsComplex(*this) ? ComplexScriptItalic : Italic;
}

std::int32_t WordRunFormatting::EffectiveFontSizeHalfPoints() const {
  // Zero means unset, so each size backs up the other: a right-to-left run with 24 and 0 gets 24,
  // and an ordinary run with 0 and 20 gets 20.
  if (IsComplex(*this) && ComplexScriptSizeHalfPoints > 0) return ComplexScriptSizeHalfPoints;
  return SizeHalfPoints > 0 ? SizeHalfPoints : ComplexScriptSizeHalfPoints;
}

const std::optional<std::string>& WordRunFormatting::EffectiveFontName() const {
  // An empty complex-script name is passed over here, but the fallback below tests presence only,
  // so it can still return an empty name.
  if (IsComplex(*this) && ComplexScriptFontName && !ComplexScriptFontName->empty()) return ComplexScriptFontName;
  return FontName ? FontName : ComplexScriptFontName;
}

const std::optional<std::string>& WordRunFormatting::EastAsianFontSwitch() const {
  if (IsComplex(*this) || !EastAsianFontName || EastAsianFontName->empty()) return kNoText;
  return EastAsianFontName == EffectiveFontName() ? kNoText : EastAsianFontName;
}

std::optional<std::string> WordRunFormatting::BackgroundCss() const {
  if (Background) return Background;
  if (Shading) return "#" + *Shading;
  return std::nullopt;
}

std::string WordRunFormatting::TextShadowCss() const {
  // One effect is written at most, in this order of preference. Imprint uses the offsets of Emboss
  // with light and dark swapped.
  if (Shadow) return "1px 1px 1px rgba(0,0,0,.45)";
  if (Emboss) return "-1px -1px 0 rgba(255,255,255,.8), 1px 1px 0 rgba(0,0,0,.35)";
  if (Imprint) return "1px 1px 0 rgba(255,255,255,.8), -1px -1px 0 rgba(0,0,0,.35)";
  return {};
}

std::string WordRunFormatting::UnderlineCss() const {
  if (!Underline) return {};
  // The shorthand must come first, because it resets style, thickness and colour.
  // AppendDecorations also relies on the string starting exactly like this.
  std::string css = "text-decoration:underline;";
  if (UnderlineStyle) css += "text-decoration-style:" + *UnderlineStyle + ";";
  if (ThickUnderline) css += "text-decoration-thickness:0.15em;";
  if (UnderlineColor) css += "text-decoration-color:" + WordHtmlColor::Css(*UnderlineColor) + ";";
  return css;
}

std::string WordRunFormatting::StrikeCss() const {
  if (DoubleStrike) return "text-decoration:line-through;text-decoration-style:double;";
  if (Strike) return "text-decoration:line-through;";
  return {};
}

std::string WordRunFormatting::EmphasisCss() const {
  if (!Emphasis) return {};
  std::string css = "text-emphasis:" + *Emphasis + ";";
  if (EmphasisBelow) css += "text-emphasis-position:under right;";
  return css;
}

void WordRunFormatting::AppendDecorations(std::string& out, int decorationMode) const {
  if (decorationMode == kNoDecorations) return;
  if (decorationMode == kStrikeOnly || !Underline) {
    out += StrikeCss();
    return;
  }
  std::string underline = UnderlineCss();
  if (!Strike && !DoubleStrike) {
    out += underline;
    return;
  }
  // One text-decoration draws both lines; the double-strike style would restyle the underline too.
  constexpr std::string_view kPlain = "text-decoration:underline;";
  out += "text-decoration:underline line-through;";
  // Skips the shorthand that UnderlineCss starts with and keeps the longhands: a wavy underline
  // with a strike ends as "text-decoration:underline line-through;text-decoration-style:wavy;".
  out.append(underline, kPlain.size());
}

std::string WordRunFormatting::ToCss(const WordRunFormatting* baseline, int decorationMode,
                                     const WordGenericFonts* genericFonts) const {
  const WordRunFormatting* b = baseline;
  std::string css;

  const bool bold = EffectiveIsBold();
  // Without a baseline only bold needs writing; normal is written just to cancel a bold baseline.
  if (!b || b->EffectiveIsBold() != bold) {
    if (bold) {
      css += "font-weight:bold;";
    } else if (b) {
      css += "font-weight:normal;";
    }
  }
  const bool italic = EffectiveIsItalic();
  if (!b || b->EffectiveIsItalic() != italic) {
    if (italic) {
      css += "font-style:italic;";
    } else if (b) {
      css += "font-style:normal;";
    }
  }

  AppendDecorations(css, decorationMode);

  const std::string emphasis = EmphasisCss();
  if (!emphasis.empty()) {
    if (!b || b->EmphasisCss() != emphasis) css += emphasis;
  } else if (b && !b->EmphasisCss().empty()) {
    css += "text-emphasis:none;";
  }

  // A change from superscript to subscript takes the second branch; the reset to baseline is
  // reached only when the run has neither.
  if (Superscript && !(b && b->Superscript)) {
    css += "vertical-align:super;font-size:smaller;";
  } else if (Subscript && !(b && b->Subscript)) {
    css += "vertical-align:sub;font-size:smaller;";
  } else if (b && (b->Superscript || b->Subscript) && !Superscript && !Subscript) {
    css += "vertical-align:baseline;";
  }

  if (Hidden) css += "display:none;";
  if (SmallCaps && !(b && b->SmallCaps)) css += "font-variant:small-caps;";
  if (Caps && !(b && b->Caps)) css += "text-transform:uppercase;";

  // Half-points become points, so -3 gives -1.5pt. Standing after the script branches, this
  // vertical-align wins when both are written.
  if (PositionHalfPoints != 0 && (!b || b->PositionHalfPoints != PositionHalfPoints)) {
    css += "vertical-align:" + WordNumberText::Fixed(PositionHalfPoints * 0.5, 1) + "pt;";
  }

  const std::string shadow = TextShadowCss();
  if (!shadow.empty() && (!b || b->TextShadowCss() != shadow)) css += "text-shadow:" + shadow + ";";

  // Only the fill turns transparent: with "color:transparent" the stroke's currentColor would be transparent too,
  // and the outlined text would vanish.
  if (Outline && !(b && b->Outline)) {
    css += "-webkit-text-stroke:0.6px currentColor;-webkit-text-fill-color:transparent;";
  }

  if (Border && *Border != "none" && (!b || b->Border != Border)) css += "border:" + *Border + ";";

  // A twip is a twentieth of a point, so 25 gives 1.25pt; dividing by 20.0 keeps the fraction.
  if (SpacingTwips != 0 && (!b || b->SpacingTwips != SpacingTwips)) {
    css += "letter-spacing:" + WordNumberText::Fixed(SpacingTwips / 20.0, 2) + "pt;";
  }

  const std::int32_t size = EffectiveFontSizeHalfPoints();
  // Skipped for superscripts and subscripts, since a size written here would override their
  // font-size:smaller.
  if (size > 0 && (!b || b->EffectiveFontSizeHalfPoints() != size) && !Superscript && !Subscript) {
    css += "font-size:" + WordNumberText::Fixed(size * 0.5, 1) + "pt;";
  }

  if (Color) {
    if (!b || b->Color != Color) css += "color:" + WordHtmlColor::Css(*Color) + ";";
  } else if (b && b->Color) {
    css += "color:inherit;";
  }

  const std::optional<std::string> background = BackgroundCss();
  // The resolved strings are compared, so a highlight and a shading that give the same text count
  // as equal.
  if (background && (!b || b->BackgroundCss() != background)) {
    css += "background-color:" + WordHtmlColor::Css(*background) + ";";
  }

  const std::optional<std::string>& font = EffectiveFontName();
  if (font && (!b || b->EffectiveFontName() != font)) {
    css += "font-family:" + WordHtmlText::CssFontFamily(*font, genericFonts) + ";";
  }
  return css;
}

bool WordRunFormatting::IsEastAsianCharacter(char16_t unit) {
  // Takes one UTF-16 unit, with inclusive bounds. Surrogates, 0xD800 to 0xDFFF, lie outside these
  // ranges, so either half of a pair answers false.
  const unsigned c = unit;
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace orv::viewer
