/*
 * Pins the exact CSS text that a run produces, including the order of its declarations, and the
 * rules for choosing effective values. Most cases build a run, compare ToCss with a literal
 * string, then change a few fields and compare again, so later checks in a test depend on the
 * earlier assignments. Colours go through WordHtmlColor::Css on the expected side too, which keeps
 * the tests independent of how that function spells a colour. The last test covers the toggle
 * layers and shows that they leave the CSS alone.
 */
#include "viewer/html/word_run_formatting.h"

#include <gtest/gtest.h>

#include "viewer/html/word_html_color.h"

namespace orv::viewer {
namespace {

constexpr int kAll = WordRunFormatting::kAllDecorations;

TEST(WordRunFormattingTest, DefaultRunWritesNothing) {
  const WordRunFormatting run;
  EXPECT_EQ(run.ToCss(nullptr, kAll), "");
  // A run used as its own baseline has no differences to write.
  EXPECT_EQ(run.ToCss(&run, kAll), "");
}

TEST(WordRunFormattingTest, EverySetPropertyWithoutBaselineInOrder) {
  WordRunFormatting run;
  run.Bold = run.Italic = true;
  run.Underline = true;
  run.UnderlineStyle = "dotted";
  run.Emphasis = "filled dot";
  run.EmphasisBelow = true;
  run.Hidden = run.SmallCaps = run.Caps = true;
  // The numbers here are odd on purpose of the conversion: -3 half-points give -1.5pt, 25 twips
  // give 1.25pt and 25 half-points give 12.5pt.
  run.PositionHalfPoints = -3;
  run.Emboss = true;
  run.Outline = true;
  run.Border = "1px solid #000";
  run.SpacingTwips = 25;
  run.SizeHalfPoints = 25;
  run.Color = "0000FF";
  // Stored without "#", which BackgroundCss adds before the colour is converted, hence "#FFFF00"
  // in the expected text.
  run.Shading = "FFFF00";
  run.FontName = "Times New Roman";
  EXPECT_EQ(run.ToCss(nullptr, kAll),
            "font-weight:bold;font-style:italic;text-decoration:underline;text-decoration-style:dotted;"
            "text-emphasis:filled dot;text-emphasis-position:under right;display:none;font-variant:small-caps;"
            "text-transform:uppercase;vertical-align:-1.5pt;"
            "text-shadow:-1px -1px 0 rgba(255,255,255,.8), 1px 1px 0 rgba(0,0,0,.35);"
            "-webkit-text-stroke:0.6px currentColor;-webkit-text-fill-color:transparent;border:1px solid #000;"
            "letter-spacing:1.25pt;font-size:12.5pt;color:" +
                WordHtmlColor::Css("0000FF") + ";background-color:" + WordHtmlColor::Css("#FFFF00") +
                ";font-family:'Times New Roman',serif;");
}

TEST(WordRunFormattingTest, AgainstABaselineOnlyDifferencesAreWritten) {
  WordRunFormatting bold;
  bold.Bold = true;
  bold.Color = "FF0000";
  bold.SizeHalfPoints = 24;
  bold.FontName = "David";
  bold.Emphasis = "open circle";
  bold.Superscript = true;
  WordRunFormatting same = bold;
  EXPECT_EQ(same.ToCss(&bold, kAll), "");

  // Weight, emphasis, script position and colour get an explicit reset. The unset size and font
  // write nothing, because ToCss emits them only when the run has a value.
  WordRunFormatting plain;
  EXPECT_EQ(plain.ToCss(&bold, kAll),
            "font-weight:normal;text-emphasis:none;vertical-align:baseline;color:inherit;");
  EXPECT_EQ(plain.ToCss(nullptr, kAll), "");

  // Bold, colour and emphasis still match the baseline and stay out. The size appears because the
  // superscript is gone: 28 half-points are written as 14pt, without a trailing ".0".
  WordRunFormatting bigger = bold;
  bigger.Superscript = false;
  bigger.SizeHalfPoints = 28;
  bigger.FontName = "Arial";
  EXPECT_EQ(bigger.ToCss(&bold, kAll), "vertical-align:baseline;font-size:14pt;font-family:'Arial',sans-serif;");
}

TEST(WordRunFormattingTest, ScriptsLeaveTheSizeToTheBrowser) {
  WordRunFormatting sup;
  sup.Superscript = true;
  // Would be 15pt on an ordinary run; here it must not displace font-size:smaller.
  sup.SizeHalfPoints = 30;
  EXPECT_EQ(sup.ToCss(nullptr, kAll), "vertical-align:super;font-size:smaller;");
  WordRunFormatting sub;
  sub.Subscript = true;
  sub.SizeHalfPoints = 30;
  EXPECT_EQ(sub.ToCss(nullptr, kAll), "vertical-align:sub;font-size:smaller;");
}

TEST(WordRunFormattingTest, DecorationModes) {
  WordRunFormatting run;
  run.Underline = true;
  run.UnderlineStyle = "wavy";
  run.ThickUnderline = true;
  run.UnderlineColor = "FF0000";
  run.Strike = true;
  const std::string color = WordHtmlColor::Css("FF0000");
  // Mode 0 merges both lines into one declaration and keeps the underline's style, thickness and
  // colour; mode 1 drops the underline, and mode 2 drops the strike as well.
  EXPECT_EQ(run.ToCss(nullptr, 0), "text-decoration:underline line-through;text-decoration-style:wavy;"
                                   "text-decoration-thickness:0.15em;text-decoration-color:" + color + ";");
  EXPECT_EQ(run.ToCss(nullptr, 1), "text-decoration:line-through;");
  EXPECT_EQ(run.ToCss(nullptr, 2), "");

  run.Strike = false;
  run.DoubleStrike = true;
  run.UnderlineStyle.reset();
  run.ThickUnderline = false;
  // With an underline present the double strike is drawn as a plain line-through; the double style
  // returns below once the underline is off.
  EXPECT_EQ(run.ToCss(nullptr, 0), "text-decoration:underline line-through;text-decoration-color:" + color + ";");
  run.Underline = false;
  EXPECT_EQ(run.ToCss(nullptr, 0), "text-decoration:line-through;text-decoration-style:double;");
}

TEST(WordRunFormattingTest, EffectiveValuesFollowTheScript) {
  WordRunFormatting run;
  // Bold is set only on the ordinary side and italic only on the complex-script side, so each
  // answer shows which side was read.
  run.Bold = true;
  run.HasComplexScriptToggles = true;
  run.ComplexScriptItalic = true;
  run.SizeHalfPoints = 24;
  run.ComplexScriptSizeHalfPoints = 28;
  run.FontName = "Calibri";
  run.ComplexScriptFontName = "David";
  run.EastAsianFontName = "SimSun";
  EXPECT_TRUE(run.EffectiveIsBold());
  EXPECT_FALSE(run.EffectiveIsItalic());
  EXPECT_EQ(run.EffectiveFontSizeHalfPoints(), 24);
  EXPECT_EQ(run.EffectiveFontName(), "Calibri");
  EXPECT_EQ(run.EastAsianFontSwitch(), "SimSun");

  // This one flag moves all the effective values to the complex-script fields and turns the East
  // Asian switch off.
  run.RightToLeft = true;
  EXPECT_FALSE(run.EffectiveIsBold());
  EXPECT_TRUE(run.EffectiveIsItalic());
  EXPECT_EQ(run.EffectiveFontSizeHalfPoints(), 28);
  EXPECT_EQ(run.EffectiveFontName(), "David");
  EXPECT_EQ(run.EastAsianFontSwitch(), std::nullopt);

  // The empty name gives way to Calibri, but is returned once no ordinary name is left.
  run.ComplexScriptFontName = "";
  EXPECT_EQ(run.EffectiveFontName(), "Calibri");
  run.FontName.reset();
  EXPECT_EQ(run.EffectiveFontName(), "");
  run.ComplexScriptSizeHalfPoints = 0;
  EXPECT_EQ(run.EffectiveFontSizeHalfPoints(), 24);
  // The reverse fallback: an ordinary run without its own size takes the complex-script 20.
  run.SizeHalfPoints = 0;
  run.RightToLeft = false;
  run.ComplexScriptSizeHalfPoints = 20;
  EXPECT_EQ(run.EffectiveFontSizeHalfPoints(), 20);

  WordRunFormatting latin;
  latin.FontName = "SimSun";
  latin.EastAsianFontName = "SimSun";
  // No switch is needed when the run's effective font is already the East Asian one.
  EXPECT_EQ(latin.EastAsianFontSwitch(), std::nullopt);
  latin.Background = "yellow";
  latin.Shading = "00FF00";
  EXPECT_EQ(latin.BackgroundCss(), "yellow");
  latin.Background.reset();
  EXPECT_EQ(latin.BackgroundCss(), "#00FF00");
}

TEST(WordRunFormattingTest, IsEastAsianCharacterBounds) {
  for (const char16_t yes : {u'\u1100', u'\u11FF', u'\u2E80', u'\u4E00', u'\u9FFF', u'\uA960', u'\uAC00',
                             u'\uD7AF', u'\uF900', u'\uFE30', u'\uFF00', u'\uFFEF'}) {
    EXPECT_TRUE(WordRunFormatting::IsEastAsianCharacter(yes)) << static_cast<int>(yes);
  }
  for (const char16_t no : {u'A', u'\u05D0', u'\u10FF', u'\u1200', u'\u2E7F', u'\uA000', u'\uD7B0', char16_t{0xD800},
                            char16_t{0xDFFF}, u'\uFE50', u'\uFFF0'}) {
    EXPECT_FALSE(WordRunFormatting::IsEastAsianCharacter(no)) << static_cast<int>(no);
  }
}

TEST(WordToggleLayersTest, StyleLayersFlipAndDirectFormattingDecides) {
  constexpr std::uint16_t kBold = WordToggleLayers::kBold;
  WordToggleLayers layers;
  layers.Set(1, kBold, true);
  layers.Set(2, kBold, true);
  EXPECT_FALSE(layers.IsOn(kBold));  // two flips
  layers.Set(3, kBold, true);
  EXPECT_TRUE(layers.IsOn(kBold));
  // Clearing the third flip leaves two that cancel, so the next check depends on the defaults
  // layer alone.
  layers.Set(3, kBold, false);
  layers.Set(0, kBold, true);
  EXPECT_TRUE(layers.IsOn(kBold));  // the defaults turn it on plainly
  EXPECT_FALSE(layers.IsOn(WordToggleLayers::kItalic));

  // Direct formatting turns bold off although the defaults still have it on.
  layers.Set(4, kBold, false);
  EXPECT_FALSE(layers.IsOn(kBold));
  // Layer 9 is treated like 4 and lands in the direct words, so it replaces the direct bold set
  // just above.
  layers.Set(9, kBold | WordToggleLayers::kItalic, true);
  EXPECT_TRUE(layers.IsOn(WordToggleLayers::kItalic));
  EXPECT_EQ(layers.DirectMask, kBold | WordToggleLayers::kItalic);
  EXPECT_EQ(layers.DefaultsLayer, kBold);
  EXPECT_EQ(layers.TableStyleLayer, kBold);
  EXPECT_EQ(layers.CharacterStyleLayer, 0);

  // Copies carry the layers; the CSS never reads them.
  WordRunFormatting run;
  run.Toggles = layers;
  const WordRunFormatting copy = run;
  EXPECT_EQ(copy.Toggles, layers);
  EXPECT_EQ(copy.ToCss(nullptr, kAll), "");
}

}  // namespace
}  // namespace orv::viewer
