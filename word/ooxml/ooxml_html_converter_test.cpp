/*
 * Runs the converter on small packages built in memory and compares the HTML page it returns as
 * text. Body puts a fragment into a main part, Convert zips the parts and converts them from a
 * memory stream, and Main cuts out the content of the main element for exact comparison. Styling
 * tests read the style element as well, since a class such as c1 is just a number given in order
 * of first use within one page. The later tests also build oversized or overdeep packages, read
 * real files and load a page in a headless browser. The tests share no state.
 */
#include "word/ooxml/ooxml_html_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <span>
#include <stdexcept>

#include "base/errors.h"
#include "testing/headless_chromium.h"
#include "testing/memory_read_stream.h"
#include "testing/temp_dir.h"
#include "word/ooxml/ooxml_test_package.h"

namespace orv::word::ooxml {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Document;
using testing::Part;

using MemoryStream = orv::testing::MemoryReadStream;

// The parts map part names to their raw contents, and the map is taken by value so that it can be
// moved into the package. Passing std::nullopt as the title reaches the converter as an absent
// title, which differs from leaving the argument out.
std::string Convert(std::map<std::string, std::string> parts, std::optional<std::string_view> title = "T") {
  MemoryStream stream(testing::Package(std::move(parts)));
  return OoxmlHtmlConverter::ConvertToHtml(stream, title);
}

// The page between <main dir="rtl"> and </main>.
std::string Main(const std::string& page) {
  // The search is for the exact opening tag with its attribute, so a change to that tag in the
  // template shows up in each test that uses Main.
  auto from = page.find("<main dir=\"rtl\">");
  auto to = page.rfind("</main>");
  // A page without the element yields a readable marker, so the comparison fails with a clear
  // difference instead of substr throwing on npos.
  if (from == std::string::npos || to == std::string::npos) return "<no main>";
  from += std::strlen("<main dir=\"rtl\">");
  return page.substr(from, to - from);
}

// The page must contain a style element. The result ends at the first lower-case closing style tag
// after it, which matters to the injection test below.
std::string StyleElement(const std::string& page) {
  // 7 is the length of the opening style tag.
  auto from = page.find("<style>") + 7;
  return page.substr(from, page.find("</style>") - from);
}

// The extra parts go in beside the main part. An entry named word/document.xml in them would be
// overwritten by the fragment.
std::string Body(std::string_view body, std::map<std::string, std::string> more = {}) {
  more["word/document.xml"] = Document(body);
  return Main(Convert(std::move(more)));
}

// Wraps Relationship elements in their root with the package namespace; the tests store the result
// as word/_rels/document.xml.rels, which resolves the r:id and r:embed values of the main part.
std::string Rels(std::string_view content) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         std::string(content) + "</Relationships>";
}

TEST(OoxmlHtmlConverter, MissingOrMalformedMainPartIsTheOneFailure) {
  // The cases are a package without the main part, one whose main part is cut off, and one with a
  // valid document under a differently cased name. The last shows that the part name is matched
  // case-sensitively.
  for (auto parts : {std::map<std::string, std::string>{{"word/styles.xml", Part("styles", "")}},
                     std::map<std::string, std::string>{{"word/document.xml", "<w:document><w:body>"}},
                     std::map<std::string, std::string>{{"Word/Document.xml", Document("")}}}) {
    try {
      Convert(parts);
      // FAIL leaves the test at once, so the cases after a wrongly converted one do not run.
      FAIL() << "converted";
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "Not a Word document (no word/document.xml).");
    }
  }
  // Bytes that are no zip archive raise the same exception type, so a caller can handle both
  // failures alike; only the message tells them apart.
  MemoryStream not_zip(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'z', 'i', 'p'});
  EXPECT_THROW(OoxmlHtmlConverter::ConvertToHtml(not_zip, "x"), base::InvalidDataError);
}

TEST(OoxmlHtmlConverter, EmptyBodyGivesTheBareTemplate) {
  // The title holds a bare ampersand to check that it is escaped in the head.
  std::string page = Convert({{"word/document.xml", Document("")}}, "a & b");
  // Without a styles part or any content there are no generated rules, so the style element opens
  // directly with the fixed :root rule. Generated rules would stand before it, as the class test
  // below shows.
  EXPECT_THAT(page, ::testing::StartsWith(
                        "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><meta "
                        "name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>a &amp; "
                        "b</title><style>:root{color-scheme:light dark}"));
  EXPECT_THAT(page, ::testing::EndsWith("img{max-width:100%}</style></head><body><main dir=\"rtl\"></main></body></html>"));
  // The searched text takes in the start of the section's dir attribute, so it matches the notes
  // section itself and not just any mention of the word footnotes.
  EXPECT_THAT(page, Not(HasSubstr("footnotes\" dir")));
  EXPECT_THAT(Convert({{"word/document.xml", Document("")}}, std::nullopt), HasSubstr("<title></title>"));
}

TEST(OoxmlHtmlConverter, BrokenOtherPartsCountAsAbsent) {
  // The paragraph asks for list 1. With no usable numbering part it still counts as a list item
  // and gets a bullet as its label.
  std::string body = "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
  EXPECT_EQ(Body(body, {{"word/styles.xml", "<w:styles"}, {"word/numbering.xml", "&bad;"}}),
            "<p><span class=\"lbl\">•</span> x</p>");
  // Entities of the internal subset are expanded, up to ten million characters in all.
  std::string numbering = Part("numbering",
                               "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>&fmt;</w:lvl></w:abstractNum>"
                               "<w:num w:numId=\"&one;\"><w:abstractNumId w:val=\"1\"/></w:num>");
  // One entity stands inside an attribute value and the other brings a whole element, so both
  // kinds of expansion have to work for the label to become the Roman numeral I.
  std::string within = "<!DOCTYPE n [<!ENTITY one \"1\"><!ENTITY fmt '<w:numFmt w:val=\"upperRoman\"/>'>]>";
  EXPECT_EQ(Body(body, {{"word/numbering.xml", within + numbering}}), "<p><span class=\"lbl\">I.</span> x</p>");
  // Entity k is one million characters and fmt refers to it eleven times, so expansion would reach
  // eleven million, above the limit of ten. The part then counts as absent and the label falls
  // back to the bullet.
  std::string beyond = "<!DOCTYPE n [<!ENTITY one \"1\"><!ENTITY k \"" + std::string(1'000'000, 'k') +
                       "\"><!ENTITY fmt \"&k;&k;&k;&k;&k;&k;&k;&k;&k;&k;&k;\">]>";
  EXPECT_EQ(Body(body, {{"word/numbering.xml", beyond + numbering}}), "<p><span class=\"lbl\">•</span> x</p>");
}

TEST(OoxmlHtmlConverter, ParagraphsRunsAndLabels) {
  std::string numbering = Part("numbering",
                               "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/></w:lvl></w:abstractNum>"
                               "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
  // The hidden run also hides its footnote reference, so its paragraph counts as empty. The list
  // paragraph without text still prints its label and uses up number 1, which is why the later
  // item is numbered 2. A numId of 0 takes a paragraph out of any list.
  EXPECT_EQ(Body("<w:p/><w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t>"
                 "<w:footnoteReference w:id=\"1\"/></w:r></w:p>"
                 "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>"
                 "<w:p><w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr><w:r><w:t>no</w:t></w:r></w:p>"
                 "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>two</w:t></w:r></w:p>",
                 {{"word/numbering.xml", numbering}}),
            "<p class=\"empty\"></p><p class=\"empty\"></p><p><span class=\"lbl\">1.</span> </p><p>no</p>"
            "<p><span class=\"lbl\">2.</span> two</p>");
  // The first text keeps its two spaces through xml:space; the second lacks the attribute and
  // loses them. Preserved spaces count as content, so the paragraph does not get the empty class.
  EXPECT_EQ(Body("<w:p><w:r><w:t xml:space=\"preserve\">  </w:t></w:r><w:r><w:t>  </w:t></w:r></w:p>"),
            "<p>  </p>");
  // Column breaks and carriage returns become line breaks, a page break becomes a rule. Symbol
  // codes are hexadecimal with surrounding spaces allowed: F0B7 is mapped to the bullet 8226 and
  // 0009 becomes a tab. Not a number, a control character, a surrogate and a value past 10FFFF
  // each give nothing, and so does the field instruction.
  EXPECT_EQ(Body("<w:p><w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:br w:type=\"column\"/><w:cr/><w:tab/>"
                 "<w:noBreakHyphen/><w:sym w:char=\"F0B7\"/><w:sym w:char=\" 05D0 \"/><w:sym w:char=\"zz\"/>"
                 "<w:sym w:char=\"0007\"/><w:sym w:char=\"0009\"/><w:sym w:char=\"D800\"/>"
                 "<w:sym w:char=\"110000\"/><w:instrText>PAGE</w:instrText><w:t>&lt;&amp;</w:t></w:r></w:p>"),
            "<p>a<hr class=\"pagebreak\"><br><br><span class=\"tab\"></span>&#8209;&#8226;א"
            "<span class=\"tab\"></span>&lt;&amp;</p>");
}

TEST(OoxmlHtmlConverter, ClassesComeFromParagraphAndRunDeltas) {
  // The default size is in half-points, so 24 becomes 12pt in the body rule. The Center style
  // carries both a paragraph and a run property.
  std::string styles = Part(
      "styles",
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Center\"><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
      "<w:rPr><w:b/></w:rPr></w:style>");
  std::string page = Convert(
      {{"word/styles.xml", styles},
       {"word/document.xml",
        Document("<w:p><w:pPr><w:pStyle w:val=\"Center\"/></w:pPr><w:r><w:t>a</w:t></w:r>"
                 "<w:r><w:rPr><w:b w:val=\"0\"/><w:i/></w:rPr><w:t>b</w:t></w:r></w:p>"
                 "<w:p><w:pPr><w:pStyle w:val=\"Center\"/></w:pPr><w:r><w:t>c</w:t></w:r></w:p>"
                 "<w:p><w:r><w:rPr><w:jc/></w:rPr><w:t>d</w:t></w:r></w:p>")}});
  // Bold from the style goes into the paragraph's class, so run a needs no span. Run b differs
  // from its paragraph and gets a class with the difference alone. The third paragraph reuses c1
  // because its declarations are the same, and a jc among run properties has no effect.
  EXPECT_EQ(Main(page),
            "<p class=\"c1\">a<span class=\"c2\">b</span></p><p class=\"c1\">c</p><p>d</p>");
  // The first 85 characters end one letter into the declaration after font-weight:normal, which is
  // enough to see the order of the rules and that bold is switched off explicitly.
  EXPECT_EQ(StyleElement(page).substr(0, 85),
            "body{font-size:12pt;}.c1{text-align:center;font-weight:bold;}.c2{font-weight:normal;f");
}

// The level comes from the style's name, its id or its outline level, and a paragraph whose style
// gives no sign of a heading stays a plain paragraph.
TEST(OoxmlHtmlConverter, HeadingTags) {
  // Letter case does not matter, and the Hebrew word for heading works like the English one.
  // Outline levels count from 0, so 2 gives h3. Where no level from 1 to 6 can be read the result
  // is h2: level 7, the bare word HEADING, and the Arabic-Indic digit three, which is not taken as
  // a digit.
  std::string styles = Part(
      "styles",
      "<w:style w:styleId=\"H7\"><w:name w:val=\"Heading 7\"/><w:pPr><w:outlineLvl w:val=\"6\"/></w:pPr></w:style>"
      "<w:style w:styleId=\"heading3\"/>"
      "<w:style w:styleId=\"k\"><w:name w:val=\"כותרת 4\"/></w:style>"
      "<w:style w:styleId=\"Title\"/>"
      "<w:style w:styleId=\"Body\"/>"
      "<w:style w:styleId=\"Lvl\"><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr></w:style>"
      "<w:style w:styleId=\"Arabic\"><w:name w:val=\"heading \xD9\xA3\"/></w:style>"
      "<w:style w:styleId=\"HEADING\"/>");
  std::string body;
  // The id none has no style definition and so gives a plain paragraph.
  for (const char* id : {"H7", "heading3", "k", "Title", "Body", "Lvl", "Arabic", "HEADING", "none"})
    body += "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(id) + "\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
  // An empty heading keeps its heading tag and does not get the empty class that a plain paragraph
  // would.
  body += "<w:p><w:pPr><w:pStyle w:val=\"heading3\"/></w:pPr></w:p>";
  EXPECT_EQ(Body(body, {{"word/styles.xml", styles}}),
            "<h2>x</h2><h3>x</h3><h4>x</h4><h1>x</h1><p>x</p><h3>x</h3><h2>x</h2><h2>x</h2><p>x</p><h3></h3>");
}

TEST(OoxmlHtmlConverter, HyperlinksAndBookmarks) {
  // The targets vary on purpose: the mode in capitals, an internal relationship, a scheme after a
  // leading space and a scheme in capitals. A plain comparison of prefixes would miss the last
  // two.
  std::string rels = Rels(
      "<Relationship Id=\"rExt\" TargetMode=\"EXTERNAL\" Target=\"https://example.org/?a=1&amp;b=2\" Type=\"x/hyperlink\"/>"
      "<Relationship Id=\"rInt\" Target=\"styles.xml\" Type=\"x/styles\"/>"
      "<Relationship Id=\"rJs\" TargetMode=\"External\" Target=\"javascript:alert(1)\" Type=\"x/hyperlink\"/>"
      "<Relationship Id=\"rVb\" TargetMode=\"External\" Target=\" vbscript:x\" Type=\"x/hyperlink\"/>"
      "<Relationship Id=\"rData\" TargetMode=\"External\" Target=\"DATA:text/html,x\" Type=\"x/hyperlink\"/>"
      "<Relationship Id=\"rApp\" TargetMode=\"External\" Target=\"zodizar:book/1\" Type=\"x/hyperlink\"/>");
  // The inserted run inside the link is expected to be left out, although the next test shows an
  // insertion directly in a paragraph being kept.
  auto link = [](std::string_view attrs) {
    return "<w:hyperlink " + std::string(attrs) + "><w:r><w:t>L</w:t></w:r><w:ins><w:r><w:t>dropped</w:t></w:r></w:ins>"
           "</w:hyperlink>";
  };
  // Only an external relationship supplies an address; rInt is internal, so its anchor is used
  // instead. The four bare letters are the link without any target and the javascript, vbscript
  // and data links, which keep their text but lose the link. rApp stays a link although its scheme
  // is not a web one. The bookmark _GoBack and the nameless one leave no anchor, and a quote in a
  // name is escaped.
  EXPECT_EQ(Body("<w:p>" + link("r:id=\"rExt\"") + link("r:id=\"rInt\" w:anchor=\"x\"") + link("") +
                     link("r:id=\"rJs\"") + link("r:id=\"rVb\"") + link("r:id=\"rData\"") + link("r:id=\"rApp\"") +
                     "<w:bookmarkStart w:name=\"_GoBack\"/><w:bookmarkStart w:name=\"\"/>"
                     "<w:bookmarkStart w:name=\"b&quot;1\"/><w:bookmarkEnd/></w:p>",
                 {{"word/_rels/document.xml.rels", rels}}),
            "<p><a href=\"https://example.org/?a=1&amp;b=2\" target=\"_blank\" rel=\"noreferrer\">L</a>"
            "<a href=\"#x\">L</a>LLLL"
            "<a href=\"zodizar:book/1\" target=\"_blank\" rel=\"noreferrer\">L</a><a id=\"b&quot;1\"></a></p>");
}

TEST(OoxmlHtmlConverter, WrappersKeepTheirContentAndDeletionsGo) {
  // Smart tags, insertions and simple fields are passed through inside a paragraph, and a content
  // control is passed through at block level too. The deleted run and the section properties leave
  // nothing behind.
  EXPECT_EQ(Body("<w:p><w:smartTag><w:r><w:t>a</w:t></w:r></w:smartTag><w:ins><w:r><w:t>b</w:t></w:r></w:ins>"
                 "<w:fldSimple><w:r><w:t>c</w:t></w:r></w:fldSimple><w:del><w:r><w:delText>d</w:delText></w:r></w:del>"
                 "</w:p><w:sdt><w:sdtContent><w:p><w:r><w:t>e</w:t></w:r></w:p></w:sdtContent></w:sdt>"
                 "<w:sectPr/>"),
            "<p>abc</p><p>e</p>");
}

// One cell holding one paragraph. Both arguments are pasted in as XML, so text with special
// characters must already be escaped by the caller.
std::string Cell(std::string_view tcpr, std::string_view text = "x") {
  return "<w:tc><w:tcPr>" + std::string(tcpr) + "</w:tcPr><w:p><w:r><w:t>" + std::string(text) +
         "</w:t></w:r></w:p></w:tc>";
}

TEST(OoxmlHtmlConverter, TablesWithSpansMergesBordersAndWidths) {
  // The declarations a cell gets when neither it nor its table says anything about borders; the
  // expected rules below add the cell's own declarations after these.
  const std::string bordered = "border:1px solid #999;padding:1pt 5.4pt;vertical-align:top;";
  std::string page = Convert(
      {{"word/document.xml",
        Document("<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:type=\"pct\" w:w=\"2500\"/></w:tblPr>"
                 "<w:tr>" + Cell("<w:vMerge w:val=\"restart\"/>", "m") + Cell("<w:gridSpan w:val=\"2\"/>") + "</w:tr>"
                 "<w:tr>" + Cell("<w:vMerge/>", "gone") + Cell("<w:vAlign w:val=\"center\"/>") +
                 Cell("<w:tcW w:type=\"dxa\" w:w=\"2880\"/><w:shd w:fill=\"FF0000\"/>") + "</w:tr>"
                 "<w:tr>" + Cell("<w:tcW w:type=\"dxa\" w:w=\"0\"/>") + "</w:tr></w:tbl>")}});
  // The continuing cell marked gone has no td of its own; the rowspan of the cell above covers it.
  // Classes are numbered as they are first used, the table before its cells, and the last row
  // returns to c2 because a width of 0 adds no declaration.
  EXPECT_EQ(Main(page),
            "<table class=\"doc-table c1\" dir=\"rtl\"><tr><td rowspan=\"2\" class=\"c2\"><p>m</p></td>"
            "<td colspan=\"2\" class=\"c2\"><p>x</p></td></tr><tr><td class=\"c3\"><p>x</p></td>"
            "<td class=\"c4\"><p>x</p></td></tr><tr><td class=\"c2\"><p>x</p></td></tr></table>");
  // Percentage widths are in fiftieths of a percent, so 2500 gives 50%. Cell widths are in
  // twentieths of a point, so 2880 gives 144pt. The middle alignment follows the default top one
  // in the same rule and wins by coming later.
  EXPECT_THAT(StyleElement(page),
              HasSubstr(".c1{border-collapse:collapse;direction:rtl;width:50%;}.c2{" + bordered + "}.c3{" + bordered +
                        "vertical-align:middle;}.c4{" + bordered + "background-color:#FF0000;width:144pt;}"));

  // Borders: none on the table; one cell brings its own; an empty tcBorders draws them.
  std::string borders = Convert(
      {{"word/document.xml",
        Document("<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"none\"/><w:left w:val=\"nil\"/></w:tblBorders>"
                 "<w:tblW w:type=\"dxa\" w:w=\"5000\"/></w:tblPr><w:tr>" + Cell("") +
                 Cell("<w:tcBorders><w:top w:val=\"single\"/></w:tcBorders>") + Cell("<w:tcBorders/>") +
                 "</w:tr></w:tbl>")}});
  // The second and third cells share a class, so an empty tcBorders has the same effect as one
  // with a visible border.
  EXPECT_EQ(Main(borders), "<table class=\"doc-table c1\"><tr><td class=\"c2\"><p>x</p></td><td class=\"c3\"><p>x</p>"
                           "</td><td class=\"c3\"><p>x</p></td></tr></table>");
  // The table's width of 5000 in dxa leaves no width in c1, unlike the percentage above. c2 has
  // lost the border but keeps padding and alignment.
  EXPECT_THAT(StyleElement(borders), HasSubstr(".c1{border-collapse:collapse;}.c2{padding:1pt 5.4pt;vertical-align:top;}"));
}

TEST(OoxmlHtmlConverter, MergesFollowGridColumns) {
  // The merge starts in a two-column cell; the second row's cell there continues it, the third row's cell
  // starts a column earlier and ends it. A restart with nothing below spans one row.
  std::string body = Body(
      "<w:tbl><w:tr>" + Cell("") + Cell("<w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/>", "m") +
      Cell("<w:vMerge w:val=\"restart\"/>", "r") + "</w:tr>"
      "<w:tr>" + Cell("") + Cell("<w:gridSpan w:val=\"2\"/><w:vMerge/>") + Cell("") + "</w:tr>"
      "<w:tr>" + Cell("<w:gridSpan w:val=\"2\"/>") + Cell("<w:vMerge w:val=\"continue\"/>") + "</w:tr></w:tbl>");
  // In grid columns, m covers 1 and 2 and r stands in 3. In the second row the continuing cell
  // starts at column 1 like m, giving a rowspan of 2. In the third row the wide cell takes columns
  // 0 and 1, so the continuing cell starts at 2, does not extend m and gives no td. r gets no
  // rowspan attribute, since its span is one row.
  EXPECT_EQ(body,
            "<table class=\"doc-table c1\"><tr><td class=\"c2\"><p>x</p></td><td colspan=\"2\" rowspan=\"2\" "
            "class=\"c2\"><p>m</p></td><td class=\"c2\"><p>r</p></td></tr><tr><td class=\"c2\"><p>x</p></td>"
            "<td class=\"c2\"><p>x</p></td></tr><tr><td colspan=\"2\" class=\"c2\"><p>x</p></td></tr></table>");
}

// One merge takes in at most 500 continuing rows after its first.
TEST(OoxmlHtmlConverter, MergesPastTheRowLimitStartANewCell) {
  std::string rows = "<w:tr>" + Cell("<w:vMerge w:val=\"restart\"/>", "0") + "</w:tr>";
  for (int i = 1; i < 600; ++i) rows += "<w:tr>" + Cell("<w:vMerge/>", std::to_string(i)) + "</w:tr>";
  std::string body = Body("<w:tbl>" + rows + "</w:tbl>");
  // Rows 0 to 500 make the first span of 501. Row 501 is marked as continuing but becomes a new
  // cell with its own text, and it covers rows 501 to 599, which is 99 rows.
  EXPECT_THAT(body, HasSubstr("<tr><td rowspan=\"501\" class=\"c2\"><p>0</p></td></tr>"));
  EXPECT_THAT(body, HasSubstr("<tr><td rowspan=\"99\" class=\"c2\"><p>501</p></td></tr>"));
  EXPECT_THAT(body, Not(HasSubstr("<p>500</p>")));
  EXPECT_THAT(body, Not(HasSubstr("<p>502</p>")));
}

TEST(OoxmlHtmlConverter, HugeSpansAreClampedAndNestedTablesStayInTheirCell) {
  // The spans are the largest 32-bit int, and two of them stand in one row, so adding them up
  // unclamped would overflow the column count.
  std::string body = Body("<w:tbl><w:tr>" + Cell("<w:gridSpan w:val=\"2147483647\"/><w:vMerge w:val=\"restart\"/>") +
                          Cell("<w:gridSpan w:val=\"2147483647\"/>") + "</w:tr><w:tr>" +
                          Cell("<w:gridSpan w:val=\"2147483647\"/><w:vMerge/>") + "</w:tr></w:tbl>"
                          "<w:tbl><w:tr><w:tc><w:tbl><w:tr>" + Cell("") + "</w:tr></w:tbl></w:tc></w:tr></w:tbl>");
  // 1000 is also the largest colspan that HTML allows. The rowspan shows that the clamped cell in
  // the second row still lines up with the one above.
  EXPECT_THAT(body, HasSubstr("<td colspan=\"1000\" rowspan=\"2\""));
  // The nested table takes the same classes as the outer one, because rules are pooled over the
  // whole page and both have equal declarations.
  EXPECT_THAT(body, HasSubstr("<tr><td class=\"c2\"><table class=\"doc-table c1\"><tr><td class=\"c2\"><p>x</p>"
                              "</td></tr></table></td></tr>"));
}

// A picture cx wide in EMU. The second blip with the id other is there to show that one drawing
// gives one picture, taken from the first blip.
std::string Drawing(std::string_view rid, std::string_view cx) {
  return "<w:drawing><wp:inline><wp:extent cx=\"" + std::string(cx) + "\" cy=\"1\"/><a:graphic><a:graphicData>"
         "<a:blip r:embed=\"" + std::string(rid) + "\"/><a:blip r:embed=\"other\"/></a:graphicData></a:graphic>"
         "</wp:inline></w:drawing>";
}

TEST(OoxmlHtmlConverter, PicturesBecomeDataUris) {
  // The targets are relative to the folder word. i1 has its extension in capitals, and i2 starts
  // with ../ but is still expected to be found under word/media.
  std::string rels = Rels(
      "<Relationship Id=\"i1\" Target=\"media/a.JPG\" Type=\"http://x/image\"/>"
      "<Relationship Id=\"i2\" Target=\"../media/b.wdp\" Type=\"http://x/image\"/>"
      "<Relationship Id=\"big\" Target=\"media/big.png\" Type=\"http://x/image\"/>"
      "<Relationship Id=\"empty\" Target=\"media/empty.png\" Type=\"http://x/image\"/>"
      "<Relationship Id=\"gone\" Target=\"media/gone.png\" Type=\"http://x/image\"/>");
  // The big picture is one byte over kMaxPictureBytes. It, the empty one, the one whose part is
  // absent and the one without a relationship must all vanish without disturbing the text b after
  // them.
  std::string body = Body(
      "<w:p><w:r><w:t>a</w:t>" + Drawing("i1", "952500") + "</w:r><w:r>" + Drawing("i2", "0") + "</w:r>"
      "<w:r><w:pict><v:shape><v:imagedata r:id=\"i1\"/></v:shape></w:pict></w:r>"
      "<w:r>" + Drawing("big", "1") + Drawing("empty", "1") + Drawing("gone", "1") + Drawing("nope", "1") +
      "<w:t>b</w:t></w:r></w:p>",
      {{"word/_rels/document.xml.rels", rels},
       {"word/media/a.JPG", "foo"},
       {"word/media/b.wdp", "fo"},
       {"word/media/big.png", std::string(12'000'001, 'x')},
       {"word/media/empty.png", ""}});
  // There are 9525 EMU to a pixel at 96 dpi, so 952500 gives 100px; an extent of 0 and the older
  // pict form give no width. The extension picks the media type, with octet-stream for one that is
  // not recognised. The two bytes of the second picture check the base64 padding.
  EXPECT_EQ(body,
            "<p>a<img alt=\"\" style=\"max-width:100%;width:100px;height:auto\" src=\"data:image/jpeg;base64,Zm9v\">"
            "<img alt=\"\" style=\"max-width:100%;height:auto\" src=\"data:application/octet-stream;base64,Zm8=\">"
            "<img alt=\"\" style=\"max-width:100%;height:auto\" src=\"data:image/jpeg;base64,Zm9v\">b</p>");
}

TEST(OoxmlHtmlConverter, NotesShareOneNumberingInReferenceOrder) {
  // The separator entry is not an ordinary note and must not show up in the list. Footnote 1
  // refers to an endnote itself, to test references found while the notes are being written.
  std::string footnotes = Part(
      "footnotes",
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:t>sep</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/><w:t>mark</w:t></w:r><w:r><w:t>one</w:t></w:r></w:p>"
      "<w:p><w:hyperlink><w:r><w:rPr><w:b/></w:rPr><w:t>two</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:r><w:t>three</w:t><w:endnoteReference w:id=\"9\"/></w:r></w:p></w:footnote>");
  std::string endnotes = Part("endnotes", "<w:endnote w:id=\"5\"><w:p><w:r><w:t>end</w:t></w:r></w:p></w:endnote>"
                                          "<w:endnote w:id=\"9\"><w:p><w:r><w:t>late</w:t></w:r></w:p></w:endnote>");
  // Footnote 1 is referenced twice, 77 only from a hidden run, and 404 has no note behind it.
  std::string page = Convert(
      {{"word/footnotes.xml", footnotes},
       {"word/endnotes.xml", endnotes},
       {"word/document.xml",
        Document("<w:p><w:r><w:t>a</w:t><w:footnoteReference w:id=\"1\"/></w:r>"
                 "<w:r><w:endnoteReference w:id=\"5\"/></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
                 "<w:r><w:rPr><w:vanish/></w:rPr><w:footnoteReference w:id=\"77\"/></w:r>"
                 "<w:r><w:footnoteReference w:id=\"404\"/></w:r></w:p>")}});
  // The markup of a reference; its id is what the back link of the matching list item points to,
  // so the two lambdas have to agree on the number.
  auto ref = [](int n) {
    std::string s = std::to_string(n);
    return "<sup class=\"fn-ref\" id=\"fnref-" + s + "\"><a href=\"#fn-" + s + "\">[" + s + "]</a></sup>";
  };
  auto item = [](int n) {
    std::string s = std::to_string(n);
    return "<li id=\"fn-" + s + "\"><a class=\"fn-back\" href=\"#fnref-" + s + "\" title=\"חזרה\">↑</a> ";
  };
  // A number is given at the first reference: footnote 1 gets 1, endnote 5 gets 2, the hidden 77
  // gets none and 404 gets 3 with an empty item. Endnote 9 turns up only inside note 1 and so
  // comes after these as 4. A run's references precede its text, which puts 1 before a. In the
  // notes, the run with the note's own mark is dropped whole and paragraphs are joined by line
  // breaks.
  EXPECT_EQ(Main(page), "<p>" + ref(1) + "a" + ref(2) + ref(1) + ref(3) + "</p>"
                        "<hr class=\"notes-sep\"><section class=\"footnotes\" dir=\"rtl\"><h2>הערות</h2><ol>" +
                        item(1) + "one<br><span class=\"c1\">two</span><br>" + ref(4) + "three</li>" +
                        item(2) + "end</li>" + item(3) + "</li>" + item(4) + "late</li></ol></section>");
}

TEST(OoxmlHtmlConverter, InjectionCorpusRunsNoScript) {
  // After XML decoding, the font name holds a quote, a closing style tag and a script, so it tries
  // to leave both the CSS string and the style element.
  std::string styles = Part("styles",
                            "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"a'&lt;/style&gt;&lt;script&gt;"
                            "x()&lt;/script&gt;\"/></w:rPr></w:rPrDefault></w:docDefaults>");
  std::string page = Convert(
      {{"word/styles.xml", styles},
       {"word/document.xml",
        Document("<w:p><w:r><w:rPr><w:highlight w:val=\"&lt;/style&gt;&lt;script&gt;x()&lt;/script&gt;\"/>"
                 "<w:rFonts w:cs=\"}&lt;/STYLE&gt;&lt;script&gt;\"/></w:rPr><w:t>&lt;script&gt;</w:t></w:r></w:p>")}});
  // The whole page is searched because StyleElement stops at the first lower-case closing style
  // tag; a script that got out behind such a tag would lie beyond what the next checks see.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  // This catches a closing tag in another letter case, such as the upper-case one in the cs font
  // name, at which StyleElement does not stop.
  EXPECT_THAT(StyleElement(page), Not(HasSubstr("</")));
  EXPECT_THAT(StyleElement(page), Not(HasSubstr("<")));
}

// A raw deflate stream of head, `count` times the MiB `unit` and tail, with the size and CRC of what it inflates
// to. The unit is deflated once and repeated, so a part of any size costs almost nothing to build; every piece comes
// from a fresh deflater (no references across pieces) and is cut before its empty final block, so the pieces join.
struct Inflating {
  std::vector<std::uint8_t> Deflated;
  std::uint64_t Size = 0;
  std::uint32_t Crc = 0;
};
// The stream is put together as head, then the middle piece count times, then tail. Size and Crc
// are worked out from the pieces, so the full text is not held in memory at any point.
Inflating Repeated(std::string_view head, std::string_view unit, std::uint64_t count, std::string_view tail) {
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  auto piece = [](std::string_view text) {
    // Flushing after text.size() bytes places one full flush right at the end of the input, which
    // leaves the output on a byte boundary where another piece can be appended.
    auto d = orv::testing::DeflateRaw(
        text, {.Level = 9, .FlushEvery = text.size(), .Flush = orv::testing::DeflateFlush::Full});
    // The full flush's empty stored block, then the empty final block.
    const std::vector<std::uint8_t> end = {0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};
    // The length is checked first, since stepping back six bytes from the end needs that many.
    // Another ending would mean that the cut below removes real data.
    if (d.size() < end.size() || !std::equal(end.begin(), end.end(), d.end() - 6))
      throw std::logic_error("unexpected end of a deflate stream");
    // Drops the two bytes of the empty final block. Left in place, it would tell an inflater to
    // stop after the first piece.
    d.resize(d.size() - 2);
    return d;
  };
  Inflating out;
  out.Deflated = piece(head);
  const auto middle = piece(unit);
  for (std::uint64_t i = 0; i < count; ++i) out.Deflated.insert(out.Deflated.end(), middle.begin(), middle.end());
  // The tail keeps its final block, which ends the joined stream as a whole.
  const auto last = orv::testing::DeflateRaw(tail);
  out.Deflated.insert(out.Deflated.end(), last.begin(), last.end());
  out.Size = head.size() + count * unit.size() + tail.size();
  out.Crc = orv::testing::Crc32(bytes(head));
  const std::uint32_t unit_crc = orv::testing::Crc32(bytes(unit));
  // Combining needs just the two checksums and the length of the second part, so a GiB of text
  // costs 1024 short steps. The order must follow that of the pieces.
  for (std::uint64_t i = 0; i < count; ++i) out.Crc = orv::testing::Crc32Combine(out.Crc, unit_crc, unit.size());
  out.Crc = orv::testing::Crc32Combine(out.Crc, orv::testing::Crc32(bytes(tail)), tail.size());
  return out;
}

// The package of `parts`, deflated, with `big` added as it is.
std::vector<std::uint8_t> PackageWith(std::map<std::string, std::string> parts, const std::string& name,
                                      const Inflating& big) {
  orv::testing::ZipWriter zip;
  for (const auto& [n, data] : parts) zip.Add({.Name = n}, data);
  // Raw hands over data that is already deflated, so the true size and checksum must be declared
  // here for the archive to be consistent.
  zip.Add({.Name = name, .DeclaredUncompressedSize = big.Size, .DeclaredCrc32 = big.Crc, .Raw = true}, big.Deflated);
  zip.Finish();
  return zip.TakeBytes();
}

TEST(OoxmlHtmlConverter, OversizedAndOverdeepPartsFailCleanly) {
  // A well-formed main part of 1 GiB, empty paragraphs among spaces, with true sizes and CRC: refused from its
  // declared size before anything is inflated.
  const std::string unit = "<w:p/>" + std::string((std::size_t{1} << 20) - 6, ' ');
  const std::string document = Document("");
  // Splits an empty document right after its opening body tag, so that repeated units land inside
  // the body and the tail closes it.
  const std::size_t cut = document.find("<w:body>") + std::strlen("<w:body>");
  const std::string head = document.substr(0, cut), tail = document.substr(cut);
  // The construction is sound: a small one inflates to what it says.
  const Inflating small = Repeated(head, unit, 2, tail);
  const auto inflated = orv::testing::InflateRaw(small.Deflated);
  // These are assertions because the big case proves nothing if the builder itself is wrong.
  ASSERT_EQ(std::string(inflated.begin(), inflated.end()), head + unit + unit + tail);
  ASSERT_EQ(inflated.size(), small.Size);
  ASSERT_EQ(orv::testing::Crc32(inflated), small.Crc);
  // The same document with two units converts normally, so the refusal of the large one comes from
  // its size and not from its form.
  ASSERT_EQ(Main(Convert({{"word/document.xml", head + unit + unit + tail}})),
            "<p class=\"empty\"></p><p class=\"empty\"></p>");
  // Each unit is exactly 1 MiB, six characters of paragraph and the rest spaces. 1024 of them
  // exceed the part limit of 256 MiB four times over.
  const Inflating bomb = Repeated(head, unit, 1024, tail);
  ASSERT_GT(bomb.Size, OoxmlHtmlConverter::kMaxPartBytes);
  const std::string kept = Document("<w:p><w:r><w:t>kept</w:t></w:r></w:p>");
  std::string tables;
  for (int i = 0; i < 10000; ++i) tables += "<w:tbl><w:tr><w:tc>";
  // The script text sits in the innermost cell, so it would appear in the page only if all the
  // levels were rendered.
  tables += "<w:p><w:r><w:t>&lt;script&gt;x()&lt;/script&gt;</w:t></w:r></w:p>";
  for (int i = 0; i < 10000; ++i) tables += "</w:tc></w:tr></w:tbl>";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> package;
    const char* wanted;  // in the page; none: not a Word document
  };
  // The same nesting has different outcomes by part: in the main part it ends the conversion,
  // while in the footnotes that part counts as absent and the body still comes out. The wanted
  // text runs to the closing main tag, so it also shows that no notes section follows.
  const Case cases[] = {
      {"main part of 1 GiB", PackageWith({}, "word/document.xml", bomb), nullptr},
      {"10,000 nested tables in the main part", testing::Package({{"word/document.xml", Document(tables)}}),
       nullptr},
      {"10,000 nested tables in the footnotes",
       testing::Package({{"word/document.xml", kept},
                         {"word/footnotes.xml", Part("footnotes", "<w:footnote w:id=\"1\">" + tables +
                                                                     "</w:footnote>")}}),
       "<main dir=\"rtl\"><p>kept</p></main>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(std::span<const std::uint8_t>(c.package));
    if (c.wanted == nullptr) {
      try {
        OoxmlHtmlConverter::ConvertToHtml(stream, "T");
        // ADD_FAILURE records the failure and goes on, so the remaining cases still run, unlike
        // FAIL in the first test.
        ADD_FAILURE() << "converted";
      } catch (const base::InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "Not a Word document (no word/document.xml).");
      }
    } else {
      const std::string page = OoxmlHtmlConverter::ConvertToHtml(stream, "T");
      EXPECT_THAT(page, HasSubstr(c.wanted));
      EXPECT_THAT(page, Not(HasSubstr("<script")));
    }
  }
}

TEST(OoxmlHtmlConverter, DeepNestingIsBounded) {
  // Deeper than the reader accepts: the main part does not parse.
  std::string deep;
  // Each turn opens two elements, which makes 20,000 levels.
  for (int i = 0; i < 10000; ++i) deep += "<w:sdt><w:sdtContent>";
  for (int i = 0; i < 10000; ++i) deep += "</w:sdtContent></w:sdt>";
  EXPECT_THROW(Convert({{"word/document.xml", Document(deep)}}), base::InvalidDataError);
  // Within the reader's limit, every level renders.
  std::string nested;
  // 40 tables of three elements each make 120 levels around the paragraph.
  for (int i = 0; i < 40; ++i) nested += "<w:tbl><w:tr><w:tc>";
  nested += "<w:p><w:r><w:t>core</w:t></w:r></w:p>";
  for (int i = 0; i < 40; ++i) nested += "</w:tc></w:tr></w:tbl>";
  EXPECT_THAT(Body(nested), HasSubstr("<p>core</p></td></tr></table>"));
}

TEST(OoxmlHtmlConverter, ConvertsAFileAndTitlesItByItsName) {
  orv::testing::TempDir dir;
  // The name has Hebrew letters, a space and an ampersand, so the title must be read as UTF-8,
  // lose its extension and be escaped.
  auto path = dir / "ספר & co.docx";
  auto bytes = testing::Package({{"word/document.xml", Document("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}});
  {
    // The inner block closes the file before the conversion opens it; until then part of the data
    // may still sit in the stream's buffer.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string page = OoxmlHtmlConverter::ConvertToHtml(path, std::nullopt);
  EXPECT_THAT(page, HasSubstr("<title>ספר &amp; co</title>"));
  // A given title takes precedence over the file name.
  EXPECT_THAT(OoxmlHtmlConverter::ConvertToHtml(path, "given"), HasSubstr("<title>given</title>"));
  // A file that cannot be opened is an IoError, not the InvalidDataError used for bad content.
  EXPECT_THROW(OoxmlHtmlConverter::ConvertToHtml(dir / "missing.docx", std::nullopt), base::IoError);
}

TEST(OoxmlHtmlConverter, ConvertsTheOfficeSuitesDocxOfOurSources) {
  // Made by scripts/make-doc-fixtures from the .fodt beside them.
  const auto fixtures = std::filesystem::path(ORV_SOURCE_DIR) / "testing/doc/fixtures";
  std::string notes = OoxmlHtmlConverter::ConvertToHtml(fixtures / "notes-and-bookmarks.docx", std::nullopt);
  EXPECT_THAT(notes, HasSubstr("<title>notes-and-bookmarks</title>"));
  EXPECT_THAT(notes, HasSubstr("בראשית ברא אלהים את השמים ואת הארץ<sup class=\"fn-ref\" id=\"fnref-1\">"));
  EXPECT_THAT(notes, HasSubstr("<a id=\"סימניה\"></a>ויאמר אלהים"));
  // The endnote is number 3 because it continues the numbering of the footnotes before it. The tab
  // after its mark stays as part of the text.
  EXPECT_THAT(notes, HasSubstr("<li id=\"fn-3\"><a class=\"fn-back\" href=\"#fnref-3\" title=\"חזרה\">↑</a> "
                               "<span class=\"tab\"></span>The only endnote.</li>"));
  std::string boxes = OoxmlHtmlConverter::ConvertToHtml(fixtures / "text-boxes.docx", std::nullopt);
  EXPECT_THAT(boxes, HasSubstr("<main dir=\"rtl\"><"));
  // Every list label as the office suite's own text export shows it.
  std::string lists = Main(OoxmlHtmlConverter::ConvertToHtml(fixtures / "lists.docx", std::nullopt));
  EXPECT_THAT(lists, HasSubstr("<p class=\"c1\"><span class=\"lbl\">1.b.ii.</span> One b ii</p>"));
  // Turns the page into plain text with one line per paragraph: closing paragraph tags become
  // newlines first, then the remaining tags are removed. Entities are not decoded, so text in the
  // fixture that needs escaping would not match the export.
  lists = std::regex_replace(std::regex_replace(lists, std::regex("</p>"), "\n"), std::regex("<[^>]*>"), "");
  std::ifstream in(fixtures / "lists.txt", std::ios::binary);
  std::string exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Strips a UTF-8 byte order mark, which the page's text does not have.
  if (exported.starts_with("\xEF\xBB\xBF")) exported.erase(0, 3);
  exported = std::regex_replace(exported, std::regex("\r"), "");
  // Removes the spaces at the start of each line, by which the export indents list levels; the
  // group puts the newline back.
  exported = std::regex_replace(exported, std::regex("(^|\n) +"), "$1");
  // The page's text ends each paragraph with a newline, so the export needs one after its last
  // line too.
  if (!exported.ends_with('\n')) exported += '\n';
  EXPECT_EQ(lists, exported);
}

TEST(OoxmlHtmlConverter, InjectedPageRunsNoScriptInABrowser) {
  // The test is skipped, not failed, on a machine without the browser.
  if (!orv::testing::HeadlessChromium::Available()) GTEST_SKIP() << "no headless Chromium";
  // If this ran it would set an attribute on the root element, which is then visible in the dumped
  // DOM. It is escaped for XML here, and the converter gets the real tags after parsing.
  const std::string payload = "&lt;/style&gt;&lt;script&gt;document.documentElement.setAttribute('data-ran','1')"
                              "&lt;/script&gt;";
  std::string rels = Rels("<Relationship Id=\"j\" TargetMode=\"External\" Target=\"javascript:document."
                          "documentElement.setAttribute('data-ran','1')\" Type=\"x/hyperlink\"/>");
  // The payload goes in as font name, highlight and text at once, so CSS output and body text are
  // tested on one page.
  std::string page = Convert(
      {{"word/_rels/document.xml.rels", rels},
       {"word/document.xml",
        Document("<w:p><w:r><w:rPr><w:rFonts w:ascii=\"" + payload + "\"/><w:highlight w:val=\"" + payload +
                 "\"/></w:rPr><w:t>" + payload + "</w:t></w:r><w:hyperlink r:id=\"j\"><w:r><w:t>go</w:t></w:r>"
                 "</w:hyperlink></w:p>")}});
  orv::testing::TempDir dir;
  auto html = dir / "page.html";
  {
    std::FILE* f = std::fopen(html.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
  }
  std::string dom = orv::testing::HeadlessChromium::DumpDom("file://" + html.string(), dir / "profile", dir / "dom");
  // An empty dump would satisfy both negative checks below, so the page must first be seen to have
  // loaded.
  ASSERT_THAT(dom, HasSubstr("<main"));
  // The search includes the equals sign and quotes because the payload also appears as visible
  // text, where data-ran stands in a function call. Only an attribute that was really set has this
  // form.
  EXPECT_THAT(dom, Not(HasSubstr("data-ran=\"1\"")));
  // Nothing clicks the link, so its script could not show itself by running; the test asks instead
  // that no link was written. The page has no other links that could match.
  EXPECT_THAT(dom, Not(HasSubstr("<a href")));
}

}  // namespace
}  // namespace orv::word::ooxml
