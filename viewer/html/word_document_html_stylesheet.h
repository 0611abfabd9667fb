#pragma once
// The base stylesheet of a rendered document (what Stylesheet of a windowed document returns): the default font
// and size, the neutral look of paragraphs, tables, notes, breaks, placeholders, text boxes, shapes and pictures,
// and the custom properties ("--zuz-text", "--zuz-link", ...) through which the host page themes them.
#include <string>

#include "viewer/html/word_generic_fonts.h"
#include "viewer/html/word_run_formatting.h"

namespace orv::viewer {

class WordDocumentHtmlStylesheet {
 public:
  // Where a heading's size and weight come from: the document's styles give every heading both (the Word
  // formats), or a heading keeps the browser's heading size and weight unless a style of the document sets them
  // on it (OpenDocument texts, web archives).
  enum class HeadingLook { FromStyles, Browser };

  // The font and size of the document's run defaults ("David" for a right-to-left document and "Calibri" for
  // another when it names none, 11pt when it has no size), the font followed by its generic family (from the
  // document's font table, then the common names) or, when that is unknown, by "'Times New Roman', serif"; 26
  // rules joined by CR LF.
  static std::string Build(const WordRunFormatting& runDefaults, bool rightToLeft,
                           HeadingLook headings = HeadingLook::FromStyles,
                           const WordGenericFonts* genericFonts = nullptr);
};

}  // namespace orv::viewer
