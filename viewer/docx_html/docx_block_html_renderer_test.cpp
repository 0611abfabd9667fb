/*
 * Pins down the HTML that DocxBlockHtmlRenderer writes for small WordprocessingML fragments, from
 * block kinds and run text to tabs and line ends. A test builds a fragment, renders it through a
 * Renderer fixture and compares either the whole string or a telling piece of it, so the order of
 * attributes and style declarations is often part of what is checked. Cases that depend on a
 * neighbouring block take the block list from Body and hand Next, Joined or JoinedIntoNext to
 * Render themselves, as a window over the document does. Styles and compatibility settings enter
 * through the fixture's constructor, so a case with other settings needs another Renderer.
 */
#include "viewer/docx_html/docx_block_html_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/docx_html/docx_renderer_test_support.h"

namespace orv::viewer {
namespace {

// ---- Blocks and paragraphs ----

TEST(DocxBlockHtmlRendererTest, BlockKindsAndHeadingLevels) {
  Renderer r;
  // A bare bookmark between blocks and a content control without content give an empty string, not
  // an empty paragraph, which would take up a line.
  EXPECT_EQ(r.Html("<w:bookmarkStart w:id=\"0\" w:name=\"x\"/>"), "");
  EXPECT_EQ(r.Html("<w:sdt><w:sdtPr/></w:sdt>"), "");
  EXPECT_EQ(r.Html("<w:sdt><w:sdtContent>" + P(R("in")) + "</w:sdtContent></w:sdt>"), "<p dir=\"ltr\">in</p>");
  EXPECT_EQ(r.Html(P(R("a"))), "<p dir=\"ltr\">a</p>");
  // Outline levels count from zero, so 0 gives h1 and 5 gives h6. Levels 6, 8 and 9 become a plain
  // paragraph, as HTML has no heading below h6.
  struct Case {
    int outline;
    const char* element;
  } cases[] = {{0, "h1"}, {2, "h3"}, {5, "h6"}, {6, "p"}, {8, "p"}, {9, "p"}};
  for (const Case& c : cases) {
    const std::string html = r.Html(P(R("t"), "<w:outlineLvl w:val=\"" + std::to_string(c.outline) + "\"/>"));
    // Compares just the opening bracket and the element name: for "h1" that is 1 + 2 = 3
    // characters, which leaves the attributes out of the check.
    EXPECT_EQ(html.substr(0, 1 + std::string(c.element).size()), "<" + std::string(c.element)) << c.outline;
  }
  // The style's name alone can make a heading: neither the style nor the paragraph sets an outline
  // level here.
  Renderer styled("<w:style w:type=\"paragraph\" w:styleId=\"H2\"><w:name w:val=\"heading 2\"/></w:style>");
  EXPECT_EQ(styled.Html(P(R("t"), "<w:pStyle w:val=\"H2\"/>")), "<h2 dir=\"ltr\">t</h2>");
  EXPECT_EQ(r.Html(P(R("x"), "<w:sectPr/>")), "<p dir=\"ltr\">x</p><hr class=\"section-break\">");
  EXPECT_EQ(r.Html(P(R("r"), "<w:bidi/>")), "<p dir=\"rtl\">r</p>");
  // In plain text the tab becomes one space and the space after the b is dropped, so the three
  // runs give "a b".
  EXPECT_EQ(DocxBlockHtmlRenderer::PlainText(*r.Body(P(R("a") + "<w:r><w:tab/></w:r>" + R("b ")))[0]), "a b");
}

// The joined paragraph takes its properties from the paragraph that receives the text: the
// centring below comes from "two", while "one" brings just its content.
TEST(DocxBlockHtmlRendererTest, DeletedParagraphMarksJoinTheNextParagraph) {
  Renderer r;
  const std::string first = P(R("one"), kDeletedMark);
  // In a note (and in a cell) the paragraph joins inside the container.
  EXPECT_EQ(r.Note(first + P(R("two"), "<w:jc w:val=\"center\"/>")),
            "<p dir=\"ltr\" style=\"text-align:center;\">onetwo</p>");
  EXPECT_EQ(r.Html(Cell(first + P(R("two")))), CellHtml("<p dir=\"ltr\">onetwo</p>"));
  // Last, or followed by a table: shown on its own.
  EXPECT_EQ(r.Note(P(R("a")) + first), "<p dir=\"ltr\">a</p><p dir=\"ltr\">one</p>");
  EXPECT_EQ(r.Note(first + Cell(P(R("c")))), "<p dir=\"ltr\">one</p>" + CellHtml("<p dir=\"ltr\">c</p>"));
  // In a window the windowed document hands the joined paragraphs over; a deleted-mark block with a next
  // paragraph is empty.
  const auto& blocks = r.Body(first + P(R("two")));
  // The two Render calls form a pair. JoinedIntoNext empties the first block, and Joined must name
  // that same block in the second call, because that is where its text comes out.
  EXPECT_EQ(r.Get().Render(*blocks[0], nullptr, std::nullopt, {.Next = blocks[1], .JoinedIntoNext = true}), "");
  EXPECT_EQ(r.Get().Render(*blocks[1], nullptr, std::nullopt, {.Joined = {blocks[0]}}), "<p dir=\"ltr\">onetwo</p>");
}

// Trimming works on one w:t at a time, not on the paragraph: "SDT " and " Run" lose the spaces
// that face each other and read "SDTRun". Spaces inside a text stay, a space written as a
// character reference is trimmed like a literal one, and xml:space="default" counts as not
// preserving.
TEST(DocxBlockHtmlRendererTest, TextThatDoesNotPreserveSpaceLosesItAtBothEnds) {
  Renderer r;
  const std::pair<std::string, std::string> cases[] = {
      {"<w:r><w:t>SDT </w:t></w:r><w:r><w:t> Run</w:t></w:r>", "SDTRun"},
      {"<w:r><w:t>\t a  b \n</w:t></w:r>", "a  b"},
      {"<w:r><w:t>a&#32;</w:t><w:t xml:space=\"default\"> b</w:t></w:r>", "ab"},
      {"<w:r><w:t xml:space=\"preserve\"> a </w:t></w:r>", " a "},
      {"<w:r><w:t>\u00A0a\u00A0</w:t></w:r>", "&#160;a&#160;"},  // no XML white space
  };
  for (const auto& [runs, shown] : cases) EXPECT_EQ(r.Html(P(runs)), "<p dir=\"ltr\">" + shown + "</p>") << runs;
}

TEST(DocxBlockHtmlRendererTest, ADropCapOpensTheParagraphAfterIt) {
  Renderer r;
  // The kind is "drop" or "margin", and both are expected to give the same HTML. The frame's line
  // count does not show in the result; size, raise, line height and distance do.
  const auto cap = [](const std::string& kind) {
    return P(R("D", "<w:position w:val=\"-9\"/><w:sz w:val=\"110\"/>"),
             "<w:framePr w:dropCap=\"" + kind + "\" w:lines=\"3\" w:hSpace=\"57\" w:wrap=\"around\" "
             "w:vAnchor=\"text\" w:hAnchor=\"text\"/><w:spacing w:line=\"827\" w:lineRule=\"exact\"/>");
  };
  // The measures trace back to the frame paragraph: an exact line of 827 twips is 41.35pt, the
  // hSpace of 57 twips is 2.85pt, a position of -9 half-points is -4.5pt and a size of 110
  // half-points is 55pt. The paragraph becomes a flow-root so that the float stays inside it and
  // does not reach into the next block.
  const std::string joined =
      "<p dir=\"ltr\" style=\"display:flow-root;\"><span class=\"drop-cap\" style=\"float:left;line-height:41.35pt;"
      "margin-inline-end:2.85pt;\"><span style=\"vertical-align:-4.5pt;font-size:55pt;\">D</span></span>rop cap.</p>";
  // In a window the drop cap's block is empty and the next paragraph holds it; in a note or a cell it joins there.
  for (const std::string kind : {"drop", "margin"}) {
    const auto& blocks = r.Body(cap(kind) + P(R("rop cap.")));
    EXPECT_EQ(r.Get().Render(*blocks[0], nullptr, std::nullopt, {.Next = blocks[1], .JoinedIntoNext = true}), "")
        << kind;
    EXPECT_EQ(r.Get().Render(*blocks[1], nullptr, std::nullopt, {.Joined = {blocks[0]}}), joined) << kind;
    EXPECT_EQ(r.Note(cap(kind) + P(R("rop cap."))), joined) << kind;
  }
  EXPECT_EQ(r.Html(Cell(cap("drop") + P(R("rop cap.")))), CellHtml(joined));
  // A right-to-left paragraph has its drop cap on the right.
  EXPECT_NE(r.Note(cap("drop") + P(R("rop"), "<w:bidi/>")).find("float:right;"), std::string::npos);
  // Other frames, and a drop cap with no paragraph after it, stay paragraphs of their own.
  EXPECT_EQ(r.Note(P(R("F"), "<w:framePr w:dropCap=\"none\" w:wrap=\"around\"/>") + P(R("x"))),
            "<p dir=\"ltr\">F</p><p dir=\"ltr\">x</p>");
  // The run's span closes straight into the paragraph's end. In the joined form a second closing
  // span, that of the drop cap, would follow it.
  EXPECT_NE(r.Note(P(R("a")) + cap("drop")).find(">D</span></p>"), std::string::npos);
  // A drop cap opens one paragraph: of two in a row the first stays a paragraph of its own.
  const std::string chain = r.Note(cap("drop") + cap("drop") + P(R("rop cap.")));
  // The expected value is put together from two simpler renderings: the first cap as it looks
  // alone in a note, then the second cap joined with the text.
  EXPECT_EQ(chain, r.Note(cap("drop")) + joined);
}

// An empty paragraph has no run to give its line a height, so the size of the paragraph mark goes
// on the paragraph itself. The mark's own size beats the style's 24 half-points: 20 gives 10pt,
// and the odd 11 must keep its half as 5.5pt. The searched text runs to the end of the tag, so the
// size must also be the last declaration.
TEST(DocxBlockHtmlRendererTest, EmptyParagraphTakesItsMarkSize) {
  Renderer r("<w:style w:type=\"paragraph\" w:styleId=\"Big\"><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>");
  const std::string style = "<w:pStyle w:val=\"Big\"/>";
  EXPECT_NE(r.Html(P("", style + "<w:rPr><w:sz w:val=\"20\"/></w:rPr>")).find("font-size:10pt;\">"), std::string::npos);
  EXPECT_NE(r.Html(P("", style + "<w:rPr><w:sz w:val=\"11\"/></w:rPr>")).find("font-size:5.5pt;\">"), std::string::npos);
  // A paragraph with text keeps its own size.
  EXPECT_EQ(r.Html(P(R("x"), style + "<w:rPr><w:sz w:val=\"20\"/></w:rPr>")).find("10pt"), std::string::npos);
}

// Automatic space before is 14pt between paragraphs but is dropped for the first paragraph of a
// cell. With doNotUseHTMLParagraphAutoSpacing it is a fixed 5pt, and the first paragraph of the
// cell gets it too.
TEST(DocxBlockHtmlRendererTest, AutomaticSpacingInCellsAndLists) {
  const std::string auto_before = "<w:spacing w:beforeAutospacing=\"1\"/>";
  const std::string cell = Cell(P(R("a"), auto_before) + P(R("b"), auto_before));
  EXPECT_EQ(Renderer().Html(cell), CellHtml("<p dir=\"ltr\">a</p><p dir=\"ltr\" style=\"margin-top:14pt;\">b</p>"));
  EXPECT_EQ(Renderer("", "<w:compat><w:doNotUseHTMLParagraphAutoSpacing/></w:compat>").Html(cell),
            CellHtml("<p dir=\"ltr\" style=\"margin-top:5pt;\">a</p><p dir=\"ltr\" style=\"margin-top:5pt;\">b</p>"));
  // Both items belong to list 3 at level 0. Between two items of one list the automatic space
  // disappears under either setting, so the second item's tag carries no style.
  const std::string item = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr>" + auto_before;
  for (const std::string settings : {"", "<w:compat><w:doNotUseHTMLParagraphAutoSpacing/></w:compat>"}) {
    const std::string html = Renderer("", settings).Html(Cell(P(R("x")) + P(R("a"), item) + P(R("b"), item)));
    EXPECT_NE(html.find(">a</p><p dir=\"ltr\">b</p>"), std::string::npos) << html;
  }
}

// A paragraph that opens with a page break loses its space before (240 twips, 12pt) in
// compatibility mode 15. Mode 14 and a document that states no mode keep it.
TEST(DocxBlockHtmlRendererTest, PageBreakFirstDropsSpaceBeforeFromMode15) {
  const std::string block = P("<w:r><w:br w:type=\"page\"/></w:r>" + R("x"), "<w:spacing w:before=\"240\"/>");
  EXPECT_EQ(Renderer("", Compat(15)).Html(block).find("margin-top"), std::string::npos);
  EXPECT_NE(Renderer("", Compat(14)).Html(block).find("margin-top:12pt;"), std::string::npos);
  EXPECT_NE(Renderer().Html(block).find("margin-top:12pt;"), std::string::npos);
}

TEST(DocxBlockHtmlRendererTest, EqualBordersJoinIntoOneBox) {
  Renderer r;
  const std::string border = "<w:pBdr><w:top w:val=\"single\" w:sz=\"4\"/><w:bottom w:val=\"single\" w:sz=\"4\"/></w:pBdr>";
  const auto& same = r.Body(P(R("a"), border) + P(R("b"), border));
  // Next is passed without JoinedIntoNext: here the neighbour serves for comparing borders, and
  // both paragraphs remain blocks of their own. With equal borders and indents the upper one
  // leaves out its bottom edge, so the two read as one box.
  const std::string joined = r.Get().Render(*same[0], nullptr, std::nullopt, {.Next = same[1]});
  EXPECT_EQ(joined.find("border-bottom"), std::string::npos) << joined;
  // The borders are equal again, but a left indent of 360 twips moves the second box sideways. One
  // shared box could not fit both, so the first keeps its bottom edge.
  const auto& indented = r.Body(P(R("a"), border) + P(R("b"), border + "<w:ind w:left=\"360\"/>"));
  const std::string apart = r.Get().Render(*indented[0], nullptr, std::nullopt, {.Next = indented[1]});
  EXPECT_NE(apart.find("border-bottom"), std::string::npos) << apart;
}

// The caller hands over one label for the whole block, although a content control may hold several
// paragraphs. The label must go to one of them and not be repeated.
TEST(DocxBlockHtmlRendererTest, ListLabelOnceInAContentControl) {
  Renderer r;
  DocxListLabel label;
  label.Text = "1.";
  label.Suffix = DocxListLabelSuffix::Space;
  // The 720 twips of left indent are the 36pt looked for below.
  label.LevelParagraphXml = "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>";
  const std::string html =
      r.Html("<w:sdt><w:sdtContent>" + P(R("a")) + P(R("b")) + "</w:sdtContent></w:sdt>", &label);
  // First and last position are equal when the marker occurs once, but also when it is absent,
  // since both searches then return npos. The next check, for the label's text, rules that out.
  EXPECT_EQ(html.find("list-marker"), html.rfind("list-marker")) << html;
  EXPECT_NE(html.find("1."), std::string::npos) << html;
  // The level's indent (whose XML does not declare its prefix) reaches the paragraph.
  EXPECT_NE(html.find("margin-inline-start:36pt;"), std::string::npos) << html;
  // Level XML that does not parse must not cost the list item its number: the label still appears.
  label.LevelParagraphXml = "<w:pPr><unclosed";
  EXPECT_NE(r.Html(P(R("a")), &label).find("1."), std::string::npos);
}

// ---- Runs and text ----

TEST(DocxBlockHtmlRendererTest, InlineChildrenShownAndHidden) {
  Renderer r;
  // A hyperlink is written once per run, inside the run's style span, so a bold and a plain run in
  // one link give two anchors. A link whose relationship is not found leaves its text bare. Column
  // breaks and w:cr both become a line break, while a page break gets a span of its own. The
  // choice of an alternate content wins unless it is a diagram, which gives way to the fallback.
  struct Case {
    const char* name;
    std::string inner, html;
  } cases[] = {
      {"deleted", "<w:del>" + R("x") + "</w:del>" + R("y"), "y"},
      {"moved away", "<w:moveFrom>" + R("x") + "</w:moveFrom>", ""},
      {"inserted and moved to", "<w:ins>" + R("a") + "</w:ins><w:moveTo>" + R("b") + "</w:moveTo>", "ab"},
      {"smart tag and inline control", "<w:smartTag>" + R("a") + "</w:smartTag><w:sdt><w:sdtContent>" + R("b") +
                                           "</w:sdtContent></w:sdt>",
       "ab"},
      {"go back bookmark", "<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/>" + R("a"), "a"},
      {"bookmark", "<w:bookmarkStart w:id=\"0\" w:name=\"my mark\"/>",
       "<span class=\"bookmark\" id=\"bookmark-my%20mark\"></span>"},
      {"unknown link", "<w:hyperlink r:id=\"rIdNone\">" + R("a") + "</w:hyperlink>", "a"},
      {"two runs in a link", "<w:hyperlink r:id=\"rIdWeb\">" + R("a", "<w:b/>") + R("b") + "</w:hyperlink>",
       "<span style=\"font-weight:bold;\">" + kLink + "a</a></span>" + kLink + "b</a>"},
      {"column and page breaks", "<w:r><w:br w:type=\"column\"/><w:br w:type=\"page\"/><w:cr/></w:r>",
       "<br><span class=\"page-break\"></span><br>"},
      {"hyphens", "<w:r><w:noBreakHyphen/><w:softHyphen/></w:r>", "\u2011\u00AD"},
      {"ruby", "<w:r><w:ruby><w:rubyPr/><w:rt>" + R("top") + "</w:rt><w:rubyBase>" + R("base") +
                   "</w:rubyBase></w:ruby></w:r>",
       "<ruby>base<rt>top</rt></ruby>"},
      {"drawing", "<w:r><w:drawing><wp:inline xmlns:wp=\"urn:x\"/></w:drawing></w:r>",
       "<span class=\"unsupported\">[image]</span>"},
      {"alternate content: the choice",
       "<mc:AlternateContent><mc:Choice Requires=\"wps\">" + R("choice") + "</mc:Choice><mc:Fallback>" +
           R("fallback") + "</mc:Fallback></mc:AlternateContent>",
       "choice"},
      {"alternate content: the fallback of a diagram",
       "<mc:AlternateContent><mc:Choice Requires=\"wpg\"><w:r><w:drawing><roveDizIzurPicture><shapes><diagram/>"
       "</shapes></roveDizIzurPicture></w:drawing></w:r></mc:Choice><mc:Fallback>" +
           R("fallback") + "</mc:Fallback></mc:AlternateContent>",
       "fallback"},
      {"alternate content in a run", "<w:r><mc:AlternateContent><mc:Fallback><w:t>f</w:t></mc:Fallback>"
                                     "</mc:AlternateContent></w:r>",
       "f"},
      {"escaped text", R("&lt;b&gt; &amp; \"q\" 'a' \u00E9"), "&lt;b&gt; &amp; &quot;q&quot; &#39;a&#39; &#233;"},
  };
  // The expected value covers what stands between the paragraph's tags. In run text the e with
  // acute comes out as a numeric reference, whereas the hyphens made from their own elements are
  // written as raw characters.
  for (const Case& c : cases) EXPECT_EQ(r.Html(P(c.inner)), "<p dir=\"ltr\">" + c.html + "</p>") << c.name;
}

// A paragraph style that hides its text hides the paragraph only when nothing in it shows again: the toggle rule
// of its runs (their own w:vanish w:val="0", a hiding character style over it) holds for the paragraph too.
TEST(DocxBlockHtmlRendererTest, AStyleHidesAParagraphOnlyWhenNothingInItShows) {
  // One style hides through the paragraph, the other through the run. Hiding is a toggle, so a run
  // under both shows again, which is the case of the cancelling character style below.
  Renderer r("<w:style w:type=\"paragraph\" w:styleId=\"Aside\"><w:rPr><w:vanish/></w:rPr></w:style>"
             "<w:style w:type=\"character\" w:styleId=\"Secret\"><w:rPr><w:vanish/></w:rPr></w:style>");
  const std::string aside = "<w:pStyle w:val=\"Aside\"/>";
  const std::string shows = "<w:vanish w:val=\"0\"/>";
  // A hidden paragraph still writes its runs, and they keep their own hidden spans: the
  // paragraph's display:none comes on top of them and does not replace them.
  const std::string hidden_p = "<p dir=\"ltr\" style=\"display:none;\">";
  const std::string hidden_span = "<span style=\"display:none;\">";
  // One thing that shows is enough to keep the paragraph: a run, a run inside a link, or the
  // paragraph mark. A shown run without content does not count, so the last case stays hidden.
  struct Case {
    const char* name;
    std::string block, html;
  } cases[] = {
      {"nothing shows", P(R("a") + R("b"), aside), hidden_p + hidden_span + "a</span>" + hidden_span + "b</span></p>"},
      {"runs and mark show", P(R("a", shows) + R("b", shows), aside + "<w:rPr>" + shows + "</w:rPr>"),
       "<p dir=\"ltr\">ab</p>"},
      {"one run shows", P(R("a", shows) + R("b"), aside), "<p dir=\"ltr\">a" + hidden_span + "b</span></p>"},
      {"the mark shows", P(R("a"), aside + "<w:rPr>" + shows + "</w:rPr>"),
       "<p dir=\"ltr\">" + hidden_span + "a</span></p>"},
      {"a shown run in a link", P("<w:hyperlink r:id=\"rIdWeb\">" + R("a", shows) + "</w:hyperlink>", aside),
       "<p dir=\"ltr\">" + kLink + "a</a></p>"},
      {"a hiding character style cancels the paragraph's", P(R("a", "<w:rStyle w:val=\"Secret\"/>"), aside),
       "<p dir=\"ltr\">a</p>"},
      {"a shown run without content", P("<w:r><w:rPr>" + shows + "</w:rPr></w:r>" + R("b"), aside),
       hidden_p + hidden_span + "b</span></p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Html(c.block), c.html) << c.name;
}

// A Strict document writes its measures with units ("36pt", "0.5in"), a Transitional one in twips or half-points:
// each renders as its twin does, and the measure is read at all (its block differs from the one without it).
TEST(DocxBlockHtmlRendererTest, MeasuresWithUnitsRenderAsTheirTwipsTwins) {
  const auto table = [](const std::string& tblPr, const std::string& grid, const std::string& trPr,
                        const std::string& tcPr) {
    // Takes one string for each place where a table keeps measures: table, grid, row and cell
    // properties. One case can then cover widths, indent, cell spacing, row height and margins
    // together.
    return "<w:tbl><w:tblPr>" + tblPr + "</w:tblPr><w:tblGrid>" + grid + "</w:tblGrid><w:tr><w:trPr>" + trPr +
           "</w:trPr><w:tc><w:tcPr>" + tcPr + "</w:tcPr>" + P(R("cell")) + "</w:tc></w:tr></w:tbl>";
  };
  const auto paragraph = [](const std::string& pPr) { return P(R("a\tb"), pPr); };
  const auto run = [](const std::string& rPr) { return P(R("a", rPr)); };
  // The pairs rest on 20 twips to a point and 1440 to an inch: 0.25in is 360, 1pc is 12pt or 240,
  // and 2.54cm is 1440. Metric values need rounding to the nearest twip, as 10mm and 1cm are 566.9
  // and must equal 567. Font size and raise count in half-points, so 14pt is 28 and 3pt is 6.
  // Percentages count in fiftieths, so 100% is 5000.
  struct Case {
    const char* name;
    std::string none, twips, units;
  } cases[] = {
      {"indents", paragraph(""), paragraph("<w:ind w:start=\"720\" w:end=\"360\" w:hanging=\"360\"/>"),
       paragraph("<w:ind w:start=\"36pt\" w:end=\"0.25in\" w:hanging=\"18pt\"/>")},
      {"left and first line", paragraph(""), paragraph("<w:ind w:left=\"1440\" w:firstLine=\"567\"/>"),
       paragraph("<w:ind w:left=\"2.54cm\" w:firstLine=\"10mm\"/>")},
      {"spacing", paragraph(""), paragraph("<w:spacing w:before=\"240\" w:after=\"160\" w:line=\"259\"/>"),
       paragraph("<w:spacing w:before=\"1pc\" w:after=\"8pt\" w:line=\"12.95pt\"/>")},
      {"exact line", paragraph(""), paragraph("<w:spacing w:line=\"300\" w:lineRule=\"exact\"/>"),
       paragraph("<w:spacing w:line=\"15pt\" w:lineRule=\"exact\"/>")},
      {"tab stops", paragraph(""), paragraph("<w:tabs><w:tab w:val=\"left\" w:pos=\"2880\"/></w:tabs>"),
       paragraph("<w:tabs><w:tab w:val=\"left\" w:pos=\"2in\"/></w:tabs>")},
      {"sizes, raise and letter spacing", run(""), run("<w:sz w:val=\"28\"/><w:position w:val=\"6\"/>"
                                                       "<w:spacing w:val=\"20\"/>"),
       run("<w:sz w:val=\"14pt\"/><w:position w:val=\"3pt\"/><w:spacing w:val=\"1pt\"/>")},
      {"table widths", table("", "", "", ""),
       table("<w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblInd w:w=\"144\" w:type=\"dxa\"/>"
             "<w:tblCellSpacing w:w=\"20\" w:type=\"dxa\"/>",
             "<w:gridCol w:w=\"3116\"/>", "<w:trHeight w:val=\"567\"/>",
             "<w:tcW w:w=\"3116\" w:type=\"dxa\"/><w:tcMar><w:start w:w=\"108\" w:type=\"dxa\"/></w:tcMar>"),
       table("<w:tblW w:w=\"100%\" w:type=\"pct\"/><w:tblInd w:w=\"7.2pt\" w:type=\"dxa\"/>"
             "<w:tblCellSpacing w:w=\"1pt\" w:type=\"dxa\"/>",
             "<w:gridCol w:w=\"155.80pt\"/>", "<w:trHeight w:val=\"1cm\"/>",
             "<w:tcW w:w=\"155.80pt\" w:type=\"dxa\"/><w:tcMar><w:start w:w=\"5.4pt\" w:type=\"dxa\"/>"
             "</w:tcMar>")},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one case's rendering from touching the next.
    Renderer r;
    const std::string twips = r.Html(c.twips);
    EXPECT_EQ(r.Html(c.units), twips) << c.name;
    EXPECT_NE(r.Html(c.none), twips) << c.name;
  }
}

// Office Math shows as its linear text in a math font: inline in its paragraph, a display zone on lines of its own.
TEST(DocxBlockHtmlRendererTest, FormulasAsLinearTextInAMathFont) {
  Renderer r;
  const std::string m = " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";
  // The quotes are character references because the list stands inside an attribute. The last two
  // names are generic families and stay unquoted, since CSS would take a quoted one for the name
  // of a font.
  const std::string font = "font-family:&#39;Cambria Math&#39;,&#39;STIX Two Math&#39;,&#39;Latin Modern Math&#39;,"
                           "math,serif;";
  // The fraction turns into linear text. The numerator a+b needs brackets to stay one operand,
  // while the single c does without them.
  EXPECT_EQ(r.Html(P(R("so ") + "<m:oMath" + m + "><m:f><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r>"
                     "<m:t>c</m:t></m:r></m:den></m:f></m:oMath>" + R(" holds"))),
            "<p dir=\"ltr\">so <span class=\"math\" dir=\"ltr\" style=\"" + font + "\">(a+b)/c</span> holds</p>");
  // Two formulas in one m:oMathPara share a single display span with a line break between them.
  // The less-than sign in the formula must be escaped like ordinary text.
  EXPECT_EQ(r.Html(P("<m:oMathPara" + m + "><m:oMath><m:r><m:t>x&lt;1</m:t></m:r></m:oMath><m:oMath><m:r>"
                     "<m:t>y</m:t></m:r></m:oMath></m:oMathPara>")),
            "<p dir=\"ltr\"><span class=\"math math-display\" dir=\"ltr\" style=\"display:block;text-align:center;" +
                font + "\">x&lt;1<br>y</span></p>");
  // A formula shows in a paragraph whose style hides its runs, as search finds it.
  Renderer hiding("<w:style w:type=\"paragraph\" w:styleId=\"Aside\"><w:rPr><w:vanish/></w:rPr></w:style>");
  EXPECT_EQ(hiding.Html(P("<m:oMath" + m + "><m:r><m:t>x</m:t></m:r></m:oMath>", "<w:pStyle w:val=\"Aside\"/>"))
                .find("display:none"),
            std::string::npos);
}

// Word leaves spaces at a paragraph's end without underline unless ulTrailSpace is set. A tab
// after the text means the text no longer stands at the end, so its spaces are underlined.
// Underlining by words puts a span around each word and leaves out the space between them, and a
// tab in such a run gets no line.
TEST(DocxBlockHtmlRendererTest, UnderlineAndTrailingSpaces) {
  const std::string u = "<w:u w:val=\"single\"/>";
  const std::string words = "<w:u w:val=\"words\"/>";
  const std::string ul = "<span style=\"text-decoration:underline;\">";
  struct Case {
    const char* name;
    std::string settings, inner, html;
  } cases[] = {
      {"trailing spaces at the end", "", R("ab  ", u), ul + "ab</span>  "},
      {"ulTrailSpace", "<w:compat><w:ulTrailSpace/></w:compat>", R("ab  ", u), ul + "ab  </span>"},
      {"a tab follows", "", R("ab  ", u) + "<w:r><w:tab/></w:r>", ul + "ab  </span>\t"},
      {"words only", "", R("a b", words), ul + "a</span> " + ul + "b</span>"},
      {"tab in a words-only run", "", "<w:r><w:rPr>" + words + "</w:rPr><w:tab/></w:r>", "\t"},
      {"tab in an underlined run", "", "<w:r><w:rPr>" + u + "</w:rPr><w:tab/></w:r>", ul + "\t</span>"},
  };
  for (const Case& c : cases) {
    const std::string html = Renderer("", c.settings).Html(P(c.inner));
    EXPECT_NE(html.find(c.html), std::string::npos) << c.name << ": " << html;
  }
  // Texts at the paragraph end: blank texts after the last visible content and the last text with letters.
  const std::string blank_runs = R("ab", u) + R(" ", u) + R("", u);
  // IsInParagraphEnd walks backwards over the runs: the empty text and the single space are blank
  // and are collected, then "ab" is collected and ends the walk. The lone space thus counts as
  // trailing and loses its underline, and the empty run leaves no span behind.
  EXPECT_EQ(Renderer().Html(P(blank_runs)), "<p dir=\"ltr\">" + ul + "ab</span> </p>");
}

// Up to mode 14 a table cell drops the spaces at the end of its text. The last check shows that
// the rule belongs to cells: the same paragraph in the body keeps them in mode 14.
TEST(DocxBlockHtmlRendererTest, CellTextLosesTrailingSpacesBeforeMode15) {
  const std::string cell = Cell(P(R("ab  ")));
  EXPECT_EQ(Renderer("", Compat(14)).Html(cell), CellHtml("<p dir=\"ltr\">ab</p>"));
  EXPECT_EQ(Renderer("", Compat(15)).Html(cell), CellHtml("<p dir=\"ltr\">ab  </p>"));
  // Without a stated mode the spaces stay, as in mode 15. The page-break rule tested above treats
  // such a document like mode 14 instead, so one common default mode would break one of the two
  // tests.
  EXPECT_EQ(Renderer().Html(cell), CellHtml("<p dir=\"ltr\">ab  </p>"));
  EXPECT_EQ(Renderer("", Compat(14)).Html(P(R("ab  "))), "<p dir=\"ltr\">ab  </p>");
}

TEST(DocxBlockHtmlRendererTest, SymbolsNoteReferencesAndMarks) {
  Renderer r;
  // Reaches the w:sym as the first child of the paragraph's first child. The run must therefore
  // carry no properties, which would come before the symbol.
  const auto symbol = [&](const std::string& attributes) {
    return DocxBlockHtmlRenderer::RenderSymbol(*r.Body(P("<w:r><w:sym " + attributes + "/></w:r>"))[0]
                                                    ->FirstElement()
                                                    ->FirstElement());
  };
  // A symbol font's character is the Unicode character it draws; one its table lacks stays on the private-use
  // page in its font.
  EXPECT_EQ(symbol("w:font=\"Symbol\" w:char=\"F0B7\""), "\u2022");
  // A code below the private-use page means the same character as its twin on that page: 61 is
  // read like F061 and gives alpha. F0 and F0F0 below are such a pair too.
  EXPECT_EQ(symbol("w:font=\"Symbol\" w:char=\"61\""), "\u03B1");
  EXPECT_EQ(symbol("w:font=\"Wingdings\" w:char=\"F0FC\""), "\u2713");
  const std::string symbol_span = "<span style=\"font-family:&#39;Symbol&#39;\">\uF0F0</span>";
  EXPECT_EQ(symbol("w:font=\"Symbol\" w:char=\"F0F0\""), symbol_span);
  EXPECT_EQ(symbol("w:font=\"Symbol\" w:char=\"F0\""), symbol_span);
  EXPECT_EQ(symbol("w:font=\"MT Extra\" w:char=\"F041\""), "<span style=\"font-family:&#39;MT Extra&#39;\">\uF041</span>");
  // Without a font there is no table to look in, so F041 drops to the plain code 41, the letter A.
  EXPECT_EQ(symbol("w:char=\"F041\""), "A");
  // What is not a hexadecimal number, and the code zero, show nothing at all, unlike readable
  // codes that name no character, which show a replacement character.
  EXPECT_EQ(symbol("w:char=\"zz\""), "");
  EXPECT_EQ(symbol("w:char=\"0\""), "");
  // The font name goes into a quoted string inside a style attribute, so the quote and the
  // semicolon are removed from it. Since no table is known for this font, code 41 moves up to the
  // private-use page.
  EXPECT_EQ(symbol("w:font=\"a'b;}\" w:char=\"41\""), "<span style=\"font-family:&#39;ab}&#39;\">\uF041</span>");
  // A code that names no character shows one replacement character, with or without a font.
  for (const std::string code : {"D800", "DFFF", "FFFE", "FFFF", "FDD0", "FFFFFFFF", "10000"}) {
    // The list covers both ends of the surrogate range, the noncharacters FFFE, FFFF and FDD0, and
    // values beyond four digits. None of them may reach the output as a character.
    EXPECT_EQ(symbol("w:char=\"" + code + "\""), "\uFFFD") << code;
    EXPECT_EQ(symbol("w:font=\"Wingdings\" w:char=\"" + code + "\""), "\uFFFD") << code;
  }
  EXPECT_EQ(symbol("w:char=\"F000\""), "\uFFFD");  // U+0000 once off the private-use page
  // Text in a symbol font shows its private-use characters as a w:sym of the font does; other text, and text in
  // other fonts, stays as it is.
  const auto fonted = [&](const std::string& font, const std::string& text) {
    return r.Html(P(R(text, "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\"/>")));
  };
  // Trace for Symbol: F028 becomes an opening bracket, the ordinary x stays, F061 becomes alpha,
  // and F0F0 remains as it is because the font's table lacks it.
  EXPECT_NE(fonted("Symbol", "\uF028x\uF061\uF0F0").find("(x\u03B1\uF0F0</span>"), std::string::npos);
  EXPECT_NE(fonted("Wingdings", "\uF0FC").find(">\u2713</span>"), std::string::npos);
  EXPECT_NE(fonted("Arial", "\uF028").find(">\uF028</span>"), std::string::npos);
  // Nine digits do not fit in 32 bits, so the code counts as unreadable and shows nothing. The
  // eight digits of FFFFFFFF above are still read and give the replacement character.
  EXPECT_EQ(symbol("w:char=\"123456789\""), "");

  // A reference to a note that is not found still shows something: an asterisk as its mark and 0
  // as its number.
  EXPECT_EQ(r.Html(P("<w:r><w:footnoteReference w:id=\"9\"/></w:r>")),
            "<p dir=\"ltr\"><sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"0\" "
            "data-note-id=\"9\">*</sup></p>");
  // The spaces around the id are removed before the lookup. The visible mark is i although the
  // number is 3, so the mark cannot be worked out from data-note-number.
  EXPECT_EQ(r.Html(P("<w:r><w:endnoteReference w:id=\" 7 \"/></w:r>")),
            "<p dir=\"ltr\"><sup class=\"note-reference\" data-note-kind=\"endnote\" data-note-number=\"3\" "
            "data-note-id=\"7\">i</sup></p>");
  // With a custom mark the sup element is empty but keeps its data attributes, which still
  // identify the note. The mark itself is the run's own text after it.
  EXPECT_EQ(r.Html(P("<w:r><w:footnoteReference w:customMarkFollows=\"1\" w:id=\"7\"/><w:t>+</w:t></w:r>")),
            "<p dir=\"ltr\"><sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"3\" "
            "data-note-id=\"7\"></sup>+</p>");
  EXPECT_EQ(r.Note(P("<w:r><w:footnoteRef/></w:r>" + R(" text"))),
            "<p dir=\"ltr\"><span class=\"note-mark\">4</span> text</p>");
  // The mark of the note itself has a meaning inside a note. In the body there is no current note,
  // so it writes nothing.
  EXPECT_EQ(r.Html(P("<w:r><w:footnoteRef/></w:r>")), "<p dir=\"ltr\"></p>");

  // The reference's own element raises the mark: its superscript run adds no second raise, a custom mark keeps it.
  const std::string raised = "<w:rPr><w:vertAlign w:val=\"superscript\"/><w:color w:val=\"FF0000\"/></w:rPr>";
  // The run's span remains because of the colour, but without a vertical alignment. Raising the
  // text in both the span and the sup element would lift and shrink the mark twice.
  EXPECT_EQ(r.Html(P("<w:r>" + raised + "<w:footnoteReference w:id=\"7\"/></w:r>")),
            "<p dir=\"ltr\"><span style=\"color:light-dark(#FF0000,#ff200d);\"><sup class=\"note-reference\" "
            "data-note-kind=\"footnote\" data-note-number=\"3\" data-note-id=\"7\">3</sup></span></p>");
  EXPECT_EQ(r.Note(P("<w:r>" + raised + "<w:footnoteRef/></w:r>")),
            "<p dir=\"ltr\"><span style=\"color:light-dark(#FF0000,#ff200d);\"><span class=\"note-mark\">4</span>"
            "</span></p>");
  EXPECT_NE(r.Html(P("<w:r>" + raised + "<w:footnoteReference w:customMarkFollows=\"1\" w:id=\"7\"/><w:t>+</w:t>"
                     "</w:r>")).find("vertical-align:super"),
            std::string::npos);
}

TEST(DocxBlockHtmlRendererTest, EastAsianTextInItsFont) {
  Renderer r;
  // Characters outside the East Asian range stay directly in the run's span. The two Chinese
  // characters get a nested span with their own font, which closes before the c so that it returns
  // to the run's font.
  const std::string html = r.Html(P(R("ab\u4E2D\u6587c", "<w:rFonts w:ascii=\"Arial\" w:eastAsia=\"SimSun\"/>")));
  EXPECT_NE(html.find(">ab<span style=\"font-family:&#39;SimSun&#39;,serif\">\u4E2D\u6587</span>c</span>"),
            std::string::npos)
      << html;
}

TEST(DocxBlockHtmlRendererTest, AFontWithFallbacksIsAListOfFamilies) {
  Renderer r;
  // The semicolons separate fallbacks, and CSS needs commas. Font names are quoted, but sans-serif
  // must not be: in quotes it would name a font instead of the generic family.
  EXPECT_EQ(r.Html(P(R("x", "<w:rFonts w:ascii=\"Open Sans;Arial;sans-serif\" w:hAnsi=\"Open Sans;Arial;sans-serif\"/>"))),
            "<p dir=\"ltr\"><span style=\"font-family:&#39;Open Sans&#39;,&#39;Arial&#39;,sans-serif;\">x</span></p>");
}

// ---- Tabs and line ends ----

TEST(DocxBlockHtmlRendererTest, EndAlignedLastTabBecomesALeader) {
  Renderer r;
  // The last stop decides the layout, so the left stop at 1000 in front of it does not prevent the
  // leader.
  const std::string right_dot = "<w:tabs><w:tab w:val=\"left\" w:pos=\"1000\"/><w:tab w:val=\"right\" "
                                "w:leader=\"dot\" w:pos=\"9000\"/></w:tabs>";
  const std::string tab = "<w:r><w:tab/></w:r>";
  // Begins by closing the span that holds the text before the tab. In the flex paragraph the
  // leader grows to fill the free width and the text after it keeps its own, which pushes that
  // text to the end of the line.
  const std::string leader =
      "</span><span class=\"tab-leader\" style=\"flex:1 1 0;min-width:0.5em;margin:0 0.2em;border-bottom:0.15em "
      "dotted currentColor;\"></span><span class=\"tab-after\" style=\"flex:none\">";
  const std::string html = r.Html(P(R("Chapter") + tab + R("12"), right_dot));
  EXPECT_NE(html.find("display:flex;align-items:baseline;\"><span class=\"tab-before\">Chapter" + leader + "12</span></p>"),
            std::string::npos)
      << html;
  // Only the last tab is the leader.
  const std::string two = r.Html(P(R("a") + tab + R("b") + tab + R("c"), right_dot));
  // FindEndAlignedLastTab overwrites its candidate at each tab it meets, so the second one wins.
  // The first remains a tab character within the leading part.
  EXPECT_NE(two.find("a\tb" + leader + "c"), std::string::npos) << two;
  // A run span around the tab closes before the leader and opens again after it.
  const std::string bold = r.Html(P("<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>", right_dot));
  // AppendLeaderTab closes the open wrappers first because the leader starts with a closing span
  // tag. With the bold span still open, that tag would end the bold text instead of the leading
  // part, and the nesting would be wrong.
  EXPECT_NE(bold.find("<span style=\"font-weight:bold;\">a</span>" + leader + "<span style=\"font-weight:bold;\">b"),
            std::string::npos)
      << bold;
  // A left last stop, no stops, or a tab only in deleted content or in a text box: ordinary tabs.
  const std::string left = "<w:tabs><w:tab w:val=\"left\" w:pos=\"9000\"/></w:tabs>";
  // A left stop makes no leader; its position goes into tab-size instead, where 9000 twips are
  // 450pt.
  EXPECT_EQ(r.Html(P(R("a") + tab + R("b"), left)), "<p dir=\"ltr\" style=\"tab-size:450pt;\">a\tb</p>")
      << r.Html(P(R("a") + tab + R("b"), left));
  EXPECT_EQ(r.Html(P(R("a") + tab + R("b"))), "<p dir=\"ltr\">a\tb</p>");
  // BelongsDirectly climbs from the tab's run and meets the w:del before the paragraph, so the tab
  // is no candidate. For the text box below, the nearest paragraph is the inner one, which rules
  // its tab out in the same way.
  EXPECT_EQ(r.Html(P(R("a") + "<w:del>" + tab + "</w:del>", right_dot)).find("flex"), std::string::npos);
  EXPECT_EQ(r.Html(P(R("a") + "<w:r><w:pict><w:txbxContent>" + P(tab) + "</w:txbxContent></w:pict></w:r>", right_dot))
                .find("flex"),
            std::string::npos);
  // A w:ptab brings its own alignment and leader, so FindEndAlignedLastTab answers before it looks
  // at tab stops, and the paragraph needs none. The hyphen leader becomes a dashed line.
  EXPECT_NE(r.Html(P(R("a") + "<w:r><w:ptab w:alignment=\"right\" w:leader=\"hyphen\"/></w:r>" + R("b")))
                .find("border-bottom:1px dashed currentColor;"),
            std::string::npos);
}

TEST(DocxBlockHtmlRendererTest, JustifiedLinesEndingInABreak) {
  const std::string justified = "<w:jc w:val=\"both\"/>";
  const std::string block = P(R("one") + "<w:r><w:br/></w:r>" + R("two") + "<w:r><w:br/></w:r>" + R("three"), justified);
  // LastManualBreak returns the second break. The lines before it go into a block whose last line
  // is justified too, as Word stretches a line that ends in a manual break. The second break is
  // not written, because the following block starts a new line by itself; the first stays a plain
  // break. That block resets text-indent, since "three" continues the paragraph and must not be
  // indented like its first line.
  EXPECT_EQ(Renderer().Html(block),
            "<p dir=\"ltr\" style=\"text-align:justify;\"><span class=\"justified-lines\" "
            "style=\"display:block;text-align-last:justify\">one<br>two</span><span class=\"after-justified-lines\" "
            "style=\"display:block;text-indent:0\">three</span></p>");
  // doNotExpandShiftReturn turns the stretching off, so the paragraph is written without the two
  // blocks.
  EXPECT_EQ(Renderer("", "<w:compat><w:doNotExpandShiftReturn/></w:compat>").Html(block).find("justified"),
            std::string::npos);
  EXPECT_EQ(Renderer().Html(P(R("one") + "<w:r><w:br/></w:r>" + R("two"))), "<p dir=\"ltr\">one<br>two</p>");
  // A page break does not count as a manual line break: LastManualBreak accepts w:cr, and w:br
  // without a type or with the type textWrapping.
  EXPECT_EQ(Renderer().Html(P(R("one") + "<w:r><w:br w:type=\"page\"/></w:r>" + R("two"), justified)).find("justified"),
            std::string::npos);
}

// As deep as the XML reader builds trees.
TEST(DocxBlockHtmlRendererTest, DeepNestingRendersOnAFixedStack) {
  std::string inner = P(R("deep"));
  // Each round adds two elements, the control and its content, so 120 rounds reach the same 240
  // levels as the insertions further down.
  for (int i = 0; i < 120; ++i) inner = "<w:sdt><w:sdtContent>" + inner + "</w:sdtContent></w:sdt>";
  Renderer r;
  EXPECT_EQ(r.Html(inner), "<p dir=\"ltr\">deep</p>");
  // The same depth inside a paragraph takes the path for inline content instead of the one for
  // blocks. The insertions leave no trace in the HTML, so the result is the bare text.
  std::string runs = R("x");
  for (int i = 0; i < 240; ++i) runs = "<w:ins>" + runs + "</w:ins>";
  EXPECT_EQ(r.Html(P(runs)), "<p dir=\"ltr\">x</p>");
}

}  // namespace
}  // namespace orv::viewer
