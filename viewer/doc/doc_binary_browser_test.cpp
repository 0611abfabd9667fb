// A .doc's tables, colours and note mark laid out by a real browser in the dark colour scheme: the blocks as the
// host shows them (recoloured for light and dark pages) under the document's stylesheet, measured in the page. A
// nested table sits inside its cell; the rows of a table whose cells differ are all as wide as the file says and
// stay within the column; yellow text and a yellow highlight read at 4.5:1 on the dark page, the highlight still
// shows; a note reference is raised once. Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/doc/doc_structures.h"
#include "testing/headless_chromium.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/doc/doc_binary_windowed_document.h"
#include "viewer/html/word_html_color.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

// Sprm lists are joined in the order given, so a paragraph's or row's properties are built from
// reusable parts.
DocBytes Cat(std::initializer_list<DocBytes> parts) {
  DocBytes out;
  for (const DocBytes& p : parts) Append(out, p);
  return out;
}

// sprmTDefTable of the cell boundaries, each cell with a single black 0.5pt border on every side, or with cell
// descriptors that give no border (the borders then are the table's).
DocBytes Cells(const std::vector<std::int16_t>& centers, bool own_borders = true) {
  // N + 1 boundaries enclose N cells, so the leading count is one less than the number of centers.
  // An empty list would wrap the count, so callers pass at least two boundaries.
  DocBytes body{static_cast<std::uint8_t>(centers.size() - 1)};
  for (std::int16_t c : centers) Append(body, Le16(static_cast<std::uint16_t>(c)));
  // One 20-byte descriptor per cell: two 16-bit words, then four borders of four bytes. In a
  // border the first byte is the width in eighths of a point, so 4 gives 0.5pt.
  for (std::size_t cell = 0; cell + 1 < centers.size(); ++cell) {
    Append(body, Le16(0));
    Append(body, Le16(0));
    for (int side = 0; side < 4; ++side) Append(body, own_borders ? DocBytes{4, 1, 1, 0} : DocBytes{0, 0, 0, 0});
  }
  // The size field is 16 bits wide and holds the body's length plus one. For {0, 9000} the body is
  // 1 + 4 + 20 = 25 bytes, so 26 is written.
  return DocSprm(0xD608, Cat({Le16(static_cast<std::uint16_t>(body.size() + 1)), body}));
}

// Text goes into w while its formatting collects in f, keyed by CP. A paragraph or run must
// therefore be registered before its text is added, while cp() still gives its first character,
// and InstallInto comes last, when both are complete.
DocWriter Document() {
  DocWriter w;
  DocFormattingWriter f;
  f.styles = {DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  const auto cp = [&] { return w.MainLength(); };
  const auto text = [&](std::u16string_view t, DocBytes run = {}) {
    f.AddRun(cp(), std::move(run));
    w.AddText(t);
  };
  const DocBytes in_table = DocSprm(0x2416, {1});
  // Writes one table row: each cell is a paragraph closed by a cell mark, and one more mark ends
  // the row. Only that last paragraph carries the row-end flag and the cell boundaries, so the
  // layout of a row follows its text.
  const auto row = [&](std::initializer_list<std::u16string_view> cells, const std::vector<std::int16_t>& centers) {
    for (const std::u16string_view cell : cells) {
      f.AddParagraph(cp(), 0, in_table);
      text(cell);
      text(u"\x07");
    }
    f.AddParagraph(cp(), 0, Cat({in_table, DocSprm(0x2417, {1}), Cells(centers)}));
    text(u"\x07");
  };

  f.AddParagraph(0, 0);
  text(u"Yellow text", DocSprm(0x2A42, {7}));
  text(u" and ");
  text(u"highlighted", DocSprm(0x2A0C, {7}));
  text(u" with a note");
  // The character stands for the note's number in the main text, while the note's own text is
  // stored apart. The run is superscript already, which sets up the check that the reference is
  // not raised a second time by its own markup.
  text(u"\x02", Cat({DocSprm(0x0855, {1}), DocSprm(0x2A48, {1})}));  // in a superscript run
  w.AddFootnote(u"The note\r");
  text(u"\r");
  // A table whose rows have different cells: 450pt wide all three.
  row({u"wide", u"c"}, {0, 6000, 9000});
  // The boundaries are in twentieths of a point, so 9000 is 450pt. This row splits the first cell
  // of the row above at 3000; the shared outer edges 0 and 9000 are what make the three widths
  // comparable.
  row({u"a", u"b", u"c"}, {0, 3000, 6000, 9000});
  row({u"x"}, {0, 9000});
  f.AddParagraph(cp(), 0);
  text(u"Between\r");
  // A 2 x 2 table nested in the first cell of a row, its second row one cell across both columns.
  const DocBytes inner = Cat({in_table, DocSprm(0x6649, Le32(2))});
  // This paragraph opens the outer cell and ends in a plain paragraph mark, so the cell stays open
  // and the nested rows that follow belong to it.
  f.AddParagraph(cp(), 0, in_table);
  text(u"E\r");
  for (const auto& [cells, centers] :
       std::initializer_list<std::tuple<std::vector<std::u16string_view>, std::vector<std::int16_t>>>{
           {{u"1", u"2"}, {0, 1000, 2000}}, {{u"3"}, {0, 2000}}}) {
    for (const std::u16string_view cell : cells) {
      // At depth 2 a cell ends with an ordinary paragraph mark, and the added flag is what makes
      // it a cell end. The nested row's end below is marked in the same way, with one flag more.
      f.AddParagraph(cp(), 0, Cat({inner, DocSprm(0x244B, {1})}));
      text(cell);
      text(u"\r");
    }
    f.AddParagraph(cp(), 0, Cat({inner, DocSprm(0x244B, {1}), DocSprm(0x244C, {1}), Cells(centers)}));
    text(u"\r");
  }
  // Back at depth 1, an otherwise empty paragraph supplies the cell mark that closes the outer
  // cell around the nested table.
  f.AddParagraph(cp(), 0, in_table);
  text(u"\x07");
  f.AddParagraph(cp(), 0, in_table);
  text(u"F G\x07");
  f.AddParagraph(cp(), 0, Cat({in_table, DocSprm(0x2417, {1}), Cells({0, 4500, 9000})}));
  text(u"\x07");
  f.AddParagraph(cp(), 0);
  text(u"After\r");
  f.InstallInto(w);
  return w;
}

// The document's blocks under its stylesheet in a page whose script leaves its JSON result between RESULT and END,
// read back from the DOM Chromium dumps.
std::string RunInPage(DocWriter writer, const std::string& script, const TempDir& dir, std::string* blocks_out) {
  // The document is written to disk and opened through the same entry point as a real file, so the
  // page shows what the reader and renderer make of the bytes. The caller's script must declare an
  // object named result, which the page serialises after it.
  const std::string path = (dir / "page.doc").string();
  writer.WriteFile(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  // The default limits are static state shared by the whole process. They are changed just for the
  // opening and then replaced by default-constructed limits, not by whatever was set before.
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  WordDocumentIndexCache::SetDefaultLimits({});
  std::string blocks;
  for (const WordDocumentBlockHtml& block : document->RenderBlocks(0, 100)) blocks += block.Html + "\n";
  // Handed out before the browser runs, so a caller can print the markup when the measurements
  // fail. Null means the caller does not want it.
  if (blocks_out) *blocks_out = blocks;
  // The page's own rules follow the document's stylesheet so that they win at equal specificity.
  // The fixed width of 432pt, 8640 twips, makes measurements independent of the browser window,
  // and the script stands after the markup it measures.
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + document->Stylesheet() +
                           "\nbody { margin: 0; }\n.word-document { width: 432pt; }\n</style></head><body>"
                           "<div class=\"word-document\" id=\"doc\" dir=\"" +
                           (document->IsRightToLeft() ? "rtl" : "ltr") + "\">" + blocks +
                           "</div><pre id=\"out\">pending</pre><script>\n" + script +
                           "\ndocument.getElementById('out').textContent = 'RESULT' + JSON.stringify(result) + 'END';"
                           "\n</script></body></html>";
  // The server is a local that must outlive the DumpDom call, since the browser fetches the page
  // from it.
  LoopbackPageServer server("/page", page);
  const std::string dom = HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                    dir.path() / "dom.html");
  // The word also occurs in the script's source, but the output element precedes the script, so a
  // finished script's result is found first. If the script throws, the output stays "pending" and
  // the match falls in the source, giving text that the caller's sscanf rejects.
  const auto begin = dom.find("RESULT");
  // Returning the whole DOM makes the caller's parse fail with the page in its message.
  if (begin == std::string::npos) return dom;
  // Six is the length of the word RESULT. With it at 10 and END at 18, the two characters from 16
  // on are returned.
  return dom.substr(begin + 6, dom.find("END", begin) - begin - 6);
}

// A 4 x 3 table whose cells give no border of their own and whose rows give the table's six borders in the 80
// form (as Word writes a table drawn as a grid); then a right-to-left table of one 180pt cell placed from the right
// margin, with a right-to-left table nested in its cell whose boundaries are page positions from the left margin
// (as the office suite writes them).
DocWriter GridAndNestedRightToLeft() {
  DocWriter w;
  // The Hebrew text has no place in the 8-bit pieces of the format, so the whole text is stored as
  // UTF-16.
  w.piece_mode = DocWriter::PieceMode::AllUnicode;
  DocFormattingWriter f;
  f.styles = {DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  const auto cp = [&] { return w.MainLength(); };
  const auto text = [&](std::u16string_view t) {
    f.AddRun(cp(), {});
    w.AddText(t);
  };
  const DocBytes in_table = DocSprm(0x2416, {1});
  // The braces create one byte with the value 24, not 24 bytes: it is the operand's length, six
  // borders of four bytes each.
  DocBytes borders80{24};
  for (int side = 0; side < 6; ++side) Append(borders80, {12, 1, 0, 0});  // 1.5pt single, automatic colour
  const DocBytes table_borders = DocSprm(0xD605, borders80);
  f.AddParagraph(cp(), 0);
  text(u"Grid\r");
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      f.AddParagraph(cp(), 0, in_table);
      // The labels run from r0c0 to r3c2. Their leading "r" is how the page script tells the
      // grid's rows from the tables after it.
      text(u"r" + std::u16string(1, static_cast<char16_t>(u'0' + r)) + u"c" +
           std::u16string(1, static_cast<char16_t>(u'0' + c)) + u"\x07");
    }
    // The descriptors carry empty borders and the table's borders are repeated on each row end, so
    // a visible line can come only from the table's set.
    f.AddParagraph(cp(), 0, Cat({in_table, DocSprm(0x2417, {1}), Cells({0, 2000, 4000, 6000}, false), table_borders}));
    text(u"\x07");
  }
  const DocBytes rtl = DocSprm(0x2441, {1});
  f.AddParagraph(cp(), 0, rtl);
  text(u"\u05D8\u05D1\u05DC\u05D4\r");
  // Put on the row ends of both the outer and the nested table, so the two are read under the same
  // direction and placement although their boundaries are measured differently.
  const DocBytes bidi_right = Cat({DocSprm(0x560B, Le16(1)), DocSprm(0x548A, Le16(2))});
  f.AddParagraph(cp(), 0, Cat({in_table, rtl}));
  text(u"\u05EA\u05D0\r");
  const DocBytes inner = Cat({in_table, rtl, DocSprm(0x6649, Le32(2)), DocSprm(0x244B, {1})});
  for (const std::u16string_view cell : {u"\u05E4\u05E0\u05D9\u05DD \u05D0", u"\u05E4\u05E0\u05D9\u05DD \u05D1"}) {
    f.AddParagraph(cp(), 0, inner);
    text(cell);
    text(u"\r");
  }
  // The nested boundaries span 8334 - 5500 = 2834 twips, about 142pt, which fits the outer cell's
  // 3617 - 17 = 3600 twips, or 180pt. Taken as offsets from the cell, 5500 twips would start the
  // table 275pt in, well outside it; the test detects that mistake.
  f.AddParagraph(cp(), 0, Cat({inner, DocSprm(0x244C, {1}), bidi_right, Cells({5500, 6917, 8334})}));
  text(u"\r");
  f.AddParagraph(cp(), 0, Cat({in_table, rtl}));
  text(u"\x07");
  f.AddParagraph(cp(), 0, Cat({in_table, rtl, DocSprm(0x2417, {1}), bidi_right, Cells({17, 3617})}));
  text(u"\x07");
  f.AddParagraph(cp(), 0, rtl);
  text(u"\u05D0\u05D7\u05E8\u05D9\r");
  f.InstallInto(w);
  return w;
}

// Checks two things on one page: that borders given only by the table reach the grid's cells, and
// that a nested table with page-based boundaries is brought back inside its cell.
TEST(DocBinaryBrowserTest, TableBordersAndATableNestedInARightToLeftCell) {
  // The skip leaves the test at once, so a machine without the browser reports it as skipped
  // instead of failed.
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  std::string blocks;
  const std::string result = RunInPage(GridAndNestedRightToLeft(), R"(
const result = {};
const rows = [...document.querySelectorAll('table.table-row')].filter(t => t.textContent.startsWith('r'));
const px = (v) => parseFloat(v);
// Every side of every grid cell is drawn 2px wide (1.5pt): a row's top, after the first row, by the row above.
let drawn = 0, sides = 0;
rows.forEach((t, r) => [...t.rows[0].cells].forEach((td, c) => {
  const s = getComputedStyle(td);
  const above = r > 0 ? getComputedStyle(rows[r - 1].rows[0].cells[c]).borderBottomWidth : s.borderTopWidth;
  for (const w of [r > 0 ? above : s.borderTopWidth, s.borderBottomWidth, s.borderLeftWidth, s.borderRightWidth]) {
    ++sides;
    if (Math.abs(px(w) - 2) < 0.01) ++drawn;
  }
}));
result.grid = [rows.length, sides, drawn];
// The nested table lies inside its cell, and no text of the cell lies over another.
const inner = document.querySelector('table.table-row td table');
const cell = inner.closest('td').getBoundingClientRect(), box = inner.getBoundingClientRect();
result.inside = box.left >= cell.left - 0.5 && box.right <= cell.right + 0.5 && box.top >= cell.top - 0.5 &&
                box.bottom <= cell.bottom + 0.5 && box.width > 100;
const texts = [...inner.closest('td').querySelectorAll('p')].filter(p => p.textContent).map(p => {
  const range = document.createRange(); range.selectNodeContents(p); return range.getBoundingClientRect(); });
result.overlap = texts.some((a, i) => texts.some((b, j) => i < j && a.left < b.right - 0.5 && b.left < a.right - 0.5 &&
                                                     a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5));
result.direction = getComputedStyle(inner).direction;
)", dir, &blocks);
  // The buffers take at most five letters and the terminator, enough for "false". The format
  // follows the order in which the script assigns its properties, because JSON.stringify keeps
  // that order; moving an assignment in the script means changing the format too.
  int grid_rows = 0, sides = 0, drawn = 0;
  char inside[8] = {}, overlap[8] = {}, direction[8] = {};
  ASSERT_EQ(std::sscanf(result.c_str(),
                        "{\"grid\":[%d,%d,%d],\"inside\":%5[a-z],\"overlap\":%5[a-z],\"direction\":\"%3[a-z]\"}",
                        &grid_rows, &sides, &drawn, inside, overlap, direction),
            6)
      << result << "\n" << blocks;
  EXPECT_EQ(grid_rows, 4) << result;
  // Four rows of three cells with four sides each give 48. A line between two rows is counted
  // twice, as the upper cell's bottom and as the lower cell's top.
  EXPECT_EQ(sides, 48) << result;
  EXPECT_EQ(drawn, 48) << result << "\n" << blocks;
  // The script also asks for a width above 100px, so a nested table collapsed to almost nothing
  // cannot pass as being inside. At 2834 twips it should measure about 189px.
  EXPECT_STREQ(inside, "true") << result << "\n" << blocks;
  EXPECT_STREQ(overlap, "false") << result;
  EXPECT_STREQ(direction, "rtl") << result;
}

// Two paragraphs, each with a text box that the text flows around (square wrapping, placed from its paragraph):
// the first at its paragraph's top and the column's edge, the second an inch below its paragraph's top and half an
// inch in, as the file says.
DocWriter FloatsAtTheirOffsets() {
  // Builds the boxes from three linked parts: an anchor character in the text, a shape in the
  // drawing data, and a position record joined to the anchor by its CP and to the shape by its id.
  DocWriter w;
  std::u16string upper = u"Upper \x08 paragraph";
  for (int i = 0; i < 12; ++i) upper += u" with words beside its box";
  upper += u".\r";
  const std::u16string lower = u"Lower \x08 paragraph with words beside its box, and more words after them.\r";
  w.AddText(upper + lower);
  w.AddTextBox(u"First box");
  w.AddTextBox(u"Second box");
  // The text is added in one piece from CP 0, so string offsets are CPs. The second search runs in
  // lower alone and needs the length of upper added.
  const auto first = static_cast<std::int32_t>(upper.find(u'\x08'));
  const auto second = static_cast<std::int32_t>(upper.size() + lower.find(u'\x08'));
  // The text's number goes in the upper 16 bits of the property, so box text 1 is stored as 65536.
  // The numbers 1 and 2 follow the order of the AddTextBox calls.
  const auto box = [](std::int32_t spid, std::int32_t text) {
    return BuildOfficeArtContainer(
        0xF004, {BuildFsp(202, spid, 0xA00), BuildFopt({{0x0080, static_cast<std::int32_t>(static_cast<std::uint32_t>(text) << 16)}})});
  };
  // The drawing group comes first, then one byte, 0 for the main document, then the drawing with
  // its root shape ahead of the two boxes.
  DocBytes dgg = BuildOfficeArtContainer(0xF000, {});
  dgg.push_back(0);
  Append(dgg, BuildOfficeArtContainer(
                  0xF002, {BuildOfficeArtContainer(0xF003, {BuildOfficeArtContainer(0xF004, {BuildFsp(0, 1024, 5)}),
                                                            box(1026, 1), box(1027, 2)})}));
  w.table_extras[kFibDggInfo] = dgg;
  // Two records need three CPs, the last being the end of the main text. The ids 1026 and 1027
  // must equal those of the shapes above. The rectangles are in twips: the second starts at 720
  // and 1440, which is 36pt across and 72pt down, and is 144pt by 36pt.
  w.table_extras[kFibPlcSpaMom] =
      BuildPlc({first, second, w.MainLength()}, {BuildFspa(1026, 0, 0, 2880, 720, FspaFlags(0, 2, 2, 0)),
                                                 BuildFspa(1027, 720, 1440, 3600, 2160, FspaFlags(0, 2, 2, 0))});
  DocFormattingWriter f;
  f.AddParagraph(0, 0);
  f.AddParagraph(static_cast<std::int32_t>(upper.size()), 0);
  f.AddRun(0, {});
  // Each anchor gets a run of exactly one character flagged as special, and plain text resumes at
  // the next CP. The runs are added in ascending CP order.
  for (const std::int32_t cp : {first, second}) {
    f.AddRun(cp, DocSprm(0x0855, {1}));
    f.AddRun(cp + 1, {});
  }
  f.InstallInto(w);
  return w;
}

// The offsets are measured from the second paragraph's top and the column's left edge, so the
// expected numbers do not depend on how many lines the first paragraph wraps to.
TEST(DocBinaryBrowserTest, FloatingBoxesKeepTheirOffsetsAndOverlapNothing) {
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  std::string blocks;
  const std::string result = RunInPage(FloatsAtTheirOffsets(), R"(
const result = {};
const doc = document.getElementById('doc').getBoundingClientRect();
const boxes = [...document.querySelectorAll('#doc .text-box')].map(b => b.getBoundingClientRect());
const paragraphs = [...document.querySelectorAll('#doc > p')].map(p => p.getBoundingClientRect());
const round = (v) => Math.round(v * 10) / 10;
// In CSS pixels: 72pt is 96px, 36pt is 48px.
result.top = round(boxes[1].top - paragraphs[1].top);
result.left = round(boxes[1].left - doc.left);
result.firstLeft = round(boxes[0].left - doc.left);
const a = boxes[0], b = boxes[1];
result.overlap = a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
)", dir, &blocks);
  double top = 0, left = 0, first_left = 0;
  char overlap[8] = {};
  // Requiring all four conversions also covers a missing box: reading its rectangle would throw in
  // the script and leave no JSON to parse.
  ASSERT_EQ(std::sscanf(result.c_str(), "{\"top\":%lf,\"left\":%lf,\"firstLeft\":%lf,\"overlap\":%5[a-z]}", &top,
                        &left, &first_left, overlap),
            4)
      << result << "\n" << blocks;
  // The tolerance of 2px leaves room for borders and rounding, while a lost offset would miss by
  // 96px here or 48px across.
  EXPECT_NEAR(top, 96, 2) << result << "\n" << blocks;
  EXPECT_NEAR(left, 48, 2) << result << "\n" << blocks;
  EXPECT_NEAR(first_left, 0, 2) << result;
  EXPECT_STREQ(overlap, "false") << result;
}

// Builds its page itself instead of through RunInPage, because the blocks must first pass through
// ThemeAwareMarkup and be shown on a dark page with the colour scheme set.
TEST(DocBinaryBrowserTest, TablesColoursAndNoteMarksInTheDarkScheme) {
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  const std::string path = (dir / "layout.doc").string();
  Document().WriteFile(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  WordDocumentIndexCache::SetDefaultLimits({});
  std::string blocks;
  for (const WordDocumentBlockHtml& block : document->RenderBlocks(0, 100)) {
    // The markup is recoloured before it enters the page, so the contrasts below are taken from
    // the colours that result, not from the file's plain yellow.
    blocks += WordHtmlColor::ThemeAwareMarkup(block.Html) + "\n";
  }
  // The host's dark page: the dark form of white under the dark scheme's text colour; the column 468pt wide.
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + document->Stylesheet() +
                           "\n:root { color-scheme: dark; --zuz-text: #d4d4d4; }\n"
                           "body { background: #1b1b1b; margin: 0; }\n.word-document { width: 468pt; }\n"
                           "</style></head><body><div class=\"word-document\" id=\"doc\">" +
                           blocks + R"(</div><pre id="out">pending</pre><script>
const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
const luminance = (c) => { const l = c.map(v => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
const contrast = (a, b) => { const x = luminance(a), y = luminance(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const span = (t) => [...document.querySelectorAll('#doc span')].find(s => s.textContent === t);
const doc = document.getElementById('doc').getBoundingClientRect();
const result = {};
const rows = [...document.querySelectorAll('table.table-row')].filter(t => ['wide', 'a', 'x'].includes(t.querySelector('td').textContent));
result.rows = rows.map(t => Math.round(t.getBoundingClientRect().width * 10) / 10);
result.within = rows.every(t => { const r = t.getBoundingClientRect(); return r.left >= doc.left - 0.5 && r.right <= doc.right + 0.5; });
const inner = document.querySelector('table.table-row td table');
if (inner) {
  const cell = inner.parentElement.getBoundingClientRect(), box = inner.getBoundingClientRect();
  result.nested = inner.parentElement.textContent.startsWith('E') && box.left >= cell.left && box.right <= cell.right &&
                  box.top >= cell.top && box.bottom <= cell.bottom && inner.rows.length === 2;
} else {
  result.nested = false;
}
const pageColour = rgb(getComputedStyle(document.body).backgroundColor);
result.yellow = contrast(rgb(getComputedStyle(span('Yellow text')).color), pageColour);
const mark = span('highlighted'), markStyle = getComputedStyle(mark);
result.highlightText = contrast(rgb(markStyle.color), rgb(markStyle.backgroundColor));
result.highlightShows = contrast(rgb(markStyle.backgroundColor), pageColour);
const note = document.querySelector('sup.note-reference');
let raised = 0;
for (let e = note; e && e.tagName !== 'P'; e = e.parentElement) if (getComputedStyle(e).verticalAlign === 'super') ++raised;
result.raised = raised;
document.getElementById('out').textContent = 'RESULT' + JSON.stringify(result) + 'END';
</script></body></html>)";
  LoopbackPageServer server("/page", page);
  const std::string dom = HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                    dir.path() / "dom.html");
  const auto begin = dom.find("RESULT");
  // Stops here when the marker is absent, since the substring below would start from an invalid
  // position.
  ASSERT_NE(begin, std::string::npos) << dom;
  const std::string result = dom.substr(begin + 6, dom.find("END", begin) - begin - 6);
  // The starting values lie outside what the checks accept, with raised at -1 because 0 is a real
  // answer: a mark that is not raised.
  double rows[3] = {}, yellow = 0, highlight_text = 0, highlight_shows = 0;
  int raised = -1;
  char within[8] = {}, nested[8] = {};
  // The pattern demands exactly three row widths, so a row that is missing or split in two fails
  // the parse before a width is compared.
  ASSERT_EQ(std::sscanf(result.c_str(),
                        "{\"rows\":[%lf,%lf,%lf],\"within\":%5[a-z],\"nested\":%5[a-z],\"yellow\":%lf,"
                        "\"highlightText\":%lf,\"highlightShows\":%lf,\"raised\":%d}",
                        &rows[0], &rows[1], &rows[2], within, nested, &yellow, &highlight_text, &highlight_shows,
                        &raised),
            9)
      << result << "\n" << blocks;
  // 450pt is 600 CSS pixels, borders included.
  for (const double width : rows) EXPECT_NEAR(width, 600, 1) << result;
  // The column is 468pt, or 624px, so a 600px table fits with 24px to spare; a table shifted by
  // more than that would leave it.
  EXPECT_STREQ(within, "true") << result;
  EXPECT_STREQ(nested, "true") << result << "\n" << blocks;
  EXPECT_GE(yellow, 4.5) << result;
  EXPECT_GE(highlight_text, 4.5) << result;
  // A ratio of 1 would mean the highlight has the page's own colour. The limit is lower than for
  // text because the mark only has to be noticed, not read.
  EXPECT_GE(highlight_shows, 1.5) << result;
  // Both 0 and 2 are errors: the first is a mark on the baseline, the second a superscript run
  // nested in the reference's own superscript, which would raise it twice.
  EXPECT_EQ(raised, 1) << result;
}

// A row of a tall first cell and a header cell the row centres vertically (sprmTVertAlign).
DocWriter CentredHeaderCell() {
  DocWriter w;
  DocFormattingWriter f;
  f.styles = {DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  const auto cp = [&] { return w.MainLength(); };
  const auto text = [&](std::u16string_view t) {
    f.AddRun(cp(), {});
    w.AddText(t);
  };
  const DocBytes in_table = DocSprm(0x2416, {1});
  f.AddParagraph(cp(), 0, in_table);
  // Four lines make this cell set the row's height. The literal is split before "four" because its
  // "f" is a hexadecimal digit and would otherwise be taken into the \x0B escape.
  text(u"one\x0Btwo\x0Bthree\x0B" u"four\x07");
  f.AddParagraph(cp(), 0, in_table);
  text(u"Head\x07");
  // The alignment operand holds its length 3, the first cell 1, the limit 2, which is not
  // included, and the value 1 for centred. Only the second cell is affected; the tall one keeps
  // its default.
  f.AddParagraph(cp(), 0,
                 Cat({in_table, DocSprm(0x2417, {1}), Cells({0, 2000, 4000}), DocSprm(0xD62C, {3, 1, 2, 1})}));
  text(u"\x07");
  f.AddParagraph(cp(), 0);
  text(u"After\r");
  f.InstallInto(w);
  return w;
}

// Compares the middle of the header's text with the middle of its cell, using a range around the
// text because the cell's own box fills the row's height.
TEST(DocBinaryBrowserTest, AHeaderCellStandsInTheMiddleOfItsRowAsTheRowSays) {
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  std::string blocks;
  const std::string result = RunInPage(CentredHeaderCell(), R"(
const result = {};
const cell = [...document.querySelectorAll('td')].find(td => td.textContent === 'Head');
const range = document.createRange();
range.selectNodeContents(cell);
const text = range.getBoundingClientRect(), box = cell.getBoundingClientRect();
result.tall = box.height > 3 * text.height;
result.offset = Math.round(((text.top + text.bottom) / 2 - (box.top + box.bottom) / 2) * 10) / 10;
)", dir, &blocks);
  char tall[8] = {};
  double offset = 99;
  ASSERT_EQ(std::sscanf(result.c_str(), "{\"tall\":%5[a-z],\"offset\":%lf}", tall, &offset), 2) << result << blocks;
  // Without this the next check would prove little: in a cell no taller than its text the two
  // middles coincide whatever the alignment. Four lines against one must exceed a factor of 3.
  EXPECT_STREQ(tall, "true") << result;
  EXPECT_NEAR(offset, 0, 3) << result << "\n" << blocks;
}

// The office suite's .doc of simple shapes (its conversion of testing/doc/fixtures/drawing-shapes.docx): it writes
// their paths in the shape's own size, with an empty coordinate space and its arcs as pairs of points.
TEST(DocBinaryBrowserTest, TheOfficeSuitesShapesAreDrawnInTheirFrames) {
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  // The fixture is opened in place from the source tree, while the policy's index folder points
  // into the temporary directory.
  const std::string path = std::string(ORV_SOURCE_DIR) + "/viewer/doc/testdata/suite-drawing-shapes.doc";
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  auto document = DocBinaryWindowedDocument::Open(path, &policy, nullptr, {});
  WordDocumentIndexCache::SetDefaultLimits({});
  std::string blocks;
  for (const WordDocumentBlockHtml& block : document->RenderBlocks(0, 100)) blocks += block.Html + "\n";
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + document->Stylesheet() +
                           "\nbody { margin: 0; }\n.word-document { width: 468pt; }\n</style></head><body>"
                           "<div class=\"word-document\">" + blocks + R"(</div><pre id="out">pending</pre><script>
const lines = [];
// Each drawn path fills most of its shape's frame and stays inside it.
for (const svg of document.querySelectorAll('svg.word-shape-geometry')) {
  const frame = svg.getBoundingClientRect();
  for (const path of svg.querySelectorAll('path:not([id])')) {
    const r = path.getBoundingClientRect();
    const ok = r.width >= 0.9 * frame.width && r.height >= 0.9 * frame.height && r.left >= frame.left - 2 &&
               r.right <= frame.right + 2 && r.top >= frame.top - 2 && r.bottom <= frame.bottom + 2;
    lines.push((ok ? 'ok ' : 'bad ') + [r.left, r.top, r.width, r.height].map(Math.round).join(' ') + ' in ' +
               [frame.left, frame.top, frame.width, frame.height].map(Math.round).join(' '));
  }
}
document.getElementById('out').textContent = 'RESULT' + lines.join('\n') + 'END';
</script></body></html>)";
  LoopbackPageServer server("/page", page);
  const std::string dom = HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                    dir.path() / "dom.html");
  const auto begin = dom.find("RESULT");
  ASSERT_NE(begin, std::string::npos) << dom;
  // The result here is plain lines, not JSON, one per drawn path. With no path at all it is empty,
  // the loop does not run, and the count below fails.
  const std::string result = dom.substr(begin + 6, dom.find("END", begin) - begin - 6);
  // The ellipse and the rectangle, each its line and its fill (the fontwork draws its text along a path of its own).
  int drawn = 0;
  std::istringstream lines(result);
  for (std::string line; std::getline(lines, line);) {
    // An expectation, not an assertion, so the remaining lines are still checked and a failing run
    // reports each bad path with its measured and frame rectangles.
    EXPECT_TRUE(line.starts_with("ok ")) << line << "\n" << blocks;
    ++drawn;
  }
  EXPECT_GE(drawn, 4) << result << "\n" << blocks;
}

// A right-to-left table of one 180pt cell with the usual gap half, placed from the right margin, and a
// right-to-left table nested in its cell as wide as the cell, its boundaries page positions from the left margin.
DocWriter NestedAsWideAsItsCell() {
  // A tighter variant of the nested right-to-left case: here the inner table leaves no slack, so
  // an error in placing it shows as an overhang on one side.
  DocWriter w;
  w.piece_mode = DocWriter::PieceMode::AllUnicode;
  DocFormattingWriter f;
  f.styles = {DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  const auto cp = [&] { return w.MainLength(); };
  const auto text = [&](std::u16string_view t) {
    f.AddRun(cp(), {});
    w.AddText(t);
  };
  const DocBytes in_table = DocSprm(0x2416, {1});
  const DocBytes rtl = DocSprm(0x2441, {1});
  // The added gap half of 108 twips, 5.4pt, applies to both tables. An inner table shifted or
  // widened by it would stick out of a cell of the same width.
  const DocBytes bidi_right = Cat({DocSprm(0x560B, Le16(1)), DocSprm(0x548A, Le16(2)), DocSprm(0x9602, Le16(108))});
  f.AddParagraph(cp(), 0, Cat({in_table, rtl}));
  text(u"\u05EA\u05D0\r");
  const DocBytes inner = Cat({in_table, rtl, DocSprm(0x6649, Le32(2)), DocSprm(0x244B, {1})});
  for (const std::u16string_view cell : {u"\u05E4\u05E0\u05D9\u05DD \u05D0", u"\u05E4\u05E0\u05D9\u05DD \u05D1"}) {
    f.AddParagraph(cp(), 0, inner);
    text(cell);
    text(u"\r");
  }
  // The boundaries span 8640 - 5040 = 3600 twips, the same 180pt as the outer cell's 0 to 3600.
  // The right one, 8640, is the full 432pt width of the test page's column.
  f.AddParagraph(cp(), 0, Cat({inner, DocSprm(0x244C, {1}), bidi_right, Cells({5040, 6840, 8640})}));
  text(u"\r");
  f.AddParagraph(cp(), 0, Cat({in_table, rtl}));
  text(u"\x07");
  f.AddParagraph(cp(), 0, Cat({in_table, rtl, DocSprm(0x2417, {1}), bidi_right, Cells({0, 3600})}));
  text(u"\x07");
  f.AddParagraph(cp(), 0, rtl);
  text(u"\u05D0\u05D7\u05E8\u05D9\r");
  f.InstallInto(w);
  return w;
}

TEST(DocBinaryBrowserTest, ANestedTableAsWideAsItsRightToLeftCellStaysInside) {
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  std::string blocks;
  const std::string result = RunInPage(NestedAsWideAsItsCell(), R"(
const result = {};
const inner = document.querySelector('table.table-row td table');
const cell = inner.closest('td').getBoundingClientRect(), box = inner.getBoundingClientRect();
const round = (v) => Math.round(v * 10) / 10;
result.outLeft = round(cell.left - box.left);
result.outRight = round(box.right - cell.right);
result.width = round(cell.width);
)", dir, &blocks);
  // The overhangs start at 99, so a value that was not read cannot pass the upper limits below.
  double out_left = 99, out_right = 99, width = 0;
  ASSERT_EQ(std::sscanf(result.c_str(), "{\"outLeft\":%lf,\"outRight\":%lf,\"width\":%lf}", &out_left, &out_right,
                        &width),
            3)
      << result << "\n" << blocks;
  // 180pt is 240px. Checking the cell's width first rules out that the inner table fits only
  // because it stretched the cell.
  EXPECT_NEAR(width, 240, 2) << result;
  // A positive value is how far the table sticks out on that side and a negative one how far it
  // stays within, so only an upper limit is set. Half a pixel allows for rounding.
  EXPECT_LE(out_left, 0.5) << result << "\n" << blocks;
  EXPECT_LE(out_right, 0.5) << result << "\n" << blocks;
}

}  // namespace
}  // namespace orv::viewer
