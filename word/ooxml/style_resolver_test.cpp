/*
 * Pins down the style cascade and its CSS output with small XML snippets. ParseW binds the
 * prefixes, RunOf and ParaOf apply one element to an empty record, and the tests compare fields or
 * the exact declaration text. Because whole strings are compared, the order of declarations is
 * part of what is checked. The StyleResolver tests keep the parsed document in a local variable,
 * since the resolver points into it.
 */
#include "word/ooxml/style_resolver.h"

#include <gtest/gtest.h>

#include "word/ooxml/ooxml_attributes.h"
#include "word/ooxml/ooxml_test_package.h"

namespace orv::word::ooxml {
namespace {

// Applies without toggling, as for direct properties. The record owns its strings, so it can be
// returned after the document is gone.
RunProps RunOf(std::string_view rpr) {
  auto doc = testing::ParseW(rpr);
  RunProps rp;
  rp.Apply(doc.Root(), false);
  return rp;
}

ParaProps ParaOf(std::string_view ppr) {
  auto doc = testing::ParseW(ppr);
  ParaProps pp;
  pp.Apply(doc.Root(), false);
  return pp;
}

TEST(StyleResolver, ChainStopsAtLoopsAndAtFiftyStyles) {
  std::string styles = "<w:styles>"
                       "<w:style w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style>"
                       "<w:style w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>";
  // s0 has no parent and each later style is based on the one before, so s59 heads a line of 60
  // styles, ten more than the limit.
  for (int i = 0; i < 60; ++i) {
    styles += "<w:style w:styleId=\"s" + std::to_string(i) + "\">";
    if (i > 0) styles += "<w:basedOn w:val=\"s" + std::to_string(i - 1) + "\"/>";
    styles += "</w:style>";
  }
  styles += "</w:styles>";
  auto doc = testing::ParseW(styles);
  StyleResolver resolver(doc.Root());
  auto loop = resolver.Chain("A");
  ASSERT_EQ(loop.size(), 2u);
  // The walk takes A, then B, and stops at A again; reversed, the requested style comes last.
  EXPECT_EQ(loop.back()->AttributeValue(kW, "styleId"), "A");
  auto long_chain = resolver.Chain("s59");
  ASSERT_EQ(long_chain.size(), 50u);
  // Fifty styles counted back from s59 end at s10, so the furthest ancestors are the ones cut off.
  EXPECT_EQ(long_chain.front()->AttributeValue(kW, "styleId"), "s10");
  EXPECT_EQ(long_chain.back()->AttributeValue(kW, "styleId"), "s59");
  // An unknown id and no id at all both give an empty chain, not an error.
  EXPECT_TRUE(resolver.Chain("missing").empty());
  EXPECT_TRUE(resolver.Chain(std::nullopt).empty());
}

TEST(StyleResolver, StyleLayersToggleAndDirectPropertiesSet) {
  auto doc = testing::ParseW(
      "<w:styles>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:rPr><w:b/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Para\"><w:basedOn w:val=\"Base\"/><w:rPr><w:b/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"NotBold\"><w:rPr><w:b w:val=\"0\"/></w:rPr></w:style>"
      "</w:styles>");
  StyleResolver resolver(doc.Root());
  ParaProps pp = resolver.ResolveParagraph("Para", nullptr);
  // Base turns bold on and Para, based on it, toggles it off.
  EXPECT_FALSE(pp.Run.Bold.value_or(false));
  auto direct = testing::ParseW("<w:rPr><w:b/></w:rPr>");
  // The direct w:b sets bold without toggling, over a paragraph that is not bold.
  EXPECT_TRUE(resolver.ResolveRun(std::nullopt, direct.Root(), pp.Run).Bold.value_or(false));
  ParaProps bold = resolver.ResolveParagraph("Base", nullptr);
  EXPECT_TRUE(bold.Run.Bold.value_or(false));
  // The fallback is true here, so the check fails unless the style has explicitly stored false.
  EXPECT_FALSE(resolver.ResolveRun("NotBold", nullptr, bold.Run).Bold.value_or(true));
}

TEST(StyleResolver, DefaultsOutlineLevelsAndNames) {
  auto doc = testing::ParseW(
      "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/><w:rFonts w:ascii=\"Arial\"/></w:rPr>"
      "</w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "<w:rPr><w:color w:val=\"112233\"/></w:rPr></w:style>"
      "<w:style w:styleId=\"H\"><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
      "<w:style w:styleId=\"H2\"><w:basedOn w:val=\"H\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr></w:style>"
      "<w:style w:styleId=\"H3\"><w:basedOn w:val=\"H\"/><w:pPr><w:outlineLvl w:val=\"4\"/></w:pPr></w:style>"
      "</w:styles>");
  StyleResolver resolver(doc.Root());
  // Font and size come from the document defaults, as Normal sets neither; 24 half-points make
  // 12pt.
  EXPECT_EQ(resolver.DefaultRun().BaseFontCss(), "font-family:'Arial',serif;font-size:12pt;");
  // The colour comes from the default paragraph style, which shows that DefaultRun holds both
  // layers.
  EXPECT_EQ(resolver.DefaultRun().Color, "112233");
  // H2's own level 9 is out of range, so H's level 1 stands, while H3's valid 4 replaces it.
  EXPECT_EQ(resolver.OutlineLvlOf("H2"), 1);
  EXPECT_EQ(resolver.OutlineLvlOf("H3"), 4);
  EXPECT_EQ(resolver.OutlineLvlOf("Normal"), std::nullopt);
  EXPECT_EQ(resolver.NameOf("Normal"), "Normal");
  EXPECT_EQ(resolver.NameOf("H"), std::nullopt);
  // A null root is allowed and leaves the default run without font or size.
  StyleResolver empty(nullptr);
  EXPECT_EQ(empty.DefaultRun().BaseFontCss(), "");
}

TEST(RunProps, ReadsEachProperty) {
  EXPECT_FALSE(RunOf("<w:rPr><w:u w:val=\"NONE\"/></w:rPr>").Underline);
  EXPECT_TRUE(RunOf("<w:rPr><w:u/></w:rPr>").Underline);
  // The accepted sizes run from 1 to 399, so both 400 and 0 leave the field unset.
  EXPECT_EQ(RunOf("<w:rPr><w:sz w:val=\"400\"/></w:rPr>").Sz, 0);
  EXPECT_EQ(RunOf("<w:rPr><w:sz w:val=\"0\"/></w:rPr>").Sz, 0);
  EXPECT_EQ(RunOf("<w:rPr><w:sz w:val=\"21\"/></w:rPr>").CssDelta({}), "font-size:10.5pt;");
  // w:rtl switches to the complex script size. The next two lines show sz winning without it, and
  // szCs filling in when sz is missing.
  EXPECT_EQ(RunOf("<w:rPr><w:rtl/><w:sz w:val=\"24\"/><w:szCs w:val=\"28\"/></w:rPr>").EffectiveHalfPt(), 28);
  EXPECT_EQ(RunOf("<w:rPr><w:sz w:val=\"24\"/><w:szCs w:val=\"28\"/></w:rPr>").EffectiveHalfPt(), 24);
  EXPECT_EQ(RunOf("<w:rPr><w:szCs w:val=\"28\"/></w:rPr>").EffectiveHalfPt(), 28);
  // "red" is not hex and "12345" has five digits, whereas three and six digits are accepted below.
  for (const char* ignored : {"auto", "red", "12345"})
    EXPECT_FALSE(RunOf("<w:rPr><w:color w:val=\"" + std::string(ignored) + "\"/></w:rPr>").Color) << ignored;
  EXPECT_EQ(RunOf("<w:rPr><w:color w:val=\"F00\"/></w:rPr>").Color, "F00");
  EXPECT_EQ(RunOf("<w:rPr><w:color w:val=\"ff0000\"/></w:rPr>").Color, "ff0000");
  // Highlight wins over shading when both are present.
  EXPECT_EQ(RunOf("<w:rPr><w:shd w:fill=\"00FF00\"/><w:highlight w:val=\"darkYellow\"/></w:rPr>").CssDelta({}),
            "background-color:#808000;");
  EXPECT_EQ(RunOf("<w:rPr><w:shd w:fill=\"00FF00\"/></w:rPr>").CssDelta({}), "background-color:#00FF00;");
  // An empty cs is still present, so ascii is never tried and the empty name is not stored.
  EXPECT_EQ(RunOf("<w:rPr><w:rFonts w:cs=\"\" w:ascii=\"Arial\"/></w:rPr>").Font, std::nullopt);
  // The lookup order decides, not the order in which the attributes are written.
  EXPECT_EQ(RunOf("<w:rPr><w:rFonts w:hAnsi=\"Frank\" w:ascii=\"Arial\"/></w:rPr>").Font, "Arial");
}

TEST(RunProps, OnlySafeTextReachesTheStyleSheet) {
  // The XML parser turns the entities back into angle brackets, so the filter meets the real
  // characters and leaves only letters and digits.
  RunProps font = RunOf("<w:rPr><w:rFonts w:ascii=\"x'}&lt;/style&gt;&lt;script&gt;alert(1)\"/></w:rPr>");
  EXPECT_EQ(font.CssDelta({}), "font-family:'xstylescriptalert1',serif;");
  EXPECT_EQ(RunProps::SafeFontName("Times New Roman_1.0-x"), "Times New Roman_1.0-x");
  const std::pair<const char*, const char*> highlights[] = {
      {"darkBlue", "#000080"}, {"yellow", "#FFFF00"}, {"green", "#00FF00"}, {"darkGray", "#808080"},
      {"LightGray", "#C0C0C0"}};
  // "LightGray" is included because the lookup ignores case.
  for (auto [value, css] : highlights) EXPECT_EQ(RunProps::MapHighlight(value), css) << value;
  for (const char* bad : {"</style><script>", "orange", "#ff0000", ""})
    EXPECT_EQ(RunProps::MapHighlight(bad), std::nullopt) << bad;
}

TEST(RunProps, CssDeltaUndoesOnlyWhatItMay) {
  RunProps base = RunOf(
      "<w:rPr><w:b/><w:i/><w:u/><w:vertAlign w:val=\"superscript\"/><w:color w:val=\"FF0000\"/>"
      "<w:sz w:val=\"30\"/><w:caps/><w:smallCaps/><w:bdr w:val=\"single\"/></w:rPr>");
  // A plain run over a styled base resets what has a reset. Colour, size and border are absent
  // from the expected text because CssDelta writes no undo for them.
  EXPECT_EQ(RunProps{}.CssDelta(base),
            "font-weight:normal;font-style:normal;text-decoration:none;vertical-align:baseline;"
            "text-transform:none;font-variant:normal;");
  // The space after "underline" is part of the output; it separates a line-through that may
  // follow.
  EXPECT_EQ(base.CssDelta({}),
            "font-weight:bold;font-style:italic;text-decoration:underline ;vertical-align:super;font-size:.83em;"
            "color:#FF0000;font-size:15pt;text-transform:uppercase;font-variant:small-caps;"
            "border:1pt solid currentColor;padding:0 2px;");
  EXPECT_EQ(RunOf("<w:rPr><w:u/><w:dstrike/></w:rPr>").CssDelta({}), "text-decoration:underline line-through;");
  EXPECT_EQ(base.CssDelta(base), "");
}

TEST(ParaProps, AlignmentIndentsSpacingAndBorders) {
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:bidi/><w:jc w:val=\"start\"/></w:pPr>")),
            "text-align:left;direction:rtl;");
  // 240 twips is below the 280 limit for "atLeast", so nothing is written; 280 itself counts and
  // gives 14pt.
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:spacing w:line=\"240\" w:lineRule=\"atLeast\"/></w:pPr>")), "");
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:spacing w:line=\"280\" w:lineRule=\"atLeast\"/></w:pPr>")),
            "line-height:14pt;");
  // Without a lineRule the value is read as "auto": 300 / 240 is 125%.
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:spacing w:line=\"300\"/></w:pPr>")), "line-height:125%;");
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:spacing w:line=\"276\" w:before=\"120\" w:after=\"0\"/></w:pPr>")),
            "margin-top:6pt;margin-bottom:0pt;line-height:115%;");
  // There is no w:end, so "right" supplies the end indent: 360 twips, or 18pt.
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:ind w:start=\"720\" w:right=\"360\" w:hanging=\"360\"/></w:pPr>")),
            "padding-inline-start:36pt;padding-inline-end:18pt;text-indent:-18pt;");
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:ind w:firstLine=\"240\"/></w:pPr>")), "text-indent:12pt;");
  // The top side is off whatever the case of "NONE", but the left side has no value and so counts
  // as a border.
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:pBdr><w:top w:val=\"NONE\"/><w:left/></w:pBdr>"
                                "<w:shd w:fill=\"abc\"/></w:pPr>")),
            "background-color:#abc;border:1px solid #888;padding:.2rem .5rem;");
  EXPECT_EQ(ParagraphCss(ParaOf("<w:pPr><w:pBdr><w:top w:val=\"none\"/></w:pBdr></w:pPr>")), "");
}

TEST(CssClasses, SharesClassesPerDeclarationText) {
  CssClasses css;
  EXPECT_EQ(css.ClassFor(""), "");
  // The empty text before this used up no number, so the first real declaration is c1.
  EXPECT_EQ(css.ClassFor("text-align:center;"), "c1");
  EXPECT_EQ(css.ClassFor("font-weight:bold;"), "c2");
  // Repeated text gets its old class back, and Emit writes it once.
  EXPECT_EQ(css.ClassFor("text-align:center;"), "c1");
  EXPECT_EQ(css.Emit(), ".c1{text-align:center;}.c2{font-weight:bold;}");
}

}  // namespace
}  // namespace orv::word::ooxml
