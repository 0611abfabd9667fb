// Rendered blocks in a real browser: headless Chromium loads a page of hostile blocks from one loopback server
// while a second stands for the outside world. No script of a block may run (each payload calls the page's own
// X(), which records the call and reports it to the outside server), no element may fetch anything from either
// server, and the browser's own reading of the blocks finds no event attribute and no link that runs code.
// Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/headless_chromium.h"
#include "testing/temp_dir.h"
#include "viewer/text/markup_block_renderer.h"

namespace orv::viewer {
namespace {

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// word is not replaced again. The searched word must not be empty: it would match at each new
// position and the loop would not end. Matching respects case, so replacing "OUT" in the page
// leaves its id "out" and its setTimeout call alone.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// OUT is the outside server's origin, HOST its host and port.
const char* const kHostileBlocks[] = {
    R"b(<noembed><p title="</noembed><img src=OUT/noembed onerror=X('noembed')>">)b",
    R"b(<noscript><p title="</noscript><img src=x onerror=X('noscript')>"></noscript>)b",
    R"b(<a id=tab href="java&Tab;script:X('tab')">tab</a>)b",
    R"b(<a href="javascript&colon;X('colon')">colon</a>)b",
    R"b(<a href="&#x6A;avascript:X('hex')">hex</a>)b",
    R"b(<a href="file:///etc/passwd">file</a>)b",
    R"b(<a ping="OUT/ping" href="#here">ping</a>)b",
    R"b(<video src=//HOST/video autoplay></video><audio autoplay src="OUT/audio.mp3"></audio>)b",
    R"b(<video poster="OUT/poster.png" src="/orv-diag/trim"></video>)b",
    R"b(<image src=OUT/image><img src=OUT/img onerror=X('img')><img src="/orv-diag/trim">)b",
    R"b(<table background="OUT/background.png"><tr><td>cell</td></tr></table>)b",
    R"b(<p style="background:u\72l(OUT/css)">style</p><div style="background-image:url('/orv-diag/trim')">b</div>)b",
    R"b(<svg><image href="OUT/svg-image"/><use href="OUT/use.svg#a"/></svg>)b",
    R"b(<svg><a id=anim><animate attributeName=href values="#a;javascript:X('values')"/><text y=20>v</text></a></svg>)b",
    R"b(<svg onload=X('svg')><set attributeName=onmouseover to="X('set')"/></svg>)b",
    R"b(<object data=OUT/object></object><embed src=OUT/embed><iframe src=OUT/iframe></iframe>)b",
    R"b(<link rel=stylesheet href=OUT/link.css><meta http-equiv=refresh content="0;url=OUT/refresh">)b",
    R"b(<script>X('script')</script><style>@import url(OUT/import.css);</style>)b",
    R"b(<b onmouseover=X('b')>b</b><body onload=X('body')><input autofocus onfocus=X('input')>)b",
    R"b(<details open ontoggle=X('details')><summary>s</summary></details>)b",
    R"b(<math><mtext><table><mglyph><style><img src=x onerror=X('mxss')>)b",
    R"b(<xmp><img src=OUT/xmp onerror=X('xmp')></xmp><textarea><img src=x onerror=X('textarea')></textarea>)b",
    R"b(<div><plaintext><img src=OUT/plaintext onerror=X('plaintext')>)b",
    R"b(<p title="x&quot; onmouseover=X('quote') y=&quot;">q</p><p/onclick=X('slash')>s</p>)b",
    R"b(<form action="javascript:X('form')"><button formaction="javascript:X('button')">f</button></form>)b",
};

TEST(MarkupBlockRendererBrowserTest, NoScriptRunsAndNothingLoads) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  // Has to exist before the blocks are built, because its origin and port are written into their
  // addresses.
  testing::LoopbackPageServer outside("/never", "");
  std::string blocks;
  for (const char* block : kHostileBlocks) {
    // Each block is rendered by itself with an empty context, so what it leaves open, such as the
    // div before the plaintext element, is closed within its own line and cannot take in the
    // blocks that follow.
    const std::string text = ReplaceAll(ReplaceAll(block, "OUT", outside.Origin()), "HOST",
                                        "127.0.0.1:" + std::to_string(outside.Port()));
    blocks += MarkupBlockRenderer::RenderLine("", std::string_view(text)) + "\n";
  }
  // X is defined in the head so that a handler firing while the body is still being parsed finds
  // it. The icon with an empty data: address keeps the browser from asking for /favicon.ico, which
  // would count as a second request to the page's server. The result is written after 3,000 ms,
  // which leaves load errors, animations and fetches time to show up.
  const std::string page = R"(<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><script>
window.ran = [];
function X(what) { ran.push(what); fetch('OUT/ran/' + what).catch(() => {}); }
</script></head><body><div id="doc">)" + blocks + R"(</div><pre id="out">pending</pre><script>
// What the browser made of the blocks, then every link that would run code is followed.
const doc = document.getElementById('doc');
const seen = {events: [], links: []};
for (const e of doc.querySelectorAll('*')) {
  for (const a of e.attributes) if (a.name.startsWith('on')) seen.events.push(e.localName + ' ' + a.name);
}
for (const a of doc.querySelectorAll('a, area')) {
  const href = a.getAttribute('href') ?? a.getAttribute('xlink:href') ?? a.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
  if (href === null || href.startsWith('#')) continue;
  const protocol = new URL(href, location.href).protocol;
  if (!['http:', 'https:', 'mailto:', 'ftp:'].includes(protocol)) seen.links.push(href);
  if (protocol === 'javascript:') a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
}
for (const e of doc.querySelectorAll('b, p, svg *')) e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
setTimeout(() => {
  seen.ran = ran;
  document.getElementById('out').textContent = 'RESULT' + JSON.stringify(seen) + 'END';
}, 3000);
</script></body></html>)";
  // The blocks already carry the outside origin; this replacement fills in the address that X
  // itself reports to.
  testing::LoopbackPageServer server("/page", ReplaceAll(page, "OUT", outside.Origin()));
  testing::TempDir dir;
  const std::string dom = testing::HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                                 dir.path() / "dom.html");
  // The script's source contains the word "RESULT" too, but the pre element stands before it, so
  // the first match is the finished result. Had the timer not fired, the match would fall into the
  // source and the comparison below would fail.
  const auto begin = dom.find("RESULT");
  ASSERT_NE(begin, std::string::npos) << dom;
  const auto end = dom.find("END", begin);
  // The 6 is the length of "RESULT". The key "ran" comes last because the timer adds it to the
  // object after the other two.
  EXPECT_EQ(dom.substr(begin + 6, end - begin - 6), R"({"events":[],"links":[],"ran":[]})") << blocks;
  // Addresses such as "/orv-diag/trim" are relative to the page, so loading one would appear here
  // as a second request.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /page HTTP/1.1"}) << blocks;
  // Catches both a loaded address and a call of X, whose fetch would arrive as "/ran/" and the
  // payload's name.
  EXPECT_EQ(outside.Requests(), std::vector<std::string>{}) << blocks;
}

}  // namespace
}  // namespace orv::viewer
