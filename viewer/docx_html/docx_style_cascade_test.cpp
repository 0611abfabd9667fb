/*
 * Checks how DocxStyleCascade turns small WordprocessingML fragments into formatting records, CSS
 * text and style lists. The usual path is that Style and Styles assemble a styles part as text,
 * Load parses it, and a cascade takes the document over, while direct properties come from Element
 * as a separate document that stays alive as long as its Root pointer is in use. Where both are
 * tested, ResolveParagraph runs before ResolveRun, because a run starts from the paragraph's
 * MarkFormatting. Tests with a Case table build a new cascade per case, so no cached result passes
 * between cases. Theme and settings are held by pointer and therefore declared before the cascade
 * that uses them.
 */
#include "viewer/docx_html/docx_style_cascade.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

// The cascade matches names in this namespace, so a fragment without the binding would parse but
// none of its properties would be found.
const std::string kNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The loader takes a function that opens the stream, not the stream itself, so each call gets a
// fresh reader over its own copy of the bytes. A failed load prints the XML that caused it. The
// caller must keep the returned document for as long as it uses elements of its tree.
WordXmlDocument Load(const std::string& xml) {
  auto doc = WordDocumentXml::LoadPartKeepingContentBeforeFirstError(
      [&] { return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end())); });
  EXPECT_TRUE(doc.has_value()) << xml;
  return std::move(*doc);
}

WordXmlDocument Styles(const std::string& inner) { return Load("<w:styles " + kNs + ">" + inner + "</w:styles>"); }

// An element such as "<w:pPr>…</w:pPr>" with the namespace bound on it.
WordXmlDocument Element(const std::string& xml) {
  // The name ends at the first space, slash or closing bracket after the opening one, and the
  // namespace goes in there, ahead of existing attributes. For "<w:pPr>" the end is index 6, which
  // gives "<w:pPr xmlns:w=…>"; "<w:sz/>" and "<w:ind w:left=…>" work the same way.
  const std::size_t name_end = xml.find_first_of(" />", 1);
  return Load(xml.substr(0, name_end) + " " + kNs + xml.substr(name_end));
}

// The extra text is placed directly after the closing quote of styleId, so it must begin with a
// space, as in " w:default=\"1\"".
std::string Style(const std::string& type, const std::string& id, const std::string& inner,
                  const std::string& extra = "") {
  return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\"" + extra + ">" + inner + "</w:style>";
}

std::string RunCss(const WordRunFormatting& run) { return run.ToCss(nullptr, WordRunFormatting::kAllDecorations); }

// The expected value is the direct setting when there is one, else the defaults OR (paragraph
// style XOR character style). Bold in both styles flips twice and ends off, but with bold in the
// defaults as well it stays on.
TEST(DocxStyleCascadeTest, TogglesXorAcrossStyleLayersOrWithDefaultsAndDirectWins) {
  struct Case {
    const char* name;
    std::string defaults, paragraph_style, character_style, direct;
    bool bold;
  } cases[] = {
      {"paragraph and character style", "", "<w:b/>", "<w:b/>", "", false},
      {"paragraph style only", "", "<w:b/>", "", "", true},
      {"defaults and paragraph style", "<w:b/>", "<w:b/>", "", "", true},
      {"defaults and both styles", "<w:b/>", "<w:b/>", "<w:b/>", "", true},
      {"direct off over everything", "<w:b/>", "<w:b/>", "", "<w:b w:val=\"0\"/>", false},
      {"direct on over two styles", "", "<w:b/>", "<w:b/>", "<w:b/>", true},
      {"style value false", "", "<w:b w:val=\"false\"/>", "", "", false},
      {"off is any other text", "", "<w:b w:val=\"True\"/>", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxStyleCascade cascade(
        Styles("<w:docDefaults><w:rPrDefault><w:rPr>" + c.defaults + "</w:rPr></w:rPrDefault></w:docDefaults>" +
               Style("paragraph", "P", "<w:rPr>" + c.paragraph_style + "</w:rPr>") +
               Style("character", "C", "<w:rPr>" + c.character_style + "</w:rPr>")),
        nullptr);
    // MarkFormatting has to carry the separate toggle layers and not just a resolved Bold. A
    // paragraph style alone, and defaults plus that style, both resolve to bold here; yet adding a
    // bold character style gives off in the first case and on in the second.
    const WordParagraphFormatting p = cascade.ResolveParagraph("P", nullptr, std::nullopt, 0, nullptr);
    const WordXmlDocument rPr = Element("<w:rPr><w:rStyle w:val=\"C\"/>" + c.direct + "</w:rPr>");
    const WordRunFormatting run = cascade.ResolveRun(p.MarkFormatting, rPr.Root());
    EXPECT_EQ(run.Bold, c.bold);
    // Compares presence with the expected flag, so a run that is not bold must also leave the
    // declaration out.
    EXPECT_EQ(RunCss(run).find("font-weight:bold") != std::string::npos, c.bold) << RunCss(run);
  }
}

TEST(DocxStyleCascadeTest, ComplexScriptRunsTakeBcsAndIcsAndWebHiddenHides) {
  DocxStyleCascade cascade(Styles(""), nullptr);
  const WordRunFormatting base;
  // In a right-to-left run b has no effect on Bold, because bCs is read in its place and is not
  // stated; iCs does set Italic. The cs element of the next fragment has the same effect as rtl.
  const WordXmlDocument rtl = Element("<w:rPr><w:b/><w:iCs/><w:rtl/></w:rPr>");
  const WordRunFormatting r = cascade.ResolveRun(base, rtl.Root());
  EXPECT_FALSE(r.Bold);
  EXPECT_TRUE(r.Italic);
  // Once the complex-script values have been taken into Bold and Italic, the record no longer
  // reports them as pending.
  EXPECT_FALSE(r.HasComplexScriptToggles);
  const WordXmlDocument cs = Element("<w:rPr><w:bCs/><w:cs/></w:rPr>");
  EXPECT_TRUE(cascade.ResolveRun(base, cs.Root()).Bold);
  // webHidden hides the run on its own, even where vanish is explicitly off.
  const WordXmlDocument hidden = Element("<w:rPr><w:vanish w:val=\"0\"/><w:webHidden/></w:rPr>");
  EXPECT_TRUE(cascade.ResolveRun(base, hidden.Root()).Hidden);
}

TEST(DocxStyleCascadeTest, StyleChainsStopAtCyclesUnknownBasesAndThirtyTwoStyles) {
  std::string many;
  // S0 has no base and every later style is based on the one before it, so the full chain of S39
  // would hold 40 styles, more than kMaxStyleChain.
  for (int i = 0; i < 40; ++i) {
    many += Style("paragraph", "S" + std::to_string(i),
                  i == 0 ? "" : "<w:basedOn w:val=\"S" + std::to_string(i - 1) + "\"/>");
  }
  DocxStyleCascade cascade(
      Styles(Style("paragraph", "Self", "<w:basedOn w:val=\"Self\"/>") +
             Style("paragraph", "A", "<w:basedOn w:val=\"B\"/>") + Style("paragraph", "B", "<w:basedOn w:val=\"A\"/>") +
             Style("paragraph", "U", "<w:basedOn w:val=\"Nowhere\"/>") + many),
      nullptr);
  const auto ids = [&](std::optional<std::string_view> id) {
    std::vector<std::string> out;
    for (const WordXmlElement* s : cascade.StyleChain(id)) {
      out.emplace_back(*s->AttributeValue(DocxNamespaces::kWordprocessingMl, "styleId"));
    }
    return out;
  };
  // Self ends at its first repeated id. A leads to B and B back to A, so the walk stops with both,
  // base first. U names a base that does not exist and keeps just itself.
  EXPECT_EQ(ids("Self"), std::vector<std::string>{"Self"});
  EXPECT_EQ(ids("A"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ids("U"), std::vector<std::string>{"U"});
  EXPECT_TRUE(ids(std::nullopt).empty());
  const auto chain = ids("S39");
  // The limit keeps the styles nearest to the requested one and drops the far bases: 32 styles
  // ending at S39 begin at S8, since 39 - 31 = 8.
  ASSERT_EQ(chain.size(), 32u);
  EXPECT_EQ(chain.front(), "S8");
  EXPECT_EQ(chain.back(), "S39");
  // Equal addresses show that the second call returned the cached list. References into the cache
  // stay valid while it grows, because inserting into a std::map does not move its entries.
  EXPECT_EQ(&cascade.StyleChain("S39"), &cascade.StyleChain("S39"));
}

TEST(DocxStyleCascadeTest, DuplicateIdsDefaultsNamesAndHeadingLevels) {
  DocxStyleCascade cascade(
      Styles(Style("paragraph", "X", "<w:name w:val=\"First\"/>") + Style("paragraph", "Y", "<w:name w:val=\"Y\"/>") +
             Style("paragraph", "X", "<w:name w:val=\"heading 1\"/>") +
             "<w:style w:styleId=\"NoType\" w:default=\"1\"/>" + Style("character", "Off", "", " w:default=\"0\"") +
             Style("paragraph", "H3", "<w:name w:val=\"HEADING 3\"/>") +
             Style("paragraph", "H3x", "<w:name w:val=\"Heading3\"/>") +
             Style("paragraph", "H10", "<w:name w:val=\"heading 10\"/>") +
             Style("paragraph", "H0", "<w:name w:val=\"heading 0\"/>") +
             Style("paragraph", "Out", "<w:name w:val=\"Body\"/><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>") +
             Style("paragraph", "Body9", "<w:name w:val=\"heading 2\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>")),
      nullptr);
  // A style without a type is no default even when marked so, and w:default="0" does not mark one.
  EXPECT_FALSE(cascade.DefaultParagraphStyleId());
  EXPECT_FALSE(cascade.DefaultCharacterStyleId());
  // The later X replaced the element in the place of the first.
  EXPECT_EQ(cascade.StyleIdByName("HEADING 1"), "X");
  // The name went away with the first X element, so neither a style name nor an id matches it.
  EXPECT_FALSE(cascade.StyleIdByName("First"));
  // No style is named H10, so the text is tried as an id and found. "nothing" is neither a name
  // nor an id.
  EXPECT_EQ(cascade.StyleIdByName("H10"), "H10");
  EXPECT_FALSE(cascade.StyleIdByName("nothing"));
  EXPECT_EQ(cascade.StylesById()[0].first, "X");
  // An outline level counts from 0, so Out gives 0 + 1 = 1. Body9 states 9, which is outside 0..8,
  // so its name "heading 2" decides. Names need the space and a number from 1 to 9: "Heading3",
  // "heading 10" and "heading 0" give 0, as does an unknown id.
  const struct {
    const char* id;
    int level;
  } headings[] = {{"H3", 3}, {"H3x", 0}, {"H10", 0}, {"H0", 0}, {"Out", 1}, {"Body9", 2}, {"X", 1}, {"Nope", 0}};
  for (const auto& h : headings) EXPECT_EQ(cascade.HeadingLevelOf(h.id), h.level) << h.id;
  EXPECT_EQ(cascade.HeadingLevelOf(std::nullopt), 0);
}

TEST(DocxStyleCascadeTest, DefaultStyleAdjustmentInTables) {
  // Normal repeats the 22 half-points of the document defaults, while the table style says 20 and
  // centred. The test needs these differing values to show whether the table style or the default
  // paragraph style won.
  const std::string styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
      Style("paragraph", "Normal", "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:rPr><w:sz w:val=\"22\"/></w:rPr>",
            " w:default=\"1\"") +
      Style("paragraph", "Other", "<w:rPr><w:sz w:val=\"22\"/></w:rPr>") +
      Style("table", "Grid", "<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:rPr><w:sz w:val=\"20\"/></w:rPr>");
  DocxStyleCascade cascade(Styles(styles), nullptr);
  const WordParagraphFormatting in_table = cascade.ResolveParagraph(std::nullopt, nullptr, "Grid", 0, nullptr);
  // For the default paragraph style the table style's size and alignment win: 20 instead of 22,
  // and 1 (centre) instead of Normal's left. StyleId is still filled with the default style's id
  // although the caller passed none.
  EXPECT_EQ(in_table.MarkFormatting.SizeHalfPoints, 20);
  EXPECT_EQ(in_table.Alignment, 1);
  EXPECT_EQ(in_table.StyleId, "Normal");
  EXPECT_NE(in_table.ToCss(std::nullopt).find("text-align:center"), std::string::npos) << in_table.ToCss({});
  const WordParagraphFormatting other = cascade.ResolveParagraph("Other", nullptr, "Grid", 0, nullptr);
  // Other states the same 22 but is not the default style, so the adjustment does not apply and
  // the paragraph style beats the table style as usual.
  EXPECT_EQ(other.MarkFormatting.SizeHalfPoints, 22);
  EXPECT_EQ(other.Alignment, 1);  // no later layer overwrote the table style's alignment
  const WordParagraphFormatting outside = cascade.ResolveParagraph(std::nullopt, nullptr, std::nullopt, 0, nullptr);
  EXPECT_EQ(outside.MarkFormatting.SizeHalfPoints, 22);
  EXPECT_EQ(outside.Alignment, 0);

  const WordXmlDocument settings_doc =
      Load("<w:settings " + kNs +
           " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:compat><w:compatSetting "
           "w:name=\"overrideTableStyleFontSizeAndJustification\" w:uri=\"http://schemas.microsoft.com/office/word\" "
           "w:val=\"1\"/></w:compat></w:settings>");
  const DocxCompatibilitySettings settings(settings_doc.Root());
  // Stops here if the setting was not read, since the checks below would then fail for a reason
  // outside the cascade.
  ASSERT_TRUE(settings.OverrideTableStyleFontSizeAndJustification());
  DocxStyleCascade overriding(Styles(styles), nullptr);
  // Without this call the cascade would keep the default settings and give the 20 and centred
  // result from above. With the setting on, Normal's own 22 and left alignment stand.
  overriding.SetCompatibility(settings);
  const WordParagraphFormatting kept = overriding.ResolveParagraph(std::nullopt, nullptr, "Grid", 0, nullptr);
  EXPECT_EQ(kept.MarkFormatting.SizeHalfPoints, 22);
  EXPECT_EQ(kept.Alignment, 0);
}

TEST(DocxStyleCascadeTest, ParagraphPropertiesAsCss) {
  struct Case {
    const char* name;
    // style_pPr is the content of style S's pPr and pPr that of the paragraph itself, so a case
    // can show direct properties replacing or removing inherited ones.
    std::string style_pPr, pPr;
    std::string expect;  // a piece of the paragraph CSS
    std::string absent;  // a piece it must not hold
  } cases[] = {
      {"start not a number falls back to left", "", "<w:ind w:start=\"x\" w:left=\"720\"/>", "margin-inline-start:36pt",
       ""},
      {"start wins over left", "", "<w:ind w:start=\"360\" w:left=\"720\"/>", "margin-inline-start:18pt", "36pt"},
      {"hanging wins over firstLine", "", "<w:ind w:hanging=\"360\" w:firstLine=\"720\"/>", "text-indent:-18pt", ""},
      {"hanging at the int32 limit saturates", "", "<w:ind w:hanging=\"-2147483648\"/>", "text-indent:107374182.4pt",
       ""},
      {"jc left after a centred style", "<w:jc w:val=\"center\"/>", "<w:jc w:val=\"left\"/>", "text-align:left",
       "center"},
      {"tab size from the paragraph's own tabs", "<w:tabs><w:tab w:val=\"left\" w:pos=\"100\"/></w:tabs>",
       "<w:ind w:left=\"720\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"2160\"/></w:tabs>", "tab-size:72pt", ""},
      {"tab size at least 120", "", "<w:ind w:left=\"720\"/><w:tabs><w:tab w:pos=\"780\"/></w:tabs>", "tab-size:6pt",
       ""},
      {"tab size near the int32 limit saturates", "",
       "<w:ind w:left=\"-2147483648\"/><w:tabs><w:tab w:pos=\"2147483647\"/></w:tabs>", "tab-size:107374182.4pt", ""},
      {"border none removes an inherited border", "<w:pBdr><w:top w:val=\"single\"/></w:pBdr>",
       "<w:pBdr><w:top w:val=\"nil\"/></w:pBdr>", "", "border-top"},
      {"border default width and colour", "", "<w:pBdr><w:left w:val=\"single\"/></w:pBdr>", "0.5pt solid #000", ""},
      {"border spacing is the padding", "",
       "<w:pBdr><w:top w:val=\"single\" w:space=\"1\"/><w:left w:val=\"single\" w:space=\"4\"/>"
       "<w:bottom w:val=\"single\" w:space=\"6\"/><w:right w:val=\"single\" w:space=\"4\"/></w:pBdr>",
       "padding:1pt 4pt 6pt;", ""},
      {"border colour attack gives black", "",
       "<w:pBdr><w:top w:val=\"single\" w:color=\"&quot;&gt;&lt;svg\"/></w:pBdr>", "0.5pt solid #000", "svg"},
      {"shading clamped pattern", "", "<w:shd w:val=\"pct250\" w:color=\"FF0000\" w:fill=\"FFFFFF\"/>", "#FF0000", ""},
      {"negative pattern gives the fill", "", "<w:shd w:val=\"pct-40\" w:color=\"FF0000\" w:fill=\"00FF00\"/>",
       "#00FF00", ""},
      {"pct25 mixes", "", "<w:shd w:val=\"pct25\" w:color=\"FF0000\" w:fill=\"FFFFFF\"/>", "#FFBFBF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxStyleCascade cascade(Styles(Style("paragraph", "S", "<w:pPr>" + c.style_pPr + "</w:pPr>")), nullptr);
    const WordXmlDocument pPr = Element("<w:pPr>" + c.pPr + "</w:pPr>");
    const std::string css = cascade.ResolveParagraph("S", pPr.Root(), std::nullopt, 0, nullptr).ToCss(std::nullopt);
    if (!c.expect.empty()) {
      EXPECT_NE(css.find(c.expect), std::string::npos) << css;
    }
    // An empty text is found at position 0 of any string, so without this guard a case that names
    // no absent piece would fail.
    if (!c.absent.empty()) {
      EXPECT_EQ(css.find(c.absent), std::string::npos) << css;
    }
  }
}

TEST(DocxStyleCascadeTest, ParagraphRecordFields) {
  DocxStyleCascade cascade(
      Styles(Style("paragraph", "S",
                   "<w:pPr><w:spacing w:beforeAutospacing=\"1\"/><w:tabs><w:tab w:pos=\"720\"/><w:tab "
                   "w:pos=\"1440\" w:leader=\"dot\"/></w:tabs></w:pPr>")),
      nullptr);
  // Each direct property meets a style that sets something else: before=120 replaces the automatic
  // spacing, and the clear tab at 720 removes the inherited stop there.
  const WordXmlDocument pPr = Element(
      "<w:pPr><w:spacing w:before=\"120\" w:line=\"300\" w:lineRule=\"atLeast\"/><w:tabs><w:tab w:val=\"clear\" "
      "w:pos=\"720\"/><w:tab w:val=\"right\" w:pos=\"2160\"/><w:tab w:pos=\"-50\"/></w:tabs><w:numPr><w:ilvl "
      "w:val=\"2\"/></w:numPr><w:outlineLvl w:val=\"9\"/><w:bidi/></w:pPr>");
  const WordParagraphFormatting f = cascade.ResolveParagraph("S", pPr.Root(), std::nullopt, 0, nullptr);
  EXPECT_EQ(f.SpaceBeforeTwips, 120);
  EXPECT_FALSE(f.SpaceBeforeAuto);
  EXPECT_EQ(f.LineSpacing, 300);
  // "atLeast" is neither automatic nor exact, so both flags are false.
  EXPECT_FALSE(f.LineRuleAuto);
  EXPECT_FALSE(f.LineRuleExact);
  // Inherited and own stops merge and are sorted by position. 720 was cleared, 1440 comes from the
  // style with its dot leader, and -50 and 2160 are added. A stop without a type is "left", one
  // without a leader "none".
  ASSERT_EQ(f.TabStops->size(), 3u);
  EXPECT_EQ((*f.TabStops)[0], (WordTabStop{-50, "left", "none"}));
  EXPECT_EQ((*f.TabStops)[1], (WordTabStop{1440, "left", "dot"}));
  EXPECT_EQ((*f.TabStops)[2], (WordTabStop{2160, "right", "none"}));
  // Measured from an indent of 0 to the paragraph's own stop at 2160. The inherited stop at 1440
  // is nearer but does not count, nor does the one at -50.
  EXPECT_EQ(f.TabSizeTwips, 2160);
  // numPr holds a level but no numId, so the id keeps its unset value -1 while the level is still
  // stored.
  EXPECT_EQ(f.NumberingId, -1);
  EXPECT_EQ(f.NumberingLevel, 2);
  // The record keeps 9 as written; the 0..8 range is applied when a heading level is asked for.
  EXPECT_EQ(f.OutlineLevel, 9);
  EXPECT_TRUE(f.RightToLeft);

  // When one spacing element states both, automatic spacing wins over the number, here even over
  // 0.
  const WordXmlDocument both = Element("<w:pPr><w:spacing w:before=\"0\" w:beforeAutospacing=\"1\"/></w:pPr>");
  EXPECT_TRUE(cascade.ResolveParagraph("S", both.Root(), std::nullopt, 0, nullptr).SpaceBeforeAuto);
  const WordXmlDocument exact = Element("<w:pPr><w:spacing w:lineRule=\"exact\"/><w:bidi w:val=\"0\"/></w:pPr>");
  const WordParagraphFormatting e = cascade.ResolveParagraph("S", exact.Root(), std::nullopt, 0, nullptr);
  // A line rule without a line value is ignored, so the spacing stays automatic.
  EXPECT_TRUE(e.LineRuleAuto);
  EXPECT_FALSE(e.RightToLeft);
}

TEST(DocxStyleCascadeTest, NumberingLevelIndentRule) {
  DocxStyleCascade cascade(Styles(Style("paragraph", "List", "<w:pPr><w:ind w:left=\"1440\"/></w:pPr>")), nullptr);
  const WordXmlDocument level = Element("<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>");
  const WordParagraphFormatting through_style =
      cascade.ResolveParagraph("List", nullptr, std::nullopt, 0, level.Root());
  // The rule works per indent value. The style states left=1440, which beats the level's 720, but
  // it says nothing of hanging, so the level's 360 still applies and is stored as -360.
  EXPECT_EQ(through_style.IndentStartTwips, 1440);
  EXPECT_EQ(through_style.FirstLineIndentTwips, -360);
  const WordXmlDocument direct = Element("<w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr>");
  const WordParagraphFormatting own = cascade.ResolveParagraph("List", direct.Root(), std::nullopt, 0, level.Root());
  // The paragraph names the numbering itself through numId, so the level's 720 replaces the
  // style's 1440.
  EXPECT_EQ(own.IndentStartTwips, 720);
  EXPECT_EQ(own.NumberingId, 3);
}

TEST(DocxStyleCascadeTest, RunPropertiesAsCss) {
  // The typefaces have distinct names so that a result shows which slot was read: majorHAnsi must
  // give "Major Latin", and minorBidi the cs typeface "Minor CS", not the Hebr entry "David".
  const std::string theme_xml =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements><a:clrScheme "
      "name=\"x\"><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1></a:clrScheme><a:fontScheme "
      "name=\"f\"><a:majorFont><a:latin typeface=\"Major Latin\"/><a:ea typeface=\"\"/><a:cs typeface=\"Major "
      "Hebrew\"/></a:majorFont><a:minorFont><a:latin typeface=\"Minor Latin\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"Minor CS\"/><a:font script=\"Hebr\" typeface=\"David\"/></a:minorFont></a:fontScheme>"
      "</a:themeElements></a:theme>";
  const WordXmlDocument theme_doc = Load(theme_xml);
  const DocxTheme theme(theme_doc.Root(), nullptr);
  struct Case {
    const char* name;
    std::string style_rPr, rPr;
    std::string expect, absent;
  } cases[] = {
      {"auto clears an inherited colour", "<w:color w:val=\"FF0000\"/>", "<w:color w:val=\"auto\"/>", "", "color:"},
      {"theme colour wins", "", "<w:color w:val=\"FF0000\" w:themeColor=\"accent1\"/>", "#4472C4", "FF0000"},
      {"colour attack", "", "<w:color w:val=\"&quot;&gt;&lt;b\"/>", "", "color"},
      {"textFill gradient first stop", "",
       "<w14:textFill xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w14:gradFill><w14:gsLst>"
       "<w14:gs><w14:srgbClr w14:val=\"00AA00\"/></w14:gs><w14:gs><w14:srgbClr w14:val=\"0000AA\"/></w14:gs>"
       "</w14:gsLst></w14:gradFill></w14:textFill>",
       "#00AA00", "0000AA"},
      {"textFill attack", "",
       "<w14:textFill xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w14:solidFill>"
       "<w14:srgbClr w14:val=\"x;y:z\"/></w14:solidFill></w14:textFill>",
       "", "color"},
      {"highlight attack", "", "<w:highlight w:val=\"red;&quot; onmouseover=&quot;x\"/>", "", "background"},
      {"highlight not a schema name", "", "<w:highlight w:val=\"aliceblue\"/>", "", "background"},
      {"highlight name in any case", "", "<w:highlight w:val=\"DarkBlue\"/>", "#000080", ""},
      {"highlight yellow", "", "<w:highlight w:val=\"yellow\"/>", "background-color:", ""},
      {"highlight green is the format's bright green", "", "<w:highlight w:val=\"green\"/>", "#00ff00", "#008000"},
      {"underline dashDotDotHeavy", "", "<w:u w:val=\"dashDotDotHeavy\"/>", "text-decoration-style:dashed", ""},
      {"underline none", "<w:u w:val=\"single\"/>", "<w:u w:val=\"none\"/>", "", "underline"},
      {"underline colour only keeps the state", "<w:u w:val=\"double\"/>", "<w:u w:color=\"00FF00\"/>", "#00FF00", ""},
      {"theme fonts per script", "",
       "<w:rFonts w:asciiTheme=\"majorHAnsi\" w:ascii=\"Plain\" w:cstheme=\"minorBidi\"/>", "font-family:'Major Latin'",
       "Plain"},
      {"complex-script theme font of a right-to-left run", "",
       "<w:rFonts w:cstheme=\"minorBidi\" w:cs=\"Plain\"/><w:rtl/>", "font-family:'Minor CS'", "Plain"},
      {"plain font without theme font", "", "<w:rFonts w:asciiTheme=\"nonsense\" w:ascii=\"Plain\"/>",
       "font-family:'Plain'", ""},
      {"sz without val keeps the size", "<w:sz w:val=\"28\"/>", "<w:sz/>", "font-size:14pt", ""},
      {"baseline clears both", "<w:vertAlign w:val=\"superscript\"/>", "<w:vertAlign w:val=\"baseline\"/>", "",
       "vertical-align"},
      {"foreign shadow is on", "",
       "<w14:shadow xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:blurRad=\"1\"/>",
       "text-shadow", ""},
      {"main shadow off", "<w:shadow/>", "<w:shadow w:val=\"0\"/>", "", "text-shadow"},
      {"shading pct50 of autos", "", "<w:shd w:val=\"pct50\" w:color=\"auto\" w:fill=\"auto\"/>", "#7F7F7F", ""},
      {"solid with auto colour", "", "<w:shd w:val=\"solid\" w:color=\"auto\"/>", "#000000", ""},
      {"clear white shading", "", "<w:shd w:val=\"clear\" w:fill=\"ffffff\"/>", "", "background"},
      {"nil shading", "", "<w:shd w:val=\"nil\" w:fill=\"FF0000\"/>", "", "background"},
      {"em none", "<w:em w:val=\"dot\"/>", "<w:em w:val=\"none\"/>", "", "text-emphasis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxStyleCascade cascade(Styles(Style("character", "C", "<w:rPr>" + c.style_rPr + "</w:rPr>")), &theme);
    const WordXmlDocument rPr = Element("<w:rPr><w:rStyle w:val=\"C\"/>" + c.rPr + "</w:rPr>");
    // The base run is empty, so whatever shows up in the CSS comes from character style C, the
    // direct properties or the theme.
    const std::string css = RunCss(cascade.ResolveRun(WordRunFormatting{}, rPr.Root()));
    if (!c.expect.empty()) {
      EXPECT_NE(css.find(c.expect), std::string::npos) << css;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(css.find(c.absent), std::string::npos) << css;
    }
    // Holds for every case: a double quote would end a style attribute written in double quotes,
    // so font names are put in single quotes.
    EXPECT_EQ(css.find('"'), std::string::npos) << css;
  }
}

// The share is the percentage times ten, clamped to 0..1000: pct25 gives 250, pct250 stops at 1000
// and pct-40 at 0. 2147483647 × 10 does not fit in 32 bits and must still end at 1000. A missing
// number counts as 0, and diagCross as about a third.
TEST(DocxStyleCascadeTest, ShadingArithmetic) {
  EXPECT_EQ(DocxStyleCascade::PatternShare("pct25"), 250);
  EXPECT_EQ(DocxStyleCascade::PatternShare("pct10"), 100);
  EXPECT_EQ(DocxStyleCascade::PatternShare("pct250"), 1000);
  EXPECT_EQ(DocxStyleCascade::PatternShare("pct-40"), 0);
  EXPECT_EQ(DocxStyleCascade::PatternShare("pct2147483647"), 1000);
  EXPECT_EQ(DocxStyleCascade::PatternShare("pct"), 0);
  EXPECT_EQ(DocxStyleCascade::PatternShare("diagCross"), 333);
  EXPECT_EQ(DocxStyleCascade::HexToRgb(" 00ff10 "), 0x00FF10u);
  // Unreadable or absent text gives 0, which the caller cannot tell from a real 000000.
  EXPECT_EQ(DocxStyleCascade::HexToRgb("xyz"), 0u);
  EXPECT_EQ(DocxStyleCascade::HexToRgb(std::nullopt), 0u);
}

TEST(DocxStyleCascadeTest, LevelRunCssWritesOnlyWhatTheLevelSets) {
  DocxStyleCascade cascade(Styles(""), nullptr);
  const WordXmlDocument rPr = Element("<w:rPr><w:rFonts w:ascii=\"Symbol\"/><w:b/><w:color w:val=\"00FF00\"/></w:rPr>");
  const std::string css = cascade.LevelRunCss(rPr.Root(), false);
  EXPECT_NE(css.find("Symbol"), std::string::npos);
  EXPECT_NE(css.find("font-weight:bold"), std::string::npos);
  // With drop_fonts set the symbol font's name must not reach the CSS. Null run properties give an
  // empty text, not an error.
  EXPECT_EQ(cascade.LevelRunCss(rPr.Root(), true).find("Symbol"), std::string::npos);
  EXPECT_EQ(cascade.LevelRunCss(nullptr, false), "");
}

TEST(DocxStyleCascadeTest, TableLookAndConditionalParts) {
  const struct {
    std::string look;
    std::int32_t bits;
  } looks[] = {
      {"", 0x4A0},
      {"<w:tblLook w:val=\"04A0\"/>", 0x4A0},
      {"<w:tblLook w:val=\"0020\"/>", 0x020},
      {"<w:tblLook w:val=\"zz\"/>", 0x4A0},
      {"<w:tblLook w:firstRow=\"1\" w:noVBand=\"1\"/>", 0x7E0},
      {"<w:tblLook w:firstRow=\"0\" w:lastRow=\"0\" w:firstColumn=\"0\" w:lastColumn=\"0\" w:noHBand=\"0\" "
       "w:noVBand=\"0\"/>",
       0},
  };
  for (const auto& l : looks) {
    // An empty look stands for no tblLook at all. It must not reach Element, which needs a tag
    // name to split.
    if (l.look.empty()) {
      EXPECT_EQ(DocxTableConditionOrder::LookBits(nullptr), l.bits);
      continue;
    }
    const WordXmlDocument e = Element(l.look);
    EXPECT_EQ(DocxTableConditionOrder::LookBits(e.Root()), l.bits) << l.look;
  }

  // The spacing value serves as a mark that tells later which part a layer came from. The empty
  // tcPr lets the same styles test the cell properties too.
  const auto part = [](const std::string& type, const std::string& mark) {
    return "<w:tblStylePr w:type=\"" + type + "\"><w:pPr><w:spacing w:after=\"" + mark + "\"/></w:pPr><w:tcPr/>" +
           "</w:tblStylePr>";
  };
  // The parts are written out of order on purpose, with firstRow twice in T and once in Base, so
  // the result shows the order of precedence and not that of the document.
  DocxStyleCascade cascade(Styles(Style("table", "Base", part("firstRow", "1") + "<w:tcPr/>") +
                                  Style("table", "T",
                                        "<w:basedOn w:val=\"Base\"/>" + part("nwCell", "5") + part("firstRow", "2") +
                                            part("firstCol", "3") + part("firstRow", "4") + part("bogus", "9"))),
                           nullptr);
  std::vector<std::string> marks;
  for (const auto& [pPr, rPr] : cascade.TableStyleTextLayers("T", 0x800 | 0x200 | 0x004)) {
    const WordXmlElement* spacing = pPr ? pPr->FirstElement(DocxNamespaces::kWordprocessingMl, "spacing") : nullptr;
    marks.push_back(spacing ? std::string(*spacing->AttributeValue(DocxNamespaces::kWordprocessingMl, "after"))
                            : std::string("-"));
  }
  // The two dashes are the whole-table layers of Base and T, which have no pPr. Then firstCol
  // comes before firstRow and nwCell last; within firstRow the base style goes first (1), then T's
  // parts in document order (2, 4). The unknown type with mark 9 is left out.
  EXPECT_EQ(marks, (std::vector<std::string>{"-", "-", "3", "1", "2", "4", "5"}));
  // Later layers overwrite earlier ones, so the nwCell part's 5 remains.
  EXPECT_EQ(cascade.ResolveParagraph(std::nullopt, nullptr, "T", 0x800 | 0x200 | 0x004, nullptr).SpaceAfterTwips, 5);
  EXPECT_TRUE(cascade.TableStyleCellProperties(std::nullopt, 0x800).empty());
  const auto& cells = cascade.TableStyleCellProperties("T", 0x800);
  EXPECT_EQ(cells.size(), 4u);  // Base's own tcPr, then three firstRow parts
  EXPECT_EQ(&cells, &cascade.TableStyleCellProperties("T", 0x800));
  // Counts tcPr elements directly under the styles of the chain: Base has one, and those inside
  // conditional parts are not included.
  EXPECT_EQ(cascade.TableStyleProperties("T", "tcPr").size(), 1u);
}

TEST(DocxStyleCascadeTest, NoStylesGivesPlainDefaults) {
  DocxStyleCascade cascade(std::nullopt, nullptr);
  const WordParagraphFormatting f = cascade.ResolveParagraph("Anything", nullptr, std::nullopt, 0, nullptr);
  EXPECT_EQ(f.ToCss(std::nullopt), WordParagraphFormatting{}.ToCss(std::nullopt));
  // An id without a style changes no formatting but is still kept in the record.
  EXPECT_EQ(f.StyleId, "Anything");
  EXPECT_FALSE(cascade.IsDocumentRightToLeft());
  // An rtl in the default run properties is enough to make the whole document right-to-left,
  // without any style or paragraph.
  DocxStyleCascade rtl(Styles("<w:docDefaults><w:rPrDefault><w:rPr><w:rtl/></w:rPr></w:rPrDefault></w:docDefaults>"),
                       nullptr);
  EXPECT_TRUE(rtl.IsDocumentRightToLeft());
}

}  // namespace
}  // namespace orv::viewer
