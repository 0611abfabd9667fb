// Arbitrary bytes through the Word-free converter. The first byte chooses the road: the bytes as the whole
// package, or the bytes as word/document.xml, word/styles.xml or word/numbering.xml inside a valid package whose
// other parts use lists, styles, tables and notes. No crash; the page parses with libxml2's HTML parser.
#include <libxml/HTMLparser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testing/memory_read_stream.h"
#include "word/ooxml/ooxml_html_converter.h"
#include "word/ooxml/ooxml_test_package.h"

namespace {

namespace t = orv::word::ooxml::testing;

// The outline level makes Heading1 a heading for Body's first paragraph, and the default size of
// 24 half-points gives 12pt text.
std::string Styles() {
  return t::Part("styles",
                 "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                 "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                 "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/></w:rPr></w:style>");
}

// Level 0 has a format but no text and level 1 a text but no format. "%1.%2" refers to the
// counters of both levels, and Body uses both through numId 1.
std::string Numbering() {
  return t::Part("numbering",
                 "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"hebrew1\"/></w:lvl>"
                 "<w:lvl w:ilvl=\"1\"><w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum>"
                 "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
}

// The second row's bare vMerge continues the cell that the first row restarts. The packages below
// hold no footnotes part, so the reference to note 1 has no target.
std::string Body() {
  return t::Document(
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
      "<w:r><w:t>a</w:t><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p/></w:tc></w:tr>"
      "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>"
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector byte data[0] is read below, so empty input has to leave first.
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::uint8_t> package;
  // The remainder gives every byte value a road: 6 % 4 is 2, which replaces the styles.
  switch (data[0] % 4) {
    case 0: package.assign(data + 1, data + size); break;
    case 1: package = t::Package({{"word/document.xml", input}, {"word/styles.xml", Styles()}, {"word/numbering.xml", Numbering()}}); break;
    case 2: package = t::Package({{"word/document.xml", Body()}, {"word/styles.xml", input}, {"word/numbering.xml", Numbering()}}); break;
    default: package = t::Package({{"word/document.xml", Body()}, {"word/styles.xml", Styles()}, {"word/numbering.xml", input}}); break;
  }
  orv::testing::MemoryReadStream stream(std::move(package));
  std::string page;
  try {
    page = orv::word::ooxml::OoxmlHtmlConverter::ConvertToHtml(stream, "fuzz");
  } catch (const std::exception&) {
    // A std::exception counts as a refusal of the input; anything else thrown escapes and ends the
    // run.
    return 0;
  }
  htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "utf-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  // The parser recovers from bad markup, so only a page that yields no tree at all aborts.
  if (doc == nullptr) std::abort();
  xmlFreeDoc(doc);
  return 0;
}
