// A .doc's tables, colours and note mark laid out by a real browser in the dark colour scheme: the blocks as the
// host shows them (recoloured for light and dark pages) under the document's stylesheet, measured in the page. A
// nested table sits inside its cell; the rows of a table whose cells differ are all as wide as the file says and
// stay within the column; yellow text and a yellow highlight read at 4.5:1 on the dark page, the highlight still
// shows; a note reference is raised once. Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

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

DocBytes Cat(std::initializer_list<DocBytes> parts) {
  DocBytes out;
  for (const DocBytes& p : parts) Append(out, p);
  return out;
}

// sprmTDefTable of the cell boundaries, each cell with a single black 0.5pt border on every side.
DocBytes Cells(const std::vector<std::int16_t>& centers) {
  DocBytes body{static_cast<std::uint8_t>(centers.size() - 1)};
  for (std::int16_t c : centers) Append(body, Le16(static_cast<std::uint16_t>(c)));
  for (std::size_t cell = 0; cell + 1 < centers.size(); ++cell) {
    Append(body, Le16(0));
    Append(body, Le16(0));
    for (int side = 0; side < 4; ++side) Append(body, {4, 1, 1, 0});
  }
  return DocSprm(0xD608, Cat({Le16(static_cast<std::uint16_t>(body.size() + 1)), body}));
}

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
  text(u"\x02", Cat({DocSprm(0x0855, {1}), DocSprm(0x2A48, {1})}));  // in a superscript run
  w.AddFootnote(u"The note\r");
  text(u"\r");
  // A table whose rows have different cells: 450pt wide all three.
  row({u"wide", u"c"}, {0, 6000, 9000});
  row({u"a", u"b", u"c"}, {0, 3000, 6000, 9000});
  row({u"x"}, {0, 9000});
  f.AddParagraph(cp(), 0);
  text(u"Between\r");
  // A 2 x 2 table nested in the first cell of a row, its second row one cell across both columns.
  const DocBytes inner = Cat({in_table, DocSprm(0x6649, Le32(2))});
  f.AddParagraph(cp(), 0, in_table);
  text(u"E\r");
  for (const auto& [cells, centers] :
       std::initializer_list<std::tuple<std::vector<std::u16string_view>, std::vector<std::int16_t>>>{
           {{u"1", u"2"}, {0, 1000, 2000}}, {{u"3"}, {0, 2000}}}) {
    for (const std::u16string_view cell : cells) {
      f.AddParagraph(cp(), 0, Cat({inner, DocSprm(0x244B, {1})}));
      text(cell);
      text(u"\r");
    }
    f.AddParagraph(cp(), 0, Cat({inner, DocSprm(0x244B, {1}), DocSprm(0x244C, {1}), Cells(centers)}));
    text(u"\r");
  }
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
  ASSERT_NE(begin, std::string::npos) << dom;
  const std::string result = dom.substr(begin + 6, dom.find("END", begin) - begin - 6);
  double rows[3] = {}, yellow = 0, highlight_text = 0, highlight_shows = 0;
  int raised = -1;
  char within[8] = {}, nested[8] = {};
  ASSERT_EQ(std::sscanf(result.c_str(),
                        "{\"rows\":[%lf,%lf,%lf],\"within\":%5[a-z],\"nested\":%5[a-z],\"yellow\":%lf,"
                        "\"highlightText\":%lf,\"highlightShows\":%lf,\"raised\":%d}",
                        &rows[0], &rows[1], &rows[2], within, nested, &yellow, &highlight_text, &highlight_shows,
                        &raised),
            9)
      << result << "\n" << blocks;
  // 450pt is 600 CSS pixels, borders included.
  for (const double width : rows) EXPECT_NEAR(width, 600, 1) << result;
  EXPECT_STREQ(within, "true") << result;
  EXPECT_STREQ(nested, "true") << result << "\n" << blocks;
  EXPECT_GE(yellow, 4.5) << result;
  EXPECT_GE(highlight_text, 4.5) << result;
  EXPECT_GE(highlight_shows, 1.5) << result;
  EXPECT_EQ(raised, 1) << result;
}

}  // namespace
}  // namespace orv::viewer
