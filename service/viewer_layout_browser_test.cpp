// One document's fonts and tab stops in every format the viewer opens, laid out by a real browser: a .docx written
// here, the office suite's .odt, .doc and .rtf of it and an RTF file of the same text written here, each opened as the service opens it, its blocks put in a
// page under its style sheet. The page measures what a reader sees: text in Courier New, in a font the document's
// own font table calls a fixed-pitch face and in Times New Roman falls back to a monospace or serif face where
// those fonts are missing (its narrow and wide letters as wide as each other in monospace); the page numbers of a
// table of contents with a right-aligned dotted stop stand on their entry's line at its end edge, after a dotted
// leader; numbers after a decimal stop have their decimal signs one above the other, at the stop. Skipped where
// Chromium or the office suite is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

const std::string kNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string Run(const std::string& text, const std::string& font = {}) {
  const std::string properties =
      font.empty() ? std::string()
                   : "<w:rPr><w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\" w:cs=\"" + font +
                         "\"/></w:rPr>";
  return "<w:r>" + properties + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string Tab() { return "<w:r><w:tab/></w:r>"; }

void WriteSource(const fs::path& path) {
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles " + kNs + "><w:docDefaults><w:rPrDefault><w:rPr>"
      "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
      "</w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" "
      "w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style></w:styles>";
  // A face no machine has, which only the font table says is of fixed pitch.
  const std::string fonts =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:fonts " + kNs + "><w:font w:name=\"Orvanel Typewriter\">"
      "<w:charset w:val=\"00\"/><w:family w:val=\"modern\"/><w:pitch w:val=\"fixed\"/></w:font>"
      "<w:font w:name=\"Times New Roman\"><w:panose1 w:val=\"02020603050405020304\"/><w:charset w:val=\"00\"/>"
      "<w:family w:val=\"roman\"/><w:pitch w:val=\"variable\"/></w:font><w:font w:name=\"Courier New\">"
      "<w:panose1 w:val=\"02070309020205020404\"/><w:charset w:val=\"00\"/><w:family w:val=\"modern\"/>"
      "<w:pitch w:val=\"fixed\"/></w:font></w:fonts>";
  DocxPackageBuilder b;
  b.Styles(styles);
  b.Part("word/fontTable.xml", fonts).Relationship("word/document.xml", "fontTable", "fontTable.xml");
  for (const char* font : {"Courier New", "Orvanel Typewriter"}) {
    b.RawBlock("<w:p>" + Run("iiiiiiiiiiiiiiii", font) + Run(" ") + Run("MMMMMMMMMMMMMMMM", font) + "</w:p>");
  }
  b.RawBlock("<w:p>" + Run("Serif text in Times New Roman", "Times New Roman") + "</w:p>");
  const std::string toc =
      "<w:pPr><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"9000\"/></w:tabs></w:pPr>";
  for (const auto& [title, page] : std::vector<std::pair<std::string, std::string>>{
           {"Chapter one", "12"},
           {"The second chapter, whose title is a good deal longer than the first", "7"},
           {"Three", "123"}}) {
    b.RawBlock("<w:p>" + toc + Run(title) + Tab() + Run(page) + "</w:p>");
  }
  const std::string decimal = "<w:pPr><w:tabs><w:tab w:val=\"decimal\" w:pos=\"4320\"/></w:tabs></w:pPr>";
  for (const auto& [label, number] :
       std::vector<std::pair<std::string, std::string>>{{"Weight", "3.5"}, {"Length", "12.25"}, {"Count", "104.125"}}) {
    b.RawBlock("<w:p>" + decimal + Run(label) + Tab() + Run(number) + "</w:p>");
  }
  b.RawBlock("<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
             "w:bottom=\"1440\" w:left=\"1440\"/></w:sectPr>");
  b.Part("[Content_Types].xml",
         DocxPackageBuilder::ContentTypes({"word/document.xml", "word/styles.xml", "word/fontTable.xml"}));
  b.WriteTo(path);
}

// The same text as an RTF file whose font table gives each face's family and pitch.
constexpr const char* kOwnRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fprq2 Arial;}{\\f1\\fmodern\\fprq1 Courier New;}"
    "{\\f2\\fmodern\\fprq1 Orvanel Typewriter;}{\\f3\\froman\\fprq2 Times New Roman;}}\\fs24\n"
    "\\pard\\plain\\fs24{\\f1 iiiiiiiiiiiiiiii} {\\f1 MMMMMMMMMMMMMMMM}\\par\n"
    "{\\f2 iiiiiiiiiiiiiiii} {\\f2 MMMMMMMMMMMMMMMM}\\par\n"
    "{\\f3 Serif text in Times New Roman}\\par\n"
    "\\pard\\tqr\\tldot\\tx9000 Chapter one\\tab 12\\par\n"
    "The second chapter, whose title is a good deal longer than the first\\tab 7\\par\n"
    "Three\\tab 123\\par\n"
    "\\pard\\tqdec\\tx4320 Weight\\tab 3.5\\par\n"
    "Length\\tab 12.25\\par\n"
    "Count\\tab 104.125\\par\n}";

// The office suite's copy of `source` in `format`, on a private profile; "" when it wrote none.
fs::path Convert(const std::string& soffice, const fs::path& source, const std::string& format, const fs::path& dir) {
  auto child = platform::ChildProcess::Start(
      {soffice, "--headless", "--norestore", "--nologo", "--nolockcheck",
       "-env:UserInstallation=file://" + base::PercentEncode((dir / "profile").string(), "/"), "--convert-to", format,
       "--outdir", (dir / "out").string(), source.string()});
  (void)child.Wait({});
  const fs::path written = dir / "out" / (source.stem().string() + "." + format.substr(0, format.find(':')));
  return fs::exists(written) ? written : fs::path();
}

// One "FAIL format what: detail" line per fault, then "COUNT format fonts toc decimal" of what was measured.
constexpr const char* kCheck = R"js(
function check(frame) {
  const format = frame.dataset.format, doc = frame.contentDocument, win = frame.contentWindow;
  const out = [], counts = {fonts: 0, toc: 0, decimal: 0};
  const fail = (what, detail) => out.push('FAIL ' + format + ' ' + what + ': ' + detail);
  const c = doc.querySelector('.word-document');
  const px = (v) => parseFloat(v) || 0;
  // The text node holding the text, and the box of its characters from..to.
  const textNode = (text) => {
    const walker = doc.createTreeWalker(c, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.includes(text)) return n;
    return null;
  };
  const rectOf = (node, from, to) => {
    const range = doc.createRange();
    range.setStart(node, from);
    range.setEnd(node, to);
    return range.getBoundingClientRect();
  };
  const paragraphOf = (node) => node.parentElement.closest('p, h1, h2, h3, h4, h5, h6');
  const contentBox = (p) => {
    const r = p.getBoundingClientRect(), s = win.getComputedStyle(p);
    return {left: r.left + px(s.paddingLeft) + px(s.borderLeftWidth),
            right: r.right - px(s.paddingRight) - px(s.borderRightWidth)};
  };
  const family = (node) => win.getComputedStyle(node.parentElement).fontFamily;
  // Fixed pitch: sixteen narrow letters are as wide as sixteen wide ones. The typewriter face is fixed only where
  // the file's own font table says so.
  const fonts = frame.dataset.typewriter ? ['Courier New', 'Orvanel Typewriter'] : ['Courier New'];
  for (const font of fonts) {
    const narrow = textNode('iiiiiiiiiiiiiiii');
    const nodes = [...(function* () {
      const walker = doc.createTreeWalker(c, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (/^(i{16}|M{16})$/.test(n.textContent.trim())) yield n;
    })()].filter(n => family(n).includes(font));
    const i = nodes.find(n => n.textContent.includes('i')), m = nodes.find(n => n.textContent.includes('M'));
    if (!i || !m) { fail(font, 'no runs in the font: ' + (narrow ? family(narrow) : 'none')); continue; }
    ++counts.fonts;
    if (!/monospace$/.test(family(i))) fail(font + ' family', family(i));
    const wi = rectOf(i, 0, 16).width, wm = rectOf(m, 0, 16).width;
    if (Math.abs(wi - wm) > 1) fail(font + ' pitch', 'i ' + wi.toFixed(1) + 'px, M ' + wm.toFixed(1) + 'px');
  }
  const serif = textNode('Serif text in Times New Roman');
  if (serif) {
    ++counts.fonts;
    const f = family(serif);
    if (!/(^|,)\s*serif$/.test(f)) fail('serif family', f);
    // As wide as the same text in the page's serif face.
    const probe = doc.createElement('span');
    probe.style.fontFamily = 'serif';
    probe.style.fontSize = win.getComputedStyle(serif.parentElement).fontSize;
    probe.textContent = serif.textContent;
    doc.body.appendChild(probe);
    const ws = rectOf(serif, 0, serif.textContent.length).width, wp = probe.getBoundingClientRect().width;
    probe.remove();
    if (Math.abs(ws - wp) > 1) fail('serif face', ws.toFixed(1) + 'px against ' + wp.toFixed(1) + 'px');
  } else {
    fail('serif', 'no text');
  }
  // A table of contents: the number on its entry's line, at the end edge, a dotted leader before it.
  for (const [title, page] of [['Chapter one', '12'], ['whose title is a good deal longer', '7'], ['Three', '123']]) {
    const t = textNode(title), n = textNode(page);
    if (!t || !n) { fail('toc', 'missing ' + title); continue; }
    const p = paragraphOf(t);
    if (paragraphOf(n) !== p) { fail('toc ' + page, 'the number is not in its entry\'s paragraph'); continue; }
    ++counts.toc;
    const start = n.textContent.lastIndexOf(page);
    const tr = rectOf(t, t.textContent.length - 1, t.textContent.length), nr = rectOf(n, start, start + page.length);
    const box = contentBox(p);
    if (Math.abs(tr.bottom - nr.bottom) > 3) fail('toc ' + page + ' line', 'title ' + tr.bottom + ', number ' + nr.bottom);
    if (Math.abs(box.right - nr.right) > 4) fail('toc ' + page + ' end', 'number ends at ' + nr.right + ' of ' + box.right);
    const leader = [...p.querySelectorAll('*')].find(e => {
      const r = e.getBoundingClientRect();
      return win.getComputedStyle(e).borderBottomStyle === 'dotted' && r.left >= tr.right - 1 && r.right <= nr.left + 1 &&
             r.width > 10;
    });
    if (!leader) fail('toc ' + page + ' leader', 'no dotted leader between the title and the number');
  }
  // Decimal signs one above the other, at the stop 3in from the margin.
  const signs = [];
  for (const number of ['3.5', '12.25', '104.125']) {
    const n = textNode(number.split('.')[1]);
    const whole = textNode(number);
    const node = whole || n;
    if (!node) { fail('decimal', 'missing ' + number); continue; }
    const at = node.textContent.indexOf('.');
    if (at < 0) { fail('decimal', 'no sign in ' + node.textContent); continue; }
    ++counts.decimal;
    const p = paragraphOf(node), box = contentBox(p);
    signs.push(rectOf(node, at, at + 1).left - box.left);
  }
  if (signs.length === 3) {
    if (Math.max(...signs) - Math.min(...signs) > 2) fail('decimal signs', signs.map(s => s.toFixed(1)).join(' '));
    if (Math.abs(signs[0] - 288) > 4) fail('decimal stop', signs[0].toFixed(1) + 'px from the margin, not 288px');
  }
  out.push('COUNT ' + format + ' ' + counts.fonts + ' ' + counts.toc + ' ' + counts.decimal);
  return out;
}
window.addEventListener('load', () => {
  const lines = [];
  for (const f of document.querySelectorAll('iframe')) lines.push(...check(f));
  document.getElementById('out').textContent = 'RESULT\n' + lines.join('\n') + '\nEND';
});
)js";

TEST(ViewerLayoutBrowserTest, FontsFallBackToTheirKindAndTabsReachTheirStopsInEveryFormat) {
  if (!testing::HeadlessChromium::Available()) GTEST_SKIP() << testing::HeadlessChromium::kPath << " is not installed";
  const std::optional<std::string> soffice = platform::ChildProcess::FindOnPath("soffice");
  if (!soffice) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";
  testing::TempDir dir;
  const fs::path source = dir / "layout.docx";
  WriteSource(source);
  std::vector<std::pair<std::string, fs::path>> files = {{"docx", source}};
  for (const char* format : {"odt", "doc:MS Word 97", "rtf"}) {
    const fs::path converted = Convert(*soffice, source, format, dir.path());
    ASSERT_FALSE(converted.empty()) << "the office suite wrote no " << format;
    files.emplace_back(converted.extension().string().substr(1), converted);
  }

  // The office suite writes every font its machine lacks as a variable-pitch roman face; an RTF file of this
  // project's own says what the typewriter face is.
  files.emplace_back("rtf-table", dir / "table.rtf");
  std::ofstream(files.back().second, std::ios::binary) << kOwnRtf;
  const std::set<std::string> typewriter = {"docx", "rtf-table"};

  viewer::WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  viewer::WordIndexPolicy policy;
  policy.IndexFolder = (dir / "cache").string();
  InstallViewerDrawingServices();
  const viewer::WordWindowedDocumentOpener opener(ProductViewerFormats());
  std::string frames;
  for (const auto& [format, path] : files) {
    const auto document = opener.Open(path.string(), &policy, nullptr, {});
    std::string body;
    for (const auto& block : document->RenderBlocks(0, 200)) body += block.Html + "\n";
    // A page of the source's text width (6.5in), so that the end edge is the margin's.
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{margin:0}" +
                             document->Stylesheet() + "</style></head><body><div class=\"word-document\" "
                             "style=\"width:624px\">" + body + "</div></body></html>";
    frames += "<iframe data-format=\"" + format + "\"" +
              (typewriter.contains(format) ? std::string(" data-typewriter=\"1\"") : std::string()) +
              " style=\"width:700px;height:900px;border:0\" srcdoc=\"" +
              testing::XmlEscape(page) + "\"></iframe>";
  }
  viewer::WordDocumentIndexCache::SetDefaultLimits({});

  testing::LoopbackPageServer server("/page", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" +
                                                  frames + "<pre id=\"out\">pending</pre><script>" + kCheck +
                                                  "</script></body></html>");
  const std::string dom = testing::HeadlessChromium::DumpDom(server.Origin() + "/page", dir.path() / "profile",
                                                             dir.path() / "dom.html");
  const auto begin = dom.find("RESULT\n"), end = dom.find("\nEND", begin);
  ASSERT_NE(begin, std::string::npos) << dom.substr(0, 2000);
  std::istringstream lines(dom.substr(begin + 7, end - begin - 7));
  std::map<std::string, std::string> counts;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("COUNT ")) {
      std::istringstream fields(line.substr(6));
      std::string format, rest;
      fields >> format;
      std::getline(fields, rest);
      counts[format] = rest;
    } else {
      ADD_FAILURE() << line;
    }
  }
  // Every format measured its fonts, three entries and three numbers.
  for (const auto& [format, path] : files) {
    EXPECT_EQ(counts[format], typewriter.contains(format) ? " 3 3 3" : " 2 3 3") << format;
  }
}

}  // namespace
}  // namespace orv::service
