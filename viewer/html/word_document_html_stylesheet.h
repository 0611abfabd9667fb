#pragma once
// The base stylesheet of a rendered document (what Stylesheet of a windowed document returns): the default font
// and size, the neutral look of paragraphs, tables, notes, breaks, placeholders, text boxes, shapes and pictures,
// and the custom properties ("--zuz-text", "--zuz-link", ...) through which the host page themes them.
#include <string>

#include "viewer/html/word_run_formatting.h"

namespace orv::viewer {

class WordDocumentHtmlStylesheet {
 public:
  // The font and size of the document's run defaults ("David" for a right-to-left document and "Calibri" for
  // another when it names none, 11pt when it has no size); 26 rules joined by CR LF.
  static std::string Build(const WordRunFormatting& runDefaults, bool rightToLeft);
};

}  // namespace orv::viewer
