// Drawings of a .docx laid out by a real browser: packages of anchored shapes in a row, WordArt in an inline box, a
// round rectangle with centred text, text boxes aligned to the margins and charts with long legends are rendered as
// the host serves them (blocks recoloured for light and dark pages, under the document's stylesheet) on a dark
// page, and the page measures what the document asks for. One Chromium run a test; skipped where Chromium is not
// installed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/docx_package_builder.h"
#include "testing/headless_chromium.h"
#include "testing/temp_dir.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/html/word_html_color.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

using testing::DocxDrawnShape;
using testing::DocxPackageBuilder;

// The page's checks, each a line "name: ok" or "name: what was measured". Frames are the word-shape spans.
constexpr const char* kChecks = R"js(
const lines = [];
const check = (name, ok, detail) => lines.push(name + ': ' + (ok ? 'ok' : detail));
const row = [...document.querySelectorAll('#row .word-shape')].map(e => e.getBoundingClientRect());
check('row count', row.length === 3, row.length);
if (row.length === 3) {
  const tops = row.map(r => r.top);
  check('row tops', Math.max(...tops) - Math.min(...tops) <= 3, tops.join(' '));
  check('row lefts', row[0].left < row[1].left && row[1].left < row[2].left, row.map(r => r.left).join(' '));
}
const art = document.querySelector('#art .word-shape');
if (art) {
  const box = art.getBoundingClientRect();
  const texts = [...art.querySelectorAll('text')].map(t => t.getBoundingClientRect());
  check('art text', texts.length > 0, texts.length);
  const inside = texts.every(t => t.left >= box.left - 1 && t.right <= box.right + 1 && t.top >= box.top - 1 &&
                                  t.bottom <= box.bottom + 1);
  check('art inside', inside, 'box ' + [box.left, box.top, box.right, box.bottom].join(' ') + ' text ' +
        texts.map(t => [t.left, t.top, t.right, t.bottom].join(' ')).join(' / '));
  check('art bold', [...art.querySelectorAll('text')].every(t => getComputedStyle(t).fontWeight === '700'),
        [...art.querySelectorAll('text')].map(t => getComputedStyle(t).fontWeight).join(' '));
} else {
  check('art text', false, 'no frame');
}
const shape = document.querySelector('#centred .word-shape');
const paragraph = shape && shape.querySelector('.text-box-paragraph');
if (paragraph) {
  const s = shape.getBoundingClientRect(), p = paragraph.getBoundingClientRect();
  const middle = (p.top + p.bottom) / 2, centre = (s.top + s.bottom) / 2;
  check('centred', Math.abs(middle - centre) <= 3, middle + ' in ' + s.top + '..' + s.bottom);
  // On the dark page the shape's own fill and its white text keep their colours; the page's text adapts.
  const path = shape.querySelector('path[fill]');
  check('dark fill', getComputedStyle(path).fill === 'rgb(112, 48, 160)', getComputedStyle(path).fill);
  const run = paragraph.querySelector('span') || paragraph;
  check('dark text', getComputedStyle(run).color === 'rgb(255, 255, 255)', getComputedStyle(run).color);
  const plain = document.querySelector('#plain span, #plain');
  check('page text', getComputedStyle(plain).color !== 'rgb(0, 0, 0)', getComputedStyle(plain).color);
} else {
  check('centred', false, 'no text');
}
document.getElementById('out').textContent = 'BEGIN\n' + lines.join('\n') + '\nEND';
)js";

// The package's first blocks, each in a div of the given id, on the dark page as a host shows it (the document's
// colours in light-dark pairs, under its stylesheet), with the script, whose lines between BEGIN and END come back;
// the whole DOM when they are missing.
std::string RunInPage(const DocxPackageBuilder& b, const std::vector<std::string>& ids, std::string_view script,
                      const testing::TempDir& dir) {
  // The document is opened by path, so the package has to be on disk first. Package, index,
  // browser profile and dumped DOM all lie in the caller's temporary directory, which must
  // therefore outlive this call.
  const std::filesystem::path path = dir / "drawings.docx";
  b.WriteTo(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "index").string();
  auto document = DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});
  // Asks for as many blocks as there are ids, so ids go to blocks in document order: the first id
  // names the first paragraph or drawing added to the builder.
  const auto blocks = document->RenderBlocks(0, static_cast<std::int32_t>(ids.size()));
  std::string body;
  // Both bounds are needed: if fewer blocks come back than were asked for, the remaining ids get
  // no div, and the script then reports the missing elements or stops before writing its result.
  for (std::size_t i = 0; i < blocks.size() && i < ids.size(); ++i) {
    // Colours sit both in the blocks' markup and in the stylesheet, so both go through the
    // theme-aware rewriting. The page declares a dark colour scheme, which makes light-dark()
    // choose its second value.
    body += "<div id=\"" + ids[i] + "\">" + WordHtmlColor::ThemeAwareMarkup(blocks[i].Html) + "</div>";
  }
  // The script comes last in the body because it runs as soon as it is parsed: the blocks it
  // measures and the pre element it writes to must already exist. The fixed body width of 700 px
  // keeps the measurements independent of the browser window.
  const std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>:root{color-scheme:dark;--zuz-text:light-dark("
      "#1b1b1b,#e6e6e6)}body{margin:8px;width:700px}" +
      WordHtmlColor::ThemeAwareStyleSheet(document->Stylesheet()) +
      "</style></head><body><div class=\"word-document\">" + body + "</div><pre id=\"out\"></pre><script>" +
      std::string(script) + "</script></body></html>";
  // The server is a local of this function, so it is still there while the browser loads the page
  // and until the DOM has been dumped.
  testing::LoopbackPageServer server("/page", page);
  const std::string dom =
      testing::HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile", dir.path() / "dom.html");
  // The dump also contains the script's source, but there the marker is followed by a backslash
  // and the letter n. Searching with a real line break therefore matches only the text the script
  // wrote into the pre element.
  const std::size_t begin = dom.find("BEGIN\n"), end = dom.find("\nEND");
  // Without both markers the script did not finish. Returning the whole DOM makes every expected
  // line fail and puts the page into the failure message.
  if (begin == std::string::npos || end == std::string::npos) return dom;
  // The 6 is the length of the opening marker with its line break, so the result starts at the
  // first check's name and ends before the line break in front of END.
  return dom.substr(begin + 6, end - begin - 6);
}

// Covers four kinds of block on one page so that one browser run serves them all: plain text,
// anchored shapes, WordArt and a filled shape with centred text.
TEST(DocxDrawingLayoutBrowserTest, RowsWordArtAnchoredTextAndDarkColours) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  // Done only after the skip, so a skipped test leaves the shared geometry setting alone. The
  // guard below puts an empty fallback back on every way out of the test, which keeps the setting
  // from reaching tests run later in the same process.
  DocxPresetFallback::Install();
  struct Reset {
    ~Reset() { WordOfficeArtGeometry::SetPresetFallback({}); }
  } reset;

  DocxPackageBuilder b;
  // Plain text without a colour of its own. It has to change from black on the dark page, as the
  // counterpart to the white text in the filled shape, which must stay as it is.
  b.Paragraph("Text on the page.");
  // The offsets leave 30 pt between neighbours, and the row ends at 300 + 120 = 420 pt. That is
  // 560 px at 96 px to the inch, so the three shapes fit beside each other in the 700 px body and
  // have no reason to wrap.
  b.Shapes({{.Preset = "rect", .LeftPt = 0, .WidthPt = 120, .HeightPt = 60},
            {.Preset = "ellipse", .LeftPt = 150, .WidthPt = 120, .HeightPt = 60, .Fill = "ED7D31"},
            {.Preset = "rightArrow", .LeftPt = 300, .WidthPt = 120, .HeightPt = 60, .Fill = "FFC000"}},
           "Row anchor.");
  // The size is in half-points, so 72 means 36 pt letters, bent along an arch in a frame 90 pt
  // high. The page checks that each text element stays within the frame to 1 px and that the run's
  // bold arrives as weight 700.
  b.Shapes({{.Preset = "rect", .WidthPt = 360, .HeightPt = 90, .Inline = true, .Fill = "", .Text = "WORD ART",
             .RunProperties = "<w:b/><w:sz w:val=\"72\"/>", .TextWarp = "textArchUp"}});
  // The fill 7030A0 is rgb(112, 48, 160), the value the page compares with. A shape's own fill and
  // the text colour set inside it must survive the recolouring for dark pages. The ctr anchor asks
  // for the text's middle to lie within 3 px of the shape's middle.
  b.Shapes({{.Preset = "roundRect", .WidthPt = 200, .HeightPt = 80, .Inline = true, .Fill = "7030A0",
             .Text = "Centred text", .RunProperties = "<w:color w:val=\"FFFFFF\"/>", .BodyAttributes = "anchor=\"ctr\""}});
  testing::TempDir dir;
  // The ids follow the order in which the blocks were added above. A block inserted in between
  // would shift every later id to the wrong drawing.
  const std::string results = RunInPage(b, {"plain", "row", "art", "centred"}, kChecks, dir);
  // The names must match those in the script. A check that was never reached writes no line and
  // fails here just like one that measured something wrong: with only two shapes in the row, the
  // lines for tops and lefts are missing too.
  for (const char* name : {"row count", "row tops", "row lefts", "art text", "art inside", "art bold", "centred",
                           "dark fill", "dark text", "page text"}) {
    EXPECT_NE(results.find(std::string(name) + ": ok"), std::string::npos) << name << "\n" << results;
  }
}


// Lines of the page's check functions, shared by the tests below.
constexpr const char* kCheckHelpers = R"js(
const lines = [];
const check = (name, ok, detail) => lines.push(name + ': ' + (ok ? 'ok' : detail));
const box = (r) => [r.left, r.top, r.right, r.bottom].map(v => Math.round(v)).join(' ');
const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
                          Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
// Every line box of every text node below the element, with the node's text.
const textRects = (root) => {
  const rects = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) if (r.width > 0 && r.height > 0) rects.push({text: n.textContent, r});
  }
  return rects;
};
const overlapping = (rects) => {
  const found = [];
  for (let i = 0; i < rects.length; ++i)
    for (let j = i + 1; j < rects.length; ++j)
      if (overlap(rects[i].r, rects[j].r)) found.push(rects[i].text + ' [' + box(rects[i].r) + '] / ' + rects[j].text +
                                                      ' [' + box(rects[j].r) + ']');
  return found;
};
)js";

// Needs the shared helpers in front of it, as it uses their list of lines and their functions. At
// least five texts are expected: the title, the two boxes, the anchor paragraph and the one after
// it. A wrapped text adds a rectangle for each line, hence no exact count.
constexpr const char* kTextBoxChecks = R"js(
const rects = textRects(document.querySelector('.word-document'));
check('texts', rects.length >= 5, rects.map(t => t.text).join(' | '));
const found = overlapping(rects);
check('no overlap', found.length === 0, found.join('; '));
const boxes = [...document.querySelectorAll('#boxes .text-box')];
check('boxes', boxes.length === 2, boxes.length);
if (boxes.length === 2) {
  // The box aligned to the middle of the margins stands above the one aligned to their bottom, whatever their
  // order in the text, and both are centred alike.
  const middle = boxes.find(b => b.textContent.includes('middle'));
  const low = boxes.find(b => b.textContent.includes('bottom'));
  const m = middle.getBoundingClientRect(), l = low.getBoundingClientRect();
  check('box order', m.bottom <= l.top + 1, box(m) + ' / ' + box(l));
  check('box lefts', Math.abs(m.left - l.left) <= 1, box(m) + ' / ' + box(l));
  const title = document.querySelector('#title').getBoundingClientRect();
  check('title above', title.bottom <= m.top + 1, box(title) + ' / ' + box(m));
}
document.getElementById('out').textContent = 'BEGIN\n' + lines.join('\n') + '\nEND';
)js";

// Measures rendered line boxes rather than the boxes' styles, so text covered by a floating box is
// found whichever way the box was positioned. Overlaps of up to 1 px are let through as rounding.
TEST(DocxDrawingLayoutBrowserTest, TextBoxesAlignedToTheMarginsCoverNoText) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  DocxPackageBuilder b;
  // A size of 56 half-points gives a 28 pt title, tall enough that a box placed too high would run
  // into it.
  b.Runs({{"The document title", "<w:sz w:val=\"56\"/>"}});
  // Both centred on the margins; the bottom one first in the text.
  const auto aligned = [](std::string vertical, double height, std::string text) {
    // Width and horizontal alignment are the same for both boxes, so their left edges must agree
    // within 1 px; only height, vertical alignment and text differ.
    return DocxDrawnShape{.WidthPt = 300, .HeightPt = height, .HorizontalFrom = "margin", .VerticalFrom = "margin",
                          .HorizontalAlign = "center", .VerticalAlign = std::move(vertical), .Fill = "FFFFFF",
                          .Text = std::move(text), .RunProperties = "<w:sz w:val=\"32\"/>"};
  };
  // With the bottom box first, text order and expected page order are opposite. Stacking the boxes
  // simply as they come in the text would put the bottom one on top and fail the order check.
  b.Shapes({aligned("bottom", 40, "The bottom box text"), aligned("center", 60, "The middle box text")},
           "Anchor paragraph text.");
  // Text following the anchor shows whether the boxes reserve their room: if they took none, they
  // could lie over this paragraph.
  b.Paragraph("After the anchor.");
  testing::TempDir dir;
  // The helpers are joined in front because the checks run as one script, and constants declared
  // with const cannot be used before their declaration.
  const std::string results =
      RunInPage(b, {"title", "boxes", "after"}, std::string(kCheckHelpers) + kTextBoxChecks, dir);
  for (const char* name : {"texts", "no overlap", "boxes", "box order", "box lefts", "title above"}) {
    EXPECT_NE(results.find(std::string(name) + ": ok"), std::string::npos) << name << "\n" << results;
  }
}

// Tells body text from box text by its beginning: text nodes starting with "Box " belong to the
// boxes, so the body's wording must not start that way. Rectangles whose tops differ by at most 2
// px are merged into one line. The last line is exempt from the 150 px minimum because a paragraph
// may end in a short one.
constexpr const char* kSideBySideChecks = R"js(
const anchor = document.querySelector('#anchor');
const own = textRects(anchor).filter(t => !t.text.startsWith('Box '));
// The body's lines: its text's boxes joined by line.
const rows = [];
for (const {r} of own) {
  const row = rows.find(l => Math.abs(l.top - r.top) <= 2);
  if (row) {
    row.left = Math.min(row.left, r.left);
    row.right = Math.max(row.right, r.right);
  } else {
    rows.push({top: r.top, left: r.left, right: r.right});
  }
}
check('body text', rows.length > 0, rows.length);
// Each line of the body's text but its last is wide enough to read.
const narrow = rows.slice(0, -1).filter(l => l.right - l.left < 150);
check('body lines', narrow.length === 0,
      narrow.map(l => Math.round(l.right - l.left)).join(' ') + ' of ' + rows.length + ' lines');
const found = overlapping(textRects(document.querySelector('.word-document')));
check('no overlap', found.length === 0, found.join('; '));
// The boxes' own paragraphs start at their start edge, though the anchor paragraph is centred.
const boxes = [...anchor.querySelectorAll('.text-box')];
check('boxes', boxes.length === 2, boxes.length);
for (const b of boxes) {
  const s = getComputedStyle(b), r = b.getBoundingClientRect();
  const start = r.left + parseFloat(s.paddingLeft) + parseFloat(s.borderLeftWidth);
  const text = textRects(b)[0];
  check('box start ' + b.textContent.trim().slice(4, 9), text && Math.abs(text.r.left - start) <= 2,
        text ? Math.round(text.r.left) + ' against ' + Math.round(start) : 'no text');
}
document.getElementById('out').textContent = 'BEGIN\n' + lines.join('\n') + '\nEND';
)js";

// Guards two things at once: the body keeps readable lines beside wrapped boxes, and the boxes'
// own text does not take over the centring of the paragraph they are anchored in.
TEST(DocxDrawingLayoutBrowserTest, TextBoxesWrappedSideBySideLeaveTheTextReadable) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  DocxPackageBuilder b;
  // Two boxes that text wraps around, at the centre and the right of the margins: floated beside each other they
  // would leave the text a few points of the column.
  const auto box = [](std::string align, std::string text) {
    // Two boxes of 230 pt take about 613 px together, which leaves less than 90 px of the 700 px
    // body. Floated side by side they would fail the 150 px minimum for a line.
    return DocxDrawnShape{.WidthPt = 230, .HeightPt = 60, .HorizontalFrom = "margin", .HorizontalAlign = align,
                          .Wrap = "wrapSquare wrapText=\"bothSides\"", .Fill = "FFFFFF", .Text = std::move(text)};
  };
  // The text is long enough to need several lines; a single line would be the exempt last one and
  // prove nothing about the width. The paragraph is centred on purpose, so box text that inherited
  // the alignment would start away from its box's start edge.
  b.Shapes({box("center", "Box centre text"), box("right", "Box right text")},
           "The body of the page runs around both boxes and stays readable, a line of words at a time, as on the "
           "printed page where the boxes stand apart.",
           "<w:jc w:val=\"center\"/>");
  testing::TempDir dir;
  const std::string results = RunInPage(b, {"anchor"}, std::string(kCheckHelpers) + kSideBySideChecks, dir);
  // The last two names carry five letters cut from the box text after "Box ": "Box centre text"
  // gives centr, and "Box right text" gives right. Changing the box texts changes these names.
  for (const char* name : {"body text", "body lines", "no overlap", "boxes", "box start centr", "box start right"}) {
    EXPECT_NE(results.find(std::string(name) + ": ok"), std::string::npos) << name << "\n" << results;
  }
}

// A column chart of six series with long names over four quarters, stacked or clustered, its legend where given
// and its title's first run with the given properties.
std::string ChartSpace(std::string_view grouping, std::string_view legend, std::string_view title_run_properties) {
  // The same six names stand in the page's script, which finds legend entries by their exact text.
  // A name changed in one place only would make its entry count as missing.
  static constexpr std::string_view kNames[] = {"Autumn harvest", "Winter stores", "Spring planting",
                                                "Summer growth",  "Market sales",  "Household use"};
  std::string series;
  // Categories and values are written into the chart as literals, so the chart needs no embedded
  // workbook. The index serves as both idx and order, which fixes the series order that the legend
  // is checked against.
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const std::string n = std::to_string(i);
    series += "<c:ser><c:idx val=\"" + n + "\"/><c:order val=\"" + n + "\"/><c:tx><c:v>" + std::string(kNames[i]) +
              "</c:v></c:tx><c:cat><c:strLit><c:ptCount val=\"4\"/>";
    for (int q = 0; q < 4; ++q) {
      series += "<c:pt idx=\"" + std::to_string(q) + "\"><c:v>Q" + std::to_string(q + 1) + "</c:v></c:pt>";
    }
    series += "</c:strLit></c:cat><c:val><c:numLit><c:ptCount val=\"4\"/>";
    for (int q = 0; q < 4; ++q) {
      // The values run from 2 to 5, shifted by one for each series: the first has 2, 3, 4, 5 and
      // the second 3, 4, 5, 2. Every column and every stacked piece thus has a visible height.
      series += "<c:pt idx=\"" + std::to_string(q) + "\"><c:v>" + std::to_string(2 + (q + static_cast<int>(i)) % 4) +
                "</c:v></c:pt>";
    }
    series += "</c:numLit></c:val></c:ser>";
  }
  // The run properties go in front of the run's text; an empty string leaves the title without
  // any, which is how the default weight is tested. The axis ids 1 and 2 tie the bars to the
  // category and value axes declared after them.
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich>"
         "<a:bodyPr/><a:p><a:r>" + std::string(title_run_properties) + "<a:t>Harvest by quarter</a:t></a:r></a:p>"
         "</c:rich></c:tx></c:title><c:plotArea><c:barChart><c:barDir val=\"col\"/><c:grouping val=\"" +
         std::string(grouping) + "\"/>" + series + "<c:overlap val=\"100\"/><c:axId val=\"1\"/><c:axId val=\"2\"/>"
         "</c:barChart><c:catAx><c:axId val=\"1\"/><c:axPos val=\"b\"/></c:catAx><c:valAx><c:axId val=\"2\"/>"
         "<c:axPos val=\"l\"/></c:valAx></c:plotArea><c:legend><c:legendPos val=\"" + std::string(legend) +
         "\"/></c:legend></c:chart></c:chartSpace>";
}

// The charts are told apart by their position on the page: index 0 is the clustered one, index 1
// the stacked one. A legend entry has to be one text element with the full caption, so a caption
// broken over several elements lowers the count and fails. Entries may stick out of the chart's
// frame by half a pixel at most.
constexpr const char* kChartChecks = R"js(
const captions = ['Autumn harvest', 'Winter stores', 'Spring planting', 'Summer growth', 'Market sales',
                  'Household use'];
const charts = [...document.querySelectorAll('svg.word-chart')];
check('charts', charts.length === 2, charts.length);
charts.forEach((svg, k) => {
  const frame = svg.getBoundingClientRect();
  const legend = [...svg.querySelectorAll('text')].filter(t => captions.includes(t.textContent));
  check('legend ' + k, legend.length === 6, legend.map(t => t.textContent).join(' | '));
  const outside = legend.filter(t => {
    const r = t.getBoundingClientRect();
    return r.left < frame.left - 0.5 || r.right > frame.right + 0.5 || r.top < frame.top - 0.5 ||
           r.bottom > frame.bottom + 0.5;
  });
  check('inside ' + k, outside.length === 0,
        'frame ' + box(frame) + ': ' +
            outside.map(t => t.textContent + ' ' + box(t.getBoundingClientRect())).join('; '));
  const found = overlapping(legend.map(t => ({text: t.textContent, r: t.getBoundingClientRect()})));
  check('apart ' + k, found.length === 0, found.join('; '));
  const title = [...svg.querySelectorAll('text')].find(t => t.textContent === 'Harvest by quarter');
  const weight = title ? getComputedStyle(title).fontWeight : 'none';
  check('title ' + k, weight === (k === 0 ? '700' : '400'), weight);
});
// The stacked chart's legend beside it lists the series from the top of the stack down.
if (charts.length === 2) {
  const order = [...charts[1].querySelectorAll('text')].filter(t => captions.includes(t.textContent))
                    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
                    .map(t => t.textContent);
  check('stack order', order.join('|') === [...captions].reverse().join('|'), order.join(' | '));
}
document.getElementById('out').textContent = 'BEGIN\n' + lines.join('\n') + '\nEND';
)js";

// Both charts get the same size and the same long series names, so the two legend positions are
// tested under equal pressure for room.
TEST(DocxDrawingLayoutBrowserTest, ChartLegendsStayInTheirFrames) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  DocxPackageBuilder b;
  // A legend below that needs more than one row, under a title without run properties; a stacked chart's legend
  // on the right, under a title that says it is not bold.
  b.Chart(ChartSpace("clustered", "b", ""), 300, 220);
  // With b set to 0 the title must come out at weight 400, while the first chart's title, which
  // says nothing, must be 700. In the legend at the side the last series, Household use, stands on
  // top, as it does in the stack.
  b.Chart(ChartSpace("stacked", "r", "<a:rPr b=\"0\"/>"), 300, 220);
  testing::TempDir dir;
  const std::string results = RunInPage(b, {"below", "beside"}, std::string(kCheckHelpers) + kChartChecks, dir);
  // The digit in a name is the chart's index on the page. Only the stacked chart has an order
  // check, since clustered columns have no top or bottom series.
  for (const char* name : {"charts", "legend 0", "inside 0", "apart 0", "title 0", "legend 1", "inside 1", "apart 1",
                           "title 1", "stack order"}) {
    EXPECT_NE(results.find(std::string(name) + ": ok"), std::string::npos) << name << "\n" << results;
  }
}

// A line chart over three months whose categories are serial dates of the 1904 system, shown as "mmm-yy".
std::string DateChartSpace() {
  // The format code sits in the category cache itself, and the date axis below gives none of its
  // own, so the labels have to take mmm-yy from here.
  std::string categories = "<c:numRef><c:numCache><c:formatCode>mmm-yy</c:formatCode><c:ptCount val=\"3\"/>";
  // 1 January, 1 February and 1 March 2023, counted from 1904.
  const int days[] = {43465, 43496, 43524};
  // The serials show whether the 1904 setting is honoured: 43465 counted from 1904 is 1 January
  // 2023, but in the usual 1900 system it is 31 December 2018 and would be labelled Dec-18.
  for (int i = 0; i < 3; ++i) {
    categories += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::to_string(days[i]) + "</c:v></c:pt>";
  }
  categories += "</c:numCache></c:numRef>";
  // The value axis states its own format with sourceLinked 0, the same code as the data carries.
  // Values between 1200 and 3400 put axis labels in the thousands, which in this form end in E+03.
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:date1904 val=\"1\"/><c:chart>"
         "<c:plotArea><c:lineChart><c:grouping val=\"standard\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/>"
         "<c:tx><c:v>Rain</c:v></c:tx><c:cat>" + categories + "</c:cat><c:val><c:numLit><c:formatCode>0.0E+00"
         "</c:formatCode><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1200</c:v></c:pt><c:pt idx=\"1\"><c:v>3400"
         "</c:v></c:pt><c:pt idx=\"2\"><c:v>2100</c:v></c:pt></c:numLit></c:val></c:ser><c:axId val=\"1\"/>"
         "<c:axId val=\"2\"/></c:lineChart><c:dateAx><c:axId val=\"1\"/><c:axPos val=\"b\"/></c:dateAx><c:valAx>"
         "<c:axId val=\"2\"/><c:axPos val=\"l\"/><c:numFmt formatCode=\"0.0E+00\" sourceLinked=\"0\"/></c:valAx>"
         "</c:plotArea></c:chart></c:chartSpace>";
}

// Labels are compared as whole strings, so the month checks fail on a raw serial as well as on a
// wrong year. The last check looks for format letters left in a label, and for a number pasted
// into the code's text: E+01200 would match, while a proper E+03 has too few digits to do so.
constexpr const char* kDateChartChecks = R"js(
const texts = [...document.querySelectorAll('svg.word-chart text')].map(t => t.textContent);
for (const month of ['Jan-23', 'Feb-23', 'Mar-23']) check(month, texts.includes(month), texts.join(' | '));
// The value axis in scientific form, and no label that shows a format code's text.
check('scientific', texts.some(t => /^\d\.\dE\+03$/.test(t)), texts.join(' | '));
check('no codes', !texts.some(t => /mmm|yy|E\+0\d{4}/.test(t)), texts.join(' | '));
document.getElementById('out').textContent = 'BEGIN\n' + lines.join('\n') + '\nEND';
)js";

// Covers both axes of one chart: dates that depend on the document's date system, and numbers in
// scientific form.
TEST(DocxDrawingLayoutBrowserTest, DateAxesShowTheirDatesAsTheirFormatSays) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  DocxPackageBuilder b;
  // The chart is the only block of the package, so the single id passed below belongs to it.
  b.Chart(DateChartSpace(), 300, 200);
  testing::TempDir dir;
  const std::string results = RunInPage(b, {"chart"}, std::string(kCheckHelpers) + kDateChartChecks, dir);
  // The month names serve as both check names and expected labels. When one fails, its line lists
  // all the texts the chart did show.
  for (const char* name : {"Jan-23", "Feb-23", "Mar-23", "scientific", "no codes"}) {
    EXPECT_NE(results.find(std::string(name) + ": ok"), std::string::npos) << name << "\n" << results;
  }
}

}  // namespace
}  // namespace orv::viewer
