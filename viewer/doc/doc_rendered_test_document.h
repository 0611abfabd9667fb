#pragma once
// Tests' written .doc opened as far as its renderer: the field table taken from the field marks of the main text,
// the formatting, notes, bookmarks and fields read as the document reads them.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/doc/doc_structures.h"
#include "testing/doc/doc_writer.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_paragraph_html_renderer.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {

// A written document whose field table is taken from the marks of its main text, opened with a renderer.
struct DocRenderedTestDocument {
  explicit DocRenderedTestDocument(const std::u16string& text,
                                   const std::vector<std::pair<std::int32_t, std::u16string>>& footnotes = {},
                                   const std::function<void(testing::DocWriter&)>& setup = nullptr) {
    const testing::DocWriter writer = Writer(text, footnotes, setup);
    file = std::make_unique<DocMemoryStream>(writer.Build());
    container = std::make_unique<DocBinaryContainer>(*file);
    const auto& fib = container->Fib();
    pieces = std::make_unique<DocBinaryPieceTable>(container->WordDocumentStream(), container->TableStream(), fib);
    pages = std::make_unique<DocBinaryFormattedDiskPages>(container->WordDocumentStream(), container->TableStream(),
                                                          fib, nullptr);
    styles = std::make_unique<DocBinaryStyleSheet>(container->TableStream(), fib.Stshf());
    notes = std::make_unique<DocBinaryNoteReferences>(container->TableStream(), fib);
    renderer = std::make_unique<DocBinaryParagraphHtmlRenderer>(*pieces, *pages, *styles, notes.get());
    renderer->Fields = DocBinaryFields::Read(container->TableStream(), fib);
    renderer->MainTextLength = fib.CcpText();
    renderer->Bookmarks = DocBinaryBookmarks::Read(container->TableStream(), fib);
    lists = DocBinaryListDefinitions::Read(container->TableStream(), fib.PlfLst(), fib.PlfLfo());
    renderer->Lists = lists;
    main_text = writer.MainText();
  }
  // The writer of such a document: the text with a footnote at each given CP, a field table from its field marks,
  // then setup's additions.
  static testing::DocWriter Writer(const std::u16string& text,
                                   const std::vector<std::pair<std::int32_t, std::u16string>>& footnotes = {},
                                   const std::function<void(testing::DocWriter&)>& setup = nullptr) {
    testing::DocWriter writer;
    std::size_t at = 0;
    for (const auto& [cp, note] : footnotes) {
      writer.AddText(text.substr(at, static_cast<std::size_t>(cp) - at));
      writer.AddFootnote(note);
      at = static_cast<std::size_t>(cp);
    }
    writer.AddText(text.substr(at));
    if (auto plc = testing::BuildFieldPlcOfMarks(writer.MainText(), writer.MainLength()); !plc.empty()) {
      writer.table_extras[testing::kFibPlcfFldMom] = std::move(plc);
    }
    if (setup) setup(writer);
    return writer;
  }

  std::int32_t Hits(std::string_view query) {
    WordDocumentSearchMatcher matcher(query);
    renderer->FeedSearchCharacters(main_text, 0, matcher, true);
    return matcher.HitCount;
  }

  std::unique_ptr<DocMemoryStream> file;
  std::unique_ptr<DocBinaryContainer> container;
  std::unique_ptr<DocBinaryPieceTable> pieces;
  std::unique_ptr<DocBinaryFormattedDiskPages> pages;
  std::unique_ptr<DocBinaryStyleSheet> styles;
  std::unique_ptr<DocBinaryNoteReferences> notes;
  std::unique_ptr<DocBinaryParagraphHtmlRenderer> renderer;
  std::shared_ptr<const DocBinaryListDefinitions> lists;
  std::u16string main_text;
};

}  // namespace orv::viewer
