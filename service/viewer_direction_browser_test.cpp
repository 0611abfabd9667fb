// One Hebrew document in every format the viewer opens, laid out by a real browser: a .docx written here (a
// right-to-left section, headings, a numbered list with a Hebrew-letter second level, a bulleted list, a visually
// right-to-left table aligned right with a shaded header row and a merged cell, notes, a shaded bordered
// paragraph and one English paragraph), the office suite's .odt, .fodt, .doc and .rtf of it, and a plain-text file
// of Hebrew and English lines. Each is opened as the service opens it, its blocks are put in a page under its
// style sheet with the summary's direction, and a script in the page checks every block: a Hebrew paragraph,
// heading or list item reads right to left and ends at the text column's right edge (past its own start indent
// only), the English paragraph reads left to right from the left edge, a table reads right to left, ends at the
// right edge and has its first column on the right. Skipped where Chromium or the office suite is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/percent_encoding.h"
#include "platform/child_process.h"
#include "service/data_host.h"
#include "testing/docx_package_builder.h"
#include "testing/headless_chromium.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_windowed_document_opener.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using testing::DocxPackageBuilder;

// The styles, numbering and notes parts put these declarations on their root elements, because
// each part is parsed on its own and a prefix has to be declared in the part that uses it. The raw
// body blocks below use w: without declaring it, so they depend on the root the package builder
// writes.
const std::string kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The text is inserted as it stands, so a caller must not pass "<" or "&". With w:rtl the run
// counts as complex script, so its size and weight come from the styles' w:szCs and w:bCs, which
// is why the styles below state both forms.
std::string Run(const std::string& text) { return "<w:r><w:rPr><w:rtl/></w:rPr><w:t>" + text + "</w:t></w:r>"; }
// The schema fixes the order inside w:pPr, and `properties` is placed before w:bidi. The callers'
// pStyle, numPr, pBdr and shd belong there; a w:jc or w:ind would have to come after it. `more`
// follows the text run, which puts note marks behind the words.
std::string Paragraph(const std::string& text, const std::string& properties = {}, const std::string& more = {}) {
  return "<w:p><w:pPr>" + properties + "<w:bidi/></w:pPr>" + Run(text) + more + "</w:p>";
}
// The id must be one that Notes gives out for the same kind. "footnote" with 2 yields a
// w:footnoteReference to the second text of the footnotes part.
std::string NoteReference(const std::string& kind, int id) {
  return "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:" + kind + "Reference w:id=\"" +
         std::to_string(id) + "\"/></w:r>";
}
// The kind supplies the element names: "footnote" gives the root w:footnotes, the entries
// w:footnote and the mark w:footnoteRef. Ids -1 and 0 go to the two separator entries, so real
// notes start at 1.
std::string Notes(const std::string& kind, const std::vector<std::string>& texts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:" + kind + "s " + kNs + "><w:" + kind +
                    " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" + kind + "><w:" +
                    kind + " w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r>"
                    "</w:p></w:" + kind + ">";
  // The position in the list decides the id: texts[0] becomes note 1 and texts[1] note 2.
  // Reordering the texts therefore moves them to other references without an error.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    xml += "<w:" + kind + " w:id=\"" + std::to_string(i + 1) + "\"><w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr>"
           "<w:vertAlign w:val=\"superscript\"/></w:rPr><w:" + kind + "Ref/></w:r>" + Run(" " + texts[i]) +
           "</w:p></w:" + kind + ">";
  }
  return xml + "</w:" + kind + "s>";
}

// The blocks written here are counted at the end of the test. Two headings, the noted paragraph,
// six list items, the paragraph with two notes and the shaded one make 11 Hebrew blocks; the
// English paragraph makes 1 and the table has 3 rows. A block added here changes those numbers.
void WriteHebrewSource(const fs::path& path) {
  // The document defaults hold a pPrDefault, as Word writes them: without one the office suite gives paragraphs
  // that state no w:bidi the section's direction.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles " + kNs + "><w:docDefaults><w:rPrDefault><w:rPr>"
      "<w:rFonts w:ascii=\"Liberation Serif\" w:hAnsi=\"Liberation Serif\" w:cs=\"Liberation Serif\"/>"
      "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\" w:bidi=\"he-IL\"/></w:rPr></w:rPrDefault>"
      "<w:pPrDefault/></w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
      "<w:name w:val=\"Normal\"/>"
      "<w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:pPr><w:spacing w:before=\"240\"/><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz "
      "w:val=\"36\"/><w:szCs w:val=\"36\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:pPr><w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz "
      "w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr></w:style></w:styles>";
  // Indents are in twips, 1440 to the inch. Level 0 has its text at 720 and its marker 360 before
  // that, at 360; level 1 has 1440 and 1080. The page check reads the resulting indent from the
  // computed style and allows a block to stand off the edge by that much.
  const auto level = [](int ilvl, const std::string& format, const std::string& text, int left) {
    return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + format +
           "\"/><w:lvlText w:val=\"" + text + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
           std::to_string(left) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  };
  // List items name a w:num, which in turn names an abstract list: numId 1 leads to list 0 with
  // decimal and Hebrew-letter levels, numId 2 to list 1 with the bullet. The schema wants the
  // abstract lists before the w:num elements.
  const std::string numbering =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:numbering " + kNs + "><w:abstractNum w:abstractNumId=\"0\">" +
      level(0, "decimal", "%1.", 720) + level(1, "hebrew1", "%2.", 1440) +
      "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\">" + level(0, "bullet", "\u2022", 720) +
      "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\">"
      "<w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
  const auto item = [](const std::string& text, int num, int ilvl) {
    return Paragraph(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" +
                               std::to_string(num) + "\"/></w:numPr>");
  };
  // A table cell has to end with a paragraph, so the text is wrapped in one even when it is a
  // single word. `properties` carries the shading of the header cells or the w:gridSpan of the
  // merged one.
  const auto cell = [](const std::string& text, const std::string& properties = {}) {
    return "<w:tc><w:tcPr>" + properties + "</w:tcPr>" + Paragraph(text) + "</w:tc>";
  };
  const std::string shade = "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D9E2F3\"/>";
  std::string borders;
  // The sides follow the schema's sequence. The two inside borders exist for tables alone, so the
  // paragraph box below has its own loop over four sides.
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    borders += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>";
  std::string box;
  for (const char* side : {"top", "left", "bottom", "right"})
    box += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"1\" w:color=\"000000\"/>";

  DocxPackageBuilder b;
  b.Styles(styles).Numbering(numbering);
  b.RawBlock(Paragraph("\u05E1\u05E4\u05E8 \u05D4\u05D1\u05D3\u05D9\u05E7\u05D5\u05EA",
                       "<w:pStyle w:val=\"Heading1\"/>"));
  b.RawBlock(Paragraph("\u05D6\u05D5\u05D4\u05D9 \u05E4\u05E1\u05E7\u05D4 \u05E8\u05D0\u05E9\u05D5\u05E0\u05D4", "",
                       NoteReference("footnote", 1)));
  b.RawBlock(Paragraph("\u05E8\u05E9\u05D9\u05DE\u05D4 \u05DE\u05DE\u05D5\u05E1\u05E4\u05E8\u05EA",
                       "<w:pStyle w:val=\"Heading2\"/>"));
  // The first four items share numId 1, so the sub-items run inside one list: 1, then the letters
  // alef and bet, then 2. The last two use numId 2 and form a separate bulleted list.
  b.RawBlock(item("\u05E4\u05E8\u05D9\u05D8 \u05E8\u05D0\u05E9\u05D5\u05DF", 1, 0) +
             item("\u05EA\u05EA \u05E4\u05E8\u05D9\u05D8", 1, 1) +
             item("\u05EA\u05EA \u05E4\u05E8\u05D9\u05D8 \u05E0\u05D5\u05E1\u05E3", 1, 1) +
             item("\u05E4\u05E8\u05D9\u05D8 \u05E9\u05E0\u05D9", 1, 0) +
             item("\u05EA\u05D1\u05DC\u05D9\u05D8 \u05D0\u05D7\u05D3", 2, 0) +
             item("\u05EA\u05D1\u05DC\u05D9\u05D8 \u05E9\u05E0\u05D9", 2, 0));
  // Three grid columns of 2000 twips make 6000, which is 300pt or 400px, half the width of the
  // 800px frame. A table that filled the column would touch the right edge whichever way it was
  // aligned. In the last row a cell spanning 2 columns and a plain one again fill the 3 columns.
  b.RawBlock("<w:tbl><w:tblPr><w:bidiVisual/><w:jc w:val=\"right\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
             "<w:tblBorders>" + borders + "</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
             "<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:trPr><w:tblHeader/></w:trPr>" +
             cell("\u05E2\u05DE\u05D5\u05D3\u05D4 \u05D0", shade) +
             cell("\u05E2\u05DE\u05D5\u05D3\u05D4 \u05D1", shade) +
             cell("\u05E2\u05DE\u05D5\u05D3\u05D4 \u05D2", shade) + "</w:tr><w:tr>" + cell("\u05EA\u05D0 1") +
             cell("\u05EA\u05D0 2") + cell("\u05EA\u05D0 3") + "</w:tr><w:tr>" +
             cell("\u05EA\u05D0 \u05DE\u05DE\u05D5\u05D6\u05D2", "<w:gridSpan w:val=\"2\"/>") +
             cell("\u05EA\u05D0 4") + "</w:tr></w:tbl>");
  // Footnotes and endnotes are numbered in separate parts, so endnote 1 does not clash with
  // footnote 1 used further up.
  b.RawBlock(Paragraph("\u05E4\u05E1\u05E7\u05D4 \u05E2\u05DD \u05D4\u05E2\u05E8\u05D5\u05EA", "",
                       NoteReference("footnote", 2) + NoteReference("endnote", 1)));
  b.RawBlock(Paragraph("\u05E4\u05E1\u05E7\u05D4 \u05DE\u05D5\u05E6\u05DC\u05DC\u05EA",
                       "<w:pBdr>" + box + "</w:pBdr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"FFF2CC\"/>"));
  // This is the one body paragraph without w:bidi, and it is written out because Paragraph() would
  // add it. It shows that a right-to-left section and summary do not turn a left-to-right
  // paragraph around.
  b.RawBlock("<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>The quick brown fox jumps over the lazy dog "
             "twice.</w:t></w:r></w:p>");
  // The body's section properties must be its last child, so this block is added after the others.
  // The text column is 11906 - 1440 - 1440 = 9026 twips wide.
  b.RawBlock("<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
             "w:bottom=\"1440\" w:left=\"1440\"/><w:bidi/></w:sectPr>");
  // A relationship target is relative to the folder of the part that owns it: "footnotes.xml" from
  // word/document.xml means word/footnotes.xml. Without the relationship a reader has no way from
  // the body to the notes.
  b.Part("word/footnotes.xml",
         Notes("footnote", {"\u05D4\u05E2\u05E8\u05D4 \u05D0", "\u05D4\u05E2\u05E8\u05D4 \u05D1"}))
      .Relationship("word/document.xml", "footnotes", "footnotes.xml");
  b.Part("word/endnotes.xml", Notes("endnote", {"\u05D4\u05E2\u05E8\u05EA \u05E1\u05D9\u05D5\u05DD"}))
      .Relationship("word/document.xml", "endnotes", "endnotes.xml");
  // The list has to keep pace with the parts written above, since a package states the content
  // type of its parts here.
  b.Part("[Content_Types].xml",
         DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml", "word/numbering.xml",
                                           "word/footnotes.xml", "word/endnotes.xml"}));
  b.WriteTo(path);
}

// The office suite's copy of `source` in `format`, on a private profile; "" when it wrote none.
fs::path Convert(const std::string& soffice, const fs::path& source, const std::string& format, const fs::path& dir) {
  // The profile is passed as a file URL, so its path is percent-encoded with "/" kept. The
  // conversions share that profile and run one after another, as Wait comes before the return. The
  // exit status is dropped because the written file is what decides success.
  auto child = platform::ChildProcess::Start(
      {soffice, "--headless", "--norestore", "--nologo", "--nolockcheck",
       "-env:UserInstallation=file://" + base::PercentEncode((dir / "profile").string(), "/"), "--convert-to", format,
       "--outdir", (dir / "out").string(), source.string()});
  (void)child.Wait({});
  // A format may carry a filter name after a colon, which is not part of the file name: "doc:MS
  // Word 97" gives "hebrew.doc". Without a colon find returns npos and substr keeps the whole
  // word.
  const fs::path written = dir / "out" / (source.stem().string() + "." + format.substr(0, format.find(':')));
  return fs::exists(written) ? written : fs::path();
}

// Every block of the frame's document is checked; one "FAIL …" line per fault, then "COUNT format rtl ltr
// tables" of what was checked.
constexpr const char* kCheck = R"js(
function check(frame) {
  const format = frame.dataset.format, doc = frame.contentDocument, win = frame.contentWindow;
  const px = (v) => parseFloat(v) || 0;
  const c = doc.querySelector('.word-document'), cs = win.getComputedStyle(c), box = c.getBoundingClientRect();
  const left = box.left + px(cs.paddingLeft) + px(cs.borderLeftWidth);
  const right = box.right - px(cs.paddingRight) - px(cs.borderRightWidth);
  const hebrew = /[\u0590-\u05FF]/, latin = /[A-Za-z]/;
  const out = [], counts = {rtl: 0, ltr: 0, table: 0};
  const fail = (what, e, detail) =>
    out.push('FAIL ' + format + ' ' + what + ' ' + e.localName + ' "' + e.textContent.trim().slice(0, 20) + '": ' +
             detail);
  const blocks = 'p, h1, h2, h3, h4, h5, h6, li, div.text-line';
  for (const e of c.querySelectorAll(blocks)) {
    if (e.closest('table') || e.querySelector(blocks)) continue;
    const rtl = hebrew.test(e.textContent);
    if (!rtl && !latin.test(e.textContent)) continue;
    const s = win.getComputedStyle(e), range = doc.createRange();
    range.selectNodeContents(e);
    const r = range.getBoundingClientRect();
    // The start indent of the block itself: its margin, padding and border on the start side.
    const side = rtl ? 'Right' : 'Left';
    const inset = px(s['margin' + side]) + px(s['padding' + side]) + px(s['border' + side + 'Width']);
    const gap = rtl ? right - r.right : r.left - left;
    ++counts[rtl ? 'rtl' : 'ltr'];
    if (s.direction !== (rtl ? 'rtl' : 'ltr')) fail('direction', e, s.direction);
    if (gap > inset + 4 || gap < -4)
      fail(rtl ? 'right edge' : 'left edge', e, 'gap ' + gap.toFixed(1) + 'px, indent ' + inset.toFixed(1) + 'px');
  }
  for (const t of c.querySelectorAll('table')) {
    if (t.parentElement.closest('table') || !hebrew.test(t.textContent)) continue;
    ++counts.table;
    if (win.getComputedStyle(t).direction !== 'rtl') fail('table direction', t, win.getComputedStyle(t).direction);
    const gap = right - t.getBoundingClientRect().right;
    if (Math.abs(gap) > 10) fail('table right edge', t, 'gap ' + gap.toFixed(1) + 'px');
    const cells = t.rows.length > 0 ? t.rows[0].cells : [];
    const rightOf = (cell) => cell.getBoundingClientRect().right;
    if (cells.length > 1 && rightOf(cells[0]) <= rightOf(cells[cells.length - 1]))
      fail('first column', t, 'not the rightmost');
  }
  out.push('COUNT ' + format + ' ' + counts.rtl + ' ' + counts.ltr + ' ' + counts.table);
  return out;
}
window.addEventListener('load', () => {
  const lines = [];
  for (const f of document.querySelectorAll('iframe')) lines.push(...check(f));
  document.getElementById('out').textContent = 'RESULT\n' + lines.join('\n') + '\nEND';
});
)js";

TEST(ViewerDirectionBrowserTest, HebrewReadsRightToLeftInEveryFormat) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  const std::optional<std::string> soffice = platform::ChildProcess::FindOnPath("soffice");
  if (!soffice) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";
  testing::TempDir dir;
  const fs::path source = dir / "hebrew.docx";
  WriteHebrewSource(source);
  std::vector<std::pair<std::string, fs::path>> files = {{"docx", source}};
  for (const char* format : {"odt", "fodt", "doc:MS Word 97", "rtf"}) {
    const fs::path converted = Convert(*soffice, source, format, dir.path());
    ASSERT_FALSE(converted.empty()) << "the office suite wrote no " << format;
    // The key is taken from the written file, so "doc:MS Word 97" is stored as "doc". It must hold
    // no space, because the page prints it in a COUNT line whose fields are split at whitespace.
    files.emplace_back(converted.extension().string().substr(1), converted);
  }
  files.emplace_back("txt", dir / "mixed.txt");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the opener reads the file.
  std::ofstream(files.back().second, std::ios::binary)
      << "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD.\nThe quick brown fox jumps twice.\n"
         "\u05E9\u05D5\u05E8\u05D4 \u05E9\u05DC\u05D9\u05E9\u05D9\u05EA (3).\n";

  // This setting belongs to the process and not to the opener, so it is put back after the loop. A
  // fatal assertion between the two calls would return early and leave it changed for later tests.
  viewer::WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  viewer::WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  InstallViewerDrawingServices();
  const viewer::WordWindowedDocumentOpener opener(ProductViewerFormats());
  std::map<std::string, bool> right_to_left;
  std::string frames;
  for (const auto& [format, path] : files) {
    const auto document = opener.Open(path.string(), &policy, nullptr, {});
    right_to_left[format] = document->IsRightToLeft();
    std::string body;
    // The window of 200 is far above the number of blocks in these files, so one call fetches the
    // whole document.
    for (const auto& block : document->RenderBlocks(0, 200)) body += block.Html + "\n";
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + document->Stylesheet() +
                             "</style></head><body><div class=\"word-document\" dir=\"" +
                             (document->IsRightToLeft() ? "rtl" : "ltr") + "\">" + body + "</div></body></html>";
    // The page becomes the value of a quoted attribute and is escaped for that; the browser undoes
    // it when it parses srcdoc. A srcdoc frame shares its parent's origin, which lets the script
    // read the frame's document.
    frames += "<iframe data-format=\"" + format + "\" style=\"width:800px;height:1200px;border:0\" srcdoc=\"" +
              testing::XmlEscape(page) + "\"></iframe>";
  }
  viewer::WordDocumentIndexCache::SetDefaultLimits({});

  // The same source reads the same way in every format.
  for (const auto& [format, rtl] : right_to_left) EXPECT_TRUE(rtl) << format << ": the summary reads left to right";

  // The checks run on the window's load event, which waits for the frames. If the script fails
  // before it writes its result, the text stays "pending" and the search for RESULT below finds
  // nothing.
  testing::LoopbackPageServer server("/page", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" +
                                                  frames + "<pre id=\"out\">pending</pre><script>" + kCheck +
                                                  "</script></body></html>");
  const std::string dom = testing::HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                             dir.path() / "dom.html");
  // The dumped page also contains the script, but there RESULT is followed by a backslash and an
  // n. Searching with a real line break therefore finds the output and not the source. The 7 below
  // is the length of "RESULT" with its line break.
  const auto begin = dom.find("RESULT\n"), end = dom.find("\nEND", begin);
  ASSERT_NE(begin, std::string::npos) << dom.substr(0, 2000);
  std::istringstream lines(dom.substr(begin + 7, end - begin - 7));
  std::map<std::string, std::vector<int>> counts;
  for (std::string line; std::getline(lines, line);) {
    // "COUNT docx 11 1 1" is stored as counts["docx"] = {11, 1, 1}; a FAIL line becomes a test
    // failure with its own text.
    if (line.starts_with("COUNT ")) {
      std::istringstream fields(line.substr(6));
      std::string format;
      int rtl = 0, ltr = 0, tables = 0;
      fields >> format >> rtl >> ltr >> tables;
      counts[format] = {rtl, ltr, tables};
    } else {
      ADD_FAILURE() << line;
    }
  }
  // Every block was found: eleven Hebrew paragraphs, headings and list items, the English paragraph and the
  // table (one table a row in .doc and .rtf); in the text file two Hebrew lines and one English line.
  for (const auto& [format, path] : files) {
    // The assertion must come first: operator[] would otherwise insert an empty vector, and c[0]
    // would read past its end. The exact counts matter because a page with no blocks would also
    // produce no FAIL lines.
    ASSERT_TRUE(counts.contains(format)) << format;
    const std::vector<int>& c = counts[format];
    if (format == "txt") {
      EXPECT_EQ(c, (std::vector<int>{2, 1, 0})) << format;
    } else {
      EXPECT_EQ(c[0], 11) << format;
      EXPECT_EQ(c[1], 1) << format;
      EXPECT_EQ(c[2], format == "doc" || format == "rtf" ? 3 : 1) << format;
    }
  }
}

}  // namespace
}  // namespace orv::service
