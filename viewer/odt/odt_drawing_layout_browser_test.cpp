// Drawings of an .odt laid out by a real browser: the shapes the office suite writes for an ellipse and a round
// rectangle (their real paths in the suite's extension attribute), two rows of shapes that one paragraph places
// side by side, and a picture anchored to a character inside a word, rendered through the windowed document
// under its stylesheet; the page measures the paths, the rows, and the word's line under its picture. Skipped where Chromium is not
// installed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/headless_chromium.h"
#include "testing/temp_dir.h"
#include "viewer/odt/odt_windowed_document.h"

namespace orv::viewer {
namespace {

// The suite's ooxml-ellipse and ooxml-roundRect as it writes them: a plain path its older versions read (the
// ellipse's degenerate, the round rectangle's without its corner arcs) and the real one beside it.
constexpr const char* kEllipse = R"x(<draw:enhanced-geometry svg:viewBox="0 0 0 0" draw:type="ooxml-ellipse"
 draw:enhanced-path="M 0 ?f7 Z N"
 drawooo:enhanced-path="M 0 ?f7 G ?f0 ?f2 ?f12 ?f13 ?f0 ?f2 ?f14 ?f15 ?f0 ?f2 ?f16 ?f17 ?f0 ?f2 ?f18 ?f19 Z N">
 <draw:equation draw:name="f0" draw:formula="logwidth/2"/>
 <draw:equation draw:name="f2" draw:formula="logheight/2"/>
 <draw:equation draw:name="f7" draw:formula="logheight/2"/>
 <draw:equation draw:name="f12" draw:formula="(10800000)/60000.0"/>
 <draw:equation draw:name="f13" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f14" draw:formula="(16200000)/60000.0"/>
 <draw:equation draw:name="f15" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f16" draw:formula="(0)/60000.0"/>
 <draw:equation draw:name="f17" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f18" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f19" draw:formula="(5400000)/60000.0"/>
</draw:enhanced-geometry>)x";

// On a shape of 100 by 60 the modifier gives f0 = 16667 and f2 = 60 * 16667 / 100000, a corner
// radius of about 10; f3 is then 90 and f4 is 50. The angles are divided down to degrees: each
// corner sweeps 90, starting at 180, 270, 0 and 90. The real path so runs from (0, 10) by an arc
// to (10, 0), along the top to (90, 0), and on round the shape. The plain path joins (0, 10)
// straight to (90, 0), which leaves the middle of the top edge outside.
constexpr const char* kRoundRectangle = R"x(<draw:enhanced-geometry svg:viewBox="0 0 0 0" draw:type="ooxml-roundRect"
 draw:modifiers="16667" draw:enhanced-path="M 0 ?f2 L ?f3 0 L ?f11 ?f4 L ?f2 ?f10 Z N"
 drawooo:enhanced-path="M 0 ?f2 G ?f2 ?f2 ?f12 ?f13 L ?f3 0 G ?f2 ?f2 ?f14 ?f15 L ?f11 ?f4
  G ?f2 ?f2 ?f16 ?f17 L ?f2 ?f10 G ?f2 ?f2 ?f18 ?f19 Z N">
 <draw:equation draw:name="f0" draw:formula="if(0-$0 ,0,if(50000-$0 ,$0 ,50000))"/>
 <draw:equation draw:name="f1" draw:formula="min(logwidth,logheight)"/>
 <draw:equation draw:name="f2" draw:formula="?f1 *?f0 /100000"/>
 <draw:equation draw:name="f3" draw:formula="logwidth+0-?f2 "/>
 <draw:equation draw:name="f4" draw:formula="logheight+0-?f2 "/>
 <draw:equation draw:name="f10" draw:formula="logheight"/>
 <draw:equation draw:name="f11" draw:formula="logwidth"/>
 <draw:equation draw:name="f12" draw:formula="(10800000)/60000.0"/>
 <draw:equation draw:name="f13" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f14" draw:formula="(16200000)/60000.0"/>
 <draw:equation draw:name="f15" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f16" draw:formula="(0)/60000.0"/>
 <draw:equation draw:name="f17" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f18" draw:formula="(5400000)/60000.0"/>
 <draw:equation draw:name="f19" draw:formula="(5400000)/60000.0"/>
</draw:enhanced-geometry>)x";

// The control shape of each row: straight lines only and a single path. Its square view box is
// stretched to the shape, so 21600 stands for 100pt across and for 60pt down.
constexpr const char* kRectangle = R"(<draw:enhanced-geometry svg:viewBox="0 0 21600 21600" draw:type="rectangle"
 draw:enhanced-path="M 0 0 L 21600 0 21600 21600 0 21600 Z N"/>)";

// A shape of the paragraph at (x, y) points, 100 x 60, as the suite writes shapes of a converted document:
// anchored to a character, in front of the text, at offsets from the paragraph.
std::string Shape(double x, double y, const char* geometry) {
  // The geometry follows an empty text paragraph inside the shape. The offsets come out with six
  // decimals, such as 150.000000pt, which is still a valid length.
  return "<draw:custom-shape text:anchor-type=\"char\" draw:style-name=\"gr1\" svg:width=\"100pt\" "
         "svg:height=\"60pt\" svg:x=\"" + std::to_string(x) + "pt\" svg:y=\"" + std::to_string(y) + "pt\"><text:p/>" +
         geometry + "</draw:custom-shape>";
}

// Builds a flat document of three paragraphs: plain text, the one that holds the six shapes, and
// the word with the picture. The test relies on this order when it gives the rendered blocks their
// ids.
std::string Document() {
  std::string shapes;
  // The shapes are 60pt high, so a second row at 90pt leaves 30pt free between the rows, and a row
  // that slipped would show in the measured tops.
  for (const double y : {0.0, 90.0}) {
    // The order within a row matters to the script, which takes frame 0 as an ellipse, frame 1 as
    // a round rectangle and frame 3 as the start of the second row.
    shapes += Shape(0, y, kEllipse) + Shape(150, y, kRoundRectangle) + Shape(300, y, kRectangle);
  }
  // The style gr1 lets text run through the shapes, so they take no room in the text and the
  // paragraph must be given enough height to hold both rows. The style fr1 allows no text beside
  // the picture, which is why the picture belongs above the line. There is no white space between
  // AB, the frame and CD; the line break sits inside a tag, so the text must read exactly ABCD.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:drawooo="http://openoffice.org/2010/draw"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:stroke="solid"
  svg:stroke-color="#000000" draw:fill="solid" draw:fill-color="#4472c4" style:wrap="run-through"
  style:run-through="foreground" style:vertical-pos="from-top" style:vertical-rel="paragraph"
  style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>
 <style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="none"
  style:vertical-pos="top" style:vertical-rel="paragraph" style:horizontal-pos="center"
  style:horizontal-rel="paragraph"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p>Before the shapes.</text:p>
<text:p>)" + shapes + R"(Anchor paragraph.</text:p>
<text:p>AB<draw:frame draw:style-name="fr1" text:anchor-type="char" svg:width="36pt" svg:height="24pt"><draw:image
 xlink:href="Pictures/mark.png" xlink:type="simple"/></draw:frame>CD</text:p>
</office:text></office:body></office:document>)";
}

constexpr const char* kChecks = R"js(
const lines = [];
const check = (name, ok, detail) => lines.push(name + ': ' + (ok ? 'ok' : detail));
const box = (r) => [r.left, r.top, r.right, r.bottom].map(v => Math.round(v)).join(' ');
const frames = [...document.querySelectorAll('#shapes .word-shape')];
check('shapes', frames.length === 6, frames.length);
if (frames.length === 6) {
  const r = frames.map(f => f.getBoundingClientRect());
  // Two rows of three: shared top edges, the second row 90pt (120px) lower, lefts as the file gives them.
  const spread = (list) => Math.max(...list) - Math.min(...list);
  check('row tops', spread(r.slice(0, 3).map(b => b.top)) <= 1 && spread(r.slice(3).map(b => b.top)) <= 1,
        r.map(box).join(' / '));
  check('row gap', Math.abs(r[3].top - r[0].top - 120) <= 2, r[3].top - r[0].top);
  check('lefts', Math.abs(r[1].left - r[0].left - 200) <= 2 && Math.abs(r[2].left - r[0].left - 400) <= 2 &&
        Math.abs(r[3].left - r[0].left) <= 1, r.map(b => Math.round(b.left)).join(' '));
  // The filled path of each shape, in the shape's own points.
  const fill = (f) => [...f.querySelectorAll('path')].find(p => (p.getAttribute('fill') || 'none') !== 'none');
  const ellipse = fill(frames[0]);
  const e = ellipse ? ellipse.getBBox() : {x: 0, y: 0, width: 0, height: 0};
  check('ellipse box', Math.abs(e.width - 100) <= 1 && Math.abs(e.height - 60) <= 1,
        [e.x, e.y, e.width, e.height].join(' '));
  if (ellipse) {
    const inside = (x, y) => ellipse.isPointInFill(new DOMPoint(e.x + x, e.y + y));
    check('ellipse shape', inside(50, 30) && inside(50, 2) && inside(2, 30) && !inside(3, 3) && !inside(97, 57),
          'centre ' + inside(50, 30) + ' top ' + inside(50, 2) + ' side ' + inside(2, 30) + ' corners ' +
          inside(3, 3) + ' ' + inside(97, 57));
  }
  // The round rectangle: every edge's middle inside, every corner outside its arc (a skewed outline misses both).
  const rounded = fill(frames[1]);
  if (rounded) {
    const g = rounded.getBBox();
    const inside = (x, y) => rounded.isPointInFill(new DOMPoint(g.x + x, g.y + y));
    const edges = [[50, 1.5], [98.5, 30], [50, 58.5], [1.5, 30]].every(([x, y]) => inside(x, y));
    const corners = [[1, 1], [99, 1], [99, 59], [1, 59]].every(([x, y]) => !inside(x, y));
    check('round rectangle', Math.abs(g.width - 100) <= 1 && Math.abs(g.height - 60) <= 1 && edges && corners,
          [g.x, g.y, g.width, g.height].join(' ') + ' edges ' + edges + ' corners ' + corners);
  } else {
    check('round rectangle', false, 'no path');
  }
  const after = document.querySelector('#shapes p').getBoundingClientRect();
  check('area height', after.bottom >= r[3].bottom - 1, box(after) + ' / ' + box(r[3]));
}
// The word around the picture reads whole in one line, the picture above that line (as the office suite places a
// picture anchored to a character that text does not wrap around), not between the word's halves.
const word = document.querySelector('#word p');
const picture = word && word.querySelector('.word-picture');
if (picture) {
  const parts = [...word.childNodes].filter(n => n.nodeType === Node.TEXT_NODE).map(n => {
    const range = document.createRange();
    range.selectNodeContents(n);
    return range.getBoundingClientRect();
  });
  const p = picture.getBoundingClientRect();
  // One text, or two that meet.
  const whole = parts.length === 1 ||
                (parts.length === 2 && Math.abs(parts[0].bottom - parts[1].bottom) <= 1 &&
                 Math.abs(parts[1].left - parts[0].right) <= 1);
  check('word line', whole && word.textContent === 'ABCD' && p.bottom <= parts[0].top + 3,
        parts.map(box).join(' / ') + ' picture ' + box(p) + ' ' + getComputedStyle(picture).display);
} else {
  check('word line', false, 'no picture');
}
document.getElementById('out').textContent = 'BEGIN\n' + lines.join('\n') + '\nEND';
)js";

TEST(OdtDrawingLayoutBrowserTest, SuiteShapesRowsAndPicturesInAWord) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  // Holds the document, the index, the browser profile and the dump. It is declared before the
  // objects that use those files, so it is destroyed after them.
  testing::TempDir dir;
  const std::string path = (dir / "drawings.fodt").string();
  // The stream is a temporary that closes at the end of this statement, so the file is completely
  // written before it is opened below.
  std::ofstream(path, std::ios::binary) << Document();
  WordIndexPolicy policy;
  // Keeps the index of this test inside the temporary folder.
  policy.IndexFolder = (dir / "index").string();
  auto document = OdtWindowedDocument::Open(path, true, &policy, nullptr, {});
  const auto blocks = document->RenderBlocks(0, 3);
  ASSERT_EQ(blocks.size(), 3u);
  // In the order of the blocks; the script finds the shapes and the word by these ids.
  const char* const ids[] = {"before", "shapes", "word"};
  std::string body;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    body += "<div id=\"" + std::string(ids[i]) + "\">" + blocks[i].Html + "</div>";
  }
  // The body is 700px wide, and a row needs 400 + 133 = 533px, so the width does not squeeze it.
  // The script stands last, after the blocks and the output element, because it looks them up as
  // soon as it runs.
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{margin:8px;width:700px}" +
                           document->Stylesheet() + "</style></head><body><div class=\"word-document\">" + body +
                           "</div><pre id=\"out\"></pre><script>" + kChecks + "</script></body></html>";
  // Must stay alive until DumpDom has returned, since the browser loads the page from it.
  testing::LoopbackPageServer server("/page", page);
  const std::string dom =
      testing::HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile", dir.path() / "dom.html");
  // The dump also contains the script's own source, but there the line breaks are written as a
  // backslash and an n. Searching for a real line break next to the marker therefore finds only
  // the text that the script put into the output element.
  const std::size_t begin = dom.find("BEGIN\n"), end = dom.find("\nEND");
  // A script that stops on an error never writes the markers, so the whole dump is printed to show
  // what the page held.
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << dom;
  // The 6 is the length of the opening marker with its line break. With begin at 100 and end at
  // 250 the results are the 144 characters from 106.
  const std::string results = dom.substr(begin + 6, end - begin - 6);
  for (const char* name : {"shapes", "row tops", "row gap", "lefts", "ellipse box", "ellipse shape",
                           "round rectangle", "area height", "word line"}) {
    // A check that was not run fails here just like one with a wrong value, because its ok line is
    // missing. Going on after a failure shows all failing checks of one run, each with the
    // measured values.
    EXPECT_NE(results.find(std::string(name) + ": ok"), std::string::npos) << name << "\n" << results;
  }
}

}  // namespace
}  // namespace orv::viewer
