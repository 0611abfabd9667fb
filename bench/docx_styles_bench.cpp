// Resolving the formatting of a .docx in one run: paragraph and run formatting and list labels for every paragraph
// of a generated 50 MB main part with 200 styles and 20 lists (each paragraph loaded into the element tree by the
// viewer's streaming reader, then resolved through the style cascade and the list labeller), against libxml2's
// xmlTextReader merely reading the same bytes. Rate in bytes per second; goal: our resolution costs at most twice
// the reader's pass (ratio at least 0.5).
#include <libxml/xmlreader.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/docx/docx_document_parts.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace {

using namespace orv::viewer;
constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;
// Goes on the root of each generated part. It has to name the same namespace as kW: the benchmark
// finds pPr, pStyle, r and rPr through kW, and with another URI those lookups would come back
// empty and little would be left to resolve.
const std::string kDeclaration = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Gives 200 styles in all: Normal, 150 paragraph styles and 49 character styles. Ids run without
// gaps from P0 and C0, which MakeDocument relies on when it draws P0 to P149 and C0 to C48.
std::string MakeStyles() {
  std::string xml = "<w:styles " + kDeclaration +
                    "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:cs=\"David\"/><w:sz "
                    "w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" "
                    "w:line=\"259\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                    "</w:style>";
  for (int i = 0; i < 150; ++i) {
    // Dividing by three gives inheritance chains of growing depth: P149 is based on P49, then P16,
    // P5 and Normal. The first ten go straight to Normal, which also keeps P0 (0 / 3 = 0) from
    // being based on itself.
    const std::string base = i < 10 ? "Normal" : "P" + std::to_string(i / 3);
    xml += "<w:style w:type=\"paragraph\" w:styleId=\"P" + std::to_string(i) + "\"><w:name w:val=\"Para " +
           std::to_string(i) + "\"/><w:basedOn w:val=\"" + base + "\"/><w:pPr><w:ind w:left=\"" +
           std::to_string(i * 20) + "\"/><w:spacing w:before=\"" + std::to_string(i % 7 * 20) +
           "\"/><w:tabs><w:tab w:pos=\"" + std::to_string(720 + i) + "\"/></w:tabs>" +
           (i % 5 == 0 ? "<w:numPr><w:numId w:val=\"" + std::to_string(i % 20 + 1) + "\"/></w:numPr>" : "") +
           "</w:pPr><w:rPr>" + (i % 2 ? "<w:b/>" : "<w:i/>") + "<w:color w:val=\"1F" + std::to_string(1000 + i) +
           "\"/></w:rPr></w:style>";
  }
  // The same division by three chains the character styles: C48, C16, C5, C1, C0. C0 gets no
  // basedOn, as it would name itself.
  for (int i = 0; i < 49; ++i) {
    xml += "<w:style w:type=\"character\" w:styleId=\"C" + std::to_string(i) + "\"><w:name w:val=\"Char " +
           std::to_string(i) + "\"/>" + (i > 0 ? "<w:basedOn w:val=\"C" + std::to_string(i / 3) + "\"/>" : "") +
           "<w:rPr><w:b/><w:sz w:val=\"" + std::to_string(20 + i % 8) +
           "\"/><w:u w:val=\"single\"/></w:rPr>"
           "</w:style>";
  }
  return xml + "</w:styles>";
}

std::string MakeNumbering() {
  static const char* formats[] = {"decimal", "upperRoman", "lowerLetter", "hebrew1", "bullet"};
  std::string xml = "<w:numbering " + kDeclaration + ">";
  for (int a = 1; a <= 20; ++a) {
    xml += "<w:abstractNum w:abstractNumId=\"" + std::to_string(a) + "\">";
    for (int l = 0; l < 9; ++l) {
      std::string text;
      // Level l shows the counters of all levels down to its own: at l = 2 the text is
      // "%1.%2.%3.", so a label there needs three numbers formatted.
      for (int k = 0; k <= l; ++k) text += "%" + std::to_string(k + 1) + ".";
      xml += "<w:lvl w:ilvl=\"" + std::to_string(l) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
             formats[(a + l) % 5] + "\"/><w:lvlText w:val=\"" + text + "\"/><w:pPr><w:ind w:left=\"" +
             std::to_string(720 * (l + 1)) + "\" w:hanging=\"360\"/></w:pPr><w:rPr><w:b/></w:rPr></w:lvl>";
    }
    xml += "</w:abstractNum>";
  }
  // One num for each abstractNum under the same number. The range 1 to 20 must cover the numIds
  // written by MakeStyles and MakeDocument.
  for (int n = 1; n <= 20; ++n) {
    xml +=
        "<w:num w:numId=\"" + std::to_string(n) + "\"><w:abstractNumId w:val=\"" + std::to_string(n) + "\"/></w:num>";
  }
  return xml + "</w:numbering>";
}

std::string MakeDocument(std::size_t bytes) {
  // The fixed seed makes each run of the benchmark measure the same document.
  std::mt19937 rng(39);
  static const char* words[] = {"בראשית", "ברא", "אלהים", "את", "השמים", "ואת", "הארץ", "Genesis", "light"};
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document " + kDeclaration + "><w:body>";
  // The loop ends with the first paragraph that reaches the target, so the text overshoots by less
  // than one paragraph plus the closing tags. The extra 4096 bytes hold that without a
  // reallocation.
  xml.reserve(bytes + 4096);
  while (xml.size() < bytes) {
    xml += "<w:p><w:pPr><w:pStyle w:val=\"P" + std::to_string(rng() % 150) + "\"/>";
    // About one paragraph in four names a list and level directly, besides those that get one from
    // their style.
    if (rng() % 4 == 0) {
      xml += "<w:numPr><w:ilvl w:val=\"" + std::to_string(rng() % 4) + "\"/><w:numId w:val=\"" +
             std::to_string(rng() % 20 + 1) + "\"/></w:numPr>";
    }
    xml += "<w:jc w:val=\"both\"/></w:pPr>";
    for (int r = 0, n = 1 + static_cast<int>(rng() % 4); r < n; ++r) {
      xml += "<w:r><w:rPr><w:rStyle w:val=\"C" + std::to_string(rng() % 49) +
             "\"/><w:rFonts w:cs=\"David\"/><w:rtl/></w:rPr><w:t xml:space=\"preserve\">";
      for (int w = 0; w < 8; ++w) xml += std::string(words[rng() % std::size(words)]) + " ";
      xml += "</w:t></w:r>";
    }
    xml += "</w:p>";
  }
  return xml + "<w:sectPr/></w:body></w:document>";
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Built on the first call and then shared, so both benchmarks read identical bytes. Each calls it
// ahead of its timing loop, which keeps the generation out of the measured time.
const std::string& Document() {
  static const std::string document = MakeDocument(50u << 20);
  return document;
}

void BM_ResolveFormatting(benchmark::State& state) {
  const std::string& document = Document();
  const std::string styles = MakeStyles(), numbering = MakeNumbering();
  std::int64_t labels = 0, css_bytes = 0;
  for (auto _ : state) {
    // Styles, numbering and labeller are set up again in each iteration, so their parsing counts
    // towards our time. The cascade comes first because the numbering lookup below captures it by
    // reference.
    WordXmlReader styles_reader(std::span(reinterpret_cast<const std::uint8_t*>(styles.data()), styles.size()),
                                WordDocumentXml::Settings(true));
    DocxStyleCascade cascade(WordDocumentXml::LoadUntilFirstError(styles_reader), nullptr);
    docx_html::DocxNumberingDefinitions definitions(
        Bytes(numbering), [&](std::string_view id) { return cascade.ResolveParagraphStyle(id).NumberingId; });
    DocxDocumentParts::DocxListLabeller labeller(definitions, cascade);
    WordXmlReader reader(std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
                         WordDocumentXml::Settings(true));
    labels = css_bytes = 0;
    bool more = reader.Read();
    while (more) {
      // Depth 2 is a direct child of the body (document 0, body 1). The Read at the end of the
      // loop runs after LoadElement too, so the loop relies on LoadElement leaving the reader on
      // the paragraph's last node, not on the one after it.
      if (reader.NodeType() == WordXmlNodeType::Element && reader.Depth() == 2 && reader.LocalName() == "p") {
        const WordXmlDocument p = WordDocumentXml::LoadElement(reader);
        const WordXmlElement* pPr = p.Root()->FirstElement(kW, "pPr");
        const WordXmlElement* style = pPr != nullptr ? pPr->FirstElement(kW, "pStyle") : nullptr;
        const auto style_id = style != nullptr ? style->AttributeValue(kW, "val") : std::nullopt;
        const WordParagraphFormatting f = cascade.ResolveParagraph(style_id, pPr, std::nullopt, 0, nullptr);
        // Takes the list id and level after the cascade, so numbering from a style counts as well
        // as a direct numPr.
        if (const auto label = labeller.Resolve(style_id, f.NumberingId, f.NumberingLevel)) {
          ++labels;
          css_bytes += static_cast<std::int64_t>(label->Text.size());
        }
        for (const WordXmlElement& r : p.Root()->Elements()) {
          if (!r.Is(kW, "r")) continue;
          const WordRunFormatting run = cascade.ResolveRun(f.MarkFormatting, r.FirstElement(kW, "rPr"));
          // Folds the results into one sum for DoNotOptimize, so that the work can't be dropped: a
          // bold run of 24 half-points adds 25.
          css_bytes += static_cast<std::int64_t>(run.Bold) + run.SizeHalfPoints;
        }
      }
      more = reader.Read();
    }
    benchmark::DoNotOptimize(css_bytes);
  }
  // Items are bytes of the main part, in both benchmarks, so the ratio of their rates is the
  // inverse ratio of their times.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document.size()));
  state.counters["labels"] = static_cast<double>(labels);
}

// The reference only steps through the nodes, end tags included, and keeps nothing; attributes are
// not visited as nodes.
void BM_LibxmlReaderWalk(benchmark::State& state) {
  const std::string& document = Document();
  std::int64_t nodes = 0;
  for (auto _ : state) {
    xmlTextReaderPtr reader =
        xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET);
    nodes = 0;
    while (xmlTextReaderRead(reader) == 1) nodes += xmlTextReaderNodeType(reader) != 0;
    xmlFreeTextReader(reader);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
}

// Two fixed passes each, instead of letting the library pick a count by elapsed time.
BENCHMARK(BM_ResolveFormatting)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LibxmlReaderWalk)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // Ours first, then the reference. The names are plain strings, so renaming a benchmark function
  // means changing them here.
  return orv::bench::RunAndPrintRatios(argc, argv, {{"BM_ResolveFormatting", "BM_LibxmlReaderWalk"}});
}
