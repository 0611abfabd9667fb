// An OpenDocument text's formatting laid out by a real browser: the blocks as the host shows them under the
// document's stylesheet, measured in the page. A heading whose style gives no size or weight keeps the browser's
// heading look, one whose style sets them shows those; a paragraph style's underline and strike-through reach
// its text; Hebrew text takes the complex-script size and weight; the background of a section runs without gaps
// behind its paragraphs, their spacing included. Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/headless_chromium.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/html/word_html_color.h"
#include "viewer/odt/odt_windowed_document.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

// One browser launch serves every check: the package is built and rendered to HTML, a script in
// the page measures the laid-out elements and writes the figures as JSON into the page, and the
// dumped DOM is parsed back into C++ variables.
TEST(OdtBrowserTest, HeadingsDecorationsComplexScriptAndSectionBackgrounds) {
  if (!HeadlessChromium::Available()) GTEST_SKIP() << HeadlessChromium::kPath << " is not installed";
  TempDir dir;
  OdtPackageBuilder b;
  // Hebrew sets only the complex-script size and weight, so a renderer that took the ordinary size
  // would give the 12pt default, 16 pixels, instead of 24pt, 32 pixels. Quiet asks for normal
  // weight because a heading is bold in the browser unless something overrides it.
  b.Styles =
      "<style:default-style style:family=\"paragraph\"><style:text-properties fo:font-size=\"12pt\" "
      "style:font-size-complex=\"12pt\"/></style:default-style>"
      "<style:style style:name=\"Quiet\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"14pt\" "
      "fo:font-weight=\"normal\"/></style:style>"
      "<style:style style:name=\"Lined\" style:family=\"paragraph\"><style:text-properties "
      "style:text-underline-style=\"solid\" style:text-line-through-style=\"solid\"/></style:style>"
      "<style:style style:name=\"Hebrew\" style:family=\"paragraph\"><style:paragraph-properties "
      "style:writing-mode=\"rl-tb\"/><style:text-properties style:font-size-complex=\"24pt\" "
      "style:font-weight-complex=\"bold\"/></style:style>"
      "<style:style style:name=\"Spaced\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:margin-bottom=\"12pt\"/></style:style>";
  b.ContentAutomaticStyles =
      "<style:style style:name=\"Sect\" style:family=\"section\"><style:section-properties "
      "fo:background-color=\"#ffcc00\"/></style:style>";
  // The page script finds headings by position, plain first and quiet second, and the other
  // elements by their exact text, so keep the heading order and keep each text unique.
  b.Body =
      "<text:h text:outline-level=\"1\">Plain heading</text:h><text:p>Body text</text:p>"
      "<text:h text:style-name=\"Quiet\" text:outline-level=\"1\">Quiet heading</text:h>"
      "<text:p text:style-name=\"Lined\">Lined</text:p>"
      "<text:p text:style-name=\"Hebrew\">\u05e9\u05dc\u05d5\u05dd</text:p>"
      "<text:section text:style-name=\"Sect\" text:name=\"S\"><text:p text:style-name=\"Spaced\">first</text:p>"
      "<text:p text:style-name=\"Spaced\">second</text:p></text:section>";
  const std::string path = (dir / "look.odt").string();
  b.BuildTo(path);
  WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
  std::string blocks;
  for (const WordDocumentBlockHtml& block : document->RenderBlocks(0, 100))
    blocks += WordHtmlColor::ThemeAwareMarkup(block.Html) + "\n";
  // The pre element must stay ahead of the script: the dump also holds the script's source, and
  // the search below takes the first RESULT it meets. In the script, holding() takes the last
  // element in document order with the given text, which is the innermost one; this matters for
  // text-decoration, which is not an inherited property. Bounding boxes leave out margins, so the
  // first background must exceed its paragraph by the 12pt bottom margin, 16 pixels, checked as
  // more than 15. The Hebrew escapes reach JavaScript undecoded, since a raw string keeps them as
  // typed.
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + document->Stylesheet() +
                           "\nbody { margin: 0; }\n.word-document { width: 468pt; }\n"
                           "</style></head><body><div class=\"word-document\" id=\"doc\">" +
                           blocks + R"(</div><pre id="out">pending</pre><script>
const px = (e) => parseFloat(getComputedStyle(e).fontSize);
const weight = (e) => parseInt(getComputedStyle(e).fontWeight, 10);
const all = [...document.querySelectorAll('#doc *')];
const holding = (t) => all.filter(e => e.textContent === t).pop();
const plain = document.querySelectorAll('#doc h1')[0], quiet = document.querySelectorAll('#doc h1')[1];
const body = holding('Body text'), lined = getComputedStyle(holding('Lined')).textDecorationLine;
const hebrew = holding('\u05e9\u05dc\u05d5\u05dd');
const boxes = [...document.querySelectorAll('#doc .section-background')].map(d => d.getBoundingClientRect());
const first = holding('first').getBoundingClientRect();
const result = {
  plain: Math.round(px(plain) / px(body) * 100) / 100, plainWeight: weight(plain),
  quiet: px(quiet), quietWeight: weight(quiet),
  underline: lined.includes('underline'), strike: lined.includes('line-through'),
  hebrew: px(hebrew), hebrewWeight: weight(hebrew), body: px(body),
  boxes: boxes.length, touch: boxes.length === 2 && Math.abs(boxes[0].bottom - boxes[1].top) < 0.5,
  spacing: boxes.length === 2 && boxes[0].height - first.height > 15,
};
document.getElementById('out').textContent = 'RESULT' + JSON.stringify(result) + 'END';
</script></body></html>)";
  LoopbackPageServer server("/page", page);
  const std::string dom =
      HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile", dir.path() / "dom.html");
  const auto begin = dom.find("RESULT");
  ASSERT_NE(begin, std::string::npos) << dom;
  // The 6 skips the word RESULT. The JSON survives the dump unchanged because quotes are not
  // escaped in HTML text and it holds no angle brackets or ampersands.
  const std::string result = dom.substr(begin + 6, dom.find("END", begin) - begin - 6);
  double plain = 0, quiet = 0, hebrew = 0, body = 0;
  int plain_weight = 0, quiet_weight = 0, hebrew_weight = 0, boxes = 0;
  // The longest value is "false", five letters plus the terminator, which is why the scan widths
  // below are 5.
  char underline[8] = {}, strike[8] = {}, touch[8] = {}, spacing[8] = {};
  // JSON.stringify writes keys in the order the script lists them, so this format and the result
  // object must change together. A measurement that is not a number is written as null, which
  // stops the scan short of 12 fields.
  ASSERT_EQ(std::sscanf(result.c_str(),
                        "{\"plain\":%lf,\"plainWeight\":%d,\"quiet\":%lf,\"quietWeight\":%d,\"underline\":%5[a-z],"
                        "\"strike\":%5[a-z],\"hebrew\":%lf,\"hebrewWeight\":%d,\"body\":%lf,\"boxes\":%d,"
                        "\"touch\":%5[a-z],\"spacing\":%5[a-z]}",
                        &plain, &plain_weight, &quiet, &quiet_weight, underline, strike, &hebrew, &hebrew_weight,
                        &body, &boxes, touch, spacing),
            12)
      << result << "\n" << blocks;
  // The browser's h1: twice the body text, bold.
  EXPECT_NEAR(plain, 2.0, 0.01) << result;
  EXPECT_GE(plain_weight, 700) << result;
  // 14pt is 18.67 CSS pixels.
  EXPECT_NEAR(quiet, 18.67, 0.1) << result;
  // Exact, because the style's normal weight has to replace the heading's bold.
  EXPECT_EQ(quiet_weight, 400) << result;
  EXPECT_STREQ(underline, "true") << result;
  EXPECT_STREQ(strike, "true") << result;
  // 12pt at 96 pixels to 72 points is 16 pixels.
  EXPECT_NEAR(body, 16, 0.1) << result;
  EXPECT_NEAR(hebrew, 32, 0.1) << result;
  EXPECT_GE(hebrew_weight, 700) << result;
  // One background box for each of the section's two paragraphs.
  EXPECT_EQ(boxes, 2) << result;
  EXPECT_STREQ(touch, "true") << result;
  EXPECT_STREQ(spacing, "true") << result;
}

}  // namespace
}  // namespace orv::viewer
