// docx-styles FILE [--paragraph N]: the resolved paragraph and run CSS and the list label of every paragraph of a
// .docx (or of paragraph N, counted from 0 in document order), read through the element tree of the whole main
// part. Paragraphs inside tables count, with the table's style.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/shared_read_file_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx/docx_document_parts.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "tools/tool_usage.h"

namespace {

using namespace orv::viewer;
constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

// Reads the val attribute of a child element. A null parent, a missing child and a missing
// attribute all give nullopt, so callers can pass the result of a lookup without testing it. The
// view does not own its text and must not outlive the document tree.
std::optional<std::string_view> Val(const WordXmlElement* e, std::string_view child) {
  const WordXmlElement* c = e != nullptr ? e->FirstElement(kW, child) : nullptr;
  return c != nullptr ? c->AttributeValue(kW, "val") : std::nullopt;
}

// The style of the nearest enclosing table, or none.
std::optional<std::string_view> TableStyleOf(const WordXmlElement& paragraph) {
  // Climbs from the paragraph's parent and stops at the first table. A nested table without a
  // style therefore gives none, even when the table around it has one.
  for (const WordXmlElement* e = paragraph.Parent(); e != nullptr; e = e->Parent()) {
    if (e->Is(kW, "tbl")) return Val(e->FirstElement(kW, "tblPr"), "tblStyle");
  }
  return std::nullopt;
}

constexpr const char* kUsage = "usage: docx-styles FILE [--paragraph N]\n";

int Usage() { return orv::tools::UsageError(kUsage); }

}  // namespace

// Loads the main part as a tree, then passes its paragraphs in document order through the style
// cascade and the list labeller. With --paragraph the whole document is still walked, and just the
// printing is limited.
int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (const auto unknown = orv::tools::UnknownOption(argc, argv, {}, {"--paragraph"})) {
    return orv::tools::UsageError(kUsage, "docx-styles: unknown option " + *unknown);
  }
  if (argc != 2 && argc != 4) return Usage();
  std::optional<long> only;
  if (argc == 4) {
    if (std::string_view(argv[2]) != "--paragraph") return Usage();
    char* end = nullptr;
    only = std::strtol(argv[3], &end, 10);
    // Rejects text without digits, text after the digits, and negative numbers. A number too large
    // for long is clamped by strtol to LONG_MAX, so it ends in the message about the paragraph
    // count.
    if (end == argv[3] || *end != '\0' || *only < 0) return Usage();
  }
  try {
    SharedReadFileStream stream(argv[1]);
    DocxDocumentParts parts(stream);
    // Declared outside the block so that the tree outlives the zip reader, which is needed just
    // for loading.
    std::optional<WordXmlDocument> document;
    {
      const DocxZipReader reader(stream);
      const auto entry = reader.Find(parts.PartNames().Document);
      if (!entry) throw std::runtime_error("The package has no " + parts.PartNames().Document + ".");
      document = WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] { return reader.OpenEntry(*entry); });
    }
    if (!document || document->Root() == nullptr) throw std::runtime_error("The main part holds no element.");
    DocxStyleCascade& cascade = parts.StyleCascade();
    auto labeller = parts.CreateListLabeller();
    long index = 0;
    for (const WordXmlElement& p : document->Root()->Descendants()) {
      if (!p.Is(kW, "p")) continue;
      const WordXmlElement* pPr = p.FirstElement(kW, "pPr");
      const auto style = Val(pPr, "pStyle");
      const WordParagraphFormatting f = cascade.ResolveParagraph(style, pPr, TableStyleOf(p), 0, nullptr);
      // The labeller carries list counts from one paragraph to the next, so it must see the
      // paragraphs in order and without gaps.
      const auto label = labeller->Resolve(style, f.NumberingId, f.NumberingLevel);
      const long at = index++;
      // The skip has to come after Resolve: for --paragraph 3, paragraphs 0 to 2 are counted but
      // not printed. Moving it up would give paragraph 3 the wrong number.
      if (only && at != *only) continue;
      std::cout << "paragraph " << at << " style " << f.StyleId.value_or("") << "\n  css: " << f.ToCss(std::nullopt)
                << "\n";
      if (label) std::cout << "  label: " << label->Text << " (" << label->LevelCss << ")\n";
      int run_index = 0;
      // Goes through the paragraph's own child elements, so a run wrapped in another element, such
      // as a hyperlink, is neither listed nor numbered.
      for (const WordXmlElement& r : p.Elements()) {
        if (!r.Is(kW, "r")) continue;
        // The run is resolved on top of the paragraph's mark formatting, and the same formatting
        // is given to ToCss as the base.
        const WordRunFormatting run = cascade.ResolveRun(f.MarkFormatting, r.FirstElement(kW, "rPr"));
        std::cout << "  run " << run_index++ << ": " << run.ToCss(&f.MarkFormatting, WordRunFormatting::kAllDecorations)
                  << "\n";
      }
    }
    // index now holds the total. With 5 paragraphs the last valid N is 4, so 5 is reported as an
    // error.
    if (only && *only >= index) {
      std::cerr << "docx-styles: " << argv[1] << ": the document has " << index << " paragraphs.\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "docx-styles: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
